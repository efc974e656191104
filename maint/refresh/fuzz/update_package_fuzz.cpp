// Record walk of an update package image with commands that do nothing.
#include <cstddef>
#include <cstdint>

#include "maint/refresh/update_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn::refresh;
  walkUpdatePackage({data, size}, [](const UpdateCommand& c, std::span<const u8> payload) -> u32 {
    return static_cast<u32>(c.target.size() + payload.size()) & 1;
  }, nullptr);
  return 0;
}
