#include "platform/win/clock.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(Clock, BootTimeAgreesWithTheTimeSinceBoot) {
  timespec up{};
  ASSERT_EQ(::clock_gettime(CLOCK_BOOTTIME, &up), 0);
  u64 now = static_cast<u64>(std::time(nullptr));
  u64 boot = plat::bootTime();
  ASSERT_LE(boot, now);
  // btime is whole seconds and the two clocks drift apart a little over a long uptime.
  u64 expected = now - static_cast<u64>(up.tv_sec);
  EXPECT_LE(boot > expected ? boot - expected : expected - boot, 120u);
}
