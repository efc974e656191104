// The version note that the build puts into every program and module (owner "Quarn32", type 1,
// four u32: file version high and low, product version high and low), and its reader. The reader
// takes the file piecewise, so a large program is not read whole; every offset and size is checked
// against what could be read.
#pragma once
#include <functional>

#include "platform/win/types.h"

namespace qn {

inline constexpr char kVersionNoteOwner[] = "Quarn32";
inline constexpr u32 kVersionNoteType = 1;

struct ElfVersion {
  u32 fileHigh = 0, fileLow = 0;
  u32 productHigh = 0, productLow = 0;
};

// Fills `out` with `size` bytes from `offset` of the file; false when they are not all there.
using ElfReader = std::function<bool(u64 offset, void* out, size_t size)>;

// True when the first bytes are those of an ELF file.
bool isElfImage(const u8* head, size_t size);
// 0 with the version; 193 when the file is no little-endian ELF file; 1813 when it carries no
// readable version note.
u32 readElfVersionNote(const ElfReader& read, ElfVersion& out);

}  // namespace qn
