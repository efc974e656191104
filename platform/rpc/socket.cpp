/*
 * Connects AF_UNIX and TCP streams, sends whole buffers, and cuts the received byte stream into
 * PDUs by the length in each header. Connecting answers 0 or an errno value, transfers answer an
 * IoResult. PduReader keeps its unread bytes in buf_ from begin_ up to end_: fill and readArrived
 * append there, frameLength judges the header at begin_, and take copies one PDU out and moves
 * begin_ past it. Bytes of a following PDU stay buffered between calls, so a reader must stay with
 * its socket.
 */
#include "platform/rpc/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win/byte_order.h"
#include "platform/win/runtime_dir.h"

namespace plat::rpc {
namespace {

constexpr size_t kPduHeaderBytes = 16;

}  // namespace

int msUntil(Deadline d) {
  if (d == Deadline::max()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d - Clock::now()).count();
  if (left <= 0) return 0;
  // The cap keeps the cast within int. A deadline an hour away is waited out in several polls,
  // since waitFor loops until the clock has passed it.
  return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

namespace {

// Waits for events on fd until the deadline; true when ready.
bool waitFor(int fd, short events, Deadline d) {
  for (;;) {
    pollfd p{fd, events, 0};
    int ms = msUntil(d);
    int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n == 0) {
      // A poll that ran out need not mean the deadline has passed: msUntil caps long waits and
      // rounds down, so 0.4 ms left polls with 0 and comes round again.
      if (d != Deadline::max() && Clock::now() >= d) return false;
      continue;
    }
    if (errno != EINTR) return false;
  }
}

// The socket is non-blocking only while connecting. On failure the flags are not restored, so the
// caller has to drop the descriptor, as both callers do.
int connectWithDeadline(int fd, const sockaddr* sa, socklen_t len, Deadline d) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, sa, len);
  if (rc != 0 && errno != EINPROGRESS && errno != EAGAIN) return errno;
  if (rc != 0) {
    if (!waitFor(fd, POLLOUT, d)) return ETIMEDOUT;
    int err = 0;
    socklen_t el = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
    if (err) return err;
  }
  ::fcntl(fd, F_SETFL, flags);
  return 0;
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool localEndpointPath(const std::string& endpoint, std::string& path) {
  if (endpoint.empty() || !plat::objectPath(endpoint, path)) return false;
  // Strictly less, because the terminating zero needs a place in sun_path too.
  return path.size() < sizeof(sockaddr_un{}.sun_path);
}

int checkLocalPeer(int fd, u32 peerUid) {
  // A socket another user planted in our place never gets what we send (a login above all); a
  // callback goes only to a process of the session's own user. Root is no exception: a member of
  // the server's group may bind the server's name while it is down, and a root client must not
  // log in to him or run what he answers.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return errno;
  // A named uid must match exactly: with 1000 named, even a root peer gets EACCES.
  if (peerUid != kAnyPeerUid) return peer.uid == peerUid ? 0 : EACCES;
  return peer.uid == 0 || peer.uid == ::geteuid() ? 0 : EACCES;
}

int connectLocal(const std::string& path, Deadline d, Fd& out, u32 peerUid) {
  sockaddr_un sa{};
  if (path.size() >= sizeof sa.sun_path) return ENAMETOOLONG;
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  int err = connectWithDeadline(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa, d);
  if (err) return err;
  // out is assigned only after the peer has passed; on a refusal fd closes the connection and out
  // keeps what it held.
  if (int refused = checkLocalPeer(fd.get(), peerUid)) return refused;
  out = std::move(fd);
  return 0;
}

int connectTcp(const std::string& host, u16 port, Deadline d, Fd& out) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return EHOSTUNREACH;
    sa.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
  }
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int err = connectWithDeadline(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa, d);
  if (err) return err;
  out = std::move(fd);
  return 0;
}

IoResult writeAll(int fd, std::span<const u8> data, Deadline d) {
  const u8* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    // MSG_DONTWAIT turns a full send buffer into EAGAIN, so the waiting happens in waitFor under
    // the deadline even on a blocking socket. MSG_NOSIGNAL makes a closed peer an EPIPE instead of
    // a SIGPIPE that could end the process.
    ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (!waitFor(fd, POLLOUT, d)) return IoResult::Timeout;
        continue;
      }
      return errno == EPIPE || errno == ECONNRESET ? IoResult::Eof : IoResult::Error;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return IoResult::Ok;
}

void PduReader::compact(size_t need) {
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // need counts from begin_, the whole PDU and not just its missing part. The buffer only grows,
  // and as callers hold fewer than need bytes, recv always has room; with none it would return 0,
  // which reads as Eof.
  size_t want = need < 16384 ? 16384 : need;
  if (buf_.size() < want) buf_.resize(want);
}

IoResult PduReader::fill(int fd, size_t need, Deadline d) {
  compact(need);
  for (;;) {
    // Wait in poll, not in a blocking receive: a thread blocked in recv on an AF_UNIX socket is
    // woken each time the peer reads what this socket sent, poll only when data comes.
    const bool block = waitInReceive_ && !readable_ && d == Deadline::max();
    if (!block && !readable_ && !waitFor(fd, POLLIN, d)) return IoResult::Timeout;
    // The hint serves one receive. If it was stale, recv gives EAGAIN and the next round polls.
    readable_ = false;
    ssize_t got = ::recv(fd, buf_.data() + end_, buf_.size() - end_, block ? 0 : MSG_DONTWAIT);
    if (got > 0) {
      end_ += static_cast<size_t>(got);
      return IoResult::Ok;
    }
    if (got == 0) return IoResult::Eof;
    if (errno != EINTR && errno != EAGAIN) return IoResult::Error;
  }
}

IoResult PduReader::frameLength(size_t maxFrag, size_t& len) const {
  const u8* h = buf_.data() + begin_;
  // The high half of byte 4 names the sender's integer format. With 0x10 there, length bytes 72, 0
  // read as 72; read big-endian they would be 18432.
  bool be = (h[4] & 0xF0) == 0;
  len = be ? loadBe16(h + 8) : loadLe16(h + 8);
  // A length of 0 let through here would make take return an empty PDU without moving begin_.
  if (len < kPduHeaderBytes) return IoResult::Malformed;
  if (len > maxFrag) return IoResult::TooLong;
  return IoResult::Ok;
}

void PduReader::take(size_t len, std::vector<u8>& out) {
  out.assign(buf_.begin() + static_cast<std::ptrdiff_t>(begin_),
             buf_.begin() + static_cast<std::ptrdiff_t>(begin_ + len));
  begin_ += len;
  if (begin_ == end_) begin_ = end_ = 0;
}

bool PduReader::hasWhole(size_t maxFrag) const {
  size_t len = 0;
  return end_ - begin_ >= kPduHeaderBytes && frameLength(maxFrag, len) == IoResult::Ok &&
         end_ - begin_ >= len;
}

IoResult PduReader::read(int fd, size_t maxFrag, Deadline firstByte, int restMs,
                         std::vector<u8>& out) {
  // Bytes left from an earlier receive mean that this PDU has already begun, so restMs runs from
  // now and firstByte is not used.
  Deadline rest = end_ > begin_ ? deadlineIn(restMs) : Deadline::max();
  while (end_ - begin_ < kPduHeaderBytes) {
    bool started = end_ > begin_;
    IoResult r = fill(fd, kPduHeaderBytes, started ? rest : firstByte);
    if (r != IoResult::Ok) return r;
    if (!started) rest = deadlineIn(restMs);
  }
  size_t len = 0;
  if (IoResult bad = frameLength(maxFrag, len); bad != IoResult::Ok) return bad;
  while (end_ - begin_ < len) {
    IoResult r = fill(fd, len, rest);
    if (r != IoResult::Ok) return r;
  }
  take(len, out);
  return IoResult::Ok;
}

IoResult PduReader::readArrived(int fd, size_t maxFrag, bool& mayReceive, std::vector<u8>& out) {
  for (;;) {
    size_t len = 0;
    if (end_ - begin_ >= kPduHeaderBytes) {
      if (IoResult bad = frameLength(maxFrag, len); bad != IoResult::Ok) return bad;
      if (end_ - begin_ >= len) {
        take(len, out);
        return IoResult::Ok;
      }
    }
    if (!mayReceive) return IoResult::Timeout;
    // No whole PDU is buffered here, so fewer than maxFrag bytes are, and recv has room.
    compact(maxFrag);
    readable_ = false;
    ssize_t got = ::recv(fd, buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT);
    if (got == 0) return IoResult::Eof;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return IoResult::Error;
      mayReceive = false;
      return IoResult::Timeout;
    }
    // A receive that did not fill the space offered has emptied the socket: 500 bytes into 16384
    // clears the flag, a full 16384 leaves it set. The comparison must come before end_ moves.
    if (static_cast<size_t>(got) < buf_.size() - end_) mayReceive = false;
    end_ += static_cast<size_t>(got);
  }
}

}  // namespace plat::rpc
