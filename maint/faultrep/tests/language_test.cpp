/*
 * Checks which language ChooseLanguageModule returns and which module file it loads. Each test
 * builds a private product tree with its own ini and registry hives, puts copies of the English
 * module where a language folder should be, and compares the path that was loaded.
 */
#include "maint/faultrep/language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/folders.h"
#include "platform/win/profile.h"
#include "platform/win/registry.h"

namespace qn::faultrep {
namespace {

namespace fs = std::filesystem;

class LanguageTest : public ::testing::Test {
 protected:
  // Folders are read again after the variables are set, and once more in TearDown after they are
  // cleared, so that no later test works with a removed tree.
  void SetUp() override {
    char tmpl[] = "/tmp/qn_faultrep_langXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ro_ = root_ + "/ro";
    fs::create_directories(root_ + "/rw");
    fs::create_directories(ro_);
    fs::permissions(ro_, fs::perms(0755));
    ::setenv("Quarn32_ROPath", ro_.c_str(), 1);
    ::setenv("Quarn32_RWPath", (root_ + "/rw").c_str(), 1);
    ::setenv("QUARN32_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    ::setenv("QUARN32_USER_HIVE", (root_ + "/user.reg").c_str(), 1);
    ::setenv("QUARN32_MACHINE_HIVE", (root_ + "/machine.reg").c_str(), 1);
    reloadProcessFolders();
  }
  void TearDown() override {
    for (const char* v : {"Quarn32_ROPath", "Quarn32_RWPath", "QUARN32_RUNTIME_DIR",
                          "QUARN32_USER_HIVE", "QUARN32_MACHINE_HIVE"})
      ::unsetenv(v);
    reloadProcessFolders();
    fs::remove_all(root_);
  }
  // An empty folder name puts the module directly into the program folder.
  void install(const std::string& folder) {
    fs::create_directories(ro_ + "/" + folder);
    fs::copy_file(std::string(std::getenv("QN_BIN_DIR")) + "/QnLangEn.so",
                  ro_ + "/" + folder + "/QnLangEn.so", fs::copy_options::overwrite_existing);
  }
  void ini(const char* key, const char* value) {
    plat::writePrivateProfileString("Common", key, value, (root_ + "/rw/Quarn32.ini").c_str());
  }

  std::string root_, ro_;
};

TEST_F(LanguageTest, UnknownLocaleFallsBackToCzechAndItsFolder) {
  install("cs");
  install("en");
  ini("LangFolder0405", "cs");
  ini("LangFolder0409", "en");
  // 1045 is 0x0415, for which no LangFolder entry exists. The result is 1029, or 0x0405, so
  // LangFolder0405 leads to "cs".
  ASSERT_EQ(plat::regSetDword(plat::kHKeyCurrentUser, "Software\\Orlex Software\\Quarn32\\3.0",
                              "Locale", 1045),
            0u);
  std::unique_ptr<plat::ResourceModule> module;
  u32 error = 1;
  EXPECT_EQ(ChooseLanguageModule(module, error), 1029u);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->path(), ro_ + "/cs/QnLangEn.so");
}

// 1033 is 0x0409, hence the LangFolder0409 key. The language is returned even when no module
// loads.
TEST_F(LanguageTest, IniLocaleAndFolderRules) {
  struct Case {
    const char* folder;  // LangFolder0409
    bool loads;
    const char* path;  // under the program folder
  } cases[] = {
      {"en", true, "/en/QnLangEn.so"},
      {"", true, "/QnLangEn.so"},
      {"../en", false, ""},
      {"en/..", false, ""},
      {"..", false, ""},
      {"missing", false, ""},
  };
  install("en");
  // This copy gives the "en/.." case its point: that path leads to an existing module, so the
  // failure comes from the form of the name, not from a missing file.
  install("");
  ini("Locale", "1033");
  for (const Case& c : cases) {
    ini("LangFolder0409", c.folder);
    std::unique_ptr<plat::ResourceModule> module;
    // Starts at 0, so the nonzero value expected on failure must come from the call.
    u32 error = 0;
    EXPECT_EQ(ChooseLanguageModule(module, error), 1033u) << c.folder;
    EXPECT_EQ(module != nullptr, c.loads) << c.folder;
    if (module) {
      EXPECT_EQ(module->path(), ro_ + c.path);
    } else {
      EXPECT_NE(error, 0u) << c.folder;
    }
  }
}

}  // namespace
}  // namespace qn::faultrep
