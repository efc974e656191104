// The version-note reader on any file image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/elf_note.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qn::ElfVersion v;
  qn::readElfVersionNote(
      [&](u64 offset, void* out, size_t n) {
        // Testing offset first keeps the subtraction from wrapping, and comparing n with the
        // remainder avoids an overflow in offset + n.
        if (offset > size || size - offset < n) return false;
        std::memcpy(out, data + offset, n);
        return true;
      },
      v);
  return 0;
}
