// The English module loaded once per suite and made the current resource chain, in a runtime
// namespace of the suite's own (no server publishes there).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"

class FormsGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("QN_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    char tmpl[] = "/tmp/qnformsguiXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    runtime_ = tmpl;
    ::setenv("QUARN32_RUNTIME_DIR", tmpl, 1);
    ASSERT_EQ(plat::ResourceModule::load(std::string(bin) + "/QnLangEn.so",
                                         plat::ModuleTrust::standard(), module_),
              0u);
    chain_.setPrimary(&module_->image());
  }
  static void TearDownTestSuite() {
    chain_.clear();
    module_.reset();
    ::unsetenv("QUARN32_RUNTIME_DIR");
    std::filesystem::remove_all(runtime_);
  }
  // A PNG of the widget under QN_SCREENSHOT_DIR.
  static void screenshot(QWidget& w, const std::string& name) {
    if (const char* dir = std::getenv("QN_SCREENSHOT_DIR")) {
      QDir().mkpath(dir);
      w.grab().save(QString(dir) + "/" + QString::fromStdString(name) + ".png");
    }
  }
  plat::ui::ChainScope scope_{chain_};
  static inline std::unique_ptr<plat::ResourceModule> module_;
  static inline plat::ui::ResourceChain chain_;
  static inline std::string runtime_;
};
