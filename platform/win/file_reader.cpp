/*
 * Wraps POSIX descriptors and reports failed system calls as Win32 error codes. A reader holds a
 * descriptor together with a flag that tells whether it must close it. Opening, move assignment
 * and destruction go through close(), so an earlier descriptor is released before another takes
 * its place. A new descriptor is stored only once its checks have passed, so a failed open leaves
 * the object closed. The reader's transfers name their offset and leave the descriptor's own
 * position alone, while the writer advances it.
 */
#include "platform/win/file_reader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/win_error.h"

namespace plat {

FileReader FileReader::borrow(int fd) {
  FileReader r;
  // owned_ stays false, so close() forgets this descriptor without closing it.
  r.fd_ = fd;
  return r;
}

FileReader::~FileReader() { close(); }

FileReader::FileReader(FileReader&& other) noexcept : fd_(other.fd_), owned_(other.owned_) {
  // The source must give the descriptor up, or both destructors would close the same number, which
  // may by then belong to another file.
  other.fd_ = -1;
  other.owned_ = false;
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    owned_ = other.owned_;
    other.fd_ = -1;
    other.owned_ = false;
  }
  return *this;
}

void FileReader::close() {
  if (owned_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  owned_ = false;
}

u32 FileReader::open(const std::string& path) {
  close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lastErrorFromErrno();
  struct stat st {};
  // A read-only open succeeds on a folder, so folders have to be turned away here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    setLastError(kErrAccessDenied);
    return kErrAccessDenied;
  }
  fd_ = fd;
  owned_ = true;
  return kErrSuccess;
}

u32 FileReader::openForUpdate(const std::string& path) {
  close();
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return lastErrorFromErrno();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    setLastError(kErrAccessDenied);
    return kErrAccessDenied;
  }
  // The lock belongs to the open file and goes away when its last descriptor is closed, so no
  // separate unlock is needed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is examined before ::close, which may overwrite it.
    const bool busy = errno == EWOULDBLOCK;
    u32 rc = busy ? kErrSharingViolation : lastErrorFromErrno();
    ::close(fd);
    setLastError(rc);
    return rc;
  }
  fd_ = fd;
  owned_ = true;
  return kErrSuccess;
}

u32 FileReader::writeAt(u64 offset, const void* data, size_t n) const {
  if (fd_ < 0) return kErrInvalidHandle;
  auto* p = static_cast<const char*>(data);
  size_t done = 0;
  // pwrite may take fewer bytes than asked: with n = 10 and 4 written, the next round writes 6
  // bytes at offset + 4.
  while (done < n) {
    ssize_t w = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return lastErrorFromErrno();
    if (w == 0) return kErrWriteFault;
    done += static_cast<size_t>(w);
  }
  return kErrSuccess;
}

u32 FileReader::sync() const {
  if (fd_ < 0) return kErrInvalidHandle;
  return ::fsync(fd_) == 0 ? kErrSuccess : lastErrorFromErrno();
}

u64 FileReader::size() const {
  struct stat st {};
  // 0 stands for an empty file, a closed reader and a failed look-up alike.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<u64>(st.st_size);
}

size_t FileReader::readAt(u64 offset, void* buffer, size_t n) const {
  if (fd_ < 0) return 0;
  size_t got = 0;
  auto* p = static_cast<char*>(buffer);
  while (got < n) {
    ssize_t r = ::pread(fd_, p + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    // End of file and an error both stop the loop, and the bytes already read still count.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

void FileReader::rewind() const {
  if (fd_ >= 0) ::lseek(fd_, 0, SEEK_SET);
}

FileWriter::~FileWriter() { close(); }

int createForWriting(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Only a file that holds something is truncated: truncating an empty file makes some file
  // systems write it out at close, which a short-lived temporary file should never pay for.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
    // Saved because ::close may change errno, which the caller reads after -1.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

u32 FileWriter::create(const std::string& path) {
  close();
  int fd = createForWriting(path);
  if (fd < 0) return lastErrorFromErrno();
  fd_ = fd;
  return kErrSuccess;
}

u32 FileWriter::write(const void* data, size_t n) {
  if (fd_ < 0) return kErrInvalidHandle;
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return lastErrorFromErrno();
    if (w == 0) return kErrWriteFault;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return kErrSuccess;
}

u32 FileWriter::close() {
  if (fd_ < 0) return kErrSuccess;
  int r = ::close(fd_);
  // Cleared even when the close failed: Linux has released the number by then, and closing it
  // again could hit another file.
  fd_ = -1;
  return r == 0 ? kErrSuccess : lastErrorFromErrno();
}

}  // namespace plat
