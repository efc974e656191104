// QnRefresh runs: command lines, sources (folder, file://, http, https, ftp), what a run accepts
// and refuses, and what it leaves behind.
#include "maint/refresh/refresh.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "core/ini.h"
#include "core/temp_files.h"
#include "core/tests/free_port.h"
#include "core/tests/poll_until.h"
#include "maint/refresh/tests/refresh_env.h"
#include "platform/win/registry.h"
#include "platform/win/runtime_dir.h"

extern char** environ;
using namespace qn::refresh;
using namespace std::chrono_literals;

namespace {

using qn::test::freePort;

bool portOpen(u16 port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

template <class Pred>
bool waitFor(Pred pred, std::chrono::seconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// A peer program in a folder, ended with the test.
struct Peer {
  pid_t pid = -1;
  Peer(const std::string& cwd, const std::vector<std::string>& args, u16 port) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_TRUE(waitFor([&] { return portOpen(port); })) << args[0] << " " << args[1];
  }
  ~Peer() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

class RunTest : public refresh_test::RefreshEnv {
 protected:
  void SetUp() override {
    RefreshEnv::SetUp();
    std::filesystem::create_directories(srv);
    key = dir / "key.pem";
    ASSERT_EQ(run("openssl genpkey -algorithm ed25519 -out " + key + " 2>/dev/null"), 0);
    ASSERT_EQ(plat::regSetString(plat::kHKeyLocalMachine, qn::kProductRegistryKey,
                                 "UpdatePublicKeys", pub(key)),
              0u);
    qnscfgSetFlags(SrvFlag::UpdateUseInternet);
  }
  std::string pub(const std::string& k) {
    std::string b64 = qntest::runCapture(tool() + " pubkey " + k);
    while (!b64.empty() && b64.back() == '\n') b64.pop_back();
    return b64;
  }
  // Package, stamp and signature in the served folder.
  void publish(const std::string& json, u32 stampValue, const std::string& signer = "") {
    std::string pkg = package(json, "srv/upd.dat");
    ASSERT_EQ(run(tool() + " stamp " + (srv + "/upd.tm") + " " + std::to_string(stampValue)), 0);
    ASSERT_EQ(run(tool() + " sign " + (signer.empty() ? key : signer) + " " + srv + "/upd.tm " +
                  pkg + " " + pkg + ".sig"),
              0);
  }
  std::string setting(const char* section, const char* key) {
    char out[260] = {};
    qnscfgGetProfileString(section, key, "", out, sizeof out);
    return out;
  }
  u32 update(int kind, const std::string& address) {
    qnscfgWriteProfileString(kindSection(kind), "Address", address.c_str());
    RefreshCommand cmd;
    cmd.kind = kind;
    return runRefresh(cmd);
  }
  void flip(const std::string& file, long at) {
    std::string d = qntest::readFile(file);
    d[at < 0 ? d.size() + at : at] ^= 1;
    qntest::writeFile(file, d);
  }
  static constexpr const char* kSet =
      R"([{"target":"Updates\\Value","command":3,"payload":"applied"}])";

  std::string srv = dir / "srv";
  std::string key;
};

TEST(RefreshArguments, ValuesKeepTheirCaseAndOnlyWholeKindsCount) {
  struct Case {
    std::vector<std::string> args;
    u32 rc;
    int kind;
    bool gui;
  } cases[] = {
      {{"/update=3"}, 0, 3, false},
      {{"-UPDATE=fileupdate", "/GUI"}, 0, 3, true},
      {{"/update=SPUpdate"}, 0, 5, false},
      {{"/update=10"}, 87, -1, false},
      {{"/update=2"}, 87, -1, false},
      {{"/update=7"}, 87, -1, false},
      {{"/update=FileUpdate /gui"}, 87, -1, false},
      {{"/update=Nothing"}, 87, -1, false},
      {{}, 87, -1, false},
      {{"update=3"}, 87, -1, false},
  };
  for (const Case& c : cases) {
    RefreshCommand cmd;
    EXPECT_EQ(parseRefreshArguments(c.args, cmd), c.rc) << testing::PrintToString(c.args);
    EXPECT_EQ(cmd.kind, c.kind) << testing::PrintToString(c.args);
    EXPECT_EQ(cmd.gui, c.gui) << testing::PrintToString(c.args);
  }
  RefreshCommand cmd;
  ASSERT_EQ(parseRefreshArguments({"/install=/Srv/Upd.DAT;/Work/Dir;/Keep/Copy.Dat"}, cmd), 0u);
  EXPECT_TRUE(cmd.install);
  EXPECT_EQ(cmd.address, "/Srv/Upd.DAT");
  EXPECT_EQ(cmd.working, "/Work/Dir");
  EXPECT_EQ(cmd.keep, "/Keep/Copy.Dat");
}

TEST(RefreshArguments, StampNamesChangeOnlyTheLastPart) {
  std::pair<const char*, const char*> cases[] = {
      {"h.x/f", "h.x/f.tm"},
      {"/srv/upd.dat", "/srv/upd.tm"},
      {"http://host.example/a.b.dat", "http://host.example/a.b.tm"},
      {"ftp://host/dir.d/upd", "ftp://host/dir.d/upd.tm"},
      {"dir.x\\file", "dir.x\\file.tm"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(stampSourceFor(in), out) << in;
}

TEST_F(RunTest, FolderUpdatesAreCheckedBeforeAnythingIsUsed) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    u32 rc;
    const char* words;  // in the reason the run records for the console
  } cases[] = {
      {"flipped package byte", [&] { flip(srv + "/upd.dat", -1); }, 577, "damaged on the way"},
      {"flipped stamp byte", [&] { flip(srv + "/upd.tm", 17); }, 13, "stamp file"},
      {"flipped signature byte", [&] { flip(srv + "/upd.dat.sig", 5); }, 577, "not signed"},
      {"no signature", [&] { std::filesystem::remove(srv + "/upd.dat.sig"); }, 577,
       "has no signature"},
      {"foreign key",
       [&] {
         std::string other = dir / "other.pem";
         run("openssl genpkey -algorithm ed25519 -out " + other + " 2>/dev/null");
         publish(kSet, 50, other);
       },
       577, "not signed"},
      {"old package under a new stamp", [&] { run(tool() + " stamp " + srv + "/upd.tm 60"); }, 577,
       "not signed"},
      {"stamp not newer", [&] { publish(kSet, 10); }, 1460, "no newer update"},
      {"definitions that are none",
       [&] { publish(R"([{"target":"ro\\Quarn32.qdf","command":0,"payload":"hello"}])", 50); }, 193,
       "the installed definitions are kept"},
      {"no stamp file", [&] { std::filesystem::remove(srv + "/upd.tm"); }, 2,
       "/upd.tm could not be fetched"},
  };
  qnscfgWriteProfileString("FileUpdate", "Stamp", "10");
  for (const Case& c : cases) {
    publish(kSet, 50);
    c.spoil();
    EXPECT_EQ(update(3, srv + "/upd.dat"), c.rc) << c.name;
    EXPECT_EQ(setting("Updates", "Value"), "") << c.name;
    EXPECT_EQ(setting("FileUpdate", "Stamp"), "10") << c.name;
    EXPECT_EQ(globalServerCfg->dwLastUpdateResult, c.rc) << c.name;
    EXPECT_EQ(setting("FileUpdate", "LastResult"), std::to_string(c.rc)) << c.name;
    EXPECT_NE(setting("FileUpdate", "LastResultText").find(c.words), std::string::npos)
        << c.name << ": " << setting("FileUpdate", "LastResultText");
  }
  publish(kSet, 50);
  EXPECT_EQ(update(3, "file://" + srv + "/upd.dat"), 0u);
  EXPECT_EQ(setting("Updates", "Value"), "applied");
  EXPECT_EQ(setting("FileUpdate", "Stamp"), "50");
  EXPECT_EQ(globalServerCfg->UpdStruct[3].dwStamp, 50u);
  EXPECT_EQ(setting("FileUpdate", "LastResultText"), "updated");
  EXPECT_NE(setting("FileUpdate", "LastResultTime"), "");
  // The same update again is not newer.
  EXPECT_EQ(update(3, srv + "/upd.dat"), 1460u);
}

TEST_F(RunTest, RefusedRunsFailedPackagesAndBusyKinds) {
  publish(R"([{"target":"ro\\..\\escape","command":0,"payload":"x"}])", 5);
  EXPECT_EQ(update(4, srv + "/upd.dat"), 5u);  // the failing command's result; no stamp
  EXPECT_EQ(setting("QnsUpdate", "Stamp"), "");

  publish(kSet, 6);
  __atomic_and_fetch(&globalServerCfg->UpdStruct[5].dwCheck, ~4u, __ATOMIC_SEQ_CST);
  EXPECT_EQ(update(5, srv + "/upd.dat"), RC_UPDATE_REFUSED);
  __atomic_or_fetch(&globalServerCfg->UpdStruct[5].dwCheck, 4u, __ATOMIC_SEQ_CST);

  // A second run of a kind waits for nobody: it is refused while the first holds the kind.
  std::string lockPath;
  ASSERT_TRUE(plat::objectPath("qnrefresh.kind5", lockPath));
  plat::ensureRuntimeDirectory();
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  EXPECT_EQ(update(5, srv + "/upd.dat"), 32u);
  ::close(fd);
  EXPECT_EQ(update(5, srv + "/upd.dat"), 0u);

  // Users and tasks files need a running server to take them.
  publish(kSet, 7);
  EXPECT_EQ(update(1, srv + "/upd.dat"), 1062u);
  EXPECT_EQ(setting("TaskUpdate", "Stamp"), "");
  EXPECT_EQ(globalServerCfg->dwUpdateProcessCount, 0u);
}

// A run that waits for the run lock while another run takes the name back counts itself on the file
// under the name: it is not the last run to end while that other one is under way.
TEST_F(RunTest, ARunCountsItselfOnTheLockFileUnderTheName) {
  publish(kSet, 8);
  std::string lockPath;
  ASSERT_TRUE(plat::objectPath("qnrefresh.run", lockPath));
  plat::ensureRuntimeDirectory();
  // An earlier run, ending: it holds the write lock while it looks whether it is the last.
  const int ending = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(ending, F_OFD_SETLK, &fl), 0);
  globalServerCfg->dwUpdateInstallCount = 1;
  u32 rc = ~0u;
  std::thread waiting([&] { rc = update(3, srv + "/upd.dat"); });
  auto opened = [&] {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      std::error_code rl;
      if (std::filesystem::read_symlink(fd.path(), rl) == lockPath &&
          fd.path().filename() != std::to_string(ending))
        return true;
    }
    return false;
  };
  EXPECT_TRUE(qn::test::pollUntil(opened, qn::test::kWaitDeadline));
  // Another run takes the name back, makes it anew and is under way on it.
  ASSERT_EQ(::unlink(lockPath.c_str()), 0);
  const int other = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  fl.l_type = F_RDLCK;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &fl), 0);
  ::close(ending);
  waiting.join();
  EXPECT_EQ(rc, 0u);
  // Not the last run: the installs counted are left for the other one's launcher.
  EXPECT_NE(globalServerCfg->dwUpdateInstallCount, 0u);
  ::close(other);
  globalServerCfg->dwUpdateInstallCount = 0;
}

TEST_F(RunTest, HttpSources) {
  publish(kSet, 20);
  u16 port = freePort(), odd = freePort(), closed = freePort();
  Peer web(srv,
           {"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port)},
           port);
  Peer bad(srv,
           {"/usr/bin/python3", qntest::sourceDir() + "/maint/refresh/tests/odd_http.py",
            std::to_string(odd)},
           odd);
  qnscfgWriteProfileString("Server", "UpdateLowSpeedTime", "1");
  std::string base = "http://127.0.0.1:" + std::to_string(port),
              oddBase = "http://127.0.0.1:" + std::to_string(odd);
  struct Case {
    std::string address;
    u32 rc;
  } cases[] = {
      {base + "/missing.dat", 2},
      {oddBase + "/cut/upd.dat", 1392},
      {oddBase + "/stall/upd.dat", 12002},
      {oddBase + "/tofile/upd.dat", 12006},
      {oddBase + "/loop/upd.dat", 12006},
      {"gopher://127.0.0.1/upd.dat", 50},
      {"http://127.0.0.1:" + std::to_string(closed) + "/upd.dat", 12029},
      {"http://no-such-host.invalid/upd.dat", 12007},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update(3, c.address), c.rc) << c.address;
    EXPECT_EQ(setting("Updates", "Value"), "") << c.address;
    // The console shows the reason: in words, never a bare number.
    const std::string why = setting("FileUpdate", "LastResultText");
    EXPECT_EQ(why.find("error ("), std::string::npos) << c.address << ": " << why;
  }
  qnscfgDelFlags(SrvFlag::UpdateUseInternet);
  EXPECT_EQ(update(3, base + "/upd.dat"), 50u);
  qnscfgSetFlags(SrvFlag::UpdateUseInternet);
  EXPECT_EQ(update(3, base + "/upd.dat"), 0u);
  EXPECT_EQ(setting("Updates", "Value"), "applied");
}

TEST_F(RunTest, HttpsIsAlwaysVerified) {
  publish(kSet, 30);
  std::string ext = dir / "ext.cnf";
  qntest::writeFile(ext, "subjectAltName=IP:127.0.0.1\n");
  std::string d = dir.path() + "/";
  ASSERT_EQ(run("cd " + d +
                " && openssl req -x509 -newkey ed25519 -nodes -keyout ca.key -out ca.pem -subj "
                "/CN=TestCA -days 2 2>/dev/null"
                " && openssl req -newkey ed25519 -nodes -keyout srv.key -out srv.csr -subj "
                "/CN=127.0.0.1 2>/dev/null"
                " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out "
                "srv.pem -days 2 -extfile ext.cnf 2>/dev/null"),
            0);
  u16 port = freePort();
  Peer tls(srv,
           {"openssl", "s_server", "-quiet", "-WWW", "-accept", "127.0.0.1:" + std::to_string(port),
            "-cert", d + "srv.pem", "-key", d + "srv.key"},
           port);
  std::string address = "https://127.0.0.1:" + std::to_string(port) + "/upd.dat";
  EXPECT_EQ(update(3, address), 12045u);  // our test CA is not among the system's
  qnscfgWriteProfileString("Server", "UpdateCAFile", (d + "ca.pem").c_str());
  EXPECT_EQ(update(3, address), 0u);
  EXPECT_EQ(setting("Updates", "Value"), "applied");
}

TEST_F(RunTest, FtpWithoutThePasswordInTheLog) {
  publish(kSet, 40);
  u16 port = freePort();
  Peer ftp(srv,
           {"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port),
            "-d", srv, "-u", "updater", "-P", "Secret-Word-17"},
           port);
  qnscfgSetFlags(SrvFlag::UseUpdLog);
  std::string base = "ftp://updater:Secret-Word-17@127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(update(3, base + "/missing.dat"), 2u);
  EXPECT_EQ(update(3, base + "/upd.dat"), 0u);
  EXPECT_EQ(setting("Updates", "Value"), "applied");
  qnscfgDelFlags(SrvFlag::UseUpdLog);

  int logs = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "log")) {
    std::string text = qntest::runCapture(qntest::binDir() + "/QnLogDump " + e.path().string());
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find("Secret-Word-17"), std::string::npos) << text;
    ++logs;
  }
  EXPECT_EQ(logs, 2);
}

TEST_F(RunTest, TheProgramEndsATransferOnSigterm) {
  publish(kSet, 45);
  u16 odd = freePort();
  Peer bad(srv,
           {"/usr/bin/python3", qntest::sourceDir() + "/maint/refresh/tests/odd_http.py",
            std::to_string(odd)},
           odd);
  qnscfgWriteProfileString("FileUpdate", "Address",
                           ("http://127.0.0.1:" + std::to_string(odd) + "/stall/upd.dat").c_str());
  std::string prog = qntest::binDir() + "/QnRefresh";
  pid_t pid = 0;
  char* argv[] = {prog.data(), const_cast<char*>("/update=3"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ), 0);
  // The stalled stamp transfer has begun once the run counts itself.
  ASSERT_TRUE(waitFor([] { return globalServerCfg->dwUpdateProcessCount == 1; }));
  ASSERT_TRUE(waitFor([&] {
    char temp[260] = {};
    aCreateTempPath(temp, false);
    for (auto& e : std::filesystem::directory_iterator(temp))
      if (std::filesystem::exists(e.path() / "stamp")) return true;
    return false;
  }));
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(globalServerCfg->dwLastUpdateResult, 1392u);
  EXPECT_EQ(globalServerCfg->dwUpdateProcessCount, 0u);

  // No command: 87, and the help is not started when the launcher is missing.
  char* none[] = {prog.data(), nullptr};
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, none, environ), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 87);
}

TEST_F(RunTest, TheProgramSaysHowTheRunWent) {
  publish(kSet, 70);
  const std::string closed = "http://127.0.0.1:" + std::to_string(freePort()) + "/upd.dat";
  struct Case {
    std::string address;  // empty: no command at all
    const char* said;
    int exit;
  } cases[] = {
      {"", "usage: QnRefresh /update=", 87},
      {dir / "none/upd.dat", "QnRefresh: not updated: ", 2},
      {closed, "could not be reached", 255},
      {srv + "/upd.dat", "QnRefresh: updated", 0},
      {srv + "/upd.dat", "QnRefresh: not updated: the source holds no newer update", 255},
  };
  for (const Case& c : cases) {
    qnscfgWriteProfileString("FileUpdate", "Address", c.address.c_str());
    int status = 0;
    const std::string out = qntest::runCapture(
        qntest::binDir() + "/QnRefresh" + (c.address.empty() ? "" : " /update=3") + " 2>&1",
        &status);
    EXPECT_NE(out.find(c.said), std::string::npos) << c.address << ": " << out;
    EXPECT_EQ(WEXITSTATUS(status), c.exit) << c.address << ": " << out;
  }
}

TEST_F(RunTest, TheLauncherStartsAfterInstallsAndForTheHelp) {
  // A stand-in launcher in the program folder notes each command line it is started with.
  const std::string noted = dir / "launched";
  qntest::writeFile(ro("QnLaunch32"), "#!/bin/sh\necho \"$@\" >> '" + noted + "'\n");
  std::filesystem::permissions(ro("QnLaunch32"), std::filesystem::perms::owner_all);
  auto launched = [&] { return qntest::readFile(noted); };

  publish(kSet, 30);  // a setting only: nothing for the launcher
  EXPECT_EQ(update(3, srv + "/upd.dat"), 0u);
  publish(R"([{"target":"ro\\prog.bin","command":0,"payload":"new program"}])", 31);
  EXPECT_EQ(update(3, srv + "/upd.dat"), 0u);
  EXPECT_TRUE(waitFor([&] { return launched() == "/upd\n"; })) << launched();
  EXPECT_EQ(globalServerCfg->dwUpdateInstallCount, 0u);

  // A run without a command shows the help through the launcher.
  std::string prog = qntest::binDir() + "/QnRefresh";
  char* none[] = {prog.data(), nullptr};
  pid_t pid = 0;
  int status = 0;
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, none, environ), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 87);
  EXPECT_TRUE(waitFor([&] { return launched() == "/upd\n/Help=qnRefresh\n"; })) << launched();
}

}  // namespace
