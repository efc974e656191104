// The communication server's transport on the RPC runtime: ServerMessageInterface served on the
// local endpoint "[quarn32]" (and on TCP once started), ClientCallbackInterface called on the
// clients' callback endpoints through the binding cache.
#pragma once
#include <memory>

#include "engine/comm/transport.h"

namespace qn::engine {

struct RpcTransportOptions {
  // How long a client may take to answer a delivery before it is taken for gone.
  u32 callbackTimeoutMs = 10000;
  // How long a new connection may stay silent, or a call stop half way.
  u32 idleTimeoutMs = 30000;
  // How long a connection may live without a login accepted on it (the endpoint mapper's, which
  // carry none, likewise); 0: as long as it likes.
  u32 loginTimeoutMs = 30000;
};

// The options from the settings: [Server] ConnectionIdleTimeout and ConnectionLoginTimeout in
// seconds (default 30 each).
std::unique_ptr<comm::Transport> makeRpcTransport();
std::unique_ptr<comm::Transport> makeRpcTransportWith(const RpcTransportOptions& options);

}  // namespace qn::engine
