// Found-record notices of object results reach a real result list by record id: a record the UI
// removed before its notice is handled is skipped, never read, also while results keep coming
// from another thread (run under ASan in the sanitizer build).
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <thread>

#include "ui/console/results/found_files.h"
#include "ui/console/results/tests/result_views_fixture.h"
#include "ui/console/server/server_client.h"
#include "ui/console/tests/object_results_fakes.h"

using namespace console;

namespace {

class ResultNoticesTest : public console::test::ResultViewsTest {
 protected:
  void SetUp() override {
    ResultViewsTest::SetUp();
    CConsoleTask::SetHost(&taskHost_);
    relay_.SetWindow(&window_);
    results_.storePtr = &store_;
    client_.SetResultsHost(&results_);
    a_.record.flags |= TASKREC_WARNING;
  }
  void TearDown() override {
    QApplication::sendPostedEvents();
    relay_.SetWindow(nullptr);
    store_.RemoveAll();
    CConsoleTask::SetHost(nullptr);
    ResultViewsTest::TearDown();
  }
  void virus(const std::string& name) {
    MessageBody b = test::objectResult(name);
    b.setHandle(a_.record.task);
    client_.OnTaskResults(b.bytes, &a_.task);
  }
  u32 idOf(const std::string& name) {
    std::lock_guard guard(store_.Lock());
    const FoundRecord* r = store_.FindRecord(name, &a_.task);
    return r ? r->id : 0;
  }

  consoletest::FakeTaskHost taskHost_;
  consoletest::FakeResults results_;
  QObject window_;
  MainWindowRelay relay_;
  CServerClient client_{&relay_};
};

TEST_F(ResultNoticesTest, RecordsRemovedBeforeTheirNoticeAreSkipped) {
  CViewResultList30 list(&a_.task);
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "/r/" + std::to_string(i);
    virus(name);
    const u32 id = idOf(name);
    ASSERT_NE(id, 0u);
    const int rows = list.topLevelItemCount();
    const bool removeFirst = i % 2 == 1;
    if (removeFirst) store_.Remove(id);
    QApplication::sendPostedEvents();
    ASSERT_EQ(list.topLevelItemCount(), rows + (removeFirst ? 0 : 1)) << i;
  }
  EXPECT_EQ(store_.Count(), 500u);

  // Results from a callback thread while the UI thread empties the store as it goes.
  store_.RemoveAll();
  QApplication::sendPostedEvents();
  std::atomic<bool> done{false};
  std::thread callback([&] {
    for (int i = 0; i < 1000; ++i) virus("/t/" + std::to_string(i));
    done = true;
  });
  while (!done) {
    std::vector<u32> ids;
    {
      std::lock_guard guard(store_.Lock());
      for (FoundRecord* r = store_.First(); r != nullptr; r = r->next) ids.push_back(r->id);
    }
    for (u32 id : ids) store_.Remove(id);
    QApplication::sendPostedEvents();
  }
  callback.join();
  QApplication::sendPostedEvents();
  EXPECT_EQ(taskHost_.warnings, 2000);
}

}  // namespace
