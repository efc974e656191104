// A console task against a running QnEngine: its properties read from the server, a run started
// and ended, the report file and the end-of-run command of a run prepared here.
#include <gtest/gtest.h>

#include "ui/console/server/console_task.h"
#include "ui/console/tests/console_engine_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using consoletest::ConsoleTaskEngine;
using consoletest::eventually;
using consoletest::keepLists;
using consoletest::readAll;

TEST_F(ConsoleTaskEngine, RunsATaskToItsEndWithReportAndEndCommand) {
  ASSERT_EQ(comInitialize(COM_LOCAL_LOGIN | COM_LIST_TASKS, keepLists), 0u);
  const u32 session = comGetLocal();
  ASSERT_NE(session, 0u);

  const fs::path data = root_ / "data";
  fs::create_directories(data);
  for (int i = 0; i < 20; ++i) std::ofstream(data / ("f" + std::to_string(i) + ".com")) << "MZ ok";
  const fs::path recorder = root_ / "recorder.sh";
  const fs::path record = root_ / "recorded.txt";
  std::ofstream(recorder) << "#!/bin/sh\necho \"$@\" >> '" << record.string() << "'\n";
  fs::permissions(recorder, fs::perms::owner_all);

  _STask* rec = makeTask(session, {{"TaskName", "Console e2e"},
                                   {"FlagsScan", "00000001"},
                                   {"FlagsArea", "00000000"},
                                   {"InclAreas", data.string() + "+"},
                                   {"FlagsGui", "00000100"},
                                   {"ReportFile", "console_e2e"},
                                   {"RunStop", recorder.string() + " ended %3"}});
  ASSERT_NE(rec, nullptr);
  {
    CConsoleTask task;
    ASSERT_EQ(task.Attach(rec), 0u);
    EXPECT_EQ(task.Cached().inclAreas, data.string() + "+");
    EXPECT_EQ(task.Cached().ownerName, "Administrator");

    ASSERT_EQ(task.Start(true), 0u);
    EXPECT_TRUE(task.RecordFlags() & TASKREC_PREPARED);
    EXPECT_TRUE(task.CreateReportFile());
    // The run ends on its own: the server counts it and the task stops running.
    ASSERT_TRUE(eventually([&] {
      task.SetStaleGroups(0x40);
      task.RefreshProperties(0x40);
      return task.stats[6] >= 1 && !(task.RecordFlags() & TASKREC_RUNNING);
    }));
    task.OnTaskEnd();
    // The command may have made its file and not yet written the line.
    EXPECT_TRUE(eventually([&] { return readAll(record) == "ended Console e2e\n"; }))
        << readAll(record);
    // The report was opened for the run and closed at its end (its texts come from the
    // language module, which this test does not load).
    EXPECT_TRUE(fs::exists(root_ / "log" / "console_e2e.rpt"));
  }
  comRefTask(rec, -1);
}

TEST_F(ConsoleTaskEngine, PausesContinuesAndStopsARun) {
  ASSERT_EQ(comInitialize(COM_LOCAL_LOGIN | COM_LIST_TASKS, keepLists), 0u);
  const u32 session = comGetLocal();
  ASSERT_NE(session, 0u);
  // A fed task runs until it is stopped.
  _STask* rec = makeTask(session, {{"TaskName", "Held run"},
                                   {"FlagsScan", "00000001"},
                                   {"FlagsArea", "80000000"},
                                   {"FlagsGui", "00000000"}});
  ASSERT_NE(rec, nullptr);
  {
    CConsoleTask task;
    ASSERT_EQ(task.Attach(rec), 0u);
    const auto flagsBecome = [&](u32 set, u32 clear) {
      return eventually([&] {
        const u32 f = task.RecordFlags();
        return (f & set) == set && !(f & clear);
      });
    };
    ASSERT_EQ(task.Start(true), 0u);
    ASSERT_TRUE(flagsBecome(TASKREC_RUNNING, TASKREC_PAUSED));
    ASSERT_EQ(task.Pause(true), 0u);
    EXPECT_TRUE(flagsBecome(TASKREC_RUNNING | TASKREC_PAUSED, 0));
    ASSERT_EQ(task.Pause(false), 0u);
    EXPECT_TRUE(flagsBecome(TASKREC_RUNNING, TASKREC_PAUSED));
    ASSERT_EQ(task.Start(false), 0u);
    EXPECT_TRUE(flagsBecome(0, TASKREC_RUNNING | TASKREC_PAUSED));
  }
  comRefTask(rec, -1);
}

// The login's rights and account flags come from the server and reach the task's command mask.
TEST_F(ConsoleTaskEngine, LoginRightsComeFromTheServer) {
  ASSERT_EQ(comInitialize(COM_LOCAL_LOGIN | COM_LIST_TASKS, keepLists), 0u);
  const u32 session = comGetLocal();
  ASSERT_NE(session, 0u);
  _STask* rec = makeTask(session, {{"TaskName", "Rights"}, {"FlagsArea", "00000000"}});
  ASSERT_NE(rec, nullptr);
  _SComputer* computer = rec->computer;
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(computer->accountFlags & 0x1, 0x1u);
  {
    CConsoleTask task;
    ASSERT_EQ(task.Attach(rec), 0u);
    EXPECT_TRUE(CConsoleTask::Host().rights(&task).admin);
    EXPECT_EQ(task.GetCommandMask() & 0xA0, 0u);
  }
  comRefTask(rec, -1);
  // The guest: its user and group records OR-ed, no administrator bit.
  ASSERT_EQ(comLogin(nullptr, computer, nullptr, "Anonymous", "Anonymous", "guest"), 0u);
  EXPECT_EQ(computer->accountFlags & 0x1, 0u);
  EXPECT_NE(computer->accountFlags, 0u);
  EXPECT_EQ(computer->rights[2] & 0x5, 0u);
  EXPECT_NE(computer->rights[0], 0u);
}

// A memory test run here that found nothing leaves no task behind.
TEST_F(ConsoleTaskEngine, AMemoryTestWithoutFindingsIsDeletedAtItsEnd) {
  ASSERT_EQ(comInitialize(COM_LOCAL_LOGIN | COM_LIST_TASKS, keepLists), 0u);
  const u32 session = comGetLocal();
  ASSERT_NE(session, 0u);
  const u32 handle = sclNewTask(session, 0x100000);
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(sclLockTask(session, handle, 1, 0), 0u);
  ASSERT_EQ(sclCreateSpecialTask(session, handle, 64), 0u);
  ASSERT_EQ(sclLockTask(session, handle, 0, 0), 0u);
  _STask* rec = nullptr;
  ASSERT_TRUE(eventually([&] {
    comRefTask(rec, -1);
    rec = comFindTask(handle, session);
    return rec != nullptr;
  }));
  {
    CConsoleTask task;
    ASSERT_EQ(task.Attach(rec), 0u);
    ASSERT_EQ(task.Name(), "*Memory");
    ASSERT_EQ(task.Start(true), 0u);
    // Stopped at once: how long a whole memory scan takes depends on the machine's load.
    EXPECT_EQ(task.Start(false), 0u);
    // The server counts the run when it ends.
    ASSERT_TRUE(eventually([&] {
      task.SetStaleGroups(0x40);
      task.RefreshProperties(0x40);
      return task.stats[6] >= 1 && !(task.RecordFlags() & TASKREC_RUNNING);
    }));
    task.OnTaskEnd();
  }
  comRefTask(rec, -1);
  char name[64] = {};
  u32 size = sizeof name;
  EXPECT_TRUE(eventually([&] {
    size = sizeof name;
    return sclGetProperty(session, handle, "TaskName", name, &size) != 0;
  }));
}

}  // namespace
