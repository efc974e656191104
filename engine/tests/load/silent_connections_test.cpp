// Connections that bind and then say nothing, from four addresses at the limit of what each may
// hold, on the server's TCP endpoint and on the endpoint mapper: another client is served at once,
// and every silent one is cut once the login time has passed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/poll_until.h"
#include "engine/tests/comm_test_server.h"
#include "platform/rpc/epm.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/uuid.h"
#include "protocol/rpc/message_rpc.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP connection from source to the port that binds to the interface and then stays silent;
// invalid when the server refused or closed it.
plat::rpc::Fd boundSilent(const char* source, u16 port, const plat::rpc::SyntaxId& iface) {
  plat::rpc::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &a.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  plat::rpc::BindPdu b;
  plat::rpc::ContextElem ctx;
  ctx.abstract = iface;
  ctx.transfers.push_back(plat::rpc::ndrSyntax());
  b.contexts.push_back(ctx);
  std::vector<u8> frame = plat::rpc::encodeBind(plat::rpc::PType::Bind, 1, b);
  if (::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size()))
    return {};
  pollfd p{fd.get(), POLLIN, 0};
  u8 ack[256];
  if (::poll(&p, 1, 10000) != 1 || ::recv(fd.get(), ack, sizeof ack, 0) < 16 ||
      ack[2] != static_cast<u8>(plat::rpc::PType::BindAck))
    return {};
  return fd;
}

bool closedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  u8 byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0 || (p.revents & (POLLHUP | POLLERR));
}

TEST(SilentConnections, AreCutAndLockNoClientOut) {
  // The server's limits follow the descriptor limit: 1024 connections a listener, 256 a peer.
  // The test holds the client ends too, so it raises its limit further once the server is made.
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max < 8192) GTEST_SKIP() << "needs a descriptor limit of 8192, has " << lim.rlim_max;
  const rlimit saved = lim;
  lim.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  commtest::TestServer server;  // the login time of the settings' default: 30 s
  lim.rlim_cur = 8192;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  ASSERT_EQ(server.start(), 0u);
  const u16 epm = static_cast<u16>(std::stoi(std::getenv("QUARN32_EPM_PORT")));
  u16 port = 0;
  ASSERT_EQ(
      plat::rpc::lookupTcpPort("127.0.0.1", epm, qn::msgrpc::ServerMessageInterface(), {}, port),
      0u);

  // 256 from each of four other loopback addresses, on both listeners: each address at its share,
  // each listener full.
  // Made in parallel, a row per address and listener: the server starts a thread for each.
  std::vector<std::vector<plat::rpc::Fd>> rows(8);
  {
    std::vector<std::thread> makers;
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    for (size_t r = 0; r < rows.size(); ++r) {
      makers.emplace_back([&, r] {
        for (int i = 0; i < 256; ++i)
          rows[r].push_back(
              r % 2 ? boundSilent(sources[r / 2], epm, plat::rpc::epmInterface())
                    : boundSilent(sources[r / 2], port, qn::msgrpc::ServerMessageInterface()));
      });
    }
    for (auto& t : makers) t.join();
  }
  const auto allBound = Clock::now();
  std::vector<plat::rpc::Fd> silent;
  for (auto& row : rows)
    for (auto& fd : row) {
      EXPECT_TRUE(fd.valid());
      silent.push_back(std::move(fd));
    }

  // Another client finds the port and logs in at once, and the local endpoint serves as well.
  u16 again = 0;
  EXPECT_EQ(
      plat::rpc::lookupTcpPort("127.0.0.1", epm, qn::msgrpc::ServerMessageInterface(), {}, again),
      0u);
  EXPECT_EQ(again, port);
  rawclient::CallbackServer tcpCb(true), localCb(false);
  plat::rpc::Binding tcp(rawclient::serverSpec(true)), local(rawclient::serverSpec(false));
  ASSERT_EQ(rawclient::send(tcp, rawclient::loginRecord("Administrator", "", tcpCb.address)), 0u);
  ASSERT_EQ(rawclient::send(local, rawclient::loginRecord("Administrator", "", localCb.address)),
            0u);
  MessageRecord a{};
  ASSERT_TRUE(tcpCb.next(a));
  EXPECT_EQ(a.body.status(), 0u);
  ASSERT_TRUE(localCb.next(a));
  EXPECT_EQ(a.body.status(), 0u);
  EXPECT_LT(Clock::now() - allBound, 2s);
  EXPECT_EQ(server.comm->sessionCount(), 2u);

  // The silent ones are cut by 35 s; the logged-in connections stay, and their sessions.
  size_t open = silent.size();
  const auto cut =
      std::chrono::duration_cast<std::chrono::milliseconds>(35s - (Clock::now() - allBound));
  qn::test::pollUntil(
      [&] {
        open = 0;
        for (auto& fd : silent) {
          if (fd.valid() && closedByPeer(fd.get())) fd.reset();
          if (fd.valid()) ++open;
        }
        return open == 0;
      },
      cut, 200ms);
  EXPECT_EQ(open, 0u);
  EXPECT_GT(Clock::now() - allBound, 25s);  // cut for want of a login, not at once
  EXPECT_EQ(server.comm->sessionCount(), 2u);
  silent.clear();
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
