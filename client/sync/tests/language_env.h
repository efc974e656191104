// A private set of product folders, hives and runtime directory for tests of the language
// module, with language folders filled from the built modules.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "core/server_cfg.h"
#include "platform/win/profile.h"
#include "platform/win/registry.h"

namespace synctest {

namespace fs = std::filesystem;

// Key in the user hive that holds the "Locale" value. It is missing until userLocale or the
// library writes it, because SetUp points the hive at a file in a fresh folder.
inline const char kUserKey[] = "Software\\Orlex Software\\Quarn32\\3.0";

class LanguageEnv : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/qn_langXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ro_ = root_ + "/ro";
    fs::create_directories(ro_);
    fs::create_directories(root_ + "/rw");
    // create_directories leaves the mode to the umask; 0755 makes the owner the only one who may
    // write to the program folder, whatever the umask is.
    fs::permissions(ro_, fs::perms(0755));
    setenv("Quarn32_ROPath", ro_.c_str(), 1);
    setenv("Quarn32_RWPath", (root_ + "/rw").c_str(), 1);
    // An inherited value could send logs elsewhere; without one the log folder falls back to "rw",
    // which the report tests rely on.
    for (const char* v : {"Quarn32_LOGPath", "Quarn32_DBFPath"}) unsetenv(v);
    setenv("QUARN32_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    setenv("QUARN32_USER_HIVE", (root_ + "/user.reg").c_str(), 1);
    setenv("QUARN32_MACHINE_HIVE", (root_ + "/machine.reg").c_str(), 1);
    qn::reloadProcessFolders();
  }
  void TearDown() override {
    for (const char* v : {"Quarn32_ROPath", "Quarn32_RWPath", "QUARN32_RUNTIME_DIR",
                          "QUARN32_USER_HIVE", "QUARN32_MACHINE_HIVE"}) {
      unsetenv(v);
    }
    // Runs before the tree is deleted, so the process no longer has folders that point into it.
    qn::reloadProcessFolders();
    fs::remove_all(root_);
  }

  // QN_BIN_DIR has to be set: a null from getenv must not reach the std::string constructor.
  static std::string english() { return std::string(std::getenv("QN_BIN_DIR")) + "/QnLangEn.so"; }
  static std::string czech() { return std::string(QN_LANG_FIXTURES) + "/cs/QnLangEn.so"; }
  static std::string otherVersion() { return std::string(QN_RES_FIXTURES) + "/QnOtherVersion.so"; }

  // Puts a module as "<folder>/<name>" under the program folder ("" is the folder itself).
  void install(const std::string& module, const std::string& folder,
               const std::string& name = "QnLangEn.so") {
    // Overwriting lets a test replace a module that standardFolders has already put in place.
    fs::create_directories(ro_ + "/" + folder);
    fs::copy_file(module, ro_ + "/" + folder + "/" + name, fs::copy_options::overwrite_existing);
  }
  void ini(const char* key, const char* value) {
    plat::writePrivateProfileString("Common", key, value, (root_ + "/rw/Quarn32.ini").c_str());
  }
  std::string iniValue(const char* key) {
    char buf[64] = {};
    plat::getPrivateProfileString("Common", key, "", buf, sizeof buf,
                                  (root_ + "/rw/Quarn32.ini").c_str());
    return buf;
  }
  // A failed ASSERT in this helper marks the test as failed but returns only from the helper; the
  // caller goes on.
  void userLocale(u32 locale) {
    ASSERT_EQ(plat::regSetDword(plat::kHKeyCurrentUser, kUserKey, "Locale", locale), 0u);
  }
  // The usual layout: English in "en", Czech in "cs".
  void standardFolders() {
    install(english(), "en");
    install(czech(), "cs");
    // The key ends in the locale as four hex digits: 1033 is 0409 and 1029 is 0405.
    ini("LangFolder0409", "en");
    ini("LangFolder0405", "cs");
  }

  std::string root_, ro_;
};

// The usual layout with the English module loaded through sclInitLibrary.
class EnglishLoaded : public LanguageEnv {
 public:
  // Folders, ini and locale must be ready before sclInitLibrary, which chooses the module from
  // them.
  void SetUp() override {
    LanguageEnv::SetUp();
    standardFolders();
    userLocale(1033);
    ASSERT_EQ(sclInitLibrary(true), 0u);
  }
  void TearDown() override {
    sclFreeLibrary();
    LanguageEnv::TearDown();
  }
};

}  // namespace synctest
