/*
 * Takes a service through install, start, stop and uninstall against a fake manager, with the stub
 * server as the service's program. The fixture redirects the unit folder to a scratch directory
 * and puts the fake in place before each test, so tests can read the generated unit file and the
 * states the fake recorded. The command-line test instead calls aService in this process, with a
 * socket of its own as the notify target.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/qncore.h"
#include "core/tests/fake_service_manager.h"
#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "platform/win/win_error.h"

namespace {

using plat::ServiceState;

std::string stubPath() { return qntest::binDir() + "/qn_stub_server"; }

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUARN32_SYSTEMD_UNIT_DIR", (dir / "units").c_str(), 1);
    plat::setServiceManager(&fake);
  }
  void TearDown() override {
    // The manager is held by pointer, so it is cleared here, before the fixture's fake is
    // destroyed.
    plat::setServiceManager(nullptr);
    ::unsetenv("QUARN32_SYSTEMD_UNIT_DIR");
    ::unsetenv("NOTIFY_SOCKET");
  }
  // Runs the stub as a plain child with the given switch and returns its exit code.
  u32 runStub(const std::string& arg) {
    pid_t pid;
    EXPECT_EQ(plat::spawnProcess({stubPath(), arg}, {}, pid), 0u);
    // Starts non-zero so that a wait that leaves it unset does not read as success.
    u32 code = 99;
    EXPECT_TRUE(plat::waitProcess(pid, 20000, code));
    // The stub exits with the low byte of aService's result, so larger codes arrive here cut to
    // 0..255.
    return code;
  }
  std::string unitFile() { return dir / "units/quarn32.service"; }

  // Must stay ahead of fake: members are built in declaration order, and fake's socket path comes
  // from dir.
  qntest::ScratchDir dir;
  qntest::FakeServiceManager fake{dir / "notify.sock"};
};

TEST_F(Service, InstallStartStopUninstallThroughTheManager) {
  EXPECT_FALSE(aIsServiceInstalled(kServerServiceName));
  ASSERT_EQ(runStub("/ServiceInstall"), 0u);
  ASSERT_TRUE(aIsServiceInstalled(kServerServiceName));
  const std::string unit = qntest::readFile(unitFile());
  EXPECT_NE(unit.find("Type=notify"), std::string::npos);
  EXPECT_NE(unit.find("LimitNOFILE=65536"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Description=Quarn32 Start as Service"), std::string::npos);
  EXPECT_NE(unit.find("ExecStart=\"" + stubPath() + "\" \"/ServiceStart\""), std::string::npos)
      << unit;
  // The queued file operations run first; their failure does not keep the server from starting.
  EXPECT_NE(unit.find("ExecStartPre=-\"" + stubPath() + "\" \"/PendingFileOps\"\n"),
            std::string::npos)
      << unit;
  // Installing again changes nothing.
  auto stamp = std::filesystem::last_write_time(unitFile());
  // The lower-case spelling must be recognised too: as a plain run the stub would loop until told
  // to stop and outlast the wait in runStub.
  EXPECT_EQ(runStub("/serviceinstall"), 0u);
  EXPECT_EQ(std::filesystem::last_write_time(unitFile()), stamp);

  ASSERT_EQ(aStartService(kServerServiceName), 0u);
  ASSERT_TRUE(qn::test::pollUntil([] { return aIsServiceRunning(kServerServiceName); },
                                  qn::test::kWaitDeadline));
  EXPECT_EQ(aStopService(kServerServiceName), 0u);
  ASSERT_TRUE(fake.waitStopped());
  // Compares the whole history, so a repeated, missing or reordered state fails as well.
  EXPECT_EQ(fake.states(),
            (std::vector<ServiceState>{ServiceState::StartPending, ServiceState::Running,
                                       ServiceState::StopPending, ServiceState::Stopped}));
  EXPECT_EQ(fake.exitCode(), 0u);
  EXPECT_FALSE(aIsServiceRunning(kServerServiceName));

  EXPECT_EQ(runStub("/ServiceUninstall"), 0u);
  EXPECT_FALSE(aIsServiceInstalled(kServerServiceName));
  EXPECT_EQ(aServiceUninstall(kServerServiceName), 0u);  // not installed: nothing to do
  EXPECT_EQ(aStartService(kServerServiceName), plat::kErrServiceDoesNotExist);
}

TEST_F(Service, InitAnsweringFalseStopsBeforeRunning) {
  ASSERT_EQ(aServiceInstall(kServerServiceName, ("\"" + stubPath() + "\" /ServiceStart").c_str(),
                            "RpcSs"),
            0u);
  ::setenv("QN_STUB_INIT_FAIL", "1", 1);
  ::setenv("QN_STUB_MARK", (dir / "main-ran").c_str(), 1);
  // The result is kept and checked only after the variables are unset: a failing ASSERT leaves the
  // test at once and would leak them into later tests.
  u32 rc = aStartService(kServerServiceName);
  ::unsetenv("QN_STUB_INIT_FAIL");
  ::unsetenv("QN_STUB_MARK");
  // A start can succeed although the service then ends without ever running.
  ASSERT_EQ(rc, 0u);
  ASSERT_TRUE(fake.waitStopped());
  EXPECT_EQ(fake.states(),
            (std::vector<ServiceState>{ServiceState::StartPending, ServiceState::Stopped}));
  // The stub's main callback creates this file as its first act, so its absence shows that the
  // callback never ran.
  EXPECT_FALSE(std::filesystem::exists(dir / "main-ran"));
  for (auto& n : fake.notices()) EXPECT_EQ(n.find("READY=1"), std::string::npos) << n;
}

TEST_F(Service, GeneratedUnitPassesSystemdVerify) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  ASSERT_EQ(aServiceInstallEx(kServerServiceName, ("\"" + stubPath() + "\" /ServiceStart").c_str(),
                              "RpcSs", nullptr, "secret"),
            0u);
  const std::string unit = qntest::readFile(unitFile());
  EXPECT_EQ(unit.find("secret"), std::string::npos);
  int status = -1;
  std::string out =
      qntest::runCapture("/usr/bin/systemd-analyze verify '" + unitFile() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  // Warnings count as failures too, even when the exit status is 0.
  EXPECT_EQ(out, "") << unit;
}

// In-process runs of aService: which command lines run the service and which the plain program.
bool gMainRan = false;
void markMain() { gMainRan = true; }
bool refuse() { return false; }

TEST_F(Service, CommandLineSwitches) {
  // A listening socket stands in for the manager, so the service path can run in this process.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = dir / "inproc.sock";
  // Copy adds no terminator; stopping one byte short of the zeroed array keeps the path
  // terminated.
  sock.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // The init callback refuses in each case, so mainRuns tells the two paths apart: "/ServiceStart
  // extra" reaches main even with a socket set, since the switch must be the whole command line.
  // Without a socket, the exact switch gives an error and main does not run.
  struct {
    const char* cmd;
    bool notify;
    bool mainRuns;
    u32 result;
  } cases[] = {
      {"/servicestart", true, false, 0},  // init refuses: the service ends before running
      {"/ServiceStart extra", true, true, 0},
      {"", false, true, 0},
      {"/ServiceStart", false, false, plat::kErrFailedServiceControllerConnect},
  };
  for (auto& c : cases) {
    if (c.notify)
      ::setenv("NOTIFY_SOCKET", sock.c_str(), 1);
    else
      ::unsetenv("NOTIFY_SOCKET");
    gMainRan = false;
    SServiceData d{};
    d.serviceName = "Test Service";
    d.commandLine = c.cmd;
    d.mainCallback = markMain;
    d.initCallback = refuse;
    EXPECT_EQ(aService(&d), c.result) << c.cmd;
    EXPECT_EQ(gMainRan, c.mainRuns) << c.cmd;
  }
  ::close(fd);
  EXPECT_EQ(qn::serviceUnitName("Test Service"), "test-service.service");
}

}  // namespace
