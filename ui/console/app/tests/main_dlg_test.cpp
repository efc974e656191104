// QnConsole's main window offscreen: keys, the close guard, tab stepping, the graphics commands,
// Clean up, the requests and the run-or-stop request giving their task references back, and a
// language change rebuilding the user interface.
#include "ui/console/app/main_dlg.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "core/ini.h"
#include "core/tests/poll_until.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/ui/menus.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "ui/console/app/command_line.h"
#include "ui/console/app/console_windows.h"
#include "ui/console/batch/batch_workers.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/layout/main_tab_ctrl.h"
#include "ui/console/layout/status_bar.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/main_relay.h"
#include "ui/console/tests/console_ui_env.h"
#include "ui/console/tests/fake_task_server.h"
#include "ui/console/ui_messages.h"
#include "ui/console/views/special_views.h"

namespace {

using namespace qn::console;
using qn::test::ConsoleUiEnv;

// Registered during static initialisation, so it is in place before the tests run. Googletest
// takes ownership and deletes the environment itself; this pointer only serves to reach root() and
// must not be deleted here.
auto* const kEnv =
    static_cast<ConsoleUiEnv*>(::testing::AddGlobalTestEnvironment(new ConsoleUiEnv));

// Questions answered from a list; every box noted.
class TestUI : public CConsoleUI {
 public:
  TestUI() : CConsoleUI(nullptr, nullptr) {}
  // The tests set 6 for a yes and 7 for a no. The value stays until it is changed, so one setting
  // answers every box that follows.
  int answer = 6;
  std::vector<std::string> boxes;

 protected:
  // Returns at once instead of opening a window, so a question never blocks a test. Title and text
  // are joined by "|", and boxes grows until a test clears it.
  int ShowBox(u32, const std::string& title, const std::string& text) override {
    boxes.push_back(title + "|" + text);
    return answer;
  }
};

// The window's way out to the program, replaced by a log. Most methods append one line that starts
// with a fixed word ("box", "error", "login"), and the tests count lines by that prefix. The flags
// choose whether starting the simple console or reloading a language succeeds.
class FakeDlgHost : public MainDlgHost {
 public:
  std::vector<std::string> calls;
  // Empty unless a test sets it; an announcement is then recorded but not handed back to the
  // console.
  std::function<void()> onAnnounce;
  bool liteStarts = true;
  bool reloads = true;

  // Copies the whole message body out of the raw pointer, so body must hold at least sizeof
  // copy.bytes bytes. The line reads "announce", the message id, then the kind of change.
  void announceConfigChange(const u8* body) override {
    MessageBody copy;
    std::memcpy(copy.bytes, body, sizeof copy.bytes);
    calls.push_back("announce " + std::to_string(copy.id()) + " " +
                    std::to_string(copy.u32At(kConfigChangedKind)));
    if (onAnnounce) onAnnounce();
  }
  // Recorded before the result is known, so a failed start counts as well as a successful one.
  bool startSimpleConsole() override {
    calls.push_back("lite");
    return liteStarts;
  }
  // The path starts after the five characters of "file "; the ReadMe test cuts them off with
  // substr(5).
  u32 showFile(const std::string& path, u32, QWidget*) override {
    calls.push_back("file " + path);
    return 2;
  }
  void showAbout(QWidget*) override { calls.push_back("about"); }
  void playSound(const char* event) override { calls.push_back(event); }
  void beep() override { calls.push_back("beep"); }
  // The tests expect title and message in one text with a tab between them, as in "box Program
  // quiting\t". The text goes straight into a std::string, so it must not be null.
  void showMessage(u32, const char* text) override { calls.push_back(std::string("box ") + text); }
  // The line has the text id before the error code, the reverse of the parameter order: id 22235
  // with code 5 and "Scan" gives "error 22235 5 Scan". A null text becomes an empty one, and the
  // blank before it stays.
  void showError(u32, u32 code, u32 id, const char* text) override {
    calls.push_back("error " + std::to_string(id) + " " + std::to_string(code) + " " +
                    (text ? text : ""));
  }
  // Any name that is not empty resolves to the same fixed address; an empty one fails with address
  // 0. Nothing is recorded, so a skipped entry leaves no trace in calls.
  bool resolve(const std::string& computer, u32* address) override {
    *address = computer.empty() ? 0 : 0x0100007F;
    return !computer.empty();
  }
  // Only user and password are kept. Logins to two computers therefore give two equal lines, and a
  // test can tell them apart by their count alone.
  void farLogin(u32, const std::string& user, const std::string&, const std::string& password,
                QWidget*) override {
    calls.push_back("login " + user + " " + password);
  }
  // Loading and saving share the prefix "settings", so a single count shows that neither was
  // called.
  u32 loadSettings(u32, QWidget*) override {
    calls.push_back("settings load");
    return 0;
  }
  u32 saveSettings(u32, QWidget*) override {
    calls.push_back("settings save");
    return 0;
  }
  // Definitions times below 1000 count as old.
  bool definitionsOld(u32 time) override { return time < 1000; }
  bool reloadLanguage(u32 locale) override {
    calls.push_back("language " + std::to_string(locale));
    return reloads;
  }
  // rfind with position 0 compares only at the start of a line, which makes this a prefix test.
  // The longer the prefix, the narrower the count: "error" counts all errors, "error 22235 5 Scan"
  // just that one.
  int count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
};

using consoletest::taskNotice;

// Tasks need a host for sounds and errors. This one drops both, so the errors that the tests count
// are the ones the window reports through FakeDlgHost.
class NullTaskHost : public ConsoleTaskHost {
 public:
  void enableUI(bool) override {}
  void playSound(const char*) override {}
  bool mainWindowExists() override { return false; }
  void errorMessage(u32, u32, u32, const char*) override {}
};

// SetUp publishes the globals and the fake servers but builds no window. A test calls open()
// itself, so it can first set the command line, the settings or the profile that the window reads
// while it opens.
class MainDlgTest : public ::testing::Test {
 protected:
  // Answers the shared message boxes without showing them; a real box would wait for a user who is
  // not there.
  static int noBox(const qn::shared::MessageRequest&) { return 1; }

  void SetUp() override {
    qn::shared::setMessagePresenter(&noBox);
    // Settings stored by an earlier test would otherwise carry over. A file that does not exist is
    // no error for remove.
    std::filesystem::remove(kEnv->root() / "user.reg");
    // The configuration is shared by all tests of the process. Word 20 holds the graphics bits and
    // word 24 lets Esc close the console. Words 36 and 40 are not reset here, so the tests that
    // change them put them back themselves.
    g_pConfigData->SetDWord(20, 0);
    g_pConfigData->SetDWord(24, 0);
    g_pConfigData->SetDWord(16, 0);
    g_pConfigData->SetString(ConfigText::kUiKind, "_Enhanced30");
    ui_ = std::make_unique<TestUI>();
    g_pToolTip = &tip_;
    // The batch job does no work: it polls every 5 ms until release_ or its cancel flag is set,
    // for 60 seconds at most. A test can so keep Busy() above zero as long as it needs, and end
    // the job when it chooses.
    workers_ =
        std::make_unique<BatchWorkers>([this](const std::string&, const std::atomic<bool>& cancel) {
          qn::test::pollUntil([&] { return release_ || cancel; }, std::chrono::seconds(60),
                              std::chrono::milliseconds(5));
        });
    g_pBatchWorkers = workers_.get();
    CConsoleTask::SetHost(&taskHost_);
    CConsoleTask::SetServer(&server_);
    server_.SetDefaults();
  }
  void TearDown() override {
    // The window goes first because it works with everything released below: the tasks, the
    // workers, the tooltip and the user interface.
    dlg_.reset();
    tasks_.clear();
    // Names the session that attach() uses for its records. It comes after tasks_.clear(), since
    // the console tasks hold pointers to those records.
    MessageBody logout = MessageBody::request(MSG_LOGOUT, 32);
    logout.setSession(kSession);
    comProcessMessage(&logout, nullptr);
    CConsoleTask::SetHost(nullptr);
    CConsoleTask::SetServer(nullptr);
    g_pBatchWorkers = nullptr;
    // Set before the workers are destroyed, so a job still polling ends within one 5 ms step and
    // not at its 60 second limit.
    release_ = true;
    workers_.reset();
    g_pToolTip = nullptr;
    ui_.reset();
    // Tests that need a command line allocate one and leave it to be deleted here. For the others
    // the pointer is null, and delete then does nothing.
    delete g_pCommandLine;
    g_pCommandLine = nullptr;
    qn::shared::setMessagePresenter(nullptr);
  }

  // Builds and shows the window, then waits until it is active, because Qt reports a focus widget
  // only in an active window. A minimised window is not waited for, as it would not become active.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  CQnConsole& open() {
    dlg_ = std::make_unique<CQnConsole>(&relay_, &host_);
    EXPECT_TRUE(dlg_->OnInitDialog());
    dlg_->show();
    if (!(dlg_->windowState() & Qt::WindowMinimized)) {
      dlg_->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(dlg_.get()));
    }
    return *dlg_;
  }

  // A record in QnShared's list with its console task and one reference for a request.
  CConsoleTask* attach(u32 task, const char* name) {
    // Feeds the notice in as if the server had sent it; QnShared creates the record and hands it
    // back through the second argument. The CConsoleTask is owned by tasks_ until TearDown, so the
    // returned pointer is valid for the whole test.
    MessageBody notice = taskNotice(kSession, task, name);
    void* record = nullptr;
    comProcessMessage(&notice, &record);
    EXPECT_NE(record, nullptr);
    tasks_.push_back(std::make_unique<CConsoleTask>());
    tasks_.back()->Attach(static_cast<_STask*>(record));
    return tasks_.back().get();
  }
  // Reads the count between comLockTasks(1) and comLockTasks(0) and copies it out before
  // unlocking, so the value is not read in the middle of a change made under the same lock.
  static int refs(CConsoleTask* task) {
    comLockTasks(1);
    const int n = task->Record()->refs;
    comLockTasks(0);
    return n;
  }

  static constexpr u32 kSession = 9;
  // Declared before the other members, so the resource chain is in place before any of them is
  // built and stays until they are all destroyed.
  plat::ui::ChainScope scope_{ConsoleUiEnv::chain()};
  std::unique_ptr<TestUI> ui_;
  CConsoleToolTip tip_;
  MainWindowRelay relay_;
  FakeDlgHost host_;
  NullTaskHost taskHost_;
  consoletest::FakeServer server_;
  // Must stay declared before workers_: members are destroyed in reverse order, and the job polls
  // this flag through the captured this.
  std::atomic<bool> release_{false};
  std::unique_ptr<BatchWorkers> workers_;
  std::vector<std::unique_ptr<CConsoleTask>> tasks_;
  std::unique_ptr<CQnConsole> dlg_;
};

TEST_F(MainDlgTest, OpensWithItsLayoutStatusBarAndMenu) {
  CQnConsole& dlg = open();
  EXPECT_TRUE(ui_->uiFlags() & UI_READY);
  ASSERT_NE(ui_->MainMenu(), nullptr);
  EXPECT_EQ(ui_->MainMenu()->parentWidget(), &dlg);
  EXPECT_NE(dlg.statusBar(), nullptr);
  EXPECT_TRUE(dlg.windowTitle().startsWith("Quarn32 version "));
  EXPECT_EQ(host_.count("ProgramStart"), 1);
  EXPECT_TRUE(relay_.WindowExists());
  // The tab area lies between the menu and the status bar.
  EXPECT_GE(dlg.clientArea()->y(), ui_->MainMenu()->height());
  // QRect::bottom() is the last row inside the rectangle. An area at y 20 with height 400 has
  // bottom 419 and may have the status bar at 420.
  EXPECT_LE(dlg.clientArea()->geometry().bottom(), dlg.statusBar()->y());
  EXPECT_FALSE(dlg.windowState() & Qt::WindowMinimized);
  // The keyboard is in the first view, not nowhere.
  QWidget* focus = dlg.focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(dlg.clientArea()->isAncestorOf(focus)) << focus->metaObject()->className();
  EXPECT_NE(qobject_cast<QAbstractItemView*>(focus), nullptr) << focus->metaObject()->className();
}

// The console steps through its own panes on Tab. If it also took the key while another dialog has
// the keyboard, the focus would leave the modal dialog.
TEST_F(MainDlgTest, TabInAModalDialogOverTheConsoleStaysInThatDialog) {
  CQnConsole& dlg = open();
  QDialog modal(&dlg);
  auto* first = new QLineEdit(&modal);
  auto* second = new QLineEdit(&modal);
  second->move(0, 40);
  modal.setWindowModality(Qt::ApplicationModal);
  modal.show();
  // QApplication::focusWidget() looks at the active window only, so the dialog is made active
  // before the focus is set and checked.
  QApplication::setActiveWindow(&modal);
  first->setFocus();
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), second);
}

TEST_F(MainDlgTest, StartsMinimisedWhenAsked) {
  // Set before open(), because the window looks at the command line while it opens. TearDown
  // deletes the object.
  g_pCommandLine = new CConsoleCommandLine;
  g_pCommandLine->ParseCommandLine({"-min"});
  CQnConsole& dlg = open();
  EXPECT_TRUE(dlg.windowState() & Qt::WindowMinimized);
}

TEST_F(MainDlgTest, EscEnterAndTheCloseGuard) {
  CQnConsole& dlg = open();
  auto* edit = new QLineEdit(dlg.clientArea());
  edit->show();
  edit->setFocus();
  int returns = 0;
  QObject::connect(edit, &QLineEdit::returnPressed, [&] { ++returns; });
  // Enter goes to the focused control; Esc does nothing unless the settings allow it.
  QTest::keyClick(edit, Qt::Key_Return);
  // Word 24 is still 0 from SetUp, so this Esc must leave the window open.
  QTest::keyClick(&dlg, Qt::Key_Escape);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_GE(returns, 1);

  // A batch worker at work keeps the console open, the close button too.
  ASSERT_EQ(workers_->Start("/tmp/a.batch"), 0u);
  // The job holds Busy() above zero until release_ is set. The guard's box is only recorded and
  // returns at once, so its count shows how often a close was refused.
  dlg.close();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(host_.count("box Program quiting\t"), 1);
  // Esc may close from here on, but it has to pass the same guard: the window stays and the count
  // rises from 1 to 2.
  g_pConfigData->SetDWord(24, 1);
  QTest::keyClick(&dlg, Qt::Key_Escape);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(host_.count("box Program quiting\t"), 2);

  release_ = true;
  // The worker ends on its own thread some time after release_ is set; an Esc sent before Busy()
  // reaches 0 would still be refused.
  ASSERT_TRUE(qn::test::pollUntil([&] { return workers_->Busy() == 0; }, std::chrono::seconds(30)));
  QTest::keyClick(&dlg, Qt::Key_Escape);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(host_.count("ProgramExit"), 1);
  EXPECT_FALSE(relay_.WindowExists());
}

TEST_F(MainDlgTest, ClosingWithBoxesOpenOverTheConsoleEndsItsLoop) {
  CQnConsole& dlg = open();
  // Two nested boxes over the console, the close command arriving in the inner one's loop (as a
  // server's stop request does while run-end notices wait for the user).
  int boxesEnded = 0;
  // Calls itself through the captured reference: openBox(1) runs a box whose loop opens
  // openBox(2), and the loop of that one receives the close command. depth is captured by value;
  // box and openBox stay alive because exec() has not returned when the timer fires.
  std::function<void(int)> openBox = [&](int depth) {
    QMessageBox box(QMessageBox::Information, "Quarn32", "run ended", QMessageBox::Ok, &dlg);
    QTimer::singleShot(0, &dlg, [&, depth] {
      if (depth == 1)
        openBox(2);
      else
        plat::ui::postWindowMessage(&dlg, WM_COMMAND, 32847, 0);
    });
    // Nobody presses OK, so exec() returns only when something else ends the box. Two counts in
    // boxesEnded mean that both the inner and the outer loop came to an end.
    box.exec();
    ++boxesEnded;
  };
  QTimer::singleShot(0, &dlg, [&] { openBox(1); });
  // A console that does not end within a minute is a failure, not a hung suite.
  bool hung = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    hung = true;
    // Rejects the boxes first and ends the console last, so the nested loops can unwind and
    // RunModal returns. The test then fails on hung.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d != &dlg && d->isVisible()) d->reject();
    dlg.done(0);
  });
  watchdog.start(60000);
  dlg.RunModal();
  EXPECT_FALSE(hung);
  EXPECT_EQ(boxesEnded, 2);
  EXPECT_FALSE(dlg.isVisible());
}

TEST_F(MainDlgTest, CtrlTabStepsThroughTheTabs) {
  CQnConsole& dlg = open();
  ASSERT_TRUE(ui_->uiFlags() & UI_HAS_TABS);
  QTabBar* bar = ui_->tabCtrl().bar();
  ASSERT_GE(bar->count(), 2);
  QWidget* focus = bar;
  focus->setFocus();
  // The focus change can take a moment to arrive, and the key must go to a widget that really has
  // the keyboard.
  ASSERT_TRUE(qn::test::pollUntil([&] { return QApplication::focusWidget() == focus; },
                                  std::chrono::seconds(30)));
  const int first = bar->currentIndex();
  QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier);
  // The step wraps around: with three tabs, index 2 is followed by 0.
  EXPECT_EQ(bar->currentIndex(), (first + 1) % bar->count());
  // Qt reports Shift+Tab as Key_Backtab. It is sent to whichever widget has the focus now, since
  // the step to the next tab may have moved it away from the bar.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                  Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(bar->currentIndex(), first);
  EXPECT_TRUE(dlg.isVisible());
}

TEST_F(MainDlgTest, GraphicsCommandsAnnounceOnceAndMarkTheirRadio) {
  CQnConsole& dlg = open();
  // The server hands the message back to this console, which applies it.
  host_.onAnnounce = [&] { plat::ui::sendWindowMessage(&dlg, WM_VIEW_BROADCAST, 1, 0); };
  // The expected bits of word 20 under the mask 0x22: pictures set both, gradients only 0x20, and
  // no graphics neither.
  const struct {
    u32 command, bits;
  } cases[] = {{kCmdPictures, 0x22}, {kCmdGradients, 0x20}, {kCmdNoGraphics, 0}};
  int announced = 0;
  for (const auto& c : cases) {
    dlg.OnCommand(c.command);
    // The expected count rises by one with each command, so a command that announces twice fails
    // as surely as one that does not announce.
    EXPECT_EQ(host_.count("announce " + std::to_string(MSG_CONFIG_CHANGED) + " 1"), ++announced);
    EXPECT_EQ(g_pConfigData->GetDWord(20) & 0x22, c.bits) << c.command;
    QAction* action = plat::ui::findCommand(ui_->MainMenu(), c.command);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isChecked()) << c.command;
  }
  // Returns the ids of all checked entries, so a comparison with a list of one also proves that
  // the other two are not marked.
  auto marked = [&] {
    std::vector<u32> ids;
    for (u32 id : {kCmdNoGraphics, kCmdGradients, kCmdPictures})
      if (plat::ui::findCommand(ui_->MainMenu(), id)->isChecked()) ids.push_back(id);
    return ids;
  };
  // Chosen from the menu as a user does: one mark, also when the marked one is chosen again.
  for (u32 id : {kCmdGradients, kCmdGradients, kCmdNoGraphics}) {
    // trigger() toggles a checkable action that is in no exclusive group. Choosing gradients twice
    // in a row shows that the second choice does not take the mark away.
    plat::ui::findCommand(ui_->MainMenu(), id)->trigger();
    EXPECT_EQ(marked(), std::vector<u32>{id}) << id;
  }
  // The Appearance page of the settings writes the word alone: the menu shows it when opened.
  g_pConfigData->SetDWord(20, 0x20);
  QAction* view = ui_->MainMenu()->actions().at(1);
  ASSERT_NE(view->menu(), nullptr);
  // Emitted by hand in place of opening the menu. Nothing was broadcast for the direct write to
  // word 20, so the marks can only be brought up to date by this signal.
  emit view->menu()->aboutToShow();
  EXPECT_EQ(marked(), std::vector<u32>{kCmdGradients});
}

TEST_F(MainDlgTest, TheSimpleConsoleTakesOverAfterAskingWhileARunIsBusy) {
  CQnConsole& dlg = open();
  ASSERT_EQ(workers_->Start("/tmp/a.batch"), 0u);
  // Declined: nothing starts, the console stays.
  ui_->answer = 7;
  dlg.OnCommand(kCmdSimple30);
  EXPECT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(host_.count("lite"), 0);
  EXPECT_TRUE(dlg.isVisible());
  // QnLite cannot start: the console says so and stays.
  ui_->answer = 6;
  host_.liteStarts = false;
  dlg.OnCommand(kCmdSimple30);
  EXPECT_EQ(host_.count("error 22242 8"), 1);
  EXPECT_TRUE(dlg.isVisible());
  // Accepted: QnLite starts and the console ends without its close guard.
  host_.liteStarts = true;
  dlg.OnCommand(kCmdSimple30);
  // The failed attempt above is recorded too, so one refusal and one success make 2.
  EXPECT_EQ(host_.count("lite"), 2);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_TRUE(dlg.switchedToSimple());
  // The worker is still busy here, so an ordinary close would have shown this box.
  EXPECT_EQ(host_.count("box Program quiting"), 0);
  EXPECT_EQ(g_pConfigData->GetString(ConfigText::kUiKind), "_Simple30");
  // QnShared leaves the engine running for the simple console, which is only starting.
  EXPECT_TRUE(comModifyClientFlags(0, 0) & COM_HANDING_OVER);
  // The flags belong to the whole process; left set, this one would be seen by the tests that
  // follow.
  comModifyClientFlags(0, COM_HANDING_OVER);
}

TEST_F(MainDlgTest, SettingsCommandsNeedTheLocalSessionAndLoadingForgetsTheStoredGroups) {
  CQnConsole& dlg = open();
  // Zero means that there is no local session. Both commands must then beep and must not reach the
  // host's load or save.
  ASSERT_EQ(comGetLocal(), 0u);
  dlg.OnCommand(32865);  // load settings
  dlg.OnCommand(32866);  // save settings
  EXPECT_EQ(host_.count("beep"), 2);
  EXPECT_EQ(host_.count("settings"), 0);

  namespace fs = std::filesystem;
  const fs::path mine = kEnv->root() / "storage" / "Users" / "ann_ACME";
  fs::create_directory(kEnv->root() / "storage");
  // Replaces the folder's permissions with access for the owner alone, whatever the umask of the
  // test run gave it.
  fs::permissions(kEnv->root() / "storage", fs::perms::owner_all);
  fs::create_directories(mine / "Groups" / "Office" / "deep");
  fs::create_directories(mine / "Groups" / "Lab");
  fs::create_directories(mine / "Views");
  fs::create_directories(kEnv->root() / "storage" / "Users" / "bob_ACME" / "Groups" / "Office");
  PurgeStoredGroups("ann", "ACME");
  // User and company are joined to "ann_ACME", the folder made above. is_empty throws for a
  // missing path, so Groups itself has to remain, with Office (its nested folder included) and Lab
  // gone.
  EXPECT_TRUE(fs::is_empty(mine / "Groups"));
  EXPECT_TRUE(fs::exists(mine / "Views"));
  EXPECT_TRUE(fs::exists(kEnv->root() / "storage" / "Users" / "bob_ACME" / "Groups" / "Office"));
  // A name that is no single storage name opens nothing.
  PurgeStoredGroups("..", "/Users/bob");
  EXPECT_TRUE(fs::exists(kEnv->root() / "storage" / "Users" / "bob_ACME" / "Groups" / "Office"));
  fs::remove_all(kEnv->root() / "storage");
}

TEST_F(MainDlgTest, CleanUpKeepsAMaximisedWindow) {
  CQnConsole& dlg = open();
  dlg.showMaximized();
  // The window state changes through events, so they are processed until it says maximised; the
  // size taken below would otherwise be the earlier one.
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        QApplication::processEvents();
        return (dlg.windowState() & Qt::WindowMaximized) != 0;
      },
      std::chrono::seconds(30)));
  const QSize before = dlg.size();
  dlg.OnCommand(32849);
  EXPECT_EQ(dlg.size(), before);
}

TEST_F(MainDlgTest, RequestsGiveTheirReferenceBack) {
  open();
  // A task with both kinds of engines joins both texts.
  server_.prop("FlagsScan") = "00000009";
  CConsoleTask* task = attach(consoletest::FakeServer::kTask, "Scan");
  // Includes the reference that attach() left. Each request must bring the count back to this
  // number: one more means that a reference was kept, one less that one too many was dropped.
  const int base = refs(task);
  // referenced tells whether the sender passes a reference along with the task. The loop adds one
  // just for those rows, and the handler must give back exactly that one.
  const struct {
    u32 message;
    plat::ui::WPARAM request;
    bool referenced;
  } cases[] = {
      {WM_UI_REQUEST, 0, true},   // no view of the task: nothing offered
      {WM_UI_REQUEST, 1, true},   // "task finished"
      {WM_UI_REQUEST, 6, false},  // report file
      {WM_UI_REQUEST, 5, false},  // unknown: nothing
      {WM_TASK_RUN_STOP, 0, true},
  };
  // The run-or-stop request finds the task running and the user declines to stop it.
  task->SetRecordFlags(TASKREC_RUNNING);
  task->stats[1] = 12;  // files checked, none left out
  ui_->answer = 7;
  for (const auto& c : cases) {
    if (c.referenced) comRefTask(task->Record(), 1);
    plat::ui::sendWindowMessage(dlg_.get(), c.message, c.request,
                                reinterpret_cast<plat::ui::LPARAM>(task));
    EXPECT_EQ(refs(task), base) << c.message << " " << c.request;
  }
  // Paused for the question, continued after the no.
  EXPECT_EQ(server_.calls, (std::vector<std::string>{"pause 42", "continue 42"}));
  EXPECT_EQ(host_.count("box Task finished\t\"Scan\" task finished: no virus found, no file was "
                        "changed."),
            1)
      << ::testing::PrintToString(host_.calls);
  EXPECT_EQ(host_.count("box Report file\t"), 1);

  // Files left out are said with the end notice, by reason.
  task->skipped[0] = 3;
  // The reasons come from different counters: skipped[0] gives "3 by type" and stats[5] gives "1
  // by error". stats[1] is still 12, hence "Checked: 12 files".
  task->stats[5] = 1;
  // The earlier request used up its reference, so each further one needs a new one before it is
  // sent.
  comRefTask(task->Record(), 1);
  plat::ui::sendWindowMessage(dlg_.get(), WM_UI_REQUEST, 1,
                              reinterpret_cast<plat::ui::LPARAM>(task));
  EXPECT_EQ(host_.count("box Task finished\t\"Scan\" task finished: no virus found, no file was "
                        "changed.\nChecked: 12 files. Not checked: 3 by type, 0 by size, 1 by "
                        "error."),
            1)
      << ::testing::PrintToString(host_.calls);

  // After checking nothing, "no virus found" is not said at all.
  task->stats[1] = 0;
  // stats[1] is now 0 while the skipped counts remain, so the first half of the sentence becomes
  // "no file was checked" and the list of reasons stays the same.
  comRefTask(task->Record(), 1);
  plat::ui::sendWindowMessage(dlg_.get(), WM_UI_REQUEST, 1,
                              reinterpret_cast<plat::ui::LPARAM>(task));
  EXPECT_EQ(host_.count("box Task finished\t\"Scan\" task finished: no file was checked, no file "
                        "was changed.\nChecked: 0 files. Not checked: 3 by type, 0 by size, 1 by "
                        "error."),
            1)
      << ::testing::PrintToString(host_.calls);
}

namespace {

// A view that counts the change notices it is posted and takes their bits.
class ChangeRecorder : public QObject {
 public:
  explicit ChangeRecorder(CTask* task) : task_(task) {}
  // The changed bits wait in the task until TakeChangedBits() fetches them. They are combined with
  // OR, so several notices add up and a later one without new bits does not erase the earlier
  // result.
  bool event(QEvent* e) override {
    if (auto* m = plat::ui::asWindowMessage(e)) {
      if (m->message == qn::uikit::WM_TASK_CHANGED_VIEW) bits |= task_->TakeChangedBits();
      return true;
    }
    return QObject::event(e);
  }
  u32 bits = 0;

 private:
  // Not owned; the task has to outlive the recorder.
  CTask* task_;
};

}  // namespace

TEST_F(MainDlgTest, APausedTaskListRowTellsItsTasksPanels) {
  open();
  CConsoleTask* task = attach(consoletest::FakeServer::kTask, "Scan");
  comRefTask(task->Record(), -1);  // the request's reference is not needed here
  const int base = refs(task);
  ChangeRecorder panel(task);
  // The task now knows a view that lives on the stack, so RemView at the end of the test is needed
  // before panel goes out of scope.
  task->AddView(1, &panel);
  // This message carries the record's id and not a pointer. The window has to look the task up,
  // which is why an id that no longer exists does no harm.
  plat::ui::sendWindowMessage(dlg_.get(), qn::uikit::WM_TASK_CHANGED_VIEW, 0x800,
                              task->Record()->id);
  // A task that went since the post is not found: nothing happens.
  plat::ui::sendWindowMessage(dlg_.get(), qn::uikit::WM_TASK_CHANGED_VIEW, 0x800, 0x7FFFFFF0);
  // The panel's notice is posted, not sent, so events must be processed before the bits arrive.
  EXPECT_TRUE(qn::test::pollUntil(
      [&] {
        QCoreApplication::processEvents();
        return panel.bits == 0x800;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(5)));
  // Looking the task up by id must not leave a reference behind.
  EXPECT_EQ(refs(task), base);
  task->RemView(1, &panel);
}

TEST_F(MainDlgTest, ALanguageChangeRebuildsTheUserInterface) {
  CQnConsole& dlg = open();
  ASSERT_FALSE(ui_->tabCtrl().tabs().empty());
  // A QPointer becomes null when its widget is destroyed. Comparing addresses would prove less,
  // because a new widget may be given the address of the old one.
  QPointer<QWidget> rootBefore = ui_->tabCtrl().tabs()[0]->page;
  QPointer<QMenuBar> menuBefore = ui_->MainMenu();
  ASSERT_TRUE(rootBefore && menuBefore);
  // The last argument is the new locale. Other tests send the same broadcast with 0, which asks
  // for no language change.
  plat::ui::sendWindowMessage(&dlg, WM_VIEW_BROADCAST, 1, 1033);
  EXPECT_EQ(host_.count("language 1033"), 1);
  EXPECT_TRUE(ui_->uiFlags() & UI_READY);
  // The old windows went and new ones were built.
  EXPECT_TRUE(rootBefore.isNull());
  EXPECT_TRUE(menuBefore.isNull());
  EXPECT_NE(ui_->rootWindow(), nullptr);
  ASSERT_NE(ui_->MainMenu(), nullptr);
  // A widget added to a parent that is already visible stays hidden until it is shown, so the
  // rebuild has to show the new menu bar itself.
  EXPECT_TRUE(ui_->MainMenu()->isVisible());
  EXPECT_TRUE(dlg.windowTitle().startsWith("Quarn32 version "));
}

TEST_F(MainDlgTest, SecondStartRunsItsWordsAsTasks) {
  open();
  // No server client here: each name is a task that cannot be found.
  dlg_->OnHandover(CDS_INSTANCE_PARAMS, {"first", "second"});
  // Neither an empty list nor an unknown kind of handover may start anything; the total of two
  // errors below covers both.
  dlg_->OnHandover(CDS_INSTANCE_PARAMS, {});
  dlg_->OnHandover(7, {"ignored"});
  EXPECT_EQ(host_.count("error 22235 " + std::to_string(ERROR_QN_TASK_NOT_FOUND) + " first"), 1);
  EXPECT_EQ(host_.count("error 22235 " + std::to_string(ERROR_QN_TASK_NOT_FOUND) + " second"), 1);
  EXPECT_EQ(host_.count("error"), 2);
  // PATH_MAX counts the terminating null, so a name of that many characters is one too long. It is
  // refused with code 206 and an empty text.
  dlg_->RunTaskNames({std::string(PATH_MAX, 'x')});
  EXPECT_EQ(host_.count("error 22235 206 "), 1);
}

}  // namespace

namespace {

TEST_F(MainDlgTest, TheOemTextIsTheStatusBarsDefaultTipWithItsLineBreaks) {
  // The profile holds a backslash and an "n" as two characters, and the window turns each pair
  // into a line break. The text is written before open() so that the new window finds it.
  ASSERT_TRUE(qnscfgWriteProfileString("Common", "OEMText", "Line one\\nLine two\\n"));
  CQnConsole& dlg = open();
  EXPECT_EQ(dlg.oemText(), "Line one\nLine two\n");
  CStatus* status = dlg.statusBar();
  // Samples the middle row every 4 pixels. Where a field has a tip of its own (an id other than 0)
  // that tip must not be empty; everywhere else the OEM text must appear.
  for (int x = 1; x < status->width(); x += 4) {
    const QPoint at(x, status->height() / 2);
    const QString tip = tip_.TipText(status, at);
    if (status->TipIdAt(at) == 0)
      EXPECT_EQ(tip.toStdString(), dlg.oemText()) << x;
    else
      EXPECT_FALSE(tip.isEmpty()) << x;
  }
  qnscfgWriteProfileString("Common", "OEMText", "");
}

TEST_F(MainDlgTest, ReadMeComesFromTheLanguageFolderInUse) {
  CQnConsole& dlg = open();
  const std::string ro = orxGetROFolder();
  // A named folder leads to the file inside it, an empty name to the file directly in the
  // read-only folder, and a name that climbs out with ".." is refused with an error.
  const struct {
    const char* folder;  // [Common] LangFolder0409; the console runs in English
    std::string shown;   // the file asked for, or "" when refused
  } cases[] = {
      {"English", ro + "/English/ReadMe.txt"},
      {"", ro + "/ReadMe.txt"},
      {"../other", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(qnscfgWriteProfileString("Common", "LangFolder0409", c.folder));
    // Emptied for each case, so calls[0] is the line written by this command and not one from
    // opening the window.
    host_.calls.clear();
    dlg.OnCommand(32900);
    if (c.shown.empty()) {
      EXPECT_EQ(host_.count("file "), 0) << c.folder;
      EXPECT_EQ(host_.count("error "), 1) << c.folder;
    } else {
      ASSERT_EQ(host_.count("file "), 1) << c.folder;
      // Both sides are normalised, so a doubled slash or a "." from joining the parts makes no
      // difference.
      EXPECT_EQ(std::filesystem::path(host_.calls[0].substr(5)).lexically_normal(),
                std::filesystem::path(c.shown).lexically_normal());
    }
  }
  qnscfgWriteProfileString("Common", "LangFolder0409", "");
}

TEST_F(MainDlgTest, APassiveEditIgnoresClicks) {
  open();
  CPassiveEdit edit(dlg_.get());
  edit.setText("read only text");
  edit.resize(200, 24);
  edit.show();
  edit.setCursorPosition(0);
  // The click lands near the right end of a 200 pixel wide field. An ordinary line edit would move
  // its cursor towards the end of the text; here it has to stay at 0.
  QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(190, 12));
  EXPECT_EQ(edit.cursorPosition(), 0);
  EXPECT_TRUE(edit.isReadOnly());
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10),
                         edit.mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(&edit, &menu);
  // An event that is not accepted travels on to the parent, and the console opens its View menu on
  // a right click. The edit has to consume it for no popup to appear.
  EXPECT_TRUE(menu.isAccepted());
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(MainDlgTest, StartupLoginLogsInToEachComputerAndForgetsThePassword) {
  g_pCommandLine = new CConsoleCommandLine;
  // The list splits into "a", an empty entry and "b", with nothing after the last separator. That
  // makes two logins, and the upper case of the switch does not matter.
  g_pCommandLine->ParseCommandLine({"-ENH:a;;b;", "-user:u", "-pass:secret"});
  open();
  plat::ui::sendWindowMessage(dlg_.get(), WM_STARTUP_LOGIN, 0, 0);
  // The empty entry cannot be resolved and is skipped.
  EXPECT_EQ(host_.count("login u secret"), 2);
  // The password must not stay in the command line object once the logins have used it.
  EXPECT_EQ(g_pCommandLine->loginPassword, "");
  EXPECT_EQ(host_.count("error"), 0);
}

TEST_F(MainDlgTest, AStartupLoginNamesAPasswordFileOthersMayRead) {
  const std::string file = (kEnv->root() / "readable_password").string();
  std::ofstream(file) << "secret\n";
  // Sets the permissions outright, independent of the umask: the owner may read and write, and
  // others may read, which is what the login must refuse.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::others_read);
  g_pCommandLine = new CConsoleCommandLine;
  g_pCommandLine->ParseCommandLine({"-enh:a", "-user:u", "-pass:@" + file});
  open();
  // The refusal names the switch and the file, with code 5, and no login is tried with the file's
  // content.
  plat::ui::sendWindowMessage(dlg_.get(), WM_STARTUP_LOGIN, 0, 0);
  EXPECT_EQ(host_.count("error 22235 5 pass:@" + file), 1);
  EXPECT_EQ(host_.count("login u secret"), 0);
}

}  // namespace

namespace {

// Counts the WM_VIEW_BROADCAST codes posted to it.
class BroadcastRecorder : public QObject {
 public:
  bool event(QEvent* e) override {
    if (auto* m = plat::ui::asWindowMessage(e)) {
      if (m->message == qn::uikit::WM_VIEW_BROADCAST) codes.push_back(m->wParam);
      return true;
    }
    return QObject::event(e);
  }
  std::vector<plat::ui::WPARAM> codes;
};

TEST_F(MainDlgTest, ClosingATaskAsksAndDeletesOnlyTheFileItsWorkerProcessed) {
  open();
  BroadcastRecorder views;
  // The recorder lives on the stack, so RemView at the end must take it out again.
  ui_->AddView(0, &views);
  namespace fs = std::filesystem;
  const fs::path processed = kEnv->root() / "processed.batch";
  const fs::path named = kEnv->root() / "named.batch";
  CConsoleTask* task = attach(consoletest::FakeServer::kTask, named.c_str());
  // Gives every round the same start: flags replaced, logs emptied, and both files written again
  // because an earlier round may have deleted one. processEvents at the end delivers the
  // broadcasts that the request posted.
  const auto closeRequest = [&](u32 flags, int answer) {
    task->ClearRecordFlags(0xFFFF);
    task->SetRecordFlags(flags);
    ui_->answer = answer;
    ui_->boxes.clear();
    server_.calls.clear();
    views.codes.clear();
    std::ofstream(processed) << "x";
    std::ofstream(named) << "x";
    plat::ui::sendWindowMessage(dlg_.get(), WM_UI_REQUEST, 7,
                                reinterpret_cast<plat::ui::LPARAM>(task));
    QCoreApplication::processEvents();
  };
  using Calls = std::vector<std::string>;

  // A running task is paused for the question; "no" lets it go on and closes nothing.
  closeRequest(TASKREC_RUNNING, 7);
  EXPECT_EQ(server_.calls, (Calls{"pause 42", "continue 42"}));
  EXPECT_EQ(ui_->boxes.size(), 1u);
  EXPECT_TRUE(views.codes.empty());

  // A batch task whose name is a file, but no worker of ours processed it: nothing is offered
  // for deletion and the file stays.
  closeRequest(TASKREC_BATCH, 6);
  EXPECT_TRUE(ui_->boxes.empty()) << ::testing::PrintToString(ui_->boxes);
  EXPECT_TRUE(fs::exists(named));
  // The code 0x10 is the sign that the task was closed; the rounds answered with no expect an
  // empty list.
  EXPECT_EQ(views.codes, (std::vector<plat::ui::WPARAM>{0x10}));

  // The worker's file is offered and deleted on yes; the file the name gives stays.
  workers_->RecordTaskFile(task, processed.string());
  closeRequest(TASKREC_BATCH, 6);
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_NE(ui_->boxes[0].find(processed.string()), std::string::npos) << ui_->boxes[0];
  EXPECT_FALSE(fs::exists(processed));
  EXPECT_TRUE(fs::exists(named));
  // Removes the link between task and file, so the last round has only the found records to ask
  // about.
  workers_->ForgetTask(task);

  // Found records: "no" keeps the results.
  task->foundCount = 3;
  closeRequest(0, 7);
  EXPECT_EQ(ui_->boxes.size(), 1u);
  EXPECT_TRUE(views.codes.empty());
  task->foundCount = 0;
  ui_->RemView(0, &views);
}

TEST_F(MainDlgTest, RunOrStopRequestSaysWhatFailedAndKeepsAPausedTaskPaused) {
  open();
  CConsoleTask* task = attach(consoletest::FakeServer::kTask, "Scan");
  using Calls = std::vector<std::string>;
  // start is 0 to stop and 1 to start; failing names the server call that returns 5. A stop pauses
  // the task for the question, and "continue" follows only if the task was not paused before. When
  // the stop itself fails, the task is continued as well. A failed prepare is followed by close
  // and continue.
  const struct {
    const char* name;
    plat::ui::WPARAM start;
    u32 flags;
    int answer;
    const char* failing;
    Calls calls;
    const char* error;  // "" for none
  } cases[] = {
      {"stop declined, paused before",
       0,
       TASKREC_RUNNING | TASKREC_PAUSED,
       7,
       "",
       {"pause 42"},
       ""},
      {"stop fails",
       0,
       TASKREC_RUNNING,
       6,
       "stop",
       {"pause 42", "stop 42", "continue 42"},
       "error 22240 5 Scan"},
      {"start fails",
       1,
       0,
       6,
       "prepare",
       {"prepare 42", "close 42", "continue 42"},
       "error 22235 5 Scan"},
  };
  for (const auto& c : cases) {
    task->ClearRecordFlags(0xFFFF);
    task->SetRecordFlags(c.flags);
    server_.failing.clear();
    // An empty name means that no call fails. The map is cleared first, since a failure set for
    // one case would otherwise remain for the next.
    if (*c.failing) server_.failing[c.failing] = 5;
    server_.calls.clear();
    host_.calls.clear();
    ui_->answer = c.answer;
    comRefTask(task->Record(), 1);
    const int before = refs(task);
    plat::ui::sendWindowMessage(dlg_.get(), WM_TASK_RUN_STOP, c.start,
                                reinterpret_cast<plat::ui::LPARAM>(task));
    // before already contains the request's own reference, so a handler that gives it back leaves
    // one less, on the failing paths too.
    EXPECT_EQ(refs(task), before - 1) << c.name;
    EXPECT_EQ(server_.calls, c.calls) << c.name;
    EXPECT_EQ(host_.count("error"), *c.error ? 1 : 0) << c.name;
    if (*c.error) {
      EXPECT_EQ(host_.count(c.error), 1) << c.name << ::testing::PrintToString(host_.calls);
    }
  }
  server_.failing.clear();
}

TEST_F(MainDlgTest, TabInAPanelWalksItsControlsThenTheNextPane) {
  CQnConsole& dlg = open();
  dlg.SetUIKind("_Simple20");
  CSimpleButtons* panel = nullptr;
  for (QWidget* w : dlg.findChildren<QWidget*>())
    if (auto* buttons = dynamic_cast<CSimpleButtons*>(w)) panel = buttons;
  ASSERT_NE(panel, nullptr);
  // The panel's direct children in the order they were created, reduced to those that Tab can
  // reach. The loop below expects the keyboard to follow this order.
  std::vector<QWidget*> controls;
  for (QWidget* c : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if ((c->focusPolicy() & Qt::TabFocus) && c->isEnabled() && c->isVisible())
      controls.push_back(c);
  ASSERT_GE(controls.size(), 2u);
  controls[0]->setFocus();
  // The walk may begin only when the first control really has the keyboard; each Tab then goes to
  // the widget that holds it at that moment.
  ASSERT_TRUE(qn::test::pollUntil([&] { return QApplication::focusWidget() == controls[0]; },
                                  std::chrono::seconds(30)));
  for (size_t i = 1; i < controls.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), controls[i]) << i;
  }
  // After the last control the frame's other pane takes the keyboard; the console stays.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_FALSE(panel->isAncestorOf(focus)) << focus->metaObject()->className();
  EXPECT_TRUE(dlg.clientArea()->isAncestorOf(focus)) << focus->metaObject()->className();
  EXPECT_TRUE(dlg.isVisible());
}

TEST_F(MainDlgTest, ResultsOfASimpleConsoleRunOpenTheVersion2Layout) {
  CQnConsole& dlg = open();
  dlg.SetUIKind("_Simple20");
  ASSERT_EQ(ui_->uiKind(), "_Simple20");
  CConsoleTask* task = attach(consoletest::FakeServer::kTask, "Scan");
  const int base = refs(task);
  // Declined: the layout stays.
  ui_->answer = 7;
  comRefTask(task->Record(), 1);
  plat::ui::sendWindowMessage(&dlg, WM_UI_REQUEST, 0, reinterpret_cast<plat::ui::LPARAM>(task));
  EXPECT_EQ(refs(task), base);
  EXPECT_EQ(ui_->uiKind(), "_Simple20");
  // Accepted: the layout of version 2 shows the results; once its views (which follow the task)
  // are gone, the request's reference is back too.
  ui_->answer = 6;
  comRefTask(task->Record(), 1);
  plat::ui::sendWindowMessage(&dlg, WM_UI_REQUEST, 0, reinterpret_cast<plat::ui::LPARAM>(task));
  // The boxes are not cleared in between: one question for the declined request and one for the
  // accepted one.
  EXPECT_EQ(ui_->boxes.size(), 2u);
  EXPECT_EQ(ui_->uiKind(), "_Enhanced20");
  EXPECT_TRUE(ui_->uiFlags() & UI_READY);
  ui_->DestroyUI(true);
  EXPECT_EQ(refs(task), base);
}

TEST_F(MainDlgTest, RightClickOnTheWindowOpensTheViewMenu) {
  CQnConsole& dlg = open();
  // A point at the left edge that no child covers, as the next line checks. A click on a child
  // would go to that child and not to the window.
  const QPoint surface(1, dlg.height() / 2);
  ASSERT_EQ(dlg.childAt(surface), nullptr);
  for (u32 noPictures : {0u, 2u}) {
    // The value 2 in word 36 switches pictures off, so the menu must still list the command but
    // show it disabled.
    g_pConfigData->SetDWord(36, noPictures);
    QTest::mouseClick(&dlg, Qt::RightButton, {}, surface);
    QWidget* popup = nullptr;
    ASSERT_TRUE(qn::test::pollUntil(
        [&] {
          QApplication::processEvents();
          return (popup = QApplication::activePopupWidget()) != nullptr;
        },
        std::chrono::seconds(30)));
    auto* menu = qobject_cast<QMenu*>(popup);
    ASSERT_NE(menu, nullptr);
    QAction* pictures = plat::ui::findCommand(menu, kCmdPictures);
    ASSERT_NE(pictures, nullptr);
    EXPECT_EQ(pictures->isEnabled(), noPictures == 0);
    // Closed before the next round, or the wait there could find this menu again and check its old
    // state.
    menu->close();
  }
  g_pConfigData->SetDWord(36, 0);
}

TEST_F(MainDlgTest, SettingsChangeKeepsTheWindowWithin640By480WhenAsked) {
  CQnConsole& dlg = open();
  dlg.resize(900, 700);
  plat::ui::sendWindowMessage(&dlg, WM_VIEW_BROADCAST, 1, 0);
  // With word 40 at 0 the broadcast leaves a large window alone, which shows that the limit
  // checked below comes from the setting.
  EXPECT_EQ(dlg.size(), QSize(900, 700));
  g_pConfigData->SetDWord(40, 1);
  plat::ui::sendWindowMessage(&dlg, WM_VIEW_BROADCAST, 1, 0);
  EXPECT_LE(dlg.width(), 640);
  EXPECT_LE(dlg.height(), 480);
  // Both broadcasts carried locale 0, so no language may be reloaded.
  EXPECT_EQ(host_.count("language"), 0);
  g_pConfigData->SetDWord(40, 0);
}

TEST_F(MainDlgTest, StartupLoginWarnsOfMissingOrOldDefinitionsOfTheLocalServer) {
  // Local only for this test: the other tests of the window see no local server.
  static _SComputer* const home = qn::shared::addServer(0, 0, "HOME");
  home->flags |= COMPUTER_LOCAL;
  open();
  // Time 0 stands for missing definitions, 5 is below the fake host's limit of 1000 and counts as
  // old, and 5000 is recent enough for no warning.
  const struct {
    u32 time;
    const char* shown;  // a text the warning holds; null for none
  } cases[] = {{0, ""}, {5, "HOME"}, {5000, nullptr}};
  for (const auto& c : cases) {
    home->definitionsTime = c.time;
    // The flag is set with a warning and has to be cleared for each case, so that the first
    // warning does not silence the second.
    home->flags &= ~COMPUTER_QDF_WARNED;
    ui_->boxes.clear();
    plat::ui::sendWindowMessage(dlg_.get(), WM_STARTUP_LOGIN, 0, 0);
    ASSERT_EQ(ui_->boxes.size(), c.shown ? 1u : 0u) << c.time;
    if (c.shown) {
      // An empty text is found in any string, so for time 0 only the number of boxes is really
      // checked.
      EXPECT_NE(ui_->boxes[0].find(c.shown), std::string::npos) << ui_->boxes[0];
      EXPECT_TRUE(home->flags & COMPUTER_QDF_WARNED) << c.time;
    }
  }
  // The entry stays in the shared list, so it must stop being local before other tests open a
  // window.
  home->flags &= ~COMPUTER_LOCAL;
}

}  // namespace
