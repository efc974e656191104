// The socket layer under the RPC runtime: AF_UNIX endpoints in the runtime directory, TCP, dead-
// lines, and reading whole PDUs with a bounded fragment length.
#pragma once
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace plat::rpc {

using Clock = std::chrono::steady_clock;

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Deadline for a blocking step; Clock::time_point::max() waits without limit.
using Deadline = Clock::time_point;
inline Deadline deadlineIn(int ms) {
  return ms < 0 ? Deadline::max() : Clock::now() + std::chrono::milliseconds(ms);
}
// Milliseconds left for poll: -1 for no limit, 0 once passed.
int msUntil(Deadline d);

enum class IoResult { Ok, Eof, Timeout, TooLong, Malformed, Error };

// Path of the AF_UNIX socket of a local endpoint; false when the name is not usable (empty, with
// '/', or the path does not fit a socket address).
bool localEndpointPath(const std::string& endpoint, std::string& path);

// Any owner of a local endpoint will do, within the rule of connectLocal.
inline constexpr u32 kAnyPeerUid = 0xFFFFFFFFu;

// Connects with a deadline. 0 or errno; EACCES when the process behind the socket is not peerUid,
// or (without one) neither this account nor root.
int connectLocal(const std::string& path, Deadline d, Fd& out, u32 peerUid = kAnyPeerUid);
// The rule of connectLocal on a connected AF_UNIX socket: 0, EACCES, or the errno of asking.
int checkLocalPeer(int fd, u32 peerUid);
int connectTcp(const std::string& host, u16 port, Deadline d, Fd& out);

// Writes everything before the deadline.
IoResult writeAll(int fd, std::span<const u8> data, Deadline d);

// Reads whole PDUs from one socket. Keeps what a receive brought beyond the current PDU, so one
// receive usually serves a whole PDU. Not thread-safe; one per connection.
class PduReader {
 public:
  // Reads one PDU into out. A fragment length below 16 is Malformed, above maxFrag TooLong
  // (nothing more is read or allocated). firstByte bounds the wait for the PDU to begin, restMs the
  // time for the whole PDU once it has begun.
  IoResult read(int fd, size_t maxFrag, Deadline firstByte, int restMs, std::vector<u8>& out);
  // Reads one PDU that has wholly come, waiting for nothing: Timeout when none has. mayReceive
  // says whether the socket may still hold data; a receive that leaves it empty clears it, so a
  // row of calls costs one receive that finds nothing at most.
  IoResult readArrived(int fd, size_t maxFrag, bool& mayReceive, std::vector<u8>& out);
  // The caller has seen the socket readable: the next read receives without polling first.
  void markReadable() { readable_ = true; }
  // A wait without deadline for a PDU to begin is a blocking receive instead of a poll and a
  // receive. Only for TCP: a thread blocked in a receive on an AF_UNIX socket is also woken each
  // time the peer reads what this socket sent.
  void waitInReceive(bool on) { waitInReceive_ = on; }
  // True when bytes of a next PDU are already buffered.
  bool hasBuffered() const { return end_ > begin_; }
  // True when a next PDU has wholly come and is buffered (a malformed one does not count).
  bool hasWhole(size_t maxFrag) const;

 private:
  IoResult fill(int fd, size_t need, Deadline d);
  // The length of the buffered PDU whose header has come.
  IoResult frameLength(size_t maxFrag, size_t& len) const;
  void take(size_t len, std::vector<u8>& out);
  void compact(size_t need);
  std::vector<u8> buf_;
  size_t begin_ = 0, end_ = 0;
  bool readable_ = false;
  bool waitInReceive_ = false;
};

}  // namespace plat::rpc
