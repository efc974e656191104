/*
 * Describes files as Windows find records, built from what statx reports. The look-ups share
 * statPath, and its result is turned into attributes, times, a size and a name. findFileData is
 * findFileDataAt started from the working folder, while fileAttributes keeps only the attribute
 * bits. storeFindData then lays a filled record out byte by byte, independent of the machine's
 * byte order.
 */
#include "platform/win/find_data.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace plat {
namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr i64 kEpochDifference = 11644473600LL;

FileTime fromStatx(const struct statx_timestamp& t) {
  return fileTimeFromUnix(t.tv_sec, t.tv_nsec);
}

// Trailing slashes are dropped first, so "/a/b//" gives "b", while "/" stays "/". The result
// points into path and lives no longer than it.
std::string_view lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

u32 attributesOf(const struct statx& st, std::string_view name) {
  u32 a = S_ISDIR(st.stx_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  // 0222 covers the write bits of owner, group and others. A file ".x" with mode 0444 thus gets
  // 0x20 | 0x1 | 0x2 = 0x23.
  if ((st.stx_mode & 0222) == 0) a |= kFileAttributeReadOnly;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= kFileAttributeHidden;
  return a;
}

u32 statPath(int dirfd, const char* path, struct statx& st, bool followLinks = true) {
  if (!path || !*path) {
    setLastError(kErrFileNotFound);
    return kErrFileNotFound;
  }
  int flags = AT_STATX_SYNC_AS_STAT | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return lastErrorFromErrno();
  return 0;
}

void storeFileTime(u8* p, FileTime t) {
  storeLe32(p, t.low);
  storeLe32(p + 4, t.high);
}

}  // namespace

FileTime fileTimeFromUnix(i64 seconds, i64 nanoseconds) {
  // Counts 100-ns steps: Unix time 0 becomes 11644473600 * 10000000 = 116444736000000000, and a
  // remainder below 100 ns is dropped.
  i64 t = (seconds + kEpochDifference) * 10000000LL + nanoseconds / 100;
  // A time before 1601 becomes 0, since a negative value would turn into a huge one when made
  // unsigned.
  if (t < 0) t = 0;
  const u64 v = static_cast<u64>(t);
  return {static_cast<u32>(v), static_cast<u32>(v >> 32)};
}

u32 findFileData(const char* path, FindData& out) { return findFileDataAt(AT_FDCWD, path, out); }

u32 findFileDataAt(int dirfd, const char* path, FindData& out, bool followLinks,
                   FileIdentity* identity) {
  // Done before the look-up, so a failure leaves an all-zero record; the reserved fields and the
  // alternate name are not set later and stay zero.
  std::memset(&out, 0, sizeof out);
  struct statx st {};
  if (u32 rc = statPath(dirfd, path, st, followLinks)) return rc;
  if (identity) {
    identity->device = (static_cast<u64>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    identity->mode = st.stx_mode;
  }
  std::string_view name = lastComponent(path);
  out.attributes = attributesOf(st, name);
  // stx_mask tells which fields the file system really supplied; stx_btime may be used only when
  // its bit is set.
  out.creationTime = fromStatx((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime);
  out.lastAccessTime = fromStatx(st.stx_atime);
  out.lastWriteTime = fromStatx(st.stx_mtime);
  // The size is split into halves: 5 GiB, 0x140000000, gives sizeHigh 1 and sizeLow 0x40000000.
  out.setSize(S_ISDIR(st.stx_mode) ? 0 : st.stx_size);
  copyTruncated(out.fileName, sizeof out.fileName, name);
  return 0;
}

void storeFindData(const FindData& in, u8* out) {
  // The reserved fields and the two padding bytes at the end are not written below, so they go out
  // as zero whatever the input holds.
  std::memset(out, 0, sizeof(FindData));
  storeLe32(out + offsetof(FindData, attributes), in.attributes);
  storeFileTime(out + offsetof(FindData, creationTime), in.creationTime);
  storeFileTime(out + offsetof(FindData, lastAccessTime), in.lastAccessTime);
  storeFileTime(out + offsetof(FindData, lastWriteTime), in.lastWriteTime);
  storeLe32(out + offsetof(FindData, sizeHigh), in.sizeHigh);
  storeLe32(out + offsetof(FindData, sizeLow), in.sizeLow);
  std::memcpy(out + offsetof(FindData, fileName), in.fileName, sizeof in.fileName);
  std::memcpy(out + offsetof(FindData, alternateFileName), in.alternateFileName,
              sizeof in.alternateFileName);
}

u32 fileAttributes(const char* path) {
  struct statx st {};
  if (statPath(AT_FDCWD, path, st) != 0) return kInvalidFileAttributes;
  return attributesOf(st, lastComponent(path));
}

}  // namespace plat
