/*
 * Decodes length-prefixed name records from a byte buffer, keeping those read before a bad one.
 */
#include "engine/scan/deleted_list.h"

#include "platform/win/byte_order.h"

std::vector<DeletedFile> parseDeletedList(std::span<const u8> bytes) {
  std::vector<DeletedFile> out;
  size_t at = 0;
  while (bytes.size() - at >= 4) {
    const u32 length = plat::loadLe32(bytes.data() + at);
    // Once this passes, the record fits, so `at` never exceeds the size and the subtractions
    // cannot wrap.
    if (length == 0 || length > kDeletedNameMax || bytes.size() - at - 4 < u64{length} + 4) break;
    DeletedFile f;
    f.name.assign(reinterpret_cast<const char*>(bytes.data() + at + 4), length);
    f.value = plat::loadLe32(bytes.data() + at + 4 + length);
    out.push_back(std::move(f));
    at += 8 + length;
  }
  return out;
}
