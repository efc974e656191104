// Synchronous DeliverMessage round trips per second over AF_UNIX and over TCP loopback, each as a
// ratio to a raw socket ping-pong that moves frames of the same sizes (the request PDU one way,
// the answer PDU back) on the same machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/rpc/client.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/server.h"
#include "protocol/rpc/message_rpc.h"

using Clock = std::chrono::steady_clock;
namespace rpc = plat::rpc;

namespace {

constexpr double kGoal = 0.5;
constexpr auto kRun = std::chrono::milliseconds(1000);

// Best of three runs of kRun: round trips per second.
double rate(const std::function<bool()>& roundTrip) {
  // Results are ignored here; a trip that fails in the timed runs below makes the whole rate 0.
  for (int i = 0; i < 200; ++i) roundTrip();  // warm up connections and caches
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    long n = 0;
    auto t0 = Clock::now();
    while (Clock::now() - t0 < kRun) {
      // The clock is read once per 64 trips, so its cost hardly weighs on a trip. A run therefore
      // overshoots kRun by up to one batch, which is why the rate divides by the time measured
      // afterwards, not by kRun.
      for (int i = 0; i < 64; ++i) {
        if (!roundTrip()) return 0;
        ++n;
      }
    }
    std::chrono::duration<double> d = Clock::now() - t0;
    best = std::max(best, n / d.count());
  }
  return best;
}

// A stream socket may hand over a frame in pieces, so this loops until n bytes are in. End of
// stream and errors both give false.
bool readAll(int fd, u8* p, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const u8* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would
    // end the benchmark.
    ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Raw ping-pong: a server thread reads request-sized frames and writes answer-sized frames.
double rawPingPong(bool tcp, size_t requestSize, size_t answerSize) {
  int lfd = ::socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM, 0);
  sockaddr_storage ss{};
  socklen_t len;
  std::string path =
      std::filesystem::temp_directory_path() / ("qnbench" + std::to_string(getpid()));
  if (tcp) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port stays 0 from the zeroed storage, so bind picks a free one. getsockname then writes
    // it back into ss, which connect uses below.
    len = sizeof *sa;
  } else {
    auto* sa = reinterpret_cast<sockaddr_un*>(&ss);
    sa->sun_family = AF_UNIX;
    // Copying at most one byte less than the array keeps the last zero of ss as terminator.
    std::strncpy(sa->sun_path, path.c_str(), sizeof sa->sun_path - 1);
    ::unlink(path.c_str());
    len = sizeof *sa;
  }
  ::bind(lfd, reinterpret_cast<sockaddr*>(&ss), len);
  ::listen(lfd, 1);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&ss), &len);
  // The thread uses this function's locals by reference, so it has to be joined before they go
  // away.
  std::thread server([&] {
    int c = ::accept(lfd, nullptr, nullptr);
    int one = 1;
    // Without TCP_NODELAY small frames could be held back to be merged, and the baseline would
    // measure that delay. The client end sets it too.
    if (tcp) ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<u8> req(requestSize), ans(answerSize, 1);
    // The loop has no stop flag: it ends when the client closes its socket and readAll sees end of
    // stream.
    while (readAll(c, req.data(), req.size()) && writeAll(c, ans.data(), ans.size())) {
    }
    ::close(c);
  });
  int fd = ::socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM, 0);
  int one = 1;
  if (tcp) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
  std::vector<u8> req(requestSize, 2), ans(answerSize);
  double r = rate(
      [&] { return writeAll(fd, req.data(), req.size()) && readAll(fd, ans.data(), ans.size()); });
  ::close(fd);
  // The client socket must be closed before this join, or the server thread would stay blocked in
  // its read.
  server.join();
  ::close(lfd);
  if (!tcp) ::unlink(path.c_str());
  return r;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/qnbenchXXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ::setenv("QUARN32_RUNTIME_DIR", dir.c_str(), 1);

  rpc::Server server;
  // The handler does no work and returns 0, so the measured time is that of the call path alone.
  server.registerInterface(qn::msgrpc::makeServerMessageInterface(
      [](const MessageRecord&, u32, const rpc::PeerIdentity&) { return 0u; }, nullptr));
  u16 port = 0;
  // With port 0 the listener reports its port through the pointer; the cases below are built after
  // this call because they need it.
  if (server.listenLocal("[quarn32]") || server.listenTcp(0, &port, true)) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  MessageRecord rec = MessageRecord::wrap(MessageBody::request(5, 32, 1), 0x0100007F);
  std::span<const u8> data(rec.data(), kMessageRecordSize);
  const size_t requestFrame =
      rpc::kRequestHeaderSize + qn::msgrpc::encodeDeliverMessageRequest(data, 1600).size();
  const size_t answerFrame = rpc::kResponseHeaderSize + 4;

  int status = 0;
  struct Case {
    const char* name;
    rpc::BindingSpec spec;
    bool tcp;
  } cases[] = {
      {"AF_UNIX", {rpc::Transport::Local, "", "[quarn32]"}, false},
      {"TCP loopback", {rpc::Transport::Tcp, "127.0.0.1", std::to_string(port)}, true},
  };
  for (const auto& c : cases) {
    // One binding serves all trips of a case, warm-up included.
    rpc::Binding b(c.spec);
    double ours = rate([&] {
      return qn::msgrpc::callDeliverMessage(b, qn::msgrpc::ServerMessageInterface(), data) == 0;
    });
    double raw = rawPingPong(c.tcp, requestFrame, answerFrame);
    // A failed raw run counts as ratio 0 and so misses the goal. For example, 30000 trips/s
    // against 50000 raw gives 0.60, which meets 0.5.
    double ratio = raw > 0 ? ours / raw : 0;
    std::printf(
        "DeliverMessage over %s: %.0f round trips/s; raw ping-pong of %zu+%zu bytes %.0f/s; "
        "ratio %.2f (goal >= %.2f) %s\n",
        c.name, ours, requestFrame, answerFrame, raw, ratio, kGoal,
        ratio >= kGoal ? "ok" : "SHORT");
    // One short case is enough for exit code 1; the remaining cases still run.
    if (ratio < kGoal) status = 1;
  }
  server.stop();
  std::filesystem::remove_all(dir);
  return status;
}
