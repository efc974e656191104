// DeliverMessage request stubs from the wire.
#include "engine/rpc_transport.h"

// Decodes each input in both byte orders and reads every record byte, so a span outside the input
// shows up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const u8> record;
  for (bool big : {false, true}) {
    if (qn::engine::decodeDeliverMessage({data, size}, big, record)) {
      volatile u8 sum = 0;
      for (u8 b : record) sum = sum + b;
    }
  }
  return 0;
}
