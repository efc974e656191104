// Hive text parsing and writing of untrusted input: whatever parses must serialise and parse back
// to the same content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  plat::Hive h = plat::Hive::parse(text);
  std::string once = h.serialize("HKEY_LOCAL_MACHINE");
  plat::Hive again = plat::Hive::parse(once);
  if (again.damaged || again.serialize("HKEY_LOCAL_MACHINE") != once) std::abort();
  return 0;
}
