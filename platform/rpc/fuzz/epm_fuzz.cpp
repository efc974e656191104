// Endpoint mapper towers and ept_map stubs, in both integer representations. What decodes must
// survive the round trip: encoded again and decoded, it gives the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/rpc/epm.h"

using namespace plat::rpc;

namespace {

// Aborts directly instead of using assert, so a mismatch still stops the run when NDEBUG is
// defined.
void check(bool ok) {
  if (!ok) std::abort();
}

// A tower that does not decode is passed over. One that does is compared by fields, so the bytes
// may differ.
void towerRoundTrip(std::span<const u8> tower) {
  TcpTower t;
  if (!decodeTcpTower(tower, t)) return;
  TcpTower t2;
  check(decodeTcpTower(encodeTcpTower(t), t2));
  check(t2.iface == t.iface && t2.transfer == t.transfer && t2.port == t.port &&
        t2.address == t.address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const u8> in(data, size);
  towerRoundTrip(in);
  for (bool big : {false, true}) {
    EptMapRequest r;
    if (decodeEptMapRequest(in, big, r)) {
      if (r.hasTower) towerRoundTrip(r.tower);
      EptMapRequest r2;
      // The encoders take no byte order, so their output is read back with bigEndian false even
      // when the input was read as big-endian.
      check(decodeEptMapRequest(encodeEptMapRequest(r.tower, r.maxTowers), false, r2));
      check(r2.maxTowers == r.maxTowers && r2.tower == r.tower);
    }
    std::vector<std::vector<u8>> towers;
    u32 status = 0;
    if (decodeEptMapResponse(in, big, towers, status)) {
      for (const auto& tw : towers) towerRoundTrip(tw);
      std::vector<std::vector<u8>> towers2;
      u32 status2 = 0;
      // The lists can match only if the kMaxTowers cap leaves room for every tower the decoder
      // accepted.
      check(decodeEptMapResponse(encodeEptMapResponse(towers, kMaxTowers, status), false, towers2,
                                 status2));
      check(towers2 == towers && status2 == status);
    }
  }
  return 0;
}
