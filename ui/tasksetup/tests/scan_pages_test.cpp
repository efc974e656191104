// The task pages that edit areas, exclusions, alert recipients, run options, archives, priority
// and report, and the small dialogs they open, offscreen over the English and settings texts and
// a fake server.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <map>

#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/ui/tests/settings_test_env.h"
#include "platform/ui/menus.h"
#include "platform/win/event_log.h"
#include "protocol/result_codes.h"
#include "ui/tasksetup/aux_dialogs.h"
#include "ui/tasksetup/page_server.h"
#include "ui/tasksetup/pages_alerts.h"
#include "ui/tasksetup/pages_areas.h"
#include "ui/tasksetup/pages_options.h"
#include "ui/tasksetup/task_dialogs.h"
#include "ui/tasksetup/tests/fake_task_host.h"

namespace tasksetup {
namespace {

using Strings = std::vector<std::string>;

// Stands in for the server's answers: tests set the packs, the memory test and the known paths
// directly, and can change them between two pages. The first argument of each call is ignored.
class FakeServer : public PageServer {
 public:
  u32 packs(u32) override { return packWord; }
  bool memoryTestAvailable(u32) override { return memory; }
  bool fileAttributes(u32, const std::string& path, u32* attributes) override {
    // Noted before the lookup, so paths the server does not know are recorded too.
    asked.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return false;
    *attributes = it->second;
    return true;
  }
  u32 packWord = 0;
  bool memory = false;
  std::map<std::string, u32> files;
  Strings asked;
};

// Answers every modal window that opens while `run` runs: `answer` gets it and must close it.
// Answers run from the event loop rather than inside the timer, so a box that an answer opens
// is answered too.
void withModal(const std::function<void(QWidget*)>& answer, const std::function<void()>& run) {
  // The modal window blocks inside run, so a timer that fires in the window's own event loop has
  // to do the answering. The timer is local: once run returns, it is destroyed, and a queued
  // answer that has not yet run is dropped with it.
  QTimer timer;
  timer.setInterval(5);
  bool queued = false;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // At most one answer waits at a time. Otherwise the 5 ms ticks would pile up answers for the
    // same window.
    if (queued || !QApplication::activeModalWidget()) return;
    queued = true;
    QMetaObject::invokeMethod(
        &timer,
        [&] {
          // Cleared before the answer runs, so that a box opened by the answer itself can get an
          // answer queued while this one is still on the stack.
          queued = false;
          // Looked up again, because the window seen by the timer may have closed before the
          // queued call runs.
          if (QWidget* w = QApplication::activeModalWidget()) answer(w);
        },
        Qt::QueuedConnection);
  });
  timer.start();
  run();
}

// The text of each message box, answered with OK.
std::function<void(QWidget*)> noteBoxes(Strings* texts) {
  // Only message boxes are handled. A different modal window would stay open and block the test,
  // so tests that meet a dialog bring their own answer. The pointer is kept, so the list must
  // outlive the returned function.
  return [texts](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      texts->push_back(box->text().toStdString());
      box->accept();
    }
  };
}

// Gives null for other windows such as a message box, which lets an answer tell the two apart.
plat::ui::TemplateDialog* asDialog(QWidget* w) {
  return dynamic_cast<plat::ui::TemplateDialog*>(w);
}

// Pages are built directly over a configuration, without the task dialog around them. Tests change
// config_ or server_ first and then construct the page, which reads them; Save writes the result
// back to config_.
class PagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(
        qn::test::setUpSettingsEnv("/tmp/qntaskpagesXXXXXX", dir_, modules_, chain_));
  }
  static void TearDownTestSuite() { qn::test::tearDownSettingsEnv(dir_, modules_, chain_); }
  void SetUp() override {
    setPageServer(&server_);
    // This word is global and one test turns on label editing in it, so it is cleared before each
    // test.
    g_pConfigData->SetDWord(kDialogWord, 0);
    config_.ResetDefaults();
    config_.taskType = TT_ORDINARY | TT_SCANNING;
    dialog_.resize(600, 500);
  }
  // The pages reach the server through a global pointer, and server_ dies with the fixture.
  // Clearing the pointer keeps it from dangling between tests.
  void TearDown() override { setPageServer(nullptr); }

  static Strings column(QTreeWidget* list, int col) {
    Strings out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      out.push_back(list->topLevelItem(i)->text(col).toStdString());
    return out;
  }
  static void screenshot(QWidget& w, const std::string& name) {
    // Pictures are written only when the variable names a folder. Without it the call does
    // nothing, so no test depends on it.
    if (const char* dir = std::getenv("QN_SCREENSHOT_DIR")) {
      QDir().mkpath(dir);
      w.grab().save(QString(dir) + "/" + QString::fromStdString(name) + ".png");
    }
  }
  static void key(QWidget* w, int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(w, static_cast<Qt::Key>(k), m);
  }

  // Declared before config_, which works on it and is therefore destroyed first.
  testing::FakeTaskHost host_;
  TaskConfig config_{host_, 7};
  FakeServer server_;
  qn::test::MessageOwner dialog_;
  plat::ui::ChainScope scope_{chain_};
  static inline std::vector<std::unique_ptr<plat::ResourceModule>> modules_;
  static inline plat::ui::ResourceChain chain_;
  static inline std::string dir_;
};

TEST_F(PagesTest, AreasShowChoicesPathsAndSpecialAreas) {
  server_.packWord = kPackMapi;
  // The bit 0x1 becomes the row "Diskette A:" and 0x2000 "All hard drives". The bit 0x20000000 has
  // no row here and must pass through Save untouched.
  config_.flagsArea = 0x20000000 | 0x2000 | 0x1;
  config_.inclAreas = {
      "/srv+", "/srv/one-", "/etc/hosts_", "/gone", "*MAPI\\Outlook\\Inbox\\", "*EXCH\\+--\\"};
  AreaListPage page(config_, kAreasTemplate, &dialog_, &dialog_);
  page.resize(540, 340);
  QTreeWidget* list = page.list();
  ASSERT_NE(list, nullptr);
  // The mail profile's mailbox is kept but not shown: it cannot be reached here.
  EXPECT_EQ(column(list, 0),
            (Strings{"Diskette A:", "All hard drives", "/srv", "/srv/one", "/etc/hosts", "/gone"}));
  EXPECT_EQ(column(list, 1), (Strings{"Yes", "Yes", "Yes", "No", "---", "???"}));
  screenshot(page, "tasksetup_areas");

  // The hidden entries come back unchanged; other FlagsArea bits stay.
  delete list->topLevelItem(0);
  page.Save();
  // Deleting the first row took away only its own bit: 0x20000000 | 0x2000 | 0x1 loses the 0x1.
  EXPECT_EQ(config_.flagsArea, 0x20000000u | 0x2000);
  EXPECT_EQ(config_.inclAreas, (Strings{"/srv+", "/srv/one-", "/etc/hosts_", "/gone",
                                        "*MAPI\\Outlook\\Inbox\\", "*EXCH\\+--\\"}));
  EXPECT_TRUE(config_.modified);
}

TEST_F(PagesTest, AreaMenuFollowsPacksTypeAndFocus) {
  config_.flagsArea = 0x10;
  config_.inclAreas = {"/srv+", "/etc/hosts_"};
  struct Case {
    u32 packs;
    bool memory;
    u32 type;
    int focused;  // row
    bool mailbox, exchange, memoryItem, runtimeGrey, subGrey, subChecked;
  };
  // The subfolder item follows the focused row: "/srv+" in row 1 enables and checks it, while the
  // file in row 2 and the drive choice in row 0 grey it. The runtime item is grey for the batch
  // and screen saver types. The mailbox item stays away even with its pack on.
  const Case cases[] = {
      {0, false, TT_ORDINARY, 1, false, false, false, false, false, true},
      {kPackMapi | kPackExchange, true, TT_BATCH, 2, false, true, true, true, true, false},
      {kPackExchange, false, TT_SCREEN_SAVER_SCAN, 0, false, true, false, true, true, false},
  };
  for (const Case& c : cases) {
    server_.packWord = c.packs;
    server_.memory = c.memory;
    config_.taskType = c.type;
    AreaListPage page(config_, kAreasTemplate, &dialog_, &dialog_);
    page.list()->setCurrentItem(page.list()->topLevelItem(c.focused));
    // The caller owns the menu that makeMenu returns, and a new one is needed for each state
    // because it is built from the focus and packs of the moment.
    std::unique_ptr<QMenu> menu(page.makeMenu());
    auto item = [&](u32 id) { return plat::ui::findCommand(menu.get(), id); };
    EXPECT_EQ(item(32937) != nullptr, c.mailbox) << c.type;
    EXPECT_EQ(item(32939) != nullptr, c.exchange) << c.type;
    EXPECT_EQ(item(32938) != nullptr, c.memoryItem) << c.type;
    ASSERT_NE(item(32842), nullptr);
    EXPECT_EQ(!item(32842)->isEnabled(), c.runtimeGrey) << c.type;
    EXPECT_EQ(!item(32808)->isEnabled(), c.subGrey) << c.type;
    EXPECT_EQ(item(32808)->isChecked(), c.subChecked) << c.type;
    EXPECT_TRUE(item(32838)->isChecked());  // local hard drives are chosen
    EXPECT_FALSE(item(32834)->isChecked());
  }
}

TEST_F(PagesTest, AreaCommandsAndKeys) {
  g_pConfigData->SetDWord(kDialogWord, 0x8);  // label editing
  // 0x10 is the directory attribute, so "/data" counts as a folder, while 0x20 without it makes
  // "/data/a.txt" a file.
  server_.files = {{"/data", 0x10}, {"/data/a.txt", 0x20}};
  config_.flagsArea = 0x10;
  config_.inclAreas = {"/data+"};
  AreaListPage page(config_, kAreasTemplate, &dialog_, &dialog_);
  page.show();
  QTreeWidget* list = page.list();
  list->setFocus();

  // A choice goes in after the last choice, and out again.
  page.menuCommand(32834);
  EXPECT_EQ(column(list, 0), (Strings{"Local hard drives", "Diskette A:", "/data"}));
  // The same kind of command works as a switch: it adds a choice that is not there and removes one
  // that is.
  page.menuCommand(32838);
  EXPECT_EQ(column(list, 0), (Strings{"Diskette A:", "/data"}));

  // Space and the menu item toggle subfolders of a folder; not of a choice.
  list->setCurrentItem(list->topLevelItem(1));
  // "/data" was read from "/data+", so it starts with its subfolders. Space turns it into the
  // folder alone, and the menu item below turns it back.
  key(list, Qt::Key_Space);
  EXPECT_EQ(AreaListPage::dataOf(list->topLevelItem(1)), kItemFolderOnly);
  page.menuCommand(32808);
  EXPECT_EQ(AreaListPage::dataOf(list->topLevelItem(1)), kItemFolderAll);
  list->setCurrentItem(list->topLevelItem(0));
  // On a choice the row's data is its flag bit and not a folder kind, so the toggle must leave it
  // as it is.
  key(list, Qt::Key_Space);
  EXPECT_EQ(AreaListPage::dataOf(list->topLevelItem(0)), 0x1u);

  // Insert adds a path edited in place: a file, a folder and a missing path typed.
  const struct {
    const char* typed;
    const char* second;
  } typed[] = {{"/data/a.txt", "---"}, {"/data", "Yes"}, {"/nowhere/x", "???"}};
  for (const auto& t : typed) {
    // Insert adds a row and opens its editor at once. Enter closes the editor and has the server
    // asked about the typed path, which fills the second column: a known folder starts with its
    // subfolders included.
    key(list, Qt::Key_Insert);
    QLineEdit* editor = page.inPlaceEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText(t.typed);
    key(editor, Qt::Key_Return);
    EXPECT_EQ(page.inPlaceEditor(), nullptr);
    QTreeWidgetItem* added = list->topLevelItem(list->topLevelItemCount() - 1);
    EXPECT_EQ(added->text(0).toStdString(), t.typed);  // '/' stays
    EXPECT_EQ(added->text(1).toStdString(), t.second) << t.typed;
  }
  EXPECT_TRUE(dialog_.messages.empty());  // Enter stayed with the editor
  // A new path whose edit is cancelled goes again; F2 with Escape changes nothing.
  const int count = list->topLevelItemCount();
  // There are five rows by now: the choice, "/data" and the three typed paths. Escape in the new
  // row's editor has to bring the count back to five.
  key(list, Qt::Key_Insert);
  key(page.inPlaceEditor(), Qt::Key_Escape);
  EXPECT_EQ(list->topLevelItemCount(), count);
  list->setCurrentItem(list->topLevelItem(2));
  key(list, Qt::Key_F2);
  page.inPlaceEditor()->setText("/changed");
  key(page.inPlaceEditor(), Qt::Key_Escape);
  EXPECT_EQ(list->topLevelItem(2)->text(0).toStdString(), "/data/a.txt");

  // F5 asks the server again.
  server_.files.erase("/data/a.txt");
  key(list, Qt::Key_F5);
  EXPECT_EQ(list->topLevelItem(2)->text(1).toStdString(), "???");

  // Delete removes the selection; Ctrl+Insert opens the pop-up.
  list->clearSelection();
  // The selection was cleared first because Delete works on the selected rows, not just the
  // current one. One row goes, so the count falls from five to four.
  list->topLevelItem(2)->setSelected(true);
  key(list, Qt::Key_Delete);
  EXPECT_EQ(list->topLevelItemCount(), count - 1);
  bool popped = false;
  // Scheduled before the key is sent, because the pop-up runs its own loop and the key call
  // returns only when the menu is closed.
  QTimer::singleShot(0, [&] {
    if (QWidget* menu = QApplication::activePopupWidget()) {
      popped = qobject_cast<QMenu*>(menu) != nullptr;
      menu->close();
    }
  });
  key(list, Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_TRUE(popped);
}

TEST_F(PagesTest, AreaBrowseReplacesThePathsOnly) {
  server_.packWord = kPackMapi;
  server_.files = {{"/data", 0x10}};
  config_.flagsArea = 0x10;
  // "/data-" is a folder without subfolders and the mailbox is an entry the list does not show.
  // These two and the drive choice cover what browsing must replace, hide or leave alone.
  config_.inclAreas = {"/data-", "*MAPI\\P\\F\\"};
  AreaListPage page(config_, kAreasTemplate, &dialog_, &dialog_);
  Strings offered;
  withModal(
      [&](QWidget* w) {
        auto* d = asDialog(w);
        // Rows are gathered from the dialog's trees without relying on a control id. The choice
        // and the mailbox would show up here if they were offered.
        for (auto* t : d->findChildren<QTreeWidget*>())
          for (int i = 0; i < t->topLevelItemCount(); ++i)
            offered.push_back(t->topLevelItem(i)->text(0).toStdString());
        d->dispatchCommand(1);
      },
      [&] { page.dispatchCommand(1021); });
  EXPECT_EQ(offered, Strings{"/data"});
  // The path comes back with its kind asked again; the choice and the hidden mailbox stay.
  EXPECT_EQ(column(page.list(), 0), (Strings{"Local hard drives", "/data"}));
  EXPECT_EQ(column(page.list(), 1), (Strings{"Yes", "Yes"}));
  page.Save();
  // The old '-' is lost: the path comes back as new, the server calls it a folder, and a new
  // folder takes '+'.
  EXPECT_EQ(config_.inclAreas, (Strings{"/data+", "*MAPI\\P\\F\\"}));
}

TEST_F(PagesTest, AreaBrowseFolderTakesThePlaceOfTheDefault) {
  server_.files = {{"/data", 0x10}};
  config_.flagsArea = 0x10;  // a new task's "Local hard drives" alone
  config_.inclAreas = {};
  // Types one path into the browse dialog and accepts it, so the page gets it the way a user would
  // give it.
  const auto browseFor = [&](AreaListPage& page, const char* typed) {
    withModal(
        [&](QWidget* w) {
          auto* d = asDialog(w);
          d->setText(1032, typed);
          d->dispatchCommand(1);
        },
        [&] { page.dispatchCommand(1021); });
  };
  AreaListPage page(config_, kAreasTemplate, &dialog_, &dialog_);
  browseFor(page, "/data");
  // The drive choice stood alone in the list, so the chosen folder replaces it. In the second half
  // a folder is already there and the new path is added behind.
  EXPECT_EQ(column(page.list(), 0), Strings{"/data"});
  // Chosen with a folder already there, the drives stay.
  config_.inclAreas = {"/data"};
  AreaListPage both(config_, kAreasTemplate, &dialog_, &dialog_);
  EXPECT_EQ(column(both.list(), 0), (Strings{"Local hard drives", "/data"}));
  browseFor(both, "/srv");
  EXPECT_EQ(column(both.list(), 0), (Strings{"Local hard drives", "/data", "/srv"}));
}

TEST_F(PagesTest, AreaChecks) {
  Strings boxes;
  config_.flagsArea = 0;
  config_.inclAreas = {};
  {
    AreaListPage page(config_, kAreasTemplate, &dialog_, &dialog_);
    withModal(noteBoxes(&boxes), [&] { EXPECT_FALSE(page.Validate()); });
  }
  // Only an entry of a pack that is off: still an area, though not shown.
  config_.inclAreas = {"*EXCH\\+--\\"};
  {
    AreaListPage page(config_, kAreasTemplate, &dialog_, &dialog_);
    // The list looks empty, yet Validate passes because it also counts entries that are kept but
    // not shown. No answer is set up here, so a box would block the test.
    EXPECT_EQ(page.list()->topLevelItemCount(), 0);
    EXPECT_TRUE(page.Validate());
  }
  config_.inclAreas = {};
  // Asking for areas at run time makes no sense for a batch task, so this flag with TT_BATCH is
  // refused although it is not an empty choice.
  config_.flagsArea = kAreaRuntime;
  config_.taskType = TT_BATCH;
  {
    AreaListPage page(config_, kAreasTemplate, &dialog_, &dialog_);
    withModal(noteBoxes(&boxes), [&] { EXPECT_FALSE(page.Validate()); });
  }
  // A list the server cannot keep is refused, not cut.
  config_.flagsArea = 0x10;
  config_.taskType = TT_ORDINARY;
  // Forty entries of twelve characters make 480 characters before any separators, which is too
  // long for the server to keep.
  config_.inclAreas.assign(40, std::string(12, 'p'));
  {
    AreaListPage page(config_, kAreasTemplate, &dialog_, &dialog_);
    withModal(noteBoxes(&boxes), [&] { EXPECT_FALSE(page.Validate()); });
  }
  // One box from each of the three refusals, in the order of the blocks above.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "You must specify at least one area.");
  EXPECT_EQ(boxes[1], "You can not add areas in runtime to batch task");
  EXPECT_NE(boxes[2].find("too long"), std::string::npos);
}

TEST_F(PagesTest, Exclusions) {
  // The bit 0x8 is the "CD-ROM" row. The bit 0x1 gets no row on this page, although it does on the
  // areas page, and has to survive Save.
  config_.flagsExcept = 0x8 | 0x1;
  config_.testException = {"*.log"};
  config_.flagsArea = 0x10 | 0x40000000;
  AreaListPage page(config_, kExclusionsTemplate, &dialog_, &dialog_);
  EXPECT_EQ(column(page.list(), 0), (Strings{"CD-ROM", "*.log"}));
  std::unique_ptr<QMenu> menu(page.makeMenu());
  int commands = 0;
  // Separators carry no command id, so counting non-zero ids leaves them out.
  for (QAction* a : menu->actions()) commands += plat::ui::commandId(a) != 0;
  EXPECT_EQ(commands, 6);  // the drive kinds only
  page.control<QCheckBox>(1139)->setChecked(true);
  page.menuCommand(32841);
  // Row 2, because the command above put its choice after "CD-ROM" and before the path.
  delete page.list()->topLevelItem(2);  // *.log
  page.Save();
  EXPECT_EQ(config_.flagsExcept, 0x8u | 0x80 | 0x1);
  EXPECT_TRUE(config_.testException.empty());
  // The check box lives in the area flags and not in the exclusion flags: checking it swaps
  // 0x40000000 for 0x20000000 and leaves the 0x10 of the areas page alone.
  EXPECT_EQ(config_.flagsArea, 0x10u | 0x20000000);

  // A single entry of 389 characters is already too long here, so the limit is on the length and
  // not on the number of entries.
  config_.testException = {std::string(389, 'x')};
  AreaListPage tooLong(config_, kExclusionsTemplate, &dialog_, &dialog_);
  Strings boxes;
  withModal(noteBoxes(&boxes), [&] { EXPECT_FALSE(tooLong.Validate()); });
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(PagesTest, RunOptionsArchivesPriorityReport) {
  config_.flagsEngine = 0x200000;
  config_.flagsGui = 0x40;
  config_.statSendCount = 25;
  config_.taskType = TT_BATCH;
  RunOptionsPage run(config_, &dialog_, &dialog_);
  EXPECT_TRUE(run.control<QAbstractButton>(1018)->isChecked());
  EXPECT_TRUE(run.control<QAbstractButton>(1052)->isChecked());
  EXPECT_TRUE(run.control(1000)->isHidden());
  EXPECT_TRUE(run.control(1053)->isHidden());
  EXPECT_EQ(run.text(1084), "25");
  run.setText(1084, "-1");
  run.Save();
  // A typed -1 is stored as -2, because -1 itself is what the page stores when the check box 1139
  // is on, as the next save shows.
  EXPECT_EQ(config_.statSendCount, -2);
  run.control<QAbstractButton>(1139)->click();
  EXPECT_FALSE(run.control(1084)->isEnabled());
  run.Save();
  EXPECT_EQ(config_.statSendCount, -1);
  // Shown again: refilled from the fields.
  config_.flagsEngine = 0x100000;
  // The page has to take its controls from the configuration again: the engine flag changed behind
  // its back, and the radio button must follow it.
  postMessage(&run, WM_PAGE_SHOWN);
  QCoreApplication::processEvents();
  EXPECT_FALSE(run.control<QAbstractButton>(1052)->isChecked());

  // These three packs give the three rows below. A pack that is off gives no row.
  server_.packWord = 0x20 | 0x40 | 0x400;
  config_.flagsFile = 0x1F | 0x1000 | 0x4000;
  ArchivesPage archives(config_, &dialog_, &dialog_);
  auto* list = archives.control<QTreeWidget>(1140);
  EXPECT_EQ(column(list, 0), (Strings{"Compressed programs", "ZIP archives", "Notes databases"}));
  list->topLevelItem(0)->setCheckState(0, Qt::Checked);
  list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  archives.Save();
  // Traced from 0x1F | 0x1000 | 0x4000: checking the first row adds 0x2000 and unchecking the
  // second removes 0x1000. The low bits belong to other settings and stay.
  EXPECT_EQ(config_.flagsFile, 0x1Fu | 0x2000 | 0x4000);  // 0x4000's pack is off: kept
  screenshot(archives, "tasksetup_archives");

  config_.priority = -1;
  PriorityPage priority(config_, &dialog_, &dialog_);
  // The slider is the priority plus two: -1 stands at 1, and position 4 is saved as 2.
  EXPECT_EQ(priority.slider()->value(), 1);
  priority.slider()->setValue(4);
  priority.Save();
  EXPECT_EQ(config_.priority, 2);

  config_.flagsGui = 0x100 | 0x2000 | 0x20;
  // A "*" stands for a report without a chosen name, so the page checks 1020 and keeps the name
  // field disabled.
  config_.reportFile = "*";
  config_.taskType = TT_ORDINARY;
  ReportPage report(config_, &dialog_, &dialog_);
  EXPECT_TRUE(report.control(1104)->isHidden());
  EXPECT_TRUE(report.control<QAbstractButton>(1020)->isChecked());
  EXPECT_FALSE(report.control(1032)->isEnabled());
  report.control<QAbstractButton>(1102)->click();
  EXPECT_TRUE(report.control(1032)->isEnabled());
  Strings boxes;
  // Choosing a named report made the name required. The field is still empty, so the page refuses
  // until a name is given.
  withModal(noteBoxes(&boxes), [&] { EXPECT_FALSE(report.Validate()); });
  EXPECT_EQ(boxes, Strings{"You must specify report file name."});
  report.setText(1032, "/var/log/scan.rpt");
  report.control<QAbstractButton>(1103)->click();  // no lines for errors
  EXPECT_TRUE(report.Validate());
  report.Save();
  // Only 0x4000 is new, from the box for error lines. The other three bits come back as they were.
  EXPECT_EQ(config_.flagsGui, 0x100u | 0x2000 | 0x4000 | 0x20);
  EXPECT_EQ(config_.reportFile, "/var/log/scan.rpt");
}

TEST_F(PagesTest, AlertsReadMigrateAndSave) {
  ASSERT_EQ(comSaveString(kAlertPasswordName, ""), 0u);
  // A mixed list: "RAW:x" twice becomes one row, and "CURRENT:" is shown as this computer. A PASS
  // entry holds the password, a carriage return and the profile name. "PASS:nocr" has no carriage
  // return and is passed over, so the last entry supplies "secret" and "Outlook".
  config_.netAlert = {"RAW:x", "RAW:x",    "PASS:nocr",           "SMTP:a@b.c",
                      "PC1",   "CURRENT:", "PASS:secret\rOutlook"};
  AlertsPage page(config_, &dialog_, &dialog_);
  QTreeWidget* tree = page.tree();
  EXPECT_EQ(page.root(AlertsPage::kInternet)->text(0).toStdString(), "Internet (Outlook)");
  EXPECT_EQ(page.root(AlertsPage::kInternal)->childCount(), 2);  // this computer, PC1
  EXPECT_EQ(page.root(AlertsPage::kRaw)->childCount(), 1);
  EXPECT_EQ(page.password(), "secret");
  screenshot(page, "tasksetup_alerts");

  // Enabling follows the selection.
  tree->setCurrentItem(page.root(AlertsPage::kInternal));
  // The internal root has nothing to edit, while the Internet root enables 1160 because it carries
  // the profile.
  EXPECT_FALSE(page.control(1160)->isEnabled());
  EXPECT_FALSE(page.control(1023)->isEnabled());
  tree->setCurrentItem(page.root(AlertsPage::kMicrosoft));
  EXPECT_FALSE(page.control(1024)->isEnabled());  // a root without children
  tree->setCurrentItem(page.root(AlertsPage::kInternet));
  EXPECT_TRUE(page.control(1160)->isEnabled());

  // Delete on an address; Delete on a root does nothing.
  tree->setCurrentItem(page.root(AlertsPage::kRaw)->child(0));
  // Keys go to the widget that has the focus in a real window, so the tree is given it before
  // Delete is tried.
  tree->setFocus();
  key(tree, Qt::Key_Delete);
  EXPECT_EQ(page.root(AlertsPage::kRaw)->childCount(), 0);
  tree->setCurrentItem(page.root(AlertsPage::kRaw));
  key(tree, Qt::Key_Delete);
  // The four roots are fixed: Delete removes addresses below them, never a root.
  EXPECT_EQ(tree->topLevelItemCount(), 4);

  // The coded password leaves the list for the secret file.
  page.Save();
  // The list is written root by root and not in the order it was read. "RAW:x" is gone because its
  // row was deleted, and the PASS entry keeps the profile but not the password.
  EXPECT_EQ(config_.netAlert, (Strings{"CURRENT:", "PC1", "SMTP:a@b.c", "PASS:\rOutlook"}));
  EXPECT_EQ(config_.flagsGui & kGuiAlerts, kGuiAlerts);
  std::string stored;
  EXPECT_EQ(qn::shared::loadCredential(kAlertPasswordName, stored), 0u);
  EXPECT_EQ(stored, "secret");

  // Read again: the password comes from the secret file.
  AlertsPage again(config_, &dialog_, &dialog_);
  EXPECT_EQ(again.password(), "secret");
}

TEST_F(PagesTest, AlertTestMessages) {
  ASSERT_EQ(comSaveString(kAlertPasswordName, "hush"), 0u);
  config_.netAlert = {"PC1", "DOMAIN:", "SMTP:a@b.c", "SMTP:d@e.f", "RAW:r", "PASS:\rOutlook"};
  AlertsPage page(config_, &dialog_, &dialog_);
  Strings events;
  // The text is only a view, so it is copied into a string at once. The sink captures a local list
  // and is taken out again before the test ends.
  plat::setEventSink([&](std::string_view, plat::EventSeverity, std::string_view text) {
    events.emplace_back(text);
  });
  page.tree()->setCurrentItem(page.root(AlertsPage::kInternet));
  // With a root selected the command sends to its addresses in one alert, with a child selected to
  // that address alone. Command 1025 sends to the whole tree.
  page.dispatchCommand(1024);  // every address of the root, with the profile
  page.tree()->setCurrentItem(page.root(AlertsPage::kRaw)->child(0));
  page.dispatchCommand(1024);
  page.dispatchCommand(1025);
  plat::setEventSink(nullptr);
  // Without a relay the mail addresses' alerts are logged as not mailed, after their alert.
  Strings unmailed;
  // Takes the entries that start with "alert not mailed" out of events and keeps them apart, so
  // the positions of the real alerts below do not depend on where those entries fell.
  std::erase_if(events, [&](const std::string& e) {
    if (e.find("alert not mailed") != 0) return false;
    unmailed.push_back(e);
    return true;
  });
  // Two, because two of the three alerts have mail addresses: the one to the Internet root and the
  // one to everybody. It is one entry for each alert, not for each address.
  EXPECT_EQ(unmailed.size(), 2u);
  for (const std::string& e : unmailed) EXPECT_EQ(e.find("hush"), std::string::npos);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].find("alert to SMTP:a@b.c, SMTP:d@e.f, PASS:\rOutlook from "), 0u)
      << events[0];
  EXPECT_EQ(events[1].find("alert to RAW:r from "), 0u) << events[1];
  // The recipients follow the order of the tree, so "DOMAIN:" comes before "PC1" although the
  // configuration has them the other way round.
  EXPECT_EQ(events[2].find("alert to DOMAIN:, PC1, SMTP:a@b.c, SMTP:d@e.f, RAW:r, PASS:\rOutlook"),
            0u)
      << events[2];
  for (const std::string& e : events) {
    EXPECT_NE(e.find("Test message. Let me know if you can see it..."), std::string::npos);
    EXPECT_EQ(e.find("hush"), std::string::npos);
  }
}

TEST_F(PagesTest, AlertsAddAndEditThroughTheAddressDialog) {
  config_.netAlert = {"RAW:x"};
  AlertsPage page(config_, &dialog_, &dialog_);
  QTreeWidget* tree = page.tree();
  Strings boxes;
  // Adding under Raw an address that is there selects it and says so.
  tree->setCurrentItem(page.root(AlertsPage::kRaw));
  // Two windows arrive one after the other: first the address dialog, told apart by its control
  // 1355, then the box about the duplicate that accepting it brings up.
  withModal(
      [&](QWidget* w) {
        if (auto* d = asDialog(w); d && d->control(1355)) {
          // The kind is preset from the selected root, so an address typed without touching the
          // radio buttons lands under Raw.
          EXPECT_TRUE(d->control<QAbstractButton>(1355)->isChecked());
          d->setText(1084, "x");
          d->dispatchCommand(1);
        } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
          boxes.push_back(box->text().toStdString());
          box->done(QMessageBox::Yes);
        }
      },
      [&] { page.dispatchCommand(1022); });
  EXPECT_EQ(page.root(AlertsPage::kRaw)->childCount(), 1);
  // The existing row became the current one, so the user sees which address was meant.
  EXPECT_EQ(tree->currentItem(), page.root(AlertsPage::kRaw)->child(0));
  EXPECT_EQ(boxes.size(), 1u);

  // "This computer" from the dialog; then an address edited in place of its old text.
  tree->setCurrentItem(page.root(AlertsPage::kInternal));
  // This command accepts the dialog by itself, without any text typed.
  withModal([](QWidget* w) { asDialog(w)->dispatchCommand(1359); },
            [&] { page.dispatchCommand(1022); });
  ASSERT_EQ(page.root(AlertsPage::kInternal)->childCount(), 1);
  EXPECT_EQ(page.root(AlertsPage::kInternal)->child(0)->text(0).toStdString(), "This computer");
  tree->setCurrentItem(page.root(AlertsPage::kRaw)->child(0));
  withModal(
      [](QWidget* w) {
        auto* d = asDialog(w);
        // While editing, the kind cannot be changed: the radio button is disabled, and the old
        // address is shown without its prefix.
        EXPECT_FALSE(d->control(1355)->isEnabled());
        EXPECT_EQ(d->text(1084), "x");
        d->setText(1084, "y");
        d->dispatchCommand(1);
      },
      [&] { page.dispatchCommand(1160); });
  EXPECT_EQ(page.root(AlertsPage::kRaw)->child(0)->text(0).toStdString(), "y");
}

TEST_F(PagesTest, AlertAddressDialog) {
  struct Case {
    u32 kind;
    const char* start;
    const char* typed;
    const char* address;
  };
  // The address is the typed text with the prefix of its kind, and kind 0 has none. An empty text
  // gives an empty address and not a bare "SMTP:".
  const Case cases[] = {
      {4097, "a@b.c", "new@b.c", "SMTP:new@b.c"},  // edit mode: the disabled radio decides
      {4097, "a@b.c", "", ""},
      {3, "", "r", "RAW:r"},
      {0, "", "PC2", "PC2"},
  };
  for (const Case& c : cases) {
    std::string address = c.start;
    // Starts at a value the dialog does not give, so the 0 checked afterwards shows that it was
    // really written.
    u32 choice = 9;
    withModal(
        [&](QWidget* w) {
          auto* d = asDialog(w);
          if (c.kind == 3) screenshot(*d, "tasksetup_alert_address");
          if (c.kind & kAlertEditMode) {
            EXPECT_EQ(d->text(1084), c.start);
            EXPECT_TRUE(d->control(1358)->isHidden());
          }
          d->setText(1084, c.typed);
          d->dispatchCommand(1);
        },
        [&] { EXPECT_EQ(AlertAddressDialog(nullptr, c.kind, &address, &choice), 0u); });
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(choice, 0u);
  }
  // A ';' would split the list: refused, the dialog stays until the text is mended.
  std::string address;
  u32 choice = 0;
  Strings boxes;
  // The first round types the bad text. After the box is closed the same dialog is the active
  // window again, so it is answered a second time with the good one.
  int round = 0;
  withModal(
      [&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
          boxes.push_back(box->text().toStdString());
          box->accept();
          return;
        }
        auto* d = asDialog(w);
        d->setText(1084, round++ == 0 ? "a;b" : "ab");
        d->dispatchCommand(1);
      },
      [&] { EXPECT_EQ(AlertAddressDialog(nullptr, 0, &address, &choice), 0u); });
  EXPECT_EQ(address, "ab");
  EXPECT_EQ(boxes.size(), 1u);
  // Closing without OK returns the cancel code, which callers must tell apart from the 0 of an
  // accepted dialog.
  withModal(
      [](QWidget* w) { static_cast<QDialog*>(w)->reject(); },
      [&] { EXPECT_EQ(AlertAddressDialog(nullptr, 0, &address, &choice), ERROR_QN_CANCELLED); });
}

TEST_F(PagesTest, EngineExchangeTwoValuesAndIconDialogs) {
  // One engine always stays; OK with none only beeps.
  int beeps = 0;
  // The hook is global and captures a local counter, so it has to be cleared before this test
  // ends.
  beepHook() = [&] { ++beeps; };
  u32 engines = 0x1, options = 0x40000;
  withModal(
      [](QWidget* w) {
        auto* d = asDialog(w);
        d->control<QAbstractButton>(1139)->click();  // the last engine: stays on
        EXPECT_TRUE(d->control<QAbstractButton>(1139)->isChecked());
        d->control<QAbstractButton>(1140)->click();
        d->control<QAbstractButton>(1148)->click();
        d->dispatchCommand(1);
      },
      [&] { EXPECT_TRUE(StandardEnginesDialog(nullptr, &engines, &options)); });
  // Traced: engines starts at 0x1, the click on 1139 is undone, and 1140 adds 0x2, which gives
  // 0x3. Button 1148 adds 0x10000 to the options, so 0x40000 becomes 0x50000.
  EXPECT_EQ(engines, 0x3u);
  EXPECT_EQ(options, 0x50000u);
  engines = 0;
  int tries = 0;
  withModal(
      [&](QWidget* w) {
        auto* d = asDialog(w);
        if (tries++ == 0) {
          // The call returns with the dialog still open, so the same answer can choose an engine
          // and accept it again right after.
          d->dispatchCommand(1);  // neither engine: stays open
          EXPECT_TRUE(d->isVisible());
          d->control<QAbstractButton>(1140)->setChecked(true);
        }
        d->dispatchCommand(1);
      },
      [&] { EXPECT_TRUE(StandardEnginesDialog(nullptr, &engines, &options)); });
  // One beep over both dialogs, so clicking the last engine in the first one was put right
  // silently.
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(engines, 0x2u);
  beepHook() = nullptr;

  u32 flags = 4;
  std::string name = "Boss";
  withModal(
      [](QWidget* w) {
        auto* d = asDialog(w);
        EXPECT_TRUE(d->control<QAbstractButton>(1015)->isChecked());
        EXPECT_TRUE(d->control(1084)->isEnabled());
        d->control<QAbstractButton>(1018)->click();
        EXPECT_FALSE(d->control(1084)->isEnabled());
        d->dispatchCommand(1);
      },
      [&] { EXPECT_EQ(ExchangeAreaDialog(nullptr, &flags, &name), 0u); });
  // Flag 4 is the choice that takes a name and 2 one that does not. Leaving it clears the old name
  // as well, so "Boss" does not stay behind unused.
  EXPECT_EQ(flags, 2u);
  EXPECT_EQ(name, "");

  std::string first = "Outlook", second = "pw";
  withModal(
      [](QWidget* w) {
        auto* d = asDialog(w);
        EXPECT_EQ(d->control<QLineEdit>(1262)->echoMode(), QLineEdit::Password);
        d->setText(1261, "Work");
        d->dispatchCommand(1);
      },
      [&] { EXPECT_EQ(TwoValuesDialog(nullptr, &first, &second, 0, true), 0u); });
  EXPECT_EQ(first, "Work");
  // The second value was only masked on screen and not edited. It has to come back whole and not
  // as the masking characters.
  EXPECT_EQ(second, "pw");

  u32 icon = 22;
  withModal(
      [](QWidget* w) {
        auto* d = asDialog(w);
        auto* list = d->control<QListWidget>(1140);
        EXPECT_EQ(list->count(), 33);
        // Icon numbers start at 1 and rows at 0, so icon 22 is row 21 and choosing row 4 returns
        // 5.
        EXPECT_EQ(list->currentRow(), 21);
        list->setCurrentRow(4);
        d->dispatchCommand(1);
      },
      [&] { EXPECT_EQ(IconDialog(nullptr, &icon), 0u); });
  EXPECT_EQ(icon, 5u);
}

}  // namespace
}  // namespace tasksetup
