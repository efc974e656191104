// The mail pack through the pack manager: a message's attachments and uuencoded blocks, and one of
// them deleted or repaired in place (see pack_fuzz.h); the message never changes its size.
#include "plugins/unpack/fuzz/pack_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return packfuzz::run(data, size, PACK_MASK_MIME, true, "in.eml");
}
