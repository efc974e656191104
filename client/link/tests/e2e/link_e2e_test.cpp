// QnLink against the server's communication and security parts on the real RPC runtime: logins
// over the local endpoint and over TCP, requests and their answers, logout, a server that goes
// away, and a delivery from a process that is not the server.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>

#include "client/link/link_internal.h"
#include "client/link/qnlink.h"
#include "client/link/tests/e2e/server_fixture.h"
#include "core/tests/poll_until.h"
#include "platform/win/spawn.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

using namespace std::chrono_literals;

namespace {

std::mutex g_m;
std::condition_variable g_cv;
std::deque<MessageBody> g_got;

u32 hostCallback(void* body) {
  {
    std::lock_guard l(g_m);
    g_got.push_back(*static_cast<MessageBody*>(body));
  }
  g_cv.notify_all();
  return 0;
}

// The next delivered body with this tag (and id, when not 0).
bool next(u32 tag, MessageBody& out, u32 id = 0, std::chrono::milliseconds wait = 10s) {
  std::unique_lock l(g_m);
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    for (auto it = g_got.begin(); it != g_got.end(); ++it) {
      if (it->tag() == tag && (id == 0 || it->id() == id)) {
        out = *it;
        g_got.erase(it);
        return true;
      }
    }
    if (g_cv.wait_until(l, deadline) == std::cv_status::timeout) return false;
  }
}

class Link : public linktest::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    {
      std::lock_guard l(g_m);
      g_got.clear();
    }
    ASSERT_EQ(clnStart(hostCallback), 0u);
  }
  void TearDown() override {
    clnStop();
    ServerFixture::TearDown();
  }
  // Logs in as joe; the session, or 0.
  u32 login(const u32* address, u32 tag) {
    EXPECT_EQ(clnLogin(tag, address, "joe", nullptr, "pw"), 0u);
    MessageBody answer;
    if (!next(tag, answer)) return 0;
    EXPECT_EQ(answer.status(), 0u);
    EXPECT_EQ(answer.u32At(kLoginAnswerServerVersion), kServerVersion);
    return answer.session();
  }
};

}  // namespace

TEST_F(Link, LoginRequestAndLogoutOverBothTransports) {
  const u32 loopback2 = inet_addr("127.0.0.2");  // not this computer by the link's rule: TCP
  const u32 loopback = inet_addr("127.0.0.1");   // this computer: the local endpoint
  struct Case {
    const char* name;
    const u32* address;
  } cases[] = {{"null address", nullptr}, {"127.0.0.1", &loopback}, {"tcp", &loopback2}};
  u32 tag = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    u32 session = login(c.address, ++tag);
    ASSERT_NE(session, 0u);
    EXPECT_TRUE(comm->exists(session));
    ASSERT_EQ(clnLoginInfo(++tag, session), 0u);
    MessageBody answer;
    ASSERT_TRUE(next(tag, answer));
    EXPECT_EQ(answer.id(), MSG_LOGIN_INFO);
    EXPECT_EQ(answer.status(), 0u);
    EXPECT_EQ(answer.u32At(32), 1u);  // one session
    ASSERT_EQ(clnSecurityGetSize(++tag, session), 0u);
    ASSERT_TRUE(next(tag, answer));
    EXPECT_EQ(answer.status(), RC_ACCESS_DENIED);  // joe is no administrator
    u32 a = 0, b = 0;
    EXPECT_NE(clnServerCheck(session, &a, &b), RC_PEER_UNREACHABLE);
    EXPECT_EQ(clnLogout(0, session, 0), 0u);
    EXPECT_TRUE(qn::test::pollUntil([&] { return !comm->exists(session); }, 30s));
    EXPECT_EQ(clnLogout(0, session, 0), 87u);
    EXPECT_EQ(clnLoginInfo(++tag, session), 87u);  // no connection has it now
  }
}

TEST_F(Link, WrongPasswordAnswersTheWaiterAndStartTwiceKeepsTheFirstCallback) {
  EXPECT_EQ(clnStart(+[](void*) -> u32 { return 0; }), 0u);
  ASSERT_EQ(clnLogin(7, nullptr, "joe", nullptr, "bad"), 0u);
  MessageBody answer;
  ASSERT_TRUE(next(7, answer));  // reached the first callback
  EXPECT_EQ(answer.status(), RC_BAD_LOGIN);
  EXPECT_EQ(clnStop(), 0u);
  EXPECT_EQ(clnLogin(8, nullptr, "joe", nullptr, "pw"), RC_CLIENT_NOT_STARTED);
  EXPECT_EQ(clnStart(nullptr), 87u);
}

TEST_F(Link, ServerGoneAnswersUnreachableAndTheHostSeesALogout) {
  u32 session = login(nullptr, 1);
  ASSERT_NE(session, 0u);
  stopServer();
  EXPECT_EQ(clnLoginInfo(2, session), RC_PEER_UNREACHABLE);
  MessageBody gone;
  ASSERT_TRUE(next(2, gone, MSG_LOGOUT));
  EXPECT_EQ(gone.session(), session);
  EXPECT_EQ(gone.usedLength(), 32u);
  EXPECT_EQ(clnLoginInfo(3, session), 87u);  // the connection went with the server
}

TEST_F(Link, DeliveryFromAnotherProcessIsRefused) {
  u32 session = login(nullptr, 1);
  ASSERT_NE(session, 0u);
  std::string out = dir + "/forger.out";
  pid_t pid = 0;
  ASSERT_EQ(plat::spawnProcess(
                {std::string(QN_FORGER_PATH),
                 PeerAddress::local(qn::link::localEndpointNumber()).localEndpointName(::geteuid()),
                 std::to_string(session)},
                {}, pid, out),
            0u);
  u32 code = 0;
  ASSERT_TRUE(plat::waitProcess(pid, 20000, code));
  EXPECT_EQ(code, 0u);
  std::ifstream f(out);
  u32 status = 0;
  f >> status;
  EXPECT_EQ(status, 5u);
  MessageBody forged;
  EXPECT_FALSE(next(0, forged, MSG_LOGOUT, 300ms));
  // The real server still gets through.
  ASSERT_EQ(clnLoginInfo(9, session), 0u);
  EXPECT_TRUE(next(9, forged));
}
