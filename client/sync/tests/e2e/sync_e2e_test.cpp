// QnSyncLink against the server's communication and security parts on the real RPC runtime:
// synchronous logins over both transports, answered requests, time-outs while the server is busy,
// and a server that goes away while a call waits.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "client/link/tests/e2e/server_fixture.h"
#include "client/sync/qnsynclink.h"
#include "core/tests/poll_until.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

using namespace std::chrono_literals;

namespace {

std::mutex g_m;
std::vector<MessageBody> g_seen;

u32 programCallback(void* body, u32) {
  std::lock_guard l(g_m);
  g_seen.push_back(*static_cast<MessageBody*>(body));
  return 0;
}

bool sawLogout(u32 session) {
  return qn::test::pollUntil(
      [session] {
        std::lock_guard l(g_m);
        return std::any_of(g_seen.begin(), g_seen.end(), [&](const MessageBody& b) {
          return b.id() == MSG_LOGOUT && b.session() == session;
        });
      },
      30s);
}

class Sync : public linktest::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    {
      std::lock_guard l(g_m);
      g_seen.clear();
    }
    ASSERT_EQ(sclInitClient(programCallback, SCL_NO_SERVER_START, 1000), 0u);
  }
  void TearDown() override {
    sclFreeClient(false);
    ServerFixture::TearDown();
  }
};

}  // namespace

TEST_F(Sync, LoginAndRequestsOverBothTransports) {
  const u32 tcp = inet_addr("127.0.0.2");
  for (const u32* address : {static_cast<const u32*>(nullptr), &tcp}) {
    SCOPED_TRACE(address ? "tcp" : "local");
    MessageBody answer{};
    u32 session = sclLogin(address, "joe", nullptr, "pw", answer.bytes);
    ASSERT_NE(session, 0u);
    EXPECT_EQ(answer.u32At(kLoginAnswerServerBuild), kServerBuild);
    u32 count = 0;
    EXPECT_EQ(sclSecurityGetSize(session, &count), RC_ACCESS_DENIED);
    MessageBody info = MessageBody::request(MSG_LOGIN_INFO, 32);
    EXPECT_EQ(sclSendMessage(session, &info), 0u);
    EXPECT_NE(info.tag(), 0u);  // the caller's body carries the synchro id
    EXPECT_EQ(sclLogout(session), 0u);
  }
  EXPECT_EQ(sclLogin(nullptr, "joe", nullptr, "wrong", nullptr), 0u);
  EXPECT_EQ(plat::getLastError(), RC_BAD_LOGIN);
}

TEST_F(Sync, BusyServerTimesOut) {
  u32 session = sclLogin(nullptr, "joe", nullptr, "pw", nullptr);
  ASSERT_NE(session, 0u);
  // The fixture's server takes information requests and never answers them.
  u8 out[320];
  EXPECT_EQ(sclFileInfo(session, "/etc", out), 1460u);
  // With the server check the wait goes on while the server lives, then gives up as busy.
  sclFreeClient(false);
  ASSERT_EQ(sclInitClient(programCallback, SCL_NO_SERVER_START | SCL_SERVER_CHECK_TIMEOUT, 300),
            0u);
  session = sclLogin(nullptr, "joe", nullptr, "pw", nullptr);
  ASSERT_NE(session, 0u);
  EXPECT_EQ(sclFileInfo(session, "/etc", out), ERROR_QN_SERVER_BUSY);
}

TEST_F(Sync, ServerGoneWhileWaiting) {
  u32 session = sclLogin(nullptr, "joe", nullptr, "pw", nullptr);
  ASSERT_NE(session, 0u);
  int before = infoRequests;
  std::thread killer([this, before] {
    // The server goes once it has taken the request.
    qn::test::pollUntil([&] { return infoRequests != before; }, 30s, 5ms);
    stopServer();
  });
  u8 out[320];
  EXPECT_EQ(sclFileInfo(session, "/etc", out), 1460u);
  killer.join();
  EXPECT_EQ(sclFileInfo(session, "/etc", out), RC_PEER_UNREACHABLE);
  EXPECT_TRUE(sawLogout(session));
  EXPECT_EQ(sclFileInfo(session, "/etc", out), 87u);
}
