// Every PDU decoder on one frame, whatever its type byte says.
#include <cstddef>
#include <cstdint>

#include "platform/rpc/pdu.h"

using namespace plat::rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const u8> frame(data, size);
  PduHeader h;
  if (!decodeHeader(frame, h)) return 0;
  BindPdu b;
  BindAckPdu a;
  RequestPdu q;
  ResponsePdu p;
  FaultPdu f;
  u16 reason = 0;
  volatile size_t sink = 0;
  if (decodeBind(frame, b)) {
    for (const auto& c : b.contexts) sink = sink + c.transfers.size();
    sink = sink + encodeBind(PType::Bind, h.callId, b).size();
  }
  if (decodeBindAck(frame, a)) sink = sink + encodeBindAck(PType::BindAck, 1, a).size();
  if (decodeBindNak(frame, reason)) sink = sink + reason;
  if (decodeRequest(frame, q)) {
    for (u8 v : q.stub) sink = sink + v;
  }
  if (decodeResponse(frame, p)) {
    for (u8 v : p.stub) sink = sink + v;
  }
  if (decodeFault(frame, f)) sink = sink + f.status;
  return 0;
}
