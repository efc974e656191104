// The load-and-fault scenario of the communication server on the RPC runtime, shared by the
// integration test (small counts) and the benchmark (full counts): many logged-in clients send
// requests without waiting for the answers, while one extra client never answers its callback and
// another goes away in the middle of its run. Every other client must get every answer exactly once
// and in order; the server must drop the two others' sessions and hold no backlog for them.
#pragma once
#include <stdio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/comm/comm_server.h"
#include "engine/tests/raw_client.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/socket.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace commload {

struct Config {
  bool tcp = false;
  int clients = 64;
  int requests = 10000;    // per client
  int deadRequests = 600;  // sent by the client that never answers its callback
};

struct Result {
  int clientsOk = 0;  // clients that got every answer once, in order
  std::string firstError;
  double seconds = 0;  // until the last well-behaved client had all its answers
  bool deadSessionEnded = false;
  bool leaverSessionEnded = false;
  long peakRssGrowthKb = 0;
};

inline long rssKb() {
  long pages = 0, resident = 0;
  if (FILE* f = ::fopen("/proc/self/statm", "r")) {
    if (::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    ::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A callback endpoint that binds and then takes deliveries without ever answering one. It keeps
// the session handle of the first delivery (the login answer).
class DeadCallback {
 public:
  explicit DeadCallback(bool tcp) {
    listener_.reset(::socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (tcp) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
      address = PeerAddress::tcp(htonl(INADDR_LOOPBACK), ntohs(a.sin_port));
    } else {
      static std::atomic<u32> next{20000 + u32(::getpid() % 1000) * 10};
      u32 n = ++next;
      std::string path;
      plat::rpc::localEndpointPath(PeerAddress::local(n).localEndpointName(::geteuid()), path);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      std::memcpy(sa.sun_path, path.data(), path.size());
      ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      path_ = path;
      address = PeerAddress::local(n);
    }
    ::listen(listener_.get(), 8);
    thread_ = std::thread([this] { run(); });
  }
  ~DeadCallback() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    {
      std::lock_guard l(m_);
      if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    }
    thread_.join();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // The session of the login answer, once it came.
  u32 session(std::chrono::milliseconds limit) {
    std::unique_lock l(m_);
    cv_.wait_for(l, limit, [&] { return session_ != 0; });
    return session_;
  }

  PeerAddress address{};

 private:
  void run() {
    plat::rpc::Fd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!c.valid()) return;
    {
      std::lock_guard l(m_);
      conn_ = c.get();
    }
    plat::rpc::PduReader reader;
    std::vector<u8> frame;
    while (reader.read(c.get(), 65535, plat::rpc::Deadline::max(), 30000, frame) ==
           plat::rpc::IoResult::Ok) {
      plat::rpc::PduHeader h;
      plat::rpc::decodeHeader(frame, h);
      if (h.type == plat::rpc::PType::Bind) {
        plat::rpc::BindPdu b;
        plat::rpc::BindAckPdu ack;
        if (plat::rpc::decodeBind(frame, b) && !b.contexts.empty())
          ack.results.push_back({plat::rpc::kAcceptance, 0, plat::rpc::ndrSyntax()});
        plat::rpc::writeAll(c.get(),
                            plat::rpc::encodeBindAck(plat::rpc::PType::BindAck, h.callId, ack),
                            plat::rpc::deadlineIn(5000));
        continue;
      }
      plat::rpc::RequestPdu q;
      qn::msgrpc::DeliverMessageArgs args;
      if (h.type == plat::rpc::PType::Request && plat::rpc::decodeRequest(frame, q) &&
          qn::msgrpc::decodeDeliverMessageRequest(q.stub, false, args) &&
          args.data.size() >= kMessageHeaderSize + 24) {
        std::lock_guard l(m_);
        if (!session_) session_ = plat::loadLe32(args.data.data() + kMessageHeaderSize + 20);
        cv_.notify_all();
      }
      // ... and no answer, ever.
    }
    std::lock_guard l(m_);
    conn_ = -1;
  }

  plat::rpc::Fd listener_;
  std::string path_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  int conn_ = -1;
  u32 session_ = 0;
};

inline MessageRecord request(u32 session, u32 tag) {
  MessageRecord r = MessageRecord::wrap(MessageBody::request(MSG_LOGIN_INFO, 32, tag), 0);
  r.body.setSession(session);
  return r;
}

inline Result run(qn::comm::CommServer& server, const Config& cfg) {
  using namespace std::chrono_literals;
  Result res;
  std::mutex m;
  auto error = [&](const std::string& e) {
    std::lock_guard l(m);
    if (res.firstError.empty()) res.firstError = e;
  };
  long rss0 = rssKb();
  std::atomic<long> peak{rss0};
  std::atomic<bool> running{true};
  std::thread monitor([&] {
    while (running) {
      long r = rssKb();
      long p = peak.load();
      while (r > p && !peak.compare_exchange_weak(p, r)) {
      }
      std::this_thread::sleep_for(20ms);  // sampling, not waiting on a result
    }
  });

  // The client that never answers: it logs in, learns its session from the undelivered login
  // answer, and floods the server with requests whose answers can go nowhere.
  auto dead = std::make_unique<DeadCallback>(cfg.tcp);
  plat::rpc::Binding deadBinding(rawclient::serverSpec(cfg.tcp));
  rawclient::send(deadBinding, rawclient::loginRecord("Administrator", "", dead->address));
  u32 deadSession = dead->session(10s);
  if (!deadSession) error("the silent client got no login answer");

  auto t0 = std::chrono::steady_clock::now();
  std::atomic<int> ok{0};
  std::atomic<long long> lastDoneNs{0};
  std::atomic<u32> leaverSession{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 1; deadSession && i <= cfg.deadRequests; ++i)
      rawclient::send(deadBinding, request(deadSession, u32(i)));
  });
  // The client that leaves half way: its callback and its connection go away.
  threads.emplace_back([&] {
    auto cb = std::make_unique<rawclient::CallbackServer>(cfg.tcp);
    plat::rpc::Binding b(rawclient::serverSpec(cfg.tcp));
    rawclient::send(b, rawclient::loginRecord("Administrator", "", cb->address));
    MessageRecord answer{};
    if (!cb->next(answer) || answer.body.status() != 0) return error("leaver: no login");
    leaverSession = answer.body.session();
    for (int i = 1; i <= cfg.requests / 2; ++i) rawclient::send(b, request(leaverSession, u32(i)));
    cb.reset();
    b.close();
  });
  for (int c = 0; c < cfg.clients; ++c) {
    threads.emplace_back([&, c] {
      rawclient::CallbackServer cb(cfg.tcp);
      plat::rpc::Binding b(rawclient::serverSpec(cfg.tcp));
      rawclient::send(b, rawclient::loginRecord("Administrator", "", cb.address));
      MessageRecord answer{};
      if (!cb.next(answer) || answer.body.status() != 0)
        return error("client " + std::to_string(c) + ": no login");
      u32 session = answer.body.session();
      u32 expect = 1;
      // Takes the answers that have come (waiting up to limit for the rest); false when one came
      // out of order or with an error.
      auto drain = [&](std::chrono::milliseconds limit) {
        std::unique_lock l(cb.m);
        auto until = std::chrono::steady_clock::now() + limit;
        while (expect <= u32(cfg.requests)) {
          if (cb.got.empty() && !cb.cv.wait_until(l, until, [&] { return !cb.got.empty(); }))
            return true;
          MessageRecord r = cb.got.front();
          cb.got.pop_front();
          if (r.body.tag() != expect || r.body.status() != 0) {
            error("client " + std::to_string(c) + ": answer " + std::to_string(r.body.tag()) +
                  " status " + std::to_string(r.body.status()) + " where " +
                  std::to_string(expect) + " was due");
            return false;
          }
          ++expect;
        }
        return true;
      };
      // Half the clients serve their callback endpoint themselves while they send, as the client
      // libraries do, so answers reach them both ways, in turns.
      const bool serving = c % 2 == 1;
      for (int i = 1; i <= cfg.requests; ++i) {
        MessageRecord next = request(session, u32(i));
        u32 st = serving ? rawclient::sendServing(b, next, cb) : rawclient::send(b, next);
        if (st != 0)
          return error("client " + std::to_string(c) + ": request refused " + std::to_string(st));
        if (!drain(0ms)) return;
      }
      if (!drain(60s)) return;
      if (expect <= u32(cfg.requests))
        return error("client " + std::to_string(c) + ": " + std::to_string(expect - 1) + " of " +
                     std::to_string(cfg.requests) + " answers");
      // Nothing more may come: no answer twice.
      std::unique_lock l(cb.m);
      if (cb.cv.wait_for(l, 100ms, [&] { return !cb.got.empty(); }))
        return error("client " + std::to_string(c) + ": an answer came twice");
      ++ok;
      long long ns = (std::chrono::steady_clock::now() - t0).count();
      long long seen = lastDoneNs.load();
      while (ns > seen && !lastDoneNs.compare_exchange_weak(seen, ns)) {
      }
    });
  }
  for (auto& t : threads) t.join();
  res.seconds = double(lastDoneNs.load()) / 1e9;
  res.clientsOk = ok;

  // Both faulty sessions end (the silent one's answers overflow or time out, the leaver's cannot
  // be delivered); nothing else does.
  auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until &&
         (server.exists(deadSession) || server.exists(leaverSession)))
    std::this_thread::sleep_for(20ms);
  res.deadSessionEnded = !server.exists(deadSession);
  res.leaverSessionEnded = !server.exists(leaverSession);
  running = false;
  monitor.join();
  dead.reset();
  res.peakRssGrowthKb = peak - rss0;
  return res;
}

}  // namespace commload
