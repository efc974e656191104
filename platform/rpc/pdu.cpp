/*
 * Turns PDU structs into wire frames and back. Encoders write a common header with a zero fragment
 * length, add the body, then patch the length once the size is known. Decoders read the header
 * first, because it gives the byte order, then narrow the frame to its body and read the fields in
 * the order the encoders write them. They do not check the PDU type, so the caller picks the
 * decoder. After a failed decode the output struct may be partly filled.
 */
#include "platform/rpc/pdu.h"

#include "platform/rpc/ndr.h"
#include "platform/win/byte_order.h"

namespace plat::rpc {
namespace {

// Limit on presentation contexts per bind: keeps a hostile bind from making us build large lists
// (the frame size already bounds it, this keeps the answer small too).
constexpr size_t kMaxContexts = 64;

// Writes 16 bytes: version 5.0, type, flags, four data representation bytes (0x10 marks
// little-endian integers), two lengths and the call id. The authentication length stays 0, as no
// encoder here adds a trailer.
void writeHeader(NdrWriter& w, PType type, u8 flags, u32 callId) {
  w.u8v(5);
  w.u8v(0);
  w.u8v(static_cast<u8>(type));
  w.u8v(flags);
  w.u8v(0x10);
  w.u8v(0);
  w.u8v(0);
  w.u8v(0);
  w.u16v(0);  // fragment length, patched by finish()
  w.u16v(0);
  w.u32v(callId);
}

// Expects the header at offset 0 of out, and a total size that fits the 16-bit length field. The
// explicit move matters: out is a reference, so returning it plainly would copy the frame.
std::vector<u8> finish(std::vector<u8>& out) {
  storeLe16(&out[8], static_cast<u16>(out.size()));
  return std::move(out);
}

// The body of a frame without its authentication trailer; false when the trailer does not fit.
bool bodyOf(std::span<const u8> frame, const PduHeader& h, NdrReader& r) {
  // The second test also keeps end - kHeaderSize below from wrapping.
  if (h.fragLength != frame.size() || frame.size() < kHeaderSize) return false;
  size_t end = frame.size();
  if (h.authLength) {
    // The trailer is 8 fixed bytes plus the authentication value. A 100-byte frame with authLength
    // 16 loses 24 bytes, so the body ends at 76.
    size_t trailer = 8 + static_cast<size_t>(h.authLength);
    if (trailer > end - kHeaderSize) return false;
    end -= trailer;
  }
  // The reader starts at the frame's first byte and skips the header, so alignment counts from the
  // frame start, as it does in the encoders.
  r = NdrReader(frame.first(end), h.bigEndian());
  return r.skip(kHeaderSize);
}

}  // namespace

bool decodeHeader(std::span<const u8> frame, PduHeader& h) {
  if (frame.size() < kHeaderSize) return false;
  h.version = frame[0];
  h.versionMinor = frame[1];
  // The byte is cast unchecked, so type may hold a value that PType does not name.
  h.type = static_cast<PType>(frame[2]);
  h.flags = frame[3];
  for (int i = 0; i < 4; ++i) h.drep[i] = frame[4 + i];
  // drep must be filled before this call, since bigEndian() reads drep[0] and the three fields
  // below depend on the answer.
  bool be = h.bigEndian();
  h.fragLength = be ? loadBe16(&frame[8]) : loadLe16(&frame[8]);
  h.authLength = be ? loadBe16(&frame[10]) : loadLe16(&frame[10]);
  h.callId = be ? loadBe32(&frame[12]) : loadLe32(&frame[12]);
  return true;
}

std::vector<u8> encodeBind(PType type, u32 callId, const BindPdu& b) {
  std::vector<u8> out;
  NdrWriter w(out);
  writeHeader(w, type, kFirstFrag | kLastFrag, callId);
  w.u16v(b.maxXmit);
  w.u16v(b.maxRecv);
  w.u32v(b.assocGroup);
  // The count is one byte on the wire, so the list must not exceed 255; decodeBind here accepts at
  // most kMaxContexts.
  w.u8v(static_cast<u8>(b.contexts.size()));
  w.u8v(0);
  w.u16v(0);
  for (const auto& c : b.contexts) {
    w.u16v(c.contextId);
    w.u8v(static_cast<u8>(c.transfers.size()));
    w.u8v(0);
    // No padding is needed: the contexts start at offset 28, and each takes 4 + 20 bytes plus 20
    // per transfer syntax, all multiples of 4.
    w.syntax(c.abstract);
    for (const auto& t : c.transfers) w.syntax(t);
  }
  return finish(out);
}

std::vector<u8> encodeBindAck(PType type, u32 callId, const BindAckPdu& a) {
  std::vector<u8> out;
  NdrWriter w(out);
  writeHeader(w, type, kFirstFrag | kLastFrag, callId);
  w.u16v(a.maxXmit);
  w.u16v(a.maxRecv);
  w.u32v(a.assocGroup);
  if (a.secondaryAddress.empty()) {
    w.u16v(0);
  } else {
    // The length counts the NUL. A three-character address gives 4 and ends at offset 30, so the
    // align below adds 2 bytes.
    w.u16v(static_cast<u16>(a.secondaryAddress.size() + 1));
    w.bytes({reinterpret_cast<const u8*>(a.secondaryAddress.data()), a.secondaryAddress.size()});
    w.u8v(0);
  }
  w.align(4);
  w.u8v(static_cast<u8>(a.results.size()));
  w.u8v(0);
  w.u16v(0);
  for (const auto& r : a.results) {
    w.u16v(r.result);
    w.u16v(r.reason);
    w.syntax(r.transfer);
  }
  return finish(out);
}

std::vector<u8> encodeBindNak(u32 callId, u16 reason) {
  std::vector<u8> out;
  NdrWriter w(out);
  writeHeader(w, PType::BindNak, kFirstFrag | kLastFrag, callId);
  w.u16v(reason);
  w.u8v(1);  // one supported protocol version: 5.0
  w.u8v(5);
  w.u8v(0);
  // The body ends at offset 21, so this pads the frame to 24 bytes.
  w.align(4);
  return finish(out);
}

// Can put several fragments in one buffer. It patches the length itself because finish() assumes
// the frame starts at offset 0; here a frame starting at 100 has its length at 108.
void appendRequest(std::vector<u8>& out, u32 callId, u8 flags, const RequestPdu& r) {
  const size_t start = out.size();
  NdrWriter w(out);
  // The object flag is added to match r.object. A caller must not pass kObjectUuid without an
  // object, or decoders would take the first stub bytes for one.
  writeHeader(w, PType::Request, static_cast<u8>(flags | (r.object ? kObjectUuid : 0)), callId);
  w.u32v(r.allocHint);
  w.u16v(r.contextId);
  w.u16v(r.opnum);
  if (r.object) w.uuid(*r.object);
  w.bytes(r.stub);
  storeLe16(&out[start + 8], static_cast<u16>(out.size() - start));
}

std::vector<u8> encodeRequest(u32 callId, u8 flags, const RequestPdu& r) {
  std::vector<u8> out;
  // Leaves room for the optional 16-byte object UUID, so appending the frame does not reallocate.
  out.reserve(kRequestHeaderSize + 16 + r.stub.size());
  appendRequest(out, callId, flags, r);
  return out;
}

std::vector<u8> encodeResponse(u32 callId, u8 flags, const ResponsePdu& r) {
  std::vector<u8> out;
  out.reserve(kResponseHeaderSize + r.stub.size());
  NdrWriter w(out);
  writeHeader(w, PType::Response, flags, callId);
  w.u32v(r.allocHint);
  w.u16v(r.contextId);
  w.u8v(r.cancelCount);
  w.u8v(0);
  w.bytes(r.stub);
  return finish(out);
}

std::vector<u8> encodeFault(u32 callId, u8 flags, const FaultPdu& f) {
  std::vector<u8> out;
  NdrWriter w(out);
  writeHeader(w, PType::Fault, flags, callId);
  w.u32v(f.allocHint);
  w.u16v(f.contextId);
  w.u8v(f.cancelCount);
  w.u8v(0);
  w.u32v(f.status);
  // Four reserved bytes bring the frame to 32 bytes, which is kFaultSize.
  w.u32v(0);
  return finish(out);
}

bool decodeBind(std::span<const u8> frame, BindPdu& b) {
  PduHeader h;
  // An empty placeholder; bodyOf replaces it with a reader over the real body.
  NdrReader r({});
  if (!decodeHeader(frame, h) || !bodyOf(frame, h, r)) return false;
  u8 n = 0, skip8 = 0;
  u16 skip16 = 0;
  if (!r.u16v(b.maxXmit) || !r.u16v(b.maxRecv) || !r.u32v(b.assocGroup) || !r.u8v(n) ||
      !r.u8v(skip8) || !r.u16v(skip16)) {
    return false;
  }
  if (n > kMaxContexts) return false;
  // The caller may reuse b, so contexts from an earlier decode must go.
  b.contexts.clear();
  for (u8 i = 0; i < n; ++i) {
    ContextElem c;
    u8 nt = 0;
    if (!r.u16v(c.contextId) || !r.u8v(nt) || !r.u8v(skip8) || !r.syntax(c.abstract)) return false;
    // Each transfer syntax takes 20 bytes; the frame bounds the count.
    if (static_cast<size_t>(nt) * 20 > r.remaining()) return false;
    for (u8 t = 0; t < nt; ++t) {
      SyntaxId s;
      if (!r.syntax(s)) return false;
      c.transfers.push_back(s);
    }
    b.contexts.push_back(std::move(c));
  }
  return true;
}

bool decodeBindAck(std::span<const u8> frame, BindAckPdu& a) {
  PduHeader h;
  NdrReader r({});
  if (!decodeHeader(frame, h) || !bodyOf(frame, h, r)) return false;
  u16 addrLen = 0, skip16 = 0;
  u8 n = 0, skip8 = 0;
  std::span<const u8> addr;
  if (!r.u16v(a.maxXmit) || !r.u16v(a.maxRecv) || !r.u32v(a.assocGroup) || !r.u16v(addrLen) ||
      !r.bytes(addrLen, addr) || !r.align(4) || !r.u8v(n) || !r.u8v(skip8) || !r.u16v(skip16)) {
    return false;
  }
  // Drops the NUL that the length counts, and any further ones; an address of only NULs becomes
  // empty.
  size_t len = addr.size();
  while (len > 0 && addr[len - 1] == 0) --len;
  a.secondaryAddress.assign(reinterpret_cast<const char*>(addr.data()), len);
  // A result takes 2 + 2 + 20 bytes, so a count of 3 needs 72 bytes left. Checking first rejects a
  // false count before the list grows.
  if (static_cast<size_t>(n) * 24 > r.remaining()) return false;
  a.results.clear();
  for (u8 i = 0; i < n; ++i) {
    ContextResult c;
    if (!r.u16v(c.result) || !r.u16v(c.reason) || !r.syntax(c.transfer)) return false;
    a.results.push_back(c);
  }
  return true;
}

bool decodeBindNak(std::span<const u8> frame, u16& reason) {
  PduHeader h;
  NdrReader r({});
  return decodeHeader(frame, h) && bodyOf(frame, h, r) && r.u16v(reason);
}

bool decodeRequest(std::span<const u8> frame, RequestPdu& q) {
  PduHeader h;
  NdrReader r({});
  if (!decodeHeader(frame, h) || !bodyOf(frame, h, r)) return false;
  if (!r.u32v(q.allocHint) || !r.u16v(q.contextId) || !r.u16v(q.opnum)) return false;
  // Clears an object left from an earlier decode, since the flag may be absent this time.
  q.object.reset();
  if (h.flags & kObjectUuid) {
    Uuid u;
    if (!r.uuid(u)) return false;
    q.object = u;
  }
  // Everything left is the stub, possibly empty. It is a view, so the frame must outlive q.
  return r.bytes(r.remaining(), q.stub);
}

bool decodeResponse(std::span<const u8> frame, ResponsePdu& p) {
  PduHeader h;
  NdrReader r({});
  u8 skip8 = 0;
  if (!decodeHeader(frame, h) || !bodyOf(frame, h, r)) return false;
  return r.u32v(p.allocHint) && r.u16v(p.contextId) && r.u8v(p.cancelCount) && r.u8v(skip8) &&
         r.bytes(r.remaining(), p.stub);
}

bool decodeFault(std::span<const u8> frame, FaultPdu& f) {
  PduHeader h;
  NdrReader r({});
  u8 skip8 = 0;
  if (!decodeHeader(frame, h) || !bodyOf(frame, h, r)) return false;
  // Stops after the status, so a 28-byte fault without the final reserved word still decodes.
  return r.u32v(f.allocHint) && r.u16v(f.contextId) && r.u8v(f.cancelCount) && r.u8v(skip8) &&
         r.u32v(f.status);
}

}  // namespace plat::rpc
