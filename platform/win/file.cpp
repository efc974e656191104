/*
 * Opens, reads and writes files through one descriptor per object and returns failures as Win32
 * numbers. Opening settles whether the descriptor is owned or borrowed, and closing resets both,
 * so an object can be opened again. Positional reads and size() first look for bytes the calling
 * thread holds for that descriptor and ask the kernel only when there are none; writes and
 * status() go straight to the descriptor. The last functions tell from statfs whether a file or a
 * path lies on a file system the kernel serves alone.
 */
#include "platform/win/file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/win/win_error.h"

namespace plat {

namespace {
constexpr std::string_view kReopenPrefix = "/proc/self/fd/";
// Innermost holder of this thread; outer_ links it to the ones around it. Other threads do not see
// it and read the file itself.
thread_local const HeldFileBytes* tHeld = nullptr;
}  // namespace

// Neither the descriptor nor the bytes are copied or owned. Holders must end in the reverse order
// of their creation and on the same thread, since the destructor simply puts outer_ back.
HeldFileBytes::HeldFileBytes(int fd, const void* bytes, u64 size)
    : fd_(fd), bytes_(static_cast<const u8*>(bytes)), size_(size), outer_(tHeld) {
  tHeld = this;
}

HeldFileBytes::~HeldFileBytes() { tHeld = outer_; }

const HeldFileBytes* HeldFileBytes::of(int fd) {
  // Walks from the innermost holder outwards, so the newest one for a descriptor wins.
  for (const HeldFileBytes* h = tHeld; h; h = h->outer_)
    if (h->fd_ == fd && fd >= 0) return h;
  return nullptr;
}

size_t HeldFileBytes::copy(u64 offset, void* buffer, u64 n) const {
  if (offset >= size_) return 0;
  // The check above keeps size_ - offset from wrapping. With 100 bytes held, offset 90 and n 20,
  // this takes 10.
  const u64 take = std::min(n, size_ - offset);
  std::memcpy(buffer, bytes_ + offset, static_cast<size_t>(take));
  return static_cast<size_t>(take);
}

std::string File::reopenName() const { return std::string(kReopenPrefix) + std::to_string(fd_); }

u32 File::openForReading(const std::string& name) {
  if (name.starts_with(kReopenPrefix)) {
    const std::string_view digits = std::string_view(name).substr(kReopenPrefix.size());
    int fd = -1;
    // "/proc/self/fd/7" gives 7 and is borrowed. "/proc/self/fd/07" or "/proc/self/fd/7x" fails
    // the test below and is opened as an ordinary path.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    // Digits as the kernel takes them: no sign, no leading zero.
    if (ec == std::errc() && end == digits.data() + digits.size() && fd >= 0 &&
        !(digits.size() > 1 && digits[0] == '0')) {
      // Held bytes are of a descriptor their holder keeps open.
      if (!HeldFileBytes::of(fd) && ::fcntl(fd, F_GETFD) < 0) return lastErrorFromErrno();
      *this = borrow(fd);
      return 0;
    }
  }
  return openExisting(name, false);
}

File File::borrow(int fd) {
  File f(fd);
  f.owned_ = false;
  return f;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    owned_ = other.owned_;
    other.fd_ = -1;
  }
  return *this;
}

void File::close() {
  if (fd_ >= 0 && owned_) ::close(fd_);
  // Resetting owned_ matters after a borrow: without it the next descriptor opened in this object
  // would never be closed.
  fd_ = -1;
  owned_ = true;
}

u32 File::openExisting(const std::string& path, bool writable) {
  close();
  // O_NONBLOCK keeps the fallback open by name from hanging on a pipe, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // The name is looked up without opening what it leads to, and only a regular file is then
  // opened, through that very lookup: a device's own open, which may act (a watchdog starts), or a
  // pipe's never runs, whatever a link swapped in on the way leads to.
  const int at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (at < 0) return lastErrorFromErrno();
  struct stat st {};
  // The lookup follows symbolic links, so the kind tested is that of the target. A folder gives
  // its own error only when writing was asked for.
  if (::fstat(at, &st) != 0 || !S_ISREG(st.st_mode)) {
    const u32 rc = S_ISREG(st.st_mode)               ? lastErrorFromErrno()
                   : S_ISDIR(st.st_mode) && writable ? kErrDirectory
                                                     : kErrAccessDenied;
    ::close(at);
    return rc;
  }
  fd_ = ::open((std::string(kReopenPrefix) + std::to_string(at)).c_str(), flags);
  // Without /proc the name is opened again as it stands.
  if (fd_ < 0 && errno == ENOENT) fd_ = ::open(path.c_str(), flags);
  // Taken before the close below, which may change errno.
  const u32 rc = fd_ < 0 ? lastErrorFromErrno() : 0;
  ::close(at);
  return rc;
}

u32 File::createNewIn(const std::string& dir, const std::string& name, mode_t mode) {
  close();
  // With a single plain component, openat cannot leave the folder that dirFd stands for.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return kErrInvalidName;
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return lastErrorFromErrno();
  fd_ = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  // Saved because closing the folder may overwrite it.
  const int err = errno;
  ::close(dirFd);
  if (fd_ >= 0) return 0;
  const u32 rc = win32FromErrnoFileCreate(err);
  setLastError(rc);
  return rc;
}

u32 File::openForUpdate(const std::string& path) {
  if (u32 rc = openExisting(path, true)) return rc;
  u64 size = 0;
  bool regular = false;
  u32 rc = status(size, regular);
  if (rc == 0 && !regular) rc = kErrAccessDenied;
  // The lock lasts until the File is closed. LOCK_NB makes a second opener fail at once instead of
  // waiting.
  if (rc == 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0)
    rc = errno == EWOULDBLOCK ? kErrSharingViolation : lastErrorFromErrno();
  if (rc != 0) {
    close();
    setLastError(rc);
  }
  return rc;
}

u32 File::createForWriting(const std::string& path) {
  close();
  // There is no O_TRUNC here: the size is looked at first, so that an empty file is not truncated.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return lastErrorFromErrno();
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd_, 0) != 0)) {
    const u32 rc = lastErrorFromErrno();
    close();
    return rc;
  }
  return 0;
}

u64 File::size() const {
  if (const HeldFileBytes* held = HeldFileBytes::of(fd_)) return held->size();
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<u64>(st.st_size);
}

size_t File::readSome(u64 offset, void* buffer, size_t size) const {
  if (fd_ < 0) return 0;
  if (const HeldFileBytes* held = HeldFileBytes::of(fd_)) return held->copy(offset, buffer, size);
  auto* out = static_cast<u8*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // An error midway ends the loop like the end of the file does: the caller gets the count so
    // far and cannot tell the two apart.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t File::readOnce(u64 offset, void* buffer, size_t size) const {
  if (fd_ < 0) return 0;
  if (const HeldFileBytes* held = HeldFileBytes::of(fd_)) return held->copy(offset, buffer, size);
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return 0;
  }
}

// A result of 0 is the end of the file, while -1 means nothing was learned and the caller has to
// read in another way.
long File::readInMemory(u64 offset, void* buffer, size_t size, bool memoryFileSystem) const {
  if (fd_ < 0) return -1;
  if (const HeldFileBytes* held = HeldFileBytes::of(fd_))
    return static_cast<long>(held->copy(offset, buffer, size));
  if (memoryFileSystem) return static_cast<long>(readSome(offset, buffer, size));
  iovec io{buffer, size};
  for (;;) {
    // RWF_NOWAIT makes the call fail rather than wait for the disk. When only the first part of
    // the range is in memory it may return just that part, so a short count does not prove the end
    // of the file.
    const ssize_t n = ::preadv2(fd_, &io, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return -1;
  }
}

u32 File::writeAt(u64 offset, const void* data, size_t size) const {
  const auto* in = static_cast<const u8*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, in + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A full disk gives the same number as a write that takes no bytes. Bytes written before the
    // failure stay in the file.
    if (n < 0) return errno == ENOSPC ? kErrWriteFault : lastErrorFromErrno();
    if (n == 0) return kErrWriteFault;
    done += static_cast<size_t>(n);
  }
  return 0;
}

u32 File::sync() const { return ::fsync(fd_) == 0 ? 0 : lastErrorFromErrno(); }

void File::rewind() const {
  if (fd_ >= 0) ::lseek(fd_, 0, SEEK_SET);
}

u32 File::status(u64& size, bool& regularFile) const {
  struct stat st {};
  // Asks the kernel even while bytes are held, unlike size().
  if (::fstat(fd_, &st) != 0) return lastErrorFromErrno();
  size = static_cast<u64>(st.st_size);
  regularFile = S_ISREG(st.st_mode);
  return 0;
}

u32 File::readAt(u64 offset, void* buffer, u64 size) const {
  if (const HeldFileBytes* held = HeldFileBytes::of(fd_))
    return held->copy(offset, buffer, size) == size ? 0 : kErrReadFault;
  auto* out = static_cast<u8*>(buffer);
  u64 done = 0;
  while (done < size) {
    // One read on Linux moves a little under 2 GiB at most, so large requests go in pieces of 1
    // GiB: 2.5 GiB takes at least three calls.
    const size_t want = static_cast<size_t>(std::min<u64>(size - done, 1u << 30));
    const ssize_t n = ::pread(fd_, out + done, want, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kErrReadFault;
    done += static_cast<u64>(n);
  }
  return 0;
}

u32 File::write(const void* data, size_t size) {
  const auto* in = static_cast<const u8*>(data);
  size_t done = 0;
  while (done < size) {
    // Moves the descriptor's position, which writeAt and the positional reads leave alone.
    const ssize_t n = ::write(fd_, in + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ENOSPC ? kErrWriteFault : lastErrorFromErrno();
    if (n == 0) return kErrWriteFault;
    done += static_cast<size_t>(n);
  }
  return 0;
}

u32 File::truncate(u64 size) {
  // The position stays where it was, so a write() after shrinking leaves a gap of zeros unless
  // rewind() comes first.
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : lastErrorFromErrno();
}

namespace {
// Disk and memory file systems of the kernel itself; network, FUSE and stacked ones are absent.
constexpr unsigned long kJfsMagic = 0x3153464a, kNtfsMagic = 0x5346544e, kNtfs3Magic = 0x7366746e;
// Matched by exact f_type. A type missing here counts as able to wait, so adding one promises that
// it never depends on another process or the network.
constexpr unsigned long kLocalKernelFileSystems[] = {
    EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,      BTRFS_SUPER_MAGIC, TMPFS_MAGIC,       RAMFS_MAGIC,
    F2FS_SUPER_MAGIC, MSDOS_SUPER_MAGIC,    EXFAT_SUPER_MAGIC, ISOFS_SUPER_MAGIC, UDF_SUPER_MAGIC,
    SQUASHFS_MAGIC,   EROFS_SUPER_MAGIC_V1, kJfsMagic,         kNtfsMagic,        kNtfs3Magic};
}  // namespace

bool localKernelFileSystem(unsigned long type) {
  for (unsigned long t : kLocalKernelFileSystems)
    if (t == type) return true;
  return false;
}

bool onLocalKernelFileSystem(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && localKernelFileSystem(static_cast<unsigned long>(fs.f_type));
}

bool pathOnLocalKernelFileSystems(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // For "/a/b/c" this checks "/a/b/c", "/a/b" and "/a". The next slash is at 0, which ends the
  // loop, so the root is checked on its own below. A part that does not exist makes statfs fail
  // and the answer false.
  for (size_t end = path.size(); end != std::string::npos && end > 0;
       end = path.find_last_of('/', end - 1)) {
    struct statfs fs {};
    if (::statfs(path.substr(0, end).c_str(), &fs) != 0 ||
        !localKernelFileSystem(static_cast<unsigned long>(fs.f_type)))
      return false;
  }
  struct statfs root {};
  return ::statfs("/", &root) == 0 &&
         localKernelFileSystem(static_cast<unsigned long>(root.f_type));
}

}  // namespace plat
