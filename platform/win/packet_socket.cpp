/*
 * Carries whole messages, each with at most one open file handed on, between local processes over
 * Unix sockets. A name becomes a socket path, listen() or connect() builds a socket on it, and
 * accept() yields one connection per caller. Blocking is done in poll, so that timeouts hold,
 * while send() and receive() themselves never block and go back to poll when the socket is not
 * ready. Results are Win32 codes, and a socket under construction closes itself on every early
 * return.
 */
#include "platform/win/packet_socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win/runtime_dir.h"
#include "platform/win/win_error.h"

namespace plat {
namespace {

bool socketAddress(std::string_view name, sockaddr_un& sa) {
  std::string path;
  // A path that exactly fills sun_path is refused too: the zero left after it ends the string that
  // lstat, unlink and chmod read.
  if (!objectPath(name, path) || path.size() >= sizeof sa.sun_path) return false;
  sa = {};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  return true;
}

// 0 when fd is ready for events within timeoutMs, else kErrWaitTimeout or the error.
u32 waitReady(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeoutMs);
    // A hangup or socket error also counts as ready; the accept, send or receive that follows then
    // reports it.
    if (n > 0) return 0;
    if (n == 0) return kErrWaitTimeout;
    if (errno != EINTR) return lastErrorFromErrno();
  }
}

}  // namespace

PacketSocket& PacketSocket::operator=(PacketSocket&& o) noexcept {
  if (this != &o) {
    // Closes the descriptor held so far before taking the other one, whose owner is set to -1 so
    // that the number is closed only once.
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void PacketSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PacketSocket::shutdown() {
  // The descriptor stays open, so its number cannot be reused under a thread still blocked on it;
  // close() is still needed afterwards.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool PacketSocket::peerReadAll() const {
  // A local socket's output queue holds what was sent until the peer has received it.
  int queued = 0;
  return fd_ >= 0 && ::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued == 0;
}

u32 PacketSocket::listen(std::string_view name, unsigned mode, PacketSocket& out) {
  sockaddr_un sa;
  if (!socketAddress(name, sa)) return kErrInvalidParameter;
  if (u32 rc = ensureRuntimeDirectory()) return rc;
  struct stat st;
  // lstat does not follow a symbolic link, so a link under this name counts as something other
  // than a socket and is left alone.
  if (::lstat(sa.sun_path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return kErrAlreadyExists;
    PacketSocket probe;
    // Only a listener that connect() accepts, root's or this user's, keeps the name. A live one
    // sees a short connection that ends when probe goes out of scope.
    if (connect(name, probe) == 0) return kErrAlreadyExists;
    ::unlink(sa.sun_path);
  }
  PacketSocket s;
  s.fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s.fd_ < 0) return lastErrorFromErrno();
  // Until the chmod below only the runtime directory's owner and group can reach the new file,
  // and listeners check every caller's credentials anyway.
  if (::bind(s.fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return errno == EADDRINUSE ? kErrAlreadyExists : lastErrorFromErrno();
  // The mode is set before listen(), so callers are refused until the file has its final
  // permissions.
  if (::chmod(sa.sun_path, mode) != 0 || ::listen(s.fd_, SOMAXCONN) != 0) {
    // Saved before unlink, which may overwrite errno.
    u32 err = lastErrorFromErrno();
    ::unlink(sa.sun_path);
    return err;
  }
  out = std::move(s);
  return 0;
}

u32 PacketSocket::connect(std::string_view name, PacketSocket& out) {
  sockaddr_un sa;
  if (!socketAddress(name, sa)) return kErrInvalidParameter;
  PacketSocket s;
  s.fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s.fd_ < 0) return lastErrorFromErrno();
  if (::connect(s.fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // No file, or a file nobody listens on: to the caller both mean that the service is not
    // running.
    return errno == ENOENT || errno == ECONNREFUSED ? kErrFileNotFound : lastErrorFromErrno();
  }
  // The suite's services run as root, or as this user in his own runtime directory. A socket
  // another member of the suite's group planted under the name while the service was down gets
  // nothing from us, and a service starting finds it is not its own and takes the name back.
  PeerCredentials peer;
  // For a connecting socket the kernel reports the credentials the peer had when it called
  // listen(). If they cannot be read, the connection is refused.
  if (!s.peerCredentials(peer) || (peer.uid != 0 && peer.uid != ::geteuid()))
    return kErrAccessDenied;
  out = std::move(s);
  return 0;
}

u32 PacketSocket::accept(int timeoutMs, PacketSocket& out) {
  for (;;) {
    if (u32 rc = waitReady(fd_, POLLIN, timeoutMs)) return rc;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      out.close();
      out.fd_ = fd;
      return 0;
    }
    if (errno == EINVAL) return kErrBrokenPipe;  // shut down
    // A caller that gave up before being accepted, or a signal, does not end the wait; it starts
    // again with the full timeoutMs.
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) return lastErrorFromErrno();
  }
}

bool PacketSocket::peerCredentials(PeerCredentials& out) const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  out.pid = cred.pid;
  out.uid = cred.uid;
  out.gid = cred.gid;
  return true;
}

u32 PacketSocket::send(std::span<const u8> message, int fileFd, int timeoutMs) {
  iovec iov{const_cast<u8*>(message.data()), message.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fileFd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE includes: on 64-bit Linux 20 bytes
    // against 24 for one descriptor.
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fileFd, sizeof(int));
  }
  for (;;) {
    // Without MSG_NOSIGNAL a vanished peer would raise SIGPIPE, which ends the process by default.
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A packet socket takes a message whole or not at all, so there is no partial send to
    // continue.
    if (n >= 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return kErrBrokenPipe;
    if (errno != EAGAIN) return lastErrorFromErrno();
    if (timeoutMs == 0) return kErrWaitTimeout;
    if (u32 rc = waitReady(fd_, POLLOUT, timeoutMs)) return rc;
  }
}

u32 PacketSocket::receive(std::vector<u8>& message, size_t maxSize, int timeoutMs, int* fileFd) {
  if (fileFd) *fileFd = -1;
  for (;;) {
    if (u32 rc = waitReady(fd_, POLLIN, timeoutMs)) return rc;
    // The spare byte reveals a message that is too long: with maxSize 100, one of 101 bytes gives
    // n = 101, and a longer one also sets MSG_TRUNC.
    message.resize(maxSize + 1);
    iovec iov{message.data(), message.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Has room for four descriptors. When more arrive the kernel sets MSG_CTRUNC, and the message
    // is dropped below.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      message.clear();
      return errno == ECONNRESET ? kErrHandleEof : lastErrorFromErrno();
    }
    // Every descriptor that came is either handed on (the first) or closed, never leaked.
    int got = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (got < 0) {
          got = fd;
        } else {
          ::close(fd);
        }
      }
    }
    // The end of the connection shows as zero bytes, and so would an empty message; senders must
    // therefore send at least one byte.
    if (n == 0) {
      if (got >= 0) ::close(got);
      message.clear();
      return kErrHandleEof;
    }
    if (static_cast<size_t>(n) > maxSize || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
      if (got >= 0) ::close(got);
      message.clear();
      return kErrMoreData;
    }
    message.resize(static_cast<size_t>(n));
    if (fileFd) {
      *fileFd = got;
    } else if (got >= 0) {
      ::close(got);
    }
    return 0;
  }
}

// Sets close-on-exec in the same step, so a program started meanwhile by another thread cannot
// inherit the copy.
int duplicateDescriptor(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void closeDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string descriptorPath(int fd) {
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink cuts a long path silently, so a completely filled buffer counts as unknown.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace plat
