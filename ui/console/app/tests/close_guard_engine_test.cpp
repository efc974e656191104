// The main window's close guard on a private QnEngine: while a batch worker is in the middle of a
// run (its task made on the server, the results about to come in), closing is refused with the
// guard's message and the console stays; once the worker has ended, closing works.
#include <gtest/gtest.h>

#include <QApplication>
#include <thread>

#include "outside/shared/tests/batch_file_writer.h"
#include "platform/ui/resource_chain.h"
#include "protocol/result_codes.h"
#include "ui/console/app/main_dlg.h"
#include "ui/console/batch/batch_run.h"
#include "ui/console/batch/batch_workers.h"
#include "ui/console/server/console_task.h"
#include "ui/console/tests/console_client_fixture.h"

namespace {

namespace fs = std::filesystem;
using consoletest::serveUntil;
constexpr u32 kCloseCommand = 32847;

// Holds a batch worker where it hands its task to the views, until the test lets it go.
class GateHost : public ConsoleTaskHost {
 public:
  std::atomic<bool> reached{false}, open{false};
  plat::ui::LRESULT sendResults(CConsoleTask*, u32) override {
    reached = true;
    qn::test::pollUntil([&] { return open.load(); }, std::chrono::seconds(60),
                        std::chrono::milliseconds(5));
    return 0;
  }
  void enableUI(bool) override {}
  void playSound(const char*) override {}
  bool mainWindowExists() override { return false; }
  void errorMessage(u32, u32, u32, const char*) override {}
};

class BoxHost : public MainDlgHost {
 public:
  std::vector<std::string> boxes;
  void showMessage(u32, const char* text) override { boxes.push_back(text); }
  void playSound(const char*) override {}
};

class CloseGuardEngine : public consoletest::ConsoleClientEngine {
 protected:
  void SetUp() override {
    ConsoleClientEngine::SetUp();
    ASSERT_EQ(sclInitLibrary(true), 0u);
    languageLoaded_ = true;
    chain_.setPrimary(&sclGetLanguageModule()->image());
    startClient();
    ASSERT_EQ(client_->Init(), 0u);
    CConsoleTask::SetHost(&gate_);
  }
  void TearDown() override {
    gate_.open = true;
    dlg_.reset();
    workers_.reset();
    g_pBatchWorkers = nullptr;
    CConsoleTask::SetHost(nullptr);
    ConsoleClientEngine::TearDown();
  }

  plat::ui::ResourceChain chain_;
  plat::ui::ChainScope scope_{chain_};
  GateHost gate_;
  BoxHost host_;
  std::unique_ptr<BatchWorkers> workers_;
  std::unique_ptr<CQnConsole> dlg_;
};

TEST_F(CloseGuardEngine, ClosingDuringABatchIsRefusedUntilItEnds) {
  const fs::path data = root_ / "data";
  fs::create_directories(data);
  std::ofstream(data / "a.com", std::ios::binary) << consoletest::kEicar;
  const std::string properties = std::string("TaskName=Saved run") + '\0' + "FlagsScan=00000001" +
                                 '\0' + '\0';
  const fs::path batch = root_ / "saved.batch";
  std::ofstream(batch, std::ios::binary)
      << sharedtest::BatchFileWriter(properties)
             .result(RC_VIRUS_FOUND, (data / "a.com").string(), "EICAR-Test-File")
             .statistics(1)
             .bytes();

  std::atomic<u32> rc{0xDEAD};
  workers_ = std::make_unique<BatchWorkers>(
      [&](const std::string& file, const std::atomic<bool>& cancel) {
        rc = qn::console::RunResultsBatch(file, cancel);
      });
  g_pBatchWorkers = workers_.get();
  dlg_ = std::make_unique<CQnConsole>(relay_.get(), &host_);
  ASSERT_TRUE(dlg_->OnInitDialog());
  dlg_->show();

  dlg_->StartBatchWorkers(std::vector<std::string>{batch.string()});
  ASSERT_TRUE(serveUntil([&] { return gate_.reached.load(); }));
  // The worker's task is on the server now: the console may not go.
  CConsoleTask* task = client_->FindTaskByPath("*File" + batch.string(), false);
  ASSERT_NE(task, nullptr);
  comRefTask(task->Record(), -1);
  dlg_->OnCommand(kCloseCommand);
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_NE(host_.boxes[0].find("cannot be quited while there are running tasks"),
            std::string::npos)
      << host_.boxes[0];
  EXPECT_TRUE(dlg_->isVisible());

  gate_.open = true;
  ASSERT_TRUE(serveUntil([&] { return workers_->Busy() == 0; }));
  EXPECT_EQ(rc.load(), 0u);
  EXPECT_EQ(store_->Count(), 1u);
  dlg_->OnCommand(kCloseCommand);
  EXPECT_EQ(host_.boxes.size(), 1u);
  EXPECT_FALSE(dlg_->isVisible());
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
