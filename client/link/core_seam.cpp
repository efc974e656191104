#include "client/link/core_seam.h"

#include <unistd.h>

#include <atomic>

#include "platform/win/byte_order.h"
#include "platform/win/win_error.h"

extern "C" {
u32 qnscfgGetNewHandle() __attribute__((weak));
u32 orxStartServer() __attribute__((weak));
u32 orxStopServer(bool wait, u32 timeoutMs) __attribute__((weak));
const char* aGetNetDomain() __attribute__((weak));
const char* aGetNetUser() __attribute__((weak));
extern void* globalServerCfg __attribute__((weak));
}

namespace qn::link {

namespace {
constexpr u32 kAddrLocalOffset = 1572;  // SServerCfg::addrLocal
}

u32 newLocalHandle() {
  // 0: no shared record in this process (QnCore not initialised).
  if (qnscfgGetNewHandle) {
    if (u32 h = qnscfgGetNewHandle()) return h;
  }
  static std::atomic<u32> counter{0};
  u32 h;
  do {
    h = (static_cast<u32>(::getpid()) << 12) ^ ++counter;
  } while (h == 0);
  return h;
}

u32 ownAddress() {
  if (!&globalServerCfg || !globalServerCfg) return 0;
  return plat::loadLe32(static_cast<const u8*>(globalServerCfg) + kAddrLocalOffset);
}

u32 startServer() { return orxStartServer ? orxStartServer() : plat::kErrNotSupported; }

u32 stopServer(bool wait, u32 timeoutMs) {
  return orxStopServer ? orxStopServer(wait, timeoutMs) : plat::kErrNotSupported;
}

const char* netDomain() {
  const char* s = aGetNetDomain ? aGetNetDomain() : nullptr;
  return s ? s : "";
}

const char* netUser() {
  const char* s = aGetNetUser ? aGetNetUser() : nullptr;
  return s ? s : "";
}

}  // namespace qn::link
