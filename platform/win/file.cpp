#include "platform/win/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/win/win_error.h"

namespace plat {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

u32 File::openExisting(const std::string& path, bool writable) {
  close();
  fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  return fd_ < 0 ? lastErrorFromErrno() : 0;
}

u32 File::createNewIn(const std::string& dir, const std::string& name, mode_t mode) {
  close();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return kErrInvalidName;
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return lastErrorFromErrno();
  fd_ = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  const int err = errno;
  ::close(dirFd);
  if (fd_ >= 0) return 0;
  const u32 rc = win32FromErrnoFileCreate(err);
  setLastError(rc);
  return rc;
}

u32 File::status(u64& size, bool& regularFile) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return lastErrorFromErrno();
  size = static_cast<u64>(st.st_size);
  regularFile = S_ISREG(st.st_mode);
  return 0;
}

u32 File::readAt(u64 offset, void* buffer, u64 size) const {
  auto* out = static_cast<u8*>(buffer);
  u64 done = 0;
  while (done < size) {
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
    const ssize_t n = ::write(fd_, in + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ENOSPC ? kErrWriteFault : lastErrorFromErrno();
    if (n == 0) return kErrWriteFault;
    done += static_cast<size_t>(n);
  }
  return 0;
}

u32 File::truncate(u64 size) {
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : lastErrorFromErrno();
}

}  // namespace plat
