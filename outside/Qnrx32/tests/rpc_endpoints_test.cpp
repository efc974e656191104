// The monitor's endpoints: over TCP nothing but a login is served before the server's check
// accepted one on the same connection, and a connection without one is cut after the login
// time-out; the local endpoint serves as before. Clients find the TCP port through another
// server's endpoint mapper, as they find it through the scanning server's.
#include "outside/Qnrx32/rpc_endpoints.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/checksums.h"
#include "outside/Qnrx32/qnrx32.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "rxrpc/qnrx_rpc.h"

namespace qnrx32 {
namespace {

constexpr u32 kVersion = 0x00010000;

class RpcEndpointsTest : public ::testing::Test {
 protected:
  RpcEndpointsTest() {
    char tmpl[] = "/tmp/qnrxendpointsXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("QUARN32_RUNTIME_DIR", dir_.c_str(), 1);
    u16 epm = 0;
    EXPECT_EQ(mapper_.serveEndpointMapper(0, &epm, true), 0u);
    plat::rpc::setEndpointMapperPort(epm);
  }
  ~RpcEndpointsTest() override {
    QnrxRpcDestroyBinding();
    endpoints_.stop();
    mapper_.stop();
    plat::rpc::setEndpointMapperPort(0);
    std::filesystem::remove_all(dir_);
  }

  void start(int loginTimeoutMs) {
    ASSERT_EQ(endpoints_.startLocal(), 0u);
    TcpSettings s;
    s.loginTimeoutMs = loginTimeoutMs;
    s.loopbackOnly = true;
    ASSERT_EQ(endpoints_.startTcp(s), 0u);
    ASSERT_NE(endpoints_.tcpPort(), 0);
  }

  // The account "joe" with the password "pw"; every other login is refused.
  u32 check(const std::string& user, const std::string& group, const u8* digest, u32 address) {
    peers_.push_back(address);
    u8 right[16];
    aGenerateHash128("pw", 2, right);
    return user == "joe" && group.empty() && std::memcmp(digest, right, 16) == 0 ? 0 : RC_BAD_LOGIN;
  }

  std::string dir_;
  plat::rpc::Server mapper_;  // the scanning server's, in the product
  std::vector<u32> peers_;
  RpcEndpoints endpoints_{[](u16 op, const qnrx::rpc::Request&, qnrx::rpc::Reply& out) {
                            if (op == qnrx::rpc::kGetVersion) out.first = kVersion;
                          },
                          [this](const std::string& u, const std::string& g, const u8* d, u32 a) {
                            return check(u, g, d, a);
                          }};
};

TEST_F(RpcEndpointsTest, TcpPeersAreServedOnlyAfterAnAcceptedLogin) {
  start(30000);
  ASSERT_EQ(QnrxRpcCreateBinding("127.0.0.1"), 1u);
  u32 version = 0;
  EXPECT_EQ(QnrxRpcGetVersion(&version), plat::kErrAccessDenied);
  EXPECT_EQ(version, 0u);

  struct Case {
    const char* user;
    const char* password;
    u32 status;
  } cases[] = {{"joe", "wrong", RC_BAD_LOGIN}, {"ann", "", RC_BAD_LOGIN}, {"joe", "pw", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(QnrxRpcLogin(c.user, "", c.password), c.status) << c.user << "/" << c.password;
    EXPECT_EQ(QnrxRpcGetVersion(&version), c.status ? plat::kErrAccessDenied : 0u) << c.user;
  }
  EXPECT_EQ(version, kVersion);
  EXPECT_EQ(QnrxRpcLogin("joe", "", "wrong"), RC_BAD_LOGIN);
  EXPECT_EQ(QnrxRpcGetVersion(&version), 0u) << "a refused login takes nothing away";
  EXPECT_EQ(peers_, std::vector<u32>(4, htonl(INADDR_LOOPBACK)));

  // The login belongs to its connection.
  auto other = qnrx::rpc::bindMonitor("127.0.0.1", false);
  qnrx::rpc::Reply reply;
  ASSERT_TRUE(qnrx::rpc::callMonitor(*other, qnrx::rpc::kGetVersion, {}, reply));
  EXPECT_EQ(reply.status, plat::kErrAccessDenied);
  // Nor does a client of the monitor (the consoles' control dialog) take a refusal for a monitor.
  u32 context = 0;
  EXPECT_EQ(QnrxStart("127.0.0.1", 1, &context), qnrxFailure(plat::kErrAccessDenied));
  EXPECT_EQ(context, 0u);

  // The local endpoint needs none.
  ASSERT_EQ(QnrxRpcCreateBinding("localhost"), 1u);
  EXPECT_EQ(QnrxRpcGetVersion(&version), 0u);
}

TEST_F(RpcEndpointsTest, AConnectionWithoutALoginIsCut) {
  start(300);
  ASSERT_EQ(QnrxRpcCreateBinding("127.0.0.1"), 1u);
  ASSERT_EQ(QnrxRpcLogin("joe", "", "pw"), 0u);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(endpoints_.tcpPort());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  pollfd p{fd, POLLIN, 0};
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << "not cut";
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
  ::close(fd);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(250));

  // The connection that logged in before stays.
  u32 version = 0;
  EXPECT_EQ(QnrxRpcGetVersion(&version), 0u);
  EXPECT_EQ(version, kVersion);
}

}  // namespace
}  // namespace qnrx32
