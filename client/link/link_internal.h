// What the request builders need of the link core, and the seam through which tests catch the
// bodies the builders hand on.
#pragma once
#include <functional>
#include <memory>

#include "platform/rpc/server.h"
#include "platform/win/types.h"
#include "protocol/message.h"

namespace qn::link {

// Sends body over the connection of session: 87 when no connection has it, else the delivery
// result. Writes the session into the record it sends, not into body.
u32 sendToSession(u32 session, MessageBody& body);

// Whether the server of session still answers within timeoutMs (asked on a connection of its
// own): 0; else RC_PEER_UNREACHABLE, and a connection still open is lost (its host hears a
// MSG_LOGOUT of it). A session no connection has counts as lost.
u32 probeSession(u32 session, int timeoutMs);

// Makes this process's TCP callback endpoint when it does not exist yet; 0 or the error.
u32 makeTcpEndpoint();

// Replaces sendToSession for the builders (tests); null restores it.
using Sender = std::function<u32(u32 session, MessageBody& body)>;
void setSender(Sender sender);

}  // namespace qn::link

namespace qn::link {
// The number of this process's local callback endpoint; 0 before clnStart.
u32 localEndpointNumber();
// Lends the calling thread the idle connections of this process's callback endpoint while it
// sends a request whose answer comes back on them (see plat::rpc::ServeLease); null when the
// link is not started.
std::unique_ptr<plat::rpc::ServeLease> leaseCallbacks();
// A record delivered to the callback endpoint, as the transport hands it on (fuzzing): answers
// what the caller's DeliverMessage would return.
u32 deliverToCallback(const MessageRecord& record, u32 actualCount,
                      const plat::rpc::PeerIdentity& caller);
}  // namespace qn::link
