// The QnEngine program in a private root: single instance, logins over both transports, the
// ordered stop on request, and a restart after the server was killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/pending_file_ops.h"
#include "core/server_cfg.h"
#include "core/server_control.h"
#include "core/service.h"
#include "core/startup.h"
#include "core/tests/fake_service_manager.h"
#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "engine/security/users_store.h"
#include "engine/tests/raw_client.h"
#include "engine/tests/server_root.h"
#include "platform/win/named_object.h"
#include "protocol/result_codes.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

plat::rpc::BindingSpec localServer() {
  plat::rpc::BindingSpec s;
  s.endpoint = kServerLocalEndpoint;
  return s;
}

class QnEngineProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    root = servertest::makeServerRoot("qnengine",
                                      "UseIPProtocol=1\r\nUseIPProtocolAuto=1\r\nUseInitLog=1\r\n");
  }
  void TearDown() override {
    for (pid_t p : children) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    fs::remove_all(root);
  }

  // errFile: where its standard error goes; empty: the test's own.
  pid_t start(std::string arg = {}, const std::string& errFile = {}) {
    std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnEngine";
    char* argv[] = {program.data(), arg.empty() ? nullptr : arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errFile.empty())
      posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    children.push_back(pid);
    return pid;
  }
  // Exit code, or -1 when the process did not end in time.
  int waitExit(pid_t pid, std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        std::erase(children, pid);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  // The server's event is set and its endpoint answers CheckServer.
  bool waitReady() {
    for (int i = 0; i < 1000; ++i) {
      if (auto e = plat::NamedEvent::open("q32Engin.evt")) {
        if (e->wait(20) == plat::kWaitObject0) {
          plat::rpc::BindingSpec spec;
          spec.endpoint = kServerLocalEndpoint;
          plat::rpc::Binding b(spec);
          u32 running = 0, stale = 0;
          if (qn::msgrpc::callCheckServer(b, running, stale) == 0) return true;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Logs in and answers the login answer's status and session.
  u32 login(plat::rpc::Binding& server, rawclient::CallbackServer& cb, const char* user,
            const char* pw, u32& session) {
    u32 status = 0;
    status = rawclient::send(server, rawclient::loginRecord(user, pw, cb.address));
    EXPECT_EQ(status, 0u);
    MessageRecord a;
    EXPECT_TRUE(cb.next(a));
    session = a.body.session();
    return a.body.status();
  }

  // The account a login was granted, or "" when it was refused.
  std::string grantedUser(const char* user, const char* pw) {
    rawclient::CallbackServer cb(false);
    plat::rpc::Binding server(localServer());
    if (rawclient::send(server, rawclient::loginRecord(user, pw, cb.address)) != 0) return "?";
    MessageRecord a;
    if (!cb.next(a)) return "?";
    return a.body.status() == 0 ? std::string(a.body.text(32, 32)) : std::string();
  }
  // "QnEngine /SetPassword user" with input on its standard input; its exit code.
  int setPassword(const char* user, const std::string& input) {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnEngine";
    std::string sw = "/SetPassword", name = user;
    char* argv[] = {program.data(), sw.data(), name.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    children.push_back(pid);
    return waitExit(pid);
  }

  fs::path root;
  std::vector<pid_t> children;
};

}  // namespace

TEST_F(QnEngineProcess, SecondStartLeavesTheRunningServerAlone) {
  pid_t first = start();
  ASSERT_TRUE(waitReady());
  // Said, whatever the command: a start by hand, or the queued file operations before one.
  for (const std::string arg : {"", "/PendingFileOps"}) {
    const std::string said = (root / "second.err").string();
    pid_t second = start(arg, said);
    EXPECT_EQ(waitExit(second), 1152 & 0xFF) << arg;  // the exit status keeps the low 8 bits
    EXPECT_EQ(qntest::readFile(said), "QnEngine: a server runs on this data; stop it first\n")
        << arg;
  }
  // The first one still answers.
  rawclient::CallbackServer cb(false);
  plat::rpc::Binding server(localServer());
  u32 h = 0;
  EXPECT_EQ(login(server, cb, "Administrator", "", h), 0u);
  auto evt = plat::NamedEvent::open("q32Engin.evt");
  ASSERT_TRUE(evt);
  EXPECT_EQ(evt->wait(0), plat::kWaitObject0);
  ::kill(first, SIGTERM);
  EXPECT_EQ(waitExit(first), 0);
}

// Ctrl-C as soon as the program catches it, before the server's thread takes messages: the
// server still ends, in order.
TEST_F(QnEngineProcess, AStopAskedWhileStartingEndsTheServer) {
  pid_t pid = start();
  const auto catchesSigint = [pid] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigBlk:", 0) == 0)
        return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1) != 0;
    return false;
  };
  ASSERT_TRUE(qn::test::pollUntil(catchesSigint, 20s, 1ms));
  ::kill(pid, SIGINT);
  EXPECT_EQ(waitExit(pid, 60s), 0);
}

// The operations queued for the next start are carried out by "/PendingFileOps" only while no
// server runs.
TEST_F(QnEngineProcess, QueuedFileOperationsRunOnlyWithoutAServer) {
  const std::string rw = (root / "rw").string();
  const std::string list = rw + "/PendingFileOps.dat";
  std::ofstream(rw + "/prog.bi~") << "new";
  ASSERT_EQ(qn::addPendingRename(list, rw + "/prog.bin", rw + "/prog.bi~"), 0u);
  EXPECT_EQ(waitExit(start("/PendingFileOps")), 0);
  EXPECT_TRUE(fs::exists(rw + "/prog.bin"));
  EXPECT_FALSE(fs::exists(rw + "/prog.bi~"));
  EXPECT_FALSE(plat::NamedEvent::exists("q32Engin.evt"));

  pid_t server = start();
  ASSERT_TRUE(waitReady());
  ASSERT_EQ(qn::addPendingDelete(list, rw + "/prog.bin"), 0u);
  EXPECT_EQ(waitExit(start("/PendingFileOps")), 1152 & 0xFF);
  EXPECT_TRUE(fs::exists(rw + "/prog.bin"));
  ::kill(server, SIGTERM);
  EXPECT_EQ(waitExit(server), 0);
}

TEST_F(QnEngineProcess, LoginsOverBothTransportsAndOrderedStop) {
  pid_t pid = start();
  ASSERT_TRUE(waitReady());
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  ASSERT_TRUE(globalServerCfg);
  bool tcp = globalServerCfg->dwFlags & SrvFlag::TCPIPInitialized;

  rawclient::CallbackServer local(false);
  plat::rpc::Binding server(localServer());
  u32 h = 0;
  EXPECT_EQ(login(server, local, "Administrator", "wrong", h), RC_BAD_LOGIN);
  u32 status = 0;
  MessageRecord info = MessageRecord::wrap(MessageBody::request(MSG_LOGIN_INFO, 32, 3), 0);
  info.body.setSession(h);
  status = rawclient::send(server, info);
  EXPECT_EQ(status, RC_NOT_LOGGED_IN);
  EXPECT_EQ(login(server, local, "Administrator", "", h), 0u);
  EXPECT_EQ(globalServerCfg->dwClientCount, 1u);

  if (tcp) {
    rawclient::CallbackServer remote(true);
    plat::rpc::BindingSpec spec;
    spec.transport = plat::rpc::Transport::Tcp;
    spec.host = "127.0.0.1";
    plat::rpc::Binding tcpServer(spec);
    u32 th = 0;
    EXPECT_EQ(login(tcpServer, remote, "Administrator", "wrong", th), RC_BAD_LOGIN);
    EXPECT_EQ(login(tcpServer, remote, "Administrator", "", th), 0u);
    MessageRecord logout = MessageRecord::wrap(MessageBody::request(MSG_LOGOUT, 32), 0);
    logout.body.setSession(th);
    status = rawclient::send(tcpServer, logout);
  } else {
    ADD_FAILURE() << "TCP/IP did not start";
  }

  // The stop request: the client hears of it, then the server ends by itself.
  qnscfgSetFlags(SrvFlag::StopServerRequest);
  MessageRecord r;
  bool sawStop = false, sawLogout = false;
  while ((!sawStop || !sawLogout) && local.next(r)) {
    sawStop = sawStop || r.body.id() == MSG_STOP_CLIENTS;
    sawLogout = sawLogout || r.body.id() == MSG_LOGOUT;
  }
  EXPECT_TRUE(sawStop);
  EXPECT_TRUE(sawLogout);
  EXPECT_EQ(waitExit(pid), 0);
  EXPECT_FALSE(plat::NamedEvent::exists("q32Engin.evt"));
  EXPECT_EQ(globalServerCfg->dwFlags & ~SrvFlag::kServerRunTimeMask, 0u);
  EXPECT_EQ(globalServerCfg->dwClientCount, 0u);
  qncoreClose(false);
  // The users file was written.
  EXPECT_TRUE(fs::exists(root / "rw" / "orx32s.dat"));
}

// A fresh installation's Administrator and SpecialUser take no login (the local endpoint's
// included: it is refused, not made the guest's) until "/SetPassword" gives them a password, which
// it does only while no server runs, and never an empty one.
TEST_F(QnEngineProcess, FirstPasswordsAreSetWithTheServerStopped) {
  fs::remove(root / "rw" / "orx32s.dat");
  pid_t pid = start();
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(grantedUser("Administrator", ""), "");
  EXPECT_EQ(grantedUser("SpecialUser", "Quarn32Update"), "");
  EXPECT_EQ(setPassword("Administrator", "adm-pw\n"), 1152 & 0xFF);
  ::kill(pid, SIGTERM);
  ASSERT_EQ(waitExit(pid, 60s), 0);
  EXPECT_EQ(setPassword("Administrator", "\n"), 87);
  EXPECT_EQ(setPassword("Nobody", "pw\n"), 2);
  EXPECT_EQ(setPassword("Administrator", "adm-pw\n"), 0);
  EXPECT_EQ(setPassword("SpecialUser", "upd-pw\r\n"), 0);
  pid = start();
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(grantedUser("Administrator", "adm-pw"), "Administrator");
  EXPECT_EQ(grantedUser("SpecialUser", "upd-pw"), "SpecialUser");
  EXPECT_EQ(grantedUser("Administrator", ""), "");
}

TEST_F(QnEngineProcess, EnginesLoadTheDefinitions) {
  pid_t pid = start();
  ASSERT_TRUE(waitReady());
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  EXPECT_NE(globalServerCfg->dwQdfVersion, 0u);
  EXPECT_EQ(globalServerCfg->dwFlags & SrvFlag::QdfLoadFailed, 0u);
  rawclient::CallbackServer cb(false);
  plat::rpc::Binding server(localServer());
  EXPECT_EQ(rawclient::send(server, rawclient::loginRecord("Administrator", "", cb.address)), 0u);
  MessageRecord answer;
  ASSERT_TRUE(cb.next(answer));
  EXPECT_EQ(answer.body.status(), 0u);
  EXPECT_NE(answer.body.u32At(kLoginAnswerDefinitionsTime), 0u);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid), 0);
  qncoreClose(false);
  std::ifstream log(root / "log" / "LastInit.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("Module Standard viruses Engine initialized with error 0"), std::string::npos)
      << text;
}

// A killed server leaves its event to the clients that hold it. Here one keeps holding it the whole
// time, opening it anew before it lets go, as clients waiting for the server do; the restarted
// server must still come up and take the event over.
TEST_F(QnEngineProcess, RestartAfterKillWhileAClientHoldsTheEvent) {
  pid_t pid = start();
  ASSERT_TRUE(waitReady());
  std::atomic<bool> stop{false};
  std::atomic<int> opens{0};
  std::thread client([&] {
    auto held = plat::NamedEvent::open("q32Engin.evt");
    while (!stop) {
      if (auto next = plat::NamedEvent::open("q32Engin.evt")) {
        held = std::move(next);
        ++opens;
      }
      if (held) held->wait(5);
    }
  });
  auto opensReach = [&](int n) {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (opens < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return opens >= n;
  };
  EXPECT_TRUE(opensReach(2));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(waitExit(pid), 128 + SIGKILL);
  EXPECT_TRUE(opensReach(opens + 2));  // the dead server's event is still held

  pid_t again = start();
  bool ready = waitReady();
  stop = true;
  client.join();
  ASSERT_TRUE(ready);
  rawclient::CallbackServer cb(false);
  plat::rpc::Binding server(localServer());
  u32 h = 0;
  EXPECT_EQ(login(server, cb, "Administrator", "", h), 0u);
  ::kill(again, SIGTERM);
  EXPECT_EQ(waitExit(again), 0);
}

// A user an administrator added is on disk once the server confirmed it: a kill right after the
// answer loses nothing, and the next server lets the user in.
TEST_F(QnEngineProcess, AConfirmedUserSurvivesAKillRightAfterTheAnswer) {
  pid_t pid = start();
  ASSERT_TRUE(waitReady());
  rawclient::CallbackServer cb(false);
  plat::rpc::Binding server(localServer());
  u32 h = 0;
  ASSERT_EQ(login(server, cb, "Administrator", "", h), 0u);
  qn::security::UserRecord user;
  user.setUser("late");
  user.setWord(qn::security::UserRecord::kRightsOwner, 0xFF1D);
  qn::security::passwordDigest("late-pw", user.digest());
  MessageRecord set = MessageRecord::wrap(
      MessageBody::request(MSG_SECURITY_SET, messageUsedLength(MSG_SECURITY_SET), 7), 0);
  set.body.setSession(h);
  set.body.setSubCommand(0xFFFFFFFFu);
  std::memcpy(set.body.bytes + 36, user.bytes.data(), user.bytes.size());
  ASSERT_EQ(rawclient::send(server, set), 0u);
  MessageRecord answer;
  do {
    ASSERT_TRUE(cb.next(answer));
  } while (answer.body.id() != MSG_SECURITY_SET);
  ASSERT_EQ(answer.body.status(), 0u);
  ::kill(pid, SIGKILL);
  EXPECT_EQ(waitExit(pid), 128 + SIGKILL);

  start();
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(grantedUser("late", "late-pw"), "late");
}

// A server killed with a client logged in leaves the client count in the record that a client
// process keeps; the next server starts from its own sessions (none), so a stop is not refused.
TEST_F(QnEngineProcess, ClientCountStartsAfreshAfterAKill) {
  pid_t pid = start();
  ASSERT_TRUE(waitReady());
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  {
    rawclient::CallbackServer cb(false);
    plat::rpc::Binding server(localServer());
    u32 h = 0;
    EXPECT_EQ(login(server, cb, "Administrator", "", h), 0u);
    EXPECT_EQ(globalServerCfg->dwClientCount, 1u);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(waitExit(pid), 128 + SIGKILL);
  }
  EXPECT_EQ(globalServerCfg->dwClientCount, 1u);
  pid_t again = start();
  ASSERT_TRUE(waitReady());
  EXPECT_EQ(globalServerCfg->dwClientCount, 0u);
  EXPECT_EQ(orxStopServer(false, 0), 0u);
  EXPECT_EQ(waitExit(again), 0);
  qncoreClose(false);
}

// A runtime directory that is not the server's own (one anybody may write, as another user could
// leave in /tmp; a symbolic link; another user's) is refused and left alone: the server runs on a
// fresh one under $XDG_RUNTIME_DIR, where clients find it too, and its start-up log says so.
// Without such a fallback it ends with 5.
TEST_F(QnEngineProcess, PassesOverARuntimeDirectoryThatIsNotItsOwn) {
  const fs::path xdg = root / "xdg", elsewhere = root / "elsewhere";
  fs::create_directories(xdg);
  fs::permissions(xdg, fs::perms::owner_all);
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_all);
  struct Case {
    const char* what;
    std::function<void()> spoil;
  } cases[] = {
      {"anybody may write it", [&] { fs::permissions(root / "run", fs::perms::all); }},
      {"a symbolic link to a folder of ours",
       [&] {
         fs::remove_all(root / "run");
         fs::create_directory_symlink(elsewhere, root / "run");
       }},
      {"another user's", [&] { ASSERT_EQ(::chown((root / "run").c_str(), 65534, 65534), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another user's" && ::geteuid() != 0) continue;
    fs::remove_all(root / "run");
    fs::create_directories(root / "run");
    fs::remove_all(xdg / "quarn32");
    fs::remove(root / "log" / "LastInit.log");
    c.spoil();
    ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    pid_t pid = start();
    EXPECT_TRUE(waitReady());
    EXPECT_TRUE(fs::exists(xdg / "quarn32" / kServerLocalEndpoint));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 60s), 0);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (!fs::is_symlink(root / "run")) {
      EXPECT_TRUE(fs::is_empty(root / "run"));
    }
    std::ifstream log(root / "log" / "LastInit.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("RuntimeDirectory=" + (xdg / "quarn32").string()), std::string::npos)
        << text;
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  if (::geteuid() != 0) {
    fs::remove_all(root / "run");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::all);
    EXPECT_EQ(waitExit(start()), 5);
    EXPECT_TRUE(fs::is_empty(root / "run"));
  }
}

TEST_F(QnEngineProcess, RunsUnderTheServiceManager) {
  qntest::FakeServiceManager manager((root / "notify.sock").string());
  plat::setServiceManager(&manager);
  fs::create_directories(root / "units");
  ::setenv("QUARN32_SYSTEMD_UNIT_DIR", (root / "units").c_str(), 1);
  std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnEngine";
  std::string unit = qn::serviceUnitName(kServerServiceName);

  ASSERT_EQ(aServiceInstall(kServerServiceName, (program + " /ServiceStart").c_str(), ""), 0u);
  ASSERT_EQ(manager.start(unit), 0u);
  ASSERT_TRUE(waitReady());
  rawclient::CallbackServer cb(false);
  plat::rpc::Binding server(localServer());
  u32 h = 0;
  EXPECT_EQ(login(server, cb, "Administrator", "", h), 0u);
  ASSERT_EQ(manager.stop(unit), 0u);
  bool stopped = false;
  for (int i = 0; i < 1000 && !stopped; ++i) {
    plat::ServiceState s;
    stopped = manager.query(unit, s) == 0 && s == plat::ServiceState::Stopped;
    if (!stopped) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(stopped);
  auto states = manager.states();
  EXPECT_NE(std::find(states.begin(), states.end(), plat::ServiceState::Running), states.end());
  EXPECT_FALSE(plat::NamedEvent::exists("q32Engin.evt"));
  plat::setServiceManager(nullptr);
  ::unsetenv("QUARN32_SYSTEMD_UNIT_DIR");
}

// The integrity engine over the module the settings name: its database is made in the data folder
// and, once maintained, the engine answers.
TEST_F(QnEngineProcess, IntegrityEngineComesUpOverItsModule) {
  std::ofstream(root / "rw" / "Quarn32.ini", std::ios::app) << "DbfEngine=QnIntegDb1\r\n";
  pid_t pid = start();
  ASSERT_TRUE(waitReady());
  rawclient::CallbackServer cb(false);
  plat::rpc::Binding server(localServer());
  u32 session = 0;
  ASSERT_EQ(login(server, cb, "Administrator", "", session), 0u);
  // Empty and not used yet: 0, once the maintenance pass is over.
  u32 status = RC_INTEGRITY_UNAVAILABLE;
  for (int i = 0; i < 500 && status == RC_INTEGRITY_UNAVAILABLE; ++i) {
    if (i) std::this_thread::sleep_for(20ms);
    MessageRecord ask = MessageRecord::wrap(MessageBody::request(MSG_EMPTY_INTEGRITY, 32, 9), 0);
    ask.body.setSession(session);
    ASSERT_EQ(rawclient::send(server, ask), 0u);
    MessageRecord a;
    bool got = false;
    while ((got = cb.next(a)) && !(a.body.id() == MSG_EMPTY_INTEGRITY && a.body.tag() == 9)) {
    }
    ASSERT_TRUE(got);
    status = a.body.status();
  }
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(fs::exists(root / "rw" / "dbfInt1.dat"));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid), 0);
  std::ifstream log(root / "log" / "LastInit.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("Module Integrity Engine initialized with error 0"), std::string::npos)
      << text;
}
