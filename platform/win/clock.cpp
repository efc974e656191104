/*
 * Reads the kernel's clocks and /proc/stat for tick, boot and file stamp times.
 */
#include "platform/win/clock.h"

#include <ctime>
#include <fstream>
#include <string>

namespace plat {
u32 tickCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Summed in 64 bits, then cut to 32: 4294967296 ms comes out as 0.
  return static_cast<u32>(static_cast<u64>(ts.tv_sec) * 1000u +
                          static_cast<u64>(ts.tv_nsec) / 1000000u);
}

void fileStampNow(i64& seconds, i64& nanoseconds) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  seconds = ts.tv_sec;
  nanoseconds = ts.tv_nsec;
}

u64 bootTime() {
  std::ifstream stat("/proc/stat");
  std::string key;
  u64 value = 0;
  while (stat >> key) {
    if (key == "btime" && stat >> value && value != 0) return value;
    stat.ignore(1 << 20, '\n');
  }
  timespec up{};
  ::clock_gettime(CLOCK_BOOTTIME, &up);
  u64 now = static_cast<u64>(std::time(nullptr));
  // A calendar clock behind the uptime gives 0, not a huge unsigned difference.
  return now > static_cast<u64>(up.tv_sec) ? now - static_cast<u64>(up.tv_sec) : 0;
}
}  // namespace plat
