/*
 * Drives the scheduled scans dialog, the schedule dialog and the proportional columns against a
 * temporary unit folder and a fake systemctl. The resource chain and its modules are loaded once
 * for the suite, while each test gets its own folder and fake. Lambdas passed to SchedulerLink
 * answer in place of the task and schedule dialogs, and the tests then compare the rows, the unit
 * files and the recorded systemctl calls. The column tests point g_pConfigData at a local
 * configuration and put the old pointer back at the end.
 */
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "outside/shared/ui/tests/settings_test_env.h"
#include "outside/shared/config_info.h"
#include "platform/res/resource_module.h"
#include "platform/scheduler/tests/fake_systemctl.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/tests/test_support.h"
#include "ui/common/proportional_list.h"
#include "ui/schedule/scheduled_scans.h"

namespace {

using plat::sched::Schedule;
using plat_test::readText;
using plat_test::TempDir;
using plat_test::writeText;
namespace fs = std::filesystem;

// Add just compares the result with 0, so any other nonzero value would cancel as well.
constexpr u32 kCancelled = 0x7FE01000;

class ScheduledScansTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(qn::test::loadSettingsLanguages(modules_, chain_));
  }
  // The chain is emptied first because it refers to images that the modules own.
  static void TearDownTestSuite() {
    chain_.clear();
    modules_.clear();
  }
  // Writes a picture when QN_SCREENSHOT_DIR is set; an ordinary run leaves no files.
  static void screenshot(QWidget& w, const std::string& name) {
    if (const char* dir = std::getenv("QN_SCREENSHOT_DIR")) {
      fs::create_directories(dir);
      w.grab().save(QString(dir) + "/" + QString::fromStdString(name) + ".png");
    }
  }
  // Counts every entry in the folder, not just timers, so a leftover of any kind makes the count
  // wrong.
  size_t unitFiles() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(units_.path()), fs::directory_iterator()));
  }

  FakeSystemctl fake_;
  TempDir units_;
  // chain_ can be named here although it is declared below, since it is static and exists before
  // any fixture is built.
  plat::ui::ChainScope scope_{chain_};
  static inline plat::ui::ResourceChain chain_;
  static inline std::vector<std::unique_ptr<plat::ResourceModule>> modules_;
};

TEST_F(ScheduledScansTest, AddEditDelete) {
  std::string answer;
  Schedule next, seen;
  int edits = 0;
  // The lambdas capture by reference: changing answer or next later in the test changes what the
  // next command receives.
  SchedulerLink link(
      units_.path(), "/opt/quarn32/QnConsole",
      [&](std::string* task, QWidget*) {
        if (answer.empty()) return kCancelled;
        *task = answer;
        return 0u;
      },
      [&](Schedule* s, QWidget*) {
        ++edits;
        // Copied before *s is overwritten, so the test can check what Add or Properties passed in.
        seen = *s;
        *s = next;
        return true;
      },
      [] { return 42u; });
  ScheduledScansDlg dialog(link);
  // Called directly instead of through DoModal, so the test keeps control and sends commands
  // itself.
  ASSERT_TRUE(dialog.OnInitDialog());
  QTreeWidget* list = dialog.list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->columnCount(), 2);

  // Cancelling the task choice makes nothing and asks nothing more.
  dialog.dispatchCommand(1022);
  EXPECT_EQ(edits, 0);
  EXPECT_EQ(unitFiles(), 0u);
  EXPECT_EQ(fake_.calls(), "");

  // Backslash, quotes, percent and dollar all have a meaning of their own in a unit's command
  // line. Reading the same text back shows that writing and reading the unit undo each other.
  answer = "\\Nightly \"full\" 100% $HOME";
  next.kind = Schedule::Kind::Daily;
  next.hour = 2;
  next.minute = 30;
  dialog.dispatchCommand(1022);
  EXPECT_EQ(seen.kind, Schedule::Kind::Once);  // the default: once, today
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), answer);
  EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "*-*-* 02:30:00");
  // The manager has to reload before it can enable a timer whose file is new. The start number 42
  // becomes the three digits in the name.
  EXPECT_EQ(fake_.calls(), "--user daemon-reload\n--user enable --now Quarn042.timer\n");
  EXPECT_TRUE(fs::exists(units_.file("Quarn042.service")));

  // Add rebuilt the rows, so the current item is set again; F2 and Delete act on nothing without
  // one.
  list->setCurrentItem(list->topLevelItem(0));
  next.kind = Schedule::Kind::Weekly;
  // Bit 0 is the first day of the week: 0x11 has bits 0 and 4 set, which gives Mon,Fri.
  next.weekdays = 0x11;  // Monday, Friday
  // Sent to the list and not to the dialog, so the key goes through the event filter.
  QTest::keyClick(list, Qt::Key_F2);
  EXPECT_EQ(seen.kind, Schedule::Kind::Daily);  // the row's schedule read back
  EXPECT_EQ(seen.hour, 2);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "Mon,Fri *-*-* 02:30:00");
  screenshot(dialog, "scheduled_scans_10023");

  // Forgets the calls made so far, so that the comparison below covers the deletion alone.
  fake_.clear();
  list->setCurrentItem(list->topLevelItem(0));
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(unitFiles(), 0u);
  EXPECT_EQ(fake_.calls(), "--user disable --now Quarn042.timer\n--user daemon-reload\n");
}

// The schedule function returns false, so Add stops before it installs anything; the failing fake
// shows in GetSchedulerMethod, which gives 0 until FAKE_FAIL is removed.
TEST_F(ScheduledScansTest, EnableFailingLeavesNothing) {
  FakeSystemctl::failOn("*");
  SchedulerLink link(
      units_.path(), "/opt/quarn32/QnConsole",
      [](std::string* task, QWidget*) {
        *task = "Weekly";
        return 0u;
      },
      [](Schedule*, QWidget*) { return false; }, [] { return 0u; });
  QTreeWidget list;
  // The schedule dialog cancelled: no unit, no call.
  EXPECT_FALSE(link.Add(&list, nullptr));
  EXPECT_EQ(unitFiles(), 0u);
  EXPECT_EQ(fake_.calls(), "");
  EXPECT_EQ(GetSchedulerMethod(), 0);
  ::unsetenv("FAKE_FAIL");
  EXPECT_EQ(GetSchedulerMethod(), 2);
}

TEST_F(ScheduledScansTest, ScheduleDialogBuildsFromFields) {
  Schedule s;
  s.kind = Schedule::Kind::Daily;
  s.hour = 1;
  // ScheduleDialog blocks in its own event loop. A timer of 0 ms fires inside that loop, when the
  // dialog is already the active modal widget.
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<plat::ui::TemplateDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    // 1302 selects the weekly kind, and 1320 and 1326 tick Monday and Sunday, as the calendar text
    // at the end shows.
    d->control<QRadioButton>(1302)->setChecked(true);
    d->setText(1311, "07:15");
    d->control<QCheckBox>(1320)->setChecked(true);
    d->control<QCheckBox>(1326)->setChecked(true);
    screenshot(*d, "schedule_10060");
    d->dispatchCommand(1);
  });
  ASSERT_TRUE(ScheduleDialog(&s, nullptr));
  EXPECT_EQ(plat::sched::calendarText(s), "Mon,Sun *-*-* 07:15:00");
}

TEST_F(ScheduledScansTest, ColumnsFollowTheWidthOnlyWhenOn) {
  CConfigInfo config;
  // The pointer is global and config is a local, so the old value must be back before the test
  // returns.
  CConfigInfo* before = g_pConfigData;
  g_pConfigData = &config;
  QTreeWidget list;
  list.setColumnCount(2);
  list.resize(300, 200);
  list.show();
  list.setColumnWidth(0, 100);
  list.setColumnWidth(1, 100);
  auto* columns = new ProportionalListCtrl(&list);
  columns->Setup(2, 1141);
  EXPECT_EQ(list.header()->property("controlId").toUInt(), 1141u);

  list.resize(500, 200);  // off: ordinary columns
  EXPECT_EQ(list.header()->sectionSize(0), 100);
  EXPECT_EQ(list.header()->sectionSize(1), 100);

  // Bit 0x10 of value 24 switches the proportional widths on. It is read at the next resize, with
  // no second Setup.
  config.SetDWord(24, 0x10);
  list.resize(600, 200);
  const int s0 = list.header()->sectionSize(0), s1 = list.header()->sectionSize(1);
  EXPECT_EQ(s0 + s1, list.viewport()->width());
  // An odd width cannot be halved evenly: 597 pixels split into 298 and 299.
  EXPECT_LE(std::abs(s0 - s1), 1);
  g_pConfigData = before;
}

TEST_F(ScheduledScansTest, HeaderDragsByMouseKeepTheColumnsWithinTheWidth) {
  CConfigInfo config;
  CConfigInfo* before = g_pConfigData;
  g_pConfigData = &config;
  config.SetDWord(24, 0x10);
  QTreeWidget list;
  list.setColumnCount(3);
  list.resize(400, 200);
  list.show();
  auto* columns = new ProportionalListCtrl(&list);
  for (int c = 0; c < 3; ++c) list.setColumnWidth(c, 100);
  columns->Setup(3, 1141);
  // Setup recorded three equal widths of 100; this resize stretches them in proportion to the new
  // width.
  list.resize(450, 200);  // the shares fill the width
  const int width = list.viewport()->width();
  auto sum = [&] {
    int total = 0;
    for (int c = 0; c < 3; ++c) total += list.header()->sectionSize(c);
    return total;
  };
  ASSERT_EQ(sum(), width);

  // Drags the divider right of `column` by dx pixels, as a user does.
  QWidget* strip = list.header()->viewport();
  const int y = strip->height() / 2;
  auto drag = [&](int column, int dx) {
    // The last pixel of the section, where the header takes a press as a grab of the divider: a
    // section at 0 that is 150 wide gives 149.
    const int edge = list.header()->sectionViewportPosition(column) +
                     list.header()->sectionSize(column) - 1;
    QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, QPoint(edge, y));
    for (int step = 1; step <= 6; ++step) {
      // Multiplying before dividing makes the last step land on dx exactly: -40 goes -6, -13, -20,
      // -26, -33, -40.
      const QPointF at(edge + dx * step / 6, y);
      // A move presses nothing itself, hence NoButton, but the left button is reported as held so
      // that the header goes on with the drag.
      QMouseEvent move(QEvent::MouseMove, at, strip->mapToGlobal(at), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(strip, &move);
    }
    QTest::mouseRelease(strip, Qt::LeftButton, Qt::NoModifier, QPoint(edge + dx, y));
  };
  const int first = list.header()->sectionSize(0), second = list.header()->sectionSize(1);
  drag(0, 60);
  EXPECT_EQ(columns->columns().dragged(), -1);
  // The dragged column grows by about the distance moved and its neighbour gives up room, so the
  // sum stays at the width.
  EXPECT_NEAR(list.header()->sectionSize(0), first + 60, 2);
  EXPECT_LT(list.header()->sectionSize(1), second);
  EXPECT_EQ(sum(), width);

  // The last column's divider does not move: it takes what the others leave.
  const int last = list.header()->sectionSize(2);
  drag(2, -40);
  EXPECT_EQ(list.header()->sectionSize(2), last);
  EXPECT_EQ(sum(), width);
  g_pConfigData = before;
}

}  // namespace
