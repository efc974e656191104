// The message interfaces' stubs on request data from the wire: the first byte picks the interface,
// the opnum and the integer representation, the rest is the stub.
#include <cstddef>
#include <cstdint>

#include "protocol/rpc/message_rpc.h"

using namespace qn::msgrpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const plat::rpc::Interface server = makeServerMessageInterface(
      [](const MessageRecord& r, u32 n, const plat::rpc::PeerIdentity&) {
        return r.body.id() + n + r.flags();
      },
      [](u32& a, u32& b, const plat::rpc::PeerIdentity&) {
        a ^= b;
        return 0u;
      });
  static const plat::rpc::Interface callback = makeClientCallbackInterface(nullptr);
  const u8 sel = data[0];
  std::span<const u8> stub(data + 1, size - 1);
  plat::rpc::PeerIdentity peer;
  plat::rpc::CallContext call{peer, static_cast<u16>(sel & 1), (sel & 2) != 0};
  std::vector<u8> out;
  const plat::rpc::Interface& iface = (sel & 4) ? callback : server;
  if (call.opnum < iface.opCount) iface.dispatch(call, stub, out);
  u32 a = 0, b = 0, status = 0;
  decodeCheckServerResponse(stub, a, b, status);
  decodeStatusResponse(stub, status);
  return 0;
}
