#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/qncore.h"
#include "core/tests/scratch_dir.h"

namespace {

class InitLog : public ::testing::Test {
 protected:
  void TearDown() override { qnscfgCloseInitFile(); }
  void start(const std::string& ini) {
    qntest::writeFile(dir / "Quarn32.ini", ini);
    qn::initLogOpenForServer(dir.path(), dir / "Quarn32.ini", false);
  }
  std::string log(const char* name = "LastInit.log") { return qntest::readFile(dir / name); }
  qntest::ScratchDir dir;
};

TEST_F(InitLog, LinesAndClose) {
  start("[Server]\nUseInitLog=\n");
  EXPECT_TRUE(qn::initLogIsOpen());
  EXPECT_EQ(qnscfgWriteInitFile(INITLOG_THREAD_STARTED, "50%s %u", 12u), 0u);
  EXPECT_EQ(qnscfgWriteInitFile(INITLOG_FULL_ID, "DOM", "user", "HOST"), 0u);
  EXPECT_EQ(qnscfgWriteInitFile(INITLOG_GROUP_SPLIT), 0u);
  EXPECT_EQ(qnscfgWriteInitFile(INITLOG_AUTOSTART_RESULT, std::string(600, 'x').c_str(), 1u, 2u),
            0u);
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
    const char* ini;
    const char* backup;
  } cases[] = {{"[Server]\n", "LastInit.ori"}, {"[Server]\nBackupFileType=bak\n", "LastInit.bak"}};
  for (auto& c : cases) {
    std::filesystem::remove(dir / "LastInit.log");
    start(c.ini);
    qnscfgWriteInitFile(INITLOG_MODULE_INITIALIZED, "first");
    qnscfgCloseInitFile();
    const std::string first = log();
    start(c.ini);
    qnscfgCloseInitFile();
    EXPECT_EQ(log(c.backup), first) << c.backup;
    EXPECT_EQ(qntest::splitLines(log()).size(), 1u);
  }
}

TEST_F(InitLog, SwitchedOffTouchesNothing) {
  qntest::writeFile(dir / "LastInit.log", "old start\r\n");
  start("[Server]\nUseInitLog=0\n");
  EXPECT_FALSE(qn::initLogIsOpen());
  EXPECT_EQ(qnscfgWriteInitFile(INITLOG_SERVER_INITIALIZED), 50u);
  EXPECT_EQ(log(), "old start\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "LastInit.ori"));
}

}  // namespace
