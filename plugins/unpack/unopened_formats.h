// Compressed files and archives that no pack opens (gzip, bzip2, xz, tar, 7-Zip, RAR and the
// like, a ZIP archive behind a prefix such as a self-extractor's stub, and one the ZIP pack could
// not read), recognised by their content, so that a scan can say such a file was not checked whole
// instead of passing it as clean.
#pragma once
#include "plugins/unpack/byte_source.h"

namespace unpack {

// A ZIP archive that cannot be read: damaged, or cut off before its directory.
inline constexpr u32 RC_ZIP_DAMAGED = 34621;

// For bytes the packs did not take: why they were not checked whole, RC_FORMAT_NOT_OPENED for a
// format no pack opens, RC_ZIP_DAMAGED for what begins as a ZIP archive that the ZIP pack looked at
// (zipDeclined) and could not read, damaged or cut off before its directory; 0 when the bytes are
// none of these. Reads at most the first 512 bytes and the last 64 KiB.
u32 unopenedReason(const ByteSource& source, bool zipDeclined);

}  // namespace unpack
