// Every PDU decoder on one frame, whatever its type byte says. What decodes must survive the round
// trip: encoded again (little-endian) and decoded, it gives the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>

#include "platform/rpc/pdu.h"

using namespace plat::rpc;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The size check comes first because the loop indexes b by a's length. Order counts: the same
// contexts in another order are a mismatch.
bool sameContexts(const std::vector<ContextElem>& a, const std::vector<ContextElem>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].contextId != b[i].contextId || !(a[i].abstract == b[i].abstract) ||
        a[i].transfers != b[i].transfers)
      return false;
  return true;
}

bool sameResults(const std::vector<ContextResult>& a, const std::vector<ContextResult>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].result != b[i].result || a[i].reason != b[i].reason ||
        !(a[i].transfer == b[i].transfer))
      return false;
  return true;
}

// The four-iterator std::equal also compares the lengths, so a stub that is a prefix of the other
// does not pass.
bool sameBytes(std::span<const u8> a, std::span<const u8> b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const u8> frame(data, size);
  PduHeader h;
  // Fewer than 16 bytes hold no header, and the re-encoding below needs its call id and flags.
  if (!decodeHeader(frame, h)) return 0;
  BindPdu b;
  if (decodeBind(frame, b)) {
    // decodeBind does not look at the type byte, so any frame whose body parses gets here and is
    // written back as a plain bind.
    std::vector<u8> again = encodeBind(PType::Bind, h.callId, b);
    BindPdu b2;
    check(decodeBind(again, b2));
    check(b2.maxXmit == b.maxXmit && b2.maxRecv == b.maxRecv && b2.assocGroup == b.assocGroup &&
          sameContexts(b.contexts, b2.contexts));
  }
  BindAckPdu a;
  if (decodeBindAck(frame, a)) {
    std::vector<u8> again = encodeBindAck(PType::BindAck, h.callId, a);
    BindAckPdu a2;
    check(decodeBindAck(again, a2));
    // The address is compared after decoding, which drops trailing NULs; the encoder puts one
    // back, so the raw length field may differ from the input's.
    check(a2.maxXmit == a.maxXmit && a2.maxRecv == a.maxRecv && a2.assocGroup == a.assocGroup &&
          a2.secondaryAddress == a.secondaryAddress && sameResults(a.results, a2.results));
  }
  u16 reason = 0;
  if (decodeBindNak(frame, reason)) {
    u16 reason2 = 0;
    check(decodeBindNak(encodeBindNak(h.callId, reason), reason2) && reason2 == reason);
  }
  RequestPdu q;
  if (decodeRequest(frame, q)) {
    // Passing h.flags through is consistent with the object: decodeRequest sets q.object exactly
    // when kObjectUuid is in those flags.
    std::vector<u8> again = encodeRequest(h.callId, h.flags, q);
    RequestPdu q2;
    check(decodeRequest(again, q2));
    // q.stub points into the input and q2.stub into again, so again has to stay alive until this
    // comparison is done.
    check(q2.allocHint == q.allocHint && q2.contextId == q.contextId && q2.opnum == q.opnum &&
          q2.object == q.object && sameBytes(q.stub, q2.stub));
  }
  ResponsePdu p;
  if (decodeResponse(frame, p)) {
    std::vector<u8> again = encodeResponse(h.callId, h.flags, p);
    ResponsePdu p2;
    check(decodeResponse(again, p2));
    check(p2.allocHint == p.allocHint && p2.contextId == p.contextId &&
          p2.cancelCount == p.cancelCount && sameBytes(p.stub, p2.stub));
  }
  FaultPdu f;
  if (decodeFault(frame, f)) {
    FaultPdu f2;
    // A temporary frame is enough here, because FaultPdu holds only plain numbers and no view into
    // the bytes.
    check(decodeFault(encodeFault(h.callId, h.flags, f), f2));
    check(f2.allocHint == f.allocHint && f2.contextId == f.contextId &&
          f2.cancelCount == f.cancelCount && f2.status == f.status);
  }
  return 0;
}
