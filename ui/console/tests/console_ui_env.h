// The console's private folders and hives (ConsoleTestEnv) for a whole test program, with the
// English module also on the resource chain for the menus the UI manager builds.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "ui/console/tests/console_test_env.h"

namespace qn::test {

class ConsoleUiEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(env_.setUp());
    ASSERT_EQ(plat::ResourceModule::load((env_.root / "ro/QnLangEn.so").string(),
                                         plat::ModuleTrust::standard(), module_),
              0u);
    chain().setPrimary(&module_->image());
  }
  void TearDown() override {
    chain().clear();
    module_.reset();
    env_.tearDown();
  }
  static plat::ui::ResourceChain& chain() {
    static plat::ui::ResourceChain c;
    return c;
  }
  const std::filesystem::path& root() const { return env_.root; }

 private:
  ConsoleTestEnv env_;
  std::unique_ptr<plat::ResourceModule> module_;
};

}  // namespace qn::test
