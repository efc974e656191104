// The communication server's transport on the RPC runtime: ServerMessageInterface served on the
// local endpoint "[quarn32]" (and on TCP once started), ClientCallbackInterface called on the
// clients' callback endpoints.
#pragma once
#include <memory>
#include <span>
#include <vector>

#include "engine/comm/transport.h"
#include "platform/rpc/uuid.h"

namespace qn::engine {

const plat::rpc::SyntaxId& serverMessageInterface();
const plat::rpc::SyntaxId& clientCallbackInterface();

// Request and answer stubs of DeliverMessage (both interfaces): a conformant varying byte array
// and its two counts; the answer is the 32-bit status.
void encodeDeliverMessage(const u8* record, u16 maxCount, u16 actualCount, std::vector<u8>& out);
// The array's bytes (at most its actual count, never more than the stub holds); false for
// malformed stub data.
bool decodeDeliverMessage(std::span<const u8> in, bool bigEndian, std::span<const u8>& record);

std::unique_ptr<comm::Transport> makeRpcTransport();

}  // namespace qn::engine
