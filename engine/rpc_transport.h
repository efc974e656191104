// The communication server's transport on the RPC runtime: ServerMessageInterface served on the
// local endpoint "[quarn32]" (and on TCP once started), ClientCallbackInterface called on the
// clients' callback endpoints through the binding cache.
#pragma once
#include <memory>

#include "engine/comm/transport.h"

namespace qn::engine {

std::unique_ptr<comm::Transport> makeRpcTransport();

}  // namespace qn::engine
