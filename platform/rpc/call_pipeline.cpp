#include "platform/rpc/call_pipeline.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_status.h"
#include "platform/rpc/socket.h"
#include "platform/win/runtime_dir.h"

namespace plat::rpc {
namespace {

constexpr int kScanIntervalMs = 250;  // deadline checks while calls are under way
constexpr size_t kReadChunk = 16384;
// A post reads the answers that have come once this many calls await theirs: one receive then
// takes several, and a peer that answers at once costs no receive per call.
constexpr size_t kReadBatch = 8;
// With this many calls awaiting answers the channel's thread reads each answer as it comes, so a
// backlog drains even while nobody posts.
constexpr size_t kEagerRead = 64;
// What a channel keeps of its write buffer once it has written everything.
constexpr size_t kOutKept = 1u << 20;

struct Call {
  u32 callId = 0;
  u16 opnum = 0;
  std::vector<u8> stub;
  CallDone done;
  Deadline deadline{};
};

// A completion to run once the channel's lock is released.
struct Finished {
  CallDone done;
  u32 status = 0;
  std::vector<u8> out;
};
using FinishedList = std::vector<Finished>;

}  // namespace

namespace {

// The channels a thread's open batch holds written calls back on, with their pipelines.
struct OpenBatch {
  int depth = 0;
  std::vector<std::pair<std::shared_ptr<CallPipeline::Impl>, ChannelRef>> channels;
  bool holds(const PipelineChannel* ch) const {
    for (const auto& [impl, channel] : channels)
      if (channel.get() == ch) return true;
    return false;
  }
};
thread_local OpenBatch tBatch;

}  // namespace

class PipelineChannel {
 public:
  enum class State { Idle, Resolving, Connecting, Binding, Ready };

  u64 id = 0;
  BindingSpec spec;
  SyntaxId iface;
  size_t reactor = 0;

  std::mutex mu;
  State state = State::Idle;
  bool closed = false;
  Fd fd;
  u32 interest = 0;  // epoll events registered
  bool registered = false;
  // TCP peer, once resolved (address in network order, port in host order).
  bool resolved = false;
  u32 address = 0;
  u16 port = 0;
  u32 resolveFailure = 0;  // set by the resolver, reported by the next service
  u32 generation = 0;      // bumped by every failure, so a late resolver result is ignored
  Deadline connectDeadline{};
  // The last sign of life: the connection became ready or an answer came. A call is late only
  // when the peer has answered nothing for the call time-out since it was posted, so calls queued
  // behind many others of a busy but live peer do not time out.
  Deadline progress{};

  u16 xmitFrag = kMinFragSize;
  u32 nextCallId = 1;
  u32 bindCallId = 0;
  std::deque<Call> waiting;  // not written yet: the connection is not ready
  std::deque<Call> sent;     // written (maybe partly), answers awaited, in order
  std::vector<u8> out;
  size_t outOff = 0;
  std::vector<u8> in;
  size_t inBegin = 0, inEnd = 0;
  std::vector<u8> answer;  // fragments of the answer of sent.front()
  bool answering = false;
  // Ended calls whose completions are still to run, in order; one thread at a time runs them.
  std::vector<Finished> ready;
  bool completing = false;

  size_t calls() const { return waiting.size() + sent.size(); }
};

struct CallPipeline::Impl : std::enable_shared_from_this<CallPipeline::Impl> {
  struct Reactor {
    Fd ep, wake;
    std::thread thread;
    std::mutex mu;  // channels, kicks
    std::unordered_map<u64, ChannelRef> channels;
    std::vector<ChannelRef> kicks;
    bool kickPending = false;
    bool stop = false;
  };

  PipelineOptions opt;
  std::vector<std::unique_ptr<Reactor>> reactors;
  std::atomic<u64> nextId{1};
  std::atomic<bool> stopped{false};
  std::mutex stopMutex;

  void start() {
    if (opt.threads == 0) opt.threads = 1;
    if (opt.rpc.maxFrag < kMinFragSize) opt.rpc.maxFrag = kMinFragSize;
    for (unsigned i = 0; i < opt.threads; ++i) {
      auto r = std::make_unique<Reactor>();
      r->ep.reset(::epoll_create1(EPOLL_CLOEXEC));
      r->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = 0;  // channel ids start at 1
      ::epoll_ctl(r->ep.get(), EPOLL_CTL_ADD, r->wake.get(), &ev);
      Reactor* raw = r.get();
      r->thread = std::thread([this, raw] { loop(*raw); });
      reactors.push_back(std::move(r));
    }
  }

  void signal(Reactor& r) {
    u64 one = 1;
    [[maybe_unused]] ssize_t n = ::write(r.wake.get(), &one, sizeof one);
  }

  // Asks the channel's thread to look at the channel. Under the channel's lock.
  void kick(const ChannelRef& ch) {
    Reactor& r = *reactors[ch->reactor];
    std::lock_guard lock(r.mu);
    r.kicks.push_back(ch);
    if (!r.kickPending) {
      r.kickPending = true;
      signal(r);
    }
  }

  // ---- channel work; every routine below runs under ch.mu ----

  // The events the channel's thread waits for. A ready connection wakes it only for a backlog to
  // write, a peer that hangs up, or a long row of unread answers: answers are read by the next
  // post or the periodic scan, so no thread wakes for each of them.
  void setInterest(PipelineChannel& ch) {
    using S = PipelineChannel::State;
    u32 want = 0;
    if (ch.fd.valid()) {
      if (ch.state == S::Connecting)
        want = EPOLLOUT;
      else if (ch.state == S::Binding)
        want = EPOLLIN | EPOLLRDHUP;
      else
        want = EPOLLRDHUP | (ch.outOff < ch.out.size() ? u32{EPOLLOUT} : 0u) |
               (ch.sent.size() >= kEagerRead ? u32{EPOLLIN} : 0u);
      if (ch.state == S::Binding && ch.outOff < ch.out.size()) want |= EPOLLOUT;
    }
    if (want == ch.interest) return;
    if (!ch.fd.valid()) {
      ch.interest = 0;  // closing the descriptor unregistered it
      return;
    }
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = ch.id;
    ::epoll_ctl(reactors[ch.reactor]->ep.get(), ch.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD,
                ch.fd.get(), &ev);
    ch.registered = true;
    ch.interest = want;
  }

  // Ends every call of the channel and drops its connection; the next post reconnects.
  void fail(PipelineChannel& ch, u32 sentStatus, u32 waitingStatus, FinishedList& done) {
    for (auto& c : ch.sent) done.push_back({std::move(c.done), sentStatus, {}});
    for (auto& c : ch.waiting) done.push_back({std::move(c.done), waitingStatus, {}});
    ch.sent.clear();
    ch.waiting.clear();
    ch.fd.reset();
    ch.interest = 0;
    ch.registered = false;
    ch.state = PipelineChannel::State::Idle;
    ch.out.clear();
    ch.outOff = 0;
    ch.in.clear();
    ch.inBegin = ch.inEnd = 0;
    ch.answer.clear();
    ch.answering = false;
    ch.resolved = false;
    ch.resolveFailure = 0;
    ++ch.generation;
  }

  void encodeCall(PipelineChannel& ch, Call& c) {
    // What was written goes once it is half the buffer: a backlog then never drags its written
    // part along when the buffer grows, and each byte moves at most once.
    if (ch.outOff > 0 && ch.outOff * 2 >= ch.out.size()) {
      ch.out.erase(ch.out.begin(), ch.out.begin() + static_cast<std::ptrdiff_t>(ch.outOff));
      ch.outOff = 0;
    }
    c.callId = ch.nextCallId++;
    if (ch.nextCallId == 0) ch.nextCallId = 1;
    size_t chunk = ((ch.xmitFrag - kRequestHeaderSize) / 8) * 8;
    size_t off = 0;
    do {
      size_t n = std::min(chunk, c.stub.size() - off);
      RequestPdu q;
      q.allocHint = static_cast<u32>(c.stub.size() - off);
      q.contextId = 0;
      q.opnum = c.opnum;
      q.stub = std::span<const u8>(c.stub).subspan(off, n);
      u8 flags =
          static_cast<u8>((off == 0 ? kFirstFrag : 0) | (off + n == c.stub.size() ? kLastFrag : 0));
      appendRequest(ch.out, c.callId, flags, q);
      off += n;
    } while (off < c.stub.size());
    c.stub = {};
  }

  // Writes what the socket takes now. False on a broken connection.
  bool flush(PipelineChannel& ch) {
    while (ch.outOff < ch.out.size()) {
      ssize_t n = ::send(ch.fd.get(), ch.out.data() + ch.outOff, ch.out.size() - ch.outOff,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        ch.outOff += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;
    }
    ch.out.clear();
    ch.outOff = 0;
    // The room of a batch of calls is kept: a block given back would be faulted in again by the
    // next batch.
    if (ch.out.capacity() > kOutKept) ch.out.shrink_to_fit();
    return true;
  }

  void sendBind(PipelineChannel& ch, FinishedList& done) {
    BindPdu b;
    b.maxXmit = b.maxRecv = opt.rpc.maxFrag;
    b.contexts.push_back({0, ch.iface, {ndrSyntax()}});
    ch.bindCallId = ch.nextCallId++;
    ch.out = encodeBind(PType::Bind, ch.bindCallId, b);
    ch.outOff = 0;
    ch.state = PipelineChannel::State::Binding;
    if (!flush(ch)) fail(ch, kRpcServerUnavailable, kRpcServerUnavailable, done);
  }

  void resolve(const ChannelRef& ref, PipelineChannel& ch) {
    ch.state = PipelineChannel::State::Resolving;
    u32 gen = ch.generation;
    BindingSpec spec = ch.spec;
    SyntaxId iface = ch.iface;
    ClientOptions o = opt.rpc;
    // Names and endpoint-mapper look-ups block; they are rare (callers name numeric peers and
    // ports), so each gets a short-lived thread of its own.
    std::thread([self = shared_from_this(), ref, spec, iface, o, gen] {
      u32 address = 0, failure = 0;
      u16 port = 0;
      in_addr a{};
      if (::inet_pton(AF_INET, spec.host.c_str(), &a) == 1) {
        address = a.s_addr;
      } else {
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (::getaddrinfo(spec.host.c_str(), nullptr, &hints, &res) == 0 && res) {
          address = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
          ::freeaddrinfo(res);
        } else {
          failure = kRpcServerUnavailable;
        }
      }
      if (!failure && !spec.endpoint.empty()) {
        unsigned p = 0;
        std::from_chars(spec.endpoint.data(), spec.endpoint.data() + spec.endpoint.size(), p);
        port = static_cast<u16>(p);
      }
      if (!failure && port == 0) {
        char dotted[INET_ADDRSTRLEN] = {};
        in_addr ia{address};
        ::inet_ntop(AF_INET, &ia, dotted, sizeof dotted);
        failure =
            lookupTcpPort(dotted, o.epmPort ? o.epmPort : endpointMapperPort(), iface, o, port);
      }
      std::lock_guard lock(ref->mu);
      if (ref->closed || ref->generation != gen || ref->state != PipelineChannel::State::Resolving)
        return;
      ref->state = PipelineChannel::State::Idle;
      if (failure) {
        ref->resolveFailure = failure;
      } else {
        ref->resolved = true;
        ref->address = address;
        ref->port = port;
      }
      if (!self->stopped) self->kick(ref);
    }).detach();
  }

  // Opens the connection for the waiting calls.
  void connect(const ChannelRef& ref, PipelineChannel& ch, FinishedList& done) {
    ch.connectDeadline = deadlineIn(opt.rpc.connectTimeoutMs);
    if (ch.spec.transport == Transport::Local) {
      std::string path;
      sockaddr_un sa{};
      if (!localEndpointPath(ch.spec.endpoint, path) || path.size() >= sizeof sa.sun_path) {
        fail(ch, kRpcInvalidEndpointFormat, kRpcInvalidEndpointFormat, done);
        return;
      }
      if (plat::checkRuntimeDirectory() != 0) {  // not ours: its endpoints may be anybody's
        fail(ch, kRpcServerUnavailable, kRpcServerUnavailable, done);
        return;
      }
      sa.sun_family = AF_UNIX;
      std::memcpy(sa.sun_path, path.data(), path.size());
      ch.fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (!ch.fd.valid() ||
          ::connect(ch.fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
          checkLocalPeer(ch.fd.get(), ch.spec.peerUid) != 0) {
        // A local connect either succeeds at once or fails (a full backlog included). An
        // endpoint of another user than the one named gets nothing, not even the bind.
        fail(ch, kRpcServerUnavailable, kRpcServerUnavailable, done);
        return;
      }
      sendBind(ch, done);
      return;
    }
    if (!ch.resolved) {
      in_addr a{};
      unsigned p = 0;
      auto [end, ec] = std::from_chars(ch.spec.endpoint.data(),
                                       ch.spec.endpoint.data() + ch.spec.endpoint.size(), p);
      if (::inet_pton(AF_INET, ch.spec.host.c_str(), &a) == 1 && ec == std::errc() && p != 0) {
        ch.resolved = true;
        ch.address = a.s_addr;
        ch.port = static_cast<u16>(p);
      } else {
        resolve(ref, ch);
        return;
      }
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(ch.port);
    sa.sin_addr.s_addr = ch.address;
    ch.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!ch.fd.valid()) {
      fail(ch, kRpcServerUnavailable, kRpcServerUnavailable, done);
      return;
    }
    int one = 1;
    ::setsockopt(ch.fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(ch.fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      sendBind(ch, done);
    } else if (errno == EINPROGRESS || errno == EINTR) {
      ch.state = PipelineChannel::State::Connecting;
    } else {
      fail(ch, kRpcServerUnavailable, kRpcServerUnavailable, done);
    }
  }

  void onBindAnswer(PipelineChannel& ch, const PduHeader& h, std::span<const u8> frame,
                    FinishedList& done) {
    if (h.callId != ch.bindCallId) {
      fail(ch, kRpcProtocolError, kRpcProtocolError, done);
      return;
    }
    if (h.type == PType::BindNak) {
      fail(ch, kRpcServerUnavailable, kRpcServerUnavailable, done);
      return;
    }
    BindAckPdu ack;
    if (h.type != PType::BindAck || !decodeBindAck(frame, ack) || ack.results.size() != 1) {
      fail(ch, kRpcProtocolError, kRpcProtocolError, done);
      return;
    }
    if (ack.results[0].result != kAcceptance) {
      u32 s = ack.results[0].reason == kTransferSyntaxesNotSupported ? kRpcUnsupportedTransSyn
                                                                     : kRpcUnknownIf;
      fail(ch, s, s, done);
      return;
    }
    ch.xmitFrag = std::clamp<u16>(ack.maxRecv, kMinFragSize, opt.rpc.maxFrag);
    ch.state = PipelineChannel::State::Ready;
    ch.progress = Clock::now();
    while (!ch.waiting.empty()) {
      encodeCall(ch, ch.waiting.front());
      ch.sent.push_back(std::move(ch.waiting.front()));
      ch.waiting.pop_front();
    }
  }

  void onCallAnswer(PipelineChannel& ch, const PduHeader& h, std::span<const u8> frame,
                    FinishedList& done) {
    if (ch.sent.empty() || h.callId != ch.sent.front().callId) {
      fail(ch, kRpcProtocolError, kRpcProtocolError, done);
      return;
    }
    if (h.type == PType::Fault) {
      FaultPdu f;
      if (!decodeFault(frame, f)) {
        fail(ch, kRpcProtocolError, kRpcProtocolError, done);
        return;
      }
      done.push_back({std::move(ch.sent.front().done), statusOfFault(f.status), {}});
      ch.sent.pop_front();
      ch.progress = Clock::now();
      ch.answer.clear();
      ch.answering = false;
      return;
    }
    ResponsePdu p;
    if (h.type != PType::Response || !decodeResponse(frame, p) ||
        ch.answering == ((h.flags & kFirstFrag) != 0) ||
        p.stub.size() > opt.rpc.maxResponseSize - ch.answer.size()) {
      fail(ch, kRpcProtocolError, kRpcProtocolError, done);
      return;
    }
    ch.answer.insert(ch.answer.end(), p.stub.begin(), p.stub.end());
    ch.answering = true;
    if (!(h.flags & kLastFrag)) return;
    done.push_back({std::move(ch.sent.front().done), 0, std::move(ch.answer)});
    ch.sent.pop_front();
    ch.progress = Clock::now();
    ch.answer = {};
    ch.answering = false;
  }

  // Reads what has come and handles every whole frame.
  void read(PipelineChannel& ch, FinishedList& done) {
    for (;;) {
      if (ch.inBegin > 0 && ch.inBegin == ch.inEnd) ch.inBegin = ch.inEnd = 0;
      if (ch.in.size() - ch.inEnd < kReadChunk) {
        if (ch.inBegin > 0) {
          std::memmove(ch.in.data(), ch.in.data() + ch.inBegin, ch.inEnd - ch.inBegin);
          ch.inEnd -= ch.inBegin;
          ch.inBegin = 0;
        }
        if (ch.in.size() - ch.inEnd < kReadChunk) ch.in.resize(ch.inEnd + kReadChunk);
      }
      ssize_t got =
          ::recv(ch.fd.get(), ch.in.data() + ch.inEnd, ch.in.size() - ch.inEnd, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        bool binding = ch.state != PipelineChannel::State::Ready;
        fail(ch, binding ? kRpcServerUnavailable : kRpcCallFailed,
             binding ? kRpcServerUnavailable : kRpcCallFailedDne, done);
        return;
      }
      if (got < 0) {
        if (errno == EINTR) continue;
        return;  // all read
      }
      bool more = static_cast<size_t>(got) == ch.in.size() - ch.inEnd;
      ch.inEnd += static_cast<size_t>(got);
      while (ch.inEnd - ch.inBegin >= kHeaderSize) {
        const u8* p = ch.in.data() + ch.inBegin;
        PduHeader h;
        decodeHeader(std::span<const u8>(p, kHeaderSize), h);
        if (h.fragLength < kHeaderSize || h.fragLength > opt.rpc.maxFrag || h.version != 5) {
          fail(ch, kRpcProtocolError, kRpcProtocolError, done);
          return;
        }
        if (ch.inEnd - ch.inBegin < h.fragLength) break;
        std::span<const u8> frame(p, h.fragLength);
        ch.inBegin += h.fragLength;
        if (ch.state == PipelineChannel::State::Binding)
          onBindAnswer(ch, h, frame, done);
        else if (ch.state == PipelineChannel::State::Ready)
          onCallAnswer(ch, h, frame, done);
        else
          fail(ch, kRpcProtocolError, kRpcProtocolError, done);
        if (!ch.fd.valid()) return;
      }
      if (ch.in.size() > (256u << 10) && ch.inBegin == ch.inEnd) {
        ch.in = {};
        ch.inBegin = ch.inEnd = 0;
      }
      // A short read took everything there was; the level-triggered poll tells of the rest.
      if (!more) return;
    }
  }

  void service(const ChannelRef& ref, u32 events) {
    FinishedList done;
    bool complete;
    {
      std::lock_guard lock(ref->mu);
      serviceLocked(ref, events, done);
      complete = queueFinished(*ref, done);
    }
    if (complete) runFinished(*ref);
  }

  void serviceLocked(const ChannelRef& ref, u32 events, FinishedList& done) {
    PipelineChannel& ch = *ref;
    if (ch.closed) return;
    using S = PipelineChannel::State;
    if (ch.state == S::Idle && ch.resolveFailure) {
      u32 f = ch.resolveFailure;
      fail(ch, f, f, done);
    }
    if (ch.state == S::Idle && !ch.waiting.empty()) connect(ref, ch, done);
    if (ch.state == S::Connecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(ch.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err)
        fail(ch, kRpcServerUnavailable, kRpcServerUnavailable, done);
      else
        sendBind(ch, done);
    }
    bool hangUp = events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR);  // or answers
    if (ch.fd.valid() && ((ch.state == S::Binding && hangUp) ||
                          (ch.state == S::Ready && (hangUp || !ch.sent.empty()))))
      read(ch, done);
    if (ch.fd.valid() && ch.state != S::Connecting && ch.outOff < ch.out.size() && !flush(ch)) {
      bool binding = ch.state != S::Ready;
      fail(ch, binding ? kRpcServerUnavailable : kRpcCallFailed,
           binding ? kRpcServerUnavailable : kRpcCallFailedDne, done);
    }
    setInterest(ch);
  }

  void checkDeadlines(const ChannelRef& ref, Clock::time_point now) {
    FinishedList done;
    bool complete;
    {
      std::lock_guard lock(ref->mu);
      checkDeadlinesLocked(*ref, now, done);
      complete = queueFinished(*ref, done);
    }
    if (complete) runFinished(*ref);
  }

  void checkDeadlinesLocked(PipelineChannel& ch, Clock::time_point now, FinishedList& done) {
    if (ch.closed) return;
    using S = PipelineChannel::State;
    bool connecting =
        ch.state == S::Resolving || ch.state == S::Connecting || ch.state == S::Binding;
    if (ch.state == S::Ready && !ch.sent.empty()) read(ch, done);
    if (connecting && now >= ch.connectDeadline) {
      fail(ch, kRpcServerUnavailable, kRpcServerUnavailable, done);
    } else {
      const auto quiet = std::chrono::milliseconds(opt.rpc.callTimeoutMs);
      bool late =
          (!ch.sent.empty() && now >= std::max(ch.sent.front().deadline, ch.progress + quiet)) ||
          (!ch.waiting.empty() && now >= ch.waiting.front().deadline);
      if (late) fail(ch, kRpcCallTimeout, kRpcCallTimeout, done);
    }
    setInterest(ch);
  }

  // Under ch.mu: hands the calls that ended to the channel's completion queue. True when the
  // caller is to run the queue once it has let go of the lock.
  static bool queueFinished(PipelineChannel& ch, FinishedList& done) {
    if (!done.empty()) {
      if (ch.ready.empty())
        ch.ready.swap(done);
      else
        for (auto& f : done) ch.ready.push_back(std::move(f));
      done.clear();
    }
    if (ch.completing || ch.ready.empty()) return false;
    ch.completing = true;
    return true;
  }

  // Runs the channel's completions in order, outside its lock, until none is left.
  static void runFinished(PipelineChannel& ch) {
    FinishedList batch;
    for (;;) {
      {
        std::lock_guard lock(ch.mu);
        batch.clear();
        if (ch.ready.empty() || ch.closed) {
          ch.ready.clear();
          ch.completing = false;
          return;
        }
        batch.swap(ch.ready);
      }
      for (auto& f : batch) {
        try {
          if (f.done) f.done(f.status, f.out);
        } catch (...) {
        }
      }
    }
  }

  void loop(Reactor& r) {
    epoll_event events[128];
    std::vector<ChannelRef> work;
    std::vector<u32> masks;
    auto nextScan = Clock::now() + std::chrono::milliseconds(kScanIntervalMs);
    for (;;) {
      // While channels exist the thread wakes at the scan interval for their deadlines: a peer
      // that never answers sends nothing that would wake it.
      int timeout = -1;
      {
        std::lock_guard lock(r.mu);
        if (!r.channels.empty()) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextScan - Clock::now())
                          .count();
          timeout = left < 0 ? 0 : static_cast<int>(left) + 1;
        }
      }
      int n = ::epoll_wait(r.ep.get(), events, 128, timeout);
      if (n < 0 && errno != EINTR) break;
      work.clear();
      masks.clear();
      {
        std::lock_guard lock(r.mu);
        if (r.stop) break;
        bool woken = false;
        for (int i = 0; i < n; ++i) {
          // A copy: epoll_event is packed, so its data field is not aligned for a reference.
          const u64 key = events[i].data.u64;
          if (key == 0) {
            woken = true;
            continue;
          }
          auto it = r.channels.find(key);
          if (it == r.channels.end()) continue;
          work.push_back(it->second);
          masks.push_back(events[i].events);
        }
        if (woken) {
          u64 v;
          [[maybe_unused]] ssize_t k = ::read(r.wake.get(), &v, sizeof v);
          for (auto& c : r.kicks) {
            work.push_back(std::move(c));
            masks.push_back(0);
          }
          r.kicks.clear();
          r.kickPending = false;
        }
      }
      for (size_t i = 0; i < work.size(); ++i) service(work[i], masks[i]);
      auto now = Clock::now();
      if (now >= nextScan) {
        nextScan = now + std::chrono::milliseconds(kScanIntervalMs);
        std::vector<ChannelRef> all;
        {
          std::lock_guard lock(r.mu);
          all.reserve(r.channels.size());
          for (auto& [id, c] : r.channels) all.push_back(c);
        }
        for (auto& c : all) checkDeadlines(c, now);
      }
    }
  }
};

CallPipeline::CallPipeline(PipelineOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->opt = options;
  impl_->start();
}

CallPipeline::~CallPipeline() { stop(); }

ChannelRef CallPipeline::open(const BindingSpec& peer, const SyntaxId& iface) {
  auto ch = std::make_shared<PipelineChannel>();
  ch->id = impl_->nextId++;
  ch->spec = peer;
  ch->iface = iface;
  ch->reactor = static_cast<size_t>(ch->id % impl_->reactors.size());
  auto& r = *impl_->reactors[ch->reactor];
  std::lock_guard lock(r.mu);
  r.channels.emplace(ch->id, ch);
  return ch;
}

void CallPipeline::close(const ChannelRef& channel) {
  if (!channel) return;
  std::deque<Call> dropped;  // completions destroyed outside the lock
  FinishedList droppedReady;
  {
    std::lock_guard lock(channel->mu);
    if (channel->closed) return;
    channel->closed = true;
    channel->fd.reset();
    channel->interest = 0;
    channel->registered = false;
    dropped.swap(channel->sent);
    for (auto& c : channel->waiting) dropped.push_back(std::move(c));
    channel->waiting.clear();
    channel->out = {};
    channel->in = {};
    droppedReady.swap(channel->ready);
  }
  auto& r = *impl_->reactors[channel->reactor];
  std::lock_guard lock(r.mu);
  r.channels.erase(channel->id);
}

u32 CallPipeline::post(const ChannelRef& channel, u16 opnum, std::vector<u8> stub, CallDone done) {
  if (!channel || impl_->stopped) return kRpcInvalidBinding;
  Impl& s = *impl_;
  PipelineChannel& ch = *channel;
  FinishedList finished;
  u32 rc = kRpcOk;
  bool complete;
  bool held = false;
  {
    std::lock_guard lock(ch.mu);
    if (ch.closed) return kRpcInvalidBinding;
    // Answers that have come since the last calls end them here: no thread wakes for them. In a
    // batch they are read once, at its end.
    if (ch.state == PipelineChannel::State::Ready &&
        ((ch.sent.size() >= kReadBatch && tBatch.depth == 0) || ch.calls() >= s.opt.maxQueued))
      s.read(ch, finished);
    if (ch.calls() >= s.opt.maxQueued) {
      rc = kRpcServerTooBusy;
    } else {
      Call c;
      c.opnum = opnum;
      c.stub = std::move(stub);
      c.done = std::move(done);
      c.deadline = deadlineIn(s.opt.rpc.callTimeoutMs);
      if (ch.state != PipelineChannel::State::Ready) {
        ch.waiting.push_back(std::move(c));
        if (ch.state == PipelineChannel::State::Idle && ch.waiting.size() == 1) s.kick(channel);
      } else {
        bool idle = ch.outOff == ch.out.size();
        s.encodeCall(ch, c);
        ch.sent.push_back(std::move(c));
        // Nothing queued before it: written at once on this thread, or when the thread's batch
        // ends. A backlog, a full socket or a broken connection is left to the channel's thread.
        if (idle && tBatch.depth > 0) {
          held = true;
          tBatch.channels.emplace_back(impl_, channel);
        } else if (idle && (!s.flush(ch) || ch.outOff < ch.out.size())) {
          s.kick(channel);
        } else if (!idle && tBatch.depth > 0) {
          held = tBatch.holds(&ch);
        }
      }
    }
    // A channel that holds calls back for a batch is not to be written by its thread meanwhile.
    if (!held && ch.fd.valid() && ch.state == PipelineChannel::State::Ready) s.setInterest(ch);
    complete = Impl::queueFinished(ch, finished);
  }
  if (complete) Impl::runFinished(ch);
  return rc;
}

CallPipeline::Batch::Batch() { ++tBatch.depth; }

CallPipeline::Batch::~Batch() {
  if (--tBatch.depth > 0) return;
  auto channels = std::move(tBatch.channels);
  tBatch.channels.clear();
  for (auto& [impl, channel] : channels) {
    PipelineChannel& ch = *channel;
    FinishedList finished;
    bool complete;
    {
      std::lock_guard lock(ch.mu);
      if (ch.closed || impl->stopped) continue;
      if (ch.fd.valid() && ch.state == PipelineChannel::State::Ready) {
        if (ch.outOff < ch.out.size() && (!impl->flush(ch) || ch.outOff < ch.out.size()))
          impl->kick(channel);
        if (ch.sent.size() >= kReadBatch) impl->read(ch, finished);
        if (ch.fd.valid() && ch.state == PipelineChannel::State::Ready) impl->setInterest(ch);
      }
      complete = Impl::queueFinished(ch, finished);
    }
    if (complete) Impl::runFinished(ch);
  }
}

size_t CallPipeline::pending(const ChannelRef& channel) const {
  if (!channel) return 0;
  std::lock_guard lock(channel->mu);
  return channel->calls();
}

void CallPipeline::stop() {
  std::lock_guard g(impl_->stopMutex);
  if (impl_->stopped.exchange(true)) return;
  for (auto& r : impl_->reactors) {
    {
      std::lock_guard lock(r->mu);
      r->stop = true;
    }
    impl_->signal(*r);
  }
  for (auto& r : impl_->reactors) {
    if (r->thread.joinable()) r->thread.join();
  }
  for (auto& r : impl_->reactors) {
    std::vector<ChannelRef> all;
    {
      std::lock_guard lock(r->mu);
      for (auto& [id, c] : r->channels) all.push_back(c);
      r->channels.clear();
      r->kicks.clear();
    }
    for (auto& c : all) close(c);
  }
}

}  // namespace plat::rpc
