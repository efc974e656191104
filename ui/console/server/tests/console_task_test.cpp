/*
 * Exercises the console's task object without a server process or window: a fake server answers
 * property reads and logs commands, and a fake host supplies rights, clock, icons and chosen paths
 * and notes the effects. A test first sets the fakes' values, attaches a task to a record in
 * QnShared's list, then calls the task and compares the logs. Attaching already reads properties,
 * so values changed later take effect only after their groups are marked stale and refreshed. No
 * server reports state back here, so tests set and clear the record flags themselves where a real
 * run would have changed them.
 */
#include "ui/console/server/console_task.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/folders.h"
#include "outside/shared/qnshared.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/tests/console_test_env.h"
#include "ui/console/tests/fake_task_server.h"

namespace fs = std::filesystem;

namespace {

using consoletest::FakeServer;

// Answers come from public fields that a test may change between two calls, and effects are
// appended in call order, so a whole sequence can be compared at once.
class FakeHost : public ConsoleTaskHost {
 public:
  // Time moves only when a test adds to it, which makes run times exact to the second.
  time_t clock = 1000;
  u32 limit = 200;
  TaskRights login;
  std::vector<std::string> sounds, commandLines, errors;
  // Two calls write here: sendResults adds the code it was given and removeTaskResults adds 1. A
  // start that prepared its results and then failed therefore leaves {0, 1}.
  std::vector<u32> resultSends;
  std::vector<std::string> chosen;
  u32 chooseResult = 0;
  std::string desktop, applications;
  int added = 0;

  time_t now() override { return clock; }
  void ordinaryTaskAdded(CConsoleTask*) override { ++added; }
  bool definitionsLoadFailed() override { return false; }
  TaskRights rights(const CConsoleTask*) override { return login; }
  // The paths are filled in even when the result is an error, so a caller has to look at the
  // result before using them.
  u32 chooseAreas(u32, std::vector<std::string>* paths) override {
    *paths = chosen;
    return chooseResult;
  }
  void enableUI(bool) override {}
  void playSound(const char* name) override { sounds.push_back(name); }
  plat::ui::LRESULT sendResults(CConsoleTask*, u32 w) override {
    resultSends.push_back(w);
    return 0;
  }
  // The results go without a window too: noted as the window's code 1.
  bool mainWindowExists() override { return false; }
  void removeTaskResults(CConsoleTask*, bool) override { resultSends.push_back(1); }
  u32 resultQueueLimit() override { return limit; }
  std::vector<std::string> runStopLines() override { return {"global"}; }
  u32 runCommandLines(const std::vector<std::string>& lines, const std::string& name) override {
    // Line and task name are joined by "@", so one string shows both what was run and for which
    // task, as in "own@*Memory".
    for (const std::string& line : lines) commandLines.push_back(line + "@" + name);
    return 0;
  }
  // The answer gives away the index that was asked for: 102 means index 2. Index 5 alone returns
  // 0xFFFFFFFE, so that a test can reach the default icon.
  u32 taskIcon(u32 index) override { return index == 5 ? 0xFFFFFFFE : 100 + index; }
  void errorMessage(u32, u32 code, u32 id, const char* text) override {
    // The message id comes first, then the code, then the text; a test that cares only about the
    // id compares the leading digits.
    errors.push_back(std::to_string(id) + " " + std::to_string(code) + " " + (text ? text : ""));
  }
  std::string desktopFolder() override { return desktop; }
  std::string applicationsFolder() override { return applications; }
};

using consoletest::taskNotice;

// Private folders with the English module; QnShared's task list holds the records the tests make.
class ConsoleTaskTest : public ::testing::Test {
 protected:
  static constexpr u32 kSession = 7;

  void SetUp() override {
    env_.setUp({"desk"});
    // A fatal failure inside setUp ends only that function, so it is checked here before the
    // folders are used.
    if (HasFatalFailure()) return;
    root_ = env_.root;
    host_.desktop = (root_ / "desk").string();
    host_.applications = (root_ / "data/applications").string();
    CConsoleTask::SetHost(&host_);
    CConsoleTask::SetServer(&server_);
    server_.SetDefaults();
  }
  void TearDown() override {
    // The tasks go first, while their records, host and server still exist. The logout comes next,
    // because QnShared's list is not part of the fixture. The host and server pointers are static
    // and would otherwise point at members of a destroyed fixture.
    tasks_.clear();
    MessageBody logout = MessageBody::request(MSG_LOGOUT, 32);
    logout.setSession(kSession);
    comProcessMessage(&logout, nullptr);
    CConsoleTask::SetHost(nullptr);
    CConsoleTask::SetServer(nullptr);
    env_.tearDown();
  }

  // A record in QnShared's list with its console task attached.
  CConsoleTask* attach(u32 task, const char* name) {
    MessageBody notice = taskNotice(kSession, task, name);
    void* record = nullptr;
    comProcessMessage(&notice, &record);
    EXPECT_NE(record, nullptr);
    // The reference that came with the record is given back at once; the list keeps the record
    // without it. Reference counts in the tests therefore start from zero.
    comRefTask(static_cast<_STask*>(record), -1);
    // Each task has its own allocation, so pointers returned by earlier calls stay valid when the
    // vector grows.
    tasks_.push_back(std::make_unique<CConsoleTask>());
    tasks_.back()->Attach(static_cast<_STask*>(record));
    return tasks_.back().get();
  }

  qn::test::ConsoleTestEnv env_;
  fs::path root_;
  FakeServer server_;
  FakeHost host_;
  std::vector<std::unique_ptr<CConsoleTask>> tasks_;
};

TEST_F(ConsoleTaskTest, PropertyGroupsInOrderUntilTheFirstFailure) {
  server_.prop("FlagsType") = "00000010";
  server_.prop("FlagsGui") = "00000088";  // writes a results batch file: type bit 30
  server_.prop("USES_QNRX") = "1";
  server_.properties.erase({FakeServer::kTask, "RunCounter"});
  CConsoleTask* task = attach(FakeServer::kTask, "Scan");
  EXPECT_EQ(host_.added, 1);
  // Comment, TaskName and FlagsGui come before RunCounter, whose failure ends the refresh.
  EXPECT_EQ(task->TypeFlags(), 0x10u | TYPE_BATCH_RESULTS);
  // A group's bit is cleared only once it has been read. The three groups before the failure take
  // 0x25 out of 0x7F0E7 and leave 0x7F0C2, so the next refresh begins again at RunCounter and
  // fails the same way.
  EXPECT_EQ(task->StaleGroups() & 0x7F0E7, 0x7F0E7u & ~(0x1u | 0x4 | 0x20));
  EXPECT_EQ(task->RefreshProperties(0x7F0E7), 1911u);

  server_.prop("RunCounter") = "00000003";
  server_.prop("NetAlert") = "a;b;";
  server_.prop("RunStop") = "x\ty";
  server_.prop("Icons") = "0A0B0C0D";
  // Six numbers of eight hexadecimal digits each, without separators; the last one, 000000FF,
  // lands in virusAction[5].
  server_.prop("VirusAction") = "0000000100000002000000030000000400000005000000FF";
  EXPECT_EQ(task->RefreshProperties(0xFFFFFFFF), 0u);
  // TYPE_RESIDENT shows only now: the refresh that stopped at RunCounter never got as far as the
  // group that sets it.
  EXPECT_EQ(task->TypeFlags(), 0x10u | TYPE_BATCH_RESULTS | TYPE_RESIDENT);
  CConsoleTask::Properties p = task->Cached();
  EXPECT_EQ(task->stats[6], 3u);
  // NetAlert is split at semicolons, and the one at the end yields an empty third entry. RunStop
  // is split at TABs instead.
  EXPECT_EQ(p.netAlert, (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(p.runStop, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(p.runVirus.empty());
  EXPECT_EQ(p.virusAction[5], 0xFFu);
  EXPECT_EQ(p.icons, 0x0A0B0C0Du);
  EXPECT_EQ(task->StaleGroups() & 0xFFFFD, 0u);  // every group read

  // A short or non-hexadecimal action text keeps the numbers; an empty one too.
  for (const char* text : {"", "00000009", "zz000001000000020000000300000004000000050000000F"}) {
    server_.prop("VirusAction") = text;
    task->SetStaleGroups(0x200);
    EXPECT_EQ(task->RefreshProperties(0x200), 0u);
    // The text is taken whole or not at all. "00000009" alone would put 9 in the first place, and
    // the third text has the full 48 digits but begins with "zz"; in each case the 1 read earlier
    // stays.
    EXPECT_EQ(task->Cached().virusAction[0], 1u) << text;
  }
  // A failing icons read stays stale and is not reported.
  server_.failing["Icons"] = 5;
  task->SetStaleGroups(0x40000 | 0x4);
  EXPECT_EQ(task->RefreshProperties(0xFFFFFFFF), 0u);
  // The other group, 0x4, was read and cleared, so a failing icons read does not hold up the rest,
  // and its own bit makes the next refresh try it again.
  EXPECT_EQ(task->StaleGroups(), 0x40000u);
  // The order: Comment comes first, so its failure stops the refresh before TaskName.
  server_.failing["Comment"] = 31;
  server_.prop("TaskName") = "Renamed";
  task->SetStaleGroups(0x5);
  EXPECT_EQ(task->RefreshProperties(0x5), 31u);
  EXPECT_EQ(task->Name(), "Scan");
}

TEST_F(ConsoleTaskTest, PropertyReadsGrowButNotForEver) {
  CConsoleTask* task = attach(FakeServer::kTask, "Scan");
  std::string long1000(1000, 'x');
  server_.prop("Comment") = long1000;
  std::string text;
  EXPECT_EQ(task->ReadProperty("Comment", &text), 0u);
  EXPECT_EQ(text, long1000);
  // 122 is the Windows code for a buffer that is too small. A property that keeps asking for more
  // room ends with that code instead of being retried without limit.
  EXPECT_EQ(task->ReadProperty("Endless", &text), 122u);
}

TEST_F(ConsoleTaskTest, RenamesAvoidTheNamesOfTheSameUser) {
  CConsoleTask* first = attach(1, "Scan");
  CConsoleTask* second = attach(2, "Other");
  CConsoleTask* third = attach(3, "Third");
  EXPECT_FALSE(second->IsNameUnique("Scan"));
  // A taken name is not an error: SetName adds the first free number. The third task finds both
  // "Scan" and "Scan.1" in use and so becomes "Scan.2".
  EXPECT_EQ(second->SetName("Scan"), 0u);
  EXPECT_EQ(second->Name(), "Scan.1");
  EXPECT_EQ(third->SetName("Scan"), 0u);
  EXPECT_EQ(third->Name(), "Scan.2");
  EXPECT_TRUE(first->IsNameUnique("Scan"));  // its own name does not count
  EXPECT_EQ(third->SetName("*Memory"), 0u);  // special names are never changed
  EXPECT_EQ(third->Name(), "*Memory");
  EXPECT_EQ(second->SetName("*Memory"), 0u);
  EXPECT_EQ(second->Name(), "*Memory");

  // A 259-byte name of two-byte characters: the suffix fits and no character is cut in two.
  std::string wide;
  while (wide.size() + 2 <= 259) wide += "\xC3\xA9";
  // The loop stops at 258 bytes, or 129 characters, and the "x" makes 259. With ".1" added only
  // 257 bytes remain for the name, which would cut a character in half, so 128 characters (256
  // bytes) are kept and the result has 258 bytes. A split character would make the length odd.
  wide += "x";
  ASSERT_EQ(wide.size(), 259u);
  EXPECT_EQ(first->SetName(wide), 0u);
  EXPECT_EQ(second->SetName(wide), 0u);
  const std::string got = second->Name();
  EXPECT_LE(got.size(), 259u);
  EXPECT_EQ(got.substr(got.size() - 2), ".1");
  EXPECT_EQ(got.size() % 2, 0u);  // whole two-byte characters, then ".1"
  // The server holds the adjusted name, not the one that was asked for.
  EXPECT_EQ(server_.prop("TaskName", 2), got);
}

TEST_F(ConsoleTaskTest, FeedTaskPriorityIsOneStepUp) {
  // These two flag values make Start create a second task that feeds this one; FeedTask() gives
  // its number.
  server_.prop("FlagsScan") = "00000008";
  server_.prop("FlagsGui") = "00000080";
  CConsoleTask* task = attach(FakeServer::kTask, "Changed");
  // Priorities are signed 32-bit numbers in hexadecimal. FFFFFFFE is -2 and goes up to -1,
  // FFFFFFFF is -1 and goes up to 0, while 2 is the top and stays as it is.
  struct Case {
    const char* priority;
    const char* feed;
  } cases[] = {{"00000000", "00000001"},
               {"00000001", "00000002"},
               {"FFFFFFFF", "00000000"},
               {"FFFFFFFE", "FFFFFFFF"},
               {"00000002", "00000002"}};
  for (const Case& c : cases) {
    server_.prop("Priority") = c.priority;
    server_.calls.clear();
    ASSERT_EQ(task->Start(true), 0u) << c.priority;
    EXPECT_EQ(server_.prop("Priority", task->FeedTask()), c.feed) << c.priority;
    EXPECT_EQ(task->RecordFlags() & (TASKREC_FEED | TASKREC_PREPARED | TASKREC_STARTED_HERE),
              TASKREC_FEED | TASKREC_PREPARED | TASKREC_STARTED_HERE);
    // The same task is started again in the next pass, so this run's prepared flag and open
    // results are undone first.
    task->ClearRecordFlags(TASKREC_PREPARED);
    task->CloseResults();
  }
  EXPECT_EQ(host_.sounds.back(), "TaskStart");
}

TEST_F(ConsoleTaskTest, FailedStartUndoesWhatItDid) {
  server_.prop("FlagsScan") = "00000008";
  server_.prop("FlagsGui") = "00000080";
  server_.prop("Priority") = "00000000";
  CConsoleTask* task = attach(FakeServer::kTask, "Changed");
  server_.failing["start 42"] = 1460;  // the feed task starts, then the task itself fails
  server_.calls.clear();
  EXPECT_EQ(task->Start(true), 1460u);
  // Only the last four calls matter, as those before them belong to the preparation. The feed
  // task, number 500, is stopped, cleaned and deleted before the task's own clean.
  std::vector<std::string> tail(server_.calls.end() - 4, server_.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"stop 500", "clean 500", "delete 500", "clean 42"}));
  EXPECT_EQ(host_.resultSends, (std::vector<u32>{0, 1}));
  EXPECT_EQ(task->FeedTask(), 0u);
  EXPECT_EQ(task->RecordFlags() & (TASKREC_PREPARED | TASKREC_FEED), 0u);

  // Interactive areas: nothing chosen cancels and marks the stop; a path with a TAB is refused.
  server_.failing.clear();
  server_.prop("FlagsScan") = "00000001";
  server_.prop("FlagsGui") = "00000000";
  server_.prop("FlagsArea") = "00001000";
  task->SetStaleGroups(0xFFFFFFFF);  // as the dispatcher does when the task changed
  host_.chooseResult = ERROR_QN_CANCELLED;
  EXPECT_EQ(task->Start(true), ERROR_QN_CANCELLED);
  EXPECT_TRUE(task->RecordFlags() & TASKREC_STOP_ASKED);
  host_.chooseResult = 0;
  // Areas are sent with a TAB after each path, so a path containing one would be read as two
  // areas. Start refuses the choice instead of splitting it.
  host_.chosen = {"/a", "/b\tc"};
  EXPECT_EQ(task->Start(true), static_cast<u32>(plat::kErrInvalidName));
  host_.chosen = {"/a", "/b", "/c"};
  server_.calls.clear();
  EXPECT_EQ(task->Start(true), 0u);
  // The first call is skipped. The paths go out last to first: "/c" by a set, then "/b" and "/a"
  // by adds.
  EXPECT_EQ(
      std::vector<std::string>(server_.calls.begin() + 1, server_.calls.begin() + 5),
      (std::vector<std::string>{"lock 42", "set 42 InclInteractive=/c\t",
                                "add 42 InclInteractive=/b\t", "add 42 InclInteractive=/a\t"}));
}

TEST_F(ConsoleTaskTest, RunClockPausesAndStops) {
  CConsoleTask* task = attach(FakeServer::kTask, "Scan");
  EXPECT_EQ(task->Start(true), 0u);
  host_.clock += 10;
  EXPECT_EQ(task->GetRunTime(), 10u);
  EXPECT_EQ(task->Pause(true), 0u);
  // These seconds pass before the paused flag is set, so a run time of 10 shows that the clock
  // stops with the Pause call, not with the server's report. After continuing, 5 more give 15, and
  // the 100 are never counted.
  host_.clock += 100;
  task->SetRecordFlags(TASKREC_PAUSED);  // the server reports it paused
  EXPECT_EQ(task->GetRunTime(), 10u);
  EXPECT_EQ(task->Pause(false), 0u);
  task->ClearRecordFlags(TASKREC_PAUSED);
  host_.clock += 5;
  EXPECT_EQ(task->GetRunTime(), 15u);

  // A flow-control pause neither stops the clock nor shows as paused.
  task->SetRecordFlags(TASKREC_FLOW_PAUSED | TASKREC_PAUSED);
  EXPECT_EQ(task->Pause(true), 0u);
  host_.clock += 5;
  EXPECT_EQ(task->GetRunTime(), 20u);
  EXPECT_EQ(task->GetStateText(), "running");

  task->ClearRecordFlags(TASKREC_FLOW_PAUSED | TASKREC_PAUSED);
  server_.calls.clear();
  EXPECT_EQ(task->Start(false), 0u);
  // Stopping sends one command and marks the stop as asked for.
  EXPECT_EQ(server_.calls, std::vector<std::string>{"stop 42"});
  EXPECT_TRUE(task->RecordFlags() & TASKREC_STOP_ASKED);
  task->SetRecordFlags(0);
}

TEST_F(ConsoleTaskTest, StopEndsAPausedWait) {
  server_.prop("FlagsScan") = "00000008";
  server_.prop("FlagsGui") = "00000080";
  server_.prop("Priority") = "00000000";
  CConsoleTask* task = attach(FakeServer::kTask, "Changed");
  ASSERT_EQ(task->Start(true), 0u);
  ASSERT_EQ(task->Pause(true), 0u);
  EXPECT_TRUE(task->Paused());
  std::atomic<bool> woke{false};
  // The thread may begin its wait before or after the stop below; both ways the pause is over and
  // the wait returns true. The long limit keeps a slow machine from ending the wait by time.
  std::thread waiter([&] { woke = task->WaitWhilePaused(std::chrono::seconds(60)); });
  EXPECT_EQ(task->Start(false), 0u);
  // The result is written by the thread, so it may be read only after the join.
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_FALSE(task->Paused());
}

TEST_F(ConsoleTaskTest, FlowControlPausesAboveTheLimitAndResumesBelowIt) {
  CConsoleTask* task = attach(FakeServer::kTask, "Changed");
  // The task is not started here, so the flags that a running, fed task would have are set by
  // hand.
  task->SetRecordFlags(TASKREC_WARNING | TASKREC_FEED | TASKREC_PREPARED);
  struct Case {
    u32 limit, waiting;
    bool pauses;
    // The pause needs more than the limit: 201 pauses at a limit of 200 and 200 does not.
    // Continuing needs fewer than 50 waiting at that limit, and fewer than half the limit at 50
    // and 10, that is 25 and 5. The zeros belong to the row that never pauses.
    u32 resumeAt, stayAt;
  } cases[] = {{200, 201, true, 49, 50},
               {200, 200, false, 0, 0},
               {50, 51, true, 24, 25},
               {10, 11, true, 4, 5}};
  for (const Case& c : cases) {
    host_.limit = c.limit;
    server_.calls.clear();
    task->FlowAfterQueued(true, c.waiting);
    EXPECT_EQ((task->RecordFlags() & TASKREC_FLOW_PAUSED) != 0, c.pauses) << c.limit;
    if (!c.pauses) continue;
    EXPECT_EQ(server_.calls, std::vector<std::string>{"pause 42"});
    task->FlowAfterQueued(true, c.waiting + 100);  // asked once: not paused again
    EXPECT_EQ(server_.calls.size(), 1u);
    // The count exactly at the mark is tried first, because the lower one ends the pause and
    // leaves nothing to test.
    task->FlowOnChannelThread(c.stayAt);
    EXPECT_TRUE(task->RecordFlags() & TASKREC_FLOW_PAUSED) << c.limit;
    task->FlowOnChannelThread(c.resumeAt);
    EXPECT_FALSE(task->RecordFlags() & TASKREC_FLOW_PAUSED) << c.limit;
    EXPECT_EQ(server_.calls.back(), "continue 42");
    task->ClearRecordFlags(TASKREC_PAUSE_ASKED);  // the dispatcher saw it leave the pause
  }
  // While the user has paused the task, a long queue does not pause it again.
  task->SetRecordFlags(TASKREC_PAUSE_ASKED);
  server_.calls.clear();
  task->FlowAfterQueued(true, 1000);
  EXPECT_TRUE(server_.calls.empty());
}

TEST_F(ConsoleTaskTest, CommandMasks) {
  CConsoleTask* task = attach(FakeServer::kTask, "Scan");
  server_.prop("SecOwnerName") = "ann";
  server_.prop("SecGroupName") = "staff";
  task->SetStaleGroups(0x20000);
  task->RefreshProperties(0x20000);
  // One finding keeps the bits 0x600 out of every row; the last check of this test sets it to zero
  // and sees them appear.
  task->foundCount = 1;
  struct Case {
    u32 flags;
    bool admin;
    const char* user;
    const char* group;
    // A set bit bars a command, so missing rights add bits. The owner's 0x5 turns the idle 0x0E
    // into 0x0F, and no rights at all turn it into 0xAF.
    u32 expected;
  } cases[] = {
      {0, true, "", "", 0x0E},
      {TASKREC_RUNNING, true, "", "", 0xA9},
      {TASKREC_RUNNING | TASKREC_PAUSED, true, "", "", 0xA5},
      {TASKREC_HELD, true, "", "", 0xAE},
      // Owner rights 0x5 lack 0x1000, 0x100 (start) and 0x4000.
      {0, false, "ANN", "Staff", 0x0E | 0x6 | 0x1 | 0xC},
      // Group rights: everything; others: nothing.
      {0, false, "bob", "staff", 0x0E},
      {0, false, "bob", "other", 0x0E | 0x80 | 0x20 | 0x6 | 0x1 | 0xC},
  };
  for (const Case& c : cases) {
    host_.login.admin = c.admin;
    host_.login.user = c.user;
    host_.login.groupName = c.group;
    // The three sets differ so that the mask tells which one was used. "ANN" in "Staff" matches
    // both owner and group, and the owner's narrower rights win over the group's full ones. Names
    // are compared without regard to case.
    host_.login.owner = 0x5;
    host_.login.group = 0xFFFFFFFF;
    host_.login.others = 0;
    // SetRecordFlags only adds bits, so the flags of the row before must be cleared first.
    task->ClearRecordFlags(0xFFFFFFFF);
    task->SetRecordFlags(c.flags);
    EXPECT_EQ(task->GetCommandMask(), c.expected) << c.flags << " " << c.user;
  }
  task->foundCount = 0;
  task->ClearRecordFlags(0xFFFFFFFF);
  host_.login.admin = true;
  EXPECT_EQ(task->GetCommandMask(), 0x0Eu | 0x600);
}

TEST_F(ConsoleTaskTest, TextsAndIcons) {
  server_.prop("FlagsScan") = "0000000A";
  server_.prop("FlagsGui") = "00000080";
  server_.prop("FlagsArea") = "00000103";
  // Each area ends in "+" or "-" and a TAB. The text shown leaves these out, and the last TAB
  // makes no empty entry.
  server_.prop("InclAreas") = "/srv/data+\t/home/a.txt-\t";
  server_.prop("FlagsFile") = "00000016";
  server_.prop("InclFileTypes") = "*.doc\t*.xl?";
  server_.prop("SecOwnerName") = "ann";
  server_.prop("SecGroupName") = "";
  server_.prop("Icons") = "05260201";  // idle 1, running 2, paused 0x26 (past the table), held 5
  CConsoleTask* task = attach(FakeServer::kTask, "Scan");
  EXPECT_EQ(task->GetStateText(), "no job");
  task->SetRecordFlags(TASKREC_STARTED_HERE);
  // The same idle task reads "no job" until it has been started here, then "done".
  EXPECT_EQ(task->GetStateText(), "done");
  EXPECT_EQ(task->GetKindText(), "Scanner, Changed files scanner");
  EXPECT_EQ(task->GetAreasText(), "disc A, disc C, memory, /srv/data, /home/a.txt");
  EXPECT_EQ(task->GetFileTypesText(), "executable, documents, *.DOC, *.XL?");
  EXPECT_EQ(task->GetOwnerText(), "ann");
  EXPECT_EQ(task->GetIcon(), 101u);
  task->SetRecordFlags(TASKREC_RUNNING);
  EXPECT_EQ(task->GetStateIcon(), 102u);
  // The running flag is still set here, so this also shows that paused goes before running when
  // the icon is chosen.
  task->SetRecordFlags(TASKREC_PAUSED);
  EXPECT_EQ(task->GetStateIcon(), 10u);  // index 0x26 is past the table: the default
  task->ClearRecordFlags(TASKREC_PAUSED | TASKREC_RUNNING);
  task->SetRecordFlags(TASKREC_HELD);
  // The default depends on the state: 33 for held, where paused fell back to 10.
  EXPECT_EQ(task->GetStateIcon(), 33u);  // a table entry of 0xFFFFFFFE: the default
}

TEST_F(ConsoleTaskTest, EndOfRunCommandsOnlyForOwnRuns) {
  server_.prop("RunStop") = "own";
  server_.prop("RunVirus") = "";
  CConsoleTask* watched = attach(1, "Watched");
  watched->SetStaleGroups(0x80000);
  watched->RefreshProperties(0x80000);
  watched->OnTaskEnd();  // a run this console did not prepare
  EXPECT_TRUE(host_.commandLines.empty());
  EXPECT_TRUE(host_.sounds.empty());
  EXPECT_EQ(host_.resultSends, std::vector<u32>{1});  // its empty results go
  // An own run without findings keeps its results tab, with the run's end in view.
  CConsoleTask* own = attach(3, "Own");
  own->SetStaleGroups(0x80000);
  own->RefreshProperties(0x80000);
  // This flag is what marks the run as this console's own; Start would set it.
  own->SetRecordFlags(TASKREC_PREPARED);
  host_.resultSends.clear();
  own->OnTaskEnd();
  EXPECT_TRUE(host_.resultSends.empty());
  host_.sounds.clear();
  host_.commandLines.clear();

  CConsoleTask* memory = attach(2, "*Memory");
  memory->SetStaleGroups(0x80000);
  memory->RefreshProperties(0x80000);
  memory->SetRecordFlags(TASKREC_PREPARED);
  memory->foundCount = 1;
  server_.calls.clear();
  memory->OnTaskEnd();
  EXPECT_EQ(host_.sounds, std::vector<std::string>{"TaskStop"});
  // The general lines run before the task's own, and the empty RunVirus adds no line even though
  // something was found.
  EXPECT_EQ(host_.commandLines, (std::vector<std::string>{"global@*Memory", "own@*Memory"}));
  EXPECT_TRUE(server_.calls.empty());  // findings keep "*Memory" on the server
  memory->foundCount = 0;
  memory->SetRecordFlags(TASKREC_STOP_ASKED);
  memory->OnTaskEnd();
  EXPECT_EQ(host_.sounds.size(), 1u);  // a stopped run makes no sound
  EXPECT_EQ(server_.calls, std::vector<std::string>{"delete 2"});
  // The list was last cleared before the "Own" run ended, so the single 1 also shows that
  // "*Memory" kept its tab while it had a finding.
  EXPECT_EQ(host_.resultSends, std::vector<u32>{1});  // "*Memory"'s tab goes with the task
}

TEST_F(ConsoleTaskTest, ReportFileOfAnotherUsersTaskStaysInTheLogFolder) {
  server_.prop("SecOwnerName") = "mallory";
  // The name is a full path outside the log folder, which makes it visible whether the folder part
  // is followed or dropped.
  server_.prop("ReportFile") = (root_ / "rw/victim.txt").string();
  server_.prop("FlagsGui") = "00000200";  // a new file each run
  CConsoleTask* task = attach(FakeServer::kTask, "Scan");
  task->SetStaleGroups(0xFFFFFFFF);
  task->RefreshProperties(0x100 | 0x20000 | 0x20);
  { std::ofstream(root_ / "rw/victim.txt") << "keep"; }
  // The logged-in user is not the task's owner, so only the last part of the path is used, and the
  // file goes to the log folder.
  host_.login.user = "ann";
  ASSERT_TRUE(task->CreateReportFile());
  task->CloseReportFile();
  EXPECT_TRUE(fs::exists(root_ / "log/victim.txt"));
  std::ifstream victim(root_ / "rw/victim.txt");
  std::string kept;
  victim >> kept;
  EXPECT_EQ(kept, "keep");

  host_.login.user = "mallory";  // the owner's own task may name its folder
  ASSERT_TRUE(task->CreateReportFile());
  task->CloseReportFile();
  // The file held the four bytes of "keep", so another size shows that the report was written over
  // it. The report is closed first, so its text has reached the disk.
  EXPECT_NE(fs::file_size(root_ / "rw/victim.txt"), 4u);
}

// A task's shortcut goes among the user's applications (the folder made when missing) and onto
// the desktop, runs the console with the task, and keeps inside its folders whatever the name.
TEST_F(ConsoleTaskTest, DesktopShortcutsStayInTheFolder) {
  // Characters that do not belong in a file name are dropped: "a:b?c*" becomes "abc", and "../x"
  // loses its slash and so cannot lead out of the folder. A null file means that the command line
  // is checked instead.
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"a:b?c*", "abc.desktop"}, {"../x", "..x.desktop"}, {"say \"hi\" $HOME", nullptr}};
  u32 id = 10;
  for (const Case& c : cases) {
    CConsoleTask* task = attach(id++, c.name);
    std::string path = task->CreateDesktopShortcut();
    ASSERT_FALSE(path.empty()) << c.name;
    EXPECT_EQ(fs::path(path).parent_path(), root_ / "data/applications");
    const std::string file = fs::path(path).filename().string();
    EXPECT_EQ(file.substr(0, 8), "quarn32-");
    // Both folders get the same file name, but only the applications entry has the eight-character
    // prefix, which is cut off here.
    EXPECT_TRUE(fs::exists(root_ / "desk" / file.substr(8))) << file;
    if (c.file) {
      EXPECT_EQ(fs::path(path).filename(), std::string("quarn32-") + c.file);
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (!c.file) {
      // The desktop entry format escapes twice: a quote or dollar sign inside a quoted argument
      // needs a backslash, and each backslash is then doubled as in any string value. The file
      // therefore holds two backslashes before each of them.
      EXPECT_NE(text.str().find("Exec=\"" + (root_ / "ro/QnConsole").string() +
                                "\" \"say \\\\\"hi\\\\\" \\\\$HOME\"\n"),
                std::string::npos)
          << text.str();
    }
    // A second shortcut of the same name is not written over the first.
    EXPECT_TRUE(task->CreateDesktopShortcut().empty());
    EXPECT_EQ(host_.errors.back().substr(0, 5), "22015");
  }
  CConsoleTask* dot = attach(20, ".");
  // A name of a single dot gives no usable file name, so no shortcut is made.
  EXPECT_TRUE(dot->CreateDesktopShortcut().empty());
  // The entries are checked with the desktop tool only where it is installed; elsewhere the test
  // goes on without it.
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
    for (const char* folder : {"desk", "data/applications"})
      for (const auto& entry : fs::directory_iterator(root_ / folder))
        EXPECT_EQ(std::system(("desktop-file-validate '" + entry.path().string() + "'").c_str()), 0)
            << entry.path();
  }
  // Without a desktop the applications entry alone is made, and no error shown.
  host_.desktop = (root_ / "no-desktop").string();
  const size_t errors = host_.errors.size();
  EXPECT_FALSE(attach(21, "menu only")->CreateDesktopShortcut().empty());
  EXPECT_TRUE(fs::exists(root_ / "data/applications/quarn32-menu only.desktop"));
  EXPECT_EQ(host_.errors.size(), errors);
}

TEST_F(ConsoleTaskTest, FindConsoleTaskKeepsOnlyTheReferenceItHandsOut) {
  CConsoleTask* task = attach(FakeServer::kTask, "Scan");
  CConsoleTask* found = CConsoleTask::FindConsoleTask(kSession, FakeServer::kTask);
  EXPECT_EQ(found, task);
  // Attaching left no reference counted, so this one belongs to the caller of FindConsoleTask, who
  // has to give it back as the next line does.
  EXPECT_EQ(task->Record()->refs, 1);
  comRefTask(task->Record(), -1);
  EXPECT_EQ(CConsoleTask::FindConsoleTask(kSession, 999), nullptr);
}

}  // namespace
