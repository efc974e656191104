/*
 * Follows the results container as tasks open and close their tabs, asked for by WM_TASK_RESULTS
 * with code 0 for a new run and 2 for closing. The container works with three fakes: tabs that
 * make real pages with a result list, a host that answers questions and keeps error messages, and
 * a server that notes closed tasks. The tests watch the order of these steps and what is left in
 * the store.
 */
#include "ui/console/results/results_container.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/win/win_error.h"
#include "ui/console/results/tests/result_views_fixture.h"

using namespace qn::console;

using namespace console;

namespace {

// The server side of closing results.
class QuietServer : public TaskServer {
 public:
  u32 resultsClose(u32, u32 task) override {
    closed.push_back(task);
    return 0;
  }
  std::vector<u32> closed;
};

// Pages hold the task's result list, as a results tab does.
class FakeTabs : public ResultsTabs {
 public:
  explicit FakeTabs(CFoundFiles& store) : store_(store) {}
  QWidget* AddPage(const void*, const std::string& title, int, CConsoleTask* task) override {
    if (fail) {
      // The container hands this error on as its own result, which the last test expects to be 8.
      plat::setLastError(8);
      return nullptr;
    }
    auto* page = new QWidget(&host);
    // Owned by the page as its Qt child, so deleting the page also destroys the list.
    new CViewResultList30(task, page);
    pages.push_back(page);
    titles.push_back(title);
    return page;
  }
  void RemovePage(QWidget* page) override {
    // Counted before the page is deleted, to show that the findings still exist as long as the
    // list that displays them does.
    findingsWhenPageWent.push_back(store_.Count());
    pages.erase(std::remove(pages.begin(), pages.end(), page), pages.end());
    // Cleared so that CurrentPage cannot return a deleted page.
    if (current == page) current = nullptr;
    delete page;
  }
  void SelectPage(QWidget* page) override { current = page; }
  QWidget* CurrentPage() const override { return current; }
  std::vector<QWidget*> Pages() const override { return pages; }
  bool LayOut(QWidget*) override { return true; }

  QWidget host;
  std::vector<QWidget*> pages;
  std::vector<std::string> titles;
  std::vector<u32> findingsWhenPageWent;
  QWidget* current = nullptr;
  bool fail = false;

 private:
  CFoundFiles& store_;
};

class ResultsContainerTest : public console::test::ResultViewsTest {
 protected:
  void SetUp() override {
    ResultViewsTest::SetUp();
    CConsoleTask::SetServer(&server_);
  }
  void TearDown() override {
    CConsoleTask::SetServer(nullptr);
    ResultViewsTest::TearDown();
  }
  plat::ui::LRESULT results(CViewResults& c, u32 code, console::test::Task& t) {
    return c.OnMessage(WM_TASK_RESULTS, code, reinterpret_cast<plat::ui::LPARAM>(&t.task));
  }
  QuietServer server_;
  FakeTabs tabs_{store_};
};

TEST_F(ResultsContainerTest, ANewRunOfATaskWithFindingsAsksBeforeReplacingItsTab) {
  CViewResults container(&tabs_);
  EXPECT_EQ(results(container, 0, a_), 0);
  QWidget* first = container.PageOf(&a_.task);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(tabs_.current, first);
  EXPECT_TRUE(host_.confirms.empty());  // no findings yet: replaced without asking

  add("/d/x", a_);
  host_.confirmAnswer = 7;  // No
  EXPECT_EQ(results(container, 0, a_), static_cast<plat::ui::LRESULT>(ERROR_QN_CANCELLED));
  EXPECT_EQ(host_.confirms.size(), 1u);
  EXPECT_EQ(container.PageOf(&a_.task), first);  // kept
  EXPECT_EQ(store_.Count(), 1u);

  host_.confirmAnswer = 6;
  EXPECT_EQ(results(container, 0, a_), 0);
  // Checked for existence alone: a new page may get the address of the deleted one, so comparing
  // it with first would prove nothing.
  EXPECT_NE(container.PageOf(&a_.task), nullptr);
  EXPECT_EQ(tabs_.pages.size(), 1u);
  EXPECT_EQ(store_.Count(), 0u);  // the old run's findings went with its tab
}

TEST_F(ResultsContainerTest, ClosingATabTakesThePageBeforeTheFindings) {
  CViewResults container(&tabs_);
  results(container, 0, a_);
  results(container, 0, b_);
  add("/d/c", a_, RC_CHANGED, 0x100);
  add("/d/v", a_);
  add("/d/other", b_);
  EXPECT_EQ(results(container, 2, b_) != 0, true);
  // All three findings, two of a_ and one of b_, are still stored when b_'s page goes; afterwards
  // the two of a_ remain.
  EXPECT_EQ(tabs_.findingsWhenPageWent, std::vector<u32>{3});
  EXPECT_EQ(store_.Count(), 2u);
  EXPECT_EQ(server_.closed, std::vector<u32>{200});
  EXPECT_EQ(tabs_.current, container.PageOf(&a_.task));
  // A task without a tab: nothing to close.
  EXPECT_EQ(results(container, 1, b_), 0);
}

TEST_F(ResultsContainerTest, ATabThatCannotBeMadeStopsTheRunWithAMessage) {
  CViewResults container(&tabs_);
  tabs_.fail = true;
  EXPECT_EQ(results(container, 0, a_), 8);
  ASSERT_EQ(host_.errors.size(), 1u);
  // The fake host writes the message id before the code, so this is message 22137 with error 8.
  EXPECT_EQ(host_.errors[0].rfind("22137 8", 0), 0u);
  EXPECT_EQ(container.PageOf(&a_.task), nullptr);
}

}  // namespace
