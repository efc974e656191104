// The program's own server client host and task host on a private QnEngine: a run that ends the
// console after it keeps it open while its findings are unhandled and closes it once none is
// left, the server's answer to a delayed delete completes the record in the list, teardown
// empties the store, and a task whose areas are chosen at its start asks for them with the areas
// dialog and scans them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>

#include "outside/shared/ui/quarn_dlg.h"
#include "platform/ui/resource_chain.h"
#include "platform/ui/tests/next_modal.h"
#include "platform/ui/window_message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/app/console_app.h"
#include "ui/console/server/console_task.h"
#include "ui/console/tests/console_client_fixture.h"
#include "ui/console/ui_messages.h"

namespace {

namespace fs = std::filesystem;
using consoletest::serveUntil;
using namespace qn::console;

// The main dialog's part: what the client posts and sends to it.
class MainWindowStandIn : public QObject {
 public:
  bool event(QEvent* e) override {
    auto* m = plat::ui::asWindowMessage(e);
    if (m == nullptr) return QObject::event(e);
    if (m->message == WM_COMMAND && m->wParam == ID_PROGRAM_EXIT) ++exits;
    if (m->message == WM_TASK_SENDMESSAGE) {
      const auto* block = reinterpret_cast<const ViewSendBlock*>(m->lParam);
      if (block->message == WM_FOUND_UPDATED) updated.push_back(static_cast<u32>(block->lParam));
    }
    return true;
  }
  int exits = 0;
  std::vector<u32> updated;
};

class ConsoleWiringEngine : public consoletest::ConsoleClientEngine {
 protected:
  void SetUp() override {
    ConsoleClientEngine::SetUp();
    ASSERT_EQ(sclInitLibrary(true), 0u);
    languageLoaded_ = true;
    // The dialogs' templates, as the program's start-up sets them.
    chain_.setPrimary(&sclGetLanguageModule()->image());
    store_ = std::make_unique<CFoundFiles>();
    g_pFoundFiles = store_.get();
    relay_ = std::make_unique<MainWindowRelay>();
    // The program's own host, as CConsoleApp installs it.
    client_ = std::make_unique<CServerClient>(relay_.get(), appHost_.serverClientHost());
    g_pServerClient = client_.get();
    ASSERT_EQ(client_->Init(), 0u);
    relay_->SetWindow(&window_);
    data_ = root_ / "data";
    fs::create_directories(data_);
  }

  CConsoleTask* task(std::initializer_list<std::pair<const char*, std::string>> properties,
                     const std::string& name) {
    _STask* record = makeTask(comGetLocal(), properties);
    EXPECT_NE(record, nullptr);
    if (record == nullptr) return nullptr;
    comRefTask(record, -1);
    CConsoleTask* found = nullptr;
    EXPECT_TRUE(serveUntil([&] {
      found = client_->FindTaskByPath(name, false);
      if (found != nullptr) comRefTask(found->Record(), -1);
      return found != nullptr;
    }));
    if (found == nullptr) return nullptr;
    // The name is listed before the client reads the settings written under the task's lock (it
    // reads them once the lock's end is noticed); a run started before then keeps what it read
    // when the task was new.
    EXPECT_TRUE(serveUntil([&] {
      const CConsoleTask::Properties p = found->Cached();
      for (const auto& [key, value] : properties) {
        const std::string k = key;
        const u32* cached = k == "FlagsScan"   ? &p.flagsScan
                            : k == "FlagsArea" ? &p.flagsArea
                            : k == "FlagsGui"  ? &p.flagsGui
                                               : nullptr;
        if (cached != nullptr && *cached != std::stoul(value, nullptr, 16)) return false;
      }
      return true;
    }));
    return found;
  }
  // Runs the task to its end; the end's posts have reached the window.
  void run(CConsoleTask* t) {
    ASSERT_EQ(t->Start(true), 0u);
    ASSERT_TRUE(serveUntil([&] {
      return (t->RecordFlags() & (TASKREC_RUNNING | TASKREC_PREPARED)) == 0 &&
             client_->RunningCount() == 0;
    }));
    QCoreApplication::sendPostedEvents();
  }

  plat::ui::ResourceChain chain_;
  plat::ui::ChainScope scope_{chain_};
  ConsoleAppHost appHost_;
  MainWindowStandIn window_;
  fs::path data_;
};

TEST_F(ConsoleWiringEngine, EndAfterRunWaitsForFindingsAndDelayedActionsComplete) {
  std::ofstream(data_ / "a.com", std::ios::binary) << consoletest::kEicar;
  CConsoleTask* t = task({{"TaskName", "Ends the console"},
                          {"FlagsScan", "00000001"},
                          {"FlagsArea", "00000000"},
                          {"FlagsGui", "00000001"},
                          {"InclAreas", data_.string() + "+"}},
                         "Ends the console");
  ASSERT_NE(t, nullptr);
  ASSERT_NO_FATAL_FAILURE(run(t));
  ASSERT_EQ(store_->Count(), 1u);
  EXPECT_EQ(window_.exits, 0) << "closed over an unhandled finding";

  // The delete was delayed (the server answered that the container is in use); its answer comes
  // through the server messages and completes the record in the list.
  u32 id = 0;
  {
    std::lock_guard guard(store_->Lock());
    FoundRecord* r = store_->First();
    ASSERT_NE(r, nullptr);
    r->item.status = RC_CONTAINER_IN_USE;
    id = r->id;
  }
  MessageBody answer = MessageBody::request(MSG_FILE_ACTION, kMessageBodySize);
  answer.setSession(t->Session());
  answer.setHandle(t->TaskHandle());
  answer.setStatus(0);
  answer.setText(kResultObjectName, kResultObjectNameSize, (data_ / "a.com").string());
  ASSERT_EQ(sclAddMessage(&answer), 0u);
  ASSERT_TRUE(serveUntil([&] { return !window_.updated.empty(); }));
  EXPECT_EQ(window_.updated, std::vector<u32>{id});
  {
    std::lock_guard guard(store_->Lock());
    ASSERT_NE(store_->Find(id), nullptr);
    EXPECT_EQ(store_->Find(id)->item.status, 0u);
  }

  // Handled, and the next run finds nothing: the console ends.
  EXPECT_TRUE(store_->Remove(id));
  fs::remove(data_ / "a.com");
  ASSERT_NO_FATAL_FAILURE(run(t));
  // The run's end can reach the client after the task's flags are cleared on a loaded machine.
  EXPECT_TRUE(serveUntil([&] { return window_.exits == 1; }));

  // Teardown empties the store.
  std::ofstream(data_ / "b.com", std::ios::binary) << consoletest::kEicar;
  ASSERT_NO_FATAL_FAILURE(run(t));
  ASSERT_TRUE(serveUntil([&] { return store_->Count() == 1u; }));
  EXPECT_EQ(window_.exits, 1);
  client_->Destroy();
  EXPECT_EQ(store_->Count(), 0u);
  client_.reset();
}

TEST_F(ConsoleWiringEngine, AnInteractiveTaskAsksForItsAreasAndScansThem) {
  std::ofstream(data_ / "a.com", std::ios::binary) << consoletest::kEicar;
  CConsoleTask* t =
      task({{"TaskName", "Asks"}, {"FlagsScan", "00000001"}, {"FlagsArea", "00001000"}}, "Asks");
  ASSERT_NE(t, nullptr);
  using plat::ui::testing::onNextModal;

  // Cancelled: the start ends so.
  onNextModal([](QWidget* w) { w->close(); });
  EXPECT_EQ(t->Start(true), ERROR_QN_CANCELLED);

  // The folder typed into the dialog is the run's area.
  bool asked = false;
  onNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<CQuarnDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    asked = true;
    dlg->setText(1032, data_.string() + "/");
    dlg->dispatchCommand(1034);
    ASSERT_EQ(dlg->control<QTreeWidget>(1033)->topLevelItemCount(), 1);
    dlg->dispatchCommand(1);
  });
  ASSERT_NO_FATAL_FAILURE(run(t));
  EXPECT_TRUE(asked);
  std::lock_guard guard(store_->Lock());
  EXPECT_NE(store_->FindRecord((data_ / "a.com").string(), t), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
