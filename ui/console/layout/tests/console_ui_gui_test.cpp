/*
 * Drives the console's main window, tabs, frames and status bar as a user or a worker thread
 * would, and checks texts, geometry, stored values and return codes. Most tests share a fixture
 * that sets a CConsoleUI in a bare main window: they choose a layout kind with build(), act
 * through commands, messages or mouse events, and often destroy and rebuild the UI to see what was
 * stored. Subclasses replace dialogs and server calls with answers from fields. Posted or deferred
 * work shows only after events have run, so the tests pump them, mostly under a time limit.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <semaphore>
#include <set>
#include <thread>

#include "core/ini.h"
#include "core/tests/poll_until.h"
#include "outside/shared/config_info.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/rpc/server.h"
#include "platform/ui/menus.h"
#include "platform/ui/tests/next_modal.h"
#include "platform/ui/window_message.h"
#include "platform/win/registry.h"
#include "rxrpc/qnrx_stubs.h"
#include "ui/console/explorer/task_tree.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/layout/frame.h"
#include "ui/console/layout/status_bar.h"
#include "ui/console/layout/status_progress.h"
#include "ui/console/results/results_container.h"
#include "ui/console/server/console_task.h"
#include "ui/console/tests/console_ui_env.h"
#include "ui/console/ui_messages.h"

namespace {

using namespace qn::console;
using qn::test::ConsoleUiEnv;

// Registered during static initialisation, before any test runs. Googletest takes ownership and
// deletes the environment, so nothing here may delete it.
auto* const kEnv =
    static_cast<ConsoleUiEnv*>(::testing::AddGlobalTestEnvironment(new ConsoleUiEnv));

// Ends in a backslash so that a kind's name can be appended directly: with "_Enhanced20" it gives
// the key that holds that kind's window rectangle.
constexpr char kKeyBase[] = "Software\\Orlex Software\\Quarn32\\3.0\\";

// The layout below a widget: tabs with their pages, frames with their panes ('|' between columns,
// '/' between rows), views by class.
std::string tree(QWidget* w) {
  // A null pane or page prints as text, so a wrong layout shows up as a readable difference in the
  // comparison instead of a crash.
  if (w == nullptr) return "null";
  if (auto* tabs = dynamic_cast<CMainTabCtrl*>(w)) {
    std::string out = "Tabs[";
    for (const auto& item : tabs->tabs()) {
      // The separator goes by the item's own index, not by a loop counter: the item with index 0
      // gets none, the later ones start with a comma.
      if (item->index > 0) out += ", ";
      out += item->title + ":" + tree(item->page);
    }
    // Hidden pages have no place on the strip and print without a title, after all the shown tabs.
    for (const auto& item : tabs->hiddenPages()) out += "; hidden:" + tree(item->page);
    return out + "]";
  }
  if (auto* frame = dynamic_cast<CFrame*>(w)) {
    std::string out = frame->name() + "(";
    for (int i = 0; i < frame->splitter()->count(); ++i) {
      if (i > 0) out += frame->columns() > 1 ? " | " : " / ";
      out += tree(frame->splitter()->widget(i));
    }
    return out + ")";
  }
  // Whatever is neither tabs nor a frame prints its object name. A view without one would print as
  // an empty string, and the help label appears as "HelpWindow" only because SetUp names it so.
  return w->objectName().toStdString();
}

// Notes the window messages of one number that reach a widget.
class MessageTap : public QObject {
 public:
  // The list belongs to the caller and must outlive the tap, which keeps only the pointer. The
  // filter sits on the target itself, so it sees a message before the target's own event() does.
  MessageTap(QWidget* target, u32 message, std::vector<std::pair<u32, plat::ui::LPARAM>>* seen)
      : target_(target), message_(message), seen_(seen) {
    target->installEventFilter(this);
  }
  ~MessageTap() override {
    // The QPointer is null when the widget was deleted before the tap, and then there is no filter
    // left to remove.
    if (target_) target_->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (auto* m = plat::ui::asWindowMessage(e); m && m->message == message_)
      seen_->emplace_back(static_cast<u32>(m->wParam), m->lParam);
    // False lets the message go on to the widget, so tapping it does not change how it is handled.
    return false;
  }

 private:
  QPointer<QWidget> target_;
  u32 message_;
  std::vector<std::pair<u32, plat::ui::LPARAM>>* seen_;
};

// Gives each test a new main window with a CConsoleUI working in the upper area and a CStatus
// below it. The widgets are children of main_ and die with it; ui_ holds pointers to them, so it
// has to go first. TearDown sees to that, and so does its place as the last member.
class ConsoleUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts each test without the user.reg an earlier one left behind. A file that does not exist
    // is no error for remove().
    std::filesystem::remove(kEnv->root() / "user.reg");
    auto* central = new QWidget(&main_);
    auto* layout = new QVBoxLayout(central);
    area_ = new QWidget(central);
    status_ = new CStatus(central);
    // Only the area has a stretch factor, so extra height goes to it and not to the status bar.
    layout->addWidget(area_, 1);
    layout->addWidget(status_);
    main_.setCentralWidget(central);
    main_.resize(640, 480);
    help_ = new QLabel("help", &main_);
    help_->setObjectName("HelpWindow");
    // Hidden explicitly, because showing the main window would otherwise show this child too, on
    // top of the layout.
    help_->hide();
    ui_ = std::make_unique<CConsoleUI>(&main_, area_);
    ui_->SetStatusBar(status_);
    ui_->SetHelpWindow(help_);
    // The configuration object is shared by all tests, and one of them sets 0x20 here to keep
    // detached pages. Clearing it stops that from carrying over into the next test.
    g_pConfigData->SetDWord(24, 0);
    main_.show();
  }
  void TearDown() override {
    // Several tests take the UI down themselves and leave the flag clear; for them only the object
    // is left to delete.
    if (ui_->uiFlags() & UI_READY) ui_->DestroyUI(false);
    ui_.reset();
  }
  // BuildUI takes the kind from the shared configuration, so it is put there first. The build can
  // replace the name: after "_Simple30" both the UI and the configuration say "_Enhanced30".
  bool build(const char* kind) {
    g_pConfigData->SetString(ConfigText::kUiKind, kind);
    return ui_->BuildUI();
  }
  static std::string tabsWithHelp(const std::string& tasksPage, const std::string& results,
                                  const std::string& viruses) {
    return "Tabs[Tasks:" + tasksPage + ", " + results + "Viruses:" + viruses + ", Help:HelpWindow";
  }

  // The first member, so it is in force before the main window is made and ends only after all the
  // other members are gone.
  plat::ui::ChainScope scope_{ConsoleUiEnv::chain()};
  QMainWindow main_;
  QWidget* area_ = nullptr;
  CStatus* status_ = nullptr;
  QLabel* help_ = nullptr;
  std::unique_ptr<CConsoleUI> ui_;
};

// The three kinds are built one after another in the same main window, so each round also shows
// that the one before it was taken down completely.
TEST_F(ConsoleUiTest, EachKindBuildsItsLayout) {
  struct Case {
    const char* kind;
    std::string tree;
    bool tabs;
  } cases[] = {
      {"_Enhanced30",
       "Tabs[Tasks:Tasks30Frame(CTaskTree | CViewProp), Viruses:VirusesFrame(CViewVirusesTree | "
       "VirListFrame(CSpecialViewFilter / CViewVirusesList / CSpecialViewViruses)), "
       "Help:HelpWindow; hidden:CViewResults]",
       true},
      {"_Enhanced20",
       "Tabs[Tasks:Tasks20Frame(CViewTask | Properties20Frame(CSpecialViewTask / CViewTaskTree)), "
       "Results:ResultsFrame(CViewResultTree | CViewResultList), "
       "Viruses:VirusesFrame(CViewVirusesTree | VirListFrame(CViewVirusesList / "
       "CSpecialViewViruses)), Help:HelpWindow]",
       true},
      {"_Simple20", "ButtonsFrame(CViewSimpleTasks / CSimpleButtons)", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(build(c.kind)) << c.kind;
    EXPECT_EQ(ui_->uiKind(), c.kind);
    EXPECT_EQ(tree(ui_->rootWindow()), c.tree) << c.kind;
    EXPECT_EQ((ui_->uiFlags() & UI_HAS_TABS) != 0, c.tabs);
    EXPECT_EQ(ui_->tabCtrl().isVisible(), c.tabs);
    if (c.tabs) {  // the strip is there again after the kind before took it down
      // Qt posts its layout requests, so the strip has its real height only after events have run.
      QApplication::processEvents();
      EXPECT_TRUE(ui_->tabCtrl().bar()->isVisible()) << c.kind;
      EXPECT_GT(ui_->tabCtrl().bar()->height(), 10) << c.kind;
    }
    ASSERT_NE(ui_->MainMenu(), nullptr);
    // The check mark has to follow the kind just built, so the command to look for is asked from
    // the UI and not written into the table.
    QAction* kind = plat::ui::findCommand(ui_->MainMenu(), ui_->GetUIKindCommand());
    ASSERT_NE(kind, nullptr);
    EXPECT_TRUE(kind->isChecked());
    ui_->DestroyUI(true);
    EXPECT_EQ(ui_->rootWindow(), nullptr);
    // TearDown goes by UI_READY: were the bit still set here, the UI would be destroyed a second
    // time.
    EXPECT_EQ(ui_->uiFlags() & (UI_READY | UI_HELP_IN_TAB | UI_KEY_OPEN), 0u);
    EXPECT_EQ(help_->parentWidget(), &main_);  // the help window went back
  }
  // Both checks come after the last DestroyUI, so what "_Simple20" set for the help and the status
  // bar has to outlast its layout.
  EXPECT_EQ(ui_->helpId(), 24u);  // from the simple layout's header
  EXPECT_EQ(status_->mode(), 1u);
}

TEST_F(ConsoleUiTest, KindsOfOtherProgramsAndUnknownNames) {
  ASSERT_TRUE(build("_Simple30"));
  EXPECT_EQ(ui_->uiKind(), "_Enhanced30");
  // The replacement is written back to the configuration as well, so the next start asks for the
  // kind that was really built.
  EXPECT_EQ(g_pConfigData->GetString(ConfigText::kUiKind), "_Enhanced30");
  ui_->DestroyUI(true);

  // An unknown kind builds the "_Enhanced30" layout under a key of its own name.
  ASSERT_TRUE(build("MyKind"));
  EXPECT_EQ(ui_->uiKind(), "MyKind");
  // With a start position of 0, rfind can match only at the beginning: 0 means the layout starts
  // with this text, anything else gives npos. The rest of the layout is left open.
  EXPECT_EQ(tree(ui_->rootWindow()).rfind("Tabs[Tasks:Tasks30Frame", 0), 0u);
  ui_->DestroyUI(true);
  // Starts at 0 so that the 1 expected below can only come from the registry.
  u32 state = 0;
  EXPECT_EQ(plat::regGetDword(plat::kHKeyCurrentUser, (std::string(kKeyBase) + "MyKind").c_str(),
                              "WindowState", state),
            0u);
  EXPECT_EQ(state, 1u);
}

TEST_F(ConsoleUiTest, SwitchingKindsRebuildsWithoutThrowing) {
  ASSERT_TRUE(build("_Enhanced30"));
  // The value returned is an error code, so 0 also stands for a switch that had nothing to do.
  EXPECT_EQ(ui_->SetUIKind("_Enhanced30"), 0u);  // the same kind: nothing happens
  QWidget* root = ui_->rootWindow();
  EXPECT_EQ(ui_->SetUIKind("_Simple20"), 0u);
  EXPECT_NE(ui_->rootWindow(), root);
  EXPECT_EQ(tree(ui_->rootWindow()), "ButtonsFrame(CViewSimpleTasks / CSimpleButtons)");
  EXPECT_EQ(g_pConfigData->GetString(ConfigText::kUiKind), "_Simple20");
  // Through the menu command, as the user switches.
  QAction* enhanced = plat::ui::findCommand(ui_->MainMenu(), kCmdEnhanced20);
  ASSERT_NE(enhanced, nullptr);
  // No events are run before the checks, so the command must have rebuilt the UI completely by the
  // time trigger() returns.
  enhanced->trigger();
  EXPECT_EQ(ui_->uiKind(), "_Enhanced20");
  EXPECT_TRUE(ui_->uiFlags() & UI_READY);
}

TEST_F(ConsoleUiTest, StoredWindowRectangleIsUsedOnlyInsideTheDesktop) {
  const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
  const std::string key = std::string(kKeyBase) + "_Enhanced20";
  // Writes the rectangle as four 32-bit words: left, top, right, bottom. So 10, 20, 410, 320 means
  // 400 by 300 pixels with the corner at (10, 20).
  auto store = [&](i32 l, i32 t, i32 r, i32 b) {
    const i32 words[4] = {l, t, r, b};
    plat::HKEY k = 0;
    // Inside a lambda a failed ASSERT leaves only the lambda. The test is marked as failed but
    // goes on to the build.
    ASSERT_EQ(plat::regCreateKey(plat::kHKeyCurrentUser, key.c_str(), &k), 0u);
    plat::regSetValue(k, "WindowRect", plat::kRegBinary, words, sizeof words);
    plat::regCloseKey(k);
  };
  store(10, 20, 410, 320);
  ASSERT_TRUE(build("_Enhanced20"));
  // The rectangle is the window's inside, stored as geometry() and given back as that: a frame
  // placed at the stored corner would creep down by the title bar at every start.
  EXPECT_EQ(main_.geometry(), QRect(10, 20, 400, 300));
  ui_->DestroyUI(false);

  // Right edge at the desktop's width: centred, keeping the size.
  store(100, 20, desktop.width(), 320);
  ASSERT_TRUE(build("_Enhanced20"));
  // On a desktop 1920 by 1080 at (0, 0) the stored width is 1920 - 100 = 1820 and the height 320 -
  // 20 = 300. Centred, the corner lies at ((1920 - 1820) / 2, (1080 - 300) / 2) = (50, 390).
  const int width = desktop.width() - 100;
  EXPECT_EQ(main_.geometry().topLeft(), QPoint(desktop.x() + (desktop.width() - width) / 2,
                                               desktop.y() + (desktop.height() - 300) / 2));
}

TEST_F(ConsoleUiTest, SwitchChoiceBeyondItsCountShowsTheFirstAndIsWrittenBack) {
  const std::string key = std::string(kKeyBase) + "_Enhanced30";
  // Planted before the build, which reads the choice. 7 is beyond what the switch offers, so the
  // first view must show, and by the end of DestroyUI the registry must hold 0.
  plat::regSetDword(plat::kHKeyCurrentUser, key.c_str(), "ProperSwitch", 7);
  ASSERT_TRUE(build("_Enhanced30"));
  auto* frame = dynamic_cast<CFrame*>(ui_->tabCtrl().tabs()[0]->page.data());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->pane(1, 0)->objectName(), "CViewProp");

  // The switch's menu offers its choices; the other choice replaces the view.
  QMenu menu;
  // The message carries pointers: the view that is asked about and the menu to fill. Both have to
  // stay alive until the call returns.
  plat::ui::sendWindowMessage(frame->splitter(), WM_VIEW_MENU,
                              reinterpret_cast<plat::ui::WPARAM>(frame->pane(1, 0)),
                              reinterpret_cast<plat::ui::LPARAM>(&menu));
  // The command numbers do not run in the order of the stored choice: 30301 is CViewProp, stored
  // as 0, and 30300 is CViewTaskTree, stored as 1.
  QAction* tree = plat::ui::findCommand(&menu, 30300);
  ASSERT_NE(tree, nullptr);
  EXPECT_FALSE(tree->isChecked());
  EXPECT_TRUE(plat::ui::findCommand(&menu, 30301)->isChecked());
  ui_->DestroyUI(true);
  // Starts at a value the switch never stores, so a read that fails cannot pass for the expected
  // 0.
  u32 stored = 99;
  plat::regGetDword(plat::kHKeyCurrentUser, key.c_str(), "ProperSwitch", stored);
  EXPECT_EQ(stored, 0u);

  ASSERT_TRUE(build("_Enhanced30"));
  // The rebuild made new frames, so the pointer from the first build must not be used any more.
  frame = dynamic_cast<CFrame*>(ui_->tabCtrl().tabs()[0]->page.data());
  // Chosen from the old view's own menu, the switch leaves that view alive until the menu's
  // code in it has returned.
  QPointer<QWidget> old(frame->pane(1, 0));
  frame->splitter()->OnCommand(30300);
  EXPECT_EQ(frame->pane(1, 0)->objectName(), "CViewTaskTree");
  EXPECT_TRUE(old);
  // Objects given to deleteLater() go only when an event loop gets to them. The test runs in no
  // loop, so it sends these events itself.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(old);
  ui_->DestroyUI(true);
  plat::regGetDword(plat::kHKeyCurrentUser, key.c_str(), "ProperSwitch", stored);
  EXPECT_EQ(stored, 1u);
}

TEST_F(ConsoleUiTest, GrowingTheWindowGrowsTheListAboveTheButtons) {
  ASSERT_TRUE(build("_Simple20"));
  auto* frame = dynamic_cast<CFrame*>(ui_->rootWindow());
  ASSERT_NE(frame, nullptr);
  QSplitter* splitter = frame->splitter();
  // True once both panes and the handle fill the splitter exactly, for example 300 + 95 + 5 = 400.
  // Heights read before that could come from a layout that is only half done.
  auto settled = [&] {
    QApplication::processEvents();
    return splitter->height() > 0 &&
           frame->pane(0, 0)->height() + frame->pane(0, 1)->height() + splitter->handleWidth() ==
               splitter->height();
  };
  ASSERT_TRUE(qn::test::pollUntil(settled, std::chrono::seconds(10)));
  const int total = splitter->height();
  const int list = frame->pane(0, 0)->height(), buttons = frame->pane(0, 1)->height();
  main_.resize(main_.width(), main_.height() + 40);
  // settled() alone would not do here: the old layout satisfies it until the resize arrives.
  // Waiting for total + 40 makes sure the new heights are measured.
  ASSERT_TRUE(qn::test::pollUntil([&] { return settled() && splitter->height() == total + 40; },
                                  std::chrono::seconds(10)));
  // The list must take all 40 pixels and the buttons none; a splitter sharing them out in
  // proportion would fail here.
  EXPECT_EQ(frame->pane(0, 0)->height(), list + 40);
  EXPECT_EQ(frame->pane(0, 1)->height(), buttons);
}

TEST_F(ConsoleUiTest, TabsDetachByCommandAndDragAndComeBack) {
  ASSERT_TRUE(build("_Enhanced20"));
  CMainTabCtrl& tabs = ui_->tabCtrl();
  ASSERT_EQ(tabs.shownCount(), 4);
  tabs.ShowTab(1);
  // The item belongs to the tab control and stays in its list while the page is detached, so this
  // pointer can be used through both moves.
  CTabItem* results = tabs.CurrentItem();
  ASSERT_EQ(results->fullTitle, "Results");

  // "&Floating sheet" is offered with two tabs or more and detaches the current page.
  QMenu menu;
  plat::ui::sendWindowMessage(&tabs, WM_VIEW_MENU, 0, reinterpret_cast<plat::ui::LPARAM>(&menu));
  QAction* floating = plat::ui::findCommand(&menu, kCmdFloatingSheet);
  ASSERT_NE(floating, nullptr);
  floating->trigger();
  ASSERT_NE(results->pageWindow, nullptr);
  // Detaching takes away only the number on the strip, -1 meaning that the page has no tab. The
  // other tabs close up, and the page stays visible in its own window.
  EXPECT_EQ(results->tabIndex, -1);
  EXPECT_EQ(tabs.shownCount(), 3);
  EXPECT_TRUE(results->page->isVisible());
  EXPECT_EQ(results->pageWindow->windowTitle(), "Quarn32 - Results");

  // "&Standard sheet" puts it back at its place.
  plat::ui::sendWindowMessage(results->pageWindow, WM_COMMAND, kCmdStandardSheet, 0);
  EXPECT_EQ(results->pageWindow, nullptr);
  EXPECT_EQ(results->tabIndex, 1);
  EXPECT_EQ(tabs.CurrentItem(), results);

  // Dragging the "Viruses" tab off the strip; the drop lies partly off the desktop.
  QTabBar* bar = tabs.bar();
  const QRect tab = bar->tabRect(2);
  // Builds the mouse events by hand and delivers them at once. Qt reports no button as the cause
  // of a move, so only the held buttons tell the strip that a drag is going on.
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(at), QPointF(bar->mapToGlobal(at)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(bar, &e);
  };
  send(QEvent::MouseButtonPress, tab.center(), Qt::LeftButton);
  // 5000 pixels to the left is far outside the strip, which makes this a drag and not a click. The
  // window must then be moved so that the whole of it lies on the desktop.
  const QPoint far = tab.center() + QPoint(-5000, 40);
  send(QEvent::MouseMove, far, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, far, Qt::NoButton);
  // Index 2 is still the "Viruses" item although its tab is gone: tabs() keeps detached items in
  // their places, and only tabIndex changes.
  CTabItem* viruses = tabs.tabs()[2].get();
  ASSERT_NE(viruses->pageWindow, nullptr);
  const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
  EXPECT_TRUE(desktop.contains(viruses->pageWindow->geometry()))
      << viruses->pageWindow->geometry().x();

  // F1 in the page window asks the main window for the page's help.
  std::vector<std::pair<u32, plat::ui::LPARAM>> asked;
  // Declared after the list it writes to, so it is destroyed before it.
  MessageTap tap(&main_, WM_SHOW_HELP, &asked);
  QTest::keyClick(viruses->pageWindow, Qt::Key_F1);
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        QApplication::processEvents();
        return !asked.empty();
      },
      std::chrono::seconds(10)));
  // The pair is wParam and lParam of the request: 1, and 22 as the help number of the viruses
  // page.
  EXPECT_EQ(asked.front(), (std::pair<u32, plat::ui::LPARAM>{1, 22}));

  // Closing the window brings the page back.
  viruses->pageWindow->close();
  EXPECT_EQ(viruses->pageWindow, nullptr);
  EXPECT_EQ(viruses->tabIndex, 2);

  // A plain click on a tab detaches nothing.
  send(QEvent::MouseButtonPress, tab.center(), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, tab.center(), Qt::NoButton);
  EXPECT_EQ(tabs.shownCount(), 4);
}

// What the user arranged comes back with the next build: the frames' sizes always, detached pages
// at their places only while the client setting keeps them.
TEST_F(ConsoleUiTest, SizesAndDetachedPagesComeBackWithTheNextBuild) {
  ASSERT_TRUE(build("_Enhanced20"));
  // Looked up anew at each use: every rebuild replaces the frames, and a pointer kept from before
  // would dangle.
  auto tasksFrame = [&] { return dynamic_cast<CFrame*>(ui_->tabCtrl().tabs()[0]->page.data()); };
  ASSERT_NE(tasksFrame(), nullptr);
  // Laying out a frame inside a frame posts further layout requests, so several rounds are run
  // before sizes are read.
  auto settle = [] {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  };
  settle();
  const QList<int> before = tasksFrame()->splitter()->sizes();
  ASSERT_EQ(before.size(), 2);
  const int total = before[0] + before[1];
  // Of 600 pixels the panes get 200 and 400. The splitter may correct that to fit the minimum
  // sizes, so the sizes it really took are read back and used for the comparison.
  tasksFrame()->splitter()->setSizes({total / 3, total - total / 3});
  const QList<int> sizes = tasksFrame()->splitter()->sizes();
  // If the move had changed nothing, the default sizes would pass for restored ones.
  ASSERT_NE(sizes, before);
  const Rect place{40, 50, 440, 350};
  ASSERT_TRUE(ui_->DetachTab(ui_->tabCtrl().tabs()[2].get(), &place));
  // The window's real geometry is noted instead of the rectangle asked for, since detaching may
  // adjust it.
  const QRect detached = ui_->tabCtrl().tabs()[2]->pageWindow->geometry();

  // The order matters. The first round restores the detached page, so the second DestroyUI again
  // finds one, and the build with 0 must put it back on the strip all the same.
  for (const u32 keep : {0x20u, 0u}) {
    ui_->DestroyUI(true);
    // Set between taking down and building. In the first round DestroyUI still runs with 0 and yet
    // the page comes back detached, so it is the build that has to go by this setting.
    g_pConfigData->SetDWord(24, keep);
    ASSERT_TRUE(build("_Enhanced20")) << keep;
    CTabItem* viruses = ui_->tabCtrl().tabs()[2].get();
    settle();
    EXPECT_EQ(tasksFrame()->splitter()->sizes(), sizes) << keep;
    if (keep) {
      ASSERT_NE(viruses->pageWindow, nullptr);
      EXPECT_EQ(viruses->pageWindow->geometry(), detached);
    } else {
      EXPECT_EQ(viruses->pageWindow, nullptr);
      EXPECT_EQ(viruses->tabIndex, 2);
    }
  }
}

// A frame found by Tab hands the keyboard on to its first pane; by Shift+Tab, back past itself.
TEST_F(ConsoleUiTest, TabThroughAFrameReachesItsFirstPane) {
  ASSERT_TRUE(build("_Enhanced30"));
  // QApplication::focusWidget() gives null while no window of the program is active.
  QApplication::setActiveWindow(&main_);
  auto* frame = dynamic_cast<CFrame*>(ui_->tabCtrl().tabs()[0]->page.data());
  ASSERT_NE(frame, nullptr);
  frame->setFocus(Qt::TabFocusReason);
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_NE(focus, frame);
  // The pane may pass the keyboard on to a control inside it, so a descendant counts as well.
  EXPECT_TRUE(frame->pane(0, 0) == focus || frame->pane(0, 0)->isAncestorOf(focus))
      << focus->metaObject()->className();
  // A frame that handed the keyboard to its first pane here too would trap Shift+Tab, as the user
  // could never get back past it.
  frame->setFocus(Qt::BacktabFocusReason);
  focus = QApplication::focusWidget();
  EXPECT_TRUE(focus != nullptr && focus != frame && !frame->isAncestorOf(focus))
      << (focus ? focus->metaObject()->className() : "none");
}

TEST_F(ConsoleUiTest, AModalDialogHandsTheKeyboardBackToTheControlThatHadIt) {
  ASSERT_TRUE(build("_Enhanced20"));
  QApplication::setActiveWindow(&main_);
  QWidget* page = ui_->tabCtrl().CurrentItem()->page;
  QWidget* control = nullptr;
  // Takes the first visible control that Tab can reach, so the test does not depend on which views
  // the page holds.
  for (QWidget* w : page->findChildren<QWidget*>())
    if (!control && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() &&
        !dynamic_cast<CFrame*>(w))  // a frame hands the keyboard on
      control = w;
  ASSERT_NE(control, nullptr);
  control->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), control);
  ui_->EnableUI(false);
  ui_->EnableUI(false);  // nested: the first control is kept
  EXPECT_NE(QApplication::focusWidget(), control);
  // One call that enables undoes both that disabled: the calls are not counted. The second one
  // found the focus already moved away and must not have noted that as the place to return to.
  ui_->EnableUI(true);
  EXPECT_EQ(QApplication::focusWidget(), control);
}

TEST_F(ConsoleUiTest, TheLastTabStaysAndRemovingItBringsADetachedPageBack) {
  ASSERT_TRUE(build("_Enhanced20"));
  CMainTabCtrl& tabs = ui_->tabCtrl();
  const Rect rect{10, 10, 300, 200};
  EXPECT_TRUE(ui_->DetachTab(tabs.tabs()[0].get(), &rect));
  EXPECT_TRUE(ui_->DetachTab(tabs.tabs()[1].get(), &rect));
  EXPECT_TRUE(ui_->DetachTab(tabs.tabs()[2].get(), &rect));
  EXPECT_FALSE(ui_->DetachTab(tabs.tabs()[3].get(), &rect));  // the last tab stays
  EXPECT_EQ(tabs.shownCount(), 1);
  QMenu menu;
  plat::ui::sendWindowMessage(&tabs, WM_VIEW_MENU, 0, reinterpret_cast<plat::ui::LPARAM>(&menu));
  // With a single tab left the command is not even offered, in line with the refusal above.
  EXPECT_EQ(plat::ui::findCommand(&menu, kCmdFloatingSheet), nullptr);

  // Removing the only tab shown would leave the strip empty, so one of the detached pages has to
  // come back. The strip still shows one tab, while the items go from four to three.
  tabs.RemTab(tabs.tabs()[3].get());
  EXPECT_EQ(tabs.shownCount(), 1);
  EXPECT_EQ(tabs.tabs().size(), 3u);
}

TEST_F(ConsoleUiTest, StepTabWrapsAndTheTabMenuListsTenTabs) {
  ASSERT_TRUE(build("_Enhanced20"));
  CMainTabCtrl& tabs = ui_->tabCtrl();
  tabs.ShowTab(3);
  // From the last of four tabs, a step of 1 wraps to index 0.
  plat::ui::sendWindowMessage(&tabs, WM_STEP_TAB, 1, 0);
  EXPECT_EQ(tabs.current(), 0);
  // The step travels in an unsigned parameter, so -1 arrives as a huge number and has to be read
  // as signed again. From index 0 it leads to index 3.
  plat::ui::sendWindowMessage(&tabs, WM_STEP_TAB, static_cast<plat::ui::WPARAM>(-1), 0);
  EXPECT_EQ(tabs.current(), 3);

  // Eleven tabs, one with a long title.
  static const char kName[] = "PageFrame";
  // The name goes into the layout words as an address, so the array is static and outlives the
  // tabs built from it.
  const LayoutWord page[] = {1, 1, 1, reinterpret_cast<LayoutWord>(kName), 2};
  for (int i = 0; i < 7; ++i) {
    // Set to the first word again in each round, so all seven tabs come from the same description.
    LayoutStream stream = page;
    const std::string title = i == 6 ? "A rather long title" : "Page " + std::to_string(i);
    ASSERT_NE(tabs.AddTab(-1, title, 0, 0, 0, 0, kNoString, stream, nullptr), nullptr);
  }
  const std::vector<std::string> texts = tabs.TabMenuTexts();
  // There are 4 + 7 = 11 tabs but only ten entries. Index 9 is the sixth page added (4 + 5), and
  // as the tenth entry it has 0 for its access key.
  ASSERT_EQ(texts.size(), 10u);
  EXPECT_EQ(texts[0], "&1. Tasks");
  EXPECT_EQ(texts[9], "&0. Page 5");
  // The list of windows is the last menu but one in the main menu and has the same ten entries.
  QMenu* windows = ui_->MainMenu()->actions()[ui_->MainMenu()->actions().size() - 2]->menu();
  EXPECT_EQ(windows->actions().size(), 10);
  // Twelve characters and three dots make 15, cut from the 19 of the full title.
  EXPECT_EQ(tabs.tabs()[10]->title, "A rather lon...");
}

TEST_F(ConsoleUiTest, StatusBarShowsCountersTipsAndPictures) {
  status_->SetCounters(12, 3);
  // The numbers are padded with blanks: a running count of 3 takes two places after the slash.
  EXPECT_EQ(status_->partText(2), "   12/ 3  ");
  CStatus::ComputerState oem;
  oem.known = oem.distribution = true;
  oem.oemText = "Twenty-five characters!!!";
  status_->SetComputerState(oem);
  // The text has 25 characters; 17 of them and three dots make the 20 that are shown.
  EXPECT_EQ(status_->partText(0), "Twenty-five chara...");
  // A new text can change the width of its part, and the rectangle used for the tip is right only
  // after the layout has run.
  QApplication::processEvents();
  EXPECT_EQ(status_->TipIdAt(status_->partRect(0).center()), 0u);
  oem.distribution = false;
  oem.name = "srv";
  oem.network = true;
  status_->SetComputerState(oem);
  EXPECT_EQ(status_->partText(0), "srv");
  QApplication::processEvents();
  EXPECT_EQ(status_->TipIdAt(status_->partRect(0).center()), 30000u);
  EXPECT_EQ(status_->TipIdAt(status_->partRect(2).center()), 30002u);
  status_->SetMode(2);
  EXPECT_EQ(status_->TipIdAt(status_->partRect(3).center()), 30005u);
  status_->SetText(2, "<b>not rich</b>");
  EXPECT_EQ(status_->partText(3), "<b>not rich</b>");
  // Mode 3 without a ready UI: nobody answers, the part is empty.
  status_->SetMode(3);
  EXPECT_EQ(status_->partText(3), "");

  // Each part but the information part has its picture.
  EXPECT_EQ(status_->partImage(0), 14);
  EXPECT_EQ(status_->partImage(1), 106);
  EXPECT_EQ(status_->partImage(2), 21);
}

TEST_F(ConsoleUiTest, ProgressFromThreadsShowsOneSequenceAtATime) {
  // Runs events until the condition holds or ten seconds have passed. The progress messages are
  // posted, so the bar changes only while events are processed here.
  auto pump = [&](const std::function<bool()>& done) {
    return qn::test::pollUntil(
        [&] {
          QApplication::processEvents();
          return done();
        },
        std::chrono::seconds(10));
  };
  // The bar exists only while a sequence shows, so a null pointer counts as not showing.
  auto showing = [&](int value, int maximum) {
    QProgressBar* bar = status_->progress();
    return bar != nullptr && bar->value() == value && bar->maximum() == maximum;
  };
  // Steps and ends without a start are ignored.
  StatusProgress::Report(1, 5);
  StatusProgress::Report(2, 0);
  // Had one of the two calls posted a message, it would be delivered here and could make a bar
  // appear.
  QApplication::processEvents();
  EXPECT_EQ(status_->progress(), nullptr);

  // A worker's sequence holds the progress lock: another thread's sequence meanwhile does not
  // show, and a sequence the worker nests in its own only moves the outer bar's steps.
  std::binary_semaphore outerShown(0), goNested(0), nestedShown(0), goEnd(0);
  std::thread worker([&] {
    StatusProgress::Report(0, 100);
    StatusProgress::Report(1, 40);
    outerShown.release();
    goNested.acquire();
    // Raises this thread's depth to 2. Steps are posted only at depth 1, so the 3 is dropped; the
    // end brings the depth back to 1, and the 60 after it is posted again.
    StatusProgress::Report(0, 7);  // nested: shows nothing of its own
    StatusProgress::Report(1, 3);
    StatusProgress::Report(2, 0);
    StatusProgress::Report(1, 60);
    nestedShown.release();
    goEnd.acquire();
    StatusProgress::Report(2, 0);
  });
  // The UI thread blocks here and handles no messages while the worker starts its sequence. Were
  // the steps sent instead of posted, both threads would wait for each other forever.
  outerShown.acquire();
  std::thread other([] {
    // The lock is taken, so the start returns without raising this thread's depth. The step and
    // the end then find depth 0 and do nothing.
    StatusProgress::Report(0, 999);
    StatusProgress::Report(1, 998);
    StatusProgress::Report(2, 0);
  });
  // Joined before the bar is looked at, so a message this thread had posted would already be in
  // the queue.
  other.join();
  ASSERT_TRUE(pump([&] { return showing(40, 100); }));
  goNested.release();
  nestedShown.acquire();
  ASSERT_TRUE(pump([&] { return showing(60, 100); }));
  goEnd.release();
  // The worker unlocks in its last Report, so after the join the lock is free for the sequence
  // below.
  worker.join();
  ASSERT_TRUE(pump([&] { return status_->progress() == nullptr; }));

  // The lock is free again: the UI thread's own sequence shows.
  StatusProgress::Report(0, 10);
  ASSERT_TRUE(pump([&] { return showing(0, 10); }));
  StatusProgress::Report(2, 0);
  ASSERT_TRUE(pump([&] { return status_->progress() == nullptr; }));
}

// A UI object whose questions answer as told and whose server deletes as told.
class AnsweringUI : public CConsoleUI {
 public:
  using CConsoleUI::CConsoleUI;
  // 6 and 7 are the numbers of the Yes and No buttons in a message box.
  int answer = 6;
  u32 deleteResult = 0;
  std::vector<std::string> asked;
  std::vector<u32> deleted;

 protected:
  // Notes the title and answers at once. A real box would run a modal loop and hold up the test.
  int ShowBox(u32, const std::string& title, const std::string&) override {
    asked.push_back(title);
    return answer;
  }
  // Notes the task number without reaching a server, so a test can also prove that nothing was
  // deleted.
  u32 DeleteServerTask(u32, u32 task) override {
    deleted.push_back(task);
    return deleteResult;
  }
};

// A value goes only when its task is not known and its computer is in the list, where "" stands
// for names without a computer. "WindowRect" names no task and stays. "far\\Old" is not known
// either, but "far" is not logged in, so its task may well exist.
TEST(StaleTaskValues, OnlyGoneTasksOfComputersLoggedInNowGo) {
  const std::vector<std::string> values = {"WindowRect",
                                           "Nightly@ResultsSwitch",
                                           "Gone@Results30Frame",
                                           "srv\\Old@ResultsSwitch",
                                           "srv\\Nightly@Results30Frame",
                                           "far\\Old@ResultsSwitch"};
  const std::set<std::string> known = {"Nightly", "srv\\Nightly"};
  EXPECT_EQ(StaleTaskValues(values, known, {"", "srv"}),
            (std::vector<std::string>{"Gone@Results30Frame", "srv\\Old@ResultsSwitch"}));
  // Nobody logged in: nobody can tell which tasks are gone.
  EXPECT_TRUE(StaleTaskValues(values, known, {}).empty());
}

// A UI object whose diskette dialog and repair answer as told.
class DisketteUI : public AnsweringUI {
 public:
  using AnsweringUI::AnsweringUI;
  bool chosen = true;
  // Drive 1 is the second one, so the repair is called with the letter B; 0 would be A.
  int drive = 1, kind = 3;
  std::vector<std::string> repairs;

 protected:
  // Fills in both values even when it reports a cancel, so the caller has to go by the return
  // value.
  bool AskDisketteType(int* d, int* k) override {
    *d = drive;
    *k = kind;
    return chosen;
  }
  u32 RepairFloppyBoot(u32 session, char letter, u32 k, const std::string& text1,
                       const std::string& text2) override {
    // Puts the call into one string, such as "7 B 3 texts" for session 7, drive B and kind 3. The
    // last word appears only when the first text starts with the warning and the second is not
    // empty.
    repairs.push_back(std::to_string(session) + " " + letter + " " + std::to_string(k) +
                      (text1.find("Quarn32 warning") == 0 && !text2.empty() ? " texts" : ""));
    return 0;
  }
};

TEST_F(ConsoleUiTest, DisketteRepairTakesTheChosenDriveAfterTheUsersYes) {
  // Assigning the new object directly would construct it while the old one still works on the same
  // window, so the old one goes first. SetUp's status bar and help window were given to the old
  // one and are not set here.
  ui_.reset();
  ui_ = std::make_unique<DisketteUI>(&main_, area_);
  auto& ui = static_cast<DisketteUI&>(*ui_);
  ui.chosen = false;
  // A cancelled drive dialog must end the matter before the question is asked.
  EXPECT_EQ(ui.RepairDisketteBoot(7), ERROR_QN_CANCELLED);
  EXPECT_TRUE(ui.asked.empty());
  ui.chosen = true;
  ui.answer = 7;
  // The drive is chosen now but the answer is No, so the repair must not be reached.
  EXPECT_EQ(ui.RepairDisketteBoot(7), ERROR_QN_CANCELLED);
  EXPECT_TRUE(ui.repairs.empty());
  ui.answer = 6;
  EXPECT_EQ(ui.RepairDisketteBoot(7), 0u);
  EXPECT_EQ(ui.repairs, (std::vector<std::string>{"7 B 3 texts"}));
  EXPECT_EQ(ui.asked.back(), "Repair boot sector");
}

TEST_F(ConsoleUiTest, FactorySettingsAfterYesResetTheSettingsAndRebuild) {
  ui_.reset();
  ui_ = std::make_unique<AnsweringUI>(&main_, area_);
  auto& ui = static_cast<AnsweringUI&>(*ui_);
  g_pConfigData->SetString(ConfigText::kUiKind, "_Simple20");
  // Any value but 0 would do; it lets the test see whether the settings were left alone or reset.
  g_pConfigData->SetDWord(20, 0x22);
  // Saved so that the reset has something to replace in the stored settings, and not only in
  // memory.
  ASSERT_EQ(g_pConfigData->Save(), 0u);
  ASSERT_TRUE(ui.BuildUI());
  ui.answer = 7;
  EXPECT_EQ(ui.FactorySettings(), ERROR_QN_CANCELLED);
  EXPECT_EQ(g_pConfigData->GetDWord(20), 0x22u);
  EXPECT_EQ(ui.uiKind(), "_Simple20");
  ui.answer = 6;
  EXPECT_EQ(ui.FactorySettings(), 0u);
  EXPECT_EQ(g_pConfigData->GetDWord(20), 0u);
  EXPECT_EQ(ui.uiKind(), "_Enhanced30");
  EXPECT_TRUE(ui.uiFlags() & UI_READY);
  // A second object loads the settings afresh, so this checks what was really stored.
  CConfigInfo stored;
  stored.Load();
  EXPECT_EQ(stored.GetDWord(20), 0u);
  EXPECT_EQ(stored.GetString(ConfigText::kUiKind), "");
}

// The explorer's floppy repair and default settings run on the main window once its handler has
// returned: the default settings build the UI again, which takes the explorer down.
TEST_F(ConsoleUiTest, TheExplorerHandsRepairAndDefaultSettingsToTheMainWindow) {
  // The record is static and so is added only once in the process. Its connection is lent to this
  // test and cleared at the end, or later tests would find the computer connected.
  static _SComputer* const home = qn::shared::addServer(0, COMPUTER_LOCAL, "HOME");
  home->connection = 7;
  ui_.reset();
  ui_ = std::make_unique<DisketteUI>(&main_, area_);
  auto& ui = static_cast<DisketteUI&>(*ui_);
  ASSERT_TRUE(build("_Enhanced30"));
  // The explorer has no meta-object of its own: found by its class.
  auto explorer = [&]() -> CTaskTree* {
    for (QTreeWidget* w : main_.findChildren<QTreeWidget*>())
      if (auto* t = dynamic_cast<CTaskTree*>(w)) return t;
    return nullptr;
  };
  QPointer<QTreeWidget> tree = explorer();
  ASSERT_NE(tree, nullptr);
  QTreeWidgetItem* item = explorer()->FindItemDeep(TI_COMPUTER, home);
  ASSERT_NE(item, nullptr);
  tree->setCurrentItem(item);
  auto served = [](const std::function<bool()>& done) {
    return qn::test::pollUntil(
        [&] {
          QCoreApplication::processEvents();
          return done();
        },
        std::chrono::seconds(10));
  };

  plat::ui::sendWindowMessage(tree, WM_COMMAND, kCmdRepairBoot, 0);
  // The send has returned and nothing is repaired yet: the explorer only leaves a request, which
  // the main window serves once events run.
  EXPECT_TRUE(ui.repairs.empty());
  EXPECT_TRUE(served([&] { return !ui.repairs.empty(); }));
  // The 7 is the connection set on the computer's record above, so the repair runs in that
  // computer's session.
  EXPECT_EQ(ui.repairs, (std::vector<std::string>{"7 B 3 texts"}));

  ui.answer = 6;
  plat::ui::sendWindowMessage(tree, WM_COMMAND, kCmdDefaults, 0);
  // The rebuild deletes the tree. Had it run inside the tree's own handler, that code would have
  // returned into a deleted object.
  EXPECT_FALSE(tree.isNull());
  EXPECT_TRUE(served([&] { return tree.isNull(); }));
  EXPECT_TRUE(ui.uiFlags() & UI_READY);
  // The old tree is gone and the new layout has one of its own.
  EXPECT_NE(explorer(), nullptr);
  home->connection = 0;
}

// A frame that fills the view pop-up when told to and notes for which view it was asked.
class PopupFrame : public QWidget {
 public:
  bool fill = false;
  QWidget* askedFor = nullptr;

 protected:
  bool event(QEvent* e) override {
    if (auto* m = plat::ui::asWindowMessage(e); m && m->message == WM_VIEW_MENU) {
      askedFor = reinterpret_cast<QWidget*>(m->wParam);
      if (fill) reinterpret_cast<QMenu*>(m->lParam)->addAction("Item");
      // The message counts as handled even when no item was added, so an empty menu is the only
      // sign that there is nothing to show.
      return true;
    }
    return QWidget::event(e);
  }
};

TEST_F(ConsoleUiTest, PopupsShowOnlyWhatTheFrameOrTheCurrentTabOffers) {
  PopupFrame frame;
  QWidget view(&frame);
  ui_->TrackPopup(&frame, &view);  // nothing offered: no menu, back at once
  EXPECT_EQ(frame.askedFor, &view);
  frame.fill = true;
  bool shown = false;
  // The second TrackPopup returns only when its menu is closed. The timer fires in the loop that
  // runs meanwhile, notes the menu and closes it; without it the test would hang.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMenu*>(w) && w->isVisible()) {
        shown = true;
        w->close();
      }
    }
  });
  closer.start(10);
  ui_->TrackPopup(&frame, &view);
  closer.stop();
  EXPECT_TRUE(shown);

  // The current tab's menu: the task tree's popups on the tasks tab, none on the viruses tab.
  EXPECT_EQ(ui_->CreatePopup(26, 1, false), nullptr);  // no UI yet
  ASSERT_TRUE(build("_Enhanced30"));
  // The caller owns the menu it gets back, so the test keeps it in a unique_ptr.
  std::unique_ptr<QMenu> tasks(ui_->CreatePopup(26, 1, false));
  ASSERT_NE(tasks, nullptr);
  EXPECT_FALSE(tasks->actions().isEmpty());
  ui_->SelectTab(2);
  EXPECT_EQ(std::unique_ptr<QMenu>(ui_->CreatePopup(26, 1, false)), nullptr);
}

TEST_F(ConsoleUiTest, EngineShutdownIsGreyedWhileTheEngineRunsAsAService) {
  ASSERT_TRUE(build("_Enhanced30"));
  QAction* shutdown = plat::ui::findCommand(ui_->MainMenu(), kCmdShutdownEngine);
  ASSERT_NE(shutdown, nullptr);
  EXPECT_TRUE(shutdown->isEnabled());
  ui_->DestroyUI(true);
  ASSERT_TRUE(qnscfgWriteProfileString("Server", "StartAsService", "1"));
  // The result is kept and checked only after the setting is back at "0". An ASSERT at this point
  // would leave the test with the setting on, and later tests would run with it.
  const bool built = build("_Enhanced30");
  qnscfgWriteProfileString("Server", "StartAsService", "0");
  ASSERT_TRUE(built);
  shutdown = plat::ui::findCommand(ui_->MainMenu(), kCmdShutdownEngine);
  ASSERT_NE(shutdown, nullptr);
  EXPECT_FALSE(shutdown->isEnabled());
}

TEST_F(ConsoleUiTest, HelpModuleMissingAnEntryIsRefusedEachTime) {
  // Copied into a string, because the pointer getenv returns may no longer be valid after setenv.
  const std::string ro = std::getenv("Quarn32_ROPath");
  ::setenv("Quarn32_ROPath", std::getenv("QN_CONSOLE_FAKE_RO"), 1);
  // The program's folders are remembered, so a change of the variable counts only after this call.
  qn::reloadProcessFolders();
  EXPECT_EQ(ui_->LoadHelpModule(), ERROR_QN_NO_HELP_MODULE);
  // The second attempt must be refused as well: a module that failed must not be taken for loaded.
  EXPECT_EQ(ui_->LoadHelpModule(), ERROR_QN_NO_HELP_MODULE);
  ::setenv("Quarn32_ROPath", std::getenv("QN_BIN_DIR"), 1);
  qn::reloadProcessFolders();
  EXPECT_EQ(ui_->LoadHelpModule(), 0u);  // the real one, from the build's program folder
  // Once the module is loaded, a further call succeeds too.
  EXPECT_EQ(ui_->LoadHelpModule(), 0u);
  ::setenv("Quarn32_ROPath", ro.c_str(), 1);
  qn::reloadProcessFolders();
}

TEST_F(ConsoleUiTest, HelpNoticesFillAndGreyTheNavigationMenu) {
  CQuarn32Menu menu;
  // Notice 10 hands over the menu's address and notice 11 takes it back. The menu lives on this
  // test's stack, so the second one has to come before the end of the test.
  CConsoleUI::OnHelpNotice(10, reinterpret_cast<std::uintptr_t>(&menu));
  EXPECT_EQ(ui_->HelpMenu(), &menu);
  const auto items = menu.Model().items(28, 9);
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items.front().command, 32887u);  // "&Back" last added, first shown
  EXPECT_EQ(items.back().command, 32924u);
  // Three bits are set, and just three of the ten items must turn grey. They are collected in the
  // menu's order, not in that of the bits.
  CConsoleUI::OnHelpNotice(15, 0x1 | 0x10 | 0x80000000u);
  std::vector<u32> grey;
  for (const auto& item : menu.Model().items(28, 9)) {
    if (item.disabled) grey.push_back(item.command);
  }
  EXPECT_EQ(grey, (std::vector<u32>{32887, 32930, 32922}));
  CConsoleUI::OnHelpNotice(11, 0);
  EXPECT_EQ(ui_->HelpMenu(), nullptr);
}

TEST_F(ConsoleUiTest, DeletingATaskAsksAndRefusesARunningOne) {
  ui_.reset();
  auto ui = std::make_unique<AnsweringUI>(&main_, area_);
  _STask record;
  record.task = 42;
  record.name = "Nightly";
  CTask task;
  // The task keeps using the record, which therefore has to live longer; it is declared first and
  // so is destroyed last.
  task.SetRecord(&record);

  record.flags = TASKREC_RUNNING;
  // A running task is refused before the user is asked, so the list of questions stays empty.
  EXPECT_EQ(ui->DeleteTask(&task), ERROR_QN_TASK_RUNNING);
  EXPECT_TRUE(ui->asked.empty());

  record.flags = 0;
  ui->answer = 7;
  EXPECT_EQ(ui->DeleteTask(&task), 5u);
  EXPECT_TRUE(ui->deleted.empty());
  ui->answer = 6;
  EXPECT_EQ(ui->DeleteTask(&task), 0u);
  EXPECT_EQ(ui->deleted, (std::vector<u32>{42}));
  // One question for the No and one for the Yes; the refused attempt added none.
  EXPECT_EQ(ui->asked, (std::vector<std::string>{"Delete task", "Delete task"}));
  ui.reset();
  // TearDown uses ui_ without a test for null, so a plain object is put back. The local one is
  // deleted first, so that two never share the window.
  ui_ = std::make_unique<CConsoleUI>(&main_, area_);
}

// Qnrx32 from another program folder for the length of a test.
class ResidentFolder {
 public:
  ResidentFolder() : ro_(std::getenv("Quarn32_ROPath")) {}
  // Runs however the test ends, also when an ASSERT leaves it early, so the next test finds the
  // usual folder again.
  ~ResidentFolder() { use(ro_); }
  void use(const std::string& folder) {
    ::setenv("Quarn32_ROPath", folder.c_str(), 1);
    qn::reloadProcessFolders();
  }
  const std::string& own() const { return ro_; }

 private:
  std::string ro_;
};

TEST_F(ConsoleUiTest, ResidentMonitorNeedsAllFourEntries) {
  ResidentFolder folder;
  const std::string log = (kEnv->root() / "qnrx.log").string();
  ::setenv("QN_FAKE_QNRX_LOG", log.c_str(), 1);
  const std::string fake = std::getenv("QN_CONSOLE_FAKE_RO");

  // No module, or one without the dialog's entry: the command is greyed and does nothing.
  for (const std::string& ro : {folder.own(), fake + "_partial"}) {
    folder.use(ro);
    EXPECT_FALSE(CConsoleUI::ResidentMonitorAvailable()) << ro;
    EXPECT_EQ(ui_->ControlResidentMonitor("srv", 9), ERROR_QN_NO_RESIDENT_MODULE) << ro;
  }
  // The log would exist if an entry of the incomplete module had been called: all the entries are
  // looked up before the first one is used.
  EXPECT_FALSE(std::filesystem::exists(log));

  folder.use(fake);
  EXPECT_TRUE(CConsoleUI::ResidentMonitorAvailable());
  EXPECT_EQ(ui_->ControlResidentMonitor("srv", 9), 0u);
  EXPECT_FALSE(ui_->uiFlags() & UI_DISABLED);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole run in order: started with the computer and number given, rate 500 while the dialog
  // is up, then back to 0, and stopped. A start without its stop would show here.
  EXPECT_EQ(text, "start srv 9\nrate - 500\ndialog - 0\nrate - 0\nstop - 0\n");
}

// The real Qnrx32, a client of this computer's monitor (served here): without a monitor the start
// fails with 22034; with one the control dialog comes up over the disabled console and goes.
TEST_F(ConsoleUiTest, ResidentConsoleThroughTheRealQnrx32) {
  ResidentFolder folder;
  folder.use(std::getenv("QN_BIN_DIR"));
  ASSERT_TRUE(CConsoleUI::ResidentMonitorAvailable());
  // Joins the window title and all its label texts with "|", so one search covers a message box
  // and a dialog alike.
  auto modalText = [](QWidget* w) {
    std::string text = w->windowTitle().toStdString();
    for (QLabel* l : w->findChildren<QLabel*>()) text += "|" + l->text().toStdString();
    return text;
  };
  std::string shown;
  // Set up before the call, which does not return until the window it opens has been closed.
  plat::ui::testing::onNextModal([&](QWidget* w) {
    shown = modalText(w);
    w->close();
  });
  const u32 failed = ui_->ControlResidentMonitor("localhost", 0);
  // A failure has the top bit set, which makes it negative when read as a signed number.
  EXPECT_LT(static_cast<i32>(failed), 0);
  EXPECT_NE(shown.find("Can't start resident console on localhost computer."), std::string::npos)
      << shown;

  plat::rpc::Server monitor;
  // The handler leaves each reply as it is; that is enough for the client to start and to open its
  // dialog.
  ASSERT_EQ(monitor.registerInterface(qnrx::rpc::makeQnrxRpcInterface(
                [](u16, const qnrx::rpc::Request&, qnrx::rpc::Reply&) {})),
            0u);
  ASSERT_EQ(monitor.listenLocal(qnrx::rpc::kLocalEndpoint), 0u);
  bool disabled = false;
  shown.clear();
  plat::ui::testing::onNextModal([&](QWidget* w) {
    shown = modalText(w);
    // Read while the dialog is open, since the flag is clear again when the call returns.
    disabled = ui_->uiFlags() & UI_DISABLED;
    w->close();
  });
  EXPECT_EQ(ui_->ControlResidentMonitor("localhost", 0), 0u);
  EXPECT_EQ(shown.rfind("Resident console - localhost", 0), 0u) << shown;
  EXPECT_TRUE(disabled);
  EXPECT_FALSE(ui_->uiFlags() & UI_DISABLED);
}

// Without tabs the help shows in a flow-help pane in the main window. Taking the user interface
// down gives the help window back; after a language change (the help window made anew) the help
// shows in a new pane; the pane's close notice gives it back too.
TEST_F(ConsoleUiTest, TheFlowHelpPaneGoesWithTheUserInterface) {
  ResidentFolder folder;
  folder.use(std::getenv("QN_BIN_DIR"));
  ASSERT_TRUE(build("_Simple20"));
  // Held in a QPointer, because the window is deleted later in the test and that has to be
  // noticed.
  QPointer<QWidget> help = ui_->CreateHelpWindow(&main_);
  ASSERT_NE(help, nullptr);
  ui_->ShowHelp(0xFFFFFFFFu, 0);
  // The help window has moved into the pane, so its parent is no longer the main window.
  EXPECT_NE(help->parentWidget(), &main_);
  EXPECT_TRUE(help->isVisible());
  ui_->DestroyUI(true);
  EXPECT_EQ(help->parentWidget(), &main_);
  EXPECT_FALSE(help->isVisible());

  ui_->DestroyHelpWindow();
  // The window is deleted at once, not by a deferred event, so the new one never exists beside it.
  EXPECT_TRUE(help.isNull());
  help = ui_->CreateHelpWindow(&main_);
  ASSERT_NE(help, nullptr);
  ASSERT_TRUE(build("_Simple20"));
  ui_->ShowHelp(0xFFFFFFFFu, 0);
  EXPECT_TRUE(help->isVisible());
  ui_->DestroyFlowHelp();
  EXPECT_EQ(help->parentWidget(), &main_);
  EXPECT_FALSE(help->isVisible());
  ui_->DestroyHelpWindow();  // the module's window goes before the module
}

TEST_F(ConsoleUiTest, TheResultsContainerOpensATaskPageAsATab) {
  ASSERT_TRUE(build("_Enhanced30"));
  CMainTabCtrl& tabs = ui_->tabCtrl();
  // The results view is built with the layout but starts without a tab; it works as the container
  // that opens a page for each task.
  ASSERT_EQ(tabs.hiddenPages().size(), 1u);
  auto* results = dynamic_cast<::console::CViewResults*>(tabs.hiddenPages()[0]->page.data());
  ASSERT_NE(results, nullptr);
  _STask record;
  record.task = 5;
  record.name = "Nightly";
  CConsoleTask task;
  task.SetRecord(&record);
  QWidget* page = results->CreateTab(&task);
  ASSERT_NE(page, nullptr);
  CTabItem* item = tabs.ItemOf(page);
  ASSERT_NE(item, nullptr);
  // The prefix for the values stored for this task's page, as in "Nightly@Results30Frame".
  EXPECT_EQ(item->regName, "Nightly@");
  EXPECT_EQ(tree(page), "Nightly@Results30Frame(CViewProgress / CViewResultList30)");
  EXPECT_EQ(tabs.Pages(), (std::vector<QWidget*>{page}));

  // "Explore results" and back: the page's menu then holds the popups of the views shown (the
  // folder tree's, then the list's again).
  auto* frame = dynamic_cast<CFrame*>(page);
  ASSERT_NE(frame, nullptr);
  // Builds the popup only to see whether there is one, and deletes it at once.
  auto popupOf = [&](int menu, int popup) {
    std::unique_ptr<QMenu> shown(item->menu.CreatePopup(menu, popup, true, 0xFFFFFFFFu));
    return shown != nullptr;
  };
  EXPECT_TRUE(popupOf(13, 4));
  frame->splitter()->OnCommand(30303);
  // The view that was replaced is deleted by a deferred event; its popups can be counted on to be
  // gone only after that.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(popupOf(12, 3));
  frame->splitter()->OnCommand(30302);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(popupOf(12, 3));
  EXPECT_TRUE(popupOf(13, 4));
  const size_t shown = tabs.tabs().size();
  EXPECT_TRUE(results->CloseTab(&task, false));
  EXPECT_TRUE(tabs.Pages().empty());
  // The item is removed from the list altogether, not just hidden, so the count drops by one.
  EXPECT_EQ(tabs.tabs().size(), shown - 1);
  task.SetRecord(nullptr);
}

}  // namespace
