// Results batch files processed by the console on a private QnEngine: a run saved by the server
// comes back as a task that keeps its findings (and none of the end-of-run commands of the task
// that wrote it); a batch without findings, or a damaged one, leaves no task behind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "core/checksums.h"
#include "outside/shared/tests/batch_file_writer.h"
#include "protocol/result_codes.h"
#include "ui/console/batch/batch_run.h"
#include "ui/console/tests/console_client_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using consoletest::serveUntil;

class BatchRunEngine : public consoletest::ConsoleClientEngine {
 protected:
  void SetUp() override {
    ConsoleClientEngine::SetUp();
    startClient();
    ASSERT_EQ(client_->Init(), 0u);
    session_ = comGetLocal();
    ASSERT_NE(session_, 0u);
  }

  // The batch worker on a thread of its own while this (the UI) thread serves the console.
  u32 runBatch(const std::string& file) {
    std::atomic<bool> cancel{false}, done{false};
    u32 rc = 0xDEAD;
    std::thread worker([&] {
      rc = qn::console::RunResultsBatch(file, cancel);
      done = true;
    });
    const bool ended = serveUntil([&] { return done.load(); });
    if (!ended) cancel = true;
    worker.join();
    EXPECT_TRUE(ended);
    return rc;
  }

  // The console task of the batch file's task (with a reference), or null.
  CConsoleTask* batchTask(const std::string& file) {
    return client_->FindTaskByPath("*File" + file, false);
  }

  u32 findingsOf(CConsoleTask* task) {
    u32 n = 0;
    std::lock_guard guard(store_->Lock());
    for (FoundRecord* r = store_->First(); r != nullptr; r = r->next) n += r->task == task;
    return n;
  }

  u32 session_ = 0;
};

TEST_F(BatchRunEngine, ASavedRunComesBackAsATaskThatKeepsItsFindings) {
  using sharedtest::BatchFileWriter;
  const fs::path data = root_ / "data";
  fs::create_directories(data);
  for (const char* name : {"a.com", "b.com"})
    std::ofstream(data / name, std::ios::binary) << consoletest::kEicar;
  std::ofstream(data / "clean.com") << std::string(4096, 'c');
  // A saved run as the server writes it: its task's properties, then one record per object.
  const std::string properties = std::string("TaskName=Saved run") + '\0' + "FlagsScan=00000001" +
                                 '\0' + "Comment=nightly" + '\0' + "RunStop=touch " +
                                 (root_ / "ran").string() + '\0' + '\0';
  const std::string bytes = BatchFileWriter(properties)
                                .result(RC_VIRUS_FOUND, (data / "a.com").string(), "EICAR-Test-File")
                                .result(RC_VIRUS_FOUND, (data / "b.com").string(), "EICAR-Test-File")
                                .result(0, (data / "clean.com").string())
                                .statistics(3)
                                .bytes();
  const fs::path batch = root_ / "Saved run.batch";
  std::ofstream(batch, std::ios::binary) << bytes;

  ASSERT_EQ(runBatch(batch.string()), 0u);
  CConsoleTask* task = batchTask(batch.string());
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(findingsOf(task), 2u);
  EXPECT_EQ(task->foundCount.load(), 2u);
  EXPECT_TRUE(task->RecordFlags() & TASKREC_BATCH);
  {
    std::lock_guard guard(store_->Lock());
    EXPECT_NE(store_->FindRecord((data / "a.com").string(), task), nullptr);
    EXPECT_NE(store_->FindRecord((data / "b.com").string(), task), nullptr);
  }
  std::string text;
  EXPECT_EQ(task->ReadProperty("Comment", &text), 0u);
  EXPECT_EQ(text, "nightly");
  text = "unread";
  task->ReadProperty("RunStop", &text);
  EXPECT_EQ(text, "") << "the end-of-run command of the saved task is not taken over";
  comRefTask(task->Record(), -1);
}

TEST_F(BatchRunEngine, ABatchWithoutFindingsOrADamagedOneLeavesNoTask) {
  using sharedtest::BatchFileWriter;
  const std::string properties("TaskName=Quiet\0FlagsScan=00000001\0\0", 35);
  BatchFileWriter clean(properties);
  clean.result(0, (root_ / "clean.txt").string()).statistics(1);
  std::string damaged = BatchFileWriter(properties).result(RC_VIRUS_FOUND, "/x", "EICAR").bytes();
  damaged[30] ^= 1;
  const struct {
    const char* name;
    std::string bytes;
    u32 rc;
  } cases[] = {{"clean.batch", clean.bytes(), 0}, {"damaged.batch", damaged, 13}};
  for (const auto& c : cases) {
    const fs::path file = root_ / c.name;
    std::ofstream(file, std::ios::binary) << c.bytes;
    EXPECT_EQ(runBatch(file.string()), c.rc) << c.name;
    // The task's record goes once the server has deleted it.
    EXPECT_TRUE(serveUntil([&] {
      CConsoleTask* task = batchTask(file.string());
      if (task == nullptr) return true;
      comRefTask(task->Record(), -1);
      return false;
    })) << c.name;
  }
  EXPECT_EQ(store_->Count(), 0u);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
