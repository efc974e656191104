/*
 * Drives orxPing through replaceable send and sleep hooks, so that request counts, waits and the
 * loss result can be checked without a network, then once against the real loopback address.
 */
#include "core/ping.h"

#include <gtest/gtest.h>

#include "platform/win/icmp.h"

namespace {

TEST(Ping, RequestCountAndLoss) {
  // Count 0 becomes 4 and 100 becomes 30. Without answers the sending ends at 3 of 4 or 6 of 10,
  // the first number above half.
  struct {
    int count;
    bool answers;
    int sent;
    u32 result;
  } cases[] = {
      {0, true, 4, 0},       {100, true, 30, 0},
      {7, true, 7, 0},       {4, false, 3, 34511},  // stops before the fourth request
      {10, false, 6, 34511},
  };
  for (auto& c : cases) {
    int sent = 0, callbacks = 0;
    u32 slept = 0;
    qn::PingHooks hooks{[&](u32 addr, u32 timeout) {
                          EXPECT_EQ(addr, 0x0100007Fu);
                          // The 10 passed in is raised to 300, and four times that arrives here.
                          EXPECT_EQ(timeout, 4 * 300u);
                          ++sent;
                          return c.answers;
                        },
                        [&](u32 ms) { slept += ms; }};
    qn::setPingHooks(&hooks);
    // The callback captures nothing, so it reaches the local counter through a static pointer.
    static int* cb;
    cb = &callbacks;
    EXPECT_EQ(orxPing("127.0.0.1", c.count, 10, [] { ++*cb; }), c.result) << c.count;
    EXPECT_EQ(sent, c.sent) << c.count;
    EXPECT_EQ(callbacks, c.sent);
    EXPECT_EQ(slept, 300u * static_cast<u32>(c.sent));
  }
  qn::setPingHooks(nullptr);
  EXPECT_EQ(orxPing("", 4, 300, nullptr), 0u);  // no address: 0, nothing sent
}

TEST(Ping, LoopbackAnswers) {
  if (!plat::IcmpEcho::open()) GTEST_SKIP() << "ICMP sockets not allowed here";
  EXPECT_EQ(orxPing("127.0.0.1", 4, 300, nullptr), 0u);
}

}  // namespace
