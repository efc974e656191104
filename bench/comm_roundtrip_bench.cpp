// Round trips through the communication server on the RPC runtime (request in, class handler,
// answer delivered on the client's callback) and logins per second, with 1, 8 and 64 concurrent
// clients over the local endpoint and TCP, each as a ratio to the runtime's raw DeliverMessage
// round trip with as many clients, with p50/p99 latencies; then the synchronous client's round
// trip as a ratio to the server round trip. The kinds are measured in alternating slices, so a
// machine that is busy with other work slows them alike, and each ratio is the median of the
// ratios of the rounds of slices, so a burst of other work during one slice does not decide it.
//   bench_comm_roundtrip [seconds per kind and row (default 2)] [local|tcp] [clients]
#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "engine/tests/comm_test_server.h"
#include "protocol/message_ids.h"

using namespace qn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRoundTripGoal = 0.5;
constexpr double kSyncGoal = 0.8;
constexpr auto kSlice = std::chrono::milliseconds(100);

using Op = std::function<void()>;

// n threads, each running its own operation while a slice is open; idle threads sleep.
class Group {
 public:
  Group(int n, const std::function<Op(int)>& setup) {
    for (int i = 0; i < n; ++i) ops_.push_back(setup(i));
    lat_.resize(n);
    count_.assign(n, 0);
    for (int i = 0; i < n; ++i) threads_.emplace_back([this, i] { work(i); });
  }
  ~Group() {
    {
      std::lock_guard l(m_);
      quit_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Runs one slice; adds its time to the total and answers the slice's operations per second.
  double slice(std::chrono::milliseconds d) {
    u64 before;
    {
      std::lock_guard l(m_);
      before = total();
      ++generation_;
      open_ = true;
    }
    cv_.notify_all();
    auto t0 = Clock::now();
    double c0 = cpuSeconds();
    long w0 = switches();
    std::this_thread::sleep_for(d);
    {
      std::lock_guard l(m_);
      open_ = false;
    }
    std::unique_lock l(m_);
    doneCv_.wait(l, [&] { return busy_ == 0; });
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    seconds_ += took;
    cpu_ += cpuSeconds() - c0;
    csw_ += switches() - w0;
    return took > 0 ? double(total() - before) / took : 0;
  }
  u64 total() const {
    u64 n = 0;
    for (u64 c : count_) n += c;
    return n;
  }
  static long switches() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
  }
  double switchesPerOp() const {
    const u64 n = total();
    return n ? double(csw_) / double(n) : 0;
  }
  // Processor time of the whole process per operation, in microseconds.
  double cpuPerOp() const {
    const u64 n = total();
    return n ? cpu_ * 1e6 / double(n) : 0;
  }
  static double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  double rate() const {
    const u64 n = total();
    return seconds_ > 0 ? double(n) / seconds_ : 0;
  }
  // Latency percentile in microseconds.
  double percentile(double p) const {
    std::vector<float> all;
    for (const auto& v : lat_) all.insert(all.end(), v.begin(), v.end());
    if (all.empty()) return 0;
    size_t k = std::min(all.size() - 1, static_cast<size_t>(p * double(all.size())));
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
    return all[k];
  }

 private:
  void work(int i) {
    u64 seen = 0;
    for (;;) {
      {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return quit_ || (open_ && generation_ != seen); });
        if (quit_) return;
        seen = generation_;
        ++busy_;
      }
      u64 k = 0;
      while (open_) {
        auto t0 = Clock::now();
        ops_[i]();
        lat_[i].push_back(std::chrono::duration<float, std::micro>(Clock::now() - t0).count());
        ++k;
      }
      std::lock_guard l(m_);
      count_[i] += k;
      if (--busy_ == 0) doneCv_.notify_all();
    }
  }

  std::vector<Op> ops_;
  std::vector<std::vector<float>> lat_;
  std::vector<u64> count_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable cv_, doneCv_;
  std::atomic<bool> open_{false};
  u64 generation_ = 0;
  int busy_ = 0;
  bool quit_ = false;
  double seconds_ = 0;
  double cpu_ = 0;
  long csw_ = 0;
};

plat::rpc::BindingSpec callbackSpec(const rawclient::CallbackServer& cb, bool tcp) {
  plat::rpc::BindingSpec spec;
  if (tcp) {
    spec.transport = plat::rpc::Transport::Tcp;
    spec.host = "127.0.0.1";
    spec.endpoint = std::to_string(cb.port);
  } else {
    spec.endpoint = cb.address.localEndpointName(::geteuid());
  }
  return spec;
}

// A raw client's DeliverMessage to its own callback endpoint, which keeps the record as the
// callback of a server round trip does.
Op rawOp(bool tcp) {
  auto cb = std::make_shared<rawclient::CallbackServer>(tcp);
  auto b = std::make_shared<plat::rpc::Binding>(callbackSpec(*cb, tcp));
  MessageRecord r = MessageRecord::wrap(MessageBody::request(MSG_LOGIN_INFO, 32), 0);
  return [cb, b, r] {
    qn::msgrpc::callDeliverMessage(*b, qn::msgrpc::ClientCallbackInterface(),
                                   {r.data(), kMessageRecordSize});
    MessageRecord got;
    cb->next(got);
  };
}

// A logged-in client: a request to the server, the answer on its callback.
Op roundTripOp(bool tcp) {
  auto cb = std::make_shared<rawclient::CallbackServer>(tcp);
  auto b = std::make_shared<plat::rpc::Binding>(rawclient::serverSpec(tcp));
  rawclient::send(*b, rawclient::loginRecord("Administrator", "", cb->address));
  MessageRecord answer{};
  cb->next(answer);
  MessageRecord r = MessageRecord::wrap(MessageBody::request(MSG_LOGIN_INFO, 32, 1), 0);
  r.body.setSession(answer.body.session());
  return [cb, b, r] {
    rawclient::sendServing(*b, r, *cb);
    MessageRecord got;
    cb->next(got);
  };
}

Op loginOp(bool tcp) {
  auto cb = std::make_shared<rawclient::CallbackServer>(tcp);
  auto b = std::make_shared<plat::rpc::Binding>(rawclient::serverSpec(tcp));
  MessageRecord login = rawclient::loginRecord("Administrator", "", cb->address);
  return [cb, b, login] {
    rawclient::send(*b, login);
    MessageRecord answer{};
    cb->next(answer);
    MessageRecord out = MessageRecord::wrap(MessageBody::request(MSG_LOGOUT, 32), 0);
    out.body.setSession(answer.body.session());
    rawclient::send(*b, out);
  };
}

u32 countingCallback(void*, u32) { return 0; }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  if (v.size() % 2) return *mid;
  return (*mid + *std::max_element(v.begin(), mid)) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  std::string only = argc > 2 ? argv[2] : "";
  int onlyClients = argc > 3 ? std::atoi(argv[3]) : 0;
  int slices = std::max(1, static_cast<int>(seconds * 1000 / kSlice.count()));

  commtest::TestServer server;
  if (server.start() != 0) {
    std::fprintf(stderr, "cannot start the server\n");
    return 1;
  }

  int status = 0;
  std::printf("%-6s %7s %12s %13s %9s %8s %11s %9s %9s %9s %9s\n", "", "clients", "raw calls/s",
              "round trips/s", "logins/s", "rt ratio", "login ratio", "raw p50", "raw p99",
              "rt p50", "rt p99");
  for (bool tcp : {false, true}) {
    if (!only.empty() && only != (tcp ? "tcp" : "local")) continue;
    for (int n : {1, 8, 64}) {
      if (onlyClients && n != onlyClients) continue;
      Group raw(n, [&](int) { return rawOp(tcp); });
      Group rt(n, [&](int) { return roundTripOp(tcp); });
      Group login(n, [&](int) { return loginOp(tcp); });
      std::vector<double> rtRatios, loginRatios;
      for (int s = 0; s < slices; ++s) {
        const double base = raw.slice(kSlice);
        const double trips = rt.slice(kSlice);
        const double logins = login.slice(kSlice);
        if (base <= 0) continue;
        rtRatios.push_back(trips / base);
        loginRatios.push_back(logins / base);
      }
      double ratio = median(rtRatios);
      std::printf("%-6s %7d %12.0f %13.0f %9.0f %8.2f %11.2f %7.0fus %7.0fus %7.0fus %7.0fus %s\n",
                  tcp ? "tcp" : "local", n, raw.rate(), rt.rate(), login.rate(), ratio,
                  median(loginRatios), raw.percentile(0.5), raw.percentile(0.99),
                  rt.percentile(0.5), rt.percentile(0.99),
                  ratio >= kRoundTripGoal ? "ok" : "SHORT");
      if (ratio < kRoundTripGoal) status = 1;
      std::printf(
          "%-6s %7s processor time per operation: raw %.1fus, round trip %.1fus; "
          "context switches: raw %.2f, round trip %.2f\n",
          "", "", raw.cpuPerOp(), rt.cpuPerOp(), raw.switchesPerOp(), rt.switchesPerOp());
    }
  }

  // The synchronous client library: one logged-in client, one request after the other.
  if (!onlyClients || onlyClients == 1) {
    if (sclInitClient(countingCallback, SCL_NO_SERVER_START, 5000) != 0) return 1;
    const u32 remote = inet_addr("127.0.0.2");
    for (bool tcp : {false, true}) {
      if (!only.empty() && only != (tcp ? "tcp" : "local")) continue;
      u32 session = sclLogin(tcp ? &remote : nullptr, "Administrator", nullptr, "", nullptr);
      if (!session) return 1;
      Group sync(1, [&](int) -> Op {
        return [session] {
          MessageBody info = MessageBody::request(MSG_LOGIN_INFO, 32);
          sclSendMessage(session, &info);
        };
      });
      Group rt(1, [&](int) { return roundTripOp(tcp); });
      std::vector<double> ratios;
      for (int s = 0; s < slices; ++s) {
        const double synchronous = sync.slice(kSlice);
        const double trips = rt.slice(kSlice);
        if (trips > 0) ratios.push_back(synchronous / trips);
      }
      double ratio = median(ratios);
      std::printf(
          "%-6s synchronous client: %.0f round trips/s, p50 %.0fus p99 %.0fus; "
          "%.2f of the server round trip (%.0f/s) %s\n",
          tcp ? "tcp" : "local", sync.rate(), sync.percentile(0.5), sync.percentile(0.99), ratio,
          rt.rate(), ratio >= kSyncGoal ? "ok" : "SHORT");
      std::printf(
          "%-6s %7s processor time per operation: synchronous %.1fus, round trip %.1fus; "
          "context switches: synchronous %.2f, round trip %.2f\n",
          "", "", sync.cpuPerOp(), rt.cpuPerOp(), sync.switchesPerOp(), rt.switchesPerOp());
      if (ratio < kSyncGoal) status = 1;
      sclLogout(session);
    }
    sclFreeClient(false);
  }
  return status;
}
