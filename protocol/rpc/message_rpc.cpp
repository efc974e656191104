/*
 * Carries message records and server checks over RPC, with the stub codecs at the bottom and both
 * ends of the calls built on them. On the serving side a dispatch function decodes the stub, runs
 * the handler and encodes its status. On the calling side the request is encoded, sent through a
 * binding or a pipeline, and the outcome reduced to one status. A fault of the call itself is kept
 * apart from the status that a completed call brings back.
 */
#include "protocol/rpc/message_rpc.h"

#include <cstring>

#include "platform/rpc/ndr.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_status.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace qn::msgrpc {

using plat::rpc::NdrReader;
using plat::rpc::NdrWriter;

// The function's static is built once, on first use and thread-safely, so the reference stays
// valid for callers to keep.
const plat::rpc::SyntaxId& ServerMessageInterface() {
  static const plat::rpc::SyntaxId s{plat::rpc::Uuid::of("ca0da6ba-5d18-11d2-b2d7-00805f85320a"), 1,
                                     0};
  return s;
}

const plat::rpc::SyntaxId& ClientCallbackInterface() {
  static const plat::rpc::SyntaxId s{plat::rpc::Uuid::of("c988230a-5d18-11d2-b2d7-00805f85320a"), 1,
                                     0};
  return s;
}

// The counts go out twice, as words around the array and as the two shorts after it, and the
// decoder insists that they agree.
std::vector<u8> encodeDeliverMessageRequest(std::span<const u8> data, u16 maxCount) {
  std::vector<u8> out;
  out.reserve(16 + data.size());
  NdrWriter w(out);
  w.u32v(maxCount);
  w.u32v(0);
  w.u32v(static_cast<u32>(data.size()));
  w.bytes(data);
  // The shorts must start at an even offset: 3 data bytes end at 15, so one padding byte is added.
  w.align(2);
  w.u16v(maxCount);
  w.u16v(static_cast<u16>(data.size()));
  return out;
}

// out.data points into the stub, so the stub must outlive it. After a false answer out may be
// partly filled and must not be used.
bool decodeDeliverMessageRequest(std::span<const u8> stub, bool bigEndian,
                                 DeliverMessageArgs& out) {
  NdrReader r(stub, bigEndian);
  u32 max = 0, offset = 0, actual = 0;
  if (!r.u32v(max) || !r.u32v(offset) || !r.u32v(actual)) return false;
  // The counts are shorts; the array must agree with them and fit in the stub.
  if (offset != 0 || actual > max || max > 0x7FFF || !r.bytes(actual, out.data)) return false;
  if (!r.align(2) || !r.u16v(out.maxCount) || !r.u16v(out.actualCount)) return false;
  return out.maxCount == max && out.actualCount == actual;
}

std::vector<u8> encodeCheckServerRequest(u32 a, u32 b) {
  std::vector<u8> out;
  NdrWriter w(out);
  w.u32v(a);
  w.u32v(b);
  return out;
}

bool decodeCheckServerRequest(std::span<const u8> stub, bool bigEndian, u32& a, u32& b) {
  NdrReader r(stub, bigEndian);
  return r.u32v(a) && r.u32v(b);
}

std::vector<u8> encodeCheckServerResponse(u32 a, u32 b, u32 status) {
  std::vector<u8> out;
  NdrWriter w(out);
  w.u32v(a);
  w.u32v(b);
  w.u32v(status);
  return out;
}

bool decodeCheckServerResponse(std::span<const u8> stub, u32& a, u32& b, u32& status) {
  // Unlike the request decoders, this takes no byte order and uses the reader's default.
  NdrReader r(stub);
  return r.u32v(a) && r.u32v(b) && r.u32v(status);
}

std::vector<u8> encodeStatusResponse(u32 status) {
  std::vector<u8> out;
  NdrWriter(out).u32v(status);
  return out;
}

bool decodeStatusResponse(std::span<const u8> stub, u32& status) {
  NdrReader r(stub);
  return r.u32v(status);
}

namespace {

// Has two ways to report failure. A nonzero return is a fault for the runtime and leaves out
// unset; 0 means that a response was written, even if the status in it is an error.
u32 deliverStub(const DeliverHandler& handler, const plat::rpc::CallContext& call,
                std::span<const u8> in, std::vector<u8>& out) {
  DeliverMessageArgs args;
  if (!decodeDeliverMessageRequest(in, call.bigEndian, args)) return plat::rpc::kBadStubData;
  u32 status;
  if (!handler) {
    status = plat::kErrNotSupported;
  } else if (args.data.size() > kMessageRecordSize) {
    // A well-formed stub may carry up to 0x7FFF bytes, so the size must be checked before the copy
    // into the fixed record.
    status = plat::kErrInvalidParameter;
  } else {
    MessageRecord rec{};
    std::memcpy(rec.data(), args.data.data(), args.data.size());
    // Must follow the copy, because the flags arrive with the copied bytes.
    rec.clearServerOnlyFlags();
    try {
      status = handler(rec, static_cast<u32>(args.data.size()), call.peer);
    } catch (...) {
      // An exception of the handler becomes an ordinary status, so it does not unwind into the RPC
      // runtime.
      status = RC_EXCEPTION;
    }
  }
  out = encodeStatusResponse(status);
  return 0;
}

}  // namespace

// Opnum 0 goes to the deliver handler and any other to the check. The dispatch does not test the
// range itself, so its caller must hold the opnum below opCount.
plat::rpc::Interface makeServerMessageInterface(DeliverHandler deliver, CheckHandler check) {
  plat::rpc::Interface i;
  i.syntax = ServerMessageInterface();
  i.opCount = 2;
  i.dispatch = [deliver = std::move(deliver), check = std::move(check)](
                   const plat::rpc::CallContext& call, std::span<const u8> in,
                   std::vector<u8>& out) -> u32 {
    if (call.opnum == kDeliverMessageOpnum) return deliverStub(deliver, call, in, out);
    u32 a = 0, b = 0;
    if (!decodeCheckServerRequest(in, call.bigEndian, a, b)) return plat::rpc::kBadStubData;
    // Without a check handler the two values go back as they came, with this status.
    u32 status = plat::kErrNotSupported;
    if (check) {
      try {
        status = check(a, b, call.peer);
      } catch (...) {
        status = RC_EXCEPTION;
      }
    }
    out = encodeCheckServerResponse(a, b, status);
    return 0;
  };
  return i;
}

plat::rpc::Interface makeClientCallbackInterface(DeliverHandler deliver) {
  plat::rpc::Interface i;
  i.syntax = ClientCallbackInterface();
  i.opCount = 1;
  // The opnum is not looked at, since the interface has a single operation.
  i.dispatch = [deliver = std::move(deliver)](const plat::rpc::CallContext& call,
                                              std::span<const u8> in, std::vector<u8>& out) -> u32 {
    return deliverStub(deliver, call, in, out);
  };
  return i;
}

namespace {

u32 mapCallFailure(u32 rc) {
  return plat::rpc::isPeerUnreachable(rc) ? RC_PEER_UNREACHABLE : RC_EXCEPTION;
}

}  // namespace

u32 callDeliverMessage(plat::rpc::Binding& binding, const plat::rpc::SyntaxId& iface,
                       std::span<const u8> data, const plat::rpc::CallWatch* watch) {
  // Also keeps the narrowing to u16 below exact.
  if (data.size() > kMessageRecordSize) return plat::kErrInvalidParameter;
  std::vector<u8> out;
  u32 rc =
      binding.call(iface, kDeliverMessageOpnum,
                   encodeDeliverMessageRequest(data, static_cast<u16>(data.size())), out, watch);
  if (rc) return mapCallFailure(rc);
  u32 status = 0;
  // A call that completed but whose answer is too short to hold a status counts as an exception.
  return decodeStatusResponse(out, status) ? status : RC_EXCEPTION;
}

// The data is copied into the encoded request before this returns, so the caller may reuse its
// buffer at once. An oversized record is refused without done being called.
u32 postDeliverMessage(plat::rpc::CallPipeline& pipeline, const plat::rpc::ChannelRef& channel,
                       std::span<const u8> data, Delivered done) {
  if (data.size() > kMessageRecordSize) return plat::kErrInvalidParameter;
  // The outer rc tells whether the call was queued; the lambda's own rc is the result of the
  // finished call.
  u32 rc = pipeline.post(channel, kDeliverMessageOpnum,
                         encodeDeliverMessageRequest(data, static_cast<u16>(data.size())),
                         [done = std::move(done)](u32 rc, std::span<const u8> out) {
                           u32 status = 0;
                           if (rc)
                             status = mapCallFailure(rc);
                           else if (!decodeStatusResponse(out, status))
                             status = RC_EXCEPTION;
                           if (done) done(status);
                         });
  return rc ? RC_PEER_UNREACHABLE : 0;
}

// a and b are overwritten from the response. If the call fails they keep their values, but a
// truncated response may already have changed them.
u32 callCheckServer(plat::rpc::Binding& binding, u32& a, u32& b,
                    const plat::rpc::CallWatch* watch) {
  std::vector<u8> out;
  u32 rc = binding.call(ServerMessageInterface(), kCheckServerOpnum, encodeCheckServerRequest(a, b),
                        out, watch);
  if (rc) return mapCallFailure(rc);
  u32 status = 0;
  return decodeCheckServerResponse(out, a, b, status) ? status : RC_EXCEPTION;
}

}  // namespace qn::msgrpc
