/*
 * Sends ICMP echo requests to one IPv4 address and counts those left unanswered. The real socket
 * and the hooked echo are alternatives chosen once, before the loop, while the pause has its own
 * hook, so either can be replaced alone.
 */
#include "core/ping.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/win/icmp.h"
#include "platform/win/win_error.h"

namespace {

constexpr char kPingPayload[] = "Orlex Software Ping";  // sent with its terminating zero
const qn::PingHooks* gHooks = nullptr;

}  // namespace

namespace qn {
void setPingHooks(const PingHooks* hooks) { gHooks = hooks; }
}  // namespace qn

u32 orxPing(const char* host, int count, int intervalMs, void (*callback)()) {
  if (!host) return 0;
  try {
    u32 address;
    if (!plat::resolveIpv4(host, address)) return 0;
    std::unique_ptr<plat::IcmpEcho> icmp;
    if (!gHooks || !gHooks->echo) {
      icmp = plat::IcmpEcho::open();
      if (!icmp) return plat::getLastError();
    }
    count = std::clamp(count, 4, 30);
    const u32 interval = static_cast<u32>(std::clamp(intervalMs, 300, 20000));
    // Requests that fail to be answered; the loop stops early once they pass half of count. With
    // count 4, three failures in a row (3 > 2) end it before the fourth request.
    int failures = 0;
    u32 result = 0;
    for (int i = 0; i < count; ++i) {
      if (failures > count / 2) {
        result = ERROR_QN_PING_LOSS;
        break;
      }
      // The timeout follows the pause: an interval of 300 ms waits up to 1200 ms for the answer.
      bool answered = icmp ? icmp->send(address, kPingPayload, sizeof kPingPayload, 4 * interval)
                           : gHooks->echo(address, 4 * interval);
      if (!answered) ++failures;
      if (callback) callback();
      if (gHooks && gHooks->sleep)
        gHooks->sleep(interval);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    }
    return result;
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}
