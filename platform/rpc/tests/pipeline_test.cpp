// Pipelined calls: order and contents over both transports, peers that never answer, go away or
// cannot be reached, the queue limit, and the endpoint mapper for a channel without a port.
#include <sys/socket.h>
#include <sys/un.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/rpc/call_pipeline.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_status.h"
#include "platform/rpc/server.h"
#include "platform/rpc/socket.h"
#include "rpc_test_util.h"

namespace {

using namespace plat::rpc;
using namespace std::chrono_literals;

// Completions by tag, in the order they came.
struct Results {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int, u32>> done;  // tag, status
  std::map<int, std::vector<u8>> out;

  CallDone track(int tag) {
    return [this, tag](u32 status, std::span<const u8> answer) {
      std::lock_guard l(m);
      done.emplace_back(tag, status);
      out[tag].assign(answer.begin(), answer.end());
      cv.notify_all();
    };
  }
  bool waitFor(size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return done.size() >= n; });
  }
  size_t count() {
    std::lock_guard l(m);
    return done.size();
  }
};

std::vector<u8> payload(int tag, size_t n) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(tag * 31 + i);
  return v;
}

// A peer that takes connections and reads whatever comes, answering nothing.
class SilentPeer {
 public:
  explicit SilentPeer(const std::string& endpoint) {
    std::string path;
    localEndpointPath(endpoint, path);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.data(), path.size());
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listener_.get(), 16);
    thread_ = std::thread([this] {
      Fd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      u8 buf[4096];
      while (::recv(c.get(), buf, sizeof buf, 0) > 0) {
      }
    });
  }
  ~SilentPeer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }

 private:
  Fd listener_;
  std::thread thread_;
};

// The echo interface, counting the calls it has handled.
struct CountingEcho {
  std::mutex m;
  std::condition_variable cv;
  int handled = 0;

  Interface iface() {
    Interface i = rpctest::echoInterface();
    i.dispatch = [this, inner = i.dispatch](const CallContext& c, std::span<const u8> in,
                                            std::vector<u8>& out) {
      u32 rc = inner(c, in, out);
      std::lock_guard l(m);
      ++handled;
      cv.notify_all();
      return rc;
    };
    return i;
  }
  bool waitFor(int n) {
    std::unique_lock l(m);
    return cv.wait_for(l, 20s, [&] { return handled >= n; });
  }
};

struct Pipeline : ::testing::Test {
  rpctest::RuntimeDir dir;
};

TEST_F(Pipeline, CallsOfAChannelEndInOrderOverBothTransports) {
  ServerConfig cfg;
  cfg.maxFrag = kMinFragSize;  // answers in several fragments
  Server server(cfg);
  CountingEcho echo;
  ASSERT_EQ(server.registerInterface(echo.iface()), 0u);
  ASSERT_EQ(server.listenLocal("echo"), 0u);
  u16 port = 0;
  ASSERT_EQ(server.listenTcp(0, &port, true), 0u);

  PipelineOptions opt;
  opt.rpc.maxFrag = kMinFragSize;  // requests in several fragments
  CallPipeline pipeline(opt);
  for (auto spec : {BindingSpec{Transport::Local, "", "echo"},
                    BindingSpec{Transport::Tcp, "127.0.0.1", std::to_string(port)}}) {
    SCOPED_TRACE(spec.endpoint);
    ChannelRef ch = pipeline.open(spec, rpctest::echoSyntax());
    // A burst written without waiting, then calls one after the other, each once the peer has
    // handled the one before, as a client is answered. Answers may end their calls later, at the
    // latest with the channel thread's next look.
    Results r;
    const int burst = 300;
    int base = echo.handled;
    for (int i = 0; i < burst; ++i)
      ASSERT_EQ(pipeline.post(ch, 0, payload(i, size_t(i % 7) * 700), r.track(i)), 0u);
    for (int i = burst; i < burst + 200; ++i) {
      ASSERT_EQ(pipeline.post(ch, 0, payload(i, 1600), r.track(i)), 0u);
      ASSERT_TRUE(echo.waitFor(base + i + 1)) << i;
    }
    ASSERT_TRUE(r.waitFor(burst + 200));
    for (int i = 0; i < burst + 200; ++i) {
      EXPECT_EQ(r.done[size_t(i)], (std::pair<int, u32>{i, 0u}));
      EXPECT_EQ(r.out[i], payload(i, i < burst ? size_t(i % 7) * 700 : 1600)) << i;
    }
    // A fault ends its call only.
    ASSERT_EQ(pipeline.post(ch, 1, {}, r.track(-1)), 0u);
    ASSERT_EQ(pipeline.post(ch, 0, payload(1, 8), r.track(-2)), 0u);
    ASSERT_TRUE(r.waitFor(burst + 202));
    EXPECT_EQ(r.done[burst + 200], (std::pair<int, u32>{-1, kRpcBadStubData}));
    EXPECT_EQ(r.done[burst + 201], (std::pair<int, u32>{-2, 0u}));
    EXPECT_EQ(pipeline.pending(ch), 0u);
  }
}

// Calls posted in a batch (nested too) end in order once it ends, on a channel that connects
// meanwhile as on a ready one; another thread's call to the same channel is not held up by it.
TEST_F(Pipeline, CallsOfABatchGoWhenItEndsAndHoldUpNoOtherThread) {
  Server server;
  CountingEcho echo;
  ASSERT_EQ(server.registerInterface(echo.iface()), 0u);
  ASSERT_EQ(server.listenLocal("echo"), 0u);
  CallPipeline pipeline;
  ChannelRef ch = pipeline.open(BindingSpec{Transport::Local, "", "echo"}, rpctest::echoSyntax());
  Results r;
  int tag = 0;
  auto post20 = [&] {
    for (int i = 0; i < 20; ++i, ++tag)
      EXPECT_EQ(pipeline.post(ch, 0, payload(tag, 100), r.track(tag)), 0u);
  };
  for (int round = 0; round < 2; ++round) {  // first while it connects, then ready
    {
      CallPipeline::Batch outer;
      post20();
      {
        CallPipeline::Batch inner;
        post20();
      }
      if (round == 1) {
        Results other;
        std::thread([&] {
          ASSERT_EQ(pipeline.post(ch, 0, payload(999, 10), other.track(999)), 0u);
        }).join();
        ASSERT_TRUE(other.waitFor(1));
        EXPECT_EQ(other.done[0], (std::pair<int, u32>{999, 0u}));
      }
    }
    ASSERT_TRUE(r.waitFor(size_t(tag)));
  }
  for (int i = 0; i < tag; ++i) {
    EXPECT_EQ(r.done[size_t(i)], (std::pair<int, u32>{i, 0u}));
    EXPECT_EQ(r.out[i], payload(i, 100)) << i;
  }
}

TEST_F(Pipeline, APeerThatNeverAnswersHoldsUpOnlyItsOwnChannel) {
  Server server;
  CountingEcho echo;
  ASSERT_EQ(server.registerInterface(echo.iface()), 0u);
  ASSERT_EQ(server.listenLocal("good"), 0u);
  SilentPeer silent("silent");

  PipelineOptions opt;
  opt.rpc.callTimeoutMs = 1500;
  opt.maxQueued = 8;
  opt.threads = 1;  // both channels on one thread
  CallPipeline pipeline(opt);
  ChannelRef dead = pipeline.open({Transport::Local, "", "silent"}, rpctest::echoSyntax());
  ChannelRef good = pipeline.open({Transport::Local, "", "good"}, rpctest::echoSyntax());
  Results deadResults, goodResults;
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(pipeline.post(dead, 0, payload(i, 1600), deadResults.track(i)), 0u);
  EXPECT_EQ(pipeline.post(dead, 0, payload(9, 16), deadResults.track(9)), kRpcServerTooBusy);
  // The good channel is served at its normal pace meanwhile.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(pipeline.post(good, 0, payload(i, 1600), goodResults.track(i)), 0u);
    ASSERT_TRUE(echo.waitFor(i + 1)) << i;
  }
  EXPECT_EQ(deadResults.count(), 0u);
  ASSERT_TRUE(goodResults.waitFor(100));
  // The silent peer's calls end at their deadline, every one of them.
  ASSERT_TRUE(deadResults.waitFor(8));
  for (auto [tag, status] : deadResults.done) EXPECT_EQ(status, kRpcCallTimeout) << tag;
  EXPECT_EQ(pipeline.pending(dead), 0u);
}

TEST_F(Pipeline, UnreachableGoneAndClosedPeers) {
  CallPipeline pipeline;
  Results r;
  // Nobody serves the endpoint.
  ChannelRef none = pipeline.open({Transport::Local, "", "nobody"}, rpctest::echoSyntax());
  ASSERT_EQ(pipeline.post(none, 0, {1}, r.track(1)), 0u);
  ASSERT_TRUE(r.waitFor(1));
  EXPECT_EQ(r.done[0].second, kRpcServerUnavailable);

  // The peer goes away: the next call fails, and the one after finds the peer again.
  auto server = std::make_unique<Server>();
  ASSERT_EQ(server->registerInterface(rpctest::echoInterface()), 0u);
  ASSERT_EQ(server->listenLocal("flaky"), 0u);
  ChannelRef ch = pipeline.open({Transport::Local, "", "flaky"}, rpctest::echoSyntax());
  ASSERT_EQ(pipeline.post(ch, 0, {1}, r.track(2)), 0u);
  ASSERT_TRUE(r.waitFor(2));
  EXPECT_EQ(r.done[1].second, 0u);
  server.reset();
  ASSERT_EQ(pipeline.post(ch, 0, {1}, r.track(3)), 0u);
  ASSERT_TRUE(r.waitFor(3));
  EXPECT_TRUE(isPeerUnreachable(r.done[2].second)) << r.done[2].second;
  server = std::make_unique<Server>();
  ASSERT_EQ(server->registerInterface(rpctest::echoInterface()), 0u);
  ASSERT_EQ(server->listenLocal("flaky"), 0u);
  ASSERT_EQ(pipeline.post(ch, 0, {1}, r.track(4)), 0u);
  ASSERT_TRUE(r.waitFor(4));
  EXPECT_EQ(r.done[3].second, 0u);

  // A closed channel ends nothing more and takes no calls.
  SilentPeer silent("quiet");
  ChannelRef quiet = pipeline.open({Transport::Local, "", "quiet"}, rpctest::echoSyntax());
  ASSERT_EQ(pipeline.post(quiet, 0, {1}, r.track(5)), 0u);
  pipeline.close(quiet);
  EXPECT_EQ(pipeline.post(quiet, 0, {1}, r.track(6)), kRpcInvalidBinding);
  pipeline.stop();
  EXPECT_EQ(r.count(), 4u);
  EXPECT_EQ(pipeline.post(ch, 0, {1}, r.track(7)), kRpcInvalidBinding);
}

TEST_F(Pipeline, AChannelWithoutPortAsksTheEndpointMapper) {
  Server server;
  ASSERT_EQ(server.registerInterface(rpctest::echoInterface()), 0u);
  u16 port = 0, epm = 0;
  ASSERT_EQ(server.listenTcp(0, &port, true), 0u);
  ASSERT_EQ(server.serveEndpointMapper(0, &epm, true), 0u);
  PipelineOptions opt;
  opt.rpc.epmPort = epm;
  CallPipeline pipeline(opt);
  ChannelRef ch = pipeline.open({Transport::Tcp, "127.0.0.1", ""}, rpctest::echoSyntax());
  Results r;
  ASSERT_EQ(pipeline.post(ch, 0, payload(3, 100), r.track(3)), 0u);
  ASSERT_TRUE(r.waitFor(1));
  EXPECT_EQ(r.done[0].second, 0u);
  EXPECT_EQ(r.out[3], payload(3, 100));
}

}  // namespace
