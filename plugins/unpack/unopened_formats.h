// Compressed files and archives that no pack opens (gzip, bzip2, xz, tar, 7-Zip, RAR and the
// like, and a ZIP archive behind a prefix such as a self-extractor's stub), recognised by their
// content, so that a scan can say such a file was not checked whole instead of passing it as clean.
#pragma once
#include "plugins/unpack/byte_source.h"

namespace unpack {

// The format's name ("gzip", "tar", "ZIP after a prefix", ...), or null when the bytes are none of
// these. Reads at most the first 512 bytes and the last 64 KiB.
const char* unopenedFormat(const ByteSource& source);

}  // namespace unpack
