// A private world for a QnShared test: program, data and settings folders, hives and runtime
// directory under root, the English module in the program folder.
#pragma once
#include <stdlib.h>

#include <filesystem>

#include "core/folders.h"

namespace qn::shared::testing {

inline void enterPrivateEnvironment(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  for (const char* d : {"ro", "rw", "cfg"}) fs::create_directories(root / d);
  fs::permissions(root / "ro", fs::perms(0755));
  fs::copy_file(fs::path(std::getenv("QN_BIN_DIR")) / "QnLangEn.so", root / "ro/QnLangEn.so");
  setenv("Quarn32_ROPath", (root / "ro").c_str(), 1);
  setenv("Quarn32_RWPath", (root / "rw").c_str(), 1);
  setenv("QUARN32_RUNTIME_DIR", (root / "run").c_str(), 1);
  setenv("QUARN32_USER_HIVE", (root / "cfg/user.reg").c_str(), 1);
  setenv("QUARN32_MACHINE_HIVE", (root / "machine.reg").c_str(), 1);
  qn::reloadProcessFolders();
}

inline void leavePrivateEnvironment() {
  for (const char* v : {"Quarn32_ROPath", "Quarn32_RWPath", "QUARN32_RUNTIME_DIR",
                        "QUARN32_USER_HIVE", "QUARN32_MACHINE_HIVE"}) {
    unsetenv(v);
  }
  qn::reloadProcessFolders();
}

}  // namespace qn::shared::testing
