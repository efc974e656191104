// Waits for a QnEngine started by a test: it is up once a plain client's login works.
#pragma once
#include <gtest/gtest.h>

#include <chrono>

#include "client/sync/qnsynclink.h"
#include "core/tests/poll_until.h"

namespace synctest {

// Tries an Administrator login every 50 ms for `tries` such steps; fails the test when none works.
inline void waitForServerLogin(int tries) {
  ASSERT_EQ(sclInitClient(nullptr, SCL_NO_SERVER_START, 5000), 0u);
  u32 session = 0;
  const std::chrono::milliseconds step(50);
  qn::test::pollUntil(
      [&] { return (session = sclLogin(nullptr, "Administrator", nullptr, "", nullptr)) != 0; },
      step * tries, step);
  ASSERT_NE(session, 0u);
  sclLogout(session);
  sclFreeClient(false);
}

}  // namespace synctest
