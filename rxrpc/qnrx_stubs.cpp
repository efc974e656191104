/*
 * Both ends of the monitor's wire format: requests and replies are written and read here as NDR
 * stubs, for the monitor interface and for the separate login interface. On the client,
 * callMonitor and callLogin encode, send through a Binding and decode. On the server, the two make
 * functions return interfaces whose dispatch decodes, checks the peer or the login, runs the
 * supplied handler and encodes its answer. The opnum alone decides which fields a stub holds, so
 * each encoder and its decoder must list the same fields in the same order.
 */
#include "rxrpc/qnrx_stubs.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/rpc/ndr.h"
#include "platform/rpc/pdu.h"
#include "platform/win/win_error.h"

namespace qnrx::rpc {

using plat::rpc::NdrReader;
using plat::rpc::NdrWriter;

namespace {

// Marks a pointer as present; getBlock only tests whether the value is 0.
constexpr u32 kReferentId = 0x00020000;
// Stub data may be padded to eight bytes after the last field.
constexpr size_t kMaxTrailing = 7;

// Depends on the order of the opnums: those below kGetProviderData carry no provider, and one
// added at the end would count as carrying one.
bool hasProvider(u16 op) { return op >= kGetProviderData && op < kProcedureCount; }
bool returnsOneBlock(u16 op) {
  return op == kGetProviderData || op == kGetProviderConfig || op == kGetProviderTask;
}
bool returnsList(u16 op) { return op == kGetProviderList || op == kGetProviderInfoList; }

// Five bytes become 20: size 5, the referent, count 5, the data and three bytes of padding. An
// empty block is just two zero words, with no array after them.
void putBlock(NdrWriter& w, const std::vector<u8>& b) {
  w.u32v(static_cast<u32>(b.size()));
  if (b.empty()) {
    w.u32v(0);
    return;
  }
  w.u32v(kReferentId);
  w.u32v(static_cast<u32>(b.size()));
  w.bytes(b);
  w.align(4);
}

// The size parameter, then the unique pointer and its conformant array, which must agree.
bool getBlock(NdrReader& r, std::vector<u8>& out) {
  u32 size = 0, referent = 0, count = 0;
  if (!r.u32v(size) || !r.u32v(referent)) return false;
  out.clear();
  // A null pointer must come with size 0; a non-zero size without data is refused.
  if (referent == 0) return size == 0;
  std::span<const u8> bytes;
  if (!r.u32v(count) || count != size || count > kMaxBlockSize || !r.bytes(count, bytes) ||
      !r.align(4))
    return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

// Up to seven bytes may be left over as padding; eight or more make the stub invalid.
bool finished(const NdrReader& r) { return r.ok() && r.remaining() <= kMaxTrailing; }

}  // namespace

const plat::rpc::SyntaxId& QnrxRpcInterface() {
  static const plat::rpc::SyntaxId s{plat::rpc::Uuid::of("eb915940-6276-11d2-b8e7-006097c59f07"), 1,
                                     0};
  return s;
}

bool changesProvider(u16 op) {
  return op == kProviderStop || op == kProviderPause || op == kProviderResume ||
         op == kSetProviderConfig;
}

// The block's length is written twice, as the size parameter and as the array's own count. No
// padding follows, because the array is the last field.
std::vector<u8> encodeRequest(u16 op, const Request& in) {
  std::vector<u8> out;
  NdrWriter w(out);
  if (hasProvider(op)) w.u32v(in.provider);
  if (op == kProviderStop) w.u32v(in.value);
  if (op == kSetProviderConfig) {
    w.u32v(static_cast<u32>(in.block.size()));
    w.u32v(static_cast<u32>(in.block.size()));
    w.bytes(in.block);
  }
  return out;
}

// out is reset first and may be partly filled when the result is false, so it should be used only
// after true.
bool decodeRequest(u16 op, std::span<const u8> stub, bool bigEndian, Request& out) {
  if (op >= kProcedureCount) return false;
  NdrReader r(stub, bigEndian);
  out = Request{};
  if (hasProvider(op) && !r.u32v(out.provider)) return false;
  if (op == kProviderStop && !r.u32v(out.value)) return false;
  if (op == kSetProviderConfig) {
    u32 size = 0, count = 0;
    std::span<const u8> bytes;
    if (!r.u32v(size) || !r.u32v(count) || count != size || count > kMaxBlockSize ||
        !r.bytes(count, bytes))
      return false;
    out.block.assign(bytes.begin(), bytes.end());
  }
  return finished(r);
}

// The status comes last, after whatever results the opnum has. A refused call keeps this shape: an
// empty list answer is 16 bytes, namely size 0, a null pointer, first 0 and the status.
std::vector<u8> encodeReply(u16 op, const Reply& in) {
  std::vector<u8> out;
  NdrWriter w(out);
  if (op == kGetVersion) w.u32v(in.first);
  if (returnsList(op) || returnsOneBlock(op) || op == kGetProviderIcons) putBlock(w, in.block);
  if (returnsList(op)) w.u32v(in.first);
  if (op == kGetProviderIcons) putBlock(w, in.block2);
  w.u32v(in.status);
  return out;
}

bool decodeReply(u16 op, std::span<const u8> stub, bool bigEndian, Reply& out) {
  if (op >= kProcedureCount) return false;
  NdrReader r(stub, bigEndian);
  out = Reply{};
  if (op == kGetVersion && !r.u32v(out.first)) return false;
  if ((returnsList(op) || returnsOneBlock(op) || op == kGetProviderIcons) &&
      !getBlock(r, out.block))
    return false;
  if (returnsList(op) && !r.u32v(out.first)) return false;
  if (op == kGetProviderIcons && !getBlock(r, out.block2)) return false;
  return r.u32v(out.status) && finished(r);
}

// An empty admitted lets every peer in, and an empty mayChange adds no peers to those allowed to
// change a provider. The effective user id is read once, here, and not again for each call.
plat::rpc::Interface makeQnrxRpcInterface(Serve serve, Admitted admitted, Admitted mayChange) {
  plat::rpc::Interface i;
  i.syntax = QnrxRpcInterface();
  i.opCount = kProcedureCount;
  const u32 ownUid = static_cast<u32>(::geteuid());
  i.dispatch = [serve = std::move(serve), admitted = std::move(admitted),
                mayChange = std::move(mayChange), ownUid](
                   const plat::rpc::CallContext& call, std::span<const u8> in,
                   std::vector<u8>& out) -> u32 {
    Request request;
    // An undecodable stub is reported as an RPC error with no reply, whereas a refusal below
    // travels as the status of a normal reply.
    if (!decodeRequest(call.opnum, in, call.bigEndian, request)) return plat::rpc::kBadStubData;
    Reply reply;
    const bool trusted = (call.peer.transport == plat::rpc::Transport::Local &&
                          (call.peer.uid == 0 || call.peer.uid == ownUid)) ||
                         (mayChange && mayChange(call.peer));
    // admitted applies to all procedures. The four that change a provider also need a local peer
    // running as root or as this process's user, or a yes from mayChange: a local peer with uid
    // 1000 calling a monitor with uid 0 can read but not pause.
    if ((admitted && !admitted(call.peer)) || (changesProvider(call.opnum) && !trusted)) {
      reply.status = plat::kErrAccessDenied;
    } else {
      try {
        serve(call.opnum, request, reply);
      } catch (...) {
        // Drops whatever the handler had filled in before it threw, so no partial results are
        // sent.
        reply = Reply{};
        reply.status = plat::kErrNotEnoughMemory;
      }
    }
    out = encodeReply(call.opnum, reply);
    return 0;
  };
  return i;
}

const plat::rpc::SyntaxId& QnrxLoginInterface() {
  static const plat::rpc::SyntaxId s{plat::rpc::Uuid::of("b7c71b4c-2c5f-4a31-834c-6ed19c5b4f3b"), 1,
                                     0};
  return s;
}

namespace {

// Cuts a name to kLoginNameSize - 1 bytes; the zero-filled field therefore always holds the
// terminator getName insists on.
void putName(NdrWriter& w, const std::string& name) {
  std::array<u8, kLoginNameSize> field{};
  std::memcpy(field.data(), name.data(), std::min(name.size(), kLoginNameSize - 1));
  w.bytes(field);
}

// A fixed name field: its text up to the first zero, which must come within the field.
bool getName(NdrReader& r, std::string& out) {
  std::span<const u8> field;
  if (!r.bytes(kLoginNameSize, field)) return false;
  const auto end = std::find(field.begin(), field.end(), u8{0});
  if (end == field.end()) return false;
  out.assign(field.begin(), end);
  return true;
}

}  // namespace

std::vector<u8> encodeLoginRequest(const LoginRequest& in) {
  std::vector<u8> out;
  NdrWriter w(out);
  putName(w, in.user);
  putName(w, in.group);
  w.bytes(in.digest);
  return out;
}

bool decodeLoginRequest(std::span<const u8> stub, bool bigEndian, LoginRequest& out) {
  NdrReader r(stub, bigEndian);
  out = LoginRequest{};
  std::span<const u8> digest;
  if (!getName(r, out.user) || !getName(r, out.group) || !r.bytes(kLoginDigestSize, digest))
    return false;
  std::copy(digest.begin(), digest.end(), out.digest.begin());
  return finished(r);
}

plat::rpc::Interface makeQnrxLoginInterface(CheckLogin check) {
  plat::rpc::Interface i;
  i.syntax = QnrxLoginInterface();
  i.opCount = kLogin + 1;
  i.dispatch = [check = std::move(check)](const plat::rpc::CallContext& call,
                                          std::span<const u8> in, std::vector<u8>& out) -> u32 {
    LoginRequest request;
    if (!decodeLoginRequest(in, call.bigEndian, request)) return plat::rpc::kBadStubData;
    // Starts as a refusal, so only the check's own result can accept a login.
    u32 status = plat::kErrAccessDenied;
    try {
      status = check(request, call.peer);
    } catch (...) {
      status = plat::kErrNotEnoughMemory;
    }
    request.digest.fill(0);
    NdrWriter(out).u32v(status);
    return 0;
  };
  return i;
}

// False means that no usable answer came back; a refused login is true with a non-zero status.
bool callLogin(plat::rpc::Binding& binding, const LoginRequest& in, u32& status) {
  std::vector<u8> request = encodeLoginRequest(in), answer;
  const u32 rc = binding.call(QnrxLoginInterface(), kLogin, request, answer);
  // The encoded request holds the digest, so it is cleared before the result is looked at, on
  // failure too.
  std::fill(request.begin(), request.end(), 0);
  if (rc != 0) return false;
  NdrReader r(answer);
  return r.u32v(status) && finished(r);
}

std::shared_ptr<plat::rpc::Binding> bindMonitor(std::string_view host, bool local) {
  // Square brackets enclose the endpoint in a string binding, so a host containing them could
  // change how the text is parsed. For a local binding the host is ignored.
  if (!local && (host.empty() || host.find_first_of("[]") != std::string_view::npos))
    return nullptr;
  const std::string text = plat::rpc::composeStringBinding(
      local ? plat::rpc::Transport::Local : plat::rpc::Transport::Tcp, local ? "" : host,
      local ? kLocalEndpoint : "");
  plat::rpc::BindingSpec spec;
  if (!plat::rpc::parseStringBinding(text, spec)) return nullptr;
  return std::make_shared<plat::rpc::Binding>(std::move(spec));
}

bool callMonitor(plat::rpc::Binding& binding, u16 opnum, const Request& in, Reply& out) {
  std::vector<u8> answer;
  if (binding.call(QnrxRpcInterface(), opnum, encodeRequest(opnum, in), answer) != 0) return false;
  return decodeReply(opnum, answer, false, out);
}

}  // namespace qnrx::rpc
