/*
 * Passes the link's requests to QnCore and substitutes usable values where the shared record or a
 * network name is absent.
 */
#include "client/link/core_seam.h"

#include <unistd.h>

#include <atomic>

#include "core/server_cfg.h"
#include "core/server_control.h"
#include "core/system_info.h"

namespace qn::link {

u32 newLocalHandle() {
  // 0: no shared record in this process (QnCore not initialised).
  if (u32 h = qnscfgGetNewHandle()) return h;
  static std::atomic<u32> counter{0};
  u32 h;
  do {
    // Process 5 gets 0x5001, then 0x5002; after 4095 draws the counter reaches the process bits.
    // Zero is drawn again.
    h = (static_cast<u32>(::getpid()) << 12) ^ ++counter;
  } while (h == 0);
  return h;
}

u32 ownAddress() { return globalServerCfg ? globalServerCfg->addrLocal : 0; }

u32 startServer() { return orxStartServer(); }

u32 stopServer(bool wait, u32 timeoutMs) { return orxStopServer(wait, timeoutMs); }

const char* netDomain() {
  const char* s = aGetNetDomain();
  return s ? s : "";
}

const char* netUser() {
  const char* s = aGetNetUser();
  return s ? s : "";
}

}  // namespace qn::link
