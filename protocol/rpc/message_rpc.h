// The two message interfaces over the RPC runtime: ServerMessageInterface (DeliverMessage,
// CheckServer), served by the scanning server, and ClientCallbackInterface (DeliverMessage), served
// by every client process. Stub codecs for both sides, the server-side interface objects, and the
// client-side calls with their result mapping.
#pragma once
#include <functional>
#include <span>
#include <vector>

#include "platform/rpc/call_pipeline.h"
#include "platform/rpc/client.h"
#include "platform/rpc/server.h"
#include "platform/win/types.h"
#include "protocol/message.h"

namespace qn::msgrpc {

// ca0da6ba-5d18-11d2-b2d7-00805f85320a v1.0
const plat::rpc::SyntaxId& ServerMessageInterface();
// c988230a-5d18-11d2-b2d7-00805f85320a v1.0
const plat::rpc::SyntaxId& ClientCallbackInterface();
inline constexpr u16 kDeliverMessageOpnum = 0;
inline constexpr u16 kCheckServerOpnum = 1;

// DeliverMessage: [in] conformant varying byte array (maximum count = the first short, actual
// count = the second), [in] short maximum, [in] short actual; returns a 32-bit status.
struct DeliverMessageArgs {
  std::span<const u8> data;  // actual-count bytes, a view into the stub
  u16 maxCount = 0;
  u16 actualCount = 0;
};
std::vector<u8> encodeDeliverMessageRequest(std::span<const u8> data, u16 maxCount);
// False when the stub is truncated or its counts disagree (the call faults with bad stub data).
bool decodeDeliverMessageRequest(std::span<const u8> stub, bool bigEndian, DeliverMessageArgs& out);

// CheckServer: [in, out] u32, [in, out] u32; returns a 32-bit status.
std::vector<u8> encodeCheckServerRequest(u32 a, u32 b);
bool decodeCheckServerRequest(std::span<const u8> stub, bool bigEndian, u32& a, u32& b);
std::vector<u8> encodeCheckServerResponse(u32 a, u32 b, u32 status);
bool decodeCheckServerResponse(std::span<const u8> stub, u32& a, u32& b, u32& status);

std::vector<u8> encodeStatusResponse(u32 status);
bool decodeStatusResponse(std::span<const u8> stub, u32& status);

// Receives one delivered record: a zeroed 1600-byte record holding the delivered bytes, with the
// server-only flags cleared, the number of bytes delivered, and the caller as the transport saw
// it. Answers the status the caller's DeliverMessage returns. Runs on RPC threads, several at
// once. Deliveries of more than 1600 bytes are refused with 87 before it is called.
using DeliverHandler = std::function<u32(const MessageRecord& record, u32 actualCount,
                                         const plat::rpc::PeerIdentity& caller)>;
// Answers CheckServer: fills the two values, answers the status.
using CheckHandler = std::function<u32(u32& a, u32& b, const plat::rpc::PeerIdentity& caller)>;

// Interface objects to register with a plat::rpc::Server. A null handler answers 50.
plat::rpc::Interface makeServerMessageInterface(DeliverHandler deliver, CheckHandler check);
plat::rpc::Interface makeClientCallbackInterface(DeliverHandler deliver);

// Client side: calls DeliverMessage of iface over the binding with maximum count = actual count =
// data size (at most 1600). Answers the peer's status; RC_PEER_UNREACHABLE when the peer cannot be
// reached or the call did not complete; RC_EXCEPTION for any other failure of the call. A watch
// asks while the call waits whether the peer still lives (see plat::rpc::CallWatch).
u32 callDeliverMessage(plat::rpc::Binding& binding, const plat::rpc::SyntaxId& iface,
                       std::span<const u8> data, const plat::rpc::CallWatch* watch = nullptr);
// CheckServer over the binding; the same mapping of failures.
u32 callCheckServer(plat::rpc::Binding& binding, u32& a, u32& b,
                    const plat::rpc::CallWatch* watch = nullptr);

// DeliverMessage through a pipeline channel (bound to the interface the peer serves): queues the
// call and answers 0, or 87 for more than 1600 bytes, or RC_PEER_UNREACHABLE when the channel
// takes no more calls. done later gets the peer's status mapped as callDeliverMessage maps it.
using Delivered = std::function<void(u32 status)>;
u32 postDeliverMessage(plat::rpc::CallPipeline& pipeline, const plat::rpc::ChannelRef& channel,
                       std::span<const u8> data, Delivered done);

}  // namespace qn::msgrpc
