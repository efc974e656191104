/*
 * Reads and writes exact byte ranges of a device or image, either with one open per call or
 * through a reader that keeps its descriptor. Both ways of reading share one loop, which counts a
 * short transfer as a failure. Writing takes a lock first and flushes before it reports success.
 */
#include "platform/win/device_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/win_error.h"

namespace plat {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

u32 preadAll(int fd, u64 offset, void* buffer, u32 length) {
  auto* p = static_cast<u8*>(buffer);
  u32 done = 0;
  while (done < length) {
    // Each pass resumes after the bytes already in. With 512 asked and 200 left in an image, the
    // first call gives 200, the next gives 0, and the result is a read fault with those 200 bytes
    // already in the buffer.
    ssize_t n = ::pread(fd, p + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kErrReadFault;
    done += static_cast<u32>(n);
  }
  return 0;
}

}  // namespace

u32 readDeviceAt(const std::string& path, u64 offset, void* buffer, u32 length) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return win32FromErrno(errno);
  return preadAll(fd.get(), offset, buffer, length);
}

u32 writeDeviceAt(const std::string& path, u64 offset, const void* buffer, u32 length) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return win32FromErrno(errno);
  // The lock belongs to this open file and goes when fd closes on return.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? kErrSharingViolation : win32FromErrno(errno);
  const auto* p = static_cast<const u8*>(buffer);
  u32 done = 0;
  while (done < length) {
    ssize_t n = ::pwrite(fd.get(), p + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kErrWriteFault;
    done += static_cast<u32>(n);
  }
  // EINVAL means the descriptor's kind has no sync, so the finished write still counts.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return kErrWriteFault;
  return 0;
}

u32 DeviceReader::open(const std::string& path) {
  close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return win32FromErrno(errno);
  fd_ = fd;
  return 0;
}

void DeviceReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

u32 DeviceReader::readAt(u64 offset, void* buffer, u32 length) const {
  if (fd_ < 0) return kErrReadFault;
  return preadAll(fd_, offset, buffer, length);
}

}  // namespace plat
