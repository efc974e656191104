#include "plugins/unpack/unopened_formats.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/byte_order.h"
#include "protocol/result_codes.h"

namespace unpack {
namespace {

// Not the ar format as such: every static library is one, and naming each would bury what
// matters; a Debian package is the ar archive that begins with its "debian-binary" member.
struct Magic {
  std::string_view bytes;
  const char* name;
};
constexpr Magic kMagics[] = {
    {{"\x1F\x8B\x08", 3}, "gzip"},
    {{"\x1F\x9D", 2}, "compress"},
    {{"\xFD"
      "7zXZ\0",
      6},
     "xz"},
    {{"\x28\xB5\x2F\xFD", 4}, "zstd"},
    {{"LZIP", 4}, "lzip"},
    {{"7z\xBC\xAF\x27\x1C", 6}, "7-Zip"},
    {{"Rar!\x1A\x07", 6}, "RAR"},
    {{"MSCF\0\0\0\0", 8}, "cabinet"},
    {{"070701", 6}, "cpio"},
    {{"070707", 6}, "cpio"},
    {"!<arch>\ndebian-binary", "Debian package"},
    {{"\xED\xAB\xEE\xDB", 4}, "RPM package"},
};

// An AppImage is a program whose files travel in a compressed image after it; its runtime marks
// it in the ELF identification's padding.
bool appImage(std::string_view head) {
  return head.size() > 10 && head.starts_with("\177ELF") && head.substr(8, 2) == "AI" &&
         (head[10] == 1 || head[10] == 2);
}

constexpr size_t kEocdSize = 22;
constexpr size_t kCommentMax = 0xFFFF;

// A ZIP archive's end record in the last bytes, consistent with the file's end and pointing at a
// central directory before it, while the file does not begin with a ZIP entry.
bool prefixedZip(const ByteSource& source, std::string_view head) {
  if (head.substr(0, 4) == std::string_view("PK\3\4", 4)) return false;
  const u64 size = source.size();
  if (size < kEocdSize) return false;
  const size_t tailSize = static_cast<size_t>(std::min<u64>(size, kEocdSize + kCommentMax));
  const u64 tailStart = size - tailSize;
  std::string_view tail = source.heldFrom(tailStart);
  std::unique_ptr<char[]> read;
  if (tail.size() >= tailSize) {
    tail = tail.substr(0, tailSize);
  } else {
    read = std::make_unique_for_overwrite<char[]>(tailSize);
    if (source.readAt(tailStart, read.get(), tailSize) != tailSize) return false;
    tail = std::string_view(read.get(), tailSize);
  }
  // Any end record that fits will do, so the candidates are found by their first byte.
  const char* const first = tail.data();
  const char* const last = first + (tailSize - kEocdSize);
  for (const char* at = first; at <= last; ++at) {
    at = static_cast<const char*>(std::memchr(at, 'P', static_cast<size_t>(last - at) + 1));
    if (!at) break;
    if (std::memcmp(at, "PK\5\6", 4) != 0) continue;
    const auto* p = reinterpret_cast<const u8*>(at);
    const u64 eocd = tailStart + static_cast<u64>(at - first);
    const u64 cdSize = plat::loadLe32(p + 12), cdOffset = plat::loadLe32(p + 16);
    const u64 comment = plat::loadLe16(p + 20);
    if (eocd + kEocdSize + comment != size || cdSize > eocd) continue;
    // The directory ends at the end record; in a prefixed archive its recorded offset counts
    // from the archive's own start, so it lies at or before where the directory really is.
    if (cdOffset + cdSize <= eocd && cdSize > 0) return true;
  }
  return false;
}

}  // namespace

u32 unopenedReason(const ByteSource& source, bool zipDeclined) {
  char buffer[512] = {};
  const size_t n = source.readAt(0, buffer, sizeof buffer);
  const std::string_view head(buffer, n);
  for (const Magic& m : kMagics)
    if (head.substr(0, m.bytes.size()) == m.bytes) return RC_FORMAT_NOT_OPENED;
  if (head.size() > 3 && head.substr(0, 3) == "BZh" && head[3] >= '1' && head[3] <= '9')
    return RC_FORMAT_NOT_OPENED;
  if (head.size() >= 262 && head.substr(257, 5) == "ustar") return RC_FORMAT_NOT_OPENED;
  if (appImage(head)) return RC_FORMAT_NOT_OPENED;
  if (prefixedZip(source, head)) return RC_FORMAT_NOT_OPENED;
  // Its first entry is there, but the ZIP pack could not read it: a download cut short, or a
  // damaged directory. Its members may still be read by tools that follow the entries.
  if (zipDeclined && head.substr(0, 4) == std::string_view("PK\3\4", 4)) return RC_ZIP_DAMAGED;
  return 0;
}

}  // namespace unpack
