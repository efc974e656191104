/*
 * Rebuilds a changed file from the size, checksum and first bytes saved in its fingerprint.
 * runRepairMethods tries four guesses about how the file was altered, each writing its candidate
 * to an emptied scratch file. A candidate counts only if its size and checksum equal the saved
 * ones, so a wrong guess merely leads to the next method. The object itself is only read here.
 */
#include "engine/integrity/integrity_repair.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/checksums.h"
#include "platform/win/byte_order.h"
#include "protocol/result_codes.h"

namespace qn::integrity {

namespace {

// The saved head is searched in a window of 1024 bytes that begins 512 before the expected place,
// so it may lie somewhat to either side.
constexpr u64 kWindow = 1024;
constexpr u64 kBack = 512;

u64 fileSize(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

// Reads up to `count` bytes at `offset`; the number read.
u64 readAt(int fd, u64 offset, u8* out, u64 count) {
  // pread leaves the descriptor's own position alone; a result below count means the end of the
  // file or an error.
  u64 done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<u64>(n);
  }
  return done;
}

bool append(int fd, const u8* data, u64 count) {
  while (count) {
    ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<u64>(n);
  }
  return true;
}

// Appends `count` bytes of `from` starting at `offset`; a short source just ends the copy (the
// check then fails).
bool copyRange(int from, u64 offset, u64 count, int to) {
  std::vector<u8> buf(1 << 16);
  while (count) {
    const u64 n = readAt(from, offset, buf.data(), std::min<u64>(count, buf.size()));
    if (n == 0) return true;
    if (!append(to, buf.data(), n)) return false;
    offset += n;
    count -= n;
  }
  return true;
}

// Position of `needle` in `hay`, or -1.
i64 find(const u8* hay, u64 hayLen, const u8* needle, u64 needleLen) {
  if (needleLen == 0 || hayLen < needleLen) return -1;
  const u8* at = std::search(hay, hay + hayLen, needle, needle + needleLen);
  return at == hay + hayLen ? -1 : at - hay;
}

struct Saved {
  u64 size;
  u32 crc;
  const u8* head;
  u64 headLen;
};

bool matches(int scratch, const Saved& s) {
  // The size is compared first, so the checksum never maps beyond the end of the scratch file.
  return fileSize(scratch) == s.size && contentCrc(scratch, s.size) == s.crc;
}

u32 checked(int scratch, const Saved& s) { return matches(scratch, s) ? 0 : RC_REPAIR_FAILED; }

// 1: the object as it is.
u32 unchanged(int object, int scratch, const Saved& s) {
  if (!copyRange(object, 0, fileSize(object), scratch)) return RC_REPAIR_FAILED;
  return matches(scratch, s) ? RC_UNCHANGED : RC_REPAIR_FAILED;
}

// 2: the saved first bytes put back over an overwritten start.
u32 headerRestore(int object, int scratch, const Saved& s) {
  if (!append(scratch, s.head, s.headLen)) return RC_REPAIR_FAILED;
  // Exactly the stored size is rebuilt, so bytes the object has beyond it are dropped; for a file
  // no longer than the saved head, the head is everything.
  if (s.size > kFpHeadBytes && !copyRange(object, kFpHeadBytes, s.size - kFpHeadBytes, scratch))
    return RC_REPAIR_FAILED;
  return checked(scratch, s);
}

// 3: the stored file behind something put in front of it.
u32 behindPrefix(int object, int scratch, const Saved& s) {
  const u64 size = fileSize(object);
  if (size == s.size) return RC_REPAIR_FAILED;
  const u64 grown = size > s.size ? size - s.size : 0;
  // Taking the maximum first keeps the unsigned subtraction from wrapping. With 10000 bytes stored
  // and 12000 now, grown is 2000 and the window starts at 1488; a head found at 512 in it gives a
  // copy from offset 2000.
  const u64 start = std::max(kBack, grown) - kBack;
  u8 window[kWindow];
  const u64 n = readAt(object, start, window, kWindow);
  if (n < kFpHeadBytes && n < s.headLen) return RC_REPAIR_FAILED;
  const i64 at = find(window, n, s.head, s.headLen);
  if (at < 0) return RC_REPAIR_FAILED;
  if (!copyRange(object, start + static_cast<u64>(at), s.size, scratch)) return RC_REPAIR_FAILED;
  return checked(scratch, s);
}

// 4: the stored file's start moved behind its rest.
u32 startMoved(int object, int scratch, const Saved& s) {
  const u64 size = fileSize(object);
  if (size == s.size || size < s.size) return RC_REPAIR_FAILED;
  const u64 start = std::max(kBack, s.size) - kBack;
  u8 window[kWindow];
  const u64 n = readAt(object, start, window, kWindow);
  if (n < kFpHeadBytes && n < s.headLen) return RC_REPAIR_FAILED;
  const i64 at = find(window, n, s.head, s.headLen);
  if (at < 0) return RC_REPAIR_FAILED;
  const u64 f = start + static_cast<u64>(at);
  // A larger f would make s.size - f wrap around.
  if (f > s.size) return RC_REPAIR_FAILED;
  // The two pieces always add up to the stored size. With 10000 stored, 12000 now and f at 9800,
  // 200 bytes come from offset 9800 and then 9800 bytes from offset 2000.
  if (!copyRange(object, f, s.size - f, scratch) || !copyRange(object, size - s.size, f, scratch))
    return RC_REPAIR_FAILED;
  return checked(scratch, s);
}

}  // namespace

u32 contentCrc(int fd, u64 size) {
  // Contents under 3 bytes have checksum 0 by definition here, which also keeps a length of 0 away
  // from mmap.
  if (size < 3) return 0;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return 0;
  const u32 crc = qn::changeCrc(static_cast<const u8*>(map), size);
  ::munmap(map, size);
  return crc;
}

u32 runRepairMethods(int object, int scratch, const u8* fingerprint) {
  Saved s;
  s.size = plat::loadLe32(fingerprint + kFpSize);
  s.crc = plat::loadLe32(fingerprint + kFpCrc);
  // Points into the caller's fingerprint, which must outlive the methods.
  s.head = fingerprint + kFpHead;
  s.headLen = std::min<u64>(s.size, kFpHeadBytes);
  using Method = u32 (*)(int, int, const Saved&);
  // The order matters: the unchanged test comes first, so an intact file is reported as such and
  // not rewritten.
  for (Method m : {Method{unchanged}, Method{headerRestore}, Method{behindPrefix},
                   Method{startMoved}}) {
    // Methods append at the current position, so the scratch must be both cut and rewound; without
    // the rewind the next candidate would start with a gap of zeros.
    if (::ftruncate(scratch, 0) != 0 || ::lseek(scratch, 0, SEEK_SET) != 0) return RC_REPAIR_FAILED;
    const u32 rc = m(object, scratch, s);
    if (rc == 0 || rc == RC_UNCHANGED) return rc;
  }
  return RC_REPAIR_FAILED;
}

}  // namespace qn::integrity
