// Local message sockets (AF_UNIX SOCK_SEQPACKET) named in the runtime directory: each send is one
// whole message, an open file can travel with it (SCM_RIGHTS), and the listener learns who is
// calling from the kernel (SO_PEERCRED). For control devices whose callers must be told apart.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace plat {

struct PeerCredentials {
  i32 pid = -1;
  u32 uid = 0xFFFFFFFFu;
  u32 gid = 0xFFFFFFFFu;
};

class PacketSocket {
 public:
  PacketSocket() = default;
  PacketSocket(PacketSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  PacketSocket& operator=(PacketSocket&& o) noexcept;
  PacketSocket(const PacketSocket&) = delete;
  PacketSocket& operator=(const PacketSocket&) = delete;
  ~PacketSocket() { close(); }

  // Listens on the object `name` of the runtime directory with the file mode given. 183 when a live
  // listener holds the name; a stale socket file, or one whose listener is another user (not
  // root), is replaced; anything else there is left alone (183).
  static u32 listen(std::string_view name, unsigned mode, PacketSocket& out);
  // Connects to the object `name`; 5 when its listener is neither root nor this process's user.
  static u32 connect(std::string_view name, PacketSocket& out);

  // Waits up to timeoutMs (-1: no limit) for a caller. 0, kErrWaitTimeout, or the error (after
  // shutdown(): kErrBrokenPipe).
  u32 accept(int timeoutMs, PacketSocket& out);
  bool peerCredentials(PeerCredentials& out) const;

  // Sends one message, with fileFd (unless -1) as an open file. Waits up to timeoutMs for room
  // (0: not at all). 0, kErrWaitTimeout or the error (kErrBrokenPipe when the peer is gone).
  u32 send(std::span<const u8> message, int fileFd, int timeoutMs);
  // Receives one message of at most maxSize bytes; a longer one is dropped whole and gives
  // kErrMoreData. An open file that came with it goes to *fileFd (owned by the caller; -1 none;
  // with fileFd null it is closed). kErrHandleEof when the peer closed; kErrWaitTimeout.
  u32 receive(std::vector<u8>& message, size_t maxSize, int timeoutMs, int* fileFd);
  // True when the peer has received every message sent on this connection so far.
  bool peerReadAll() const;

  // Ends both directions: a thread blocked in accept or receive returns.
  void shutdown();
  void close();
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A second descriptor of the same open file (close-on-exec), or -1.
int duplicateDescriptor(int fd);
void closeDescriptor(int fd);
// The path an open descriptor was opened by, from /proc/self/fd; empty when unknown.
std::string descriptorPath(int fd);

}  // namespace plat
