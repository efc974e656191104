// Private folders and hives for the console's tests, with the English language module loaded and
// QnShared started; everything is undone at tear-down.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "outside/shared/qnshared.h"
#include "platform/win/registry.h"

namespace qn::test {

class ConsoleTestEnv {
 public:
  // Makes the folders (ro, rw, log and any extra ones) under a fresh temporary folder.
  void setUp(std::initializer_list<const char*> extraFolders = {}) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/qn_consoleXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    for (const char* d : {"ro", "rw", "log"}) fs::create_directories(root / d);
    for (const char* d : extraFolders) fs::create_directories(root / d);
    fs::copy_file(fs::path(std::getenv("QN_BIN_DIR")) / "QnLangEn.so", root / "ro/QnLangEn.so");
    for (const auto& [name, dir] : kFolders) setenv(name, (root / dir).c_str(), 1);
    qn::reloadProcessFolders();
    plat::regSetDword(plat::kHKeyCurrentUser, "Software\\Orlex Software\\Quarn32\\3.0", "Locale",
                      1033);
    ASSERT_EQ(sclInitLibrary(true), 0u);
    ASSERT_EQ(comInitLibrary(), 0u);
    started_ = true;
  }
  void tearDown() {
    if (started_) {
      comFreeLibrary();
      sclFreeLibrary();
      started_ = false;
    }
    for (const auto& [name, dir] : kFolders) unsetenv(name);
    qn::reloadProcessFolders();
    if (!root.empty()) std::filesystem::remove_all(root);
  }

  std::filesystem::path root;

 private:
  static constexpr std::pair<const char*, const char*> kFolders[] = {
      {"Quarn32_ROPath", "ro"},          {"Quarn32_RWPath", "rw"},
      {"Quarn32_LOGPath", "log"},        {"QUARN32_RUNTIME_DIR", "run"},
      {"QUARN32_USER_HIVE", "user.reg"}, {"QUARN32_MACHINE_HIVE", "machine.reg"}};
  bool started_ = false;
};

}  // namespace qn::test
