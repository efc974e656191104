// QnResi32, Qnrx32 and QnrxRpc against a QnEngine in a private root that starts its residents.
// This process plays the interception layer in user mode: the broker's device, the control
// socket and the access handlers fed by the injector. QnResi32 starts the resident task, the
// monitor refuses an infected program started through the handlers, QnrxRpc reads the monitor,
// and QnResi32 reports and stops the task; a stalled server gets protection back by itself and a
// restarted one starts the resident task again. The layer's control codes need root: without it the
// test skips.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Kernel/QnWatchSys/core/tests/fakes.h"
#include "Kernel/QnWatchSys/core/watch_core.h"
#include "Kernel/QnWatchSys/hooks/access_handlers.h"
#include "Kernel/QnWatchSys/hooks/event_pump.h"
#include "Kernel/QnWatchSys/hooks/injector.h"
#include "Kernel/rxker/device.h"
#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "core/server_cfg.h"
#include "core/tests/scratch_dir.h"
#include "engine/security/users_store.h"
#include "engine/tests/server_root.h"
#include "outside/Qnrx32/client_mode.h"
#include "outside/Qnrx32/control_source.h"
#include "outside/Qnrx32/monitor.h"
#include "outside/Qnrx32/qnrx32.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/tests/engine_autologin.h"
#include "platform/rpc/client.h"
#include "protocol/qnrx_config_codec.h"
#include "rxrpc/qnrx_rpc.h"
#include "rxrpc/qnrx_stubs.h"
#include "tools/resident/tests/resident_task.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kDeadlineMs = 60000;
constexpr u32 kFetchMs = 1500;

std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-") + "ANTIVIRUS-TEST-FILE!$H+H*";
}

struct NoKeys : qnrx::ConfigKeys {
  int number(const char* key, int def) const override {
    return std::string(key) == "SilentMode" ? 1 : def;
  }
  std::string text(const char*, const char* def, u32) const override { return def; }
};

// Waits for a condition, re-checking it every 20 ms up to the deadline.
template <typename F>
bool eventually(F done, int ms = kDeadlineMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Outcome {
  int code = -1;
  std::string out;
};

class ResidentEngine : public ::testing::Test {
 protected:
  virtual std::string serverLines() const { return "StartResidents=1\r\n"; }
  virtual void prepareRoot() {}

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the layer's control codes need root";
    root_ = servertest::makeServerRoot("qnresident", serverLines());
    prepareRoot();
    qn::reloadProcessFolders();
    bin_ = std::getenv("QN_BIN_DIR");
    // The layer: broker device, control socket, handlers over the injector.
    // A short fetch time-out, so a stalled server takes the link down in seconds.
    ASSERT_EQ(qnrx::QnrxKerStart(qnrx::BrokerSettings{kFetchMs, 60000}), 0u);
    ASSERT_EQ(control_.start(), 0u);
    fs::create_directories(root_ / "disk");
    handlers_.setDrives(
        {plat::Drive{'D', plat::kDriveFixed, (root_ / "disk").string(), "", "ext4"}});
    pump_.start();

    // Its own process group: the stalled-server case stops it.
    ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server_, true));
    makeResidentTask();
  }
  void TearDown() override {
    QnrxRpcDestroyBinding();
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::kill(server_, SIGCONT);  // a case that failed may have left it stopped
      ::waitpid(server_, nullptr, 0);
    }
    pump_.stop();
    control_.stop();
    qnrx::driverDevice().stop();
    if (!root_.empty()) {
      comFreeLibrary();
      sclFreeLibrary();
      fs::remove_all(root_);
    }
  }

  // "Resident": a fed task of the standard provider with the default configuration, silent.
  void makeResidentTask() { residenttest::makeResidentTask(NoKeys{}, residentTask_); }

  // Prepares the resident task for an Administrator's session that then ends (a resident task
  // stays prepared), or cleans it again.
  void prepareResidentTask(bool prepare) {
    ASSERT_EQ(sclInitClient(nullptr, SCL_NO_SERVER_START, synctest::kRequestTimeoutMs), 0u);
    const u32 session = sclLogin(nullptr, "Administrator", nullptr, "", nullptr);
    ASSERT_NE(session, 0u);
    EXPECT_EQ(prepare ? sclTaskExecPrepare(session, residentTask_)
                      : sclTaskExecClean(session, residentTask_),
              0u);
    sclLogout(session);
    sclFreeClient(false);
  }

  // QnResi32 with the arguments; input (when given) is written to its standard input after its
  // command line was read back from /proc, which must not hold secret.
  Outcome resi(std::vector<std::string> args, const std::string* input = nullptr,
               const std::string& secret = "") {
    args.insert(args.begin(), bin_ + "/QnResi32");
    const std::string outFile = (root_ / "resi.txt").string();
    int in[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    Outcome r;
    const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    if (rc != 0) {
      ::close(in[1]);
      ADD_FAILURE() << "QnResi32 did not start";
      return r;
    }
    if (input) {
      // Once the program runs (it then waits for the password), its command line is readable.
      std::string cmdline;
      EXPECT_TRUE(eventually([&] {
        cmdline = qntest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
        return cmdline.find("QnResi32") != std::string::npos;
      }));
      EXPECT_EQ(cmdline.find(secret), std::string::npos);
      EXPECT_EQ(::write(in[1], input->data(), input->size()), static_cast<ssize_t>(input->size()));
    }
    ::close(in[1]);
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120000)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "QnResi32 did not end in time";
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = qntest::readFile(outFile);
    return r;
  }

  // A program start through the handlers: 1 allowed, 0 refused.
  int start(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const int ticket = injector_.inject(plat::kAccessExecPerm, fd, 1);
    return injector_.waitAnswer(ticket, kDeadlineMs);
  }

  // The server process for the failure messages: "stopped" once every thread of it is, how it
  // ended (left for TearDown to reap), else "running".
  std::string serverState() const {
    if (server_ <= 0) return "none";
    siginfo_t info{};
    if (::waitid(P_PID, server_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == server_)
      return (info.si_code == CLD_EXITED ? "ended with code " : "ended by signal ") +
             std::to_string(info.si_status);
    std::error_code ec;
    int threads = 0;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(server_) + "/task", ec)) {
      ++threads;
      // The state follows the thread's name, which is in parentheses.
      const std::string stat = qntest::readFile((t.path() / "stat").string());
      const size_t name = stat.rfind(')');
      if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'T')
        return "running";
    }
    return ec || threads == 0 ? "ending" : "stopped";
  }

  u32 providerCount() {
    u32 size = 0, count = 0;
    u8* block = nullptr;
    if (QnrxRpcGetProviderList(&size, &block, &count) != 0) return ~0u;
    QnrxFree(block);
    return count;
  }

  fs::path root_;
  std::string bin_;
  pid_t server_ = -1;
  u32 residentTask_ = 0;
  qnwatch_test::FakeLayer layer_;
  qnwatch::WatchCore core_{layer_, qnwatch::driverBrokerCalls()};
  qnwatch::ControlServer control_{core_};
  qnwatch::AccessHandlers handlers_{core_, qnwatch::driverBrokerCalls(), nullptr};
  qnwatch::InjectorSource injector_;
  qnwatch::EventPump pump_{handlers_, injector_, qnwatch::PumpSettings{2, kDeadlineMs, 64}};
};

TEST_F(ResidentEngine, StartRefuseReportAndStop) {
  // Nothing runs yet.
  Outcome r = resi({});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("No resident task runs."), std::string::npos) << r.out;
  EXPECT_EQ(resi({"Missing"}).code, 2);
  // Prepared but not run by the monitor, it is not the resident task.
  prepareResidentTask(true);
  r = resi({});
  EXPECT_NE(r.out.find("No resident task runs."), std::string::npos) << r.out;
  prepareResidentTask(false);
  // A password on the command line is refused before anything is done.
  r = resi({"/u", "Administrator", "/p", "not-here", "Resident"});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.out.find("refused"), std::string::npos) << r.out;

  // The password comes from standard input and never stands in the command line: a wrong one
  // is refused, the right (empty) one starts the task.
  const std::string wrong = "wrong-secret\n", right = "\n";
  r = resi({"/u", "Administrator", "/p", "-", "Resident"}, &wrong, "wrong-secret");
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("logging in"), std::string::npos) << r.out;
  r = resi({"/u", "Administrator", "/p", "-", "Resident"}, &right, "\n");
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_NE(globalServerCfg, nullptr);
  EXPECT_TRUE(eventually(
      [&] { return __atomic_load_n(&globalServerCfg->pResidentTask, __ATOMIC_SEQ_CST) != 0; }));
  ASSERT_TRUE(eventually([&] { return !core_.checkingOff(); }));
  EXPECT_EQ(layer_.hookInstalls, 1);

  // The monitor over QnrxRpc.
  ASSERT_EQ(QnrxRpcCreateBinding("localhost"), 1u);
  u32 version = 0;
  EXPECT_EQ(QnrxRpcGetVersion(&version), 0u);
  EXPECT_EQ(version, 0x00010000u);
  EXPECT_EQ(providerCount(), 1u);
  u32 size = 0;
  u8* block = nullptr;
  ASSERT_EQ(QnrxRpcGetProviderTask(1, &size, &block), 0u);
  ASSERT_GT(size, 4u);
  EXPECT_STREQ(reinterpret_cast<const char*>(block + 4), "Resident");
  QnrxFree(block);

  // An infected program does not start; a clean one does.
  const std::string infected = (root_ / "disk" / "eicar.com").string();
  const std::string clean = (root_ / "disk" / "clean.com").string();
  qntest::writeFile(infected, eicar());
  qntest::writeFile(clean, "MZ nothing to see");
  EXPECT_EQ(start(infected), 0);
  EXPECT_EQ(start(clean), 1);
  // An archive is as bad as its worst member: a clean first member does not let it pass.
  const std::string disk = (root_ / "disk").string();
  qntest::writeFile(disk + "/first.txt", "a clean first member, long enough to be scanned");
  ASSERT_EQ(std::system(("cd " + disk + " && zip -q later.zip first.txt eicar.com && " +
                         "zip -q fine.zip first.txt clean.com")
                            .c_str()),
            0);
  EXPECT_EQ(start(disk + "/later.zip"), 0);
  EXPECT_EQ(start(disk + "/fine.zip"), 1);

  r = resi({});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Resident task  \"Resident\" runs"), std::string::npos) << r.out;

  // A user without a password: Administrator's is empty.
  r = resi({"/e", "/u", "Administrator"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(eventually([&] { return providerCount() == 0; })) << r.out;
  EXPECT_TRUE(eventually([&] { return core_.checkingOff(); }));
  EXPECT_TRUE(eventually(
      [&] { return __atomic_load_n(&globalServerCfg->pResidentTask, __ATOMIC_SEQ_CST) == 0; }));
  EXPECT_EQ(start(infected), 1);  // nobody checks any more
}

TEST_F(ResidentEngine, ProtectionComesBackAfterAStalledServerAndWithARestartedOne) {
  const std::string right = "\n";
  Outcome r = resi({"/u", "Administrator", "/p", "-", "Resident"}, &right, "\n");
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_TRUE(eventually([&] { return !core_.checkingOff(); }));
  const std::string infected = (root_ / "disk" / "eicar.com").string();
  qntest::writeFile(infected, eicar());
  EXPECT_EQ(start(infected), 0);

  // A stopped server misses two questions: the link goes down and the opens pass (failing open).
  // The questions come once every thread of it has stopped, so that none is read before the stop
  // and each one is missed at its fetch time-out.
  ASSERT_EQ(::kill(server_, SIGSTOP), 0);
  ASSERT_TRUE(eventually([&] { return serverState() == "stopped"; })) << serverState();
  qnrx::Broker& broker = qnrx::driverDevice().broker();
  std::string state;
  EXPECT_TRUE(eventually([&] {
    state = serverState();
    return state != "stopped" || (start(infected) == 1 && broker.linkDown());
  }));
  // Only the test wakes it: anything else (a stray SIGCONT, a debugger's attach) voids the case.
  if (state == "stopped") state = serverState();
  ASSERT_EQ(state, "stopped") << "the server did not stay stopped";
  ASSERT_EQ(::kill(server_, SIGCONT), 0);
  // Once it runs again it registers again and the infected program is refused (within seconds
  // on a quiet machine; a loaded one with the sanitizers takes longer).
  EXPECT_TRUE(eventually([&] { return start(infected) == 0; }))
      << "server " << serverState() << ", link " << (broker.linkDown() ? "down" : "up");
  EXPECT_FALSE(broker.linkDown());

  // A restarted server starts the resident task that ran, and QnResi32 says so.
  ::kill(server_, SIGTERM);
  ::waitpid(server_, nullptr, 0);
  server_ = -1;
  EXPECT_TRUE(eventually([&] { return core_.checkingOff(); }));
  ASSERT_EQ(sharedtest::spawnEngine(server_, true), 0);
  ASSERT_NO_FATAL_FAILURE(synctest::waitForServerLogin());
  ASSERT_TRUE(eventually([&] { return !core_.checkingOff(); }));
  EXPECT_TRUE(eventually([&] { return start(infected) == 0; }));
  r = resi({});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Resident task  \"Resident\" runs"), std::string::npos) << r.out;
}

// A monitor whose layer cannot intercept (QnWatch without its kernel group, say) does not take the
// task, which the server would run on as an ordinary one: QnResi32 says the start failed and takes
// the run back, so nothing shows a task running that checks nothing.
TEST_F(ResidentEngine, ATaskTheMonitorDoesNotTakeIsAFailedStart) {
  layer_.hooksWork = false;
  const std::string right = "\n";
  Outcome r = resi({"/u", "Administrator", "/p", "-", "Resident"}, &right, "\n");
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("did not take it"), std::string::npos) << r.out;
  r = resi({});
  EXPECT_NE(r.out.find("No resident task runs."), std::string::npos) << r.out;
  EXPECT_TRUE(core_.checkingOff());
  ASSERT_EQ(sclInitClient(nullptr, SCL_NO_SERVER_START, synctest::kRequestTimeoutMs), 0u);
  const u32 session = sclLogin(nullptr, "Administrator", nullptr, "", nullptr);
  ASSERT_NE(session, 0u);
  // Its run was taken back: the task starts again (a run still going would refuse).
  EXPECT_EQ(sclTaskExecPrepare(session, residentTask_), 0u);
  EXPECT_EQ(sclTaskExecStart(session, residentTask_, 0), 0u);
  sclTaskExecStop(session, residentTask_);
  sclTaskExecClean(session, residentTask_);
  sclLogout(session);
  sclFreeClient(false);
}

// A program folder like the build's but without the definitions file: the modules the programs
// load copied (a module is not loaded through a link), the rest linked.
class ResidentEngineWithoutDefinitions : public ResidentEngine {
 protected:
  void prepareRoot() override {
    const fs::path ro = root_ / "ro";
    fs::create_directories(ro);
    for (const auto& e : fs::directory_iterator(std::getenv("QN_BIN_DIR"))) {
      const std::string name = e.path().filename().string();
      if (name == "Quarn32.qdf") continue;
      if (name.ends_with(".so") && !name.starts_with("lib"))
        fs::copy_file(e.path(), ro / name);
      else
        fs::create_symlink(e.path(), ro / name);
    }
    ::setenv("Quarn32_ROPath", ro.c_str(), 1);
  }
  void TearDown() override {
    ResidentEngine::TearDown();
    ::unsetenv("Quarn32_ROPath");
  }
};

TEST_F(ResidentEngineWithoutDefinitions, TheResidentTaskIsRefusedRatherThanPassingEverything) {
  const std::string right = "\n";
  Outcome r = resi({"/u", "Administrator", "/p", "-", "Resident"}, &right, "\n");
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("QDF"), std::string::npos) << r.out;  // the reason: no definitions
  // Nothing claims to protect: no resident task, the layer not checking.
  r = resi({});
  EXPECT_NE(r.out.find("No resident task runs."), std::string::npos) << r.out;
  EXPECT_TRUE(core_.checkingOff());
  EXPECT_EQ(__atomic_load_n(&globalServerCfg->pResidentTask, __ATOMIC_SEQ_CST), 0u);
}

// The suite's TCP on, with a login time-out short enough to watch, and a guest without a
// password, whom a wrong password on loopback would give a server session.
class ResidentEngineOverTcp : public ResidentEngine {
 protected:
  std::string serverLines() const override {
    return "StartResidents=1\r\nUseIPProtocol=1\r\nUseIPProtocolAuto=1\r\n"
           "ConnectionLoginTimeout=3\r\n";
  }
  void prepareRoot() override {
    qn::security::StoreConfig c;
    c.folder = (root_ / "rw").string();
    qn::security::CDefinitions users(c);
    users.load();
    qn::security::UserRecord guest = *users.get(2);
    qn::security::passwordDigest("", guest.digest());
    ASSERT_EQ(users.set(0xFFFFFFFF, guest), 0u);
    ASSERT_EQ(users.save(), 0u);
  }
};

TEST_F(ResidentEngineOverTcp, APeerLogsInWithAnAccountOfTheServerFirst) {
  ASSERT_EQ(QnrxRpcCreateBinding("127.0.0.1"), 1u);
  u32 version = 0;
  ASSERT_TRUE(
      eventually([&] { return QnrxRpcGetVersion(&version) != qnrx::rpc::QNRX_RPC_FAILED; }));
  EXPECT_EQ(QnrxRpcGetVersion(&version), 5u);
  EXPECT_EQ(version, 0u);
  // A wrong password, and an account whose password was never set, are refused; Administrator's
  // (empty, set on purpose) is taken on loopback.
  EXPECT_NE(QnrxRpcLogin("Administrator", "", "wrong"), 0u);
  EXPECT_EQ(QnrxRpcGetVersion(&version), 5u);
  EXPECT_NE(QnrxRpcLogin("SpecialUser", "", ""), 0u);
  EXPECT_EQ(QnrxRpcGetVersion(&version), 5u);
  ASSERT_EQ(QnrxRpcLogin("Administrator", "", ""), 0u);
  EXPECT_EQ(QnrxRpcGetVersion(&version), 0u);
  EXPECT_EQ(version, 0x00010000u);

  // A connection that does not log in is cut after the server's login time-out.
  u16 port = 0;
  ASSERT_EQ(plat::rpc::lookupTcpPort("127.0.0.1", plat::rpc::endpointMapperPort(),
                                     qnrx::rpc::QnrxRpcInterface(), {}, port),
            0u);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, kDeadlineMs), 1);
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
  ::close(fd);
  EXPECT_EQ(QnrxRpcGetVersion(&version), 0u) << "the logged-in connection stays";

  // The local endpoint serves without a login, as before.
  ASSERT_EQ(QnrxRpcCreateBinding("localhost"), 1u);
  EXPECT_EQ(QnrxRpcGetVersion(&version), 0u);
}

// A console controls a computer's monitor over TCP with the login its session to that computer's
// server was made with: the monitor serves nothing to the console before, and the provider of the
// running resident task is paused and resumed through the control dialog's view afterwards.
TEST_F(ResidentEngineOverTcp, AConsoleControlsTheMonitorWithItsSessionsLogin) {
  const std::string right = "\n";
  Outcome r = resi({"/u", "Administrator", "/p", "-", "Resident"}, &right, "\n");
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(sclInitClient(nullptr, SCL_NO_SERVER_START, synctest::kRequestTimeoutMs), 0u);
  const u32 session = sclLogin(nullptr, "Administrator", nullptr, "", nullptr);
  ASSERT_NE(session, 0u);

  u32 context = 0;
  // Without a session the monitor over TCP serves nothing: it is no monitor to control.
  ASSERT_TRUE(eventually([&] { return QnrxStart("127.0.0.1", 0, &context) != qnrx::rpc::QNRX_RPC_FAILED; }));
  EXPECT_EQ(QnrxStart("127.0.0.1", 0, &context), qnrxFailure(plat::kErrAccessDenied));
  ASSERT_EQ(QnrxStart("127.0.0.1", session, &context), 0u);
  std::unique_ptr<qnrx32::ControlSource> source = qnrx32::clientSource();
  ASSERT_NE(source, nullptr);
  auto stateOf = [&] {
    std::vector<qnrx32::ProviderState> providers;
    EXPECT_EQ(source->providers(providers), 0u);
    return providers.size() == 1 ? providers[0].state : ~0u;
  };
  ASSERT_TRUE(eventually([&] { return stateOf() == qnrx32::kProviderRunning; }));
  EXPECT_EQ(source->pause(1), 0u);
  EXPECT_TRUE(eventually([&] { return stateOf() == qnrx32::kProviderPaused; }));
  EXPECT_EQ(source->resume(1), 0u);
  EXPECT_TRUE(eventually([&] { return stateOf() == qnrx32::kProviderRunning; }));
  source.reset();
  QnrxStop();
  sclLogout(session);
  sclFreeClient(false);
}

}  // namespace
