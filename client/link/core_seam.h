// QnCore services the link takes when the loaded QnCore provides them: the computer-wide handle
// counter, the shared record's own address, the server start and stop requests and the process's
// network names. Bound weakly, so the link also runs where QnCore lacks one (then: a handle unique
// to this process, address 0, "not supported" for start and stop, empty names).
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
