// orxPing: whether a host answers ICMP echo.
#pragma once
#include <functional>

#include "core/export.h"

inline constexpr u32 ERROR_QN_PING_LOSS = 34511;

// count is kept within 4..30 and intervalMs within 300..20000. 0 when the host answered often
// enough (also when it has no address); 34511 once more than half of the requests failed; the
// system error when no ICMP socket could be made. callback, when given, runs after each request.
QN_API u32 orxPing(const char* host, int count, int intervalMs, void (*callback)());

namespace qn {
// Test seams: the echo of one request and the pause between requests.
struct PingHooks {
  std::function<bool(u32 address, u32 timeoutMs)> echo;
  std::function<void(u32 ms)> sleep;
};
void setPingHooks(const PingHooks* hooks);  // nullptr restores the real ones
}  // namespace qn
