// The mount table parser and the drive map built on it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/win/drive_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto mounts = plat::parseMountInfo(text);
  auto drives = plat::buildDriveMap(mounts, {"/dev/fd0", ""}, [](u32, u32) { return true; });
  if (!mounts.empty()) plat::mountOfPath(mounts, "/a/b");
  (void)drives;
  return 0;
}
