// A thread that leases a server's connections serves the calls that come on them while it waits,
// in order, and gives them back to their threads afterwards, also when a peer goes or the server
// stops meanwhile.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/tests/poll_until.h"
#include "platform/rpc/client.h"
#include "platform/rpc/server.h"
#include "rpc_test_util.h"

namespace {

using namespace plat::rpc;
using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

SyntaxId peerSyntax() { return {Uuid::of("0badcafe-1234-5678-9abc-def012345678"), 1, 0}; }

struct ServeLeaseTest : ::testing::Test {
  rpctest::RuntimeDir dir;

  // The leasable server: each call is noted with the thread that served it.
  Server leased{[] {
    ServerConfig c;
    c.leasable = true;
    return c;
  }()};
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::thread::id, u8>> served;
  int closed = 0;

  // A peer that calls the leasable server before it answers, as a server delivers to a client's
  // callback before the client's call returns: opnum 0 makes one call per stub byte; opnum 1
  // waits until released.
  Server peer;
  Binding toLeased{BindingSpec{Transport::Local, "", "leased"}};
  bool released = false;

  void SetUp() override {
    Interface i;
    i.syntax = rpctest::echoSyntax();
    i.opCount = 1;
    i.dispatch = [this](const CallContext&, std::span<const u8> in, std::vector<u8>& out) {
      {
        std::lock_guard l(m);
        served.emplace_back(std::this_thread::get_id(), in.empty() ? 0 : in[0]);
      }
      cv.notify_all();
      out.assign(in.begin(), in.end());
      return 0u;
    };
    ASSERT_EQ(leased.registerInterface(i), 0u);
    leased.setConnectionClosedHandler([this](const PeerIdentity&) {
      {
        std::lock_guard l(m);
        ++closed;
      }
      cv.notify_all();
    });
    ASSERT_EQ(leased.listenLocal("leased"), 0u);

    Interface p;
    p.syntax = peerSyntax();
    p.opCount = 2;
    p.dispatch = [this](const CallContext& c, std::span<const u8> in, std::vector<u8>&) {
      if (c.opnum == 1) {
        std::unique_lock l(m);
        cv.wait_for(l, kDeadline, [&] { return released; });
        return 0u;
      }
      for (u8 b : in) {
        std::vector<u8> echo;
        if (toLeased.call(rpctest::echoSyntax(), 0, std::span<const u8>(&b, 1), echo) != 0)
          return 0x6F7u;
      }
      return 0u;
    };
    ASSERT_EQ(peer.registerInterface(p), 0u);
    ASSERT_EQ(peer.listenLocal("peer"), 0u);
  }

  void TearDown() override {
    peer.stop();
    leased.stop();
  }

  // Asks the peer to make calls to the leasable server with these bytes before it answers.
  u32 chain(Binding& toPeer, std::vector<u8> bytes) {
    std::vector<u8> out;
    return toPeer.call(peerSyntax(), 0, bytes, out);
  }

  // A lease of n connections: one busy at the start is not taken, so the lease is taken anew
  // until the connections have settled.
  std::unique_ptr<ServeLease> lease(size_t n) {
    std::unique_ptr<ServeLease> l;
    qn::test::pollUntil(
        [&] {
          l.reset();
          l = std::make_unique<ServeLease>(leased);
          return l->connections() == n;
        },
        kDeadline, 1ms);
    return l;
  }

  std::vector<std::pair<std::thread::id, u8>> takeServed() {
    std::lock_guard l(m);
    return std::exchange(served, {});
  }
};

TEST_F(ServeLeaseTest, CallsComingWhileTheLesseeWaitsAreServedByItInOrderAndLaterByTheirThread) {
  Binding toPeer({Transport::Local, "", "peer"});
  ASSERT_EQ(chain(toPeer, {1}), 0u);  // the peer's connection to the leasable server exists now
  auto before = takeServed();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NE(before[0].first, std::this_thread::get_id());

  {
    auto held = lease(1);
    ASSERT_EQ(held->connections(), 1u);
    // Without the lessee serving while it waits, the peer's calls would never be answered.
    ASSERT_EQ(chain(toPeer, {2, 3, 4}), 0u);
    auto during = takeServed();
    ASSERT_EQ(during.size(), 3u);
    for (size_t k = 0; k < during.size(); ++k) {
      EXPECT_EQ(during[k].first, std::this_thread::get_id());
      EXPECT_EQ(during[k].second, k + 2);
    }
  }
  ASSERT_EQ(chain(toPeer, {5}), 0u);
  auto after = takeServed();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].first, std::this_thread::get_id());
}

TEST_F(ServeLeaseTest, CallsComingBetweenWaitsAreServedArrivedOrByTheThreadOnceGivenBack) {
  Binding direct({Transport::Local, "", "leased"});
  std::vector<u8> out;
  const u8 one = 1;
  ASSERT_EQ(direct.call(rpctest::echoSyntax(), 0, std::span<const u8>(&one, 1), out), 0u);
  takeServed();

  auto held = lease(1);
  ASSERT_EQ(held->connections(), 1u);
  std::thread caller([&] {
    for (u8 b : {u8{2}, u8{3}}) {
      std::vector<u8> echo;
      EXPECT_EQ(direct.call(rpctest::echoSyntax(), 0, std::span<const u8>(&b, 1), echo), 0u);
      EXPECT_EQ(echo, std::vector<u8>{b});
    }
  });
  // The first call waits on the leased connection until the lessee serves what has come.
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    held->serveArrived();
    std::unique_lock l(m);
    if (!served.empty() || std::chrono::steady_clock::now() >= end) break;
    cv.wait_for(l, 2ms);
  }
  // The second is served by the connection's thread once the lease ends.
  held.reset();
  caller.join();
  auto got = takeServed();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, std::this_thread::get_id());
  EXPECT_EQ(got[0].second, 2);
  EXPECT_NE(got[1].first, std::this_thread::get_id());
  EXPECT_EQ(got[1].second, 3);
}

TEST_F(ServeLeaseTest, APeerThatGoesWhileLeasedEndsItsConnection) {
  Binding direct({Transport::Local, "", "leased"});
  std::vector<u8> out;
  const u8 one = 1;
  ASSERT_EQ(direct.call(rpctest::echoSyntax(), 0, std::span<const u8>(&one, 1), out), 0u);
  auto held = lease(1);
  ASSERT_EQ(held->connections(), 1u);
  direct.close();
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    held->serveArrived();
    std::unique_lock l(m);
    if (closed > 0 || std::chrono::steady_clock::now() >= end) break;
    cv.wait_for(l, 2ms);
  }
  std::lock_guard l(m);
  EXPECT_EQ(closed, 1);
}

// Epoll sets of this process: a leasable server has one for each connection it serves.
size_t epollSets() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    n += std::filesystem::read_symlink(e.path(), ec).string() == "anon_inode:[eventpoll]";
  }
  return n;
}

TEST_F(ServeLeaseTest, AnEndedConnectionGivesBackItsSetAtOnce) {
  const size_t before = epollSets();
  {
    // Both connections are served at once; no connection comes after they end.
    Binding a({Transport::Local, "", "leased"}), b({Transport::Local, "", "leased"});
    std::vector<u8> out;
    const u8 one = 1;
    ASSERT_EQ(a.call(rpctest::echoSyntax(), 0, std::span<const u8>(&one, 1), out), 0u);
    ASSERT_EQ(b.call(rpctest::echoSyntax(), 0, std::span<const u8>(&one, 1), out), 0u);
    EXPECT_EQ(epollSets(), before + 2);
  }
  std::unique_lock l(m);
  ASSERT_TRUE(cv.wait_for(l, kDeadline, [&] { return closed == 2; }));
  EXPECT_EQ(epollSets(), before);
}

TEST_F(ServeLeaseTest, TheServerStopsWhileTheLesseeWaits) {
  Binding toPeer({Transport::Local, "", "peer"});
  ASSERT_EQ(chain(toPeer, {1}), 0u);
  takeServed();
  auto held = lease(1);
  ASSERT_EQ(held->connections(), 1u);
  std::thread stopper([&] {
    {
      // Once the lessee waits for the peer's answer, the leasable server stops; the lessee hands
      // its connections back, and only then may the peer answer.
      std::unique_lock l(m);
      cv.wait_for(l, kDeadline, [&] { return !served.empty(); });
    }
    leased.stop();
    {
      std::lock_guard l(m);
      released = true;
    }
    cv.notify_all();
  });
  {
    std::lock_guard l(m);
    served.emplace_back(std::this_thread::get_id(), 0);  // the signal to stop
  }
  cv.notify_all();
  std::vector<u8> out;
  EXPECT_EQ(toPeer.call(peerSyntax(), 1, {}, out), 0u);
  {
    std::lock_guard l(m);
    EXPECT_TRUE(released);  // the stop ended while the lease was still held
  }
  held.reset();
  stopper.join();
  std::lock_guard l(m);
  EXPECT_EQ(closed, 1);
}

}  // namespace
