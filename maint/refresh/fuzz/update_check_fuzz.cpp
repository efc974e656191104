// Stamp files, key lists and signature checks on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "maint/refresh/update_check.h"

// The same bytes serve as stamp file, as key list and, halved, as stamp and package with at most
// the first 64 as signature; the results are not checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn::refresh;
  u32 stamp = 0;
  parseStampFile({data, size}, stamp);
  std::string text(reinterpret_cast<const char*>(data), size);
  auto keys = parsePublicKeys(text);
  size_t half = size / 2;
  verifyUpdateSignature({data, half}, {data + half, size - half}, {data, size < 64 ? size : 64}, keys);
  return 0;
}
