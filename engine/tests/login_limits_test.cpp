// What an unauthenticated peer can do with logins: its wrong passwords hold back only itself, a
// login that names an account is refused rather than made the guest's, the resident monitor's
// login never takes the guest, and a peer's guest sessions are bounded.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/comm/comm_server.h"
#include "engine/comm/tests/fake_host.h"
#include "engine/comm/tests/fake_transport.h"
#include "engine/security/security_server.h"
#include "engine/sub_servers.h"
#include "platform/win/win_error.h"
#include "protocol/login_body.h"
#include "protocol/message_ids.h"
#include "protocol/qnrx_login.h"
#include "protocol/result_codes.h"

namespace fs = std::filesystem;
using namespace qn;
using namespace qn::comm;

namespace {

constexpr u32 kTcpA = 0x0501A8C0, kTcpB = 0x0601A8C0;  // 192.168.1.5, 192.168.1.6
// Loopback peers may have the guest (it has no password), yet prove nothing of who they are.
constexpr u32 kLoopA = 0x0100007F, kLoopB = 0x0200007F;

CallerIdentity tcpCaller(u64 conn, u32 ip) { return {CallerIdentity::Kind::Tcp, conn, 0, ip}; }
CallerIdentity localCaller(u64 conn, u32 uid) { return {CallerIdentity::Kind::Local, conn, uid}; }

class LoginLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qnloginXXXXXX";
    dir = ::mkdtemp(tmpl);
    comm = std::make_unique<CommServer>(host, transport);
    security::SecurityConfig cfg;
    cfg.store.folder = dir;
    security = std::make_unique<security::SecurityServer>(
        cfg, [this](u32 s, u8* id) { return comm->identity(s, id); }, [] { return false; });
    ASSERT_EQ(security->start(), 0u);
    u8 digest[16];
    security::passwordDigest("secret", digest);
    ASSERT_EQ(security->store()->setPassword("Administrator", "", digest), 0u);
    ClassHandlerTable t;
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

  // The wire status of a login and, when it was answered, the answer's status and account.
  struct Outcome {
    u32 wire = 0, status = 0xFFFFFFFF;
    std::string user;
  };
  Outcome login(const char* user, const char* pw, const CallerIdentity& c, u32 callback) {
    MessageRecord r{};
    r.setBodySize(kMessageBodySize);
    LoginBody lb(r.body);
    lb.init(false, 0, 1, 9);
    lb.setUserName(user);
    lb.setPeerAddress(c.kind == CallerIdentity::Kind::Tcp ? PeerAddress::tcp(c.ipv4, 4000)
                                                          : PeerAddress::local(callback));
    security::passwordDigest(pw, r.body.bytes + kLoginPasswordDigest);
    Outcome o;
    o.wire = transport.sink(r.data(), kMessageRecordSize, c);
    const u32 addr = c.kind == CallerIdentity::Kind::Tcp ? c.ipv4 : callback;
    MessageRecord a{};
    if (o.wire == 0 && transport.next(addr, a)) {
      o.status = a.body.status();
      o.user = LoginBody(a.body).userName();
    }
    return o;
  }

  std::string dir;
  FakeHost host;
  FakeTransport transport;
  std::unique_ptr<security::SecurityServer> security;
  std::unique_ptr<CommServer> comm;
};

}  // namespace

// Wrong Administrator passwords from one peer (over TCP, or a local user) hold back that peer
// only: another peer's right password is taken at once. A wrong password is refused, never
// turned into the guest.
TEST_F(LoginLimits, OnePeersWrongPasswordsKeepNoOtherPeerOut) {
  struct Case {
    const char* name;
    CallerIdentity attacker, victim;
  } cases[] = {
      {"tcp", tcpCaller(1, kTcpA), tcpCaller(2, kTcpB)},
      {"local users", localCaller(3, 61001), localCaller(4, 61002)},
  };
  u32 callback = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 20; ++i) {
      Outcome o = login("Administrator", "guess", c.attacker, ++callback);
      ASSERT_EQ(o.status, RC_BAD_LOGIN) << i;
    }
    // The attacker is held back, its right password included ...
    EXPECT_EQ(login("Administrator", "secret", c.attacker, ++callback).status, RC_BAD_LOGIN);
    // ... while the administrator elsewhere gets in, and more than once.
    for (int i = 0; i < 3; ++i) {
      Outcome o = login("Administrator", "secret", c.victim, ++callback);
      EXPECT_EQ(o.status, 0u);
      EXPECT_EQ(o.user, "Administrator");
    }
  }
  // The guest is taken only when asked for: no user name, or the guest's own.
  for (const char* asked : {"", "Anonymous"}) {
    Outcome o = login(asked, "", tcpCaller(5, 0x0100007F), 0);
    EXPECT_EQ(o.status, 0u) << asked;
    EXPECT_EQ(o.user, "Anonymous");
  }
  EXPECT_EQ(login("nosuchuser", "", localCaller(6, 61003), ++callback).status, RC_BAD_LOGIN);
}

// The resident monitor's login never takes the guest, whatever is asked; an account's right
// password opens it, from the same back-off as the server's.
TEST_F(LoginLimits, TheMonitorsLoginTakesNoGuest) {
  struct Case {
    const char *user, *group, *pw;
    u32 peer;
    u32 expected;
  } cases[] = {
      {"Anonymous", "Anonymous", "", kTcpA, RC_BAD_LOGIN},
      {"", "", "", kTcpA, RC_BAD_LOGIN},
      {"Administrator", "", "wrong", kTcpA, RC_BAD_LOGIN},
      {"Administrator", "", "secret", kTcpA, kQnrxLoginAdministrator},
      {"Anonymous", "Anonymous", "", 0, RC_BAD_LOGIN},
      {"Administrator", "", "secret", 0, kQnrxLoginAdministrator},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.pw + (c.peer ? " tcp" : " local"));
    u8 digest[16];
    security::passwordDigest(c.pw, digest);
    EXPECT_EQ(engine::residentLoginCheck(*comm, c.user, c.group, digest, c.peer), c.expected);
  }
}

// A peer that has not proved who it is holds a bounded number of sessions (each a callback
// connection): further guest logins are refused on the call itself, with no session made, while
// an account's login from the same peer and other peers' guests still get in.
TEST_F(LoginLimits, AnUnprovenPeersSessionsAreBounded) {
  int accepted = 0, refused = 0;
  for (int i = 0; i < 100; ++i) {
    Outcome o = login("", "", tcpCaller(1, kLoopA), 0);
    if (o.wire == 0 && o.status == 0) {
      ++accepted;
    } else {
      EXPECT_EQ(o.wire, plat::kErrBusy) << o.status;
      ++refused;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_LE(accepted, 32);
  EXPECT_EQ(accepted + refused, 100);
  EXPECT_EQ(transport.bindings(), size_t(accepted));
  EXPECT_EQ(login("Administrator", "secret", tcpCaller(2, kLoopA), 0).status, 0u);
  EXPECT_EQ(login("", "", tcpCaller(3, kLoopB), 0).status, 0u);
  // Refused logins leave nothing behind, however many come.
  for (int i = 0; i < 1000; ++i) login("Administrator", "guess", tcpCaller(4, kLoopB), 0);
  EXPECT_TRUE(transport.idle(std::chrono::seconds(30)));
  EXPECT_EQ(transport.bindings(), size_t(accepted + 2));
}
