/*
 * Answers the communication server's questions about its process from the shared configuration
 * record and the operating system. The record is reached through globalServerCfg, which is tested
 * on each use here: without a record, getters give 0 and setters do nothing. The client count and
 * local session are written atomically.
 */
#include "engine/cfg_host.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/server_cfg.h"
#include "platform/win/byte_order.h"
#include "platform/win/msg_queue.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace qn::engine {
namespace {

u32* word(u32& w) { return &w; }

}  // namespace

u32 CfgHost::newHandle() { return qnscfgGetNewHandle(); }
// Only the low 16 bits are kept; they become the upper half of each session handle.
u16 CfgHost::computerCrc16() { return globalServerCfg ? u16(globalServerCfg->dwComputerCRC16) : 0; }
u32 CfgHost::computerId() { return globalServerCfg ? globalServerCfg->dwComputerID : 0; }

u32 CfgHost::flags() { return qnscfgServerFlags(); }

void CfgHost::changeFlags(u32 set, u32 clear) {
  // Setting comes first, so a bit named in both masks ends up cleared.
  if (set) qnscfgSetFlags(set);
  if (clear) qnscfgDelFlags(clear);
}

void CfgHost::addClientCount(int delta) {
  if (!globalServerCfg) return;
  u32* count = word(globalServerCfg->dwClientCount);
  u32 old = __atomic_load_n(count, __ATOMIC_SEQ_CST);
  // A failed exchange reloads old, so the zero test runs again on the fresh value. A delta of -1
  // becomes 0xFFFFFFFF, and 5 plus that wraps to 4.
  for (;;) {
    if (delta < 0 && old == 0) return;
    u32 next = old + u32(delta);
    if (__atomic_compare_exchange_n(count, &old, next, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return;
  }
}

void CfgHost::resetClientCount() {
  if (globalServerCfg) __atomic_store_n(word(globalServerCfg->dwClientCount), 0u, __ATOMIC_SEQ_CST);
}

u32 CfgHost::residentContext() { return globalServerCfg ? globalServerCfg->dwResidentContext : 0; }

void CfgHost::setLocalSession(u32 handle) {
  if (globalServerCfg)
    __atomic_store_n(word(globalServerCfg->dwLocalSession), handle, __ATOMIC_SEQ_CST);
}

u32 CfgHost::addrLocal() { return globalServerCfg ? globalServerCfg->addrLocal : 0; }

u32 CfgHost::hostAddress(char* name, u32 nameSize, u32& ipv4) {
  char host[256] = {};
  // The last byte stays zero, so a cut-off name is still terminated.
  if (::gethostname(host, sizeof host - 1) != 0) return plat::win32FromErrno(errno);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host, nullptr, &hints, &res);
  if (rc != 0 || !res) return 11001;  // host not found
  // AF_INET in the hints makes this cast valid. The address stays in network byte order, as the
  // server's comparisons with caller addresses expect.
  ipv4 = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(res);
  plat::copyTruncated(name, nameSize, host);
  return 0;
}

void CfgHost::setHostAddress(const char* name, u32 ipv4) {
  if (!globalServerCfg) return;
  plat::copyTruncated(globalServerCfg->szDNS, sizeof globalServerCfg->szDNS, name);
  globalServerCfg->addrLocal = ipv4;
}

u32 CfgHost::definitionsTime() { return definitionsTime_ ? definitionsTime_() : 0; }

void CfgHost::osVersion(u8* out) {
  // OSVERSIONINFOA: size, major, minor, build, platform id (2: NT family), 128-character text.
  std::memset(out, 0, 148);
  utsname u{};
  unsigned major = 0, minor = 0, build = 0;
  // A release of "5.15.0-91-generic" gives 5, 15 and 0; parts that don't parse stay 0.
  if (::uname(&u) == 0) std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
  plat::storeLe32(out, 148);
  plat::storeLe32(out + 4, major);
  plat::storeLe32(out + 8, minor);
  plat::storeLe32(out + 12, build);
  plat::storeLe32(out + 16, 2);
  // Offset 20 plus 128 characters fills the 148 bytes exactly.
  plat::copyTruncated(reinterpret_cast<char*>(out + 20), 128,
                      std::string(u.sysname) + " " + u.release);
}

void CfgHost::postQuit() {
  if (globalServerCfg)
    plat::postThreadMessage(globalServerCfg->dwServerThreadId, plat::kWmQuit, 0, 0);
}

}  // namespace qn::engine
