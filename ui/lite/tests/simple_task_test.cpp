// The scan task control over a fake server and window: preparing the working copy, the message
// table, findings and the virus warning, the end of a scan, and closing.
#include "ui/lite/simple_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/tests/poll_until.h"
#include "ui/lite/tests/lite_fixtures.h"

namespace {

using namespace std::chrono_literals;
using litetest::objectResult;
using litetest::putText;

// Plays both the server and the window for the scan task control, without a network or a user
// interface. A test sets the result fields, feeds messages through OnMessage as the server would
// send them, and then compares what the control asked for with the recorded calls, properties,
// areas and posts. Task 500 is the one newTask hands out and 600 the one copyTask hands out, so
// the number tells which way a working task came about. The mutex covers properties, task calls,
// posts and the pump flag, because the closing test delivers a finding from a second thread; the
// other records are written without it.
class FakeHost : public SimpleTaskHost {
 public:
  FakeHost() {
    // taskChanged stamps its notices with this same 9. A notice carrying another session, such as
    // 10, is ignored by the control.
    server.connection = 9;
    server.user = "Administrator";
  }

  u32 initialize(MsgCallback) override { return initResult; }
  void release(u32 flags) override { released.push_back(flags); }
  _SComputer* localServer() override { return &server; }
  u32 getTaskNames(u32) override {
    ++listRequests;
    return 0;
  }
  void processMessage(const MessageBody& body) override { processed.push_back(body.id()); }

  u32 newTask(u32, u32, u32* error) override {
    calls.push_back("new");
    *error = newError;
    // Two ways to fail: newError gives task 0 together with a code, failNew gives task 0 with the
    // error left at 0, so the control has to supply a code of its own.
    return newError || failNew ? 0 : 500;
  }
  u32 copyTask(u32, u32 task, u32, u32* error) override {
    calls.push_back("copy " + std::to_string(task));
    *error = 0;
    // The whole property map is copied, so what the control later writes to 600 leaves the
    // template's own entries as they were.
    props[600] = props[task];
    return 600;
  }
  u32 lockTask(u32, u32, u32 lock) override {
    calls.push_back(lock ? "lock" : "unlock");
    // Unlocking succeeds even while lockResult makes locking fail.
    return lock ? lockResult : 0;
  }
  u32 createSpecialTask(u32, u32 task, u32 type) override {
    calls.push_back("special " + std::to_string(type));
    props[task]["TaskName"] = "*Simple";
    return 0;
  }
  u32 setProperty(u32, u32 task, const char* name, const std::string& value) override {
    std::lock_guard l(lock);
    props[task][name] = value;
    return 0;
  }
  u32 getProperty(u32, u32 task, const char* name, u32 size, std::string* value) override {
    std::lock_guard l(lock);
    auto t = props.find(task);
    // An unknown task or name gives 2 and leaves the value untouched. Looking up with find keeps a
    // mere query from creating an empty task entry.
    if (t == props.end() || !t->second.count(name)) return 2;
    *value = t->second[name].substr(0, size - 1);
    return 0;
  }
  u32 taskCall(SimpleTaskCall call, u32, u32 task) override {
    std::lock_guard l(lock);
    taskCalls.emplace_back(call, task);
    return call == SimpleTaskCall::kPrepare ? prepareResult : 0;
  }
  u32 changeTaskAreas(u32, u32 task, const std::vector<std::string>& paths, u32 flags) override {
    areas[task] = {paths, flags};
    return 0;
  }
  // The answer takes two paths. Normally the chosen operation is written into the item itself and
  // warningResult is returned at once; with blockWarning the calling thread is held until pump
  // runs and is then told to cancel.
  u32 virusMessage(VirusWarningRequest* request) override {
    ++warnings;
    if (blockWarning) {
      // The real host runs the warning on the user-interface thread: it answers when that
      // thread pumps.
      std::unique_lock l(lock);
      // The wait gives up the mutex, so pump and post can take it meanwhile. The predicate also
      // covers a pump that came before the wait began, when the notification would otherwise be
      // lost.
      pumpCv.wait(l, [&] { return pumped; });
      return ERROR_QN_CANCELLED;
    }
    // The operation is OR-ed in above the other flag bits, so those survive and an operation of 0
    // changes nothing.
    request->item->flags |= warningOperation << FOUND_OP_SHIFT;
    return warningResult;
  }
  void runCommandLines(const std::vector<std::string>& lines) override { ran = lines; }
  std::vector<std::string> settingsRunStop() override { return {"/bin/settings-stop"}; }
  std::string residentTaskName() override { return "Resident"; }
  bool residentsEnabled() override { return true; }
  u32 runningResidentTask() override { return runningResident; }
  // Returns at once, so a control that waits for the server goes straight on.
  void wait(u32) override {}
  void post(SimpleMessage m) override {
    std::lock_guard l(lock);
    posted.push_back(std::move(m));
  }
  // Hands out a copy made under the mutex, so a test can walk through it while another thread
  // still posts.
  std::vector<SimpleMessage> Posted() {
    std::lock_guard l(lock);
    return posted;
  }
  std::vector<std::pair<SimpleTaskCall, u32>> TaskCalls() {
    std::lock_guard l(lock);
    return taskCalls;
  }
  // The flag stays set once raised, so repeated calls do no harm and later blocking warnings pass
  // straight through.
  void pump() {
    std::lock_guard l(lock);
    pumped = true;
    pumpCv.notify_all();
  }

  _SComputer server;
  // Zero means success throughout, so a test names just the step it wants to fail.
  u32 initResult = 0, newError = 0, lockResult = 0, prepareResult = 0;
  std::atomic<u32> runningResident{0};
  bool failNew = false;
  int listRequests = 0;
  std::vector<u32> processed, released;
  std::vector<std::string> calls;
  std::map<u32, std::map<std::string, std::string>> props;
  std::map<u32, std::pair<std::vector<std::string>, u32>> areas;
  std::mutex lock;
  std::vector<std::pair<SimpleTaskCall, u32>> taskCalls;
  std::vector<SimpleMessage> posted;
  std::vector<std::string> ran;
  int warnings = 0;
  u32 warningOperation = 0, warningResult = 0;
  bool blockWarning = false, pumped = false;
  std::condition_variable pumpCv;
};

// Builds the server's notice about one task. The tests use three states: 0 for a task that is
// merely listed, 0x80000000 for prepared and 0xA0000000 for running, so bit 0x20000000 is what
// tells a running task from a prepared one.
MessageBody taskChanged(u32 task, u32 stateFlags, const std::string& name, u32 status = 0) {
  MessageBody b = MessageBody::request(MSG_TASK_CHANGED, 496);
  b.setStatus(status);
  b.setSession(9);
  b.setWord(6, task);
  b.setWord(8, task);
  b.setWord(9, stateFlags);
  putText(b, 44, name);
  return b;
}

MessageBody plain(u32 id, u32 status = 0) {
  MessageBody b = MessageBody::request(id, 32);
  b.setStatus(status);
  return b;
}

// The control is declared last because it is built on the store and the host: members are
// constructed in this order and destroyed in reverse, so both outlive it.
class SimpleTask : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(control_.Init(nullptr), 0u); }
  CSimpleFoundList store_;
  FakeHost host_;
  CSimpleTaskControl control_{store_, host_};
};

TEST_F(SimpleTask, NewWorkingTaskWhenTheServerHasNoTemplate) {
  EXPECT_EQ(host_.listRequests, 0);  // the login lists the tasks
  control_.RequestTaskList();
  EXPECT_EQ(host_.listRequests, 1);
  ASSERT_EQ(control_.PrepareTask({"/srv/a b", "/x"}, kAreaLocal | kAreaMemory), 0u);
  EXPECT_EQ(control_.CurrentTask(), 500u);
  // The order matters here: the task is locked before it is turned into a special one and unlocked
  // afterwards.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"new", "lock", "special 4", "unlock"}));
  // This FlagsType value marks a working copy. A listed task that carries it is not taken as the
  // template, as the next test shows with task 41.
  EXPECT_EQ(host_.props[500]["FlagsType"], "00100000");
  EXPECT_EQ(host_.props[500]["FlagsFile"], "0003F001");
  EXPECT_EQ(host_.areas[500].first, (std::vector<std::string>{"/srv/a b", "/x"}));
  EXPECT_EQ(host_.areas[500].second, kAreaLocal | kAreaMemory);
  // The host has no VirusAction for task 500, so its query fails with 2 and the built-in actions
  // stay in force.
  const u32 defaults[6] = {5, 0xF00000, 5, 0xF00000, 5, 0xF00000};
  EXPECT_TRUE(std::equal(defaults, defaults + 6, control_.VirusActions()));
  EXPECT_EQ(control_.Report(), kNoReportFile);
  EXPECT_EQ(control_.WarningRequest().task, 500u);
  EXPECT_EQ(*control_.WarningRequest().userName, "Administrator");
  ASSERT_FALSE(host_.TaskCalls().empty());
  EXPECT_EQ(host_.TaskCalls().back().first, SimpleTaskCall::kPrepare);
}

TEST_F(SimpleTask, TemplateCopiedWithItsProperties) {
  host_.props[40] = {{"FlagsType", "00000000"},
                     {"FlagsFile", "00002006"},  // an older server's programs and documents
                     {"VirusAction", "00000001000000020000000300000004000000050000000A"},
                     {"FlagsGui", "00000100"},  // a report without ReportFile: none
                     {"NetAlert", "a;b;"},
                     {"RunVirus", "/bin/x %1\t/bin/y"},
                     {"MoveFolder", "/quarantine"}};
  host_.props[41] = {{"FlagsType", "00100000"}};  // an old working copy: never the template
  control_.OnMessage(taskChanged(41, 0, "*simple"));
  EXPECT_EQ(control_.TemplateTask(), 0u);
  control_.OnMessage(taskChanged(40, 0, "*Simple"));
  EXPECT_EQ(control_.TemplateTask(), 40u);

  ASSERT_EQ(control_.PrepareTask({"/d"}, 0), 0u);
  EXPECT_EQ(host_.calls.front(), "copy 40");
  // The copy checks every file and looks into archives and mail, whatever the template says.
  EXPECT_EQ(host_.props[600]["FlagsFile"], "0003F001");
  // VirusAction is read as six groups of eight hexadecimal digits: 00000001 gives 1, and the last
  // group, 0000000A, gives 10.
  const u32 actions[6] = {1, 2, 3, 4, 5, 10};
  EXPECT_TRUE(std::equal(actions, actions + 6, control_.VirusActions()));
  EXPECT_EQ(control_.FlagsGui(), 0x100u);
  EXPECT_EQ(control_.Report(), kNoReportFile);
  // The semicolon after the last name adds no empty entry: "a;b;" gives two names.
  EXPECT_EQ(control_.NetAlert(), (std::vector<std::string>{"a", "b"}));
  // Commands are separated by tabs, so the blank before %1 stays inside the first command.
  EXPECT_EQ(control_.RunVirus(), (std::vector<std::string>{"/bin/x %1", "/bin/y"}));
  EXPECT_EQ(control_.WarningRequest().moveFolder, "/quarantine");
}

// Each step clears the failure before it, so the code returned belongs to one cause. The steps
// follow the order of preparing: create, lock, prepare.
TEST_F(SimpleTask, PrepareFailures) {
  host_.failNew = true;
  // The host reported no error here, so 5 is the control's own code for a task number of 0.
  EXPECT_EQ(control_.PrepareTask({"/d"}, 0), 5u);
  host_.failNew = false;
  host_.newError = 34515;
  EXPECT_EQ(control_.PrepareTask({"/d"}, 0), 34515u);
  host_.newError = 0;
  host_.lockResult = 34515;
  EXPECT_EQ(control_.PrepareTask({"/d"}, 0), 34515u);
  host_.lockResult = 0;
  host_.prepareResult = 32;
  EXPECT_EQ(control_.PrepareTask({"/d"}, 0), 32u);
  EXPECT_EQ(CSimpleTaskControl(store_, host_).Start(), 5u);  // nothing prepared
}

// The rows share one control, so their order counts: the second MSG_EMPTY_INTEGRITY row posts
// nothing just because the first one already did.
TEST_F(SimpleTask, MessageTable) {
  const struct {
    MessageBody body;
    u32 message, wParam;  // 0: nothing posted
    bool processed;
  } cases[] = {
      {plain(MSG_LOGOUT), WM_SIMPLE_NOTICE, SIMPLE_NOTICE_LOGOUT, false},
      {plain(MSG_STOP_CLIENTS), WM_SIMPLE_NOTICE, SIMPLE_NOTICE_STOP_CLIENTS, false},
      {plain(MSG_TASK_STATISTICS), WM_SIMPLE_TASK, SIMPLE_TASK_STATISTICS, false},
      {plain(MSG_CONFIG_CHANGED), WM_SIMPLE_NOTICE, SIMPLE_NOTICE_LANGUAGE, true},
      {plain(MSG_EMPTY_INTEGRITY), WM_SIMPLE_NOTICE, SIMPLE_NOTICE_EMPTY_INTEGRITY, true},
      {plain(MSG_EMPTY_INTEGRITY), 0, 0, true},  // once per run of the program
      {plain(0x12345), 0, 0, true},
      {plain(MSG_FILE_ACTION, RC_CONTAINER_IN_USE), 0, 0, false},
  };
  for (const auto& c : cases) {
    host_.posted.clear();
    host_.processed.clear();
    control_.OnMessage(c.body);
    if (c.message == 0) {
      EXPECT_TRUE(host_.posted.empty()) << std::hex << c.body.id();
    } else {
      ASSERT_EQ(host_.posted.size(), 1u) << std::hex << c.body.id();
      EXPECT_EQ(host_.posted[0].message, c.message);
      EXPECT_EQ(host_.posted[0].wParam, c.wParam);
    }
    // Processed means the message was also passed on to the host's processMessage; the notices
    // handled entirely by the control are not.
    EXPECT_EQ(!host_.processed.empty(), c.processed) << std::hex << c.body.id();
  }
}

TEST_F(SimpleTask, StatisticsTravelByValue) {
  MessageBody b = plain(MSG_TASK_STATISTICS);
  b.setU32(kStatisticsData, 7);
  control_.OnMessage(b);
  // The second message differs in one number. If the posts shared a buffer, the first would show 8
  // as well by the time it is read.
  b.setU32(kStatisticsData, 8);
  control_.OnMessage(b);
  const auto posted = host_.Posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].statistics[0], 7);
  EXPECT_EQ(posted[1].statistics[0], 8);
}

TEST_F(SimpleTask, FindingsStoredWarnedCountedAndReported) {
  ASSERT_EQ(control_.PrepareTask({"/d"}, 0), 0u);
  ASSERT_EQ(control_.Start(), 0u);
  control_.OnMessage(taskChanged(500, 0xA0000000, "*Simple"));
  EXPECT_TRUE(control_.State() & kSimpleRunning);

  // Set before the message arrives, because the warning is asked for inside OnMessage.
  host_.warningOperation = FOUND_OP_DELETE;
  control_.OnMessage(objectResult(std::string(300, 'n'), RC_VIRUS_FOUND, "EICAR"));
  control_.OnMessage(objectResult("/clean", 0));
  ASSERT_EQ(store_.Size(), 1u);
  FoundRow r;
  ASSERT_TRUE(store_.Row(0, &r));
  EXPECT_EQ(std::string(r.item.name), std::string(259, 'n'));  // as sent: actions name it so
  EXPECT_EQ(OperationOf(r.item), FOUND_OP_DELETE);  // the warning's action reached the store
  EXPECT_EQ(r.item.taskRecord[2], 500u);
  EXPECT_EQ(control_.Deleted(), 1);

  const auto posted = host_.Posted();
  // Object name, found (index 0), row redraw, object name.
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[0].message, WM_SIMPLE_RESULT);
  // The shown name is 244 letters plus an ellipsis of three UTF-8 bytes, 247 bytes in all, while
  // the store keeps 259 letters of the same name.
  EXPECT_EQ(posted[0].objectName, std::string(244, 'n') + "\xE2\x80\xA6");  // shown shortened
  EXPECT_EQ(posted[1].message, WM_SIMPLE_RESULT);
  EXPECT_EQ(posted[1].wParam, SIMPLE_RESULT_FOUND);
  EXPECT_EQ(posted[1].lParam, 0u);
  EXPECT_EQ(posted[2].message, WM_SIMPLE_STATS);
  EXPECT_EQ(posted[3].objectName, "/clean");

  // "Stop" in the warning stops the task; the finding stays.
  host_.warningOperation = 0;
  host_.warningResult = ERROR_QN_CANCELLED;
  control_.OnMessage(objectResult("/second", RC_VIRUS_FOUND, "EICAR"));
  EXPECT_EQ(store_.Size(), 2u);
  EXPECT_EQ(host_.TaskCalls().back(), std::make_pair(SimpleTaskCall::kStop, 500u));

  // A reply for a waiting item updates it and redraws its row; 34605 changes nothing.
  store_.AllItems()[1]->status = RC_CONTAINER_IN_USE;
  host_.posted.clear();
  // The item already has this status, and the reply must not cause a redraw.
  control_.OnMessage(litetest::fileActionReply("/second", RC_CONTAINER_IN_USE));
  EXPECT_TRUE(host_.Posted().empty());
  control_.OnMessage(litetest::fileActionReply("/second", 0));
  ASSERT_EQ(host_.Posted().size(), 1u);
  EXPECT_EQ(host_.Posted()[0].message, WM_SIMPLE_STATS);
  // The row index: "/second" was the second finding, so it is row 1.
  EXPECT_EQ(host_.Posted()[0].lParam, 1u);

  // The flags are changed behind the control's back, so its counters are stale until Recount goes
  // through the store again.
  store_.AllItems()[1]->flags |= FOUND_OP_REPAIR << FOUND_OP_SHIFT;
  control_.Recount();
  EXPECT_EQ(control_.Repaired(), 1);
}

TEST_F(SimpleTask, ScanEndRunsStopCommandsAndCleans) {
  host_.props[500]["RunStop"] = "/bin/a ended\t/bin/b";
  ASSERT_EQ(control_.PrepareTask({"/d"}, 0), 0u);
  // Put in place again so that the commands are there at the end of the scan, whatever preparing
  // wrote to the task.
  host_.props[500]["RunStop"] = "/bin/a ended\t/bin/b";
  ASSERT_EQ(control_.Start(), 0u);
  control_.OnMessage(taskChanged(500, 0x80000000, "*Simple"));  // prepared, not yet running
  EXPECT_FALSE(control_.State() & kSimpleRunning);
  EXPECT_TRUE(host_.ran.empty());
  control_.OnMessage(taskChanged(500, 0xA0000000, "*Simple"));
  // The same flags as in the first notice, but now they follow a running state, and it is that
  // change from running to not running that ends the scan.
  control_.OnMessage(taskChanged(500, 0x80000000, "*Simple"));
  EXPECT_EQ(control_.State(), 0u);
  // The commands from the settings come first, then the task's own in their order.
  EXPECT_EQ(host_.ran, (std::vector<std::string>{"/bin/settings-stop", "/bin/a ended", "/bin/b"}));
  EXPECT_EQ(host_.TaskCalls().back(), std::make_pair(SimpleTaskCall::kClean, 500u));
  EXPECT_EQ(host_.Posted().back().message, WM_SIMPLE_TASK);
  EXPECT_EQ(host_.Posted().back().wParam, SIMPLE_TASK_ENDED);

  control_.ClearTask();
  const auto calls = host_.TaskCalls();
  // The results are closed before the task they belong to is deleted.
  EXPECT_EQ(calls[calls.size() - 2], std::make_pair(SimpleTaskCall::kResultsClose, 500u));
  EXPECT_EQ(calls.back(), std::make_pair(SimpleTaskCall::kDelete, 500u));
  EXPECT_EQ(control_.CurrentTask(), 0u);
}

TEST_F(SimpleTask, TaskNoticesOfAnotherLoginAreNotOurs) {
  MessageBody other = taskChanged(40, 0, "*Simple");
  other.setSession(10);
  control_.OnMessage(other);
  EXPECT_EQ(control_.TemplateTask(), 0u);
}

TEST_F(SimpleTask, ResidentTasksFromTheList) {
  host_.props[70] = {{"Uses_Qnrx", "QnWatch"}};
  host_.props[71] = {{"Uses_Qnrx", "QnWatch"}, {"FlagsGui", "00000002"}};
  host_.props[72] = {{"Uses_Qnrx", "QnWatch"}};
  // The host calls the resident task "Resident"; the match ignores case.
  control_.OnMessage(taskChanged(70, 0, "RESIDENT"));
  control_.OnMessage(taskChanged(71, 0, "other"));
  // Task 72 uses the monitor too, but it comes later and lacks the FlagsGui value of 71, so it
  // does not replace 71 as the fallback.
  control_.OnMessage(taskChanged(72, 0, "third"));
  EXPECT_EQ(control_.ResidentTask(), 70u);
  EXPECT_EQ(control_.FallbackResidentTask(), 71u);
}

// A resident start its monitor did not take is taken back (the server would run the task on as an
// ordinary one); one it took, or none started, is left alone.
TEST_F(SimpleTask, AResidentStartTheMonitorDidNotTakeIsTakenBack) {
  using Calls = std::vector<std::pair<SimpleTaskCall, u32>>;
  const struct {
    const char* name;
    bool start;
    u32 running;
    Calls after;
  } cases[] = {
      {"not taken", true, 0, {{SimpleTaskCall::kStop, 70}, {SimpleTaskCall::kClean, 70}}},
      {"taken", true, 70, {}},
      {"none started", false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.runningResident = 0;
    if (c.start) ASSERT_EQ(control_.StartResidentTask(70), 0u);
    host_.runningResident = c.running;
    // Counted after the start, so the calls made by StartResidentTask stay out of the comparison.
    const size_t before = host_.TaskCalls().size();
    control_.AbandonResidentStart();
    // One copy serves both iterators below; two calls would return two separate vectors, whose
    // iterators cannot form a range.
    const Calls all = host_.TaskCalls();
    EXPECT_EQ(Calls(all.begin() + static_cast<long>(before), all.end()), c.after);
  }
}

// Closing while the callback waits for the warning on the user-interface thread: the closing
// thread keeps pumping, so neither waits for the other; later messages are ignored.
TEST_F(SimpleTask, ClosingPumpsWhileACallbackWaitsForTheWindow) {
  ASSERT_EQ(control_.PrepareTask({"/d"}, 0), 0u);
  host_.blockWarning = true;
  std::thread callback([&] { control_.OnMessage(objectResult("/v", RC_VIRUS_FOUND, "V")); });
  // The finding is in the store while its warning is still unanswered, so this shows that the
  // callback is under way before closing begins.
  ASSERT_TRUE(qn::test::pollUntil([&] { return store_.Size() == 1; }, 30s));
  // The closing call has to run the function it is given: that raises the pump flag, the warning
  // returns cancelled and the callback can finish.
  EXPECT_TRUE(control_.BeginClosing([&] { host_.pump(); }, 60000));
  // Joined before the records are compared, so the callback can add nothing more to them.
  callback.join();
  EXPECT_EQ(host_.TaskCalls().back(), std::make_pair(SimpleTaskCall::kStop, 500u));
  const size_t before = host_.Posted().size();
  control_.OnMessage(plain(MSG_LOGOUT));
  EXPECT_EQ(host_.Posted().size(), before);
}

}  // namespace
