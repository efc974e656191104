#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

#include "outside/uikit/item_tree.h"
#include "outside/uikit/quarn32_menu.h"
#include "outside/uikit/user_int.h"

namespace {

using plat::ui::LRESULT;

// A view that answers each message with its own number plus the message and notes the thread it
// ran on; with takeChanges it counts WM_TASK_CHANGED_VIEW down as the console's views do.
class RecordingView : public QObject {
 public:
  RecordingView(int id, CTask* task = nullptr) : id(id), task(task) {}
  bool event(QEvent* e) override {
    auto* m = plat::ui::asWindowMessage(e);
    if (m == nullptr) return QObject::event(e);
    messages.push_back(m->message);
    onUiThread = onUiThread && QThread::currentThread() == qApp->thread();
    if (m->message == qn::uikit::WM_TASK_CHANGED_VIEW)
      changeBits.push_back(task ? task->TakeChangedBits() : g_pUI->TakeChangedBits());
    if (onMessage) onMessage();
    m->result = id * 1000 + static_cast<LRESULT>(m->message);
    return true;
  }
  int id;
  CTask* task;
  std::vector<u32> messages, changeBits;
  bool onUiThread = true;
  std::function<void()> onMessage;
};

// Runs fn on a worker while the UI thread serves its events; false when it did not end in time.
bool runOnWorker(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fn();
    done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  return done;
}

void drainPosted() { QCoreApplication::sendPostedEvents(); }

TEST(UserIntViews, SendsReachEveryViewOnTheUiThreadAndGiveTheLastAnswer) {
  CUserInt ui;
  RecordingView a(1), b(2), other(3);
  ui.AddView(1, &a);
  ui.AddView(1, &b);
  ui.AddView(1, &a);  // once only
  ui.AddView(2, &other);
  EXPECT_EQ(ui.MySendMessage(1, 0x545, 0, 0), 2000 + 0x545);
  EXPECT_EQ(ui.MySendMessage(4, 0x545, 0, 0), 0);  // no view of the kind
  EXPECT_EQ(ui.GetFirstView(1), &a);

  LRESULT fromWorker = 0;
  ASSERT_TRUE(runOnWorker([&] { fromWorker = ui.MySendMessage(1, 0x551, 1, 0); }));
  EXPECT_EQ(fromWorker, 2000 + 0x551);
  EXPECT_EQ(a.messages, (std::vector<u32>{0x545, 0x551}));
  EXPECT_EQ(b.messages, (std::vector<u32>{0x545, 0x551}));
  EXPECT_TRUE(a.onUiThread && b.onUiThread);
  EXPECT_TRUE(other.messages.empty());

  // A view that takes another out while it handles a send: the other one is not reached.
  a.onMessage = [&] { ui.RemView(1, &b); };
  EXPECT_EQ(ui.MySendMessage(1, 0x600, 0, 0), 1000 + 0x600);
  EXPECT_EQ(b.messages.size(), 2u);

  // The broadcast reaches a view registered under two kinds once.
  ui.AddView(4, &a);
  ui.SendGlobalViewBroadcast(3, 0);
  EXPECT_EQ(std::count(a.messages.begin(), a.messages.end(), qn::uikit::WM_VIEW_BROADCAST), 1);
  EXPECT_EQ(other.messages.back(), qn::uikit::WM_VIEW_BROADCAST);
}

TEST(UserIntViews, PostedChangeNoticesCarryTheirCollectedBits) {
  CUserInt ui;
  RecordingView a(1), b(2);
  ui.AddView(1, &a);
  ui.AddView(1, &b);
  // Posted from a worker while the UI thread waits: all three are queued before any is handled.
  std::thread worker([&] {
    EXPECT_EQ(ui.MyPostMessage(1, qn::uikit::WM_TASK_CHANGED_VIEW, 0x3000, 0, nullptr), 2);
    EXPECT_EQ(ui.MyPostMessageFirst(1, qn::uikit::WM_TASK_CHANGED_VIEW, 0x800, 0, nullptr), 1);
  });
  worker.join();
  drainPosted();
  // Three notices: every view sees the bits collected so far until the last one takes them.
  EXPECT_EQ(a.changeBits, (std::vector<u32>{0x3800, 0x3800}));
  EXPECT_EQ(b.changeBits, (std::vector<u32>{0x3800}));
  EXPECT_EQ(ui.Changes().pending(), 0);
  EXPECT_EQ(ui.Changes().bits(), 0u);

  // A view gone before its notice is handled: Qt drops the notice with the object.
  auto* gone = new RecordingView(9);
  ui.AddView(0, gone);
  ui.MyPostMessage(0, 0x540, 1, 2, nullptr);
  ui.RemView(0, gone);
  delete gone;
  drainPosted();
}

TEST(TaskViews, SendsAndPostsOfOneTask) {
  CUserInt ui;
  CTask task, other;
  RecordingView progress(1, &task), results(2, &task);
  task.AddView(1, &progress);
  task.AddView(0, &results);
  EXPECT_EQ(task.GetFirstView(0), &results);
  EXPECT_EQ(other.GetFirstView(0), nullptr);
  LRESULT answer = 0;
  ASSERT_TRUE(runOnWorker([&] {
    answer = task.MySendMessage(0, 0x548, 0, 0);
    task.MyPostMessage(1, qn::uikit::WM_TASK_CHANGED_VIEW, 0x203008, 0);
  }));
  EXPECT_EQ(answer, 2000 + 0x548);
  EXPECT_TRUE(results.onUiThread);
  drainPosted();
  EXPECT_EQ(progress.changeBits, (std::vector<u32>{0x203008}));
  EXPECT_EQ(ui.Changes().pending(), 0);  // the task's notices are the task's
  task.InitViews();
  EXPECT_EQ(task.GetFirstView(1), nullptr);
}

TEST(Quarn32Menu, PopupsGreyMergeAndCarryCommands) {
  CQuarn32Menu menu;
  const u32 kSep = 0xFFFFFFFF;
  // Bottom first, as the views add them.
  menu.AddItem(17, 0x1, 4096, 1, 33020);
  menu.AddItem(17, 0x2, 4097, 1, 33021);
  menu.AddItem(17, kSep, kSep, 1, -1);
  menu.AddItem(17, 0x200, 4105, 1, 33029);
  menu.AddItem(26, 0x10, 0x1004, 0, 33000);
  menu.Disable(17, 1, 0x2);
  std::vector<u32> fired;
  menu.SetCommandHandler([&](u32 id) { fired.push_back(id); });

  std::unique_ptr<QMenu> popup(menu.CreatePopup(17, 1, true, 0xFFFFFFFF));
  ASSERT_TRUE(popup);
  QList<QAction*> actions = popup->actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(plat::ui::commandId(actions[0]), 4105u);
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(plat::ui::commandId(actions[2]), 4097u);
  EXPECT_FALSE(actions[2]->isEnabled());
  EXPECT_TRUE(actions[3]->isEnabled());
  actions[3]->trigger();
  EXPECT_EQ(fired, std::vector<u32>{4096});
  std::unique_ptr<QMenu> ungreyed(menu.CreatePopup(17, 1, false, 0x2));
  ASSERT_EQ(ungreyed->actions().size(), 1);
  EXPECT_TRUE(ungreyed->actions()[0]->isEnabled());
  EXPECT_EQ(menu.CreatePopup(17, 1, true, 0x4000), nullptr);  // nothing allowed shows

  // Another popup appended behind a separator.
  menu.AddPopup(popup.get(), 26, 0, 0xFFFFFFFF);
  EXPECT_EQ(popup->actions().size(), 6);
  EXPECT_EQ(plat::ui::commandId(popup->actions().back()), 0x1004u);

  // Merged into submenu 1 of a menu bar at position 1, twice: no item shows twice.
  QMenuBar bar;
  bar.addMenu("File")->addAction("Exit");
  QMenu* view = bar.addMenu("View");
  view->addAction("First");
  view->addAction("Last");
  menu.RebuildMenu(&bar, 1, 1);
  menu.RebuildMenu(&bar, 1, 1);
  QList<QAction*> merged = view->actions();
  ASSERT_EQ(merged.size(), 2 + 4 + 1 + 1);  // two own, popup 1, a separator, popup 0
  EXPECT_EQ(merged.front()->text(), "First");
  EXPECT_EQ(plat::ui::commandId(merged[1]), 4105u);  // menu 17 before menu 26
  EXPECT_TRUE(merged[5]->isSeparator());
  EXPECT_EQ(plat::ui::commandId(merged[6]), 0x1004u);
  EXPECT_EQ(merged.back()->text(), "Last");
  // A new state reaches the merged items at once (a computer chosen greys the task commands).
  EXPECT_FALSE(merged[3]->isEnabled());
  menu.Disable(17, 1, 0);
  EXPECT_TRUE(merged[3]->isEnabled());
  menu.Disable(17, 1, 0xFFFFFFFF);
  for (int i : {1, 3, 4}) EXPECT_FALSE(merged[i]->isEnabled()) << i;
  EXPECT_TRUE(merged[6]->isEnabled());  // another popup's item keeps its state
  EXPECT_TRUE(menu.IsMerged(merged[1]));
  EXPECT_FALSE(menu.IsMerged(merged.front()));  // the submenu's own item
  EXPECT_FALSE(menu.IsMerged(merged[5]));       // a separator
  menu.ClearMenu(&bar, 1, 1);
  EXPECT_EQ(view->actions().size(), 2);
  menu.Empty();
  EXPECT_TRUE(menu.Model().empty());
}

class HookedTree : public CItemTree {
 public:
  std::vector<QTreeWidgetItem*> selected;
  std::string dragText(QTreeWidgetItem* item, const char** format) {
    return DragText(item, format);
  }

 protected:
  void OnSelchanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) override {
    CItemTree::OnSelchanged(current, previous);
    selected.push_back(current);
  }
};

TEST(ItemTree, ItemsWithRecordsSortMoveAndGo) {
  HookedTree tree;
  ASSERT_EQ(tree.Create(), 0);
  _SComputer far;
  far.address = 0x0200000A;
  far.dnsName = "far";
  _STask record;
  record.name = "Scan";
  record.computer = &far;
  CTask task;
  task.SetRecord(&record);

  QTreeWidgetItem* group = tree.AddTreeItem(nullptr, "Office", 1, 0x10, nullptr, 0, "", true);
  QTreeWidgetItem* pc = tree.AddTreeItem(group, "far", 2, 0x20, &far, 0, "tip", false);
  QTreeWidgetItem* t = tree.AddTreeItem(pc, "Scan", 3, 0x701, &task, 0, "", false);
  tree.AddTreeItem(pc, "b", 3, 0x501, &far, 0, "", false);
  tree.AddTreeItem(pc, "A", 3, 0x501, &far, 1, "", false);
  EXPECT_TRUE(group->font(0).bold());
  EXPECT_EQ(CItemTree::ItemRecord(pc)->tip, "tip");
  EXPECT_EQ(tree.FindItem(0x701, &task, 0), t);
  EXPECT_EQ(tree.FindItem(0x501, &far, 1)->text(0), "A");
  EXPECT_EQ(tree.FindItem(0x701, &far, 0), nullptr);

  tree.SortChildren(pc);
  ASSERT_EQ(pc->childCount(), 3);
  EXPECT_EQ(pc->child(0)->text(0), "A");
  EXPECT_EQ(pc->child(1)->text(0), "b");
  EXPECT_EQ(pc->child(2), t);

  tree.setCurrentItem(t);
  EXPECT_EQ(tree.selected.back(), t);
  const char* format = nullptr;
  EXPECT_EQ(tree.dragText(t, &format), "far\\Scan");
  EXPECT_STREQ(format, kClipTaskFormat);
  EXPECT_EQ(tree.dragText(group, &format), "Office");
  EXPECT_STREQ(format, kClipGroupFormat);
  EXPECT_EQ(tree.dragText(pc->child(0), &format), "");

  EXPECT_EQ(tree.SetItemParent(pc, nullptr), pc);  // to the top, with its children
  EXPECT_EQ(pc->parent(), nullptr);
  EXPECT_EQ(pc->childCount(), 3);
  EXPECT_EQ(group->childCount(), 0);
  EXPECT_EQ(tree.SetItemParent(pc, t), pc);  // never below itself
  EXPECT_EQ(pc->parent(), nullptr);

  tree.DeleteItem(t);
  EXPECT_EQ(tree.FindItem(0x701, &task, 0), nullptr);
  tree.DeleteItem(nullptr);
  EXPECT_EQ(tree.topLevelItemCount(), 0);
  tree.AddTreeItem(nullptr, "left for the destructor", 0, 0x10, nullptr, 0, "", false);
  tree.Destroy();
}

}  // namespace
