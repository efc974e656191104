// QnIpSwitch's change against a real QnEngine. The server, QnSupport and the stopper all run from
// a program folder of the test's own (hard links of the build's programs), so that the stop
// reaches this test's server and no other test's.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/sync/tests/wait_for_server.h"
#include "core/folders.h"
#include "core/tests/poll_until.h"
#include "engine/tests/server_root.h"
#include "maint/stopper/stopper.h"
#include "platform/win/registry.h"
#include "tools/ipswitch/ip_switch.h"
#include "tools/ipswitch/suite_control.h"

extern char** environ;
namespace fs = std::filesystem;

namespace ipswitch {
namespace {

class IpSwitchEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = servertest::makeServerRoot("qnipswitch", "UseIPProtocolAuto=1\r\n");
    const fs::path ro = root_ / "ro";
    fs::create_directories(ro);
    for (const auto& e : fs::directory_iterator(std::getenv("QN_BIN_DIR"))) {
      if (!e.is_regular_file()) continue;
      std::error_code ec;
      fs::create_hard_link(e.path(), ro / e.path().filename(), ec);
      if (ec) fs::copy_file(e.path(), ro / e.path().filename());
    }
    ::setenv("Quarn32_ROPath", ro.c_str(), 1);
    ASSERT_EQ(
        plat::regSetString(plat::kHKeyLocalMachine, qn::kProductRegistryKey, "ROPath", ro.string()),
        0u);
    qn::reloadProcessFolders();
    std::string program = (ro / "QnEngine").string();
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&server_, program.c_str(), nullptr, nullptr, argv, environ), 0);
    synctest::waitForServerLogin();
  }
  void TearDown() override {
    recStopQuarn32Processes();  // whatever runs from this test's program folder
    if (server_ > 0) ::waitpid(server_, nullptr, 0);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    for (const char* v :
         {"Quarn32_ROPath", "QUARN32_RUNTIME_DIR", "QUARN32_MACHINE_HIVE", "QUARN32_USER_HIVE",
          "Quarn32_RWPath", "Quarn32_LOGPath", "QUARN32_EPM_PORT"})
      ::unsetenv(v);
    qn::reloadProcessFolders();
    fs::remove_all(root_);
  }
  std::string ini() {
    std::ifstream in(root_ / "rw" / "Quarn32.ini");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path root_;
  pid_t server_ = -1;
};

TEST_F(IpSwitchEngine, ChangeStopsWritesAndRestartsTheServer) {
  ProcessSuiteControl control;
  ASSERT_EQ(control.start(), 0u);
  IpSwitchController controller(control);
  EXPECT_TRUE(controller.setting());
  ASSERT_EQ(control.isSuiteRunning(), kSuiteRunning);

  EXPECT_EQ(controller.onTray(kLeftDoubleClick), Action::UpdateIcon);
  EXPECT_EQ(controller.lastResult(), ApplyResult::Applied);
  EXPECT_FALSE(controller.setting());
  EXPECT_EQ(controller.icon(), kIconOff);
  EXPECT_NE(ini().find("UseIPProtocolAuto=0"), std::string::npos) << ini();

  // The first server has ended; a new one runs from the same folder and takes logins.
  int status = 0;
  EXPECT_EQ(::waitpid(server_, &status, WNOHANG), server_);
  server_ = -1;
  EXPECT_EQ(control.isSuiteRunning(), kSuiteRunning);
  EXPECT_EQ(recIsEngineRunning(), kSuiteRunning);
  synctest::waitForServerLogin();
}

// The starter's restart after an update: a server with a client logged in is left to take the
// update at its next start; without one it ends and a new one comes up from the same folder.
TEST_F(IpSwitchEngine, StarterRestartsTheServerAfterAnUpdate) {
  auto update = [&] {
    std::string program = (root_ / "ro" / "QnLaunch32").string();
    std::string upd = "/upd";
    char* argv[] = {program.data(), upd.data(), nullptr};
    pid_t launch = -1;
    ASSERT_EQ(::posix_spawn(&launch, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = -1;
    ASSERT_EQ(::waitpid(launch, &status, 0), launch);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  };
  int status = -1;
  ASSERT_EQ(sclInitClient(nullptr, SCL_NO_SERVER_START, synctest::kRequestTimeoutMs), 0u);
  const u32 session = sclLogin(nullptr, "Administrator", nullptr, "", nullptr);
  ASSERT_NE(session, 0u);
  update();
  EXPECT_EQ(::waitpid(server_, &status, WNOHANG), 0);  // still the first server
  sclLogout(session);
  sclFreeClient(false);

  // Once the server has counted the logout, the restart goes ahead: the first server ends.
  EXPECT_TRUE(qn::test::pollUntil(
      [&] {
        update();
        return ::waitpid(server_, &status, WNOHANG) == server_;
      },
      qn::test::kWaitDeadline, std::chrono::milliseconds(200)));
  server_ = -1;
  EXPECT_EQ(recIsEngineRunning(), kSuiteRunning);
  synctest::waitForServerLogin();
}

}  // namespace
}  // namespace ipswitch
