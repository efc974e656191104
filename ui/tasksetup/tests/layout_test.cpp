// The task settings dialog with every page of each kind of task in both looks, as a user meets
// it: nothing outside the dialog, no list too low, no caption cut.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <filesystem>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/tests/settings_test_env.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "platform/ui/tests/layout_check.h"
#include "ui/tasksetup/task_module.h"
#include "ui/tasksetup/tests/fake_task_host.h"

namespace tasksetup {
namespace {

// Opens the tree-style task settings dialog for four task types under two appearance values,
// selects each tree item in turn and reports every fault that layoutFaults returns. The resource
// modules and their chain are set up once for the suite in static members, and each test holds a
// ChainScope over that chain. The configuration runs on a FakeTaskHost, so no server is needed.
class TaskLayoutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(
        qn::test::setUpSettingsEnv("/tmp/qntasklayoutXXXXXX", dir_, modules_, chain_));
  }
  static void TearDownTestSuite() {
    // The chain is emptied while the modules still exist, so nothing it refers to is released
    // before it.
    comFreeLibrary();
    chain_.clear();
    modules_.clear();
    std::filesystem::remove_all(dir_);
  }
  plat::ui::ChainScope scope_{chain_};
  testing::FakeTaskHost host_;
  static inline std::vector<std::unique_ptr<plat::ResourceModule>> modules_;
  static inline plat::ui::ResourceChain chain_;
  static inline std::string dir_;
};

TEST_F(TaskLayoutTest, EveryPageInBothLooksFitsTheDialog) {
  struct Look {
    const char* name;
    u32 appearance;
  } looks[] = {{"no graphics", 0}, {"color gradients", kShowCaption}};
  const u32 types[] = {TT_ORDINARY | TT_SCANNING, TT_SCREEN_SAVER | TT_SCREEN_SAVER_SCAN,
                       TT_FAST_SCANNER, TT_BATCH};
  g_pConfigData->SetDWord(kDialogWord, kAllPages);
  u32 none[4] = {};
  comSaveBinary(kPlacementValue, none, 0);
  for (const Look& look : looks)
    for (u32 type : types) {
      // Set before the dialog is made. Configuration and dialog are built anew for each pair of
      // look and type, so page values do not carry over.
      g_pConfigData->SetDWord(kAppearanceWord, look.appearance);
      TaskConfig config(host_, 7);
      config.ResetDefaults();
      config.taskType = type;
      config.taskName = "Task";
      auto d = makeDialog(DialogStyle::kTree, config, nullptr);
      ASSERT_EQ(d->setUp(), 0u);
      d->show();
      auto* tree = static_cast<TaskConfigDlg*>(d.get())->tree();
      int pages = 0;
      for (QTreeWidgetItemIterator it(tree); *it; ++it, ++pages) {
        tree->setCurrentItem(*it);
        SCOPED_TRACE(std::string(look.name) + ", type " + std::to_string(type) + ", page \"" +
                     (*it)->text(0).toStdString() + "\"");
        for (const std::string& fault : uitest::layoutFaults(d.get())) ADD_FAILURE() << fault;
      }
      // With an empty tree the loop above would check nothing and the test would pass; this count
      // prevents that.
      EXPECT_GT(pages, 0);
    }
}

}  // namespace
}  // namespace tasksetup
