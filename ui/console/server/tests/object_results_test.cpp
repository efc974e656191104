// Object results through the server message client: report lines, found records and the views'
// notices by status and flags, the gate, the full-disk stop and the feed scan of changed files.
// QnShared's lists are fed with played notices; the store is the real one; report lines, the
// settings word and the feed are recorded or played.
#include "ui/console/server/object_results.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <thread>

#include "core/tests/poll_until.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/results/found_files.h"
#include "ui/console/server/server_client.h"
#include "ui/console/tests/console_test_env.h"
#include "ui/console/tests/fake_task_server.h"
#include "ui/console/tests/object_result.h"
#include "ui/console/tests/object_results_fakes.h"

using namespace qn::console;

using namespace std::chrono_literals;
using consoletest::FakeResults;
using consoletest::FakeServer;
using consoletest::FakeTaskHost;
using consoletest::g_offThreadUi;

namespace {

// The played session and task. SetUp puts 11 into the computer's connection and the bodies built
// below carry both values, so the client can match them to the task that makeTask creates.
constexpr u32 kLocal = 11;
constexpr u32 kTask = FakeServer::kTask;
constexpr u32 kChangedView = qn::uikit::WM_TASK_CHANGED_VIEW;

// A view or main window: every window message it gets.
class Recorder : public QObject {
 public:
  struct Seen {
    u32 message;
    plat::ui::WPARAM wParam;
    plat::ui::LPARAM lParam;
  };
  // Window messages are kept in arrival order and consumed by returning true; other events go on
  // to QObject. Posted messages get here only when the event queue is run, which is why the tests
  // call sendPostedEvents before they look at `seen`.
  bool event(QEvent* e) override {
    if (auto* m = plat::ui::asWindowMessage(e)) {
      seen.push_back({m->message, m->wParam, m->lParam});
      return true;
    }
    return QObject::event(e);
  }
  // Filtering keeps the order of arrival, so a test can compare the whole sequence of view flags
  // and not just their number.
  std::vector<u32> wParams(u32 message) const {
    std::vector<u32> out;
    for (const Seen& s : seen)
      if (s.message == message) out.push_back(static_cast<u32>(s.wParam));
    return out;
  }
  std::vector<Seen> seen;
};

class PlainNames : public FoundFilesHost {
 public:
  // The raw name is handed back as it is, so the names in this file's results can be used
  // unchanged to look up records and report lines.
  std::string displayName(std::string_view raw, CConsoleTask*) override { return std::string(raw); }
  bool sessionAlive(u32) override { return true; }
  void statusProgress(u32, u32) override {}
  u32 ignore(u32, FoundItem*) override { return 0; }
};

// Builds a result for the played session and task. The last value fills the field at byte 316,
// where bit 1 keeps a changed file from the feed; it is 0 unless a test says otherwise.
MessageBody result(const std::string& name, u32 status, u32 value316 = 0) {
  MessageBody b = console::test::objectResult(name, status, value316);
  b.setSession(kLocal);
  b.setHandle(kTask);
  return b;
}

// A task notice has its handle at byte 32 and its name in a field of 260 bytes at 44. The state
// between them is not set here, so the notice tells of no run.
MessageBody noticeOf(const std::string& name) {
  MessageBody b = MessageBody::request(MSG_TASK_CHANGED, 496);
  b.setSession(kLocal);
  b.setU32(32, kTask);
  b.setText(44, 260, name.c_str());
  return b;
}

class ObjectResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(env_.setUp());
    server_.SetDefaults();
    // The played server and task host are static to CConsoleTask, so they are set before any task
    // exists and taken back in TearDown, before the fixture's fakes are destroyed.
    CConsoleTask::SetServer(&server_);
    CConsoleTask::SetHost(&taskHost_);
    g_offThreadUi = 0;
    relay_ = std::make_unique<MainWindowRelay>();
    client_ = std::make_unique<CServerClient>(relay_.get());
    g_pServerClient = client_.get();
    results_.storePtr = &store_;
    client_->SetResultsHost(&results_);
    relay_->SetWindow(&window_);
    // An entry left by an earlier test in the same process is used again, so HOME is added just
    // once; its connection is set anew for each test.
    local_ = comFindServerDNS("HOME");
    if (local_ == nullptr) local_ = qn::shared::addServer(0, COMPUTER_LOCAL, "HOME");
    local_->connection = kLocal;
  }
  void TearDown() override {
    // Messages still queued are delivered first, while the client, the relay and the recorders all
    // exist. After that the window is detached and the store emptied before the client goes.
    QCoreApplication::sendPostedEvents();
    relay_->SetWindow(nullptr);
    store_.RemoveAll();
    client_->Destroy();
    MessageBody logout = MessageBody::request(MSG_LOGOUT, 32);
    logout.setSession(kLocal);
    // The logout goes straight to QnShared's lists and not through the client, which has ended by
    // now. It clears the played session's tasks, so the next test can list the same handle again.
    comProcessMessage(&logout, nullptr);
    client_.reset();
    relay_.reset();
    CConsoleTask::SetServer(nullptr);
    CConsoleTask::SetHost(nullptr);
    env_.tearDown();
    EXPECT_EQ(g_offThreadUi, 0) << "a box was shown off the UI thread";
  }

  // The console task of the played task, its views registered, following findings.
  CConsoleTask* makeTask() {
    MessageBody notice = noticeOf("Scan");
    // The notice is what creates the console task; the lookup that follows only finds it.
    client_->OnServerMessage(notice.bytes);
    CConsoleTask* task = CConsoleTask::FindConsoleTask(kLocal, kTask);
    if (task == nullptr) return nullptr;
    // The lookup added a reference to the record, which is given back at once. The pointer stays
    // usable because the task remains listed until the logout in TearDown.
    comRefTask(task->Record(), -1);
    task->AddView(0, &resultsView_);
    task->AddView(1, &progressView_);
    // Results pass the gate only while this flag is set and TASKREC_STOPPED_NOTICE is not; without
    // it every result of the tests would be dropped.
    task->SetRecordFlags(TASKREC_WARNING);
    results_.task = task;
    return task;
  }
  // Handles the message on the calling thread, so on return the store and the task are up to date,
  // while messages posted to the views still wait in the queue.
  void deliver(const MessageBody& body) { client_->OnServerMessage(body.bytes); }
  // Gives 0 when the store has no record of that name for the task. The id is returned and not the
  // record, because the record may be used only under the store's lock, which ends here.
  u32 recordId(const std::string& name, const CConsoleTask* task) {
    std::lock_guard guard(store_.Lock());
    const FoundRecord* r = store_.FindRecord(name, task);
    return r ? r->id : 0;
  }

  qn::test::ConsoleTestEnv env_;
  FakeServer server_;
  FakeTaskHost taskHost_;
  FakeResults results_;
  PlainNames names_;
  CFoundFiles store_{&names_};
  Recorder window_, resultsView_, progressView_;
  std::unique_ptr<MainWindowRelay> relay_;
  std::unique_ptr<CServerClient> client_;
  _SComputer* local_ = nullptr;
};

// One table drives all statuses through the same task. Each row states the report lines, whether a
// record is stored, the exact view flags and the task bits that its result must give.
TEST_F(ObjectResultsTest, EachStatusReportsOnceStoresAndTellsTheViews) {
  CConsoleTask* task = makeTask();
  ASSERT_NE(task, nullptr);
  struct Case {
    const char* what;
    u32 status, gui, settings;
    bool reportClean;
    int lines;
    bool stored;
    std::vector<u32> views;  // WM_TASK_CHANGED_VIEW flags, in order
    u32 bits;                // record bits the result sets
  };
  const u32 kNew = kViewNewObject;
  // In `settings`, 2 stores access errors (5, 2 and 32) and 4 stores other errors such as 1117. So
  // status 5 with settings 4 is only skipped, and RC_NOT_SCANNED is not stored even with 6. In
  // `gui`, 0x400 turns off the lines of clean objects and 0x4000 those of errors.
  const Case cases[] = {
      {"clean", 0, 0, 0, false, 1, false, {kNew}, 0},
      {"clean, no clean lines", 0, 0x400, 0, false, 0, false, {kNew}, 0},
      {"clean, ErrorSuccess", 0, 0, 0, true, 1, true, {kNew, kViewClean}, 0},
      {"clean, ErrorSuccess, no lines", 0, 0x400, 0, true, 0, true, {kNew, kViewClean}, 0},
      {"denied", 5, 0, 0, false, 1, false, {kNew, kViewSkipped}, 0},
      {"denied, other errors stored", 5, 0, 4, false, 1, false, {kNew, kViewSkipped}, 0},
      {"denied, stored", 5, 0, 2, false, 1, true, {kNew, kViewFoundStored}, TASKREC_FOUND},
      {"not found, stored, clean lines off", 2, 0x400, 2, false, 1, true,
       {kNew, kViewFoundStored}, TASKREC_FOUND},
      {"sharing, stored, no error lines", 32, 0x4000, 2, false, 0, true,
       {kNew, kViewFoundStored}, TASKREC_FOUND},
      {"not scanned", RC_NOT_SCANNED, 0, 6, false, 1, false, {kNew, kViewSkipped}, 0},
      {"not scanned, no error lines", RC_NOT_SCANNED, 0x4000, 0, false, 0, false,
       {kNew, kViewSkipped}, 0},
      {"other error", 1117, 0, 2, false, 1, false, {kNew}, 0},
      {"other error, stored", 1117, 0, 4, false, 1, true, {kNew, kViewFoundStored}, TASKREC_FOUND},
      // The virus's line comes from the warning.
      {"virus", RC_VIRUS_FOUND, 0x4400, 0, false, 0, true,
       {kNew, kViewVirus, kViewFoundStored}, TASKREC_VIRUS_FOUND},
      {"changed, no feed", RC_CHANGED, 0, 0, false, 1, true, {kNew, kViewFoundStored},
       TASKREC_FOUND},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A name of its own for each row keeps a record or line of an earlier row from being counted.
    // The virus row is the fourteenth, so its object is /d/14, which is used again after the loop.
    const std::string name = "/d/" + std::to_string(++n);
    // The server holds the flags as eight hex digits, so 0x400 becomes "00000400"; the ninth char
    // is for the terminator.
    server_.prop("FlagsGui") = [&] {
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08X", c.gui);
      return std::string(hex);
    }();
    // Marking the group stale makes the refresh read it from the server again; otherwise the task
    // would keep the flags of the row before.
    task->SetStaleGroups(0x20);
    ASSERT_EQ(task->RefreshProperties(0x20), 0u);
    results_.settings = c.settings;
    if (c.reportClean)
      client_->clientFlags |= CLIENT_REPORT_CLEAN;
    else
      client_->clientFlags &= ~CLIENT_REPORT_CLEAN;
    // These bits stay set once a finding sets them, so they are cleared for each row. Warnings and
    // the virus count cannot be reset here, so their old values are noted and the differences
    // compared.
    task->ClearRecordFlags(TASKREC_FOUND | TASKREC_VIRUS_FOUND);
    const int warnings = taskHost_.warnings;
    const u32 viruses = task->Snapshot().stats[3];
    resultsView_.seen.clear();
    progressView_.seen.clear();

    deliver(result(name, c.status));
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(results_.linesOf(name), c.lines);
    const u32 id = recordId(name, task);
    EXPECT_EQ(id != 0, c.stored);
    // The lists must be equal in order and length: a virus, for example, first tells of the new
    // object, then of the virus and last of the stored record.
    EXPECT_EQ(progressView_.wParams(kChangedView), c.views);
    EXPECT_EQ(resultsView_.wParams(WM_FOUND_ADDED).size(), c.stored ? 1u : 0u);
    if (c.stored) EXPECT_EQ(static_cast<u32>(resultsView_.seen[0].lParam), id);
    EXPECT_EQ(task->RecordFlags() & (TASKREC_FOUND | TASKREC_VIRUS_FOUND), c.bits);
    EXPECT_EQ(task->Snapshot().currentObject, name);
    const bool virus = c.status == RC_VIRUS_FOUND;
    EXPECT_EQ(taskHost_.warnings - warnings, virus ? 1 : 0);
    EXPECT_EQ(task->Snapshot().stats[3] - viruses, virus ? 1u : 0u);
  }
  EXPECT_TRUE(results_.ignored.empty());

  // The same object again refreshes its record: the views hear of an update.
  resultsView_.seen.clear();
  deliver(result("/d/14", RC_VIRUS_FOUND));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(resultsView_.wParams(WM_FOUND_UPDATED).size(), 1u);
  EXPECT_EQ(resultsView_.wParams(WM_FOUND_ADDED).size(), 0u);
  // The count is 2 although there is one record: the virus was counted in its table row and again
  // now. It counts results, not distinct objects.
  EXPECT_EQ(task->Snapshot().stats[3], 2u);

  // A virus still coming after a stop was asked for gets no warning: its record's line instead.
  task->SetRecordFlags(TASKREC_STOP_ASKED);
  const int warnings = taskHost_.warnings;
  deliver(result("/d/late", RC_VIRUS_FOUND));
  EXPECT_EQ(taskHost_.warnings, warnings);
  EXPECT_EQ(results_.linesOf("/d/late"), 1);
  EXPECT_NE(recordId("/d/late", task), 0u);
  task->ClearRecordFlags(TASKREC_STOP_ASKED);
}

TEST_F(ObjectResultsTest, GateDropsResultsAndAFullDiskStopsTheRunOnce) {
  CConsoleTask* task = makeTask();
  ASSERT_NE(task, nullptr);
  results_.settings = 6;
  // Two closed states: neither flag set, and the warning flag set together with the stopped
  // notice, which must win over it. Both flags are cleared first so that the second pass does not
  // build on the first.
  for (u32 closed : {0u, TASKREC_WARNING | TASKREC_STOPPED_NOTICE}) {
    task->ClearRecordFlags(TASKREC_WARNING | TASKREC_STOPPED_NOTICE);
    task->SetRecordFlags(closed);
    results_.ignored.clear();
    // Settings 6 would store the denied file if the gate were open. Closed, the four results leave
    // no line, record, view message or warning, and cause a single ignore between them.
    for (u32 status : {RC_CHANGED, RC_VIRUS_FOUND, 5u, 0u}) deliver(result("/gate", status));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(results_.ignored, std::vector<std::string>{"/gate"}) << closed;
  }
  EXPECT_TRUE(results_.lines.empty());
  EXPECT_EQ(store_.Count(), 0u);
  EXPECT_TRUE(progressView_.seen.empty());
  EXPECT_EQ(taskHost_.warnings, 0);

  // Five disk-full results from the callback thread: one stop, one message on the UI thread.
  task->ClearRecordFlags(TASKREC_STOPPED_NOTICE);
  task->SetRecordFlags(TASKREC_WARNING);
  server_.calls.clear();
  std::atomic<bool> done{false};
  // The results are handled off the UI thread, while this thread runs the event queue so that a
  // box asked for by the callback can be shown here. Joining straight away could block both
  // threads if the callback waits for the UI.
  std::thread callback([&] {
    for (int i = 0; i < 5; ++i) deliver(result("/full/" + std::to_string(i), 112));
    done = true;
  });
  EXPECT_TRUE(qn::test::pollUntil(
      [&] {
        QCoreApplication::sendPostedEvents();
        return done.load();
      },
      20s, 2ms));
  callback.join();
  QCoreApplication::sendPostedEvents();
  // Five results with status 112 give one stop and one error box, yet each still writes its own
  // report line.
  EXPECT_EQ(std::count(server_.calls.begin(), server_.calls.end(), "stop 42"), 1);
  ASSERT_EQ(taskHost_.errors.size(), 1u);
  EXPECT_EQ(taskHost_.errors[0], "22042 112 Scan");
  EXPECT_EQ(results_.lines.size(), 5u);
}

TEST_F(ObjectResultsTest, WithoutAStoreFindingsAreDroppedAndChangedFilesIgnored) {
  CConsoleTask* task = makeTask();
  ASSERT_NE(task, nullptr);
  // With no store there is nowhere to keep a finding. Even the virus then gives no warning,
  // although the settings would allow errors to be stored, and just one ignore is sent for the
  // three results.
  results_.storePtr = nullptr;
  results_.settings = 6;
  for (u32 status : {RC_VIRUS_FOUND, RC_CHANGED, 5u}) deliver(result("/x", status));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(results_.ignored, std::vector<std::string>{"/x"});
  EXPECT_EQ(taskHost_.warnings, 0);
  EXPECT_TRUE(resultsView_.seen.empty());
  EXPECT_EQ(task->RecordFlags() & TASKREC_FOUND, 0u);
}

class FeedTest : public ObjectResultsTest {
 protected:
  CConsoleTask* startFeedRun() {
    // The properties are set before the task is made and started, since the run's flags decide
    // whether it gets a feed task. A null result means there is none, and the test stops at its
    // assertion.
    server_.prop("FlagsScan") = "00000008";
    server_.prop("FlagsGui") = "00000080";
    server_.prop("Priority") = "00000000";
    CConsoleTask* task = makeTask();
    if (task == nullptr || task->Start(true) != 0 || task->FeedTask() == 0) return nullptr;
    return task;
  }
  // The feed's answer for an object: one result of the status.
  static std::vector<MessageBody> answer(const std::string& name, u32 status) {
    MessageBody b = result(name, status);
    b.setHandle(500);  // the feed task's
    return {b};
  }
};

TEST_F(FeedTest, AVirusOfTheFeedIsStoredAndTheChangedFileIgnored) {
  CConsoleTask* task = startFeedRun();
  ASSERT_NE(task, nullptr);
  results_.feedAnswer = [](const std::string& name) {
    return answer(name, name == "/c/bad" ? RC_VIRUS_FOUND : 0);
  };
  // The result is given to the task's handler directly, which scans the changed file through the
  // feed and deals with the answer before it returns.
  client_->OnTaskResults(result("/c/bad", RC_CHANGED).bytes, task);
  client_->OnTaskResults(result("/c/good", RC_CHANGED).bytes, task);
  // Bit 1 of byte 316: no feed scan for this one.
  client_->OnTaskResults(result("/c/nofeed", RC_CHANGED, 0x2).bytes, task);
  QCoreApplication::sendPostedEvents();

  EXPECT_EQ(results_.fed, (std::vector<std::string>{"/c/bad", "/c/good"}));
  // Two objects were fed, so two answers must be given back, whether or not a virus was in them.
  EXPECT_EQ(results_.freed, 2);
  // The virus is ignored on the server as the feed's, then the changed file as the task's.
  EXPECT_EQ(results_.ignored, (std::vector<std::string>{"/c/bad", "/c/bad"}));
  {
    std::lock_guard guard(store_.Lock());
    const FoundRecord* bad = store_.FindRecord("/c/bad", task);
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(bad->item.flags & FOUND_VIRUS);
    // The feed's virus takes the place of the changed file's own finding. Its record belongs to
    // the console's task, not to handle 500 which the answer carried.
    EXPECT_FALSE(bad->item.flags & FOUND_CHANGED);
    EXPECT_EQ(bad->taskHandle, kTask);
    for (const char* name : {"/c/good", "/c/nofeed"}) {
      const FoundRecord* r = store_.FindRecord(name, task);
      ASSERT_NE(r, nullptr) << name;
      EXPECT_TRUE(r->item.flags & FOUND_CHANGED) << name;
    }
  }
  EXPECT_EQ(taskHost_.warnings, 1);
  EXPECT_EQ(task->Snapshot().stats[3], 1u);
  // Lines: the stored changed files' own; the virus's comes from its warning.
  EXPECT_EQ(results_.lines, (std::vector<std::string>{"item /c/good", "item /c/nofeed"}));
  task->Start(false);
}

TEST_F(FeedTest, HostileFeedAnswersAndUnterminatedNamesAreBounded) {
  CConsoleTask* task = startFeedRun();
  ASSERT_NE(task, nullptr);
  // A body whose every byte past the header is text: the name has no end in its field.
  auto whole = std::make_unique<u8[]>(kMessageBodySize);
  std::memset(whole.get(), 'A', kMessageBodySize);
  MessageBody header = result("", RC_CHANGED);
  // Only the part before the name comes from a proper result, so that session, handle and status
  // are valid. The field at kResultValue316 is zeroed as well, or the fill would leave bits set in
  // it.
  std::memcpy(whole.get(), header.bytes, kResultObjectName);
  std::memset(whole.get() + kResultValue316, 0, 4);
  results_.feedAnswer = [](const std::string& name) {
    std::vector<MessageBody> out = answer(name, RC_VIRUS_FOUND);
    out[0].setId(MSG_TASK_CHANGED);  // not a result: skipped
    std::vector<MessageBody> more = answer(name, RC_CHANGED);  // no deeper feed
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  client_->OnTaskResults(whole.get(), task);
  // The name must be cut at exactly the size of its field, with nothing read from the bytes behind
  // it.
  const std::string name(kResultObjectNameSize, 'A');
  ASSERT_EQ(results_.fed.size(), 1u);
  EXPECT_EQ(results_.fed[0], name);
  EXPECT_EQ(results_.fed.size(), 1u);
  EXPECT_EQ(taskHost_.warnings, 0);
  EXPECT_NE(recordId(name, task), 0u);  // nothing found: the changed file is stored
  EXPECT_EQ(task->Snapshot().currentObject, name);
  task->Start(false);
}

TEST_F(FeedTest, APausedRunFeedsOnlyOnceItIsStopped) {
  CConsoleTask* task = startFeedRun();
  ASSERT_NE(task, nullptr);
  ASSERT_EQ(task->Pause(true), 0u);
  std::atomic<bool> done{false};
  // The handler runs on a thread of its own because it waits while the run is paused. On this
  // thread it would keep the stop below from ever being reached.
  std::thread channel([&] {
    client_->OnTaskResults(result("/p/changed", RC_CHANGED).bytes, task);
    done = true;
  });
  EXPECT_FALSE(done.load());
  // The stop releases the waiting handler, and the object is fed only then, with the pause already
  // over.
  EXPECT_EQ(task->Start(false), 0u);
  channel.join();
  ASSERT_EQ(results_.fed.size(), 1u);
  EXPECT_FALSE(results_.pausedAtFeed);
}

}  // namespace

int main(int argc, char** argv) {
  // The application object is made first, on the main thread, because the tests rely on Qt's event
  // queue and treat this thread as the UI thread.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
