// orxStartServer and orxStopServer against the stand-in server program, through the shared record
// of a runtime folder of this test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/folders.h"
#include "core/pending_file_ops.h"
#include "core/qncore.h"
#include "core/server_cfg.h"
#include "core/startup.h"
#include "core/tests/fake_service_manager.h"
#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "platform/win/named_object.h"
#include "platform/win/spawn.h"
#include "platform/win/win_error.h"

namespace {

using namespace std::chrono_literals;

// The start's allowance where the server is to come up: a start returns as soon as it is up, so
// the allowance only has to outlast a sanitized server's start on a loaded machine.
constexpr u32 kAmpleStartSeconds = 60;

class ServerStartStop : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUARN32_RUNTIME_DIR", dir.path().c_str(), 1);
    ::setenv("Quarn32_RWPath", dir.path().c_str(), 1);
    ::setenv("Quarn32_LOGPath", dir.path().c_str(), 1);
    ::setenv("QUARN32_SYSTEMD_UNIT_DIR", (dir / "units").c_str(), 1);
    qn::reloadProcessFolders();
    ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
    timings.startPollMs = 50;
    timings.startSettleMs = 50;
    timings.serverProgram = qntest::binDir() + "/qn_stub_server";
    qn::setServerControlTimings(&timings);
  }
  void TearDown() override {
    stopServer();
    qn::setServerControlTimings(nullptr);
    plat::setServiceManager(nullptr);
    qncoreClose(false);
    for (const char* v : {"QUARN32_RUNTIME_DIR", "Quarn32_RWPath", "Quarn32_LOGPath",
                          "QUARN32_SYSTEMD_UNIT_DIR", "QN_STUB_READY_MS"})
      ::unsetenv(v);
    qn::reloadProcessFolders();
  }
  // Asks a running stub to end and waits until its event is gone. With started, first waits for
  // a stub that may still be on its way up, so that none is left behind.
  void stopServer(bool started = false) {
    if (started)
      qn::test::pollUntil([] { return qnscfgIsServerRunning(); }, qn::test::kWaitDeadline);
    if (!qnscfgIsServerRunning()) return;
    std::atomic_ref<u32>(globalServerCfg->dwClientCount).store(0);
    EXPECT_EQ(orxStopServer(false, 0), 0u);
    qn::test::pollUntil([&] { return !qnscfgIsServerRunning(); }, qn::test::kWaitDeadline);
    EXPECT_FALSE(qnscfgIsServerRunning());
  }

  qntest::ScratchDir dir;
  qn::ServerControlTimings timings;
};

TEST_F(ServerStartStop, StartWaitsForTheServerToComeUp) {
  struct {
    const char* readyMs;
    u32 execWait;
    u32 result;
  } cases[] = {
      {"0", kAmpleStartSeconds, 0},
      {"1000", kAmpleStartSeconds, 0},
      {"-1", 1, 1460},
      {"0", 0, 1460},  // no allowance: a time-out even though the server starts
  };
  for (auto& c : cases) {
    ::setenv("QN_STUB_READY_MS", c.readyMs, 1);
    globalServerCfg->dwExecWaitTime = c.execWait;
    EXPECT_EQ(orxStartServer(), c.result) << c.readyMs << " " << c.execWait;
    if (c.result == 0) {
      // A running server is not started again.
      auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(orxStartServer(), 0u);
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
    }
    stopServer(true);
  }
}

// A server already on its way up (its event exists, not yet set) is waited for, not taken as
// serving; one that never comes up is a time-out.
TEST_F(ServerStartStop, StartWaitsForAServerStillComingUp) {
  struct {
    const char* readyMs;
    u32 execWait;
    u32 result;
  } cases[] = {{"800", kAmpleStartSeconds, 0}, {"-1", 3, 1460}};
  for (auto& c : cases) {
    ::setenv("QN_STUB_READY_MS", c.readyMs, 1);
    globalServerCfg->dwExecWaitTime = c.execWait;
    pid_t pid;
    ASSERT_EQ(plat::spawnProcess({timings.serverProgram}, {}, pid), 0u);
    qn::test::pollUntil([&] { return qnscfgIsServerRunning(); }, qn::test::kWaitDeadline);
    ASSERT_TRUE(qnscfgIsServerRunning());
    EXPECT_EQ(orxStartServer(), c.result) << c.readyMs;
    auto ev = plat::NamedEvent::open(qn::kServerEventName);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->wait(0) == plat::kWaitObject0, c.result == 0) << c.readyMs;
    ev.reset();
    stopServer();
    qn::test::pollUntil([&] { return !plat::processRunning(pid); }, qn::test::kWaitDeadline);
    EXPECT_FALSE(plat::processRunning(pid));
  }
}

// Installs queued for the next start are in place before the server starts; a running server
// is left alone.
TEST_F(ServerStartStop, StartCarriesOutTheQueuedFileOperationsFirst) {
  ::setenv("QN_STUB_READY_MS", "0", 1);
  globalServerCfg->dwExecWaitTime = kAmpleStartSeconds;
  qntest::writeFile(dir / "new.bi~", "new");
  ASSERT_EQ(qn::addPendingRename(qn::pendingFileOpsName(), dir / "prog.bin", dir / "new.bi~"), 0u);
  ASSERT_EQ(orxStartServer(), 0u);
  EXPECT_EQ(qntest::readFile(dir / "prog.bin"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "new.bi~"));

  qntest::writeFile(dir / "later.bi~", "later");
  ASSERT_EQ(qn::addPendingRename(qn::pendingFileOpsName(), dir / "prog.bin", dir / "later.bi~"),
            0u);
  ASSERT_EQ(orxStartServer(), 0u);
  EXPECT_EQ(qntest::readFile(dir / "prog.bin"), "new");
  stopServer();
}

// The server outlives the client that started it: it holds none of the client's streams, so a
// reader of the client's output (a pipe, a shell's $(...)) sees its end when the client ends.
TEST_F(ServerStartStop, AStartedServerHoldsNoneOfItsClientsStreams) {
  ::setenv("QN_STUB_READY_MS", "0", 1);
  ::setenv("QN_STUB_MARK", (dir / "streams").c_str(), 1);
  globalServerCfg->dwExecWaitTime = kAmpleStartSeconds;
  const u32 rc = orxStartServer();
  ::unsetenv("QN_STUB_MARK");
  ASSERT_EQ(rc, 0u);
  // Nor its terminal: a Ctrl-C there ends the client, not the server under the other clients.
  EXPECT_EQ(qntest::readFile(dir / "streams"),
            "main\n/dev/null\n/dev/null\n/dev/null\nown session\n");
  stopServer();
}

TEST_F(ServerStartStop, StopWaitsForClientsToLeave) {
  EXPECT_EQ(orxStopServer(false, 0), 0u);  // no server: nothing to do
  ::setenv("QN_STUB_READY_MS", "0", 1);
  globalServerCfg->dwExecWaitTime = kAmpleStartSeconds;
  ASSERT_EQ(orxStartServer(), 0u);
  std::atomic_ref<u32> clients(globalServerCfg->dwClientCount);
  clients.store(1);
  EXPECT_EQ(orxStopServer(false, 0), 5u);
  EXPECT_FALSE(qnscfgIsFlags(SrvFlag::StopServerRequest));
  EXPECT_EQ(orxStopServer(true, 300), 5u);

  EXPECT_EQ(orxStopClients(), 0u);
  EXPECT_TRUE(qnscfgIsFlags(SrvFlag::StopClientsRequest));

  // The last client leaves while the stop waits; the stop's own limit is far beyond that, so a
  // late thread on a loaded machine cannot outlast it.
  std::thread leave([&] {
    std::this_thread::sleep_for(600ms);
    clients.store(0);
  });
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(qn::test::kWaitDeadline);
  EXPECT_EQ(orxStopServer(true, static_cast<u32>(limit.count())), 0u);
  leave.join();
  qn::test::pollUntil([&] { return !qnscfgIsServerRunning(); }, qn::test::kWaitDeadline);
  EXPECT_FALSE(qnscfgIsServerRunning());
}

TEST_F(ServerStartStop, StartsTheServiceWhenSetToRunAsService) {
  qntest::FakeServiceManager fake(dir / "notify.sock");
  plat::setServiceManager(&fake);
  ASSERT_EQ(aServiceInstall(kServerServiceName,
                            ("\"" + timings.serverProgram + "\" /ServiceStart").c_str(), "RpcSs"),
            0u);
  ::setenv("QN_STUB_READY_MS", "0", 1);
  globalServerCfg->dwExecWaitTime = kAmpleStartSeconds;
  qnscfgSetFlags(SrvFlag::StartAsService);
  EXPECT_EQ(orxStartServer(), 0u);
  EXPECT_TRUE(aIsServiceRunning(kServerServiceName));
  stopServer();
  EXPECT_TRUE(fake.waitStopped());
  EXPECT_EQ(fake.states().back(), plat::ServiceState::Stopped);
  qnscfgDelFlags(SrvFlag::StartAsService);
}

}  // namespace
