// The server message client with played servers: QnShared's lists fed with notices on a callback
// thread of the test, task calls and logins answered by fakes, and a recording main window. Boxes
// must come on the UI thread.
#include "ui/console/server/server_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "core/server_cfg.h"
#include "core/tests/poll_until.h"
#include "outside/uikit/user_int.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/tests/console_test_env.h"
#include "ui/console/tests/fake_task_server.h"

using namespace qn::console;

using namespace std::chrono_literals;
using consoletest::FakeServer;

namespace {

constexpr u32 kRunning = 0xA0000000;  // task state flags: running, begun

// Counts instead of failing on the spot, since the check may run on threads of the client;
// TearDown expects 0. It is atomic because several of those threads can raise it at once.
std::atomic<int> g_offThreadUi{0};
void checkUiThread() {
  if (!plat::ui::onUiThread()) ++g_offThreadUi;
}

// Every message the main dialog gets.
class RecordingWindow : public QObject {
 public:
  bool event(QEvent* e) override {
    if (auto* m = plat::ui::asWindowMessage(e)) {
      checkUiThread();
      // The list is guarded so that it can be filled and counted from different threads. Every
      // message is also checked for arriving on the UI thread.
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back({m->message, m->wParam, m->lParam});
      return true;
    }
    return QObject::event(e);
  }
  // Matches both the message and its wParam, so two requests sent with the same message number are
  // told apart.
  int count(u32 message, plat::ui::WPARAM w) {
    std::lock_guard<std::mutex> hold(lock);
    int n = 0;
    for (auto& s : seen) n += s.message == message && s.wParam == w;
    return n;
  }
  struct Seen {
    u32 message;
    plat::ui::WPARAM wParam;
    plat::ui::LPARAM lParam;
  };
  std::mutex lock;
  std::vector<Seen> seen;
};

// The UI object: the boxes it shows, answering questions with `answer`.
class FakeUI : public CUserInt {
 public:
  std::vector<std::string> boxes;
  // 6 lets the asked action go on and 7 refuses it, as the logout test shows with both answers.
  int answer = 6;
  void EnableUI(bool) override { checkUiThread(); }

 protected:
  int ShowBox(u32, const std::string& title, const std::string& text) override {
    checkUiThread();
    // Title and text are joined by a tab, the form in which the login test builds the boxes it
    // expects.
    boxes.push_back(title + "\t" + text);
    return answer;
  }
};

// Global because the presenter is a plain function and cannot reach the fixture; SetUp empties it
// for each test.
std::vector<std::string> g_errors;
int recordError(const qn::shared::MessageRequest& request) {
  checkUiThread();
  g_errors.push_back(request.text);
  return 1;
}

class FakeClientHost : public ServerClientHost {
 public:
  // The session number is raised before it is given out, so the first login gets 901. That keeps
  // new sessions apart from the fixture's 11 and 22.
  u32 loginResult = 0, loginKind = 0, nextSession = 900;
  bool oldDefinitions = false, tcpip = true;
  u32 thisComputer = 0;
  std::vector<std::string> calls;
  std::function<void(u32 session)> onListTasks;
  std::function<void(CConsoleTask*)> onDelayedAction;
  std::function<void()> onRemoveAllFound;

  u32 login(u32* session, _SComputer* computer, bool, u32* kind, void*) override {
    // The call is noted and the kind filled in before the result is looked at, so a refused login
    // also leaves its trace. It changes neither the session nor the connection.
    calls.push_back("login " + computer->name);
    *kind = loginKind;
    if (loginResult != 0) return loginResult;
    // The connection is changed under the lock of the server list, because other threads read it
    // while they handle messages.
    comLockServers(1);
    computer->connection = *session = ++nextSession;
    comLockServers(0);
    return 0;
  }
  u32 logout(_SComputer* computer) override {
    calls.push_back("logout " + computer->name);
    comLockServers(1);
    computer->connection = 0;
    comLockServers(0);
    return 0;
  }
  void stopServer(_SComputer* computer) override { calls.push_back("stop " + computer->name); }
  u32 listTasks(u32 session) override {
    // The hook runs inside the client's login, on the thread that logs in. A test can thus play
    // the listing, or the loss of the server, before the client begins to wait.
    if (onListTasks) onListTasks(session);
    return 0;
  }
  bool definitionsOld(u32) override { return oldDefinitions; }
  bool tcpipInitialized() override { return tcpip; }
  bool isThisComputer(u32 id) override { return id == thisComputer; }
  void removeAllFound() override {
    if (onRemoveAllFound) onRemoveAllFound();
  }
  u32 completeDelayedAction(const u8*, CConsoleTask* task) override {
    if (onDelayedAction) onDelayedAction(task);
    return 0;
  }
};

// The handle is at byte 32, the state flags at 36 and the name in 260 bytes from 44. A state of
// kRunning plays the start of a run, and a later notice with state 0 its end.
MessageBody noticeBody(u32 session, u32 task, const std::string& name, u32 state) {
  MessageBody b = MessageBody::request(MSG_TASK_CHANGED, 496);
  b.setSession(session);
  b.setU32(32, task);
  b.setU32(36, state);
  b.setText(44, 260, name.c_str());
  return b;
}

// The end of a listing has the same message number as a task notice; it names no task and is told
// apart by status 0x103.
MessageBody listingEnd(u32 session) {
  MessageBody b = MessageBody::request(MSG_TASK_CHANGED, 496);
  b.setSession(session);
  b.setStatus(0x103);
  return b;
}

MessageBody logoutOf(u32 session) {
  MessageBody b = MessageBody::request(MSG_LOGOUT, 32);
  b.setSession(session);
  return b;
}

// Runs Qt's posted events until pred holds (the UI thread's part of a test).
bool serveUntil(const std::function<bool()>& pred) {
  // The event queue is run before each look at the condition, so calls from other threads into the
  // UI thread can finish. The wait gives up with false after 20 seconds.
  return qn::test::pollUntil(
      [&] {
        QCoreApplication::sendPostedEvents();
        return pred();
      },
      20s, 2ms);
}

class ServerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(env_.setUp());
    server_.SetDefaults();
    CConsoleTask::SetServer(&server_);
    // Error boxes of QnShared come to recordError, which notes their text and checks the thread,
    // and no real box can hold up a test.
    qn::shared::setMessagePresenter(&recordError);
    g_errors.clear();
    g_offThreadUi = 0;
    relay_ = std::make_unique<MainWindowRelay>();
    client_ = std::make_unique<CServerClient>(relay_.get(), &host_);
    g_pServerClient = client_.get();
    // The server list lives as long as the process: every test plays the same two.
    local_ = comFindServerDNS("HOME");
    if (local_ == nullptr) local_ = qn::shared::addServer(0, COMPUTER_LOCAL, "HOME");
    remote_ = comFindServerDNS("FAR");
    if (remote_ == nullptr) remote_ = qn::shared::addServer(0x0200000A, 0, "FAR");
    // The sessions are set by hand, without a login. Tests that need a login first put the
    // connection back to 0.
    local_->connection = kLocal;
    remote_->connection = kRemote;
    // A time other than 0 means that definitions are present; with 0 a login would add a warning
    // box that most tests do not expect.
    local_->definitionsTime = remote_->definitionsTime = 1;
  }
  void TearDown() override {
    // A test's hooks capture its locals, which are gone by now; the teardown below calls them.
    host_.onListTasks = nullptr;
    host_.onDelayedAction = nullptr;
    host_.onRemoveAllFound = nullptr;
    QCoreApplication::sendPostedEvents();
    client_->Destroy();
    // A login on demand may have replaced a computer's session, for example 22 by 901, so the
    // current ones are logged out besides the fixed two. Otherwise their tasks would stay in the
    // lists for the next test.
    for (u32 s : {kLocal, kRemote, local_->connection, remote_->connection}) {
      MessageBody b = logoutOf(s);
      comProcessMessage(&b, nullptr);
    }
    // The client goes before the relay, to which it was given a pointer.
    client_.reset();
    relay_.reset();
    CConsoleTask::SetServer(nullptr);
    qn::shared::setMessagePresenter(nullptr);
    env_.tearDown();
    EXPECT_EQ(g_offThreadUi, 0) << "a window or box was touched off the UI thread";
  }

  // Hands bodies to the client on a thread of its own, as QnShared's callback thread does.
  // The UI thread serves the calls the callback makes into it meanwhile.
  void deliver(std::vector<MessageBody> bodies) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      for (auto& b : bodies) client_->OnServerMessage(b.bytes);
      done = true;
    });
    // On the UI thread the wait must serve events, or a callback that calls into this thread would
    // never return. Called from a worker, as in a listTasks hook, it only joins, and the UI thread
    // serves events elsewhere.
    if (plat::ui::onUiThread()) {
      EXPECT_TRUE(serveUntil([&] { return done.load(); }));
    }
    t.join();
  }
  // A task notice; the played server knows the task by that name from its first notice on.
  MessageBody notice(u32 session, u32 task, const std::string& name, u32 state = 0) {
    // The name is set only if the server has none for the handle yet. A test that gave it another
    // name, or a rename made by the client, is therefore not overwritten by a later notice.
    if (!server_.properties.count({task, "TaskName"})) server_.prop("TaskName", task) = name;
    return noticeBody(session, task, name, state);
  }
  // The reference from the lookup is given back at once, so the pointer holds only while the task
  // stays listed.
  CConsoleTask* taskOf(u32 handle, u32 session) {
    CConsoleTask* task = CConsoleTask::FindConsoleTask(session, handle);
    if (task) comRefTask(task->Record(), -1);
    return task;
  }

  static constexpr u32 kLocal = 11, kRemote = 22;
  qn::test::ConsoleTestEnv env_;
  FakeServer server_;
  FakeClientHost host_;
  FakeUI ui_;
  RecordingWindow window_;
  std::unique_ptr<MainWindowRelay> relay_;
  std::unique_ptr<CServerClient> client_;
  _SComputer* local_ = nullptr;
  _SComputer* remote_ = nullptr;
};

TEST_F(ServerClientTest, LoginsAskAndWarnAsTheirResultSays) {
  struct Case {
    const char* what;
    bool local, quiet;
    u32 kind, rc, definitions;
    bool old;
    std::vector<u32> questions;  // in order
    u32 error;                   // string of the error box, 0 none
    bool stopped;
  };
  // A shown login asks 0x103 about the user unless the kind is 1; a quiet one does not ask.
  // Definitions time 0 adds 0x10A, old definitions 0x106 on the local computer and 0x105 on
  // another. Of the failures, 1722 also stops the server connection, and a cancelled login shows
  // nothing.
  const Case cases[] = {
      {"user shown, no definitions", false, false, 0, 0, 0, false, {0x103, 0x10A}, 0, false},
      {"kind 1: no user; old local", true, false, 1, 0, 5, true, {0x106}, 0, false},
      {"quiet: no user; old remote", false, true, 0, 0, 5, true, {0x105}, 0, false},
      {"denied (5)", false, false, 0, 5, 5, false, {}, 22139, false},
      {"denied (34515) local", true, false, 0, RC_ACCESS_DENIED, 5, false, {}, 22143, false},
      {"unreachable", false, false, 0, 1722, 5, false, {}, 22139, true},
      {"cancelled", false, false, 0, ERROR_QN_CANCELLED, 5, false, {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _SComputer* computer = c.local ? local_ : remote_;
    computer->connection = 0;
    // The flag remembers that the computer was warned about its definitions. Without clearing it,
    // only the first row for each computer would show that box.
    computer->flags &= ~COMPUTER_QDF_WARNED;
    computer->definitionsTime = c.definitions;
    host_.loginKind = c.kind;
    host_.loginResult = c.rc;
    host_.oldDefinitions = c.old;
    host_.calls.clear();
    ui_.boxes.clear();
    g_errors.clear();
    EXPECT_EQ(client_->ConnectServer(computer, c.quiet, nullptr), c.rc);
    std::vector<std::string> expected;
    for (u32 q : c.questions) {
      std::string text = computer->name;
      // The question about the user has a composed text in which the computer's name is only a
      // part; the other questions take the name alone.
      if (q == 0x103) comCreateLoggedUser(&text, "", "", computer->name.c_str(), "");
      expected.push_back(CUserInt::QuestionText(q, text.c_str()));
      if (expected.back().empty()) expected.back() = "Quarn32\t" + text;
    }
    EXPECT_EQ(ui_.boxes, expected);
    EXPECT_EQ(g_errors.size(), c.error ? 1u : 0u);
    EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "stop " + computer->name),
              c.stopped ? 1 : 0);
    if (c.rc == 0) {
      // The definitions warning comes once per computer.
      ui_.boxes.clear();
      computer->connection = 0;
      // The second login is quiet, so no question about the user can come. A box here could only
      // be the definitions warning shown twice.
      client_->ConnectServer(computer, true, nullptr);
      EXPECT_TRUE(ui_.boxes.empty() || c.questions.size() == 0);
    }
  }
}

TEST_F(ServerClientTest, FirstListingEndReachesAWindowMadeLater) {
  // Set by hand because the fixture does not call Init; it marks the first listing as still going
  // on.
  client_->clientFlags |= CLIENT_FIRST_LISTING;
  // A task that runs at start-up starts on the local computer only.
  server_.prop("FlagsGui") = "00000002";
  deliver({notice(kLocal, 1, "Here"), notice(kRemote, 2, "There"), listingEnd(kLocal),
           listingEnd(kRemote)});
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(window_.count(WM_STARTUP_LOGIN, 0), 0);
  // The listing ended while there was no window, so the relay's client has to keep the news until
  // one is set.
  relay_->SetWindow(&window_);
  ASSERT_TRUE(serveUntil([&] { return window_.count(WM_STARTUP_LOGIN, 0) == 1; }));
  // Another listing end must not send the start-up message a second time: the count stays at 1.
  deliver({listingEnd(kLocal)});
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(window_.count(WM_STARTUP_LOGIN, 0), 1);
  EXPECT_EQ(std::count(server_.calls.begin(), server_.calls.end(), "start 1"), 1);
  EXPECT_EQ(std::count(server_.calls.begin(), server_.calls.end(), "start 2"), 0);
  EXPECT_EQ(client_->TaskCount(), 2);
  relay_->SetWindow(nullptr);
}

TEST_F(ServerClientTest, ATaskNamedAfterItWasListedIsCounted) {
  // The settings dialog's new task: listed under a provisional name, named by the next notice.
  server_.prop("TaskName", 1) = "*Provisional";
  deliver({notice(kLocal, 1, "*Provisional")});
  // A name that begins with an asterisk is provisional and does not count. The task is counted
  // once it has its real name, and the repeated notice with the same name adds nothing.
  EXPECT_EQ(client_->TaskCount(), 0);
  server_.prop("TaskName", 1) = "Made";
  deliver({notice(kLocal, 1, "Made"), notice(kLocal, 1, "Made")});
  EXPECT_EQ(taskOf(1, kLocal)->Name(), "Made");
  EXPECT_EQ(client_->TaskCount(), 1);
}

TEST_F(ServerClientTest, EqualNamesOfOneComputerAreMadeUnique) {
  server_.prop("TaskName", 2) = "Scan";
  // Names need to be unique within one computer only: the second Scan of the local one becomes
  // Scan.1, while the one on FAR keeps its name.
  deliver({notice(kLocal, 1, "Scan"), notice(kLocal, 2, "Scan"), notice(kRemote, 3, "Scan")});
  EXPECT_EQ(taskOf(1, kLocal)->Name(), "Scan");
  EXPECT_EQ(taskOf(2, kLocal)->Name(), "Scan.1");
  EXPECT_EQ(taskOf(3, kRemote)->Name(), "Scan");
  const std::vector<std::string> rename = {"lock 2", "set 2 TaskName=Scan.1", "unlock 2"};
  // The three calls must follow each other with nothing in between, since the property may be set
  // only while the task is locked.
  EXPECT_NE(std::search(server_.calls.begin(), server_.calls.end(), rename.begin(), rename.end()),
            server_.calls.end());
}

TEST_F(ServerClientTest, RunsAreCountedOnceAndEndWithTheirRequests) {
  relay_->SetWindow(&window_);
  server_.prop("FlagsGui") = "00000010";  // say so when nothing was found
  deliver({notice(kLocal, 1, "Scan"), notice(kLocal, 2, "Other")});
  CConsoleTask* first = taskOf(1, kLocal);
  CConsoleTask* second = taskOf(2, kLocal);
  // The flag marks the runs as prepared by this console; their end then causes the requests
  // expected below.
  first->SetRecordFlags(TASKREC_PREPARED);
  second->SetRecordFlags(TASKREC_PREPARED);
  // The first task is reported as running twice but raises the count once, so it is 2 and not 3.
  deliver({notice(kLocal, 1, "Scan", kRunning), notice(kLocal, 2, "Other", kRunning),
           notice(kLocal, 1, "Scan", kRunning)});
  EXPECT_EQ(client_->RunningCount(), 2);
  // One run ends with a finding and the other without, and so one request with each of the two
  // wParams must come.
  second->SetRecordFlags(TASKREC_FOUND);
  deliver({notice(kLocal, 1, "Scan"), notice(kLocal, 2, "Other")});
  EXPECT_EQ(client_->RunningCount(), 0);
  ASSERT_TRUE(serveUntil([&] {
    return window_.count(WM_UI_REQUEST, 1) == 1 && window_.count(WM_UI_REQUEST, 0) == 1;
  }));
  EXPECT_EQ(first->RecordFlags() & (TASKREC_PREPARED | TASKREC_FOUND), 0u);
  // Each request holds a reference that its handler gives back.
  comRefTask(first->Record(), -1);
  comRefTask(second->Record(), -1);
  // A logout after the run ends lowers nothing twice.
  deliver({notice(kLocal, 1, "Scan", kRunning), logoutOf(kLocal)});
  EXPECT_EQ(client_->RunningCount(), 0);
  EXPECT_GE(client_->TaskCount(), 0);
  relay_->SetWindow(nullptr);
}

TEST_F(ServerClientTest, ChainedTaskErrorsAreShownOnTheUiThread) {
  relay_->SetWindow(&window_);
  server_.prop("ContinueTask", 1) = "Busy";
  // The chained task is already running on the server, so starting it when the first one ends must
  // be refused.
  deliver({notice(kLocal, 1, "Scan"), notice(kLocal, 2, "Busy", kRunning)});
  CConsoleTask* task = taskOf(1, kLocal);
  task->RefreshProperties(0xFFFFFFFF);  // ContinueTask is read when a run starts
  task->SetRecordFlags(TASKREC_PREPARED);
  // The chain is followed when a run goes from running to not running, so both notices are needed.
  deliver({notice(kLocal, 1, "Scan", kRunning), notice(kLocal, 1, "Scan")});
  ASSERT_TRUE(serveUntil([&] { return g_errors.size() == 1; }));
  EXPECT_NE(g_errors[0].find("Busy"), std::string::npos) << g_errors[0];

  // A chain to a task of no computer shows the same with "not found".
  server_.prop("ContinueTask", 1) = "NOWHERE\\Busy";
  // The property was changed behind the client's back; unless its groups are stale, the refresh
  // would keep Busy as the chained task.
  task->SetStaleGroups(0xFFFFFFFF);
  task->RefreshProperties(0xFFFFFFFF);
  task->SetRecordFlags(TASKREC_PREPARED);
  deliver({notice(kLocal, 1, "Scan", kRunning), notice(kLocal, 1, "Scan")});
  ASSERT_TRUE(serveUntil([&] { return g_errors.size() == 2; }));
  relay_->SetWindow(nullptr);
}

TEST_F(ServerClientTest, StopRequestsActOnlyThroughTheNamedComputersSession) {
  relay_->SetWindow(&window_);
  host_.thisComputer = 77;
  MessageBody stop = MessageBody::request(MSG_STOP_CLIENTS, 36);
  stop.setU32(32, 77);
  // A stop request carries the computer's id at byte 32 and is obeyed only when it comes through
  // that computer's own session. Both requests here come through FAR's session but name someone
  // else, so nothing happens.
  stop.setSession(kRemote);  // this computer's id through another server
  deliver({stop});
  stop.setU32(32, qnscfgGetComputerID(0, nullptr, "HOME"));
  deliver({stop});  // another computer's id through the wrong session
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(window_.count(WM_COMMAND, ID_PROGRAM_EXIT), 0);
  EXPECT_TRUE(host_.calls.empty());

  stop.setU32(32, qnscfgGetComputerID(0, nullptr, "FAR"));
  // Now the id and the session are both FAR's: the console logs out there and says so in a box,
  // but keeps running.
  deliver({stop});
  ASSERT_TRUE(serveUntil([&] { return ui_.boxes.size() == 1; }));
  EXPECT_EQ(host_.calls, std::vector<std::string>{"logout FAR"});

  stop.setU32(32, 77);
  // This computer's id through the local session is the one case that ends the program.
  stop.setSession(kLocal);
  deliver({stop});
  ASSERT_TRUE(serveUntil([&] { return window_.count(WM_COMMAND, ID_PROGRAM_EXIT) == 1; }));
  relay_->SetWindow(nullptr);
}

TEST_F(ServerClientTest, LogoutAsksWhileARunOfThisConsoleIsBusy) {
  host_.tcpip = false;
  deliver({notice(kRemote, 1, "Scan")});
  CConsoleTask* task = taskOf(1, kRemote);
  // A run prepared by this console makes the task busy, and that is what brings up the question
  // before the logout.
  task->SetRecordFlags(TASKREC_PREPARED);
  ui_.answer = 7;
  // The refusal comes back as ERROR_QN_CANCELLED, and the host is not asked to log out.
  EXPECT_EQ(client_->DisconnectServer(remote_), ERROR_QN_CANCELLED);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].find("My Computer"), std::string::npos) << ui_.boxes[0];
  EXPECT_TRUE(host_.calls.empty());
  ui_.answer = 6;
  EXPECT_EQ(client_->DisconnectServer(remote_), 0u);
  EXPECT_EQ(host_.calls, std::vector<std::string>{"logout FAR"});
}

TEST_F(ServerClientTest, AConsoleTaskOutlivesTheReferencesToItsRecord) {
  deliver({notice(kLocal, 1, "Scan")});
  // The path is matched without regard to case. The reference it returns is kept on purpose and
  // given back near the end.
  CConsoleTask* held = client_->FindTaskByPath("scan", false);
  ASSERT_NE(held, nullptr);
  // A computer that is not in the list gives null at once; no login is tried although one is
  // allowed.
  EXPECT_EQ(client_->FindTaskByPath("NOWHERE\\Scan", true), nullptr);
  EXPECT_TRUE(host_.calls.empty());
  // The server goes: the record's notice comes back through the callback.
  deliver({logoutOf(kLocal)});
  _STask* record = held->Record();
  ASSERT_TRUE(record->flags & TASKREC_REMOVING);
  // The record's removal notice is played by hand, carrying the record's own id as its handle. It
  // takes the task out of the count, but the object must live on while the reference is held.
  MessageBody gone = MessageBody::request(MSG_LOCAL_TASK_NOTICE, kMessageBodySize);
  gone.setHandle(record->id);
  deliver({gone});
  EXPECT_EQ(client_->TaskCount(), 0);
  EXPECT_EQ(held->Record(), record);  // still alive: the reference is held
  comRefTask(record, -1);
  deliver({notice(kRemote, 5, "Other")});  // any later message lets it go
}

TEST_F(ServerClientTest, LoginOnDemandWaitsForTheListingOrTheLogout) {
  remote_->connection = 0;
  // The listing ends before the wait begins.
  host_.onListTasks = [&](u32 session) {
    // This runs on the worker, inside its login, so the task and the end of the listing are there
    // before the wait starts. The wait must notice that and not sit until its time-out.
    deliver({notice(session, 4, "Far task"), listingEnd(session)});
  };
  CConsoleTask* found = nullptr;
  std::thread worker([&] { found = client_->FindTaskByPath("FAR\\far task", true); });
  ASSERT_TRUE(serveUntil([&] { return found != nullptr; }));
  worker.join();
  comRefTask(found->Record(), -1);

  // The server goes during the wait.
  MessageBody gone = logoutOf(remote_->connection);
  deliver({gone});
  // The session of the first half is dropped so that the next search has to log in again.
  remote_->connection = 0;
  std::thread goner;
  std::atomic<bool> handled{false};
  host_.onListTasks = [&](u32 session) {
    // The logout is handled on yet another thread, so that the hook can return and the worker can
    // go into its wait, which the logout then has to end.
    goner = std::thread([this, session, &handled] {
      MessageBody b = logoutOf(session);
      client_->OnServerMessage(b.bytes);
      handled = true;
    });
  };
  std::atomic<bool> done{false};
  std::thread second([&] {
    found = client_->FindTaskByPath("FAR\\far task", true);
    done = true;
  });
  // The logout's own handling may still call the UI thread after the wait has ended.
  ASSERT_TRUE(serveUntil([&] { return done.load() && handled.load(); }));
  second.join();
  goner.join();
  // A wait ended by a logout finds no task, so the search gives null.
  EXPECT_EQ(found, nullptr);
}

TEST_F(ServerClientTest, TeardownWaitsForTheMessageBeingHandled) {
  deliver({notice(kLocal, 1, "Scan")});
  std::atomic<bool> entered{false}, teardownWentOn{false};
  std::string nameInside;
  // Removing the found records is a later step of the teardown, so this flag shows whether it has
  // gone past the message still being handled.
  host_.onRemoveAllFound = [&] { teardownWentOn = true; };
  // The hook holds the message open until the relay is closing and then watches for 300 ms that
  // the teardown does not go on. Reading the name afterwards shows that the task is still alive.
  host_.onDelayedAction = [&](CConsoleTask* task) {
    entered = true;
    EXPECT_TRUE(qn::test::pollUntil([&] { return relay_->Closing(); }, 20s, 1ms));
    // Teardown has begun; it must not go on to the tasks while this one is in use.
    EXPECT_FALSE(qn::test::pollUntil([&] { return teardownWentOn.load(); }, 300ms, 1ms));
    nameInside = task->Name();
  };
  MessageBody action = MessageBody::request(MSG_FILE_ACTION, 64);
  action.setSession(kLocal);
  action.setHandle(1);
  std::thread callback([&] { client_->OnServerMessage(action.bytes); });
  // Destroy may only be called once the handler is inside the hook; earlier, it could finish
  // before the message had begun.
  ASSERT_TRUE(qn::test::pollUntil([&] { return entered.load(); }, 20s, 1ms));
  client_->Destroy();
  callback.join();
  EXPECT_TRUE(teardownWentOn);
  EXPECT_EQ(nameInside, "Scan");

  // A notice after teardown reaches QnShared's lists but makes no console task.
  MessageBody late = notice(kLocal, 2, "Late");
  client_->OnServerMessage(late.bytes);
  _STask* record = comFindTask(2, kLocal);
  ASSERT_NE(record, nullptr);
  // QnShared still lists the task, but with no console task attached to its record.
  EXPECT_EQ(record->object, nullptr);
  comRefTask(record, -1);
}

TEST_F(ServerClientTest, ASendPendingAtTeardownAnswersZero) {
  relay_->SetWindow(&window_);
  std::atomic<bool> sent{false};
  // Starts at -1 so that the 0 expected below can only have come from Send.
  plat::ui::LRESULT answer = -1;
  std::thread sender([&] {
    answer = relay_->Send(WM_UI_REQUEST, 6, 0);
    sent = true;
  });
  // The UI thread does not serve it: it tears down instead.
  std::this_thread::yield();
  // Closing releases a sender that is waiting for this thread. Whether the send or the close comes
  // first, the answer must be 0.
  relay_->Close();
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(answer, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // The main thread creates the application object and so is the UI thread that checkUiThread and
  // the event loops count on.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
