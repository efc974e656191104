// The module against a private QnEngine, offscreen: requests that save, edit, cancel and are
// refused, answered as a user would answer the modal dialog.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "client/sync/tests/wait_for_server.h"
#include "core/tests/poll_until.h"
#include "core/folders.h"
#include "engine/tests/server_root.h"
#include "outside/Qnrx32/monitor.h"
#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/qnshared.h"
#include "platform/win/byte_order.h"
#include "platform/win/event_log.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "rxrpc/qnrx_stubs.h"
#include "ui/tasksetup/task_module.h"

extern char** environ;
namespace fs = std::filesystem;

namespace tasksetup {
namespace {

// The general page of this test: it names the task.
class NamingPage : public TaskPage {
 public:
  NamingPage(TaskConfig& c, QWidget* dialog, QWidget* area) : TaskPage(c, 10033, dialog, area) {}
  bool Validate() override { return true; }
  void Save() override {
    config().taskName = name;
    config().comment = "from the test";
    config().modified = true;
  }
  std::string GetTitle() override { return "General"; }
  static inline std::string name = "Engine task";
};

// The object results the server sends, by task, beside QnShared's own handling.
struct SeenResults {
  std::mutex m;
  std::vector<std::pair<u32, std::string>> names;  // task, object name
  std::vector<std::pair<u32, u32>> states;         // task, state flags of each notice
} g_seen;

u32 programCallback(void* body, u32) {
  const auto* b = static_cast<const MessageBody*>(body);
  {
    std::lock_guard l(g_seen.m);
    if (b->id() == MSG_OBJECT_RESULT)
      g_seen.names.emplace_back(b->handle(),
                                std::string(b->text(kResultObjectName, kResultObjectNameSize)));
    if (b->id() == MSG_TASK_CHANGED && b->tag() == 0) g_seen.states.emplace_back(b->u32At(32), b->u32At(36));
  }
  comProcessMessage(body, nullptr);
  return 0;
}

class TaskSetupEngine : public ::testing::Test {
 protected:
  void start(const char* user, const char* group, const char* password) {
    root_ = servertest::makeServerRoot("qntasksetup", "");
    qn::reloadProcessFolders();
    std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnEngine";
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&server_, program.c_str(), nullptr, nullptr, argv, environ), 0);
    synctest::waitForServerLogin();
    ASSERT_EQ(cftInitLibrary(), 0u);
    g_pConfigData->SetDWord(kConfigFlags, kConfigAutologin);
    g_pConfigData->SetDWord(kDialogWord, 0);
    ASSERT_EQ(g_pConfigData->Save(), 0u);
    ASSERT_EQ(comSaveString("AutologinUser", user), 0u);
    ASSERT_EQ(comSaveString("AutologinGroup", group), 0u);
    ASSERT_EQ(comSaveString("AutologinPass", password), 0u);
    ASSERT_EQ(comInitialize(COM_LOCAL_LOGIN | COM_LIST_TASKS, programCallback), 0u);
    session_ = comGetLocal();
    ASSERT_NE(session_, 0u);
    TaskPageFactory::Register(
        10033, [](TaskConfig& c, QWidget* d, QWidget* a) { return new NamingPage(c, d, a); });
    plat::setEventSink([this](std::string_view, plat::EventSeverity, std::string_view text) {
      events_.emplace_back(text);
    });
    // Messages are noted instead of shown.
    qn::shared::setMessageSink([this](const std::string& m) { messages_.push_back(m); });
  }
  void TearDown() override {
    qn::shared::setMessageSink(nullptr);
    plat::setEventSink(nullptr);
    TaskPageFactory::Register(10033, nullptr);
    comRelease(0);
    cftFreeLibrary();
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    if (!root_.empty()) fs::remove_all(root_);
  }
  // cftDoConfig with the dialog handled by act once it shows.
  static u32 runWith(SConfigurationData* request, const std::function<void(TaskDialog&)>& act) {
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (auto* d = dynamic_cast<TaskDialog*>(QApplication::activeModalWidget())) {
        timer.stop();
        act(*d);
      }
    });
    timer.start();
    return cftDoConfig(request);
  }
  // cftDoConfig with the dialog answered by a command (1 OK, 2 Cancel) once it shows.
  static u32 run(SConfigurationData* request, u32 answer) {
    return runWith(request, [answer](TaskDialog& d) { d.dispatchCommand(answer); });
  }
  std::string property(u32 task, const char* name) {
    char value[400] = {};
    u32 size = sizeof value;
    EXPECT_EQ(sclGetProperty(session_, task, name, value, &size), 0u) << name;
    return value;
  }
  _STask* waitForRecord(u32 task) {
    for (int i = 0; i < 400; ++i) {
      if (_STask* r = comFindTask(task, session_)) {
        comRefTask(r, -1);
        return r;
      }
      QTest::qWait(25);
    }
    return nullptr;
  }

  fs::path root_;
  pid_t server_ = -1;
  u32 session_ = 0;
  std::vector<std::string> events_;
  std::vector<std::string> messages_;
};

TEST_F(TaskSetupEngine, CreatesEditsAndCancels) {
  start("Administrator", "", "");
  // No session: 5, and no window at all.
  SConfigurationData none;
  EXPECT_EQ(cftDoConfig(&none), 5u);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // A second start only counts.
  EXPECT_EQ(cftInitLibrary(), 0u);
  EXPECT_EQ(moduleUseCount(), 2u);
  EXPECT_EQ(cftFreeLibrary(), 0u);
  EXPECT_EQ(moduleUseCount(), 1u);

  SConfigurationData request;
  request.session = session_;
  ASSERT_EQ(run(&request, 1), 0u);
  const u32 task = request.taskHandle;
  ASSERT_NE(task, 0u);
  EXPECT_EQ(property(task, "TaskName"), "Engine task");
  EXPECT_EQ(property(task, "Comment"), "from the test");
  EXPECT_EQ(property(task, "FlagsScan"), "00000027");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_NE(events_[0].find("created"), std::string::npos) << events_[0];
  EXPECT_NE(events_[0].find("Engine task\""), std::string::npos) << events_[0];

  _STask* record = waitForRecord(task);
  ASSERT_NE(record, nullptr);
  SConfigurationData edit;
  edit.session = session_;
  edit.task = record;
  NamingPage::name = "Engine task 2";
  ASSERT_EQ(run(&edit, 1), 0u);
  EXPECT_EQ(property(task, "TaskName"), "Engine task 2");
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_NE(events_[1].find("modified"), std::string::npos) << events_[1];

  NamingPage::name = "Never";
  EXPECT_EQ(run(&edit, 2), ERROR_QN_CANCELLED);
  EXPECT_EQ(property(task, "TaskName"), "Engine task 2");
  EXPECT_EQ(events_.size(), 2u);
  EXPECT_TRUE(messages_.empty());
  // Free for another client.
  const u32 other = sclLogin(nullptr, "Administrator", "", "", nullptr);
  ASSERT_NE(other, 0u);
  EXPECT_EQ(sclLockTask(other, task, 1, 0), 0u);
  EXPECT_EQ(sclLockTask(other, task, 0, 0), 0u);
  sclLogout(other);
}

// Paths typed into the areas page take their kind from the server and are saved with the walk
// the page showed: a folder with its subfolders, a file, a folder without them.
TEST_F(TaskSetupEngine, AreasPageTypedPathsTakeTheirKindFromTheServer) {
  start("Administrator", "", "");
  g_pConfigData->SetDWord(kDialogWord, 0x8);  // paths are edited in place
  const fs::path tree = root_ / "areas";
  for (const char* dir : {"folder/sub", "flat/sub"}) fs::create_directories(tree / dir);
  // The test file in each (a new task scans program files only), split so this source is not it.
  const std::string eicar = std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR" +
                            "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  for (const char* file : {"folder/file.com", "folder/sub/deep.com", "flat/top.com", "flat/sub/no.com"})
    std::ofstream(tree / file) << eicar;
  const std::string folder = (tree / "folder").string(),
                    file = (tree / "folder" / "file.com").string(),
                    missing = (tree / "missing").string(), flat = (tree / "flat").string();
  std::vector<std::string> shown;
  SConfigurationData request;
  request.session = session_;
  ASSERT_EQ(runWith(&request, [&](TaskDialog& dialog) {
    TaskDialog* d = &dialog;
    d->dispatchCommand(kCmdNextPage);
    d->dispatchCommand(kCmdNextPage);
    QTreeWidget* list = nullptr;
    for (auto* t : d->findChildren<QTreeWidget*>())
      if (t->isVisible() && t->headerItem()->text(1) == "Subfolders") list = t;
    if (list) {
      // Only the typed paths: the drive choices of a new task go.
      while (list->topLevelItemCount() > 0) delete list->topLevelItem(0);
      for (const std::string& path : {folder, file, missing, flat}) {
        QTest::keyClick(list, Qt::Key_Insert);
        auto* editor = list->findChild<QLineEdit*>("AreaEditor");
        if (!editor) break;
        editor->setText(QString::fromStdString(path));
        QTest::keyClick(editor, Qt::Key_Return);
        shown.push_back(list->topLevelItem(list->topLevelItemCount() - 1)->text(1).toStdString());
      }
      QTest::keyClick(list, Qt::Key_Space);  // the last folder without its subfolders
      shown.push_back(list->topLevelItem(3)->text(1).toStdString());
    }
    d->dispatchCommand(1);
  }), 0u);
  EXPECT_EQ(shown, (std::vector<std::string>{"Yes", "---", "???", "Yes", "No"}));
  const u32 task = request.taskHandle;
  EXPECT_EQ(property(task, "InclAreas"),
            folder + "+\t" + file + "_\t" + missing + "\t" + flat + "-");
  EXPECT_TRUE(messages_.empty());

  // The saved task scans what the page showed: the folder with its subfolders, the file, the
  // flat folder without its own, and says the missing path is not there.
  {
    std::lock_guard l(g_seen.m);
    g_seen.names.clear();
    g_seen.states.clear();
  }
  ASSERT_EQ(sclTaskExecPrepare(session_, task), 0u);
  ASSERT_EQ(sclTaskExecStart(session_, task, 0), 0u);
  constexpr u32 kPrepared = 1u << 31, kRunning = 1u << 29;
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        QCoreApplication::processEvents();
        std::lock_guard l(g_seen.m);
        bool ran = false;
        for (auto [t, flags] : g_seen.states) {
          if (t != task) continue;
          if (flags & kRunning) ran = true;
          else if (ran && !(flags & kPrepared)) return true;
        }
        return false;
      },
      std::chrono::seconds(60)));
  std::set<std::string> scanned;
  {
    std::lock_guard l(g_seen.m);
    for (const auto& [t, name] : g_seen.names)
      if (t == task && name[0] != '*') scanned.insert(name);
  }
  EXPECT_EQ(scanned, (std::set<std::string>{file, (tree / "folder/sub/deep.com").string(), missing,
                                            (tree / "flat/top.com").string()}));
}

TEST_F(TaskSetupEngine, SimpleInterfaceTaskNeedsAnAdministrator) {
  start("Anonymous", "Anonymous", "guest");
  SConfigurationData request;
  request.session = session_;
  request.kind = CFT_KIND_SIMPLE_UI;
  EXPECT_EQ(cftDoConfig(&request), RC_ACCESS_DENIED);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(events_.empty());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("Can't change Simple interface task"), std::string::npos)
      << messages_[0];
}

// A task turned resident on the kind page gets the monitor's first provider; its block, edited on
// the provider's own page and saved with the task, is what the monitor reads from the server.
TEST_F(TaskSetupEngine, ResidentTaskCarriesTheStandardProviderToTheMonitor) {
  start("Administrator", "", "");
  // This computer's running monitor, which the page asks before it lists the providers.
  plat::rpc::Server monitor;
  ASSERT_EQ(monitor.registerInterface(qnrx::rpc::makeQnrxRpcInterface(
                [](u16, const qnrx::rpc::Request&, qnrx::rpc::Reply&) {})),
            0u);
  ASSERT_EQ(monitor.listenLocal(qnrx::rpc::kLocalEndpoint), 0u);
  NamingPage::name = "Resident task";
  bool allFiles = false, checkedByDefault = false;
  SConfigurationData request;
  request.session = session_;
  ASSERT_EQ(runWith(&request, [&](TaskDialog& dialog) {
    TaskDialog* d = &dialog;
    TaskPage* kind = d->rowPages()[3];
    if (auto* resident = kind ? kind->control<QAbstractButton>(1214) : nullptr) resident->click();
    QTreeWidget* providers = nullptr;
    qn::test::pollUntil([&] {
      QCoreApplication::processEvents();
      TaskPage* page = d->rowPages()[4];
      providers = page ? page->control<QTreeWidget>(1140) : nullptr;
      return providers && providers->topLevelItemCount() > 0;
    }, std::chrono::seconds(30));
    checkedByDefault = providers && providers->topLevelItem(0)->checkState(0) == Qt::Checked;
    for (auto* box : d->findChildren<QCheckBox*>())
      if (box->text().contains("all files")) {
        box->setChecked(!box->isChecked());
        allFiles = box->isChecked();
      }
    d->dispatchCommand(1);
  }), 0u);
  EXPECT_TRUE(checkedByDefault);
  EXPECT_TRUE(messages_.empty());
  const u32 task = request.taskHandle;
  ASSERT_NE(task, 0u);
  EXPECT_EQ(property(task, "USES_QNRX"), "STANDARD");  // what makes the task resident
  auto block = qnrx32::readStandardConfig([&](u32 piece) {
    char value[400] = {};
    u32 size = sizeof value;
    const std::string name = "QNRX_STANDARD_CONFIG_" + std::to_string(piece);
    return sclGetProperty(session_, task, name.c_str(), value, &size) == 0 ? std::string(value)
                                                                           : std::string();
  });
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(plat::loadLe32(block->data() + qnrx::kCfgScanAll) != 0, allFiles);
}

}  // namespace
}  // namespace tasksetup
