// The scan task control against a private QnEngine: a folder with EICAR files scanned through a
// working copy of the server's "*Simple" task, every finding stored once, the report and the end
// commands, the copy deleted on clear, and "stop" in the warning stopping the scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "core/folders.h"
#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "outside/shared/config_info.h"
#include "ui/lite/simple_task.h"
#include "ui/lite/tests/lite_engine_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The real libraries; the window and the warning recorded. The warning shows nothing (the test
// has no display) but runs the rest of QnShared's handling of a finding.
class RecordingHost : public SimpleTaskHost {
 public:
  void post(SimpleMessage m) override {
    std::lock_guard l(lock);
    posted.push_back(std::move(m));
  }
  u32 virusMessage(VirusWarningRequest* request) override {
    request->kind |= VWR_NO_MESSAGE;
    const u32 rc = SimpleTaskHost::virusMessage(request);
    return ++warnings == 1 && stopOnWarning ? ERROR_QN_CANCELLED : rc;
  }
  u32 taskCall(SimpleTaskCall call, u32 session, u32 task) override {
    const u32 rc = SimpleTaskHost::taskCall(call, session, task);
    if (call == SimpleTaskCall::kStop) {
      std::lock_guard l(lock);
      stops.emplace_back(task, rc);
    }
    return rc;
  }
  // Called once at the end of each task listing.
  bool startResidentAfterList() override {
    ++listEnds;
    return false;
  }
  std::vector<std::pair<u32, u32>> stops;
  std::atomic<int> listEnds{0};
  bool ended() {
    std::lock_guard l(lock);
    for (const SimpleMessage& m : posted)
      if (m.message == WM_SIMPLE_TASK && m.wParam == SIMPLE_TASK_ENDED) return true;
    return false;
  }
  std::mutex lock;
  std::vector<SimpleMessage> posted;
  std::atomic<int> warnings{0};
  std::atomic<bool> stopOnWarning{false};
};

class SimpleTaskEngine : public litetest::LiteEngineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startEngine("qnlite"));
    data_ = (root_ / "data a").string();  // a blank in the path: one argument all the same
    fs::create_directories(data_ + "/sub");
    for (const char* name : {"/one.com", "/sub/two.com", "/sub/three.com"})
      qntest::writeFile(data_ + name, litetest::eicar());
    qntest::writeFile(data_ + "/clean.com", "MZ harmless");
    recorder_ = (root_ / "recorder.sh").string();
    record_ = (root_ / "recorded.txt").string();
    qntest::writeFile(recorder_,
                      "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\" >> '" + record_ + "'; done\n");
    fs::permissions(recorder_, fs::perms::owner_all);
  }
  void TearDown() override {
    control_.reset();
    LiteEngineTest::TearDown();
  }

  // A "*Simple" task on the server for QnLite to copy: with a report and an end command.
  u32 makeTemplate() {
    const u32 session = control_->Session();
    const u32 task = sclNewTask(session, 0);
    EXPECT_NE(task, 0u);
    EXPECT_EQ(sclLockTask(session, task, 1, 0), 0u);
    EXPECT_EQ(sclCreateSpecialTask(session, task, 4), 0u);
    EXPECT_EQ(sclSetProperty(session, task, "FlagsGui", "00000300"), 0u);
    EXPECT_EQ(sclSetProperty(session, task, "ReportFile", "lite_e2e"), 0u);
    const std::string stop = recorder_ + " ended %3";
    EXPECT_EQ(sclSetProperty(session, task, "RunStop", stop.c_str()), 0u);
    EXPECT_EQ(sclLockTask(session, task, 0, 0), 0u);
    return task;
  }

  std::string data_, recorder_, record_;
  CSimpleFoundList store_;
  RecordingHost host_;
  std::unique_ptr<CSimpleTaskControl> control_ =
      std::make_unique<CSimpleTaskControl>(store_, host_);
};

TEST_F(SimpleTaskEngine, ScansAFolderStoresEachFindingOnceAndCleansUp) {
  ASSERT_EQ(control_->Init(nullptr), 0u);
  ASSERT_NE(control_->Session(), 0u);
  ASSERT_TRUE(qn::test::pollUntil([&] { return host_.listEnds >= 1; }, 60s));
  const u32 templ = makeTemplate();
  ASSERT_EQ(control_->RequestTaskList(), 0u);
  // The server tells the template's name once it has it; and a listing still under way would
  // report the working copy's state of its own moment.
  ASSERT_TRUE(qn::test::pollUntil(
      [&] { return host_.listEnds >= 2 && control_->TemplateTask() == templ; }, 60s));

  ASSERT_EQ(control_->PrepareTask({data_}, 0), 0u);
  const u32 working = control_->CurrentTask();
  ASSERT_NE(working, templ);
  EXPECT_NE(control_->Report(), kNoReportFile);
  ASSERT_EQ(control_->Start(), 0u);
  ASSERT_TRUE(qn::test::pollUntil([&] { return host_.ended() && host_.warnings == 3; }, 120s))
      << host_.warnings;

  std::set<std::string> names;
  for (size_t i = 0; i < store_.Size(); ++i) {
    FoundRow r;
    ASSERT_TRUE(store_.Row(i, &r));
    EXPECT_TRUE(names.insert(r.item.name).second) << "twice: " << r.item.name;
  }
  EXPECT_EQ(names, (std::set<std::string>{data_ + "/one.com", data_ + "/sub/two.com",
                                          data_ + "/sub/three.com"}));
  EXPECT_EQ(host_.warnings.load(), 3);
  EXPECT_EQ(control_->State() & kSimpleRunning, 0u);

  // The report was closed at the end with its lines.
  EXPECT_EQ(control_->Report(), kNoReportFile);
  const std::string report = qntest::readFile((root_ / "log" / "lite_e2e.rpt").string());
  EXPECT_NE(report.find(data_ + "/sub/two.com"), std::string::npos) << report;
  // The end command ran with its words as arguments.
  ASSERT_TRUE(qn::test::pollUntil([&] { return fs::exists(record_); }, 60s));
  ASSERT_TRUE(
      qn::test::pollUntil([&] { return qntest::readFile(record_) == "[ended]\n[Quarn32]\n"; }, 60s))
      << qntest::readFile(record_);

  // Clearing the results deletes the working copy on the server.
  control_->ClearTask();
  EXPECT_EQ(store_.Size(), 0u);
  char value[16] = {};
  u32 size = sizeof value;
  EXPECT_NE(sclGetProperty(control_->Session(), working, "FlagsType", value, &size), 0u);
  size = sizeof value;
  EXPECT_EQ(sclGetProperty(control_->Session(), templ, "FlagsType", value, &size), 0u);
}

TEST_F(SimpleTaskEngine, StopInTheWarningStopsTheScan) {
  ASSERT_EQ(control_->Init(nullptr), 0u);
  ASSERT_TRUE(qn::test::pollUntil([&] { return host_.listEnds >= 1; }, 60s));
  host_.stopOnWarning = true;
  ASSERT_EQ(control_->PrepareTask({data_}, 0), 0u);
  ASSERT_EQ(control_->Start(), 0u);
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        if (!host_.ended()) return false;
        std::lock_guard l(host_.lock);
        return !host_.stops.empty();
      },
      120s));
  std::lock_guard l(host_.lock);
  std::string seen;
  for (const SimpleMessage& m : host_.posted)
    seen += std::to_string(m.message) + "/" + std::to_string(m.wParam) + " " + m.objectName + "\n";
  EXPECT_GE(store_.Size(), 1u) << seen;  // the finding stays
  ASSERT_EQ(host_.stops.size(), 1u);
  EXPECT_EQ(host_.stops[0].first, control_->CurrentTask());
}

}  // namespace
