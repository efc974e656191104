/*
 * Creates progress views on a fixture task, changes the task beneath them and reads back rows,
 * values, timer and button. A view refreshes on a message or an Update call whose bits say what
 * changed, so the data is set first and the notice follows. View broadcasts are answered through
 * the return value or through an object passed by pointer in lParam. The last test builds a whole
 * results tab and takes its picture at two moments.
 */
#include "ui/console/results/progress_view.h"

#include <gtest/gtest.h>

#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "outside/uikit/quarn32_menu.h"
#include "ui/console/results/progress_texts.h"
#include "ui/console/results/result_tree_view.h"
#include "ui/console/results/tests/result_views_fixture.h"
#include "ui/console/results/tests/results_tab_scene.h"

using namespace qn::console;

using namespace console;

namespace {

class ProgressViewTest : public console::test::ResultViewsTest {};

TEST_F(ProgressViewTest, ShowsTheRunsValuesAsTheNoticesNameThem) {
  a_.record.flags = TASKREC_RUNNING;
  CViewProgress view(&a_.task);
  // The task reports only its findings: a note stands for the folder and file rows.
  EXPECT_TRUE(view.ShowsNotAllObjectsText());
  EXPECT_FALSE(view.HasRow(kProgressFolder));
  EXPECT_FALSE(view.HasRow(kProgressInfected));  // no virus scan set
  EXPECT_TRUE(view.HasRow(kProgressResults));

  {
    // The inner block frees the lock before OnMessage; a std::mutex is not recursive, so a view
    // that takes it to read the stats would otherwise hang.
    std::lock_guard<std::mutex> hold(a_.task.RunLock());
    a_.task.stats[0] = 7;
    a_.task.stats[1] = 5;
    a_.task.extraStats[0] = 0;
  }
  a_.task.foundCount = 3;
  view.OnMessage(WM_TASK_STATS, kUpdateCounters | kUpdateResults | kUpdateSpeed, 0);
  EXPECT_EQ(view.Value(kProgressOpened), "7");
  EXPECT_EQ(view.Value(kProgressFiles), "5");
  EXPECT_EQ(view.Value(kProgressResults), "3");
  EXPECT_EQ(view.Value(kProgressSpeed), "<unknown>");
  EXPECT_EQ(view.Value(kProgressRunTime), "0:00:00");

  view.Update(kUpdateState);
  EXPECT_TRUE(view.TimerRunning());
  EXPECT_TRUE(view.Button(kProgressPause)->isEnabled());
  // The assignment also drops TASKREC_RUNNING, so the next state update stops the timer and
  // disables the pause button.
  a_.record.flags = TASKREC_PREPARED | TASKREC_PAUSED;  // paused by the user
  view.Update(kUpdateState);
  EXPECT_FALSE(view.TimerRunning());
  EXPECT_FALSE(view.Button(kProgressPause)->isEnabled());
}

TEST_F(ProgressViewTest, BroadcastsAnswerWithTheTasksTexts) {
  CViewProgress view(&a_.task);
  EXPECT_STREQ(reinterpret_cast<const char*>(view.OnMessage(qn::uikit::WM_VIEW_BROADCAST, 4, 0)),
               "<task contains no comment>");
  EXPECT_EQ(view.OnMessage(qn::uikit::WM_VIEW_BROADCAST, 5, 0), 30004);
  std::string tip;
  EXPECT_EQ(
      view.OnMessage(qn::uikit::WM_VIEW_BROADCAST, 6, reinterpret_cast<plat::ui::LPARAM>(&tip)),
      -1);
  // Looks for a part of the tip only; the text comes back in the string passed by pointer, while
  // the return value is -1.
  EXPECT_NE(tip.find("task's results"), std::string::npos);
  CQuarn32Menu menu;
  view.OnMessage(qn::uikit::WM_VIEW_BROADCAST, 10, reinterpret_cast<plat::ui::LPARAM>(&menu));
  EXPECT_EQ(menu.Model().popupItems(17, 1, 0xFFFFFFFFu).size(), 6u);
}

TEST_F(ProgressViewTest, NoticesLeftInTheQueueOfAClosedViewAreCountedBack) {
  // Held by pointer so that the test can destroy the view while both notices are still queued.
  auto view = std::make_unique<CViewProgress>(&a_.task);
  EXPECT_EQ(a_.task.MyPostMessage(1, qn::uikit::WM_TASK_CHANGED_VIEW, 0x800, 0), 1);
  EXPECT_EQ(a_.task.MyPostMessage(1, qn::uikit::WM_TASK_CHANGED_VIEW, 0x1, 0), 1);
  EXPECT_EQ(a_.task.Changes().pending(), 2);
  view.reset();  // before the notices were delivered
  // Without the count going back from 2 to 0, the task would go on waiting for notices that nobody
  // can handle any more.
  EXPECT_EQ(a_.task.Changes().pending(), 0);
  EXPECT_EQ(a_.task.Changes().bits(), 0u);
}

}  // namespace

namespace {

// A results tab as the 3.0 layout builds it (tree and list side by side over the progress), with
// pictures of it while the task runs and when it has ended.
TEST_F(ProgressViewTest, ResultsTabMidRunAndAtTheEnd) {
  console::test::ResultsTabScene scene(store_, a_.task, a_.record);
  // The third finding arrives between the two pictures: two rows here, three after end().
  scene.midRun();
  EXPECT_EQ(scene.list->topLevelItemCount(), 2);
  screenshot(scene.tab, "results-tab-running");
  scene.end();
  EXPECT_EQ(scene.list->topLevelItemCount(), 3);
  EXPECT_EQ(scene.progress->Value(kProgressResults), "3");
  screenshot(scene.tab, "results-tab-ended");
}

}  // namespace
