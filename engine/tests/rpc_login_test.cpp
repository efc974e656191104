// The communication server on the real RPC runtime, driven by a raw client: login over the local
// endpoint and over TCP, refusal without a session, logout.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <filesystem>

#include "core/tests/free_port.h"
#include "core/tests/poll_until.h"
#include "engine/comm/comm_server.h"
#include "engine/comm/tests/fake_host.h"
#include "engine/rpc_transport.h"
#include "engine/security/security_server.h"
#include "engine/tests/raw_client.h"
#include "engine/update_schedule.h"
#include "platform/rpc/client.h"
#include "platform/rpc/ndr.h"
#include "platform/rpc/server.h"
#include "protocol/login_body.h"
#include "protocol/result_codes.h"

namespace fs = std::filesystem;
using namespace qn;
using namespace std::chrono_literals;

namespace {

class RpcLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qnengXXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("QUARN32_RUNTIME_DIR", dir.c_str(), 1);
    epmPort = qn::test::freePort();
    ::setenv("QUARN32_EPM_PORT", std::to_string(epmPort).c_str(), 1);
    host.flagWord = comm::kFlagUseIPProtocol;
    transport = engine::makeRpcTransport();
    comm = std::make_unique<comm::CommServer>(host, *transport);
    security::SecurityConfig cfg;
    cfg.store.folder = dir;
    security = std::make_unique<security::SecurityServer>(
        cfg, [this](u32 s, u8* id) { return comm->identity(s, id); }, [] { return false; });
    ASSERT_EQ(security->start(), 0u);
    security::UserRecord joe;
    joe.setUser("joe");
    joe.setWord(security::UserRecord::kFlags, 0x2);  // may log in from another computer
    security::passwordDigest("pw", joe.digest());
    security->store()->set(0xFFFFFFFF, joe);
    security::UserRecord guest = *security->store()->get(2);
    security::passwordDigest("guest", guest.digest());  // no password-free guest
    security->store()->set(0xFFFFFFFF, guest);
    comm::ClassHandlerTable t;
    t[0] = [this](MessageRecord& r) { return comm->handleCommunication(r); };
    comm->setHandlers(t);
    comm->setLoginCheck([this](u8* b, bool own, bool remote, const std::string& peer) {
      return security->checkLogin(b, own, remote, peer);
    });
    ASSERT_EQ(comm->start(), 0u);
  }
  void TearDown() override {
    comm->stop();
    fs::remove_all(dir);
  }

  std::string dir;
  u16 epmPort = 0;
  comm::FakeHost host;
  std::unique_ptr<comm::Transport> transport;
  std::unique_ptr<comm::CommServer> comm;
  std::unique_ptr<security::SecurityServer> security;
};

}  // namespace

TEST_F(RpcLogin, LocalAndTcpLoginsRightAndWrongPassword) {
  ASSERT_EQ(comm->startTcp(), 0u);
  struct Case {
    bool tcp;
    const char* pw;
    u32 status;
  } cases[] = {
      {false, "pw", 0}, {false, "bad", RC_BAD_LOGIN}, {true, "pw", 0}, {true, "bad", RC_BAD_LOGIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tcp ? "tcp " : "local ") + c.pw);
    rawclient::CallbackServer cb(c.tcp);
    plat::rpc::BindingSpec spec;
    if (c.tcp) {
      spec.transport = plat::rpc::Transport::Tcp;
      spec.host = "127.0.0.1";  // port from the endpoint mapper
    } else {
      spec.endpoint = kServerLocalEndpoint;
    }
    plat::rpc::Binding server(spec);
    u32 status = 0;
    EXPECT_EQ(rawclient::send(server, rawclient::loginRecord("joe", c.pw, cb.address)), 0u);
    MessageRecord answer;
    ASSERT_TRUE(cb.next(answer));
    EXPECT_EQ(answer.body.status(), c.status);
    EXPECT_EQ(answer.body.tag(), 42u);
    u32 h = answer.body.session();
    MessageRecord info = MessageRecord::wrap(MessageBody::request(MSG_LOGIN_INFO, 32, 5), 0);
    info.body.setSession(h);
    status = rawclient::send(server, info);
    if (c.status != 0) {
      EXPECT_EQ(status, RC_NOT_LOGGED_IN);  // refused: no session to use
      EXPECT_FALSE(comm->exists(h));
      continue;
    }
    EXPECT_EQ(status, 0u);
    ASSERT_TRUE(cb.next(answer));
    EXPECT_EQ(answer.body.u32At(32), 1u);
    // Another connection cannot use the session.
    plat::rpc::Binding other(spec);
    status = rawclient::send(other, info);
    EXPECT_EQ(status, RC_NOT_LOGGED_IN);
    MessageRecord logout = MessageRecord::wrap(MessageBody::request(MSG_LOGOUT, 32), 0);
    logout.body.setSession(h);
    status = rawclient::send(server, logout);
    EXPECT_TRUE(qn::test::pollUntil([&] { return !comm->exists(h); }, 30s));
  }
  EXPECT_EQ(host.clientCount, 0);
}

TEST_F(RpcLogin, UnreachableCallbackEndsTheSession) {
  u32 h = 0;
  {
    auto cb = std::make_unique<rawclient::CallbackServer>(false);
    plat::rpc::BindingSpec spec;
    spec.endpoint = kServerLocalEndpoint;
    plat::rpc::Binding server(spec);
    ASSERT_EQ(rawclient::send(server, rawclient::loginRecord("joe", "pw", cb->address)), 0u);
    MessageRecord answer;
    ASSERT_TRUE(cb->next(answer));
    h = answer.body.session();
    ASSERT_TRUE(comm->exists(h));
    cb.reset();  // the client's callback goes away
    MessageRecord info = MessageRecord::wrap(MessageBody::request(MSG_LOGIN_INFO, 32, 5), 0);
    info.body.setSession(h);
    rawclient::send(server, info);
  }
  EXPECT_TRUE(qn::test::pollUntil([&] { return !comm->exists(h); }, 30s));
}

TEST(UpdateSchedule, Slots) {
  struct Slot {
    u32 dwCheck, dwInterval, dwStamp, dwLastStart;
  };
  const u32 now = 100000;
  struct Case {
    const char* name;
    Slot before;
    bool starts;
    Slot after;
  } cases[] = {
      {"never run", {1, 60, 0, 0}, true, {1, 60, 0, now}},
      {"interval passed", {1, 10, 0, now - 601}, true, {1, 10, 0, now}},
      {"interval not passed", {1, 10, 0, now - 600}, false, {1, 10, 0, now - 600}},
      {"interval 0 runs once only", {1, 0, 0, 5}, false, {1, 0, 0, 5}},
      {"manual request", {0x13, 0, 0, 5}, true, {0x3, 0, 0, 5}},
      {"manual request not allowed stays pending", {0x11, 0, 0, 5}, false, {0x11, 0, 0, 5}},
      {"not scheduled", {0, 1, 0, 0}, false, {0, 1, 0, 0}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine::takeDueUpdate(c.before, now), c.starts);
    EXPECT_EQ(c.before.dwCheck, c.after.dwCheck);
    EXPECT_EQ(c.before.dwLastStart, c.after.dwLastStart);
  }
}
