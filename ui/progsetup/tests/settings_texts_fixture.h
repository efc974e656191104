// A test fixture with the English and settings texts on the current chain, a private runtime
// folder, and the message boxes noted by string id instead of shown.
#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QTreeWidget>
#include <QWidget>
#include <filesystem>

#include "core/folders.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/tests/settings_test_env.h"

namespace progsetup {

// A PNG of the widget under QN_SCREENSHOT_DIR (the build tree), when that is set.
inline void saveScreenshot(QWidget& w, const std::string& name) {
  if (const char* dir = std::getenv("QN_SCREENSHOT_DIR")) {
    QDir().mkpath(dir);
    w.grab().save(QString(dir) + "/" + QString::fromStdString(name) + ".png");
  }
}

class SettingsTextsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(
        qn::test::setUpSettingsEnv("/tmp/qnprogpagesXXXXXX", dir_, modules_, chain_));
    // The settings file of the pages goes there too.
    ::setenv("Quarn32_RWPath", dir_.c_str(), 1);
    qn::reloadProcessFolders();
  }
  static void TearDownTestSuite() {
    comFreeLibrary();
    chain_.clear();
    modules_.clear();
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    shown().clear();
    qn::shared::setMessagePresenter(note);
  }
  void TearDown() override { qn::shared::setMessagePresenter(nullptr); }

  // String ids of the boxes shown since the test began.
  static std::vector<u32>& shown() {
    static std::vector<u32> ids;
    return ids;
  }
  // Checks or clears the row of a bit list that stands for bit.
  static void check(QTreeWidget* list, u32 bit, bool on) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->data(0, Qt::UserRole).toUInt() == bit)
        list->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  }
  static void screenshot(QWidget& w, const std::string& name) { saveScreenshot(w, name); }

  plat::ui::ChainScope scope_{chain_};
  static inline std::vector<std::unique_ptr<plat::ResourceModule>> modules_;
  static inline plat::ui::ResourceChain chain_;
  static inline std::string dir_;

 private:
  static int note(const qn::shared::MessageRequest& r) {
    shown().push_back(r.id);
    return 1;
  }
};

}  // namespace progsetup
