// Findings of a scan on a private QnEngine in the console's store and views: the test files of a
// run fill the store, the task's list, tree and progress; one is deleted and one ignored through
// the results worker; closing the task's tab empties the store. (No language module: the texts
// are not looked at.)
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>

#include "core/tests/poll_until.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "ui/console/results/found_files.h"
#include "ui/console/results/progress_texts.h"
#include "ui/console/results/progress_view.h"
#include "ui/console/results/result_list_view.h"
#include "ui/console/results/result_tree_view.h"
#include "ui/console/results/results_container.h"
#include "ui/console/server/console_task.h"
#include "ui/console/tests/console_engine_fixture.h"
#include "ui/forms/file_action.h"

using namespace qn::console;

using namespace console;
namespace fs = std::filesystem;

namespace {

CFoundFiles* g_store = nullptr;
std::atomic<CConsoleTask*> g_task{nullptr};

// The part of the console's dispatcher this test needs: findings into the store and a notice to
// the task's views.
u32 keepFindings(void* body, u32) {
  comProcessMessage(body, nullptr);
  const auto* b = static_cast<const MessageBody*>(body);
  CConsoleTask* task = g_task.load();
  if (b->id() == MSG_OBJECT_RESULT && b->status() != 0 && task && g_store) {
    bool created = false;
    if (const u32 id = g_store->AddResult(body, task, &created); id && created)
      task->MyPostMessage(0, WM_FOUND_ADDED, 0, id);
  }
  return 0;
}

// The results worker without its window: every question answered for all items.
class DirectResults : public ResultViewsHost {
 public:
  class Yes : public forms::ResultsUi {
   public:
    bool ask(forms::ActionBlock&, FoundItem*) override { return true; }
    u32 virusMessage(const forms::ActionBlock&, const FoundItem&) override { return 1; }
    std::string moveName(const std::string& o, const std::string& f, u32) override { return f + o; }
    void progress(int) override {}
  };
  CFoundFiles* store() override { return g_store; }
  u32 processResults(const FoundItemArray& items, u32 kind, u32 flags, QWidget*,
                     FolderCollector collector, ItemMaker maker, std::uintptr_t value) override {
    forms::SetItemLock(&g_store->Lock());
    forms::ResultsJob job;
    job.items = items;
    job.kind = kind;
    job.action = flags | FA_ALL;
    job.collector = collector;
    job.maker = maker;
    job.userValue = value;
    forms::ResultsOps ops;
    Yes ui;
    forms::runResults(job, ops, ui);
    forms::SetItemLock(nullptr);
    return job.error;
  }
};

// One page per task, holding nothing.
class PlainTabs : public ResultsTabs {
 public:
  QWidget* AddPage(const void*, const std::string&, int, CConsoleTask*) override {
    pages.push_back(new QWidget);
    return pages.back();
  }
  void RemovePage(QWidget* page) override {
    pages.erase(std::remove(pages.begin(), pages.end(), page), pages.end());
    delete page;
  }
  void SelectPage(QWidget*) override {}
  QWidget* CurrentPage() const override { return nullptr; }
  std::vector<QWidget*> Pages() const override { return pages; }
  bool LayOut(QWidget*) override { return true; }
  std::vector<QWidget*> pages;
};

class ResultsEngine : public consoletest::ConsoleTaskEngine {};

TEST_F(ResultsEngine, FindingsOfARunAreShownActedOnAndReleased) {
  CFoundFiles store;
  g_store = &store;
  DirectResults host;
  SetResultViewsHost(&host);
  ASSERT_EQ(comInitialize(COM_LOCAL_LOGIN | COM_LIST_TASKS, keepFindings), 0u);
  const u32 session = comGetLocal();
  ASSERT_NE(session, 0u);

  const fs::path data = root_ / "data";
  fs::create_directories(data / "sub");
  const std::string& eicar = consoletest::kEicar;
  std::ofstream(data / "eicar.com", std::ios::binary) << eicar;
  std::ofstream(data / "sub" / "eicar.com", std::ios::binary) << eicar;
  std::ofstream(data / "clean.txt") << "nothing here";

  _STask* record = makeTask(session, {{"TaskName", "Results e2e"},
                                      {"FlagsScan", "00000001"},
                                      {"FlagsArea", "00000000"},
                                      {"InclAreas", data.string() + "+"},
                                      {"FlagsGui", "00000000"}});
  ASSERT_NE(record, nullptr);
  {
    CConsoleTask task;
    ASSERT_EQ(task.Attach(record), 0u);
    g_task = &task;
    PlainTabs tabs;
    CViewResults container(&tabs);
    ASSERT_EQ(container.OnMessage(WM_TASK_RESULTS, 0, reinterpret_cast<plat::ui::LPARAM>(&task)),
              0);
    CViewResultList30 list(&task);
    CViewResultTreeEx tree(&task);
    CViewProgress progress(&task);

    ASSERT_EQ(task.Start(true), 0u);
    const std::string first = (data / "eicar.com").string();
    const std::string second = (data / "sub" / "eicar.com").string();
    auto rowOf = [&](const std::string& name) {
      std::lock_guard g(store.Lock());
      for (int i = 0; i < list.topLevelItemCount(); ++i) {
        const FoundRecord* r = store.Find(list.RowId(i));
        if (r && r->rawName == name) return i;
      }
      return -1;
    };
    ASSERT_TRUE(qn::test::pollUntil(
        [&] {
          QCoreApplication::processEvents();
          return rowOf(first) >= 0 && rowOf(second) >= 0 && !(task.RecordFlags() & TASKREC_RUNNING);
        },
        std::chrono::seconds(60)));
    const u32 found = store.Count();  // the two files, and what else the run could not test
    EXPECT_EQ(task.foundCount, found);
    {
      std::lock_guard g(store.Lock());
      const FoundRecord* r = store.Find(list.RowId(rowOf(first)));
      ASSERT_NE(r, nullptr);
      EXPECT_TRUE(r->item.flags & FOUND_VIRUS);
      EXPECT_STREQ(reinterpret_cast<const char*>(r->item.data), "EICAR-Test-File");
    }
    bool subFolder = false;
    for (QTreeWidgetItemIterator it(&tree); *it; ++it) subFolder |= (*it)->text(0) == "sub";
    EXPECT_TRUE(subFolder);
    progress.Update(kUpdateResults);
    EXPECT_EQ(progress.Value(kProgressResults), std::to_string(found));

    // Delete one file and ignore the other: the file goes from the disk and its row shows the
    // deletion; the ignored finding leaves the list and the store.
    list.topLevelItem(rowOf(second))->setSelected(true);
    list.OnCommand(kCmdDelete);
    EXPECT_FALSE(fs::exists(second));
    {
      std::lock_guard g(store.Lock());
      const FoundRecord* r = store.Find(list.RowId(rowOf(second)));
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->item.flags >> FOUND_OP_SHIFT, FOUND_OP_DELETE);
      EXPECT_EQ(r->item.status, 0u);
    }
    list.clearSelection();
    list.topLevelItem(rowOf(first))->setSelected(true);
    list.OnCommand(kCmdIgnore);
    EXPECT_EQ(rowOf(first), -1);
    EXPECT_EQ(store.Count(), found - 1);

    // Closing the tab releases what is left.
    EXPECT_NE(container.OnMessage(WM_TASK_RESULTS, 2, reinterpret_cast<plat::ui::LPARAM>(&task)),
              0);
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_EQ(task.foundCount, 0u);
    g_task = nullptr;
  }
  comRefTask(record, -1);
  SetResultViewsHost(nullptr);
  g_store = nullptr;
}

}  // namespace
