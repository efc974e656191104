// The resident monitor's stubs on data from the wire: the first byte picks the opnum (low four
// bits), the integer representation (0x10), the peer (0x20 a TCP one) and the login interface
// (0x40) instead of the monitor's; the rest is a request stub for the server side and, read again
// for the monitor's interface, a response stub for the client side.
#include <cstddef>
#include <cstdint>

#include "rxrpc/qnrx_stubs.h"

using namespace qnrx::rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const plat::rpc::Interface iface =
      makeQnrxRpcInterface([](u16 op, const Request& in, Reply& out) {
        out.status = op + in.provider;
        out.block = in.block;
        out.block2.assign(in.value & 0xFF, 1);
      });
  static const plat::rpc::Interface login =
      makeQnrxLoginInterface([](const LoginRequest& in, const plat::rpc::PeerIdentity&) {
        if (in.user.size() >= kLoginNameSize || in.group.size() >= kLoginNameSize) __builtin_trap();
        return in.user == "joe" ? 0u : 5u;
      });
  const u8 sel = data[0];
  const u16 op = sel & 0x0F;
  std::span<const u8> stub(data + 1, size - 1);
  plat::rpc::PeerIdentity peer;
  peer.transport = (sel & 0x20) ? plat::rpc::Transport::Tcp : plat::rpc::Transport::Local;
  plat::rpc::CallContext call{peer, op, (sel & 0x10) != 0};
  std::vector<u8> out;
  if (sel & 0x40) {
    LoginRequest in;
    // What decodes encodes back to the same request.
    if (decodeLoginRequest(stub, (sel & 0x10) != 0, in)) {
      LoginRequest again;
      if (!decodeLoginRequest(encodeLoginRequest(in), false, again) || again.user != in.user ||
          again.group != in.group || again.digest != in.digest)
        __builtin_trap();
    }
    if (op < login.opCount) login.dispatch(call, stub, out);
    return 0;
  }
  if (op < iface.opCount && iface.dispatch(call, stub, out) == 0) {
    Reply back;
    if (!decodeReply(op, out, false, back)) __builtin_trap();  // our own answers always decode
  }
  Reply reply;
  if (decodeReply(op, stub, (sel & 0x10) != 0, reply) && reply.block.size() > kMaxBlockSize)
    __builtin_trap();
  return 0;
}
