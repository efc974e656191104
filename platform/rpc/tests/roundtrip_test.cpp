#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/rpc/client.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_status.h"
#include "platform/rpc/server.h"
#include "rpc_test_util.h"

namespace {

using namespace plat::rpc;

std::vector<u8> pattern(size_t n) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(i * 7 + 3);
  return v;
}

struct Fixture : ::testing::Test {
  rpctest::RuntimeDir dir;
};

TEST_F(Fixture, LocalAndTcpRoundTripsWithFragmentationBothWays) {
  ServerConfig cfg;
  cfg.maxFrag = kMinFragSize;  // force fragments of the smallest size both ways
  Server server(cfg);
  ASSERT_EQ(server.registerInterface(rpctest::echoInterface()), 0u);
  ASSERT_EQ(server.listenLocal("[quarn32]"), 0u);
  u16 port = 0;
  ASSERT_EQ(server.listenTcp(0, &port, true), 0u);
  ASSERT_NE(port, 0);

  ClientOptions opt;
  opt.maxFrag = kMinFragSize;
  for (auto spec : {BindingSpec{Transport::Local, "", "[quarn32]"},
                    BindingSpec{Transport::Tcp, "127.0.0.1", std::to_string(port)}}) {
    Binding b(spec, opt);
    for (size_t n : {0u, 1u, 1600u, 1408u, 1409u, 10000u}) {
      auto in = pattern(n);
      std::vector<u8> out;
      ASSERT_EQ(b.call(rpctest::echoSyntax(), 0, in, out), 0u) << n;
      EXPECT_EQ(out, in) << n;
    }
  }
}

TEST_F(Fixture, FaultsAndIdentity) {
  Server server;
  ASSERT_EQ(server.registerInterface(rpctest::echoInterface()), 0u);
  ASSERT_EQ(server.listenLocal("ep1"), 0u);
  Binding b({Transport::Local, "", "ep1"});
  std::vector<u8> out;
  EXPECT_EQ(b.call(rpctest::echoSyntax(), 1, {}, out), kRpcBadStubData);
  EXPECT_EQ(b.call(rpctest::echoSyntax(), 7, {}, out), kRpcProcnumOutOfRange);
  SyntaxId other{Uuid::of("00000000-1111-2222-3333-444444444444"), 1, 0};
  EXPECT_EQ(b.call(other, 0, {}, out), kRpcUnknownIf);
  // The connection survives faults and refused contexts; identity comes from SO_PEERCRED.
  ASSERT_EQ(b.call(rpctest::echoSyntax(), 2, {}, out), 0u);
  ASSERT_EQ(out.size(), 12u);
  u32 uid;
  u64 conn1, conn2;
  std::memcpy(&uid, out.data(), 4);
  std::memcpy(&conn1, out.data() + 4, 8);
  EXPECT_EQ(uid, ::getuid());
  ASSERT_EQ(b.call(rpctest::echoSyntax(), 2, {}, out), 0u);
  std::memcpy(&conn2, out.data() + 4, 8);
  EXPECT_EQ(conn1, conn2);  // the cached connection was reused
}

TEST_F(Fixture, UnreachablePeersAndServerRestart) {
  std::vector<u8> out;
  Binding local({Transport::Local, "", "nobody"}, {});
  EXPECT_EQ(local.call(rpctest::echoSyntax(), 0, {}, out), kRpcServerUnavailable);

  u16 port = 0;
  {
    Server s;
    s.registerInterface(rpctest::echoInterface());
    ASSERT_EQ(s.listenTcp(0, &port, true), 0u);
  }  // the port is free again
  Binding tcp({Transport::Tcp, "127.0.0.1", std::to_string(port)});
  EXPECT_EQ(tcp.call(rpctest::echoSyntax(), 0, {}, out), kRpcServerUnavailable);

  // A cached connection to a server that went away, then came back on the same endpoint.
  Binding b({Transport::Local, "", "ep2"});
  {
    Server s;
    s.registerInterface(rpctest::echoInterface());
    ASSERT_EQ(s.listenLocal("ep2"), 0u);
    ASSERT_EQ(b.call(rpctest::echoSyntax(), 0, pattern(4), out), 0u);
  }
  EXPECT_TRUE(isPeerUnreachable(b.call(rpctest::echoSyntax(), 0, pattern(4), out)));
  {
    Server s;
    s.registerInterface(rpctest::echoInterface());
    ASSERT_EQ(s.listenLocal("ep2"), 0u);
    EXPECT_EQ(b.call(rpctest::echoSyntax(), 0, pattern(4), out), 0u);
  }
  // The server went and another came before the next call: the call reaches the new one.
  Server s;
  s.registerInterface(rpctest::echoInterface());
  ASSERT_EQ(s.listenLocal("ep2"), 0u);
  EXPECT_EQ(b.call(rpctest::echoSyntax(), 0, pattern(4), out), 0u);
  EXPECT_EQ(out, pattern(4));
}

// A call whose answer is long in coming asks its watch meanwhile: it goes on waiting while the
// peer is said to live, and fails as a broken connection at once when it is not (a stopped peer
// keeps the connection open and says nothing until the call's time-out).
TEST_F(Fixture, WatchedCallAsksWhetherThePeerLives) {
  std::mutex mu;
  std::condition_variable cv;
  int asked = 0;
  bool released = false;
  Interface slow = rpctest::echoInterface();
  slow.dispatch = [&](const CallContext&, std::span<const u8> in, std::vector<u8>& out) {
    // The answer comes once the watch was asked three times (or the test ends).
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return asked >= 3 || released; });
    out.assign(in.begin(), in.end());
    return 0u;
  };
  Server server;
  ASSERT_EQ(server.registerInterface(slow), 0u);
  ASSERT_EQ(server.listenLocal("slow"), 0u);
  ClientOptions opt;
  opt.callTimeoutMs = 120000;  // a time-out would fail the call as kRpcCallTimeout
  auto ask = [&](bool alive) {
    std::lock_guard<std::mutex> l(mu);
    ++asked;
    cv.notify_all();
    return alive;
  };
  std::vector<u8> out;
  Binding b({Transport::Local, "", "slow"}, opt);
  const CallWatch living{20, [&] { return ask(true); }};
  EXPECT_EQ(b.call(rpctest::echoSyntax(), 0, pattern(8), out, &living), 0u);
  EXPECT_EQ(out, pattern(8));
  {
    std::lock_guard<std::mutex> l(mu);
    asked = -100;  // the next answer never comes while the call waits
  }
  const CallWatch gone{20, [&] { return ask(false); }};
  EXPECT_EQ(b.call(rpctest::echoSyntax(), 0, pattern(8), out, &gone), kRpcCallFailed);
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(asked, -99);
    released = true;
  }
  cv.notify_all();
}

TEST_F(Fixture, LocalEndpointIsExclusiveWhileServed) {
  Server a, b;
  ASSERT_EQ(a.listenLocal("dup"), 0u);
  EXPECT_EQ(b.listenLocal("dup"), kRpcDuplicateEndpoint);
  EXPECT_EQ(b.listenLocal("a/b"), kRpcInvalidEndpointFormat);
  a.stop();
  EXPECT_EQ(b.listenLocal("dup"), 0u);  // a stale socket file would be replaced too
}

TEST_F(Fixture, EndpointMapperResolvesRegisteredInterfaces) {
  Server server;
  server.registerInterface(rpctest::echoInterface());
  u16 port = 0, epm = 0;
  ASSERT_EQ(server.listenTcp(0, &port, true), 0u);
  ASSERT_EQ(server.serveEndpointMapper(0, &epm, true), 0u);
  EXPECT_EQ(server.tcpPorts(), std::vector<u16>{port});

  u16 found = 0;
  ASSERT_EQ(lookupTcpPort("127.0.0.1", epm, rpctest::echoSyntax(), {}, found), 0u);
  EXPECT_EQ(found, port);
  SyntaxId other{Uuid::of("00000000-1111-2222-3333-444444444444"), 1, 0};
  EXPECT_EQ(lookupTcpPort("127.0.0.1", epm, other, {}, found), kRpcEndpointNotRegistered);

  // A binding without a port goes through the endpoint mapper.
  ClientOptions opt;
  opt.epmPort = epm;
  Binding b({Transport::Tcp, "127.0.0.1", ""}, opt);
  std::vector<u8> out;
  ASSERT_EQ(b.call(rpctest::echoSyntax(), 0, pattern(3), out), 0u);
  EXPECT_EQ(out, pattern(3));
}

TEST(StringBinding, ParseAndCompose) {
  struct Case {
    const char* text;
    bool ok;
    Transport t;
    const char* host;
    const char* endpoint;
  } cases[] = {
      {"ncalrpc:[[quarn32]]", true, Transport::Local, "", "[quarn32]"},
      {"ncalrpc:[12345]", true, Transport::Local, "", "12345"},
      {"ncacn_ip_tcp:10.0.0.1[1025]", true, Transport::Tcp, "10.0.0.1", "1025"},
      {"ncacn_ip_tcp:10.0.0.1", true, Transport::Tcp, "10.0.0.1", ""},
      {"ncalrpc:", false, Transport::Local, "", ""},
      {"ncacn_ip_tcp:[80]", false, Transport::Tcp, "", ""},
      {"ncacn_ip_tcp:h[99999]", false, Transport::Tcp, "", ""},
      {"ncacn_ip_tcp:h[12x]", false, Transport::Tcp, "", ""},
      {"ncacn_np:h[\\pipe\\x]", false, Transport::Tcp, "", ""},
      {"ncalrpc:[x]junk", false, Transport::Local, "", ""},
  };
  for (const auto& c : cases) {
    BindingSpec s;
    ASSERT_EQ(parseStringBinding(c.text, s), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(s.transport, c.t) << c.text;
    EXPECT_EQ(s.host, c.host) << c.text;
    EXPECT_EQ(s.endpoint, c.endpoint) << c.text;
    EXPECT_EQ(composeStringBinding(s.transport, s.host, s.endpoint), c.text);
  }
}

}  // namespace
