// The resident monitor's stubs on data from the wire: the first byte picks the opnum (low four
// bits), the integer representation (0x10) and the peer (0x20 a TCP one); the rest is a request
// stub for the server side and, read again, a response stub for the client side.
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
  const u8 sel = data[0];
  const u16 op = sel & 0x0F;
  std::span<const u8> stub(data + 1, size - 1);
  plat::rpc::PeerIdentity peer;
  peer.transport = (sel & 0x20) ? plat::rpc::Transport::Tcp : plat::rpc::Transport::Local;
  plat::rpc::CallContext call{peer, op, (sel & 0x10) != 0};
  std::vector<u8> out;
  if (op < iface.opCount && iface.dispatch(call, stub, out) == 0) {
    Reply back;
    if (!decodeReply(op, out, false, back)) __builtin_trap();  // our own answers always decode
  }
  Reply reply;
  if (decodeReply(op, stub, (sel & 0x10) != 0, reply) && reply.block.size() > kMaxBlockSize)
    __builtin_trap();
  return 0;
}
