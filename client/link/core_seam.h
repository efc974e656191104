// QnCore services the link takes: the computer-wide handle counter, the shared record's own
// address, the server start and stop requests and the process's network names. In a process that
// has not initialised QnCore (no shared record) the handle is one unique to this process and the
// address is 0.
#pragma once
#include "platform/win/types.h"

namespace qn::link {

u32 newLocalHandle();
u32 ownAddress();  // addrLocal of the shared record: IPv4, network order
u32 startServer();
u32 stopServer(bool wait, u32 timeoutMs);
const char* netDomain();
const char* netUser();

}  // namespace qn::link
