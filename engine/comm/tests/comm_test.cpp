#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "core/tests/poll_until.h"
#include "engine/comm/comm_server.h"
#include "engine/comm/tests/fake_host.h"
#include "engine/comm/tests/fake_transport.h"
#include "engine/security/security_server.h"
#include "protocol/login_body.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace fs = std::filesystem;
using namespace qn;
using namespace qn::comm;
using namespace std::chrono_literals;

namespace {

CallerIdentity localCaller(u64 conn, u32 uid = 1000) {
  return {CallerIdentity::Kind::Local, conn, uid, 0};
}
CallerIdentity tcpCaller(u64 conn, u32 ip) { return {CallerIdentity::Kind::Tcp, conn, 0, ip}; }
// A module loaded into the server (the resident monitor), under another account than the client.
CallerIdentity ownProcessCaller(u64 conn) {
  return {CallerIdentity::Kind::Local, conn, 0, 0, static_cast<i32>(::getpid())};
}

class CommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("qncomm_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    security::SecurityConfig cfg;
    cfg.store.folder = dir.string();
    cfg.store.specialUserPassword = "sp";
    security = std::make_unique<security::SecurityServer>(
        cfg, [this](u32 s, u8* id) { return comm->identity(s, id); }, [] { return false; });
    comm = std::make_unique<CommServer>(host, transport);
    ASSERT_EQ(security->start(), 0u);
    // joe: a plain user without remote login
    security::UserRecord joe;
    joe.setUser("joe");
    security::passwordDigest("pw", joe.digest());
    security->store()->set(0xFFFFFFFF, joe);
    // Administrator with an empty password set on purpose (a fresh one takes no login).
    u8 empty[16];
    security::passwordDigest("", empty);
    security->store()->setPassword("Administrator", "", empty);
    ClassHandlerTable t;
    t[0] = [this](MessageRecord& r) { return comm->handleCommunication(r); };
    t[2] = [this](MessageRecord& r) -> u32 {
      if (r.body.id() == MSG_SESSION_CLOSED) {
        std::lock_guard l(closedMutex);
        closedSessions.push_back(r.body.session());
        return 0;
      }
      // Stands in for the tasks server's handling of the stop notice, which it hands on through
      // the incoming store. The main thread stops the tasks server as soon as it gets its quit:
      // a quit posted before this runs is given the time to arrive, and the notice is then lost.
      if (r.body.id() == MSG_STOP_CLIENTS) {
        if (test::pollUntil([this] { return host.quit.load(); }, 500ms)) return 0;
        MessageBody d = r.body;
        d.setParam(MSG_STOP_CLIENTS);
        d.setId(MSG_DISTRIBUTE);
        comm->postServerMessage(d, MSGF_NO_REPLY);
        return 0;
      }
      return 50;
    };
    t[3] = [this](MessageRecord& r) -> u32 {
      // As the tasks server tells every session of a change: a distribution.
      MessageBody d = MessageBody::request(MSG_DISTRIBUTE, 32);
      d.setParam(MSG_TASK_CHANGED);
      d.setU32(40, r.body.tag());
      comm->postServerMessage(d, MSGF_NO_REPLY);
      return 0;
    };
    t[5] = [this](MessageRecord& r) { return security->handle(r.data()); };
    comm->setHandlers(t);
    comm->setLoginCheck([this](u8* b, bool own, bool remote, const std::string& peer) {
      return security->checkLogin(b, own, remote, peer);
    });
    comm->setHandleHeld([this](u32 h) { return h == heldHandle.load(); });
    ASSERT_EQ(comm->start(), 0u);
  }
  void TearDown() override {
    comm->stop();
    fs::remove_all(dir);
  }

  u32 send(const MessageRecord& r, const CallerIdentity& c) {
    return transport.sink(r.data(), kMessageRecordSize, c);
  }
  MessageRecord loginRec(const char* user, const char* pw, const PeerAddress& peer, u32 tag = 9) {
    MessageRecord r{};
    r.setBodySize(kMessageBodySize);
    LoginBody lb(r.body);
    lb.init(false, 0, 555, tag);
    lb.setUserName(user);
    lb.setPeerAddress(peer);
    security::passwordDigest(pw, r.body.bytes + kLoginPasswordDigest);
    return r;
  }
  // Logs in and answers the login answer.
  MessageRecord login(const char* user, const char* pw, u32 addr, const CallerIdentity& c) {
    PeerAddress peer =
        c.kind == CallerIdentity::Kind::Tcp ? PeerAddress::tcp(addr, 0) : PeerAddress::local(addr);
    EXPECT_EQ(send(loginRec(user, pw, peer), c), 0u);
    MessageRecord a{};
    EXPECT_TRUE(transport.next(addr, a));
    return a;
  }
  MessageRecord request(u32 id, u32 session, u32 tag) {
    MessageRecord r{};
    r.setBodySize(kMessageBodySize);
    r.body = MessageBody::request(id, 32, tag);
    r.body.setSession(session);
    return r;
  }
  // A deadline generous enough for a loaded machine; a condition that holds ends the wait at once.
  template <class F>
  bool eventually(F f) {
    return qn::test::pollUntil(f, 30s);
  }

  bool announced(u32 session) {
    std::lock_guard l(closedMutex);
    return std::find(closedSessions.begin(), closedSessions.end(), session) != closedSessions.end();
  }

  fs::path dir;
  FakeHost host;
  FakeTransport transport;
  std::mutex closedMutex;
  std::vector<u32> closedSessions;  // MSG_SESSION_CLOSED as the tasks server sees it
  std::unique_ptr<security::SecurityServer> security;
  std::unique_ptr<CommServer> comm;
  std::atomic<u32> heldHandle{0};  // a handle an ended session's run still goes by
};

}  // namespace

TEST_F(CommTest, LoginTable) {
  const u32 remoteIp = 0x0501A8C0;  // 192.168.1.5
  struct Case {
    const char* name;
    const char* user;
    const char* pw;
    CallerIdentity caller;
    u32 addr;
    u32 status;
    bool sessionStays;
  } cases[] = {
      {"local administrator", "Administrator", "", localCaller(1), 101, 0, true},
      {"local user", "joe", "pw", localCaller(2), 102, 0, true},
      {"a wrong password is refused", "joe", "bad", localCaller(3), 103, RC_BAD_LOGIN, false},
      {"no user name asks for the guest", "", "", localCaller(9), 109, 0, true},
      {"remote administrator without password", "Administrator", "", tcpCaller(4, remoteIp),
       remoteIp, RC_BAD_LOGIN, false},
      {"remote administrator with a password", "boss", "pw2", tcpCaller(7, remoteIp + 2),
       remoteIp + 2, 0, true},
      {"remote user without remote right", "joe", "pw", tcpCaller(5, remoteIp + 1), remoteIp + 1,
       RC_ACCESS_DENIED, false},
      {"loopback TCP counts as local", "joe", "pw", tcpCaller(6, 0x0100007F), 0x0100007F, 0, true},
      {"loopback administrator without password", "Administrator", "", tcpCaller(8, 0x0100007F),
       0x0100007F, 0, true},
  };
  security::UserRecord boss;
  boss.setUser("boss");
  boss.setWord(security::UserRecord::kFlags, 0x80000001);
  security::passwordDigest("pw2", boss.digest());
  security->store()->set(0xFFFFFFFF, boss);
  int expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRecord a = login(c.user, c.pw, c.addr, c.caller);
    EXPECT_EQ(a.body.status(), c.status);
    EXPECT_EQ(a.body.tag(), 9u);
    EXPECT_EQ(a.body.handle(), 555u);
    EXPECT_EQ(a.body.u32At(396), 3u);
    EXPECT_EQ(a.body.u32At(400), 225u);
    u32 h = a.body.session();
    EXPECT_EQ(h >> 16, 0x1234u);
    if (c.sessionStays) ++expected;
    EXPECT_TRUE(eventually([&] { return comm->exists(h) == c.sessionStays; }));
    EXPECT_TRUE(eventually([&] { return host.clientCount == expected; }));
  }
  // Pending sessions of refused logins are gone with their bindings.
  EXPECT_TRUE(eventually([&] { return transport.bindings() == size_t(expected); }));
  EXPECT_EQ(comm->sessionCount(), u32(expected));
}

TEST_F(CommTest, RefusedLoginWithoutGuestIsAnsweredThenForgotten) {
  // Give the guest a password: a wrong password is now refused.
  security::UserRecord guest = *security->store()->get(2);
  ASSERT_EQ(guest.user(), "Anonymous");
  security::passwordDigest("x", guest.digest());
  security->store()->set(0xFFFFFFFF, guest);
  MessageRecord a = login("joe", "bad", 201, localCaller(1));
  EXPECT_EQ(a.body.status(), RC_BAD_LOGIN);
  u32 h = a.body.session();
  EXPECT_NE(h, 0u);
  EXPECT_TRUE(eventually([&] { return transport.bindings() == 0; }));
  EXPECT_FALSE(comm->exists(h));
  EXPECT_EQ(host.clientCount, 0);
  // The refused session cannot be used.
  EXPECT_EQ(send(request(MSG_LOGIN_INFO, h, 1), localCaller(1)), RC_NOT_LOGGED_IN);
}

TEST_F(CommTest, WireRecordsAreCheckedAgainstTheirConnection) {
  MessageRecord a = login("joe", "pw", 301, localCaller(1));
  u32 h = a.body.session();
  ASSERT_EQ(a.body.status(), 0u);

  struct Case {
    const char* name;
    MessageRecord rec;
    CallerIdentity caller;
    u32 callStatus;
  };
  MessageRecord outgoingFlag = request(MSG_LOGIN_INFO, h, 5);
  outgoingFlag.setFlags(MSGF_OUTGOING | MSGF_NO_REPLY);
  MessageRecord wrappedStop = request(MSG_DISTRIBUTE, h, 0);
  wrappedStop.body.setParam(MSG_STOP_CLIENTS);
  MessageRecord tcpCallback = loginRec("joe", "pw", PeerAddress::tcp(0x0900000A, 0));
  Case cases[] = {
      {"unknown session", request(MSG_LOGIN_INFO, 0x12340999, 1), localCaller(1), RC_NOT_LOGGED_IN},
      {"session of another connection", request(MSG_LOGIN_INFO, h, 1), localCaller(2),
       RC_NOT_LOGGED_IN},
      {"same uid, other connection", request(MSG_LOGIN_INFO, h, 1), localCaller(7, 1000),
       RC_NOT_LOGGED_IN},
      {"server-only save", request(MSG_SECURITY_SAVE, h, 1), localCaller(1), 5},
      {"server-only session closed", request(MSG_SESSION_CLOSED, h, 1), localCaller(1), 5},
      {"server-only stop wrapped in a distribution", wrappedStop, localCaller(1), 5},
      {"callback not the caller's address", tcpCallback, tcpCaller(3, 0x0800000A), 87},
      {"local caller naming a TCP callback", tcpCallback, localCaller(1), 87},
      {"flags from the wire are cleared", outgoingFlag, localCaller(1), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.rec, c.caller), c.callStatus);
  }
  // The one accepted record was handled as a plain request and answered.
  MessageRecord r;
  ASSERT_TRUE(transport.next(301, r));
  EXPECT_EQ(r.body.id(), MSG_LOGIN_INFO);
  EXPECT_EQ(r.body.tag(), 5u);
  EXPECT_EQ(r.body.u32At(32), 1u);
  EXPECT_EQ(r.body.u32At(36), 77u);
  EXPECT_FALSE(transport.next(301, r, 200ms));
}

TEST_F(CommTest, AnswersKeepTagAndCarryStatus) {
  MessageRecord a = login("Administrator", "", 401, localCaller(1));
  u32 h = a.body.session();
  struct Case {
    u32 id;
    u32 status;
  } cases[] = {{4, RC_UNKNOWN_MESSAGE}, {0x60000, 87}, {0x40001, 87},
               {MSG_SECURITY_COUNT, 0}, {0x20100, 50}, {0x50286, RC_UNKNOWN_MESSAGE}};
  u32 tag = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(send(request(c.id, h, ++tag), localCaller(1)), 0u);
    MessageRecord r;
    ASSERT_TRUE(transport.next(401, r));
    EXPECT_EQ(r.body.status(), c.status);
    EXPECT_EQ(r.body.tag(), tag);
    EXPECT_EQ(r.body.session(), h);
  }
}

// A client's notice of changed settings reaches every session, the sender's included; nothing
// else a client distributes does: it would pass for the server's results, task states or stop, and
// a copy carrying a tag another client waits on would answer that client's call.
TEST_F(CommTest, DistributionReachesEverySessionIncludingTheSender) {
  u32 h1 = login("joe", "pw", 501, localCaller(1)).body.session();
  u32 h2 = login("Administrator", "", 502, localCaller(2)).body.session();
  MessageRecord d = request(MSG_DISTRIBUTE, h1, 77);
  d.body.setParam(MSG_CONFIG_CHANGED);
  d.body.setU32(40, 0xABCD);
  ASSERT_EQ(send(d, localCaller(1)), 0u);
  for (auto [addr, h] : {std::pair{501u, h1}, std::pair{502u, h2}}) {
    MessageRecord r;
    ASSERT_TRUE(transport.next(addr, r));
    EXPECT_EQ(r.body.id(), MSG_CONFIG_CHANGED);
    EXPECT_EQ(r.body.session(), h);
    EXPECT_EQ(r.body.u32At(40), 0xABCDu);
    EXPECT_EQ(r.body.tag(), 0u);
  }
  MessageRecord r;
  EXPECT_FALSE(transport.next(501, r, 200ms));  // no answer to the distribution itself
  for (u32 id : {MSG_TASK_CHANGED, MSG_OBJECT_RESULT, MSG_LOGOUT, MSG_FILE_ACTION, MSG_TASK_OP}) {
    SCOPED_TRACE(id);
    MessageRecord forged = request(MSG_DISTRIBUTE, h1, 77);
    forged.body.setParam(id);
    EXPECT_EQ(send(forged, localCaller(1)), 5u);
  }
  EXPECT_FALSE(transport.next(502, r, 200ms));
}

TEST_F(CommTest, LogoutNowLaterAndUnreachableClients) {
  u32 h1 = login("joe", "pw", 601, localCaller(1)).body.session();
  u32 h2 = login("joe", "pw", 602, localCaller(2)).body.session();
  u32 h3 = login("joe", "pw", 603, localCaller(3)).body.session();
  ASSERT_EQ(host.clientCount, 3);

  ASSERT_EQ(send(request(MSG_LOGOUT, h1, 0), localCaller(1)), 0u);
  EXPECT_TRUE(eventually([&] { return !comm->exists(h1); }));

  // The delayed store runs on the host's clock: the session keeps working until it has moved on.
  host.clock = 1000000;
  MessageRecord later = request(MSG_LOGOUT, h2, 0);
  later.body.setParam(2);
  ASSERT_EQ(send(later, localCaller(2)), 0u);
  ASSERT_EQ(send(request(MSG_LOGIN_INFO, h2, 7), localCaller(2)), 0u);
  MessageRecord r;
  ASSERT_TRUE(transport.next(602, r));
  EXPECT_EQ(r.body.status(), 0u);
  host.clock = 1000001;
  ASSERT_EQ(send(request(MSG_LOGIN_INFO, h2, 8), localCaller(2)), 0u);
  ASSERT_TRUE(transport.next(602, r));
  EXPECT_EQ(r.body.status(), 0u);
  EXPECT_TRUE(comm->exists(h2));
  host.clock = 1000002;
  EXPECT_TRUE(eventually([&] { return !comm->exists(h2); }));

  // A client whose callback answers "unreachable" is logged out.
  {
    std::lock_guard l(transport.m);
    transport.answer[3] = RC_PEER_UNREACHABLE;
  }
  ASSERT_EQ(send(request(MSG_LOGIN_INFO, h3, 1), localCaller(3)), 0u);
  EXPECT_TRUE(eventually([&] { return !comm->exists(h3); }));
  EXPECT_TRUE(eventually([&] { return host.clientCount == 0; }));
  EXPECT_EQ(transport.bindings(), 0u);
}

TEST_F(CommTest, LoginExOnlyForTheSameLocalUserOrTheServersOwnModules) {
  MessageRecord base = loginRec("Administrator", "", PeerAddress::local(701));
  LoginBody(base.body).setNetUser("alice");
  ASSERT_EQ(send(base, localCaller(1, 1000)), 0u);
  MessageRecord a;
  ASSERT_TRUE(transport.next(701, a));
  u32 h = a.body.session();

  struct Case {
    const char* name;
    CallerIdentity caller;
    const char* netUser;
    u32 addr;
    u32 status;
  } cases[] = {
      {"same uid and network user", localCaller(2, 1000), "alice", 702, 0},
      {"other uid", localCaller(3, 1001), "alice", 703, RC_BAD_LOGIN},
      {"other network user", localCaller(4, 1000), "bob", 704, RC_BAD_LOGIN},
      {"the server's own process", ownProcessCaller(5), "root", 705, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRecord ex{};
    ex.setBodySize(kMessageBodySize);
    LoginBody lb(ex.body);
    lb.init(true, h, 1, 3);
    lb.setNetUser(c.netUser);
    lb.setPeerAddress(PeerAddress::local(c.addr));
    ASSERT_EQ(send(ex, c.caller), 0u);
    MessageRecord r;
    ASSERT_TRUE(transport.next(c.addr, r));
    EXPECT_EQ(r.body.status(), c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.body.text(32, 32), "Administrator");
      EXPECT_EQ(comm->linkedSession(r.body.session()), h);
      EXPECT_TRUE(comm->sameUser(r.body.session(), h, true));
    }
  }
  // Over TCP it is never allowed.
  MessageRecord ex{};
  LoginBody lb(ex.body);
  lb.init(true, h, 1, 3);
  lb.setNetUser("alice");
  lb.setPeerAddress(PeerAddress::tcp(0x0100007F, 0));
  ASSERT_EQ(send(ex, tcpCaller(9, 0x0100007F)), 0u);
  MessageRecord r;
  ASSERT_TRUE(transport.next(0x0100007F, r));
  EXPECT_EQ(r.body.status(), RC_BAD_LOGIN);
}

// Sessions of one account are the same user only when they reach files as the same person: every
// local user is the guest by default, and so is the server's own session, whose runs act with the
// server's rights.
TEST_F(CommTest, TheSameAccountIsTheSameUserOnlyWithTheSameFileRights) {
  ASSERT_EQ(comm->ownLogin(), 0u);
  const u32 own = host.localSession;
  auto local = [](u64 conn, u32 uid) {
    CallerIdentity c = localCaller(conn, uid);
    c.gid = uid;
    return c;
  };
  const u32 alice = login("", "", 1401, local(1, 1001)).body.session();
  const u32 alice2 = login("", "", 1402, local(2, 1001)).body.session();
  const u32 bob = login("", "", 1403, local(3, 1002)).body.session();
  const u32 root = login("", "", 1404, local(4, 0)).body.session();
  const u32 tcp1 = login("", "", 0x0100007F, tcpCaller(5, 0x0100007F)).body.session();
  const u32 tcp2 = login("", "", 0x0200007F, tcpCaller(6, 0x0200007F)).body.session();
  struct Case {
    const char* name;
    u32 a, b;
    bool same;
  } cases[] = {
      {"one local user, two sessions", alice, alice2, true},
      {"two local users", alice, bob, false},
      {"a local user and the server's own session", alice, own, false},
      {"root and the server's own session", root, own, true},
      {"two TCP guests", tcp1, tcp2, true},
      {"a TCP guest and a local user", tcp1, alice, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(comm->exists(c.a) && comm->exists(c.b));
    EXPECT_EQ(comm->sameUser(c.a, c.b, true), c.same);
    EXPECT_EQ(comm->sameUser(c.b, c.a, false), c.same);
  }
}

TEST_F(CommTest, SessionHandlesSkipReservedAndUsedValues) {
  host.crc16 = 0xFFFF;
  u32 first = login("joe", "pw", 801, localCaller(1)).body.session();
  ASSERT_NE(first, 0u);
  // Next handles offered: 0xFFFE (would make 0xFFFFFFFE), the one in use, one an ended session's
  // run still sends its results to, then a fresh one.
  heldHandle = 0xFFFF0042u;
  {
    std::lock_guard l(host.m);
    host.handles = {0xFFFE, first & 0xFFFF, 0x42, 0x4242};
  }
  u32 second = login("joe", "pw", 802, localCaller(2)).body.session();
  EXPECT_EQ(second, 0xFFFF4242u);
  heldHandle = 0;
  host.crc16 = 0;
  {
    std::lock_guard l(host.m);
    host.handles = {0, 0x10000, 7};
  }
  u32 third = login("joe", "pw", 803, localCaller(3)).body.session();
  EXPECT_EQ(third, 7u);
}

TEST_F(CommTest, SlowClientHoldsUpOnlyItself) {
  u32 h = login("joe", "pw", 901, localCaller(1)).body.session();
  transport.block(1, true);  // the first client's callback hangs
  for (u32 tag = 1; tag <= 3; ++tag)
    ASSERT_EQ(send(request(MSG_LOGIN_INFO, h, tag), localCaller(1)), 0u);
  ASSERT_TRUE(eventually([&] { return transport.waiting(1) == 3; }));
  // A new client logs in and is served while the first one's answers wait.
  MessageRecord a = login("joe", "pw", 902, localCaller(2));
  u32 h2 = a.body.session();
  ASSERT_EQ(send(request(MSG_LOGIN_INFO, h2, 9), localCaller(2)), 0u);
  MessageRecord r;
  ASSERT_TRUE(transport.next(902, r));
  EXPECT_EQ(r.body.tag(), 9u);
  EXPECT_EQ(comm->sessionCount(), 2u);
  // Once it answers again, the first client gets its answers in order.
  transport.block(1, false);
  for (u32 tag = 1; tag <= 3; ++tag) {
    ASSERT_TRUE(transport.next(901, r));
    EXPECT_EQ(r.body.tag(), tag);
  }
}

TEST_F(CommTest, StopRequestTellsClientsAndEndsTheLoop) {
  u32 h = login("joe", "pw", 1001, localCaller(1)).body.session();
  EXPECT_EQ(comm->ownLogin(), 0u);
  EXPECT_NE(host.localSession, 0u);
  EXPECT_EQ(host.clientCount, 1);  // the server's own session is no client
  host.changeFlags(kFlagStopServerRequest, 0);
  EXPECT_TRUE(eventually([&] { return host.quit.load(); }));
  EXPECT_EQ(host.flags() & kFlagStopServerRequest, 0u);
  // The main thread stops at once on the quit; the notices still reach the client first.
  comm->stop();
  MessageRecord r;
  ASSERT_TRUE(transport.next(1001, r, 0ms));
  EXPECT_EQ(r.body.id(), MSG_STOP_CLIENTS);
  EXPECT_EQ(r.body.u32At(32), 0xC0FFEEu);
  EXPECT_EQ(r.body.session(), h);
  ASSERT_TRUE(transport.next(1001, r, 0ms));
  EXPECT_EQ(r.body.id(), MSG_LOGOUT);
  EXPECT_EQ(host.localSession, 0u);
  EXPECT_EQ(host.clientCount, 0);
}

TEST_F(CommTest, OwnLoginTagFromTheWireIsAnOrdinaryLogin) {
  MessageRecord r = loginRec("joe", "bad-password", PeerAddress::local(1101), kOwnLoginTag);
  security::UserRecord guest = *security->store()->get(2);
  security::passwordDigest("x", guest.digest());
  security->store()->set(0xFFFFFFFF, guest);
  ASSERT_EQ(send(r, localCaller(1)), 0u);
  MessageRecord a;
  ASSERT_TRUE(transport.next(1101, a));
  EXPECT_EQ(a.body.status(), RC_BAD_LOGIN);
}

TEST_F(CommTest, SessionsEndWithTheirConnectionUnlessTheirLogoutIsDue) {
  u32 h1 = login("joe", "pw", 1201, localCaller(1)).body.session();
  u32 h2 = login("joe", "pw", 1202, localCaller(1)).body.session();
  u32 h3 = login("joe", "pw", 1203, localCaller(2)).body.session();
  ASSERT_EQ(host.clientCount, 3);
  // h2 asks for a logout far in the future, then its connection goes.
  host.clock = 1000000;
  MessageRecord later = request(MSG_LOGOUT, h2, 0);
  later.body.setParam(1000000);
  ASSERT_EQ(send(later, localCaller(1)), 0u);
  transport.closed(localCaller(1));
  EXPECT_FALSE(comm->exists(h1));
  EXPECT_TRUE(comm->exists(h2));
  EXPECT_TRUE(comm->exists(h3));
  EXPECT_EQ(host.clientCount, 2);
  EXPECT_TRUE(eventually([&] { return announced(h1); }));
  // The delay a session may outlive its connection by is bounded: a minute at most.
  // The server's timer ends it: the session leaves the table before its count and binding go.
  host.clock = 1000000 + 60;
  EXPECT_TRUE(eventually(
      [&] { return !comm->exists(h2) && host.clientCount == 1 && transport.bindings() == 1u; }));
  EXPECT_TRUE(comm->exists(h3));
  EXPECT_EQ(host.clientCount, 1);
  EXPECT_EQ(transport.bindings(), 1u);
}

// The server cuts a connection that has made no login in time, possibly just after a call it
// refused: the refusal still reaches the client, and its session ends with that one delivery.
TEST_F(CommTest, ARefusalOnItsWayOutlivesItsConnection) {
  const u32 key = transport.lastKey + 1;  // the refused login's callback binding
  transport.block(key, true);
  ASSERT_EQ(send(loginRec("joe", "bad", PeerAddress::local(1251)), localCaller(1)), 0u);
  ASSERT_EQ(transport.waiting(key), 1u);
  transport.closed(localCaller(1));
  transport.block(key, false);
  MessageRecord a;
  ASSERT_TRUE(transport.next(1251, a));
  EXPECT_EQ(a.body.status(), RC_BAD_LOGIN);
  EXPECT_TRUE(eventually([&] { return comm->sessionCount() == 0 && transport.bindings() == 0u; }));
}

// An answer comes before what its handler queued for later, and a client that sends its next
// request at once hears of the first request's change before the answer to the second: a change
// told late would stand for the state after the second.
TEST_F(CommTest, AnAnswerComesBeforeItsChangeAndTheChangeBeforeTheNextAnswer) {
  u32 h = login("joe", "pw", 1302, localCaller(1)).body.session();
  for (u32 tag = 1; tag <= 50; tag += 2) {
    ASSERT_EQ(send(request(0x30001, h, tag), localCaller(1)), 0u);
    ASSERT_EQ(send(request(0x30001, h, tag + 1), localCaller(1)), 0u);
    for (u32 t : {tag, tag + 1}) {
      MessageRecord answer, notice;
      ASSERT_TRUE(transport.next(1302, answer));
      ASSERT_TRUE(transport.next(1302, notice));
      EXPECT_EQ(answer.body.id(), 0x30001u) << t;
      EXPECT_EQ(answer.body.tag(), t);
      EXPECT_EQ(notice.body.id(), MSG_TASK_CHANGED) << t;
      EXPECT_EQ(notice.body.u32At(40), t);
    }
  }
}

TEST_F(CommTest, AScanWaitsForItsClientInsteadOfLoggingItOut) {
  constexpr u32 kRecords = 3000;
  for (bool leaves : {false, true}) {
    const u32 addr = leaves ? 1402 : 1401;
    const u64 conn = leaves ? 2 : 1;
    u32 h = login("joe", "pw", addr, localCaller(conn)).body.session();
    const u32 key = static_cast<u32>(transport.lastKey);
    transport.block(key, true);
    std::atomic<u32> posted{0};
    std::thread scan([&] {
      for (u32 i = 1; i <= kRecords; ++i) {
        MessageBody b = MessageBody::request(MSG_OBJECT_RESULT, 380, i);
        b.setSession(h);
        comm->postResult(b);
        posted = i;
      }
    });
    // The client takes nothing: the scan stops once 512 records wait for it (the login answer
    // may still count among them for a moment).
    ASSERT_TRUE(eventually([&] { return posted >= 511; }));
    EXPECT_LE(posted.load(), 512u);
    EXPECT_LE(transport.waiting(key), 512u);
    if (leaves) {
      // A client that goes away releases its scan, which then runs to its end.
      ASSERT_EQ(send(request(MSG_LOGOUT, h, 0), localCaller(conn)), 0u);
      scan.join();
      EXPECT_FALSE(comm->exists(h));
      continue;
    }
    // Once it answers again it gets every record, in order, and stays logged in.
    transport.block(key, false);
    MessageRecord r;
    for (u32 i = 1; i <= kRecords; ++i) {
      ASSERT_TRUE(transport.next(addr, r)) << i;
      ASSERT_EQ(r.body.tag(), i);
    }
    scan.join();
    EXPECT_TRUE(comm->exists(h));
    EXPECT_FALSE(announced(h));
  }
}

// Requests the server put off can all come due at once (a container's member actions done
// together): their answers wait for a client far behind instead of piling up past what its
// connection holds, and it gets every one once it catches up.
TEST_F(CommTest, PutOffAnswersWaitForAClientFarBehind) {
  constexpr u32 kRecords = 2000;
  u32 h = login("joe", "pw", 1501, localCaller(1)).body.session();
  const u32 key = static_cast<u32>(transport.lastKey);
  transport.block(key, true);
  for (u32 i = 1; i <= kRecords; ++i) {
    MessageBody b = MessageBody::request(MSG_FILE_ACTION, 32, i);
    b.setSession(h);
    ASSERT_EQ(comm->postDelayedMessage(b, 0, 0), 0u);
  }
  ASSERT_TRUE(eventually([&] { return transport.waiting(key) >= 512; }));
  // The rest come round again after a second, and again no more go out.
  EXPECT_FALSE(qn::test::pollUntil([&] { return transport.waiting(key) > 512; }, 2500ms));
  transport.block(key, false);
  std::set<u32> tags;
  MessageRecord r;
  for (u32 i = 1; i <= kRecords; ++i) {
    ASSERT_TRUE(transport.next(1501, r)) << i;
    EXPECT_EQ(r.body.status(), 50u);
    tags.insert(r.body.tag());
  }
  EXPECT_EQ(tags.size(), kRecords);
  EXPECT_TRUE(comm->exists(h));
}

TEST(CommServerStart, ClientCountStartsFromTheServersOwnSessions) {
  FakeHost host;
  host.clientCount = 3;  // left by a server that was killed
  FakeTransport transport;
  CommServer comm(host, transport);
  ASSERT_EQ(comm.start(), 0u);
  EXPECT_EQ(host.clientCount, 0);
  comm.stop();
}

// The file-system identity the server takes for a session: the local peer's own, an unprivileged
// account's over TCP, the server's own for administrators, root peers and its own session.
TEST_F(CommTest, FileSystemIdentityFollowsTheSession) {
  const plat::FsIdentity remote{65000, 65001, {65002}};
  comm->setRemoteFsIdentity(remote);
  CallerIdentity member = localCaller(2, 1000);
  member.gid = 1001;
  member.groups = {1001, 27};
  CallerIdentity guest = localCaller(3, 1002);
  guest.gid = 1002;
  struct Case {
    const char* name;
    const char* user;
    const char* pw;
    CallerIdentity caller;
    u32 addr;
    std::optional<plat::FsIdentity> expected;
  } cases[] = {
      {"local user", "joe", "pw", member, 102, plat::FsIdentity{1000, 1001, {1001, 27}}},
      {"local guest", "", "", guest, 103, plat::FsIdentity{1002, 1002, {}}},
      {"local peer of unknown group", "joe", "pw", localCaller(7, 1003), 107, remote},
      {"local root", "joe", "pw", localCaller(4, 0), 104, std::nullopt},
      {"local administrator", "Administrator", "", localCaller(5, 1000), 105, std::nullopt},
      {"loopback TCP user", "joe", "pw", tcpCaller(6, 0x0100007F), 0x0100007F, remote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRecord a = login(c.user, c.pw, c.addr, c.caller);
    ASSERT_EQ(a.body.status(), 0u);
    EXPECT_EQ(comm->fsIdentity(a.body.session()), c.expected);
  }
  ASSERT_EQ(comm->ownLogin(), 0u);
  EXPECT_EQ(comm->fsIdentity(host.localSession), std::nullopt);
  EXPECT_EQ(comm->fsIdentity(0x12345678), remote);  // no session: nothing beyond the remote's
}
