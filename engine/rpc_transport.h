// The communication server's transport on the RPC runtime: ServerMessageInterface served on the
// local endpoint "[quarn32]" (and on TCP once started), ClientCallbackInterface called on the
// clients' callback endpoints through the binding cache.
#pragma once
#include <memory>

#include "engine/comm/transport.h"

namespace qn::engine {

inline constexpr u32 kCallbackTimeoutMs = 10000;

std::unique_ptr<comm::Transport> makeRpcTransport();
// callbackTimeoutMs: how long a client may take to answer a delivery before it is taken for gone.
std::unique_ptr<comm::Transport> makeRpcTransportWithTimeout(u32 callbackTimeoutMs);

}  // namespace qn::engine
