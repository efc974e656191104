// The three dialog styles offscreen over the English and settings texts: page sets by type word,
// moving between pages, refusals of a page, rebuilds, help, placement, caption and picture, and
// a whole request over the fake server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "outside/shared/ui/tests/settings_test_env.h"
#include "outside/shared/clog.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/event_log.h"
#include "protocol/result_codes.h"
#include "ui/common/forms_services.h"
#include "ui/tasksetup/task_module.h"
#include "ui/tasksetup/tests/fake_task_host.h"

namespace tasksetup {
namespace {

using testing::FakeTaskHost;

// A page of the general template whose answer to Validate the test decides.
class CheckedPage : public TaskPage {
 public:
  CheckedPage(TaskConfig& c, QWidget* dialog, QWidget* area) : TaskPage(c, 10033, dialog, area) {
    // The help tests expect this number when F1 or the Help button asks for the current page's
    // help.
    helpId_ = 4106;
  }
  bool Validate() override { return valid; }
  void Save() override {
    // Counts for all instances together, so a test can tell that a page was saved without holding
    // a pointer to it.
    ++saves;
    // An empty name leaves the task's name alone, so tests that do not care about it need no
    // setup.
    if (!name.empty()) config().taskName = name;
    // Without this a dialog ended with OK would find nothing to write at Commit for an existing
    // task.
    config().modified = true;
  }
  std::string GetTitle() override { return "Checked"; }
  void GetToolTipText(u32, std::string* text) override { *text = std::string(100, 't'); }
  // The dialog creates its pages through the factory, out of the test's reach. Static members let
  // a test steer and watch whichever instance exists, and SetUp resets them.
  static inline bool valid = true;
  static inline int saves = 0;
  static inline std::string name;
};

// A page that notes when it goes.
class NotedPage : public TaskPage {
 public:
  NotedPage(TaskConfig& c, u32 templateId, std::string name, QWidget* dialog, QWidget* area)
      : TaskPage(c, templateId, dialog, area), name_(std::move(name)) {}
  // Destruction is what gets recorded, so the list shows the order in which a dialog lets its
  // pages go.
  ~NotedPage() override { gone.push_back(name_); }
  bool Validate() override { return true; }
  void Save() override {}
  std::string GetTitle() override { return name_; }
  // Outlives the pages and the dialog, so it can be read after both are gone. The test clears it
  // for each style.
  static inline std::vector<std::string> gone;

 private:
  std::string name_;
};

using Owner = qn::test::MessageOwner;

class TaskDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Directory, modules and chain are shared by the whole suite. A fatal failure here leaves the
    // function before a page is registered.
    ASSERT_NO_FATAL_FAILURE(qn::test::setUpSettingsEnv("/tmp/qntasksetupXXXXXX", dir_, modules_, chain_));
    TaskPageFactory::Register(
        10033, [](TaskConfig& c, QWidget* d, QWidget* a) { return new CheckedPage(c, d, a); });
  }
  static void TearDownTestSuite() {
    // The factory's table is static, so the entry would otherwise remain after this suite.
    TaskPageFactory::Register(10033, nullptr);
    comFreeLibrary();
    // Cleared before modules_, which owns the modules, so that the chain is not left referring to
    // destroyed ones.
    chain_.clear();
    modules_.clear();
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    CheckedPage::valid = true;
    CheckedPage::saves = 0;
    CheckedPage::name.clear();
    // Both words live in the shared configuration and would carry over from one test to the next.
    g_pConfigData->SetDWord(kAppearanceWord, 0);
    g_pConfigData->SetDWord(kDialogWord, 0);
    u32 none[4] = {};
    // Zero bytes are stored, because a dialog saves its place as it ends and the next test would
    // otherwise open there.
    comSaveBinary(kPlacementValue, none, 0);
  }

  // Skips Open, so nothing is locked on the fake server and a test can choose any type word, even
  // one that no stored task would give.
  std::unique_ptr<TaskConfig> config(u32 type) {
    auto c = std::make_unique<TaskConfig>(host_, 7);
    c->ResetDefaults();
    c->taskType = type;
    c->taskName = "Task";
    return c;
  }
  std::unique_ptr<TaskDialog> open(DialogStyle style, TaskConfig& c, QWidget* owner = nullptr) {
    auto d = makeDialog(style, c, owner);
    // setUp has to succeed before the dialog is shown; 0 is success.
    EXPECT_EQ(d->setUp(), 0u);
    d->show();
    return d;
  }
  // rowPages has one slot for each row of the page table, null where the row has no page at the
  // moment.
  static std::vector<int> shownRows(const TaskDialog& d) {
    std::vector<int> rows;
    for (int r = 0; r < kPageRows; ++r)
      if (d.rowPages()[r]) rows.push_back(r);
    return rows;
  }
  // Goes from a page back to its row. -1 means the page is in no row, as with null when the rows
  // are full.
  static int rowOf(const TaskDialog& d, const TaskPage* page) {
    for (int r = 0; r < kPageRows; ++r)
      if (d.rowPages()[r] == page) return r;
    return -1;
  }
  static void screenshot(QWidget& w, const std::string& name) {
    // Pictures are written only when this variable names a directory, so a normal run leaves no
    // files.
    if (const char* dir = std::getenv("QN_SCREENSHOT_DIR")) {
      QDir().mkpath(dir);
      w.grab().save(QString(dir) + "/" + QString::fromStdString(name) + ".png");
    }
  }
  // postMessage only queues, so tests call this before they look at the effect.
  static void drain() { QCoreApplication::processEvents(); }

  // New for each test, unlike the static members below.
  FakeTaskHost host_;
  plat::ui::ChainScope scope_{chain_};
  static inline std::vector<std::unique_ptr<plat::ResourceModule>> modules_;
  static inline plat::ui::ResourceChain chain_;
  static inline std::string dir_;
};

TEST_F(TaskDialogsTest, PageSetsByTypeWord) {
  // Rows 1, 2 and 4 are absent because they go with other types: 1 with the screen saver, 2 with
  // the fast scanner and 4 with resident tasks, as the other page set checks show.
  const std::vector<int> ordinaryBasic = {0, 3, 5, 6, 7, 8};
  const struct Case {
    u32 type;
    bool all;
    std::vector<int> rows;
  } cases[] = {
      {TT_SCREEN_SAVER, false, {1}},
      {TT_SCREEN_SAVER, true, {1}},
      {TT_SCREEN_SAVER | TT_SCREEN_SAVER_SCAN, false, {1, 5, 6, 7}},
      {TT_SCREEN_SAVER | TT_SCREEN_SAVER_SCAN, true, {1, 5, 6, 7, 9, 10, 11, 13, 14, 16}},
      {TT_ORDINARY | TT_SCANNING, false, ordinaryBasic},
      {TT_ORDINARY | TT_SCANNING, true, {0, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
      {TT_FAST_SCANNER, false, {2, 7}},
  };
  for (const auto& c : cases) {
    // Set before the dialog is made, since the page set is chosen in its setup. The bit adds rows
    // from 9 upwards that suit the type, so a screen saver without scanning keeps its single page.
    g_pConfigData->SetDWord(kDialogWord, c.all ? kAllPages : 0);
    for (DialogStyle style : {DialogStyle::kTree, DialogStyle::kTabs}) {
      auto cfg = config(c.type);
      auto d = open(style, *cfg);
      EXPECT_EQ(shownRows(*d), c.rows) << std::hex << c.type << " all " << c.all;
      if (style == DialogStyle::kTabs) {
        auto* tabs = static_cast<TaskTabDlg*>(d.get())->tabs();
        ASSERT_EQ(tabs->count(), static_cast<int>(c.rows.size()));
        // Tabs follow the order of the rows, so the first tab must hold the first row of the set.
        EXPECT_EQ(rowOf(*d, static_cast<TaskPage*>(tabs->widget(0))), c.rows[0]);
      }
      EXPECT_EQ(rowOf(*d, d->currentPage()), c.rows[0]);
    }
    // The wizard starts on the first row of the whole table that meets the type.
    auto cfg = config(c.type);
    auto w = open(DialogStyle::kWizard, *cfg);
    // The wizard creates one page at a time, so its row is compared instead of the full set.
    EXPECT_EQ(static_cast<TaskWizardDlg*>(w.get())->currentRow(), c.rows[0]);
  }
}

TEST_F(TaskDialogsTest, TreeAllPagesAndRebuildKeepTheCurrentPage) {
  auto cfg = config(TT_ORDINARY | TT_SCANNING);
  auto d = open(DialogStyle::kTree, *cfg);
  auto* tree = static_cast<TaskConfigDlg*>(d.get())->tree();
  EXPECT_EQ(tree->topLevelItemCount(), 2);  // general (with kind, areas, engines, types) and icons
  // Row 4 is not in this type's set, so two steps lead from 0 over 3 to 5.
  d->dispatchCommand(kCmdNextPage);
  d->dispatchCommand(kCmdNextPage);
  ASSERT_EQ(rowOf(*d, d->currentPage()), 5);

  auto* all = d->control<QCheckBox>(1195);
  ASSERT_NE(all, nullptr);
  all->click();
  EXPECT_TRUE(g_pConfigData->IsFlags(kDialogWord, kAllPages));
  EXPECT_EQ(tree->topLevelItemCount(), 11);  // rows 9 to 17 as top items
  EXPECT_EQ(rowOf(*d, d->currentPage()), 5);
  // Row 5 is current at the click and just the page of row 0 counts its saves. The second save
  // therefore shows that a rebuild saves the other pages too and not merely the visible one.
  EXPECT_EQ(CheckedPage::saves, 2);  // saved when left and before the rebuild

  // A page changes the type word: the set is rebuilt and the current row stays.
  cfg->taskType = TT_BATCH;
  postMessage(d.get(), WM_TASK_TYPE_CHANGED, 1);
  drain();
  // The all-pages bit is still on, and of the rows from 9 upwards a batch task keeps 9, 10, 15 and
  // 16.
  EXPECT_EQ(shownRows(*d), (std::vector<int>{0, 3, 5, 6, 7, 8, 9, 10, 15, 16}));
  EXPECT_EQ(rowOf(*d, d->currentPage()), 5);
  // The page was created anew by the rebuild, so it has to be shown again and not just remembered
  // as current.
  EXPECT_TRUE(d->currentPage()->isVisible());
  screenshot(*d, "tasksetup_tree");
}

TEST_F(TaskDialogsTest, AFailingPageKeepsTheUser) {
  for (DialogStyle style : {DialogStyle::kTree, DialogStyle::kTabs, DialogStyle::kWizard}) {
    auto cfg = config(TT_ORDINARY | TT_SCANNING);
    auto d = open(style, *cfg);
    ASSERT_EQ(rowOf(*d, d->currentPage()), 0);
    // The current page is the one of row 0, so leaving it, OK and the all-pages box must each be
    // refused.
    CheckedPage::valid = false;
    d->dispatchCommand(kCmdNextPage);
    EXPECT_EQ(rowOf(*d, d->currentPage()), 0) << static_cast<int>(style);
    d->dispatchCommand(1);  // OK
    EXPECT_FALSE(d->result() == QDialog::Accepted);
    EXPECT_TRUE(d->isVisible());
    // The all-pages box goes back while the page is not acceptable.
    if (auto* all = d->control<QCheckBox>(style == DialogStyle::kTree ? 1195 : 1087)) {
      // The click has already switched the box when the dialog hears of it, so a refusal must
      // switch it back and leave the stored word alone.
      all->click();
      EXPECT_FALSE(all->isChecked());
      EXPECT_FALSE(g_pConfigData->IsFlags(kDialogWord, kAllPages));
    }
    CheckedPage::valid = true;
    d->dispatchCommand(kCmdNextPage);
    // The same command now works, so the refusals left the dialog in a usable state.
    EXPECT_EQ(rowOf(*d, d->currentPage()), 3);
    // saves is not reset between the styles, hence at least 1 instead of an exact count.
    EXPECT_GE(CheckedPage::saves, 1);
  }
}

TEST_F(TaskDialogsTest, OkValidatesEveryPageAndSelectsTheFirstFailure) {
  auto cfg = config(TT_ORDINARY | TT_SCANNING);
  auto d = open(DialogStyle::kTabs, *cfg);
  d->dispatchCommand(kCmdPreviousPage);  // wraps to the last tab
  auto* tabs = static_cast<TaskTabDlg*>(d.get())->tabs();
  EXPECT_EQ(tabs->currentIndex(), tabs->count() - 1);
  // The failing page is on the first tab while the last one is shown, so OK has to look beyond the
  // current page to find it.
  CheckedPage::valid = false;
  d->dispatchCommand(1);
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_NE(d->result(), QDialog::Accepted);
  CheckedPage::valid = true;
  // A refused OK leaves the dialog open, so the same dialog can be accepted afterwards.
  d->dispatchCommand(1);
  EXPECT_EQ(d->result(), QDialog::Accepted);
}

TEST_F(TaskDialogsTest, WizardNextBackAndMorePages) {
  auto cfg = config(TT_ORDINARY | TT_SCANNING);
  auto d = open(DialogStyle::kWizard, *cfg);
  auto* w = static_cast<TaskWizardDlg*>(d.get());
  // 1040 is Next, 1042 is Back and 1088 leads from the basic pages to the rest.
  QWidget* next = d->control(1040);
  QWidget* back = d->control(1042);
  QWidget* more = d->control(1088);
  EXPECT_FALSE(back->isEnabled());
  for (int row : {3, 5, 6, 7, 8}) {
    // Checked before each step, since Next must stay on until row 8 is reached.
    ASSERT_TRUE(next->isEnabled());
    d->dispatchCommand(1040);
    EXPECT_EQ(w->currentRow(), row);
  }
  // The last basic page: Next is off and the more-pages button leads on.
  EXPECT_FALSE(next->isEnabled());
  EXPECT_TRUE(more->isVisible());
  d->dispatchCommand(1088);
  EXPECT_EQ(w->currentRow(), 9);
  EXPECT_FALSE(more->isVisible());
  EXPECT_TRUE(next->isEnabled());
  // Going back to row 8 brings the more-pages button back: it depends on the current row and not
  // on whether it was used before.
  d->dispatchCommand(1042);
  EXPECT_EQ(w->currentRow(), 8);
  EXPECT_TRUE(more->isVisible());
  EXPECT_EQ(shownRows(*d), std::vector<int>{8});  // only the current page lives
  // Five steps lead from row 8 to row 0. The rest check that the wizard stops at its first page,
  // where the tabs would wrap round to the last.
  for (int i = 0; i < 20; ++i) d->dispatchCommand(kCmdPreviousPage);
  EXPECT_EQ(w->currentRow(), 0);
  EXPECT_FALSE(back->isEnabled());

  // A type word with no later row turns Next off at the rebuild.
  cfg->taskType = 0x100000;
  postMessage(d.get(), WM_TASK_TYPE_CHANGED, 1);
  // The buttons are worked out again when the queued message is handled, not when the type word is
  // assigned.
  drain();
  EXPECT_FALSE(next->isEnabled());
  screenshot(*d, "tasksetup_wizard");
}

TEST_F(TaskDialogsTest, KeysOfThePages) {
  Owner owner;
  auto cfg = config(TT_ORDINARY | TT_SCANNING);
  auto d = open(DialogStyle::kTree, *cfg, &owner);
  // Keys and focus depend on the active window, so the test makes the dialog active itself.
  QApplication::setActiveWindow(d.get());
  // The pointer is used again after moving away and back. That is valid in the tree, which keeps
  // its pages; the wizard would have destroyed this one.
  TaskPage* page = d->currentPage();
  ASSERT_NE(page, nullptr);
  QTest::keyClick(d.get(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(rowOf(*d, d->currentPage()), 3);
  QTest::keyClick(d.get(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(rowOf(*d, d->currentPage()), 0);
  // F1 in a page asks for the page's help; Enter in a page ends the dialog with OK.
  QTest::keyClick(page, Qt::Key_F1);
  // Help reaches the owner as a posted message. The loop waits up to 10 seconds, 1000 turns of 10
  // ms, and ends as soon as it arrives.
  for (int i = 0; i < 1000 && owner.messages.empty(); ++i) QTest::qWait(10);
  ASSERT_EQ(owner.messages.size(), 1u);
  EXPECT_EQ(owner.messages[0].l, 4106u);
  // The key goes to the page and not to the dialog, so this checks that the page passes it on.
  QTest::keyClick(page, Qt::Key_Return);
  for (int i = 0; i < 1000 && d->isVisible(); ++i) QTest::qWait(10);
  EXPECT_EQ(d->result(), QDialog::Accepted);
  auto other = open(DialogStyle::kTabs, *cfg, &owner);
  QTest::keyClick(other->currentPage(), Qt::Key_Escape);
  for (int i = 0; i < 1000 && other->isVisible(); ++i) QTest::qWait(10);
  EXPECT_EQ(other->result(), QDialog::Rejected);
  EXPECT_FALSE(other->isVisible());
}

TEST_F(TaskDialogsTest, TabGoesFromTheTreeIntoTheShownPage) {
  auto cfg = config(TT_ORDINARY | TT_SCANNING);
  auto d = open(DialogStyle::kTree, *cfg);
  QApplication::setActiveWindow(d.get());
  auto* tree = static_cast<TaskConfigDlg*>(d.get())->tree();
  // The second round runs on another page, so the tab order must be right again after a page
  // change and not just after setup.
  for (int move = 0; move < 2; ++move) {
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // On failure the class of the widget that got the focus is printed.
    EXPECT_TRUE(d->currentPage()->isAncestorOf(focus)) << focus->metaObject()->className();
    // Back again with Shift+Tab, then on to the next page.
    QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), tree);
    d->dispatchCommand(kCmdNextPage);
  }
}

TEST_F(TaskDialogsTest, HelpGoesToTheOwner) {
  Owner owner;
  auto cfg = config(TT_ORDINARY | TT_SCANNING);
  auto d = open(DialogStyle::kTree, *cfg, &owner);
  ASSERT_NE(d->control(3), nullptr);
  EXPECT_TRUE(d->control(3)->isVisibleTo(d.get()));
  // The button sends the current page's help number, 4106, which CheckedPage sets.
  d->dispatchCommand(3);
  // The number differs from the page's own, so a dialog that replaced it with its current help
  // number would fail here.
  postMessage(d->currentPage(), WM_SHOW_HELP, 1, 4242);  // from a page, passed on unchanged
  for (int i = 0; i < 1000 && owner.messages.size() < 2; ++i) QTest::qWait(10);
  ASSERT_EQ(owner.messages.size(), 2u);
  EXPECT_EQ(owner.messages[0].message, WM_SHOW_HELP);
  EXPECT_EQ(owner.messages[0].w, 1u);
  EXPECT_EQ(owner.messages[0].l, 4106u);
  EXPECT_EQ(owner.messages[1].l, 4242u);

  auto lone = open(DialogStyle::kTabs, *cfg);
  // Without an owner nobody could receive the help message, so the button is hidden. isVisibleTo
  // looks at the button's own state and does not depend on the dialog being on screen.
  EXPECT_FALSE(lone->control(3)->isVisibleTo(lone.get()));
}

TEST_F(TaskDialogsTest, PlacementMustMeetAScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_TRUE(TaskDialog::placeOnScreen(QRect(screen.left() + 20, screen.top() + 20, 300, 200)));
  // The height would fit, but the rectangle starts right of the screen's edge.
  EXPECT_FALSE(TaskDialog::placeOnScreen(QRect(screen.right() + 5, 20, 300, 200)));
  EXPECT_FALSE(TaskDialog::placeOnScreen(QRect(-1000, -1000, 300, 200)));  // left and above

  // The four numbers are left, top, right and bottom, so this is a place of 400 by 300 far outside
  // the screen.
  const i32 far[4] = {-5000, -5000, -4600, -4700};
  ASSERT_EQ(comSaveBinary(kPlacementValue, far, sizeof far), 0u);
  auto cfg = config(TT_ORDINARY | TT_SCANNING);
  {
    auto d = open(DialogStyle::kTree, *cfg);
    // The stored place is dropped when it meets no screen, otherwise the user could not reach the
    // dialog.
    EXPECT_NE(d->pos(), QPoint(-5000, -5000));
    d->move(screen.left() + 30, screen.top() + 40);
    d->dispatchCommand(2);  // the place is stored as the dialog ends
  }
  i32 stored[4] = {};
  ASSERT_EQ(comLoadBinary(kPlacementValue, stored, sizeof stored), 0u);
  // One stored place serves the three styles: the tree wrote it and the wizard opens there. The
  // check uses the stored numbers, so it does not depend on how the window system shifts a frame.
  auto again = open(DialogStyle::kWizard, *cfg);
  EXPECT_EQ(again->frameGeometry().topLeft(), QPoint(stored[0], stored[1]));
}

TEST_F(TaskDialogsTest, CaptionAndSidePicture) {
  auto cfg = config(TT_ORDINARY | TT_SCANNING);
  g_pConfigData->SetDWord(kAppearanceWord, kShowCaption);
  for (DialogStyle style : {DialogStyle::kTree, DialogStyle::kTabs, DialogStyle::kWizard}) {
    auto d = open(style, *cfg);
    ASSERT_NE(d->caption(), nullptr);
    EXPECT_EQ(d->captionText(), "Checked");
    d->dispatchCommand(kCmdNextPage);
    // The caption has to follow the page, so it is compared again after a move.
    EXPECT_EQ(d->captionText(), d->currentPage()->GetTitle());
    screenshot(*d, "tasksetup_caption_" + std::to_string(static_cast<int>(style)));
  }
  g_pConfigData->SetDWord(kAppearanceWord, kShowCaption | kSidePicture);
  for (DialogStyle style : {DialogStyle::kTabs, DialogStyle::kWizard}) {
    auto plain = config(TT_ORDINARY | TT_SCANNING);
    // The word is read as a dialog is made, so it is 0 for the plain one and set again before the
    // one with the picture. Their widths can then be compared.
    g_pConfigData->SetDWord(kAppearanceWord, 0);
    auto without = open(style, *plain);
    g_pConfigData->SetDWord(kAppearanceWord, kShowCaption | kSidePicture);
    auto d = open(style, *cfg);
    ASSERT_FALSE(d->sidePicture().isNull());
    EXPECT_EQ(d->sidePicture().size(), QSize(kPictureWidth, kPictureHeight));
    // Although both bits are set, the picture takes the caption's place in these styles.
    EXPECT_EQ(d->caption(), nullptr);
    // For whole numbers this means at least kPictureWidth wider than the plain dialog.
    EXPECT_GT(d->width(), without->width() + kPictureWidth - 1);
    EXPECT_GE(d->height(), kPictureHeight);
    screenshot(*d, "tasksetup_picture_" + std::to_string(static_cast<int>(style)));
  }
  g_pConfigData->SetDWord(kAppearanceWord, 0);
  auto bare = open(DialogStyle::kTree, *cfg);
  EXPECT_EQ(bare->caption(), nullptr);
}

TEST_F(TaskDialogsTest, ToolTipsComeFromTheVisiblePage) {
  auto cfg = config(TT_ORDINARY | TT_SCANNING);
  auto d = open(DialogStyle::kTree, *cfg);
  TaskPage* page = d->currentPage();
  ASSERT_NE(page, nullptr);
  // The page's tips belong to the dialog window and not to the page itself.
  EXPECT_EQ(page->toolTipWindow(), d.get());
}

// The providers' pages use libraries the providers page frees: they always go first.
TEST_F(TaskDialogsTest, ProviderPagesGoBeforeTheProvidersPage) {
  TaskPageFactory::Register(10046, [](TaskConfig& c, QWidget* d, QWidget* a) {
    return new NotedPage(c, 10046, "providers", d, a);
  });
  TaskPageFactory::RegisterProviderPages(
      [](TaskConfig& c, QWidget* d, QWidget* a, const TaskPageFactory::Insert& insert) {
        // The null parent puts info at the top level. host names info as its parent and so becomes
        // its child in the tree.
        auto* info = new NotedPage(c, 10049, "info", d, a);
        insert(info, nullptr);
        insert(new NotedPage(c, 10048, "host", d, a), info);
      });
  for (DialogStyle style : {DialogStyle::kTree, DialogStyle::kTabs}) {
    NotedPage::gone.clear();
    auto cfg = config(TT_RESIDENT);
    auto d = open(style, *cfg);
    // Provider pages have no row in the table, so rowPages does not list them.
    EXPECT_EQ(shownRows(*d), (std::vector<int>{0, 3, 4, 8}));
    if (style == DialogStyle::kTree) {
      auto* tree = static_cast<TaskConfigDlg*>(d.get())->tree();
      ASSERT_EQ(tree->topLevelItemCount(), 3);  // general, icons, the provider's information
      EXPECT_EQ(tree->topLevelItem(2)->text(0), "info");
      ASSERT_EQ(tree->topLevelItem(2)->childCount(), 1);
      EXPECT_EQ(tree->topLevelItem(2)->child(0)->text(0), "host");
    } else {
      auto* tabs = static_cast<TaskTabDlg*>(d.get())->tabs();
      // Tabs have no levels, so the four rows are followed by info and host as tabs 4 and 5.
      ASSERT_EQ(tabs->count(), 6);
      EXPECT_EQ(tabs->tabText(4), "info");
    }
    // The rebuild destroys the first set of pages and creates a second, which goes with the
    // dialog. The expected order therefore holds the same three names twice.
    postMessage(d.get(), WM_TASK_TYPE_CHANGED, 1);
    drain();
    d.reset();
    const std::vector<std::string> order = {"info", "host", "providers",
                                            "info", "host", "providers"};
    EXPECT_EQ(NotedPage::gone, order) << static_cast<int>(style);
  }
  // Both registrations are shared by the whole program and would change the page sets of later
  // tests.
  TaskPageFactory::RegisterProviderPages(nullptr);
  TaskPageFactory::Register(10046, nullptr);
}

TEST_F(TaskDialogsTest, FormsServicesBindQnFormsByName) {
  // The kinds that need no question answer at once; the library stays bound until freed.
  u32 action = 0x1;
  EXPECT_TRUE(qnui::SetFileActionDialog(1, &action, nullptr, 0, nullptr, nullptr));
  action = 0;
  EXPECT_FALSE(qnui::SetFileActionDialog(4, &action, nullptr, 0, nullptr, nullptr));
  // Freeing must release just what the forms services bound themselves, since the rest of the
  // suite goes on using the configuration.
  qnui::FreeFormsLibrary();
  EXPECT_NE(g_pConfigData, nullptr);  // the test's own start of QnShared stays
}

TEST_F(TaskDialogsTest, StyleChoice) {
  SConfigurationData fresh;
  SConfigurationData special;
  special.kind = CFT_KIND_SCREEN_SAVER;
  SConfigurationData named;
  // A made-up address that must not be read: chooseStyle may test it for null but not follow it.
  named.task = reinterpret_cast<_STask*>(16);
  const struct {
    const SConfigurationData* request;
    // A request for a new ordinary task looks at 0x8000 for the wizard and 0x4000 for tabs. One
    // with a task or a special kind looks at 0x2000 and 0x1000. If both bits of a pair are set the
    // wizard wins, and bits of the other pair are ignored, so an existing task with 0x8000 gets
    // the tree.
    u32 word;
    DialogStyle style;
  } cases[] = {
      {&fresh, 0, DialogStyle::kTree},          {&fresh, 0x8000, DialogStyle::kWizard},
      {&fresh, 0x4000, DialogStyle::kTabs},     {&fresh, 0xC000, DialogStyle::kWizard},
      {&fresh, 0x2000, DialogStyle::kTree},     {&named, 0x2000, DialogStyle::kWizard},
      {&named, 0x1000, DialogStyle::kTabs},     {&named, 0x8000, DialogStyle::kTree},
      {&special, 0x3000, DialogStyle::kWizard},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chooseStyle(*c.request, c.word), c.style) << std::hex << c.word;
}

// Runs a request over the fake server, answering the modal dialog with `answer`.
u32 runWith(FakeTaskHost& host, SConfigurationData* request, CLog* log,
            std::function<void(TaskDialog&)> answer) {
  QTimer timer;
  // runConfig blocks in the modal dialog's own event loop, where this timer keeps firing. It looks
  // every 10 ms until the dialog is up.
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (auto* d = dynamic_cast<TaskDialog*>(QApplication::activeModalWidget())) {
      // Stopped first, so that the dialog is answered once even if the answer runs an event loop
      // of its own.
      timer.stop();
      answer(*d);
    }
  });
  timer.start();
  return runConfig(host, request, log);
}

TEST_F(TaskDialogsTest, RequestsSaveOrCancel) {
  std::vector<std::string> events;
  // The sink refers to the local vector, so it is removed at the end of the test.
  plat::setEventSink([&](std::string_view, plat::EventSeverity, std::string_view text) {
    events.emplace_back(text);
  });
  CLog log;
  // A new task, saved: created on the server with the page's name and logged as created.
  SConfigurationData request;
  request.session = 7;
  // The page's Save copies this into the task's name when OK is pressed.
  CheckedPage::name = "Nightly";
  EXPECT_EQ(runWith(host_, &request, &log, [](TaskDialog& d) { d.dispatchCommand(1); }), 0u);
  ASSERT_NE(request.taskHandle, 0u);
  EXPECT_EQ(host_.prop(request.taskHandle, "TaskName"), "Nightly");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("0x42002823"), std::string::npos) << events[0];  // created
  EXPECT_NE(events[0].find("\"PC1\\Nightly\""), std::string::npos);

  // Edited later: modified.
  SConfigurationData edit;
  edit.session = 7;
  // The handle that the first run stored in its request leads to the record to edit.
  edit.task = host_.recordOf(request.taskHandle);
  host_.list.back().name = "Nightly";
  CheckedPage::name = "Nightly 2";
  EXPECT_EQ(runWith(host_, &edit, &log, [](TaskDialog& d) { d.dispatchCommand(1); }), 0u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].find("0x42002822"), std::string::npos) << events[1];  // modified
  EXPECT_EQ(host_.prop(request.taskHandle, "TaskName"), "Nightly 2");

  // Cancelled: nothing written, the task free again, nothing logged.
  host_.calls.clear();
  CheckedPage::name = "Never";
  // Command 2 is Cancel. The page would have stored "Never", so the unchanged name shows that
  // nothing was saved.
  EXPECT_EQ(runWith(host_, &edit, &log, [](TaskDialog& d) { d.dispatchCommand(2); }),
            ERROR_QN_CANCELLED);
  EXPECT_EQ(host_.prop(request.taskHandle, "TaskName"), "Nightly 2");
  EXPECT_EQ(host_.task(request.taskHandle).lockedBy, 0u);
  EXPECT_EQ(events.size(), 2u);

  // A refused save is shown, returned and not logged.
  host_.failWrite = host_.writes + 3;
  host_.failCode = 34505;
  EXPECT_EQ(runWith(host_, &edit, &log, [](TaskDialog& d) { d.dispatchCommand(1); }), 34505u);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(host_.task(request.taskHandle).lockedBy, 0u);
  plat::setEventSink(nullptr);
}

}  // namespace
}  // namespace tasksetup
