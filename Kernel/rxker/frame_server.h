// A local socket that serves frames (frame.h): one thread per connection, at most maxConnections
// of them; callers the admit() test refuses are closed at once. Replies go back on the caller's
// connection; the owner may also push a frame to a connection (the broker's wake-up signals and
// questions).
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Kernel/rxker/frame.h"
#include "platform/win/packet_socket.h"

namespace qnrx {

class FrameServer {
 public:
  struct Call {
    u64 connection;
    plat::PeerCredentials peer;
    const Frame& frame;
    int fileFd;  // came with the frame; -1 none; the server closes it after the handler
  };
  // Answers one frame; replyFd (closed by the server after sending) rides along with the reply.
  using Handler = std::function<Frame(const Call& call, int& replyFd)>;
  using Admit = std::function<bool(const plat::PeerCredentials&)>;
  using Closed = std::function<void(u64 connection)>;

  // idleMs: a connection that sends nothing for this long is closed (-1: never).
  FrameServer(Admit admit, Handler handler, Closed closed, u32 maxConnections = 16,
              int idleMs = -1);
  ~FrameServer();  // stops
  FrameServer(const FrameServer&) = delete;
  FrameServer& operator=(const FrameServer&) = delete;

  // Listens on the runtime-directory object name with that file mode. 0 or a Win32 error.
  u32 start(const std::string& name, unsigned mode);
  // Closes the listener and every connection and joins their threads.
  void stop();
  // Sends a frame (with fileFd unless -1) to a connection without waiting for room. 0 or a Win32
  // error.
  u32 push(u64 connection, const Frame& f, int fileFd = -1);
  // True when the connection's peer has received everything sent to it.
  bool peerReadAll(u64 connection);

 private:
  struct Connection {
    plat::PacketSocket socket;
    std::mutex sendLock;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void acceptLoop();
  void serve(u64 id, std::shared_ptr<Connection> c);
  void reapDone();
  std::shared_ptr<Connection> find(u64 connection);

  Admit admit_;
  Handler handler_;
  Closed closed_;
  const u32 maxConnections_;
  const int idleMs_;
  plat::PacketSocket listener_;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  u64 nextId_ = 1;
  std::map<u64, std::shared_ptr<Connection>> connections_;
};

// Callers allowed on the broker's device: root and the account the broker runs as.
bool sameAccountOrRoot(const plat::PeerCredentials& peer, u32 ownUid);

}  // namespace qnrx
