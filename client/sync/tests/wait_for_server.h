// Waits for a QnEngine started by a test: it is up once a plain client's login works and its
// tasks server, which starts after the logins are taken, has loaded its tasks.
#pragma once
#include <gtest/gtest.h>

#include <chrono>

#include "client/sync/qnsynclink.h"
#include "core/tests/poll_until.h"
#include "platform/win/win_error.h"

namespace synctest {

// Time-out of a test client's requests: a sanitized server on a loaded machine may take seconds.
constexpr u32 kRequestTimeoutMs = 20000;

// How long a test gives a QnEngine it started to take logins: an instrumented server starting
// beside a dozen other test servers on a loaded machine may take a minute; one that is up logs in
// at once, so the margin costs nothing when all is well.
constexpr std::chrono::milliseconds kServerStartDeadline = std::chrono::seconds(180);

// The tasks server answers 50 until it has loaded its tasks; true once it answers otherwise.
inline bool waitForTasks(u32 session, std::chrono::milliseconds deadline = kServerStartDeadline) {
  return qn::test::pollUntil(
      [&] { return sclValidateAccessRights(session, 0, 0) != plat::kErrNotSupported; }, deadline,
      std::chrono::milliseconds(50));
}

// Tries an Administrator login every 50 ms until one works or the deadline passes, then waits for
// the tasks server; fails the test when either does not come.
inline void waitForServerLogin(std::chrono::milliseconds deadline = kServerStartDeadline) {
  ASSERT_EQ(sclInitClient(nullptr, SCL_NO_SERVER_START, kRequestTimeoutMs), 0u);
  // The client goes on every path: one left behind would keep the next test's client on this
  // server's root.
  struct FreeClient {
    ~FreeClient() { sclFreeClient(false); }
  } freeClient;
  u32 session = 0;
  qn::test::pollUntil(
      [&] { return (session = sclLogin(nullptr, "Administrator", nullptr, "", nullptr)) != 0; },
      deadline, std::chrono::milliseconds(50));
  ASSERT_NE(session, 0u) << "no login within " << deadline.count() << " ms";
  const bool tasks = waitForTasks(session);
  sclLogout(session);
  ASSERT_TRUE(tasks) << "the tasks server did not load its tasks";
}

}  // namespace synctest
