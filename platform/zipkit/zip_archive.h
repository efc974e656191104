// One ZIP archive opened through libzip: entries by index, extraction of one entry straight into
// a file, deletion of an entry and adding an entry from memory. Every archive is hostile input:
// libzip checks the directory records, and extraction is bounded by the caller's limits (size
// and compression ratio) and checked against the entry's declared size.
//
// An archive object belongs to one thread; different archives may be used on different threads
// at the same time.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/win/types.h"

struct zip;

namespace plat {

// Kit results. The numbers are those of the archive kit the callers were first written against,
// so their answer tables stay as they are.
enum ZipResult : u32 {
  kZipOk = 0,
  kZipNoMoreEntries = 2,
  kZipReadError = 3,  // the archive is damaged or cannot be read
  kZipNoMemory = 4,
  kZipOpenFailed = 9,  // the archive cannot be found or opened
  kZipNoMatch = 11,    // no entry has that name
  kZipIndexRange = 25,
  kZipCreateFailed = 28,  // the output file cannot be created or written
  kZipEntrySkipped = 41,  // an encrypted entry (no password is ever tried)
  kZipUnknownMethod = 42,
  kZipOtherFailure = 50,
  kZipLimitExceeded = 1000,  // the entry would break the caller's limits (size or ratio)
};

struct ZipEntry {
  std::string name;  // as stored, '/' separators
  u64 size = 0;      // uncompressed, as declared
  u64 compressedSize = 0;
  u32 crc = 0;
  u32 attributes = 0;  // low 15 bits of the external attributes (0x10 = folder)
  bool folder = false;
  bool encrypted = false;
};

// What one extraction may produce: at most maxBytes, and when the entry is larger than
// ratioFloor, no more than maxRatio times its compressed size.
struct ZipLimits {
  u64 maxBytes = ~0ull;
  u64 maxRatio = ~0ull;
  u64 ratioFloor = 0;
};

class ZipArchive {
 public:
  ZipArchive() = default;
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Opens the archive for reading, or for changes (delete, put, commit).
  u32 open(const std::string& path, bool writable);
  // Starts a new archive at path (an old file there is replaced at commit), for put and commit.
  u32 create(const std::string& path);
  // Entries in the central directory (deleted ones included until commit).
  u64 count() const;
  u32 entry(u64 index, ZipEntry& out) const;
  // Index of the entry named exactly `name` (case counts, '/' separators; the first of equal
  // names). An archive opened for reading answers from an index of its names built once.
  u32 locate(std::string_view name, u64& index) const;
  // Writes the entry into `target` (created anew, mode 0600, never through a symbolic link). On
  // any failure the target is removed.
  u32 extract(u64 index, const std::string& target, const ZipLimits& limits);
  // Reads up to `max` leading bytes of the entry into `out`.
  u32 readPrefix(u64 index, size_t max, std::string& out);
  // Marks the entry deleted.
  u32 remove(u64 index);
  // Replaces the content of the entry at index with `size` bytes at `data`, deflated at `level`
  // (read at commit(), as for put).
  u32 replace(u64 index, const void* data, u64 size, int level);
  // Adds (or replaces) the entry `name` with `size` bytes at `data`, deflated at `level`. The
  // bytes are read at commit(), so they must stay valid until then.
  u32 put(std::string_view name, const void* data, u64 size, int level);
  // Writes the changes (a new file beside the archive renamed over it) and closes the archive. An
  // archive left without entries is written as an empty archive, never removed.
  u32 commit();
  // Closes without writing changes.
  void close();

 private:
  struct zip* za_ = nullptr;
  std::string path_;
  u64 deleted_ = 0;  // entries marked deleted since the archive was opened
  bool readOnly_ = false;
  mutable bool named_ = false;  // names_ built
  mutable std::unordered_map<std::string, u64> names_;
};

}  // namespace plat
