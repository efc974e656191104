// A provider info block as the control dialog gets it from a monitor: the record count (u32) and
// the block. Every record taken lies inside the block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/Qnrx32/control_source.h"
#include "outside/Qnrx32/monitor.h"
#include "platform/win/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const u32 count = plat::loadLe32(data);
  std::vector<u8> block(data + 4, data + size);  // its own allocation: reads past it are caught
  std::vector<qnrx32::ProviderState> out;
  if (qnrx32::parseProviderInfo(block.data(), block.size(), count, out)) {
    if (out.size() != count || out.size() * qnrx32::kProviderInfoSize > block.size())
      __builtin_trap();
    for (const auto& p : out)
      if (p.name.size() > qnrx32::kProviderInfoSize - 8) __builtin_trap();
  }
  return 0;
}
