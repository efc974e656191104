// The integrity pass reads back a list file of deleted names that another module wrote: any bytes
// must parse without reading past them, into names no longer than the longest allowed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/scan/deleted_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const DeletedFile& f : parseDeletedList(std::span<const u8>(data, size)))
    if (f.name.empty() || f.name.size() > kDeletedNameMax) std::abort();
  return 0;
}
