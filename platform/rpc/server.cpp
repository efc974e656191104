#include "platform/rpc/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/rpc/epm.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_status.h"
#include "platform/rpc/socket.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/same_file.h"

namespace plat::rpc {
namespace {

std::atomic<u16> gEpmPort{0};

// Feature bits we grant in a bind-time negotiation: a connection survives an orphaned call.
constexpr u16 kSupportedFeatures = 0x2;
constexpr size_t kMaxContextsPerConnection = 64;
constexpr u16 kReasonLocalLimitExceeded = 3;
// Answers gathered for one write at most.
constexpr size_t kGatheredAnswers = 64u << 10;

// The supplementary groups of a local peer as they were when it connected; empty when the kernel
// cannot tell.
std::vector<u32> peerGroups(int fd) {
  std::vector<gid_t> groups(64);
  socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) != 0) {
    if (errno != ERANGE) return {};
    groups.resize(len / sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) != 0) return {};
  }
  groups.resize(len / sizeof(gid_t));
  return {groups.begin(), groups.end()};
}

u16 clampFrag(u32 v) { return static_cast<u16>(std::clamp<u32>(v, kMinFragSize, 0xFFFF)); }

bool syntaxMatches(const SyntaxId& registered, const SyntaxId& asked) {
  return registered.uuid == asked.uuid && registered.major == asked.major &&
         asked.minor <= registered.minor;
}

}  // namespace

u16 endpointMapperPort() {
  u16 p = gEpmPort.load();
  if (p) return p;
  if (const char* e = std::getenv("QUARN32_EPM_PORT")) {
    long v = std::strtol(e, nullptr, 10);
    if (v > 0 && v < 65536) return static_cast<u16>(v);
  }
  return 135;
}

void setEndpointMapperPort(u16 port) { gEpmPort = port; }

// One connection: binds, contexts, reassembly of requests, dispatch, fragmented answers.
struct ServerConnState {
  bool bound = false;
  std::vector<std::pair<u16, std::shared_ptr<const Interface>>> contexts;
  u16 xmitFrag = kMinFragSize;
  u32 assocGroup = 0;
  bool inCall = false;
  u32 callId = 0;
  u16 contextId = 0;
  u16 opnum = 0;
  bool bigEndian = false;
  std::vector<u8> stub;
  bool begun = false;  // a PDU has come on this connection
  // A new connection that sends nothing, or a call stopped half way, ends here.
  Deadline quiet{};
};

struct ServerConnection {
  Fd fd;  // closed by the connection's thread as soon as it ends, under io and Impl::mu
  PeerIdentity peer;
  void* listener = nullptr;  // Impl::Listener
  u64 peerKey = 0;
  std::string secondaryAddress;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<bool> loggedIn{false};
  bool evicted = false;  // under Impl::mu: cut to make room
  Deadline loginDeadline = Deadline::max();
  // Whoever serves the connection, its thread or a lessee, holds io; the state below is under it.
  std::mutex io;
  // A leasable connection's thread waits here; a lessee asks it for no events while it serves.
  Fd ep;
  bool leased = false;
  bool threadWaits = false;            // the thread waits for the lease to end
  std::condition_variable leaseEnded;  // under io
  bool failed = false;                 // a lessee found the connection broken; its thread ends it
  ServerConnState st;
  PduReader reader;
  std::vector<u8> frame;  // the PDU being handled, kept for its capacity
  std::vector<u8> answers;  // written yet: gathered while further calls wait in the buffer
};

struct Server::Impl {
  struct Listener {
    Fd fd;
    Transport transport = Transport::Local;
    std::string endpoint;  // local name, or the port in decimal
    std::string path;      // local socket path, unlinked at stop while it is still this socket
    struct stat socket {};
    u16 port = 0;
    bool epm = false;
    std::thread thread;
    // Under Impl::mu: connections served, in all and per peer.
    u32 active = 0;
    std::map<u64, u32> perPeer;
  };
  using Conn = ServerConnection;

  ServerConfig cfg;
  mutable std::mutex mu;  // interfaces, listeners, connections
  std::vector<std::shared_ptr<const Interface>> ifaces;
  std::list<std::unique_ptr<Listener>> listeners;
  std::list<std::unique_ptr<Conn>> conns;
  Fd stopRead, stopWrite;
  std::atomic<bool> stopping{false};
  std::atomic<u64> nextConnId{0};
  std::atomic<u32> nextAssocGroup{0x1000};
  std::atomic<u64> pendingBytes{0};  // request bytes of unfinished calls, all connections
  // Kept open so a full descriptor table still lets the accept loop take and close a connection.
  Fd reserve;
  bool epmRegistered = false;
  std::function<void(const PeerIdentity&)> closedHandler;

  // Servers whose TCP endpoints every endpoint mapper of this process names besides its own.
  static std::mutex announcedMu;
  static std::vector<std::weak_ptr<Impl>> announced;

  std::shared_ptr<const Interface> findInterface(const SyntaxId& s) {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& i : ifaces) {
      if (syntaxMatches(i->syntax, s)) return i;
    }
    return nullptr;
  }

  u32 startListener(std::unique_ptr<Listener> l) {
    Listener* raw = l.get();
    std::lock_guard<std::mutex> lock(mu);
    if (stopping) return kRpcServerUnavailable;
    raw->thread = std::thread([this, raw] { acceptLoop(*raw); });
    listeners.push_back(std::move(l));
    return kRpcOk;
  }

  void reapLocked() {
    for (auto it = conns.begin(); it != conns.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }

  static u64 peerKeyOf(const PeerIdentity& p) {
    return p.transport == Transport::Local ? (u64{1} << 32) | p.uid : p.peerAddress;
  }

  // Waits on the stop pipe for ms; true when the server stops.
  bool pause(int ms) {
    pollfd p{stopRead.get(), POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 || stopping;
  }

  void acceptLoop(Listener& l) {
    int backoffMs = 10;
    for (;;) {
      pollfd p[2] = {{l.fd.get(), POLLIN, 0}, {stopRead.get(), POLLIN, 0}};
      int n = ::poll(p, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || stopping || (p[1].revents & POLLIN)) return;
      if (!(p[0].revents & POLLIN)) continue;
      Fd fd(::accept4(l.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd.valid()) {
        int err = errno;
        if (err == EMFILE || err == ENFILE) {
          // Out of descriptors: the reserve lets the waiting connection be taken and closed, so
          // the listener does not spin on it; then wait longer each time before the next.
          std::lock_guard<std::mutex> lock(mu);
          reserve.reset();
          Fd(::accept4(l.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
          reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        if ((err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) && pause(backoffMs))
          return;
        backoffMs = std::min(backoffMs * 2, 1000);
        continue;
      }
      backoffMs = 10;
      auto c = std::make_unique<Conn>();
      c->peer.transport = l.transport;
      c->peer.connectionId = ++nextConnId;
      if (l.transport == Transport::Local) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
          c->peer.pid = cred.pid;
          c->peer.uid = cred.uid;
          c->peer.gid = cred.gid;
          c->peer.groups = peerGroups(fd.get());
        }
      } else {
        int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (::getpeername(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0) {
          c->peer.peerAddress = a.sin_addr.s_addr;
          c->peer.peerPort = ntohs(a.sin_port);
        }
        len = sizeof a;
        if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0) {
          c->peer.localAddress = a.sin_addr.s_addr;
          c->peer.localPort = ntohs(a.sin_port);
        }
      }
      c->secondaryAddress = l.endpoint;
      c->listener = &l;
      c->peerKey = peerKeyOf(c->peer);
      c->fd = std::move(fd);
      if (cfg.leasable) {
        c->ep.reset(::epoll_create1(EPOLL_CLOEXEC));
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        if (!c->ep.valid() || ::epoll_ctl(c->ep.get(), EPOLL_CTL_ADD, c->fd.get(), &ev) != 0)
          continue;  // closes the socket
      }
      std::lock_guard<std::mutex> lock(mu);
      reapLocked();
      // Each listener has its own limit, so the endpoint mapper and the local endpoint stay
      // reachable whatever happens on TCP, and one peer gets only a share of each.
      u32& mine = l.perPeer[c->peerKey];
      if (!stopping && mine < cfg.maxConnectionsPerPeer && l.active >= cfg.maxConnections)
        evictOldestLocked(l);
      if (stopping || l.active >= cfg.maxConnections || mine >= cfg.maxConnectionsPerPeer) {
        if (mine == 0) l.perPeer.erase(c->peerKey);
        continue;  // closes the socket
      }
      if (cfg.loginTimeoutMs > 0) c->loginDeadline = deadlineIn(cfg.loginTimeoutMs);
      ++l.active;
      ++mine;
      Conn* raw = c.get();
      raw->thread = std::thread([this, raw] {
        serve(*raw);
        ended(*raw);
      });
      conns.push_back(std::move(c));
    }
  }

  // Cuts the listener's oldest connection that is not logged in and gives its place to the next:
  // its thread, woken by the shutdown, ends it soon after.
  void evictOldestLocked(Listener& l) {
    for (auto& c : conns) {
      if (c->listener != &l || c->done || c->evicted || c->loggedIn || !c->fd.valid()) continue;
      c->evicted = true;
      ::shutdown(c->fd.get(), SHUT_RDWR);
      --l.active;
      auto it = l.perPeer.find(c->peerKey);
      if (it != l.perPeer.end() && --it->second == 0) l.perPeer.erase(it);
      return;
    }
  }

  // The end of a connection's thread: its descriptors and its place in the limits go at once; a
  // leasable connection's set does not wait for the next accepted connection to reap the thread.
  void ended(Conn& c) {
    {
      std::lock_guard io(c.io);  // a lessee that still holds the connection reads them under io
      std::lock_guard<std::mutex> lock(mu);
      c.fd.reset();
      c.ep.reset();
      Listener& l = *static_cast<Listener*>(c.listener);
      if (!c.evicted) {  // an evicted one gave up its place already
        --l.active;
        auto it = l.perPeer.find(c.peerKey);
        if (it != l.perPeer.end() && --it->second == 0) l.perPeer.erase(it);
      }
    }
    if (closedHandler) {
      try {
        closedHandler(c.peer);
      } catch (...) {
      }
    }
    c.done = true;
  }

  // Gives back the request bytes a connection holds for its unfinished call.
  void dropStub(ServerConnState& st) {
    pendingBytes -= st.stub.size();
    st.stub.clear();
    if (st.stub.capacity() > (64u << 10)) st.stub.shrink_to_fit();
  }

  // While whole calls wait in the buffer behind the one answered, its answer waits too and goes
  // out with theirs: a peer that posts many calls at once gets their answers in one write, in
  // order. The gathered answers are written before the connection waits for anything.
  bool send(Conn& c, const std::vector<u8>& frame) {
    if (c.reader.hasWhole(cfg.maxFrag) && c.answers.size() < kGatheredAnswers) {
      c.answers.insert(c.answers.end(), frame.begin(), frame.end());
      return true;
    }
    if (c.answers.empty())
      return writeAll(c.fd.get(), frame, deadlineIn(cfg.sendTimeoutMs)) == IoResult::Ok;
    c.answers.insert(c.answers.end(), frame.begin(), frame.end());
    return sendGathered(c);
  }

  bool sendGathered(Conn& c) {
    if (c.answers.empty()) return true;
    const bool ok = writeAll(c.fd.get(), c.answers, deadlineIn(cfg.sendTimeoutMs)) == IoResult::Ok;
    c.answers.clear();
    if (c.answers.capacity() > kGatheredAnswers * 2) c.answers.shrink_to_fit();
    return ok;
  }

  void serve(Conn& c) {
    c.st.quiet = deadlineIn(cfg.idleTimeoutMs);
    if (c.ep.valid())
      serveLeasable(c);
    else
      serveCalls(c);
    std::lock_guard io(c.io);
    // Answers to the calls served before the end are still theirs.
    if (c.fd.valid() && !c.failed) sendGathered(c);
    dropStub(c.st);
  }

  void serveCalls(Conn& c) {
    std::vector<u8> frame;
    c.reader.waitInReceive(c.peer.transport == Transport::Tcp);
    for (;;) {
      // A connection that sends nothing, or stops in the middle of a call, is cut after the idle
      // time; between calls a client may keep its connection as long as it likes.
      Deadline first = !c.st.begun || c.st.inCall ? deadlineIn(cfg.idleTimeoutMs) : Deadline::max();
      // Until a login is made on it, a connection lives no longer than the login time.
      const bool loginBound = !c.loggedIn && c.loginDeadline < first;
      if (loginBound) first = c.loginDeadline;
      if (!c.reader.hasWhole(cfg.maxFrag) && !sendGathered(c)) return;
      IoResult r = c.reader.read(c.fd.get(), cfg.maxFrag, first, cfg.receiveTimeoutMs, frame);
      if (r == IoResult::Timeout && loginBound && c.loggedIn && !c.reader.hasBuffered()) continue;
      if (r != IoResult::Ok) return;
      if (!handle(c, frame)) return;
    }
  }

  // The thread of a leasable connection waits in the connection's own epoll set, from which a
  // lessee takes the socket while it serves it; it wakes at the idle time at the latest to see
  // whether a silent or half-done call is to end, as the lessee may have left one.
  void serveLeasable(Conn& c) {
    std::vector<u8>& frame = c.frame;  // used under io
    for (;;) {
      int waitMs;
      {
        std::lock_guard io(c.io);
        if (c.failed) return;
        waitMs = c.leased || (c.st.begun && !c.st.inCall) ? cfg.idleTimeoutMs : msUntil(c.st.quiet);
        if (!c.loggedIn && c.loginDeadline != Deadline::max())
          waitMs = std::min(waitMs, msUntil(c.loginDeadline));
      }
      epoll_event ev{};
      int n = ::epoll_wait(c.ep.get(), &ev, 1, waitMs);
      if (n < 0 && errno != EINTR) return;
      std::unique_lock io(c.io);
      if (c.leased) {
        // A hang-up is told even while no events are asked for: the thread waits for the lessee
        // rather than wake again and again.
        c.threadWaits = true;
        c.leaseEnded.wait(io, [&] { return !c.leased || c.failed; });
        c.threadWaits = false;
      }
      if (c.failed) return;
      if ((!c.st.begun || c.st.inCall) && Clock::now() >= c.st.quiet) return;
      if (!c.loggedIn && Clock::now() >= c.loginDeadline) return;
      if (n <= 0) continue;
      // What has come is served; a lessee may have taken it all meanwhile, and then the thread
      // waits again without holding the connection.
      bool mayReceive = true;
      for (;;) {
        IoResult r = c.reader.readArrived(c.fd.get(), cfg.maxFrag, mayReceive, frame);
        if (r == IoResult::Timeout) {
          if (!sendGathered(c)) return;
          if (!c.reader.hasBuffered()) break;
          // A PDU has begun: the rest is waited for as on any connection.
          r = c.reader.read(c.fd.get(), cfg.maxFrag, c.st.quiet, cfg.receiveTimeoutMs, frame);
        }
        if (r != IoResult::Ok || !handle(c, frame)) return;
        c.st.quiet = deadlineIn(cfg.idleTimeoutMs);
      }
    }
  }

  // Handles one PDU of the connection (under its io); false when the connection is to end.
  bool handle(Conn& c, std::span<const u8> frame) {
    ServerConnState& st = c.st;
    st.begun = true;
    PduHeader h;
    decodeHeader(frame, h);
    if (h.version != 5 || h.versionMinor > 1) {
      if (h.type == PType::Bind) send(c, encodeBindNak(h.callId, kNakProtocolVersionNotSupported));
      return false;
    }
    switch (h.type) {
      case PType::Bind:
      case PType::AlterContext:
        return onBind(c, st, h, frame);
      case PType::Request:
        return onRequest(c, st, h, frame);
      case PType::Orphaned:
        st.inCall = false;
        dropStub(st);
        return true;
      case PType::CoCancel:
      case PType::Auth3:
      case PType::Shutdown:
        return true;
      default:
        return false;  // not a PDU a client sends
    }
  }

  // Takes the idle connections out of their threads' wait for a lessee. The sockets stay in their
  // threads' sets, asking for no events: two changes of a registration cost less than a removal
  // and a new registration.
  std::vector<Conn*> lease() {
    std::vector<Conn*> out;
    std::lock_guard<std::mutex> lock(mu);
    if (stopping) return out;
    for (auto& c : conns) {
      if (!c->ep.valid() || c->done) continue;
      std::unique_lock io(c->io, std::try_to_lock);
      if (!io || c->leased || c->failed || !c->fd.valid()) continue;
      epoll_event none{};
      if (::epoll_ctl(c->ep.get(), EPOLL_CTL_MOD, c->fd.get(), &none) != 0) continue;
      c->leased = true;
      out.push_back(c.get());
    }
    return out;
  }

  void giveBack(Conn& c) {
    std::lock_guard io(c.io);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    if (::epoll_ctl(c.ep.get(), EPOLL_CTL_MOD, c.fd.get(), &ev) != 0 && !c.failed) {
      // Without its socket the thread would never wake for it again.
      c.failed = true;
      ::shutdown(c.fd.get(), SHUT_RDWR);
    }
    c.leased = false;
    if (c.threadWaits) c.leaseEnded.notify_one();
  }

  // A lessee serves the PDUs that have wholly come, waiting for nothing; a connection found
  // broken is shut down, so that its thread ends it once it is given back. False then.
  bool serveArrived(Conn& c) {
    std::lock_guard io(c.io);
    if (c.failed) return false;
    std::vector<u8>& frame = c.frame;
    bool mayReceive = true;
    for (;;) {
      IoResult r = c.reader.readArrived(c.fd.get(), cfg.maxFrag, mayReceive, frame);
      if (r == IoResult::Timeout && sendGathered(c)) return true;
      if (r != IoResult::Ok || !handle(c, frame)) {
        if (r != IoResult::Timeout) sendGathered(c);
        c.failed = true;
        ::shutdown(c.fd.get(), SHUT_RDWR);
        return false;
      }
      c.st.quiet = deadlineIn(cfg.idleTimeoutMs);
    }
  }

  bool onBind(Conn& c, ServerConnState& st, const PduHeader& h, std::span<const u8> frame) {
    bool alter = h.type == PType::AlterContext;
    if (alter && !st.bound) return false;  // alter_context only on a bound connection
    // Bound once: a second bind is refused, the association stays.
    if (!alter && st.bound) return send(c, encodeBindNak(h.callId, kNakNotSpecified));
    BindPdu b;
    if (!decodeBind(frame, b)) {
      if (alter) return false;
      return send(c, encodeBindNak(h.callId, kNakNotSpecified));
    }
    if (h.authLength && !alter) {
      return send(c, encodeBindNak(h.callId, kNakAuthTypeNotRecognized));
    }
    BindAckPdu ack;
    if (!alter) {
      st.xmitFrag = clampFrag(std::min<u32>(b.maxRecv, cfg.maxFrag));
      st.assocGroup = b.assocGroup ? b.assocGroup : nextAssocGroup++;
      ack.secondaryAddress = c.secondaryAddress;
    }
    ack.maxXmit = st.xmitFrag;
    ack.maxRecv = clampFrag(std::min<u32>(alter ? cfg.maxFrag : b.maxXmit, cfg.maxFrag));
    ack.assocGroup = st.assocGroup;
    for (const auto& ctx : b.contexts) {
      ContextResult r;
      u16 bits = 0;
      auto iface = findInterface(ctx.abstract);
      bool ndr =
          std::find(ctx.transfers.begin(), ctx.transfers.end(), ndrSyntax()) != ctx.transfers.end();
      if (ctx.transfers.size() == 1 && isFeatureNegotiation(ctx.transfers[0], bits)) {
        r.result = kNegotiateAck;
        r.reason = bits & kSupportedFeatures;
      } else if (!iface) {
        r.result = kProviderRejection;
        r.reason = kAbstractSyntaxNotSupported;
      } else if (!ndr) {
        r.result = kProviderRejection;
        r.reason = kTransferSyntaxesNotSupported;
      } else {
        auto it = std::find_if(st.contexts.begin(), st.contexts.end(),
                               [&](const auto& p) { return p.first == ctx.contextId; });
        if (it != st.contexts.end()) {
          it->second = iface;
        } else if (st.contexts.size() < kMaxContextsPerConnection) {
          st.contexts.emplace_back(ctx.contextId, iface);
        } else {
          r.result = kProviderRejection;
          r.reason = kReasonLocalLimitExceeded;
        }
        if (r.result == kAcceptance) r.transfer = ndrSyntax();
      }
      ack.results.push_back(r);
    }
    st.bound = true;
    return send(c, encodeBindAck(alter ? PType::AlterContextResp : PType::BindAck, h.callId, ack));
  }

  bool onRequest(Conn& c, ServerConnState& st, const PduHeader& h, std::span<const u8> frame) {
    RequestPdu q;
    if (!decodeRequest(frame, q)) return false;
    if (h.flags & kFirstFrag) {
      if (st.inCall) return false;  // interleaved calls are not negotiated
      st.inCall = true;
      st.callId = h.callId;
      st.contextId = q.contextId;
      st.opnum = q.opnum;
      st.bigEndian = h.bigEndian();
      dropStub(st);
    } else if (!st.inCall || st.callId != h.callId) {
      return false;
    }
    if (q.stub.size() > cfg.maxCallSize - st.stub.size()) return false;
    // All unfinished calls together hold a bounded number of bytes; past it the connection that
    // wants more goes.
    if (pendingBytes.fetch_add(q.stub.size()) + q.stub.size() > cfg.maxPendingBytes) {
      pendingBytes -= q.stub.size();
      return false;
    }
    st.stub.insert(st.stub.end(), q.stub.begin(), q.stub.end());
    if (!(h.flags & kLastFrag)) return true;
    st.inCall = false;
    return dispatch(c, st);
  }

  bool fault(Conn& c, const ServerConnState& st, u32 status, bool executed) {
    FaultPdu f;
    f.contextId = st.contextId;
    f.status = status;
    u8 flags = kFirstFrag | kLastFrag | (executed ? 0 : kDidNotExecute);
    return send(c, encodeFault(st.callId, flags, f));
  }

  bool dispatch(Conn& c, ServerConnState& st) {
    auto it = std::find_if(st.contexts.begin(), st.contexts.end(),
                           [&](const auto& p) { return p.first == st.contextId; });
    if (it == st.contexts.end()) return fault(c, st, kNcaUnknownInterface, false);
    const Interface& iface = *it->second;
    if (st.opnum >= iface.opCount) return fault(c, st, kNcaOpRangeError, false);
    std::vector<u8> out;
    u32 status;
    try {
      CallContext call{c.peer, st.opnum, st.bigEndian};
      status = iface.dispatch(call, st.stub, out);
    } catch (...) {
      status = kNcaFaultUnspec;
    }
    dropStub(st);
    if (status != 0) return fault(c, st, status, status == kBadStubData);
    // Fragment bodies stay multiples of 8 so NDR alignment holds across fragments.
    size_t chunk = ((st.xmitFrag - kResponseHeaderSize) / 8) * 8;
    size_t off = 0;
    do {
      size_t n = std::min(chunk, out.size() - off);
      ResponsePdu r;
      r.allocHint = static_cast<u32>(out.size() - off);
      r.contextId = st.contextId;
      r.stub = std::span<const u8>(out).subspan(off, n);
      u8 flags =
          static_cast<u8>((off == 0 ? kFirstFrag : 0) | (off + n == out.size() ? kLastFrag : 0));
      if (!send(c, encodeResponse(st.callId, flags, r))) return false;
      off += n;
    } while (off < out.size());
    return true;
  }

  // ept_map over the registered interfaces and this server's TCP endpoints.
  u32 eptMap(const CallContext& call, std::span<const u8> in, std::vector<u8>& out) {
    EptMapRequest req;
    if (!decodeEptMapRequest(in, call.bigEndian, req) || req.maxTowers > kMaxTowers) {
      return kBadStubData;
    }
    std::vector<std::vector<u8>> towers;
    TcpTower asked;
    if (req.hasTower && decodeTcpTower(req.tower, asked) && asked.transfer == ndrSyntax() &&
        !(asked.iface == epmInterface())) {
      std::vector<std::shared_ptr<Impl>> servers;
      {
        std::lock_guard<std::mutex> lock(Impl::announcedMu);
        for (const auto& w : Impl::announced)
          if (auto s = w.lock(); s && s.get() != this) servers.push_back(std::move(s));
      }
      auto add = [&](Impl& server) {
        if (!server.findInterface(asked.iface)) return;
        for (u16 port : server.tcpPorts()) {
          if (towers.size() >= req.maxTowers) break;
          TcpTower t{asked.iface, ndrSyntax(), port, call.peer.localAddress};
          towers.push_back(encodeTcpTower(t));
        }
      };
      add(*this);
      for (const auto& s : servers) add(*s);
    }
    out = encodeEptMapResponse(towers, req.maxTowers, towers.empty() ? kEptNotRegistered : 0);
    return 0;
  }

  std::vector<u16> tcpPorts() const {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<u16> ports;
    for (const auto& l : listeners) {
      if (l->transport == Transport::Tcp && !l->epm) ports.push_back(l->port);
    }
    return ports;
  }
};

std::mutex Server::Impl::announcedMu;
std::vector<std::weak_ptr<Server::Impl>> Server::Impl::announced;

Server::Server(ServerConfig config) : impl_(std::make_shared<Impl>()) {
  if (config.maxFrag < kMinFragSize) config.maxFrag = kMinFragSize;
  impl_->cfg = config;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) == 0) {
    impl_->stopRead.reset(p[0]);
    impl_->stopWrite.reset(p[1]);
  }
  impl_->reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

Server::~Server() { stop(); }

void Server::setConnectionClosedHandler(std::function<void(const PeerIdentity&)> handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->closedHandler = std::move(handler);
}

u32 Server::registerInterface(Interface iface) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (const auto& i : impl_->ifaces) {
    if (i->syntax.uuid == iface.syntax.uuid && i->syntax.major == iface.syntax.major) {
      return kRpcAlreadyRegistered;
    }
  }
  impl_->ifaces.push_back(std::make_shared<const Interface>(std::move(iface)));
  return kRpcOk;
}

void Server::unregisterInterface(const SyntaxId& syntax) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::erase_if(impl_->ifaces, [&](const auto& i) { return i->syntax == syntax; });
}

u32 Server::listenLocal(const std::string& endpoint) {
  std::string path;
  if (!localEndpointPath(endpoint, path)) return kRpcInvalidEndpointFormat;
  if (plat::ensureRuntimeDirectory() != 0) return kRpcCantCreateEndpoint;
  struct stat sb;
  if (::lstat(path.c_str(), &sb) == 0) {
    // Only a live endpoint of this account keeps the name. A stale socket goes, and so does a
    // name another user took in our place where we may remove it (the directory's owner may; in
    // a sticky directory nobody else): otherwise the bind below finds it taken.
    Fd probe;
    if (connectLocal(path, deadlineIn(500), probe, ::geteuid()) == 0) return kRpcDuplicateEndpoint;
    if (!S_ISSOCK(sb.st_mode) && sb.st_uid == ::geteuid()) return kRpcDuplicateEndpoint;
    ::unlink(path.c_str());
  }
  auto l = std::make_unique<Impl::Listener>();
  l->fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!l->fd.valid()) return kRpcCantCreateEndpoint;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  if (::bind(l->fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return errno == EADDRINUSE ? kRpcDuplicateEndpoint : kRpcCantCreateEndpoint;
  }
  ::chmod(path.c_str(), 0660);
  if (::listen(l->fd.get(), SOMAXCONN) != 0 || ::lstat(path.c_str(), &sb) != 0) {
    ::unlink(path.c_str());
    return kRpcCantCreateEndpoint;
  }
  l->transport = Transport::Local;
  l->endpoint = endpoint;
  l->path = path;
  l->socket = sb;
  u32 rc = impl_->startListener(std::move(l));
  if (rc) ::unlink(path.c_str());
  return rc;
}

static u32 openTcp(u16 port, bool loopbackOnly, Fd& fd, u16& bound) {
  fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return kRpcCantCreateEndpoint;
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return errno == EADDRINUSE ? kRpcDuplicateEndpoint : kRpcCantCreateEndpoint;
  }
  socklen_t len = sizeof sa;
  if (::listen(fd.get(), SOMAXCONN) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return kRpcCantCreateEndpoint;
  }
  bound = ntohs(sa.sin_port);
  return kRpcOk;
}

u32 Server::listenTcp(u16 port, u16* boundPort, bool loopbackOnly) {
  auto l = std::make_unique<Impl::Listener>();
  u32 rc = openTcp(port, loopbackOnly, l->fd, l->port);
  if (rc) return rc;
  l->transport = Transport::Tcp;
  l->endpoint = std::to_string(l->port);
  if (boundPort) *boundPort = l->port;
  return impl_->startListener(std::move(l));
}

u32 Server::serveEndpointMapper(std::optional<u16> port, u16* boundPort, bool loopbackOnly) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (!impl_->epmRegistered) {
      Impl* impl = impl_.get();
      auto iface = std::make_shared<Interface>();
      iface->syntax = epmInterface();
      iface->opCount = kEptMapOpnum + 1;
      iface->dispatch = [impl](const CallContext& call, std::span<const u8> in,
                               std::vector<u8>& out) -> u32 {
        if (call.opnum != kEptMapOpnum) return kNcaOpRangeError;
        return impl->eptMap(call, in, out);
      };
      impl_->ifaces.push_back(std::move(iface));
      impl_->epmRegistered = true;
    }
  }
  auto l = std::make_unique<Impl::Listener>();
  u32 rc = openTcp(port ? *port : endpointMapperPort(), loopbackOnly, l->fd, l->port);
  if (rc) return rc;
  l->transport = Transport::Tcp;
  l->endpoint = std::to_string(l->port);
  l->epm = true;
  if (boundPort) *boundPort = l->port;
  return impl_->startListener(std::move(l));
}

void Server::announceTcpEndpoints() {
  std::lock_guard<std::mutex> lock(Impl::announcedMu);
  std::erase_if(Impl::announced, [](const auto& w) { return w.expired(); });
  for (const auto& w : Impl::announced)
    if (w.lock() == impl_) return;
  Impl::announced.push_back(impl_);
}

std::vector<u16> Server::tcpPorts() const { return impl_->tcpPorts(); }

u64 Server::pendingBytes() const { return impl_->pendingBytes.load(); }

void Server::markLoggedIn(u64 connectionId) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (auto& c : impl_->conns) {
    if (c->peer.connectionId != connectionId) continue;
    c->loggedIn = true;
    return;
  }
}

void Server::stop() {
  Impl& s = *impl_;
  if (s.stopping.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(Impl::announcedMu);
    std::erase_if(Impl::announced, [&](const auto& w) { return w.expired() || w.lock() == impl_; });
  }
  if (s.stopWrite.valid()) {
    u8 b = 1;
    [[maybe_unused]] ssize_t n = ::write(s.stopWrite.get(), &b, 1);
  }
  std::list<std::unique_ptr<Impl::Listener>> listeners;
  std::list<std::unique_ptr<Impl::Conn>> conns;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    listeners.swap(s.listeners);
  }
  for (auto& l : listeners) {
    if (l->thread.joinable()) l->thread.join();
    struct stat sb;
    if (!l->path.empty() && ::lstat(l->path.c_str(), &sb) == 0 && plat::sameFile(sb, l->socket)) {
      ::unlink(l->path.c_str());
    }
  }
  {
    std::lock_guard<std::mutex> lock(s.mu);
    conns.swap(s.conns);
  }
  {
    // A connection's thread closes its descriptor under the lock, so none is shut down after
    // its number went to someone else.
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto& c : conns)
      if (c->fd.valid()) ::shutdown(c->fd.get(), SHUT_RDWR);
  }
  for (auto& c : conns) {
    if (c->thread.joinable()) c->thread.join();
  }
}

}  // namespace plat::rpc

namespace plat::rpc {
namespace {
thread_local ServeLease* tLease = nullptr;
}  // namespace

ServeLease::ServeLease(Server& server) : impl_(server.impl_), outer_(tLease) {
  conns_ = impl_->lease();
  tLease = this;
}

ServeLease::~ServeLease() {
  tLease = outer_;
  end();
}

size_t ServeLease::connections() const {
  return static_cast<size_t>(
      std::count_if(conns_.begin(), conns_.end(), [](auto* c) { return c; }));
}

void ServeLease::end() {
  for (size_t i = 0; i < conns_.size(); ++i) giveBack(i);
}

ServeLease* ServeLease::current() { return tLease; }

void ServeLease::giveBack(size_t i) {
  if (conns_[i]) impl_->giveBack(*conns_[i]);
  conns_[i] = nullptr;
}

void ServeLease::serveOne(size_t i) {
  // The handlers run as on the connection's thread: a call they make waits as usual.
  ServeLease* saved = tLease;
  tLease = nullptr;
  bool alive = impl_->serveArrived(*conns_[i]);
  tLease = saved;
  if (!alive) giveBack(i);
}

void ServeLease::serveArrived() {
  for (size_t i = 0; i < conns_.size(); ++i)
    if (conns_[i]) serveOne(i);
}

ServeLease::Woken ServeLease::wait(int fd, Deadline until) {
  // A client's callback endpoint has a connection or two: no allocation for those.
  constexpr size_t kInline = 8;
  pollfd inlineSet[kInline + 1];
  std::vector<pollfd> bigSet;
  size_t which[kInline];
  std::vector<size_t> bigWhich;
  for (;;) {
    size_t live = connections();
    pollfd* set = inlineSet;
    size_t* at = which;
    if (live > kInline) {
      bigSet.resize(live + 1);
      bigWhich.resize(live);
      set = bigSet.data();
      at = bigWhich.data();
    }
    set[0] = pollfd{fd, POLLIN, 0};
    size_t k = 0;
    for (size_t i = 0; i < conns_.size(); ++i) {
      if (!conns_[i]) continue;
      set[k + 1] = pollfd{conns_[i]->fd.get(), POLLIN, 0};
      at[k++] = i;
    }
    int n = ::poll(set, k + 1, msUntil(until));
    if (n < 0 && errno != EINTR) return Woken::Timeout;
    if (n > 0) {
      bool served = false;
      for (size_t j = 0; j < k; ++j) {
        if (!set[j + 1].revents) continue;
        serveOne(at[j]);
        served = true;
      }
      if (set[0].revents) return Woken::Readable;
      if (served) return Woken::Served;
    }
    if (until != Deadline::max() && Clock::now() >= until) return Woken::Timeout;
  }
}

}  // namespace plat::rpc
