// The ZIP pack through the pack manager: archives in archives (and messages in archives), bounds,
// and a member replaced or deleted in a hostile archive (see pack_fuzz.h).
#include "plugins/unpack/fuzz/pack_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return packfuzz::run(data, size, PACK_MASK_ZIP | PACK_MASK_MIME | PACK_MASK_EXE, false, "in.zip");
}
