// A private root for a QnEngine under test: runtime directory, registry hives, data and log
// folders in a fresh temp folder, the environment pointing at them (so the server and the test
// process meet there and nowhere else), a free endpoint-mapper port, "Quarn32.ini" with the given
// [Server] lines, and the users file with a password on the guest account, so that wrong
// passwords are refused, and Administrator's password set, empty (see test_accounts.h).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/tests/free_port.h"
#include "engine/tests/raw_client.h"
#include "engine/tests/test_accounts.h"

namespace servertest {

inline std::filesystem::path makeServerRoot(const char* prefix, const std::string& serverLines) {
  namespace fs = std::filesystem;
  std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
  fs::path root = ::mkdtemp(tmpl.data());
  for (const char* d : {"run", "rw", "log"}) fs::create_directories(root / d);
  fs::permissions(root / "run", fs::perms::owner_all | fs::perms::group_all);
  ::setenv("QUARN32_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("QUARN32_MACHINE_HIVE", (root / "machine.reg").c_str(), 1);
  ::setenv("QUARN32_USER_HIVE", (root / "user.reg").c_str(), 1);
  ::setenv("Quarn32_RWPath", (root / "rw").c_str(), 1);
  ::setenv("Quarn32_LOGPath", (root / "log").c_str(), 1);
  ::setenv("QUARN32_EPM_PORT", std::to_string(qn::test::freePort()).c_str(), 1);
  std::ofstream(root / "rw" / "Quarn32.ini") << "[Server]\r\n" << serverLines;
  EXPECT_TRUE(writeTestAccounts((root / "rw").string(), "guest"));
  return root;
}

}  // namespace servertest
