// The record walk of an update package image, with commands that are only counted. A package
// either runs every whole record it holds or, when any record is bad (a key outside the
// scrambler, a target without its end, a payload past the end), none at all; a command's payload
// always lies inside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "maint/refresh/update_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn::refresh;
  size_t ran = 0, payloadBytes = 0;
  const u32 rc = walkUpdatePackage(
      {data, size},
      [&](const UpdateCommand& c, std::span<const u8> payload) -> u32 {
        ++ran;
        payloadBytes += payload.size();
        if (payload.size() != c.payloadSize || c.target.size() >= 260) std::abort();
        return static_cast<u32>(c.target.size() + payload.size()) & 1;
      },
      nullptr);
  if (rc == 13 && ran != 0) std::abort();  // a bad record: nothing ran
  if (ran && kPackageStampSize + ran * kCommandRecordSize + payloadBytes > size) std::abort();
  return 0;
}
