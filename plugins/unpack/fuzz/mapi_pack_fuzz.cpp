// The MAPI store pack through the pack manager: a personal-folder file's messages and attachments,
// the archives and messages attached to them, and a change refused or made (see pack_fuzz.h).
#include "plugins/unpack/fuzz/pack_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return packfuzz::run(data, size, PACK_MASK_MAPI | PACK_MASK_ZIP | PACK_MASK_MIME, false,
                       "in.pst");
}
