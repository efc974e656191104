// The progress window of the results job over fake file operations, offscreen.
#include "ui/forms/results_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/ui/template_dialog.h"
#include "protocol/result_codes.h"
#include "ui/forms/file_action.h"
#include "ui/forms/qnforms.h"
#include "ui/forms/tests/forms_gui_fixture.h"

using namespace forms;

namespace {

// Deletes succeed; while `hold` is set a delete waits until it is released.
struct HeldOps : ResultsOps {
  // Guards hold, which the test's thread clears while the worker waits on it. The two counters are
  // atomic because the test reads them without this lock.
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  // Raised before the wait, while deleted is raised after it; entered at 1 with deleted at 0 means
  // the worker is stuck inside its first delete.
  std::atomic<int> entered{0};
  std::atomic<int> deleted{0};
  u32 deleteFile(FoundItem* item, u32) override {
    ++entered;
    std::unique_lock l(m);
    // The predicate is checked before sleeping, so a release that came earlier is not missed.
    cv.wait(l, [this] { return !hold; });
    item->status = 0;
    ++deleted;
    return 0;
  }
  // Drops the lock before notifying, so a woken worker can take it at once.
  void release() {
    {
      std::lock_guard l(m);
      hold = false;
    }
    cv.notify_all();
  }
  bool server(u32, std::string*) override { return true; }
  std::string displayName(const FoundItem* item, const std::string&) override { return item->name; }
  std::string defaultMoveFolder() override { return "/tmp/"; }
};

// Calls check every 10 ms from the running event loop until it returns true (or 20 s pass); the
// timer belongs to parent.
void whenReady(QObject* parent, std::function<bool()> check) {
  auto* timer = new QTimer(parent);
  QElapsedTimer clock;
  clock.start();
  // The clock and the check are copied into the callback, because this function returns long
  // before the timer fires.
  QObject::connect(timer, &QTimer::timeout, [timer, clock, check] {
    if (check() || clock.elapsed() > 20000) timer->stop();
  });
  timer->start(10);
}

// timers_ owns the polling timers, so one that is still running ends with the fixture. items_ and
// ptrs_ keep the records alive for as long as a job uses them.
class ResultsDlgTest : public FormsGuiTest {
 protected:
  // The questions open through the library's export, which looks in the library's module.
  void SetUp() override { dlgSetResourceHandle(module_.get()); }
  void TearDown() override { dlgSetResourceHandle(nullptr); }
  QObject timers_;
  std::vector<FoundItem> items_;
  std::vector<FoundItem*> ptrs_;
  // The vector gets its full size before addresses are taken, so the pointers stay valid. A second
  // call in the same test would replace the records behind an earlier array.
  FoundItemArray array(int n) {
    items_.assign(n, FoundItem{});
    ptrs_.clear();
    for (int i = 0; i < n; ++i) {
      std::snprintf(items_[i].name, sizeof items_[i].name, "/x/%d.exe", i);
      items_[i].flags = FOUND_VIRUS;
      ptrs_.push_back(&items_[i]);
    }
    return {ptrs_.data(), static_cast<u32>(n)};
  }
};

}  // namespace

TEST_F(ResultsDlgTest, OneItemAsksWithoutAllAndCancelStopsSilently) {
  auto ops = std::make_shared<HeldOps>();
  bool noAll = false, seen = false;
  // Queued first because processResults returns only when the job is over; the poll answers the
  // question from within.
  whenReady(&timers_, [&] {
    auto* d = dynamic_cast<plat::ui::TemplateDialog*>(QApplication::activeModalWidget());
    if (!d || !d->control(1145)) return false;  // the delete question is up
    seen = true;
    // Control 1079 is expected to be missing when there is a single item, as an answer for all
    // would have nothing further to cover.
    noAll = d->control(1079) == nullptr;
    d->dispatchCommand(2);
    return true;
  });
  QWidget owner;
  ResultsOutcome o = processResults(array(1), RESULTS_DELETE, FA_DELETE_PERMANENT, &owner, nullptr,
                                    nullptr, 0, ops);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(noAll);
  EXPECT_EQ(ops->deleted.load(), 0);
  EXPECT_EQ(o.result, ERROR_QN_CANCELLED);
  EXPECT_EQ(o.notice, 0u);
  // The owner must accept input again even after a cancelled job.
  EXPECT_TRUE(owner.isEnabled());
}

TEST_F(ResultsDlgTest, AStuckWorkerLeavesTheWindowResponsive) {
  auto ops = std::make_shared<HeldOps>();
  ops->hold = true;
  bool shownWhileStuck = false, cancelled = false;
  int ticks = 0;
  // Polls until the worker has entered its delete, then asks for five more ticks and a visible
  // window. Those ticks can only arrive if the event loop is not waiting for the worker.
  whenReady(&timers_, [&] {
    QWidget* w = runningResultsWindow();
    if (!w || ops->entered.load() == 0) return false;
    // The event loop runs while the worker waits in its first delete.
    if (++ticks < 5 || !w->isVisible()) return false;
    shownWhileStuck = true;
    static_cast<plat::ui::TemplateDialog*>(w)->dispatchCommand(2);
    cancelled = true;
    // Released after the cancel, so the worker finishes the item it holds and then finds the job
    // stopped: one delete out of three.
    ops->release();
    return true;
  });
  ResultsTiming fast;
  // Shortens the delay before the window appears, so it can be seen while the worker is held.
  fast.showAfterMs = 20;
  fast.frameMs = 10;
  ResultsOutcome o = processResults(array(3), RESULTS_DELETE, FA_ALL | FA_DELETE_PERMANENT, nullptr,
                                    nullptr, nullptr, 0, ops, fast);
  EXPECT_TRUE(shownWhileStuck);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(ops->deleted.load(), 1);  // stopped after the current item
  EXPECT_EQ(o.result, ERROR_QN_CANCELLED);
  EXPECT_EQ(o.notice, 0u);
}

TEST_F(ResultsDlgTest, AShortJobNeverShowsTheWindow) {
  auto ops = std::make_shared<HeldOps>();
  // Shared with the callback and not captured by reference, so the flag stays valid however long
  // the timer lasts.
  auto everVisible = std::make_shared<bool>(false);
  whenReady(&timers_, [everVisible] {
    QWidget* w = runningResultsWindow();
    if (w) *everVisible |= w->isVisible();
    // Stops polling once no results window is running.
    return !w;
  });
  ResultsOutcome o = processResults(array(4), RESULTS_DELETE, FA_ALL | FA_DELETE_PERMANENT, nullptr,
                                    nullptr, nullptr, 0, ops);
  EXPECT_FALSE(*everVisible);
  EXPECT_EQ(o.result, 0u);
  // Notice 256 reports a deletion without failures, and count is then the number of items done.
  EXPECT_EQ(o.notice, 256u);
  EXPECT_EQ(o.count, 4u);
}
