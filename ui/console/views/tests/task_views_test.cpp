// The task lists offscreen, over QnShared's task list with played task server calls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/folders.h"
#include "core/server_cfg.h"
#include "outside/uikit/item_tree.h"
#include "outside/uikit/quarn32_menu.h"
#include "outside/uikit/user_int.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/main_relay.h"
#include "ui/console/tests/console_ui_env.h"
#include "ui/console/tests/fake_task_server.h"
#include "ui/console/ui_messages.h"
#include "ui/console/views/special_views.h"
#include "ui/console/views/view_task.h"
#include "ui/console/views/view_task_tree.h"

namespace {

using namespace qn::console;
using consoletest::FakeServer;
using consoletest::taskNotice;

// Stands in for the console behind the tasks: rights are a default TaskRights, there is no main
// window, and sounds and results go nowhere. Error messages alone are kept, for a test to read.
class QuietTaskHost : public ConsoleTaskHost {
 public:
  std::vector<std::string> errors;
  bool definitionsLoadFailed() override { return false; }
  TaskRights rights(const CConsoleTask*) override { return TaskRights{}; }
  void enableUI(bool) override {}
  void playSound(const char*) override {}
  bool mainWindowExists() override { return false; }
  plat::ui::LRESULT sendResults(CConsoleTask*, u32) override { return 0; }
  void errorMessage(u32, u32 code, u32 id, const char* text) override {
    // The id comes first in the kept text although the code is the earlier parameter. A null text
    // becomes an empty one, as a null pointer must not be added to a std::string.
    errors.push_back(std::to_string(id) + " " + std::to_string(code) + " " + (text ? text : ""));
  }
};

// Plays the user and the main window for the task views. What the views ask or tell is written to
// calls and errors in order, and the answers come from fields that a test sets beforehand.
class RecordingViewsHost : public TaskViewsHost {
 public:
  std::vector<std::string> errors, calls;
  // Returned by confirm for whatever question. The stop test relies on 7 counting as a refusal.
  int answer = 7;
  bool inPlace = true;
  std::string edited;
  // IgnoreAction plays a cancelled drag, after which the list deletes the file it made; MoveAction
  // plays a drop that took it.
  Qt::DropAction dropped = Qt::IgnoreAction;
  std::string dragged;  // the entry's text while the drag ran
  TaskTreeItem current;
  bool hasCurrent = false;
  // With 0 the copy counts as failed, and the 112 that copyTask stores becomes the reported code.
  u32 copyResult = 0;

  int confirm(u32 kind, const std::string& name) override {
    calls.push_back("confirm " + std::to_string(kind) + " " + name);
    return answer;
  }
  void errorMessage(u32 code, u32 id, const std::string& name) override {
    errors.push_back(std::to_string(id) + " " + std::to_string(code) + " " + name);
  }
  void beep() override { calls.push_back("beep"); }
  u32 copyTask(u32, u32 task, u32* error) override {
    calls.push_back("copy " + std::to_string(task));
    *error = 112;
    return copyResult;
  }
  // The item is copied, so the caller's may go out of scope, but its object pointer is only
  // borrowed. A null item clears just the flag and leaves the old contents in current, so current
  // means something only while hasCurrent is set.
  void setCurrentItem(const TaskTreeItem* item) override {
    hasCurrent = item != nullptr;
    if (item) current = *item;
  }
  const TaskTreeItem* currentItem() override { return hasCurrent ? &current : nullptr; }
  bool renameInPlace() override { return inPlace; }
  bool editText(std::string* text) override {
    *text = edited;
    return true;
  }
  void logRenamed(const std::string& old) override { calls.push_back("renamed " + old); }
  bool postToMainWindow(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM) override {
    calls.push_back("post " + std::to_string(message) + " " + std::to_string(w));
    return true;
  }
  // No real drag loop runs. The file is read here, inside the call, because the list may delete it
  // as soon as the drop action is returned.
  Qt::DropAction runDrag(QDrag* drag) override {
    const QString file = drag->mimeData()->urls().value(0).toLocalFile();
    std::ifstream in(file.toStdString());
    dragged.assign(std::istreambuf_iterator<char>(in), {});
    calls.push_back("drag " + file.toStdString());
    return dropped;
  }
};

// Joins the task lists to a fake server and two recording hosts. Each test gets a fresh fixture:
// attach makes tasks, notice changes their records as a server message would, and the test then
// tells the view under test.
class TaskViewsTest : public ::testing::Test {
 protected:
  static constexpr u32 kSession = 7;

  void SetUp() override {
    scope_ = std::make_unique<plat::ui::ChainScope>(qn::test::ConsoleUiEnv::chain());
    CConsoleTask::SetHost(&taskHost_);
    CConsoleTask::SetServer(&server_);
    SetTaskViewsHost(&host_);
    server_.SetDefaults();
    computer_ = qn::shared::addServer(0, COMPUTER_LOCAL, "here");
    // The computer carries the same session number that attach, notice and the logout use.
    computer_->connection = kSession;
  }
  void TearDown() override {
    // Objects first, so the logout drops their records.
    tasks_.clear();
    MessageBody logout = MessageBody::request(MSG_LOGOUT, 32);
    logout.setSession(kSession);
    comProcessMessage(&logout, nullptr);
    // The registered pointers lead to members of this fixture, so they are cleared before it is
    // destroyed. That comes after the logout, which is still processed with the hosts and the
    // server in place.
    SetTaskViewsHost(nullptr);
    CConsoleTask::SetHost(nullptr);
    CConsoleTask::SetServer(nullptr);
    scope_.reset();
  }
  // A task of the local server with its console task, as the message client makes them.
  CConsoleTask* attach(u32 handle, const char* name) {
    server_.prop("TaskName", handle) = name;
    tasks_.push_back(consoletest::attachTask(kSession, handle, name));
    EXPECT_NE(tasks_.back(), nullptr);
    // The fixture keeps ownership. When the vector grows it moves the unique_ptrs and not the
    // tasks, so pointers handed out earlier stay good until TearDown.
    return tasks_.back().get();
  }
  void notice(u32 handle, const char* name, u32 flags = 0) {
    MessageBody b = taskNotice(kSession, handle, name, flags);
    void* record = nullptr;
    comProcessMessage(&b, &record);
    // Processing may hand back the record with a reference for the caller. It is returned at once,
    // or the reference counts that the tests look at would be one too high.
    if (record) comRefTask(static_cast<_STask*>(record), -1);
  }
  static std::vector<std::string> rows(const CViewTask& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
      out.push_back(list.topLevelItem(i)->text(0).toStdString());
    return out;
  }
  // Makes the row both current and selected. The row must exist, because topLevelItem gives null
  // for an index out of range.
  void select(CViewTask& list, int row) {
    list.setCurrentItem(list.topLevelItem(row));
    list.topLevelItem(row)->setSelected(true);
  }

  std::unique_ptr<plat::ui::ChainScope> scope_;
  QuietTaskHost taskHost_;
  FakeServer server_;
  RecordingViewsHost host_;
  _SComputer* computer_ = nullptr;
  std::vector<std::unique_ptr<CConsoleTask>> tasks_;
};

}  // namespace

TEST_F(TaskViewsTest, RowsFollowTheTasks) {
  attach(50, "beta");
  attach(51, "*Memory");
  CConsoleTask* alpha = attach(52, "Alpha");
  QWidget host;
  auto* list = new CViewTask(&host);
  // The tasks were attached as beta, *Memory, Alpha. The list shows them by name and leaves out
  // the one whose name begins with '*'.
  EXPECT_EQ(rows(*list), (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_FALSE(list->topLevelItem(0)->icon(0).isNull());
  // The first row is the UI's current item, and its record is held by the row.
  ASSERT_TRUE(host_.hasCurrent);
  EXPECT_EQ(host_.current.object, static_cast<CTask*>(alpha));
  EXPECT_GE(alpha->Record()->refs, 1);

  // A new task is appended; a renamed one keeps its place; a hidden one goes.
  CConsoleTask* gamma = attach(53, "Aardvark");
  // The message carries the task's handle and then its session. It is handed straight to the list,
  // so the rows can be checked without running the event loop.
  list->OnMessage(WM_TASK_LIST_CHANGED, 53, kSession);
  // The notice changes only the record; the row takes the new name when the list is told on the
  // next line. "zulu" stays ahead of "Aardvark", which shows that the rows are not sorted again.
  notice(50, "zulu");
  list->OnMessage(WM_TASK_LIST_CHANGED, 50, kSession);
  EXPECT_EQ(rows(*list), (std::vector<std::string>{"Alpha", "zulu", "Aardvark"}));
  notice(53, "*Hidden");
  list->OnMessage(WM_TASK_LIST_CHANGED, 53, kSession);
  EXPECT_EQ(rows(*list), (std::vector<std::string>{"Alpha", "zulu"}));
  (void)gamma;

  // A deleted task's row goes, and the UI lets go of it first.
  notice(52, "Alpha", 1u << 25);  // the state block's deleted bit
  list->OnMessage(WM_TASK_LIST_CHANGED, 52, kSession);
  EXPECT_EQ(rows(*list), (std::vector<std::string>{"zulu"}));
  // Either outcome is fine, no current item or another task's. The fixture still owns alpha, so
  // comparing the pointer is valid.
  EXPECT_TRUE(!host_.hasCurrent || host_.current.object != static_cast<CTask*>(alpha));

  // A list of long names never asks for more than 336.
  delete list;
  attach(60, std::string(200, 'W').c_str());
  // Declared after its parent, so it is destroyed first and takes itself off the parent's child
  // list. In the other order the parent would delete an object on the stack.
  CViewTask wide(&host);
  u32 size[2] = {0, 0};
  wide.OnMessage(qn::uikit::WM_VIEW_BROADCAST, kBroadcastPreferredSize,
                 reinterpret_cast<plat::ui::LPARAM>(size));
  EXPECT_EQ(size[0], 5u);
  EXPECT_EQ(size[1], 336u);
}

// The program popup's resident console needs Qnrx32 with its four entries in the program folder.
TEST_F(TaskViewsTest, ResidentConsoleGreyedWithoutQnrx32) {
  // Copied into a string, since a later setenv may invalidate the pointer that getenv returned.
  // The variable must be set, as a string cannot be built from null.
  const std::string ro = std::getenv("Quarn32_ROPath");
  auto greyed = [&](const char* folder) {
    ::setenv("Quarn32_ROPath", folder, 1);
    qn::reloadProcessFolders();
    CQuarn32Menu menu;
    CViewTask list;
    list.OnMessage(qn::uikit::WM_VIEW_BROADCAST, kBroadcastFillMenu,
                   reinterpret_cast<plat::ui::LPARAM>(&menu));
    for (const auto& i : menu.Model().items(2, 0))
      if (i.command == kCmdResidentConsole) return i.disabled;
    // Without this failure a menu that lacks the command would return false and pass for one where
    // it is enabled.
    ADD_FAILURE() << "no resident console";
    return false;
  };
  EXPECT_FALSE(greyed(std::getenv("QN_BIN_DIR")));
  EXPECT_TRUE(greyed(ro.c_str()));
  ::setenv("Quarn32_ROPath", ro.c_str(), 1);
  // The variable and the folders belong to the whole process, so both are put back for the tests
  // that follow.
  qn::reloadProcessFolders();
}

TEST_F(TaskViewsTest, EmptyListPrefersAtLeastAHundred) {
  QWidget host;
  CViewTask list(&host);
  EXPECT_EQ(list.topLevelItemCount(), 0);
  EXPECT_FALSE(host_.hasCurrent);
  u32 size[2] = {0, 0};
  list.OnMessage(qn::uikit::WM_VIEW_BROADCAST, kBroadcastPreferredSize,
                 reinterpret_cast<plat::ui::LPARAM>(size));
  // With no names to measure, the second number still has a floor of 100, under the same ceiling
  // of 336 that long names meet.
  EXPECT_GE(size[1], 100u);
  EXPECT_LE(size[1], 336u);
}

TEST_F(TaskViewsTest, StopAsksAndLeavesAUserPauseAlone) {
  CConsoleTask* task = attach(42, "Scan");
  QWidget host;
  CViewTask list(&host);
  select(list, 0);
  task->SetRecordFlags(TASKREC_RUNNING);

  // Declined: the task paused for the question runs on.
  server_.calls.clear();
  list.OnCommand(kCmdTaskStop);
  EXPECT_EQ(host_.calls.back(), "confirm 1 Scan");
  // The pause comes before the question and the continue after the refusal, so the task stands
  // still while the user decides and then goes on.
  EXPECT_EQ(server_.calls, (std::vector<std::string>{"pause 42", "continue 42"}));

  // A task the user paused stays paused.
  task->SetRecordFlags(TASKREC_PAUSED);
  server_.calls.clear();
  list.OnCommand(kCmdTaskStop);
  // Neither call may come here: a continue after the refusal would restart a task that the user
  // had paused.
  EXPECT_TRUE(server_.calls.empty());

  // An unreachable server is not asked.
  task->ClearRecordFlags(TASKREC_PAUSED);
  server_.failing["pause"] = 34505;
  host_.calls.clear();
  list.OnCommand(kCmdTaskStop);
  // The failed pause ends the command before the question, so no confirm is recorded. The error
  // then carries the server's code between the message id and the task's name.
  EXPECT_TRUE(host_.calls.empty());
  EXPECT_EQ(host_.errors.back(), "22240 34505 Scan");

  // Pause errors are shown, and the main window hears of the change.
  host_.calls.clear();
  list.OnCommand(kCmdTaskPause);
  // The post is the first entry after the clear. The same server code is reported under id 22249
  // here and under 22240 for stop, so the id tells which command failed.
  EXPECT_EQ(host_.calls.front(), "post 1321 2048");
  EXPECT_EQ(host_.errors.back(), "22249 34505 Scan");

  // Run on a running task beeps; a failed copy says why.
  list.OnCommand(kCmdTaskRun);
  EXPECT_EQ(host_.calls.back(), "beep");
  list.OnCommand(kCmdTaskCopy);
  EXPECT_EQ(host_.errors.back(), "22236 112 Scan");
  task->ClearRecordFlags(TASKREC_RUNNING);
}

TEST_F(TaskViewsTest, RenameLocksAndKeepsTheRowUntilTheNotice) {
  attach(42, "Scan");
  QWidget host;
  CViewTask list(&host);
  select(list, 0);
  // With in-place editing off, F2 takes the new name from editText, which returns the edited field
  // and counts as accepted.
  host_.inPlace = false;
  host_.edited = "Nightly";
  QTest::keyClick(&list, Qt::Key_F2);
  EXPECT_EQ(server_.calls,
            (std::vector<std::string>{"lock 42", "set 42 TaskName=Nightly", "unlock 42"}));
  EXPECT_EQ(host_.calls.back(), "renamed Scan");
  // The fake server took the new name but no notice followed, so the row still shows the old one.
  // The row follows the record and not the rename command.
  EXPECT_EQ(rows(list), (std::vector<std::string>{"Scan"}));
  // Names beginning with '*' or empty ones are not given.
  for (const char* refused : {"*Secret", ""}) {
    server_.calls.clear();
    host_.edited = refused;
    QTest::keyClick(&list, Qt::Key_F2);
    // The name is checked before the lock, so a refused one causes no server call at all, not even
    // a lock and unlock pair.
    EXPECT_TRUE(server_.calls.empty()) << refused;
  }

  // The reduced list edits nothing.
  CViewSimpleTasks simple(&host);
  select(simple, 0);
  server_.calls.clear();
  host_.edited = "Other";
  QTest::keyClick(&simple, Qt::Key_F2);
  QTest::keyClick(&simple, Qt::Key_Space);
  EXPECT_TRUE(server_.calls.empty());
  EXPECT_FALSE(simple.OnCommand(kCmdTaskEdit));
}

TEST_F(TaskViewsTest, DraggedEntryGoesUnlessMoved) {
  attach(42, "a:b?c*d");
  QWidget host;
  CViewTask list(&host);
  select(list, 0);
  const std::string path = list.DragSelected();
  ASSERT_FALSE(path.empty());
  // The characters ':', '?' and '*' are dropped for the file name, so "a:b?c*d" gives "abcd". The
  // text inside the file keeps the full name, in quotes.
  EXPECT_EQ(std::filesystem::path(path).filename(), "abcd.desktop");
  EXPECT_NE(host_.dragged.find("\"a:b?c*d\""), std::string::npos) << host_.dragged;
  EXPECT_FALSE(std::filesystem::exists(path));  // cancelled
  const auto folder = std::filesystem::path(path).parent_path();
  // Masking with perms::all leaves out the set-id and sticky bits, so only the owner, group and
  // other permissions are compared.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  host_.dropped = Qt::MoveAction;  // the drop takes the file; a second drag makes it again
  EXPECT_EQ(list.DragSelected(), path);
  // The fake drop takes nothing away, so the file is still there and the next drag has to write
  // over it under the same path. The test removes it at the end.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(list.DragSelected(), path);
  std::filesystem::remove(path);
}

namespace {

// A splitter frame stand-in: keeps the panes it is told to move past.
class TaskViewsTestFrameStub : public QWidget {
 public:
  std::vector<plat::ui::LPARAM> nextPane;
  // Window messages are swallowed here whether recorded or not; other events go on to QWidget.
  bool event(QEvent* e) override {
    if (auto* m = plat::ui::asWindowMessage(e)) {
      if (m->message == WM_NEXT_PANE) nextPane.push_back(m->lParam);
      return true;
    }
    return QWidget::event(e);
  }
};

}  // namespace

TEST_F(TaskViewsTest, PanelsFollowTheCurrentTask) {
  CConsoleTask* task = attach(42, "Scan");
  TaskViewsTestFrameStub frame;
  // The panes sit two levels below the frame, and it is the frame, not this widget in between,
  // that must receive the next-pane message.
  QWidget splitter(&frame);
  auto* buttons = new CSimpleButtons(&splitter);
  auto* panel = new CSpecialViewTask(&splitter);
  frame.resize(500, 200);
  frame.show();
  // Keyboard focus goes only to widgets in an active, visible window, so the Tab checks further
  // down depend on this and on the show before it.
  QApplication::setActiveWindow(&frame);
  buttons->resize(400, 60);
  // In a bar 400 wide, Quit begins 80 from the right end (400 - 80 = 320) and Help 240 from it
  // (400 - 240 = 160).
  EXPECT_EQ(buttons->Button(kIdQuit)->pos(), QPoint(320, 25));
  EXPECT_EQ(buttons->Button(kIdHelp)->pos(), QPoint(160, 25));
  EXPECT_EQ(buttons->Button(kIdStart)->text(), "&Start");  // no current task

  TaskTreeItem item;
  item.kind = TI_TASK;
  item.object = static_cast<CTask*>(task);
  host_.setCurrentItem(&item);
  task->SetRecordFlags(TASKREC_RUNNING);
  {
    // The current object is written under the task's run lock, and the inner block releases it
    // before the panels are told and read the task.
    std::lock_guard hold(task->RunLock());
    task->currentObject = "/data/mail/inbox.mbx";
  }
  buttons->OnMessage(WM_CURRENT_ITEM, 0, reinterpret_cast<plat::ui::LPARAM>(&item));
  panel->OnMessage(WM_CURRENT_ITEM, 0, reinterpret_cast<plat::ui::LPARAM>(&item));
  EXPECT_EQ(buttons->Button(kIdStart)->text(), "S&top");
  EXPECT_EQ(panel->Line(0), "Scan");
  EXPECT_TRUE(panel->Line(1).startsWith("State: "));
  EXPECT_EQ(panel->Line(2), "Folder: /data/mail");
  EXPECT_EQ(panel->Line(3), "File: inbox.mbx");
  task->ClearRecordFlags(TASKREC_RUNNING);
  panel->Update(0x3000);
  EXPECT_EQ(panel->Line(3), "File: <none>");

  // A failed start is told.
  server_.failing["prepare"] = 5;
  buttons->OnCommand(kIdStart);
  ASSERT_FALSE(host_.errors.empty());
  // Only the id and the space after it, six characters, are compared; the code and the name are
  // left open.
  EXPECT_EQ(host_.errors.back().substr(0, 6), "22235 ");

  // Tab walks the visible buttons, then hands over to the next pane.
  buttons->setFocus();
  // Hidden so that the walk has something to skip: Tab goes from the bar to Quit, then to Start,
  // and from there out of the pane.
  buttons->Button(kIdHelp)->hide();
  QTest::keyClick(buttons, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), buttons->Button(kIdQuit));
  QTest::keyClick(buttons->Button(kIdQuit), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), buttons->Button(kIdStart));
  QTest::keyClick(buttons->Button(kIdStart), Qt::Key_Tab);
  ASSERT_EQ(frame.nextPane.size(), 1u);
  // The message names the pane being left, so the frame can tell where to go on from.
  EXPECT_EQ(frame.nextPane[0], reinterpret_cast<plat::ui::LPARAM>(buttons));
  host_.setCurrentItem(nullptr);
}

namespace {

// An absent line gets a text of its own, so it cannot be confused with a line whose text is empty.
std::string lineText(const CViewTaskTree& tree, int slot) {
  const QTreeWidgetItem* line = tree.Line(slot);
  return line ? line->text(0).toStdString() : "<absent>";
}

// The object goes through void*, so the caller must cast a task to CTask* first. A pointer to the
// derived class could be read back as the wrong address.
TaskTreeItem itemOf(u32 kind, void* object) {
  TaskTreeItem item;
  item.kind = kind;
  item.object = object;
  return item;
}

}  // namespace

TEST_F(TaskViewsTest, InfoTreeFollowsTheCurrentItem) {
  CUserInt ui("_Enhanced30");
  // Whether the network is up depends on the machine running the test, so the expected line counts
  // are chosen from it.
  const bool tcpip = qnscfgIsFlags(SrvFlag::TCPIPInitialized);
  server_.prop("RunCounter", 50) = "00000003";
  CConsoleTask* task = attach(50, "Scan");
  server_.prop("USES_QNRX", 51) = "1";
  CConsoleTask* resident = attach(51, "Guard");
  server_.prop("FlagsGui", 52) = "00000008";
  CConsoleTask* unattended = attach(52, "Unattended");
  QWidget host;
  auto* tree = new CViewTaskTree(&host);
  // No current item: both groups are empty.
  EXPECT_EQ(tree->PropertiesItem()->childCount(), 0);
  EXPECT_EQ(tree->StatisticsItem()->childCount(), 0);

  TaskTreeItem item = itemOf(TI_TASK, static_cast<CTask*>(task));
  tree->OnMessage(WM_CURRENT_ITEM, 0, reinterpret_cast<plat::ui::LPARAM>(&item));
  // A task has no line in slot 2, which leaves 8 of the slots 0 to 8. Without the network slots 0,
  // 1 and 6 go as well, leaving 5.
  EXPECT_EQ(tree->PropertiesItem()->childCount(), tcpip ? 8 : 5);
  EXPECT_EQ(lineText(*tree, 3), "Tests: Scanner");
  EXPECT_EQ(lineText(*tree, 8), "Run counter: 3");
  EXPECT_EQ(lineText(*tree, 2), "<absent>");
  EXPECT_EQ(tree->StatisticsItem()->childCount(), 5);
  EXPECT_EQ(lineText(*tree, 9), "Opened files: 0");
  EXPECT_EQ(lineText(*tree, 12), "Infected files: 0");
  EXPECT_EQ(lineText(*tree, 13), "Changed files: <n/a>");
  // A notice replaces the texts of its lines; it adds and removes none.
  const QTreeWidgetItem* opened = tree->Line(9);
  // This message is posted, so it reaches the tree only when the events are processed.
  plat::ui::postWindowMessage(tree, WM_TASK_STATS, 0x41, 0);
  QCoreApplication::processEvents();
  // The same pointer shows that the line was kept and not removed and made again.
  EXPECT_EQ(tree->Line(9), opened);
  EXPECT_EQ(tree->StatisticsItem()->childCount(), 5);

  // A resident task, and one that runs without its console, have properties but no statistics.
  for (CConsoleTask* t : {resident, unattended}) {
    item = itemOf(TI_TASK, static_cast<CTask*>(t));
    tree->OnMessage(WM_CURRENT_ITEM, 0, reinterpret_cast<plat::ui::LPARAM>(&item));
    EXPECT_GT(tree->PropertiesItem()->childCount(), 0) << t->Name();
    EXPECT_EQ(tree->StatisticsItem()->childCount(), 0) << t->Name();
    tree->OnMessage(WM_TASK_STATS, 0x1F, 0);
    EXPECT_EQ(tree->StatisticsItem()->childCount(), 0) << t->Name();
  }

  // A computer that is not logged in: the lines after the login repeat "<not logged>".
  _SComputer* far = qn::shared::addServer(0x0200007F, 0, "far");
  item = itemOf(TI_COMPUTER, far);
  tree->OnMessage(WM_CURRENT_ITEM, 0, reinterpret_cast<plat::ui::LPARAM>(&item));
  EXPECT_EQ(tree->PropertiesItem()->childCount(), tcpip ? 8 : 3);
  EXPECT_EQ(lineText(*tree, 8), tcpip ? "Operating system: <not logged>" : "Operating system: ");
  EXPECT_EQ(tree->StatisticsItem()->childCount(), 0);

  // Nothing selected again: both groups empty, the task let go.
  tree->OnMessage(WM_CURRENT_ITEM, 0, 0);
  EXPECT_EQ(tree->PropertiesItem()->childCount(), 0);
  EXPECT_EQ(tree->StatisticsItem()->childCount(), 0);

  // The expansion survives the view.
  tree->PropertiesItem()->setExpanded(true);
  tree->StatisticsItem()->setExpanded(false);
  // Deleted before the next tree is built, so the second one can know the expansion only from what
  // the first one stored.
  delete tree;
  CViewTaskTree again(&host);
  EXPECT_TRUE(again.PropertiesItem()->isExpanded());
  EXPECT_FALSE(again.StatisticsItem()->isExpanded());
}

TEST_F(TaskViewsTest, SpecialItemsShowTheirComputersTasks) {
  const bool tcpip = true;
  // Without its task a screen-saver item shows the defaults.
  HeldItem saver(TI_SCREEN_SAVER, computer_);
  // Looks a value up by slot number, because lines can be left out and a position in the vector is
  // then not its slot.
  auto slot = [](const std::vector<InfoLine>& lines, int n) {
    for (const InfoLine& l : lines)
      if (l.slot == n) return l.value;
    return std::string("<absent>");
  };
  std::vector<InfoLine> lines = infoPropertyLines(saver, 0xFFFFFFFFu, tcpip);
  EXPECT_EQ(slot(lines, 7), "(not specified)");
  EXPECT_EQ(slot(lines, 8), "0");
  EXPECT_EQ(slot(lines, 0), "<n/a>");
  EXPECT_EQ(slot(lines, 1), "here");

  // Properties arrive as hexadecimal text: 5F5E1000 is 1600000000 as a number, and formatTime gets
  // that same value below.
  server_.prop("LastRunTime", 70) = "5F5E1000";
  server_.prop("RunCounter", 70) = "00000009";
  CConsoleTask* ssaver = attach(70, "*SSaver");
  const int refs = ssaver->Record()->refs;
  lines = infoPropertyLines(saver, 0xFFFFFFFFu, tcpip);
  EXPECT_EQ(slot(lines, 7), formatTime(0x5F5E1000));
  EXPECT_EQ(slot(lines, 8), "9");
  // The property view finds the same task; an explorer extension has none.
  const auto values = propValues(saver, 0x4000, tcpip);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].second, formatTime(0x5F5E1000));
  // The lookups find the task on their own, so whatever references they take must be given back;
  // otherwise the count would have grown.
  EXPECT_EQ(ssaver->Record()->refs, refs);
  HeldItem fast(TI_EXPLORER_EXT, computer_);
  // The extension still gets the line in slot 7, but with no task behind it the value is "<n/a>".
  EXPECT_EQ(slot(infoPropertyLines(fast, 0x4000, tcpip), 7), "<n/a>");
  // Statistics belong to ordinary tasks only.
  EXPECT_FALSE(infoStatisticLines(saver, 0xFFFFFFFFu).shown);
}

TEST_F(TaskViewsTest, InfoLinesWithAndWithoutTheNetwork) {
  CConsoleTask* task = attach(50, "Scan");
  _SComputer* far = qn::shared::addServer(0x0300007F, 0, "far");
  auto slotsOf = [](const std::vector<InfoLine>& lines) {
    std::vector<int> out;
    for (const InfoLine& l : lines) out.push_back(l.slot);
    return out;
  };
  HeldItem taskItem(TI_TASK, static_cast<CTask*>(task));
  HeldItem farItem(TI_COMPUTER, far);
  // Without the network a task loses slots 0, 1 and 6, while a computer keeps only 6, 7 and 8.
  const struct {
    const HeldItem* item;
    bool tcpip;
    std::vector<int> wanted;
  } cases[] = {
      {&taskItem, true, {0, 1, 3, 4, 5, 6, 7, 8}},
      {&taskItem, false, {3, 4, 5, 7, 8}},
      {&farItem, true, {0, 1, 2, 4, 5, 6, 7, 8}},
      {&farItem, false, {6, 7, 8}},
  };
  for (const auto& c : cases) {
    const std::vector<InfoLine> lines = infoPropertyLines(*c.item, 0xFFFFFFFFu, c.tcpip);
    EXPECT_EQ(slotsOf(lines), c.wanted) << c.item->Kind() << " " << c.tcpip;
    // A computer without a login repeats "<not logged>", or nothing without the network.
    if (c.item == &farItem) {
      EXPECT_EQ(lines.back().value, c.tcpip ? "<not logged>" : "") << c.tcpip;
    }
  }
  // Only the lines a notice names are given.
  EXPECT_EQ(slotsOf(infoPropertyLines(taskItem, 0x4040, true)), (std::vector<int>{7, 8}));

  // A group counts its computers, the logged-in ones and the active ones; an empty one shows 0s.
  _GROUP* group = comNewGroup();
  group->name = "Counted";
  ASSERT_EQ(comGroupOperation(0, group, nullptr), 0u);
  HeldItem groupItem(TI_GROUP, group);
  auto values = [](const std::vector<InfoLine>& lines) {
    std::vector<std::string> out;
    for (const InfoLine& l : lines) out.push_back(l.value);
    return out;
  };
  EXPECT_EQ(values(infoPropertyLines(groupItem, 0x40, true)),
            (std::vector<std::string>{"0", "0", "0"}));
  _SComputer* idle = qn::shared::addServer(0x0400007F, 0, "idle");
  _SComputer* seen = qn::shared::addServer(0x0500007F, 0, "seen");
  idle->owner = seen->owner = far->owner = group;
  seen->connected = 1;
  far->connection = 99;
  // All three belong to the group, and only far has a login. The active ones are seen, which is
  // connected, and far, whose login counts as well: 3, 1 and 2.
  EXPECT_EQ(values(infoPropertyLines(groupItem, 0x40, true)),
            (std::vector<std::string>{"3", "1", "2"}));
  EXPECT_EQ(propValues(groupItem, 0, false).size(), 3u);
  // The computers outlive this test's group, so they let go of it before it is removed. The login
  // made up for far is cleared too, as no server knows session 99.
  idle->owner = seen->owner = far->owner = nullptr;
  far->connection = 0;
  comGroupOperation(1, group, nullptr);
}
