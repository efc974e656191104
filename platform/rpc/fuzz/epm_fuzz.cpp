// Endpoint mapper towers and ept_map stubs, in both integer representations.
#include <cstddef>
#include <cstdint>

#include "platform/rpc/epm.h"

using namespace plat::rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const u8> in(data, size);
  TcpTower t;
  if (decodeTcpTower(in, t)) encodeTcpTower(t);
  for (bool big : {false, true}) {
    EptMapRequest r;
    if (decodeEptMapRequest(in, big, r) && r.hasTower) decodeTcpTower(r.tower, t);
    std::vector<std::vector<u8>> towers;
    u32 status = 0;
    if (decodeEptMapResponse(in, big, towers, status)) {
      for (const auto& tw : towers) decodeTcpTower(tw, t);
    }
  }
  return 0;
}
