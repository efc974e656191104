// Starts the QnEngine of the build (in the private root the environment names) for tests of
// programs that log in with the user's stored credentials: QnSyncLink and QnShared are started,
// the autologin is the administrator's, whose password is empty in a new users file, and the
// server is up once a plain login works.
#pragma once
#include <gtest/gtest.h>
#include <spawn.h>

#include <cstdlib>
#include <string>

#include "client/sync/tests/wait_for_server.h"
#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/qnshared.h"

extern char** environ;

namespace sharedtest {

inline void startEngineWithAdminAutologin(pid_t& server) {
  std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnEngine";
  char* argv[] = {program.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&server, program.c_str(), nullptr, nullptr, argv, environ), 0);
  ASSERT_EQ(sclInitLibrary(false), 0u);
  ASSERT_EQ(comInitLibrary(), 0u);
  g_pConfigData->SetDWord(kConfigFlags, kConfigAutologin);
  ASSERT_EQ(g_pConfigData->Save(), 0u);
  ASSERT_EQ(comSaveString("AutologinUser", "Administrator"), 0u);
  ASSERT_EQ(comSaveString("AutologinPass", ""), 0u);
  ASSERT_NO_FATAL_FAILURE(synctest::waitForServerLogin());
}

}  // namespace sharedtest
