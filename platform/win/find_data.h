// The find record of a file (WIN32_FIND_DATAA, 320 bytes) and the two look-ups that fill it: the
// data of one named file (FindFirstFile on a name without wildcards) and its attributes alone
// (GetFileAttributes). The struct is an in-process one that the scanning server and the unpacking
// module hand to each other; in messages it travels through storeFindData.
#pragma once
#include <cstddef>

#include "platform/win/types.h"

namespace plat {

inline constexpr u32 kFileAttributeReadOnly = 0x1;
inline constexpr u32 kFileAttributeHidden = 0x2;
inline constexpr u32 kFileAttributeDirectory = 0x10;
inline constexpr u32 kFileAttributeArchive = 0x20;
inline constexpr u32 kFileAttributeNormal = 0x80;
inline constexpr u32 kInvalidFileAttributes = 0xFFFFFFFFu;

// 100-ns intervals since 1601-01-01 UTC, in two 32-bit halves.
struct FileTime {
  u32 low;
  u32 high;
  u64 value() const { return (static_cast<u64>(high) << 32) | low; }
};

struct FindData {
  u32 attributes;
  FileTime creationTime;
  FileTime lastAccessTime;
  FileTime lastWriteTime;
  u32 sizeHigh;
  u32 sizeLow;
  u32 reserved0;
  u32 reserved1;
  char fileName[260];
  char alternateFileName[14];

  u64 size() const { return (static_cast<u64>(sizeHigh) << 32) | sizeLow; }
  void setSize(u64 size) {
    sizeHigh = static_cast<u32>(size >> 32);
    sizeLow = static_cast<u32>(size);
  }
};
static_assert(sizeof(FindData) == 320);
static_assert(offsetof(FindData, creationTime) == 4 && offsetof(FindData, lastWriteTime) == 20);
static_assert(offsetof(FindData, sizeHigh) == 28 && offsetof(FindData, sizeLow) == 32);
static_assert(offsetof(FindData, fileName) == 44 && offsetof(FindData, alternateFileName) == 304);

// A Unix time (seconds, nanoseconds) as a FileTime.
FileTime fileTimeFromUnix(i64 seconds, i64 nanoseconds);

// Fills `out` (zeroed first) for the file or folder at `path`, following symbolic links: the
// attributes, the times (creation is the birth time where the file system keeps one, else the
// last change), the size (0 for a folder) and the last component of the path as the file name
// (cut to 259 characters). 0, or the Win32 error of the look-up (2, 3, 5 ...); the thread's last
// error is set too.
u32 findFileData(const char* path, FindData& out);

// What a look-up tells beyond the find record: the device that holds the file and its mode bits
// (st_mode: kind and permissions).
struct FileIdentity {
  u64 device = 0;
  u32 mode = 0;
};

// As findFileData for the entry `name` of the open folder `dirfd` (AT_FDCWD: the working folder).
// Without followLinks a symbolic link is described itself (a link whose target is gone can be
// listed that way). `identity`, when given, receives the device and mode.
u32 findFileDataAt(int dirfd, const char* name, FindData& out, bool followLinks = true,
                   FileIdentity* identity = nullptr);

// The record at its fixed little-endian places in out[320], as it travels in a message body.
void storeFindData(const FindData& in, u8* out);

// The attributes of the file or folder at `path`, or kInvalidFileAttributes with the thread's
// last error set. Directory 0x10; a file 0x20 (archive); read-only 0x1 when nobody may write it;
// hidden 0x2 when its name begins with a dot.
u32 fileAttributes(const char* path);

}  // namespace plat
