// On-access protection end to end as root: the QnWatch daemon over the kernel's events, QnEngine
// with its resident monitor, the resident task started by QnResi32, and a desktop agent's client
// (the session agent's own code) standing in for the logged-in user. In a mount namespace of the
// test's own, on a tmpfs: an infected file written and closed is logged and deleted by the task's
// action, and an infected program that is refused is logged and told to the user. Skipped without
// root or a notification group.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "core/server_cfg.h"
#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "engine/tests/server_log.h"
#include "engine/tests/server_root.h"
#include "outside/Qnrx32/desk.h"
#include "outside/shared/file_actions.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/tests/engine_autologin.h"
#include "platform/nt/fanotify.h"
#include "platform/win/packet_socket.h"
#include "platform/win/spawn.h"
#include "protocol/qnrx_config.h"
#include "protocol/qnrx_config_codec.h"
#include "tools/resident/tests/resident_task.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kEicar =
    std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-") + "ANTIVIRUS-TEST-FILE!$H+H*";
std::string skipReason;

bool eventually(const std::function<bool()>& done) { return qn::test::pollUntil(done, 60s, 20ms); }

// The dialog questions (not silent), files checked when written, any name.
struct Keys : qnrx::ConfigKeys {
  int number(const char* key, int def) const override {
    const std::string k = key;
    if (k == "ScanCreatedChangedFiles" || k == "ScanAll") return 1;
    if (k == "SilentMode") return 0;
    return def;
  }
  std::string text(const char*, const char* def, u32) const override { return def; }
};

class OnAccessAsRoot : public ::testing::Test {
 protected:
  // Before any thread: no mount of this test reaches the machine's namespace.
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      skipReason = "needs root";
      return;
    }
    plat::Fanotify probe;
    if (const int e = probe.open()) {
      skipReason = std::string("no notification group: ") + std::strerror(e);
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      skipReason = std::string("no private mount namespace: ") + std::strerror(errno);
  }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    root_ = servertest::makeServerRoot("qnonaccess", "StartResidents=1\r\n");
    qn::reloadProcessFolders();
    bin_ = std::getenv("QN_BIN_DIR");
    disk_ = (root_ / "disk").string();
    fs::create_directories(disk_);
    ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=32m"), 0);
    // A program, infected, put there before anything watches.
    std::ifstream in("/bin/true", std::ios::binary);
    const std::string program((std::istreambuf_iterator<char>(in)), {});
    bad_ = disk_ + "/bad";
    qntest::writeFile(bad_, program + kEicar);
    ASSERT_EQ(::chmod(bad_.c_str(), 0755), 0);

    ASSERT_EQ(plat::spawnProcess({bin_ + "/QnWatch", "/VerdictMs:30000", "/ProgramFolder:" + bin_},
                                 {}, daemon_),
              0u);
    ASSERT_TRUE(eventually([&] {
      plat::PacketSocket s;
      return plat::PacketSocket::connect("QNRXKER", s) == 0;
    }));
    ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server_));
    u32 task = 0;
    ASSERT_NO_FATAL_FAILURE(residenttest::makeResidentTask(
        Keys{}, task, residenttest::virusAction(FA_KIND_DELETE, FA_DELETE_PERMANENT)));
    agent_.start();
    ASSERT_TRUE(eventually([&] { return agent_.connected(); }));
    ASSERT_EQ(residenttest::resi(bin_, {"Resident"}), 0);
    ASSERT_TRUE(eventually(
        [&] { return __atomic_load_n(&globalServerCfg->pResidentTask, __ATOMIC_SEQ_CST) != 0; }));
  }

  void TearDown() override {
    agent_.stop();
    for (pid_t* p : {&server_, &daemon_}) {
      if (*p <= 0) continue;
      ::kill(*p, SIGTERM);
      ::waitpid(*p, nullptr, 0);
    }
    if (!root_.empty()) {
      comFreeLibrary();
      sclFreeLibrary();
      ::umount2(disk_.c_str(), MNT_DETACH);
      fs::remove_all(root_);
    }
  }

  // The server's binary log, read through QnLogDump.
  bool serverLogHas(const std::string& text) {
    lines_ = servertest::serverLogDump(bin_, (root_ / "log" / "Quarn32.log").string(),
                                       (root_ / "log.txt").string());
    return servertest::dumpHas(lines_, text);
  }
  std::vector<qnrx32::Prompt> told() {
    std::lock_guard<std::mutex> lock(mu_);
    return prompts_;
  }

  fs::path root_;
  std::string bin_, disk_, bad_, lines_;
  pid_t server_ = -1, daemon_ = -1;
  std::mutex mu_;
  std::vector<qnrx32::Prompt> prompts_;
  qnrx32::DeskClient agent_{{[this](u32, const qnrx32::Prompt& p) {
                               std::lock_guard<std::mutex> lock(mu_);
                               prompts_.push_back(p);
                             },
                             nullptr, nullptr},
                            qnrx32::kDeskSocket,
                            100};
};

TEST_F(OnAccessAsRoot, WrittenFilesTakeTheTasksActionAndRefusalsAreLoggedAndTold) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string written = disk_ + "/w.com";
  qntest::writeFile(written, kEicar);
  // Deleted by the task's action, and said in the server's log with the program that wrote it.
  EXPECT_TRUE(eventually([&] { return !fs::exists(written); }));
  EXPECT_TRUE(eventually([&] { return serverLogHas(written + " infected by EICAR-Test-File"); }))
      << lines_;
  EXPECT_TRUE(serverLogHas("written by " + self + " (pid " + std::to_string(::getpid()) + ")"))
      << lines_;
  EXPECT_TRUE(eventually([&] {
    return serverLogHas(written + " infected by EICAR-Test-File: deleted");
  })) << lines_;

  // An infected program does not start; the log names who tried, and the user is told.
  pid_t pid = -1;
  EXPECT_NE(plat::spawnProcess({bad_}, {}, pid), 0u);
  EXPECT_TRUE(eventually([&] {
    return serverLogHas(bad_ + " infected by EICAR-Test-File, run by ");
  })) << lines_;
  EXPECT_TRUE(serverLogHas(": access refused")) << lines_;
  ASSERT_TRUE(eventually([&] {
    for (const auto& p : told())
      if (p.file == bad_ && p.type == qnrx32::kFindingRefused) return true;
    return false;
  }));
  bool deletedTold = false;
  for (const auto& p : told()) {
    if (p.file == written) {
      EXPECT_EQ(p.type, qnrx32::kFindingDeleted);
      EXPECT_EQ(p.virus, "EICAR-Test-File");
      deletedTold = true;
    }
  }
  EXPECT_TRUE(deletedTold);
}

}  // namespace
