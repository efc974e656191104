/*
 * Checks the log a server writes while it starts: its lines, the backup of the previous log, the
 * switch that turns it off and the dump of the configuration. The log is one process-wide file,
 * opened by the fixture's start, written through numbered messages and then closed. A message
 * written while it is closed is refused with 50. The tests close the log before they read its
 * lines.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/qncore.h"
#include "core/server_cfg.h"
#include "core/tests/scratch_dir.h"

namespace {

class InitLog : public ::testing::Test {
 protected:
  // Closes the log even when a test stops early, so that the next test does not start with it
  // open. This runs before the scratch folder member is destroyed.
  void TearDown() override { qnscfgCloseInitFile(); }
  void start(const std::string& useInitLog, const std::string& backupType = "") {
    qn::initLogOpenForServer(dir.path(), useInitLog, backupType);
  }
  std::string log(const char* name = "LastInit.log") { return qntest::readFile(dir / name); }
  qntest::ScratchDir dir;
};

TEST_F(InitLog, LinesAndClose) {
  start("");
  EXPECT_TRUE(qn::initLogIsOpen());
  // The text contains format marks of its own; they must be copied as plain characters and not
  // take further arguments.
  EXPECT_EQ(qnscfgWriteInitFile(INITLOG_THREAD_STARTED, "50%s %u", 12u), 0u);
  EXPECT_EQ(qnscfgWriteInitFile(INITLOG_FULL_ID, "DOM", "user", "HOST"), 0u);
  EXPECT_EQ(qnscfgWriteInitFile(INITLOG_GROUP_SPLIT), 0u);
  EXPECT_EQ(qnscfgWriteInitFile(INITLOG_AUTOSTART_RESULT, std::string(600, 'x').c_str(), 1u, 2u),
            0u);
  // The count is one past the last message number, so it is refused and adds no line. That leaves
  // the version line and the four messages.
  EXPECT_EQ(qnscfgWriteInitFile(INITLOG_MESSAGE_COUNT), 50u);
  qnscfgCloseInitFile();
  EXPECT_EQ(qnscfgWriteInitFile(INITLOG_SERVER_INITIALIZED), 50u);
  EXPECT_FALSE(qn::initLogIsOpen());

  auto lines = qntest::splitLines(log());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Server version is 3.0.225.0");
  EXPECT_EQ(lines[1], "Thread 50%s %u started with ID 12");  // argument text taken as it is
  EXPECT_EQ(lines[2], "Full ID: Domain=DOM User=user Computer=HOST");
  EXPECT_EQ(lines[3], "---------- Group split ----------");
  // A line longer than the line buffer is cut and still ends with CR LF.
  EXPECT_EQ(lines[4].size(), qn::kInitLogLineMax - 3);
  EXPECT_EQ(lines[4].rfind("Automatic task start 'xxx", 0), 0u);
  EXPECT_EQ(log().substr(log().size() - 2), "\r\n");
}

TEST_F(InitLog, BackupOfThePreviousStart) {
  struct {
    const char* type;
    const char* backup;
  } cases[] = {{"", "LastInit.ori"}, {"bak", "LastInit.bak"}};
  for (auto& c : cases) {
    // Without this the log of the previous case would still lie there when the next case makes its
    // first start.
    std::filesystem::remove(dir / "LastInit.log");
    start("1", c.type);
    qnscfgWriteInitFile(INITLOG_MODULE_INITIALIZED, "first");
    qnscfgCloseInitFile();
    const std::string first = log();
    start("1", c.type);
    qnscfgCloseInitFile();
    EXPECT_EQ(log(c.backup), first) << c.backup;
    // The new log holds just its version line, so the earlier content was set aside and not added
    // to.
    EXPECT_EQ(qntest::splitLines(log()).size(), 1u);
  }
}

// With the switch at 0 an existing log keeps its content and no backup is made.
TEST_F(InitLog, SwitchedOffTouchesNothing) {
  qntest::writeFile(dir / "LastInit.log", "old start\r\n");
  start("0");
  EXPECT_FALSE(qn::initLogIsOpen());
  EXPECT_EQ(qnscfgWriteInitFile(INITLOG_SERVER_INITIALIZED), 50u);
  EXPECT_EQ(log(), "old start\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "LastInit.ori"));
}

TEST_F(InitLog, ConfigurationDump) {
  SServerCfg cfg{};
  cfg.dwFlags = SrvFlag::UseInitLog | SrvFlag::StopServerRequest;
  cfg.dwScanFlags = ScanFlag::SkipNotesPack | ScanFlag::NoScanning;
  cfg.dwExecWaitTime = 15;
  std::strcpy(cfg.szStampFileType, "tm");
  std::strcpy(cfg.szDNS, "localhost");
  cfg.addrLocal = htonl(0x7F000001);
  start("");
  qn::initLogDumpConfig(cfg);
  qnscfgCloseInitFile();
  auto lines = qntest::splitLines(log());
  // The version line and groups of 15, 9, 12 and 8 make 45 lines. The server flags take indexes 1
  // to 15 and the scan flags 16 to 24; the parameters follow up to 44.
  ASSERT_EQ(lines.size(), 1u + 15 + 9 + 12 + 8);
  // Flags that are not set are listed too, with 0, so the line positions do not depend on the
  // configuration.
  EXPECT_EQ(lines[1], "globalServerCfg Flag StartResidents=0");
  EXPECT_EQ(lines[10], "globalServerCfg Flag UseInitLog=1");
  EXPECT_EQ(lines[15], "globalServerCfg Flag UpdateUseInternet=0");
  EXPECT_EQ(lines[24], "globalServerCfg Flag SkipNotesPack=1");
  EXPECT_EQ(lines[30], "globalServerCfg Parameter dwIdleProcessSignal=15");
  EXPECT_EQ(lines[31], "globalServerCfg Parameter dwExecWaitTime=15");
  EXPECT_EQ(lines[39], "globalServerCfg Parameter szStampFileType=tm");
  EXPECT_EQ(lines[43], "globalServerCfg Parameter szDNS=localhost");
  EXPECT_EQ(lines[44], "globalServerCfg Parameter addrLocal=127.0.0.1");
  // NoScanning is set in the configuration above, yet the dump leaves it out.
  EXPECT_EQ(log().find("NoScanning"), std::string::npos);
}

}  // namespace
