// The main window offscreen over a fake task control: the areas a start scans, the close and
// switch questions, second starts, the compact strip and the panel, notices, the menu's greying,
// the resident button and the saved place.
#include "ui/lite/simple_main.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "core/tests/poll_until.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/shared/ui/tests/settings_test_env.h"
#include "platform/ui/menus.h"
#include "platform/ui/window_message.h"
#include "ui/lite/window_host.h"

namespace {

// Drives the main window through button commands and messages and checks what it shows and what it
// asks of its host. FakeMainHost keeps the scan state in stateWord, answers questions from a queue
// and logs the calls whose order matters. Its stop() does not clear the running bit, so a test
// ends a scan itself by setting stateWord to 0 and then sending SIMPLE_TASK_ENDED. The fixture
// sets up the settings environment once for all tests, and windows made within one test share the
// host and its logs.
class FakeMainHost : public SimpleMainHost {
 public:
  // A key that was never set reads as 0, meaning no restriction, and the lookup does not add it to
  // the map.
  int clientInt(const char* key) override { return ints.count(key) ? ints[key] : 0; }
  std::string clientList(const char* key, u32) override { return lists[key]; }
  std::string oemText() override { return oem; }
  bool memoryTestAvailable() override { return memoryTest; }
  bool loginHidden() override { return false; }
  bool driveBRemovable() override { return false; }
  std::string residentTaskName() override { return residentName; }
  void storeUiKind(const char* kind) override { uiKind = kind; }
  bool releaseOnClose() override { return false; }
  // Answers are taken from the front of the queue, 6 for yes and 7 for no. With the queue empty
  // the answer is yes, so a test only queues the answers that matter to it.
  int confirm(u32 code, QWidget*) override {
    questions.push_back(code);
    if (answers.empty()) return 6;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  void errorMessage(u32, u32, u32 id, QWidget*, const std::string&) override {
    errors.push_back(id);
  }
  void playSound(const char*) override {}
  void checkDefinitions(QWidget*) override {}
  u32 state() override { return stateWord; }
  bool unhandledFindings() override { return unhandled; }
  bool hasFindings() override { return findings; }
  SimpleStatistics statistics() override { return counts; }
  // Each call replaces the paths and flags of the one before; prepared is the count that shows
  // whether a scan was really set up.
  u32 prepareTask(const std::vector<std::string>& p, u32 flags) override {
    paths = p;
    areaFlags = flags;
    ++prepared;
    return 0;
  }
  u32 start() override {
    stateWord |= kSimpleRunning;
    return 0;
  }
  u32 pause() override {
    stateWord |= kSimplePaused;
    calls.push_back("pause");
    return 0;
  }
  u32 resume() override {
    stateWord &= ~kSimplePaused;
    calls.push_back("continue");
    return 0;
  }
  u32 stop() override {
    calls.push_back("stop");
    return 0;
  }
  void clean() override { calls.push_back("clean"); }
  void scanEnded() override {}
  void timer() override {}
  u32 login(QWidget*) override { return 0; }
  void requestTaskList() override { ++taskListRequests; }
  bool residentRunning() override { return resident; }
  // Reports success even when monitorTakes is false, so the window can learn the truth only by
  // asking residentRunning().
  u32 startResident() override {
    resident = monitorTakes;
    return 0;
  }
  void abandonResident() override { calls.push_back("abandon"); }
  u32 stopResident() override {
    resident = false;
    return 0;
  }
  // The hook runs while the window is in the middle of closing, which lets a test try something at
  // that very moment.
  void beginClosing(u32) override {
    calls.push_back("closing");
    if (whileClosing) whileClosing();
  }
  void setReleaseOption() override {}
  // The hook plays the part of the user changing settings while the dialog is open. The result is
  // true either way, so the window has to find out by itself what changed.
  bool programSettings(QWidget*) override {
    if (settingsChange) settingsChange();
    return true;
  }
  bool startConsole() override { return true; }
  void showAbout(QWidget*) override {}
  void reloadLanguage(u32, bool* changed) override { *changed = languageChanges; }
  void modifyClientFlags(u32 set, u32 clear) override {
    calls.push_back("flags " + std::to_string(set) + " " + std::to_string(clear));
  }
  void createIntegrityDatabase() override { ++databases; }
  bool flowHelpOpen() override { return helpOpen; }
  void openFlowHelp(QWidget*) override {
    helpOpen = true;
    help.push_back("open");
  }
  // Logged only if the pane was open, so a needless close leaves no entry.
  void closeFlowHelp() override {
    if (helpOpen) help.push_back("close");
    helpOpen = false;
  }
  // A help request opens the pane too, but logs "show" and not "open", which keeps the two ways in
  // apart.
  void showHelp(QWidget*, u32 wParam, std::uintptr_t lParam) override {
    helpOpen = true;
    help.push_back("show " + std::to_string(wParam) + " " + std::to_string(lParam));
  }

  std::map<std::string, int> ints;
  std::map<std::string, std::string> lists;
  std::string oem, uiKind, residentName = "Resident";
  std::function<void()> settingsChange, whileClosing;
  int taskListRequests = 0;
  bool memoryTest = true, unhandled = false, findings = false, resident = false,
       monitorTakes = true;
  SimpleStatistics counts{};
  bool languageChanges = false, helpOpen = false;
  std::vector<std::string> help;
  u32 stateWord = 0, areaFlags = 0;
  int prepared = 0, databases = 0;
  std::vector<std::string> paths, calls;
  std::vector<u32> questions, errors;
  std::deque<int> answers;
};

// Returns an empty list and not an empty optional, so the custom tree is told that there are no
// connected folders.
class NoAreas : public CustomAreasHost {
 public:
  std::optional<std::vector<ConnectedFolder>> connectedFolders() override {
    return std::vector<ConnectedFolder>{};
  }
  std::string customSetting() override { return {}; }
};

// Builds windows over one host and one store. scope_ is declared first and so is destroyed last,
// which keeps the resource chain current for as long as the other members live.
class LiteMainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(
        qn::test::setUpSettingsEnv("/tmp/qnlitemainXXXXXX", dir_, modules_, chain_));
  }
  static void TearDownTestSuite() { qn::test::tearDownSettingsEnv(dir_, modules_, chain_); }

  // OnInitDialog runs before show(), so host values that restrict buttons or fill tooltips at
  // start-up must be set before this call.
  std::unique_ptr<CSimpleMainDlg> makeWindow() {
    auto w = std::make_unique<CSimpleMainDlg>(store_, nullptr, host_, listHost_, texts_, areas_,
                                              pictures_);
    EXPECT_TRUE(w->OnInitDialog());
    w->show();
    return w;
  }
  void click(CSimpleMainDlg& w, u32 id) { w.dispatchCommand(id); }
  // The event is sent, not queued: the window has handled it when this returns, and the caller can
  // check the result at once.
  void post(CSimpleMainDlg& w, u32 message, u32 wParam, u32 lParam = 0,
            const std::string& name = {}) {
    SimpleMessageEvent event({message, wParam, lParam, name, {}});
    QCoreApplication::sendEvent(&w, &event);
  }

  plat::ui::ChainScope scope_{chain_};
  CSimpleFoundList store_;
  FakeMainHost host_;
  ResultListHost listHost_;
  ResultTextSource texts_;
  NoAreas areas_;
  LitePictures pictures_;
  static inline std::string dir_;
  static inline plat::ui::ResourceChain chain_;
  static inline std::vector<std::unique_ptr<plat::ResourceModule>> modules_;
};

TEST_F(LiteMainWindow, StartWithNoButtonOnScansTheLocalDrives) {
  auto w = makeWindow();
  EXPECT_EQ(w->size(), QSize(368, 220));
  EXPECT_EQ(w->StatusText(), " Choose areas and press \"Start\"");
  // What Start scans shows beforehand: the local drives, as the default area.
  EXPECT_TRUE(w->Skin(kMainLocal).On());
  // With the area set to the default, the host gets the local-drives flag and no paths.
  click(*w, kMainStart);
  EXPECT_EQ(host_.areaFlags, kAreaLocal);
  EXPECT_TRUE(host_.paths.empty());
  EXPECT_TRUE(w->Skin(kMainLocal).On());
  EXPECT_TRUE(w->Skin(kMainStart).On());
  for (u32 id : {kMainLocal, kMainDiskette, kMainRemote, kMainRemovable, kMainCustom})
    EXPECT_FALSE(w->Skin(id).Button()->isEnabled()) << id;
  EXPECT_EQ(w->Panel()->Current(), kPanelStatistics);

  // A second press while it runs starts nothing.
  click(*w, kMainStart);
  EXPECT_EQ(host_.prepared, 1);

  // The end: the start button off, the area kept for the next Start, the buttons enabled again,
  // the status by the findings, the counts and whether the scan was stopped.
  const auto setWord = [this](size_t at, u32 v) {
    // Writes the value as four bytes, lowest first; 9 at offset 44 is stored as 9, 0, 0, 0.
    for (size_t i = 0; i < 4; ++i) host_.counts[at + i] = static_cast<u8>(v >> (8 * i));
  };
  setWord(40 + 4, 9);  // the job's checked files
  // The running bit must be gone before the end is announced, because the fake host never clears
  // it by itself.
  host_.stateWord = 0;
  post(*w, WM_SIMPLE_TASK, SIMPLE_TASK_ENDED);
  EXPECT_FALSE(w->Skin(kMainStart).On());
  EXPECT_TRUE(w->Skin(kMainLocal).On());
  EXPECT_TRUE(w->Skin(kMainRemote).Button()->isEnabled());
  EXPECT_EQ(w->StatusText(), " Scanning finished. No virus found...");
  // Files left out, or none checked, are said instead.
  const struct {
    u32 checked, type, errors;
    const char* text;
  } ends[] = {
      {9, 2, 0, " No virus found in 9 files; not checked: 2 by type, 0 by size, 0 by error"},
      // Nothing checked: no "no virus found" at all.
      {0, 2, 0, " Checked: 0 files. Not checked: 2 by type, 0 by size, 0 by error."},
      {9, 0, 1, " No virus found in 9 files; not checked: 0 by type, 0 by size, 1 by error"},
  };
  // Each round overwrites the checked, type and error counts, so nothing is left from the round
  // before; the count by size is never written and stays 0. No new scan is needed, as the end
  // message alone makes the window build its status again.
  for (const auto& e : ends) {
    setWord(40 + 4, e.checked);
    setWord(0, e.type);
    setWord(40 + 20, e.errors);
    post(*w, WM_SIMPLE_TASK, SIMPLE_TASK_ENDED);
    EXPECT_EQ(w->StatusText(), e.text);
  }
  click(*w, kMainStart);
  host_.stateWord = 0;
  // The last argument, 1, marks a scan that was stopped. The counts still hold one error from the
  // last round, but the text for a stop does not mention it.
  post(*w, WM_SIMPLE_TASK, SIMPLE_TASK_ENDED, 1);
  EXPECT_EQ(w->StatusText(), " Scanning stopped. No virus found before the stop.");
}

TEST_F(LiteMainWindow, TheDefaultAreaGivesWayToAChosenOne) {
  auto w = makeWindow();
  // Local was on only as the default, so the first area chosen by hand switches it off.
  click(*w, kMainRemote);
  EXPECT_FALSE(w->Skin(kMainLocal).On());
  click(*w, kMainRemote);  // nothing chosen: the default again
  EXPECT_TRUE(w->Skin(kMainLocal).On());
  click(*w, kMainLocal);  // it stays: Start would scan it all the same
  EXPECT_TRUE(w->Skin(kMainLocal).On());
  // Chosen by hand beside another area, the local drives stay when a further one comes.
  click(*w, kMainRemote);
  // This press makes the local drives a choice of the user. Without it the next area would find
  // Local switched off, as after the first press above.
  click(*w, kMainLocal);
  click(*w, kMainRemovable);
  EXPECT_TRUE(w->Skin(kMainLocal).On());
  EXPECT_TRUE(w->Skin(kMainRemote).On());
}

TEST_F(LiteMainWindow, AreaListsAndRestrictions) {
  // Both values are set before the window is made, because the button's state and the tooltip are
  // checked right after start-up.
  host_.lists["SA_Remote"] = "/net/a;/net/b";
  host_.ints["SB_Diskette"] = 1;
  auto w = makeWindow();
  EXPECT_FALSE(w->Skin(kMainDiskette).Button()->isEnabled());
  EXPECT_EQ(w->Skin(kMainRemote).Button()->toolTip(), "/net/a;/net/b");
  click(*w, kMainRemote);
  click(*w, kMainStart);
  // A configured list takes the place of the area's flag: the text is split at the semicolon into
  // two paths, and the flags stay 0.
  EXPECT_EQ(host_.areaFlags, 0u);
  EXPECT_EQ(host_.paths, (std::vector<std::string>{"/net/a", "/net/b"}));
  EXPECT_FALSE(w->Skin(kMainLocal).On());
}

TEST_F(LiteMainWindow, UnhandledFindingsAskBeforeANewScan) {
  host_.unhandled = true;
  // The answer is no, so nothing may be prepared and the start button must not stay pressed.
  host_.answers = {7};
  auto w = makeWindow();
  click(*w, kMainStart);
  EXPECT_EQ(host_.questions, std::vector<u32>{12});
  EXPECT_EQ(host_.prepared, 0);
  EXPECT_FALSE(w->Skin(kMainStart).On());
}

TEST_F(LiteMainWindow, CloseDuringAScanAsksAndNoContinues) {
  auto w = makeWindow();
  click(*w, kMainStart);
  host_.answers = {7};
  // The scan is paused before the question is asked and resumed after a no, so it does not run on
  // while the user decides.
  EXPECT_FALSE(w->RequestClose());
  EXPECT_EQ(host_.questions, std::vector<u32>{11});
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"pause", "continue"}));
  EXPECT_EQ(host_.stateWord & kSimplePaused, 0u);
  EXPECT_FALSE(w->Flags() & kUiPaused);

  // Yes ends the window: the scan is stopped and cleaned before the task control closes.
  host_.calls.clear();
  // No answer is queued this time, so the question gets a yes.
  EXPECT_TRUE(w->RequestClose());
  EXPECT_EQ(host_.calls,
            (std::vector<std::string>{"pause", "flags 32 0", "stop", "clean", "closing"}));
}

TEST_F(LiteMainWindow, SecondStart) {
  auto w = makeWindow();
  w->OnSecondStart(1368, {"/data/one", "/data/two words"});
  EXPECT_EQ(host_.paths, (std::vector<std::string>{"/data/one", "/data/two words"}));
  EXPECT_EQ(host_.areaFlags, 0u);
  // The first scan still runs, so these paths are refused with message 22048 and must not replace
  // the ones kept as the custom area.
  w->OnSecondStart(1368, {"/data/three"});
  EXPECT_EQ(host_.errors, std::vector<u32>{22048});
  EXPECT_EQ(host_.prepared, 1);
  // The paths are the custom area, shown on its button, and what the next Start scans.
  EXPECT_TRUE(w->Skin(kMainCustom).On());
  EXPECT_FALSE(w->Skin(kMainLocal).On());
  EXPECT_EQ(w->Skin(kMainCustom).Button()->toolTip(), "/data/one\n/data/two words");
  host_.stateWord = 0;
  post(*w, WM_SIMPLE_TASK, SIMPLE_TASK_ENDED);
  // Cleared so that the next check can only pass if Start hands the kept paths over again.
  host_.paths.clear();
  click(*w, kMainStart);
  EXPECT_EQ(host_.paths, (std::vector<std::string>{"/data/one", "/data/two words"}));
  EXPECT_EQ(host_.areaFlags, 0u);
  EXPECT_EQ(host_.prepared, 2);

  // Set while the window already exists, so the restriction has to be read anew at each second
  // start. The state word is cleared as well, which leaves the restriction as the only reason to
  // refuse.
  host_.ints["SB_CmdLine"] = 1;
  host_.stateWord = 0;
  CSimpleMainDlg::PostSecondStart(w.get(), 1368, {"/data/four"});
  // PostSecondStart only queues the request; it is carried out when the event loop runs here.
  QCoreApplication::processEvents();
  EXPECT_EQ(host_.errors, (std::vector<u32>{22048, 22049}));
  EXPECT_EQ(host_.prepared, 2);
}

TEST_F(LiteMainWindow, NoScanStartsWhileTheWindowCloses) {
  auto w = makeWindow();
  // The request arrives from inside beginClosing, while RequestClose is still on the stack. No
  // scan runs at that point, so only the closing state can hold it back.
  host_.whileClosing = [&] { w->OnSecondStart(1368, {"/data/late"}); };
  EXPECT_TRUE(w->RequestClose());
  EXPECT_EQ(host_.prepared, 0);
}

TEST_F(LiteMainWindow, CommandLinePathsStartAtOnceUnlessRestricted) {
  {
    auto w = std::make_unique<CSimpleMainDlg>(store_, nullptr, host_, listHost_, texts_, areas_,
                                              pictures_);
    w->SetStartPaths({"/tmp/x"});
    // The scan begins during OnInitDialog, before the window has been shown.
    ASSERT_TRUE(w->OnInitDialog());
    EXPECT_EQ(host_.paths, std::vector<std::string>{"/tmp/x"});
  }
  host_.stateWord = 0;
  host_.ints["SB_CmdLine"] = 1;
  auto w = std::make_unique<CSimpleMainDlg>(store_, nullptr, host_, listHost_, texts_, areas_,
                                            pictures_);
  w->SetStartPaths({"/tmp/y"});
  ASSERT_TRUE(w->OnInitDialog());
  // The count is still 1 from the first window, as both use the same host; the second window added
  // only the error.
  EXPECT_EQ(host_.prepared, 1);
  EXPECT_EQ(host_.errors, std::vector<u32>{22049});
}

TEST_F(LiteMainWindow, FirstFindingInTheCompactStripOpensThePanelKeepingTheHeight) {
  auto w = makeWindow();
  click(*w, kMainCompact);
  EXPECT_EQ(w->size(), QSize(368, 28));
  EXPECT_TRUE(w->Skin(kMainSmallStart).Button()->isVisibleTo(w.get()));
  EXPECT_FALSE(w->Skin(kMainHelp).Button()->isVisibleTo(w.get()));
  // The strip's own start button gives the same command effect as the large one, so a scan is
  // running when the messages below arrive.
  click(*w, kMainSmallStart);
  post(*w, WM_SIMPLE_RESULT, SIMPLE_RESULT_OBJECT, 0, "/data/a.com");
  EXPECT_EQ(w->StatusText(), " /data/a.com");
  post(*w, WM_SIMPLE_RESULT, SIMPLE_RESULT_FOUND, 0);
  // The finding only marks the panel as open. The strip keeps its 28 rows, and the panel takes up
  // space once the strip is left: 220 + 260 = 480.
  EXPECT_TRUE(w->Flags() & kUiPanel);
  EXPECT_EQ(w->height(), 28);
  // Leaving the strip shows the open panel.
  click(*w, kMainCompact);
  EXPECT_EQ(w->size(), QSize(368, 480));
  EXPECT_FALSE(w->Skin(kMainSmallStart).Button()->isVisibleTo(w.get()));
}

TEST_F(LiteMainWindow, PanelEnlargedAndPause) {
  auto w = makeWindow();
  click(*w, kMainDetails);
  EXPECT_EQ(w->size(), QSize(368, 480));
  EXPECT_TRUE(w->Skin(kMainDetails).On());
  // Enlarging doubles the width from 368 to 736 and leaves the height alone. The panel keeps its
  // place below the first 220 rows and its height of 260.
  w->SetEnlarged(true);
  EXPECT_EQ(w->size(), QSize(736, 480));
  EXPECT_EQ(w->Panel()->geometry(), QRect(0, 220, 736, 260));
  const QRect view = w->Panel()->Statistics()->geometry();
  // The view grows with the panel and keeps the same margin on the right as on the left.
  EXPECT_EQ(view.width(), 736 - 2 * view.left());
  EXPECT_EQ(w->Skin(kMainClose).Button()->pos(), QPoint(692, 17));
  // Without the picture: frames, bitmaps and the plain title (a picture for people to look at).
  QDir().mkpath(QN_SCREENSHOT_DIR);
  EXPECT_TRUE(w->grab().save(QString(QN_SCREENSHOT_DIR) + "/lite-no-picture.png"));
  click(*w, kMainDetails);
  // Closing the panel takes its 260 rows away again, 480 - 260 = 220, while the width stays
  // enlarged.
  EXPECT_EQ(w->size(), QSize(736, 220));

  click(*w, kMainStart);
  post(*w, WM_SIMPLE_RESULT, SIMPLE_RESULT_OBJECT, 0, "/data/b.com");
  click(*w, kMainPause);
  EXPECT_EQ(w->StatusText(), " <...PAUSED...>");
  EXPECT_TRUE(w->Skin(kMainPause).On());
  // Objects while paused leave the status alone.
  post(*w, WM_SIMPLE_RESULT, SIMPLE_RESULT_OBJECT, 0, "/data/c.com");
  EXPECT_EQ(w->StatusText(), " <...PAUSED...>");
  // The strip's pause button works on the same state as the large one. The status returns to the
  // object shown before the pause; the one reported meanwhile was dropped, not kept for later.
  click(*w, kMainSmallPause);
  EXPECT_EQ(w->StatusText(), " /data/b.com");
  EXPECT_FALSE(w->Skin(kMainPause).On());
}

TEST_F(LiteMainWindow, Notices) {
  auto w = makeWindow();
  post(*w, WM_SIMPLE_NOTICE, SIMPLE_NOTICE_ALL_HANDLED);
  // The second notice in a row must not raise the question again.
  post(*w, WM_SIMPLE_NOTICE, SIMPLE_NOTICE_ALL_HANDLED);
  EXPECT_EQ(host_.questions, std::vector<u32>{265});
  // The empty integrity database: made only when the user says yes.
  host_.answers = {7, 6};
  post(*w, WM_SIMPLE_NOTICE, SIMPLE_NOTICE_EMPTY_INTEGRITY);
  EXPECT_EQ(host_.databases, 0);
  post(*w, WM_SIMPLE_NOTICE, SIMPLE_NOTICE_EMPTY_INTEGRITY);
  EXPECT_EQ(host_.databases, 1);
  const std::vector<u32> asked = {265, 395, 395};
  EXPECT_EQ(host_.questions, asked);
  // A logout of another kind (lParam not 0) is no reason to end.
  post(*w, WM_SIMPLE_NOTICE, SIMPLE_NOTICE_LOGOUT, 1);
  EXPECT_FALSE(w->ClosingFlag());
  // The engine stopped: the message, then the end without questions, even with findings.
  host_.unhandled = true;
  // This way out skips the questions that RequestClose asks. No scan runs, so the log has no
  // pause, stop or clean, only the closing flag and the closing itself.
  post(*w, WM_SIMPLE_NOTICE, SIMPLE_NOTICE_LOGOUT, 0);
  EXPECT_EQ(host_.errors, std::vector<u32>{394});
  EXPECT_TRUE(w->ClosingFlag());
  EXPECT_EQ(host_.questions, asked);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"flags 32 0", "closing"}));

  // A second window over the same host, where unhandled is still set: the stop notice must close
  // it without a question too.
  auto again = makeWindow();
  post(*again, WM_SIMPLE_NOTICE, SIMPLE_NOTICE_STOP_CLIENTS);
  EXPECT_TRUE(again->ClosingFlag());
  EXPECT_EQ(host_.questions, asked);
}

TEST_F(LiteMainWindow, MenuGreying) {
  // Tells three cases apart: 1 for an enabled entry, 0 for a greyed one and -1 for one that is not
  // in the menu.
  const auto enabled = [](QMenu& menu, u32 id) {
    QAction* a = plat::ui::findCommand(&menu, id);
    return a ? (a->isEnabled() ? 1 : 0) : -1;
  };
  auto w = makeWindow();
  {
    std::unique_ptr<QMenu> menu = w->PopupMenu();
    ASSERT_NE(menu, nullptr);
    for (u32 id : {kCmdEnhanced, kCmdScanMemory, kCmdLogin, kCmdProgramOptions})
      EXPECT_EQ(enabled(*menu, id), 1) << id;
    EXPECT_TRUE(menu->actions().value(0)->isChecked());
  }
  // The menu is built anew on each call, so restrictions set after the window was made take effect
  // in the next menu.
  host_.ints = {{"SB_Console", 1}, {"SB_Settings", 1}};
  click(*w, kMainStart);
  {
    std::unique_ptr<QMenu> menu = w->PopupMenu();
    EXPECT_EQ(enabled(*menu, kCmdEnhanced), 0);
    EXPECT_EQ(enabled(*menu, kCmdProgramOptions), 0);
    EXPECT_EQ(enabled(*menu, kCmdLogin), 0);  // a scan runs
    // No restriction is set for this entry; the running scan alone greys it.
    EXPECT_EQ(enabled(*menu, kCmdScanMemory), 0);
    EXPECT_EQ(enabled(*menu, kCmdEnlarged), 1);
  }
  host_.stateWord = 0;
  host_.memoryTest = false;
  // Assigning the whole map also lifts the earlier restrictions. With no scan running, login can
  // only be greyed by its own key.
  host_.ints = {{"SB_Login", 1}};
  std::unique_ptr<QMenu> menu = w->PopupMenu();
  // Without a memory test the entry is left out of the menu, not just greyed.
  EXPECT_EQ(enabled(*menu, kCmdScanMemory), -1);
  EXPECT_EQ(enabled(*menu, kCmdLogin), 0);
}

TEST_F(LiteMainWindow, ResidentButtonSettlesWithoutBlocking) {
  auto w = makeWindow();
  EXPECT_FALSE(w->Skin(kMainResident).On());
  EXPECT_EQ(w->Skin(kMainResident).Button()->toolTip(), "Run on access scanner");
  // The press returns before the outcome is known, and the button stays disabled until then, which
  // is what the wait below looks for.
  click(*w, kMainResident);
  // Back at once; the button shows the state once the server had its moment.
  EXPECT_TRUE(qn::test::pollUntil(
      [&] {
        // The window lives on this thread, so its events are handled only if the waiting loop
        // processes them.
        QCoreApplication::processEvents();
        return w->Skin(kMainResident).Button()->isEnabled();
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(w->Skin(kMainResident).On());
  EXPECT_EQ(w->Skin(kMainResident).Button()->toolTip(), "Stop on access scanner");
  // Stopping settles within the press itself, so the next check needs no wait.
  click(*w, kMainResident);
  EXPECT_FALSE(w->Skin(kMainResident).On());
}

// A start the monitor never takes is no protection: the button goes back off with a message that
// says so, and the run is taken back.
TEST_F(LiteMainWindow, ResidentStartTheMonitorDoesNotTakeIsSaid) {
  auto w = makeWindow();
  host_.monitorTakes = false;
  click(*w, kMainResident);
  // The error message is the sign that the window has given up. The limit only bounds a failing
  // run, as polling ends as soon as the message is there.
  EXPECT_TRUE(qn::test::pollUntil(
      [&] {
        QCoreApplication::processEvents();
        return !host_.errors.empty();
      },
      std::chrono::seconds(120)));
  EXPECT_FALSE(w->Skin(kMainResident).On());
  EXPECT_EQ(host_.errors, std::vector<u32>{22415});
  // The start call itself had succeeded, so the window must take it back, and exactly once.
  EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "abandon"), 1);
}

TEST_F(LiteMainWindow, SwitchToConsoleAsksDuringAScan) {
  auto w = makeWindow();
  click(*w, kMainStart);
  // The no applies to the first switch only; the second finds the queue empty and gets a yes.
  host_.answers = {7};
  click(*w, kCmdEnhanced);
  EXPECT_EQ(host_.questions, std::vector<u32>{13});
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"pause", "continue"}));
  EXPECT_FALSE(w->ClosingFlag());
  click(*w, kCmdEnhanced);
  // The list of calls that follows covers both attempts: pause and continue from the refused one,
  // then a new pause and the full closing order from the accepted one.
  EXPECT_TRUE(w->Flags() & kUiConsole);
  EXPECT_EQ(host_.uiKind, "_Enhanced30");
  // Handing over is marked before QnConsole starts, closing when the window ends.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"pause", "continue", "pause", "flags 256 0",
                                                   "flags 32 0", "stop", "clean", "closing"}));
}

TEST_F(LiteMainWindow, CustomButtonAndProgramSettings) {
  auto w = makeWindow();
  click(*w, kMainCustom);
  EXPECT_TRUE(w->Skin(kMainCustom).On());
  EXPECT_EQ(w->Panel()->Current(), kPanelCustom);
  EXPECT_TRUE(w->Panel()->Custom()->Filled());
  EXPECT_EQ(w->size(), QSize(368, 480));
  // With findings unhandled, the next press on the custom button leads from the custom view to the
  // results.
  host_.unhandled = true;
  click(*w, kMainCustom);
  EXPECT_EQ(w->Panel()->Current(), kPanelResults);

  // Unchanged settings keep the tree; a changed SA_Custom empties it and switches the button
  // off, a changed resident task asks for the task list again.
  click(*w, kMainCustom);
  // No change hook is set yet, so the dialog closes with the settings as they were.
  click(*w, kCmdProgramOptions);
  EXPECT_TRUE(w->Skin(kMainCustom).On());
  EXPECT_TRUE(w->Panel()->Custom()->Filled());
  EXPECT_EQ(host_.taskListRequests, 0);
  // Three settings change within one dialog, and each has its own effect: the custom tree is
  // emptied, the task list is requested, and the remote button is disabled without a new window.
  host_.settingsChange = [&] {
    host_.lists["SA_Custom"] = "/media";
    host_.residentName = "Other";
    host_.ints["SB_Remote"] = 1;
  };
  click(*w, kCmdProgramOptions);
  EXPECT_FALSE(w->Skin(kMainCustom).On());
  EXPECT_FALSE(w->Panel()->Custom()->Filled());
  EXPECT_EQ(host_.taskListRequests, 1);
  EXPECT_FALSE(w->Skin(kMainRemote).Button()->isEnabled());
}

TEST_F(LiteMainWindow, PlaceIsKept) {
  {
    // The first window must be closed and destroyed before the second is made, so that its place
    // is in the settings when the second one starts up.
    auto w = makeWindow();
    w->move(40, 50);
    w->RequestClose();
  }
  auto w = makeWindow();
  EXPECT_EQ(w->pos(), QPoint(40, 50));
}

}  // namespace

// Follows the help pane through opening, requests, closing by the user and a change of language.
// The host's helpOpen says whether the pane exists, and its help log shows the order of what was
// asked.
TEST_F(LiteMainWindow, HelpOpensTheFlowHelpOnceAndPassesRequestsOn) {
  using Calls = std::vector<std::string>;
  auto w = makeWindow();
  click(*w, kMainHelp);
  QTest::keyClick(w.get(), Qt::Key_F1);  // already open
  EXPECT_EQ(host_.help, Calls{"open"});
  // A dialog's help request: its lParam may be an address, passed on whole.
  const std::uintptr_t address = std::uintptr_t{1} << 40 | 7;
  // The address is 2^40 + 7, too large for 32 bits. If it passed through a 32-bit value on the
  // way, only 7 would arrive and the text below would differ.
  plat::ui::sendWindowMessage(w.get(), WM_SHOW_HELP, 0, static_cast<plat::ui::LPARAM>(address));
  EXPECT_EQ(host_.help.back(), "show 0 " + std::to_string(address));
  // The user closed the pane; the next help opens it again.
  plat::ui::sendWindowMessage(w.get(), WM_FLOW_HELP_CLOSED, 0, 0);
  EXPECT_FALSE(host_.helpOpen);
  QTest::keyClick(w.get(), Qt::Key_F1);
  EXPECT_EQ(host_.help.back(), "open");
  // A new language makes the open pane again; closing the window closes it.
  host_.languageChanges = true;
  host_.help.clear();
  post(*w, WM_SIMPLE_NOTICE, SIMPLE_NOTICE_LANGUAGE, 1031);
  // The old pane has to be closed before the new one opens, as an open pane would make the second
  // step do nothing.
  EXPECT_EQ(host_.help, (Calls{"close", "open"}));
  EXPECT_TRUE(w->RequestClose());
  EXPECT_EQ(host_.help.back(), "close");
  EXPECT_FALSE(host_.helpOpen);
}

// Drawn with the program's picture, every button shows a face of its own: no two alike in the
// full window or in the compact strip, each with more than a flat fill, at the display's depth.
TEST_F(LiteMainWindow, EveryButtonFaceDiffersFromEveryOther) {
  // Loaded before the window is made, because the pictures are handed to its constructor.
  pictures_ = LoadLitePictures(std::string(std::getenv("QN_BIN_DIR")) + "/qn32_s1.bmp", 1LL << 24);
  ASSERT_FALSE(pictures_.picture.isNull());
  auto w = makeWindow();
  const auto faces = [&](std::initializer_list<u32> ids) {
    std::vector<std::pair<u32, QImage>> out;
    for (u32 id : ids) {
      QAbstractButton* b = w->Skin(id).Button();
      // A hidden button could still be grabbed, so visibility is checked first; otherwise a face
      // the user never sees could pass.
      EXPECT_TRUE(b->isVisibleTo(w.get())) << id;
      b->clearFocus();  // the focus frame is no part of the face
      // All faces get the same pixel format, so that comparing two images compares what they show
      // and not how they are stored.
      out.push_back({id, b->grab().toImage().convertToFormat(QImage::Format_RGB32)});
    }
    return out;
  };
  const auto check = [](const std::vector<std::pair<u32, QImage>>& shown) {
    for (size_t i = 0; i < shown.size(); ++i) {
      std::set<QRgb> colours;
      std::set<int> greens;
      const QImage& face = shown[i].second;
      for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x) {
          colours.insert(face.pixel(x, y));
          greens.insert(qGreen(face.pixel(x, y)));
        }
      EXPECT_GT(colours.size(), 12u) << "a flat face: " << shown[i].first;
      EXPECT_GT(greens.size(), 4u) << "posterised: " << shown[i].first;
      // Starting at i + 1 compares each pair once and never a face with itself; the 15 faces of
      // the full window make 15 * 14 / 2 = 105 pairs.
      for (size_t j = i + 1; j < shown.size(); ++j)
        EXPECT_NE(face, shown[j].second) << shown[i].first << " and " << shown[j].first;
    }
  };
  check(faces({kMainMenu, kMainHelp, kMainCompact, kMainMinimize, kMainClose, kMainStart,
               kMainPause, kMainStop, kMainDetails, kMainLocal, kMainDiskette, kMainRemote,
               kMainRemovable, kMainCustom, kMainResident}));
  // The faces are grabbed again after the switch, since the strip shows its own set of seven; the
  // size check makes sure the strip is really on.
  click(*w, kMainCompact);
  ASSERT_EQ(w->size(), QSize(368, 28));
  check(faces({kMainMenu, kMainSmallStart, kMainSmallPause, kMainSmallStop, kMainCompact,
               kMainMinimize, kMainClose}));
}
