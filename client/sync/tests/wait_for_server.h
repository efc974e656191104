// Waits for a QnEngine started by a test: it is up once a plain client's login works.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/sync/qnsynclink.h"

namespace synctest {

// Tries an Administrator login every 50 ms, at most `tries` times; fails the test when none works.
inline void waitForServerLogin(int tries) {
  ASSERT_EQ(sclInitClient(nullptr, SCL_NO_SERVER_START, 5000), 0u);
  u32 session = 0;
  for (int i = 0; i < tries && !session; ++i) {
    session = sclLogin(nullptr, "Administrator", nullptr, "", nullptr);
    if (!session) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(session, 0u);
  sclLogout(session);
  sclFreeClient(false);
}

}  // namespace synctest
