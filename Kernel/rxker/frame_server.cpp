/*
 * Runs one thread that accepts connections and one for each admitted connection, which receives a
 * frame, calls the handler and sends its reply before taking the next. The connections sit in a
 * map under mu_ as shared pointers, so a push from another thread keeps its connection alive even
 * when the map drops it. Replies and pushes take turns through the connection's sendLock. A
 * connection thread cannot join itself; it sets done, and the accept thread or stop joins it.
 */
#include "Kernel/rxker/frame_server.h"

#include <vector>

#include "Kernel/rxker/qnrx_records.h"
#include "platform/win/win_error.h"

namespace qnrx {
namespace {
constexpr int kReplySendMs = 5000;  // a peer that reads nothing for this long is dropped
}

bool sameAccountOrRoot(const plat::PeerCredentials& peer, u32 ownUid) {
  return peer.uid == 0 || peer.uid == ownUid;
}

FrameServer::FrameServer(Admit admit, Handler handler, Closed closed, u32 maxConnections,
                         int idleMs)
    : admit_(std::move(admit)),
      handler_(std::move(handler)),
      closed_(std::move(closed)),
      maxConnections_(maxConnections),
      idleMs_(idleMs) {}

FrameServer::~FrameServer() { stop(); }

u32 FrameServer::start(const std::string& name, unsigned mode) {
  if (u32 rc = plat::PacketSocket::listen(name, mode, listener_)) return rc;
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return 0;
}

void FrameServer::stop() {
  stopping_ = true;
  listener_.shutdown();
  // Joined before the map is emptied, so no connection can be added behind stop's back.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::map<u64, std::shared_ptr<Connection>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taken out under the lock but joined without it: a connection thread may need mu_ for a push
    // from its handler, and joining with mu_ held would then never end.
    all.swap(connections_);
  }
  for (auto& [id, c] : all) c->socket.shutdown();
  for (auto& [id, c] : all)
    if (c->thread.joinable()) c->thread.join();
  listener_.close();
}

void FrameServer::reapDone() {
  std::vector<std::shared_ptr<Connection>> ended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second->done) {
        ended.push_back(it->second);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : ended)
    if (c->thread.joinable()) c->thread.join();
}

void FrameServer::acceptLoop() {
  while (!stopping_) {
    plat::PacketSocket s;
    u32 rc = listener_.accept(-1, s);
    if (rc != 0) {
      if (rc == plat::kErrWaitTimeout) continue;
      return;  // shut down
    }
    // Comes before the limit is checked, so ended connections do not use up places.
    reapDone();
    plat::PeerCredentials peer;
    if (!s.peerCredentials(peer) || !admit_(peer)) continue;  // closed on scope exit
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || connections_.size() >= maxConnections_) continue;
    auto c = std::make_shared<Connection>();
    c->socket = std::move(s);
    // Ids start at 1 and are not reused, which leaves 0 free for the broker's "no peer".
    const u64 id = nextId_++;
    // Entered before the thread starts, so a push from the first handler call finds the
    // connection.
    connections_[id] = c;
    c->thread = std::thread([this, id, c, peer] {
      (void)peer;
      serve(id, c);
    });
  }
}

void FrameServer::serve(u64 id, std::shared_ptr<Connection> c) {
  plat::PeerCredentials peer;
  c->socket.peerCredentials(peer);
  std::vector<u8> bytes;
  for (;;) {
    int fd = -1;
    u32 rc = c->socket.receive(bytes, kMaxFrameSize, idleMs_, &fd);
    // The frame was larger than the limit. Datagrams keep their boundaries, so the next one can
    // still be read and the connection goes on.
    if (rc == plat::kErrMoreData) {
      Frame bad;
      bad.status = kStatusInvalidParameter;
      std::lock_guard<std::mutex> lock(c->sendLock);
      if (c->socket.send(encodeFrame(bad), -1, kReplySendMs)) break;
      continue;
    }
    if (rc != 0) break;
    auto frame = parseFrame(bytes);
    Frame reply;
    int replyFd = -1;
    if (!frame) {
      reply.status = kStatusInvalidParameter;
    } else {
      // The call refers to this loop's frame and descriptor; a handler that needs either later
      // must make its own copy.
      reply = handler_(Call{id, peer, *frame, fd}, replyFd);
    }
    plat::closeDescriptor(fd);
    u32 sent;
    {
      std::lock_guard<std::mutex> lock(c->sendLock);
      sent = c->socket.send(encodeFrame(reply), replyFd, kReplySendMs);
    }
    plat::closeDescriptor(replyFd);
    if (sent) break;
  }
  // Told before the shutdown below, so the owner has let go of this id before that shutdown lets
  // the peer see the end and connect again under a new one.
  if (closed_) closed_(id);
  // The socket is closed only when the next caller is accepted; until then the peer would wait on
  // a connection nobody reads. Shut down, it sees the end now and can connect again.
  c->socket.shutdown();
  // Last step, so whoever sees done and joins the thread waits only for its return.
  c->done = true;
}

std::shared_ptr<FrameServer::Connection> FrameServer::find(u64 connection) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = connections_.find(connection);
  return it == connections_.end() ? nullptr : it->second;
}

u32 FrameServer::push(u64 connection, const Frame& f, int fileFd) {
  std::shared_ptr<Connection> c = find(connection);
  if (!c) return plat::kErrBrokenPipe;
  const std::vector<u8> bytes = encodeFrame(f);
  std::lock_guard<std::mutex> lock(c->sendLock);
  // A time limit of 0 makes a full socket an error at once instead of holding up the broker's
  // caller.
  return c->socket.send(bytes, fileFd, 0);
}

bool FrameServer::peerReadAll(u64 connection) {
  std::shared_ptr<Connection> c = find(connection);
  // An unknown connection counts as not having read, so a question to a lost monitor is not taken
  // as fetched.
  return c && c->socket.peerReadAll();
}

}  // namespace qnrx
