// Run-length unpacking of definition tables: the first byte picks the output capacity.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/qdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<u8> out(data[0] * 16u);
  u32 written = 0;
  orxDecompressQdf(out.data(), static_cast<u32>(out.size()), data + 1, static_cast<u32>(size - 1),
                   &written);
  if (written > out.size()) __builtin_trap();
  return 0;
}
