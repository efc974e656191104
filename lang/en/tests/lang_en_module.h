// The English module as the programs find it in the program folder, loaded once per suite.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/res/resource_module.h"

class LangEnTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("QN_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    plat::ModuleTrust trust = plat::ModuleTrust::standard();
    ASSERT_EQ(plat::ResourceModule::load(std::string(bin) + "/QnLangEn.so", trust, module_), 0u);
  }
  static void TearDownTestSuite() { module_.reset(); }
  static inline std::unique_ptr<plat::ResourceModule> module_;
};
