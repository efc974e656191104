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

// Starts the build's QnEngine. ownGroup: in a process group of its own, for a test that stops the
// server. The kernel sends SIGHUP and SIGCONT to a process group that holds a stopped process when
// the group's last link to the rest of its session ends (a shell that started the tests in the
// background exiting, say), which would end the server or wake it behind the test's back; the
// link of the server's own group is the test process itself.
inline int spawnEngine(pid_t& server, bool ownGroup) {
  std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnEngine";
  char* argv[] = {program.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  const int rc = ::posix_spawn(&server, program.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}

inline void startEngineWithAdminAutologin(pid_t& server, bool ownGroup = false) {
  ASSERT_EQ(spawnEngine(server, ownGroup), 0);
  ASSERT_EQ(sclInitLibrary(false), 0u);
  ASSERT_EQ(comInitLibrary(), 0u);
  g_pConfigData->SetDWord(kConfigFlags, kConfigAutologin);
  ASSERT_EQ(g_pConfigData->Save(), 0u);
  ASSERT_EQ(comSaveString("AutologinUser", "Administrator"), 0u);
  ASSERT_EQ(comSaveString("AutologinPass", ""), 0u);
  ASSERT_NO_FATAL_FAILURE(synctest::waitForServerLogin());
}

}  // namespace sharedtest
