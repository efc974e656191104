// What one peer can hold of the server on the RPC runtime: idle connections, sessions of closed
// connections and their descriptors; and an endpoint mapper that cannot listen.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include "core/tests/poll_until.h"
#include "engine/tests/comm_test_server.h"
#include "platform/rpc/rpc_status.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Logs in on a connection of its own; the answer's status, or 0xFFFFFFFF when none came.
u32 loginStatus(bool tcp, rawclient::CallbackServer& cb, const char* user, const char* pw,
                u32* session = nullptr) {
  plat::rpc::Binding b(rawclient::serverSpec(tcp));
  if (rawclient::send(b, rawclient::loginRecord(user, pw, cb.address)) != 0) return 0xFFFFFFFF;
  MessageRecord a{};
  if (!cb.next(a)) return 0xFFFFFFFF;
  if (session) *session = a.body.session();
  return a.body.status();
}

plat::rpc::Fd idleConnection(bool tcp, u16 port) {
  plat::rpc::Fd fd;
  if (tcp) {
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    std::string path;
    plat::rpc::localEndpointPath(kServerLocalEndpoint, path);
    plat::rpc::connectLocal(path, plat::rpc::deadlineIn(5000), fd);
  }
  return fd;
}

TEST(ServerLimits, IdleConnectionsLockNoClientOut) {
  qn::engine::RpcTransportOptions o;
  o.idleTimeoutMs = 1000;
  commtest::TestServer server(o);
  ASSERT_EQ(server.start(), 0u);
  u16 epm = static_cast<u16>(std::stoi(std::getenv("QUARN32_EPM_PORT")));
  u16 port = 0;
  ASSERT_EQ(
      plat::rpc::lookupTcpPort("127.0.0.1", epm, qn::msgrpc::ServerMessageInterface(), {}, port),
      0u);
  // 300 connections that never send a byte from another address, and 300 from this user.
  std::vector<plat::rpc::Fd> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(idleConnection(true, port));
  for (int i = 0; i < 300; ++i) idle.push_back(idleConnection(false, 0));
  // The endpoint mapper and the other TCP address are served at once.
  u16 again = 0;
  EXPECT_EQ(
      plat::rpc::lookupTcpPort("127.0.0.1", epm, qn::msgrpc::ServerMessageInterface(), {}, again),
      0u);
  rawclient::CallbackServer tcp(true), local(false);
  EXPECT_EQ(loginStatus(true, tcp, "Administrator", ""), 0u);
  // The user's own idle connections go after the idle time at the latest; the user is served.
  std::unique_ptr<plat::rpc::Binding> b;
  bool served = false;
  for (int i = 0; i < 200 && !served; ++i) {
    b = std::make_unique<plat::rpc::Binding>(rawclient::serverSpec(false));
    served = rawclient::send(*b, rawclient::loginRecord("Administrator", "", local.address)) == 0;
    if (!served) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(served);
  MessageRecord a{};
  ASSERT_TRUE(local.next(a));
  EXPECT_EQ(a.body.status(), 0u);
}

TEST(ServerLimits, LoginAndCloseCyclesLeaveNoSessionsOrDescriptors) {
  commtest::TestServer server;
  ASSERT_EQ(server.start(false), 0u);
  rawclient::CallbackServer cb(false);
  // One cycle first, so the descriptors that stay (the callback endpoint's) are counted.
  ASSERT_EQ(loginStatus(false, cb, "Anonymous", ""), 0u);
  auto settled = [&](size_t want) {
    // The client count goes down just after the session is gone.
    return qn::test::pollUntil(
        [&] {
          return server.comm->sessionCount() == 0 && server.host.clientCount == 0 &&
                 (want == 0 || openDescriptors() <= want);
        },
        qn::test::kWaitDeadline);
  };
  ASSERT_TRUE(settled(0));
  size_t before = openDescriptors();
  for (int i = 0; i < 500; ++i) ASSERT_EQ(loginStatus(false, cb, "Anonymous", ""), 0u) << i;
  EXPECT_TRUE(settled(before)) << openDescriptors() << " descriptors, " << before << " before; "
                               << server.comm->sessionCount() << " sessions";
  EXPECT_EQ(server.host.clientCount, 0);
}

// One unauthenticated peer (over TCP, on one connection) sends 1,000 wrong passwords, then asks
// for the guest 100 times and keeps the sessions: the server's descriptors stay bounded, and
// another client still gets in.
TEST(ServerLimits, ManyLoginsFromOnePeerHoldFewDescriptors) {
  // The refusals may take longer than the login time on a loaded machine: the connection would be
  // cut half way, and its next call fail.
  qn::engine::RpcTransportOptions o;
  o.loginTimeoutMs = 0;
  commtest::TestServer server(o);
  ASSERT_EQ(server.start(), 0u);
  rawclient::CallbackServer cb(true), other(false);
  plat::rpc::Binding b(rawclient::serverSpec(true));
  auto login = [&](const char* user, const char* pw) {
    u32 wire = rawclient::send(b, rawclient::loginRecord(user, pw, cb.address));
    MessageRecord a{};
    if (wire != 0) return wire;
    return cb.next(a) ? a.body.status() : 0xFFFFFFFF;
  };
  ASSERT_EQ(login("Administrator", "wrong"), RC_BAD_LOGIN);
  ASSERT_TRUE(qn::test::pollUntil([&] { return server.comm->sessionCount() == 0; },
                                  qn::test::kWaitDeadline));
  const size_t before = openDescriptors();
  // Refused at once while too many of its refusals are still on their way to it.
  for (int i = 0; i < 1000; ++i) {
    const u32 rc = login("Administrator", "wrong");
    ASSERT_TRUE(rc == RC_BAD_LOGIN || rc == plat::kErrBusy) << i << ": " << rc;
    // The server's end and the callback's of each refusal on its way, and the callback's ends of
    // connections the server has just closed: a bound, whatever the number of attempts.
    ASSERT_LE(openDescriptors(), before + 4 * 32 + 24) << i;
  }
  ASSERT_TRUE(
      qn::test::pollUntil([&] { return openDescriptors() <= before + 8; }, qn::test::kWaitDeadline))
      << openDescriptors() << " descriptors, " << before << " before";
  u32 guests = 0;
  for (int i = 0; i < 100; ++i) {
    const u32 rc = login("", "");
    if (rc == 0)
      ++guests;
    else
      EXPECT_EQ(rc, plat::kErrBusy) << i;
  }
  EXPECT_GT(guests, 0u);
  EXPECT_LE(guests, 32u);
  // Each guest session holds a callback connection (both ends are in this process).
  EXPECT_LE(openDescriptors(), before + 4 * 32 + 24);
  EXPECT_EQ(loginStatus(false, other, "Administrator", ""), 0u);
}

TEST(ServerLimits, AnOccupiedMapperPortIsReported) {
  // Another program holds the endpoint mapper's port.
  plat::rpc::Fd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder.get(), 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&a), &len);
  commtest::TestServer server;
  ::setenv("QUARN32_EPM_PORT", std::to_string(ntohs(a.sin_port)).c_str(), 1);
  ASSERT_EQ(server.start(false), 0u);
  EXPECT_EQ(server.comm->startTcp(), plat::rpc::kRpcDuplicateEndpoint);
  EXPECT_EQ(server.host.flags() & qn::comm::kFlagTCPIPInitialized, 0u);
}

}  // namespace
