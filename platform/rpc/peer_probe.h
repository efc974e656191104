// Facts about a peer that a client learns from the transport before it trusts deliveries: which
// process serves a local endpoint, and which of this computer's addresses a TCP peer sees.
#pragma once
#include <string>

#include "platform/win/types.h"

namespace plat::rpc {

// Connects to the local endpoint and reads the serving process's credentials (SO_PEERCRED).
// False when nobody serves it.
bool localEndpointOwner(const std::string& endpoint, i32& pid, u32& uid);

// The address of this computer that a connection to ipv4 (in_addr.s_addr) leaves from, as
// getsockname reports it for a socket connected there; 0 when there is no route.
u32 localAddressToward(u32 ipv4);

}  // namespace plat::rpc
