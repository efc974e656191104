#include "platform/win/clock.h"

#include <ctime>

namespace plat {
u32 tickCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u32>(static_cast<u64>(ts.tv_sec) * 1000u +
                          static_cast<u64>(ts.tv_nsec) / 1000000u);
}
}  // namespace plat
