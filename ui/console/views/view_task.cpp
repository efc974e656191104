/*
 * Keeps a one-column list of console tasks, each row holding a task pointer and a reference on
 * that task's record. Filling collects the tasks under the task lock and builds the rows after it;
 * later notices name a task by id and session, and its row is added, refreshed or dropped. Keys,
 * double clicks, menus and window messages end in one command handler that works on the selected
 * task. Dialogs, messages and the current item go through a replaceable host object, whose default
 * calls the console UI. The simple view reuses all of this with fewer keys and a shorter menu.
 */
#include "ui/console/views/view_task.h"

#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "client/sync/client_text.h"
#include "client/sync/qnsynclink.h"
#include "outside/shared/clog.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/uikit/item_tree.h"
#include "outside/uikit/quarn32_menu.h"
#include "outside/uikit/user_int.h"
#include "platform/ui/menus.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/results/view_links.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/main_relay.h"
#include "ui/console/server/server_client.h"
#include "ui/console/ui_messages.h"
#include "ui/forms/common_dialogs.h"

namespace qn::console {

namespace {

constexpr int kMenu = 2, kProgramPopup = 0;  // the task popup is 1, as the explorer's
// A row stores its task as an integer under the first role, which TaskOf turns back into a
// pointer, and its state image index under the second.
constexpr int kTaskRole = Qt::UserRole, kImageRole = Qt::UserRole + 1;
constexpr u32 kEventRenamed = 0x42002825;
constexpr u32 kSettingsInterface = 24, kEditInPlace = 0x8;
constexpr u32 RC_PEER_UNREACHABLE_CODE = 34505;

// Null means the built-in host of taskViewsHost. The pointer is not owned, so a host set here must
// outlive its use or be replaced with null first.
TaskViewsHost* g_host = nullptr;

// The task is running, or prepared to run.
bool running(CConsoleTask* task) { return (task->RecordFlags() & TASKREC_RUNNING) != 0; }
// Rename refuses a task in this state.
bool lockedForChange(CConsoleTask* task) { return (task->RecordFlags() & TASKREC_HELD) != 0; }

// The drag folder: made with mkdtemp (0700), emptied and removed at exit.
struct DragFolder {
  std::string path;
  ~DragFolder() {
    if (!path.empty()) {
      // The error code form keeps a failed removal from throwing out of a destructor at exit.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
};

}  // namespace

// ---- Host ----

int TaskViewsHost::confirm(u32 kind, const std::string& name) {
  // Without a UI the answer is 7; OnCommand goes ahead only on 6, so nothing is stopped that
  // nobody confirmed.
  return g_pUI ? g_pUI->Confirm(kind, name.c_str()) : 7;
}
void TaskViewsHost::errorMessage(u32 code, u32 stringId, const std::string& name) {
  if (g_pUI) {
    g_pUI->ErrorMessage(MB_QN_ERROR, code, stringId, name.c_str());
  } else {
    ErrorMessage(MB_QN_ERROR, code, stringId, nullptr, name.c_str(), 0);
  }
}
void TaskViewsHost::beep() { QApplication::beep(); }
u32 TaskViewsHost::doTaskConfig(SConfigurationData* data) {
  return g_pUI ? g_pUI->DoTaskConfig(data) : 5;
}
u32 TaskViewsHost::doProgConf(u32 kind, u32 session) {
  return g_pUI ? g_pUI->DoProgConf(kind, session) : 5;
}
u32 TaskViewsHost::copyTask(u32 session, u32 task, u32* error) {
  const u32 copy = sclCopyTask(session, task, 0);
  // The last error is read straight after the failed copy, before another call can replace it. A
  // task id of 0 means failure.
  if (copy == 0 && error) *error = plat::getLastError();
  return copy;
}
void TaskViewsHost::deleteTask(CConsoleTask* task) {
  if (consoleUI()) consoleUI()->DeleteTask(task);
}
void TaskViewsHost::setCurrentItem(const TaskTreeItem* item) {
  if (consoleUI()) consoleUI()->SetCurrentItem(item);
}
const TaskTreeItem* TaskViewsHost::currentItem() {
  return consoleUI() ? consoleUI()->CurrentItem() : nullptr;
}
bool TaskViewsHost::renameInPlace() {
  return g_pConfigData && (g_pConfigData->GetDWord(kSettingsInterface) & kEditInPlace) != 0;
}
// Only a result of 1 counts as accepted; with anything else Rename leaves the task as it is.
bool TaskViewsHost::editText(std::string* value) { return dlgEditText(value, 0) == 1; }
void TaskViewsHost::logRenamed(const std::string& oldName) {
  CLog().LogEvent(kEventRenamed, oldName.c_str());
}
// False when there is no UI, no main window or the post fails; the message is queued, so the
// caller does not wait for its effect.
bool TaskViewsHost::postToMainWindow(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  return g_pUI && g_pUI->MainWindow() && plat::ui::postWindowMessage(g_pUI->MainWindow(), message, w, l);
}
void TaskViewsHost::programCommand(u32 command) {
  CConsoleUI* ui = consoleUI();
  if (!ui) return;
  _SComputer* local = comGetLocalServer();
  std::string name;
  if (local) {
    // The name is copied under the server lock, so the calls below need neither the lock nor the
    // record. With no local server it stays empty.
    comLockServers(1);
    name = local->name;
    comLockServers(0);
  }
  switch (command) {
    case kCmdResidentConsole:
      ui->ControlResidentMonitor(name, comGetLocal());
      break;
    case kCmdUpdate:
      dlgUpdateNow(comGetLocal(), ui->MainWindow());
      break;
    default:
      // The diskette repair and the factory settings are the main window's commands.
      postToMainWindow(WM_COMMAND, command, 0);
      break;
  }
}
// Blocks until the drop or its cancelling, and gives the action the target took; DragSelected
// decides by it who removes the file.
Qt::DropAction TaskViewsHost::runDrag(QDrag* drag) { return drag->exec(Qt::MoveAction); }

void SetTaskViewsHost(TaskViewsHost* host) { g_host = host; }
TaskViewsHost& taskViewsHost() {
  static TaskViewsHost defaults;
  return g_host ? *g_host : defaults;
}

// Gives the same folder on each call and makes a new one if it was deleted meanwhile. The lock
// covers both check and creation, so two callers cannot each make one; an empty string means that
// it could not be made.
std::string dragFolder() {
  static std::mutex lock;
  static DragFolder folder;
  std::lock_guard<std::mutex> hold(lock);
  std::error_code ec;
  if (!folder.path.empty() && std::filesystem::is_directory(folder.path, ec)) return folder.path;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // mkdtemp writes the final name over the six X's, so the template must be a writable buffer.
  // With the variable unset or empty it starts as "/tmp/qn_dragXXXXXX".
  std::string tmpl = std::string(runtime && *runtime ? runtime : "/tmp") + "/qn_dragXXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  folder.path = tmpl;
  return folder.path;
}

// ---- CViewTask ----

CViewTask::CViewTask(QWidget* parent) : CQuarnList(parent) {
  setObjectName("CViewTask");
  setRootIsDecorated(false);
  setHeaderHidden(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Clicks and keys open no label editor of their own; the edit override below guards the
  // remaining ways in.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setFocusPolicy(Qt::StrongFocus);
  char name[300] = {};
  CUserInt::CreateControlName(name, sizeof name, nullptr, "TaskList");
  controlName_ = name;
  AddColumns(8208, 1, 0, "");
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Both connections are made before FillList, so the current item it chooses can reach Selected.
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { Selected(current); });
  // Qt emits itemChanged for changes made by code as well, such as a new text or icon. Only while
  // editing_ is set is one taken as the user's new label.
  connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int) {
    if (editing_) LabelEdited(row, row->text(0));
  });
  FillList();
  if (g_pUI) g_pUI->AddView(0, this);
}

CViewTask::~CViewTask() {
  if (g_pUI) g_pUI->RemView(0, this);
  // The base class would delete the rows but not return their record references, so they are
  // removed here one by one.
  RemoveAll();
}

// The pointer stays good because the row holds a reference on the task's record. A null row gives
// null.
CConsoleTask* CViewTask::TaskOf(const QTreeWidgetItem* row) {
  return row ? reinterpret_cast<CConsoleTask*>(row->data(0, kTaskRole).value<quintptr>()) : nullptr;
}

QTreeWidgetItem* CViewTask::RowOf(const CConsoleTask* task) const {
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (TaskOf(topLevelItem(i)) == task) return topLevelItem(i);
  return nullptr;
}

// Goes by the selection, not the current item, so a row that is current but not selected yields
// null and commands find no task.
CConsoleTask* CViewTask::SelectedTask() const {
  const QList<QTreeWidgetItem*> rows = selectedItems();
  return rows.isEmpty() ? nullptr : TaskOf(rows.first());
}

// A null row adds a new one at the end; otherwise the given row gets the task's present name and
// icon, and no second reference is taken.
void CViewTask::InsertRow(QTreeWidgetItem* row, CConsoleTask* task) {
  const bool added = row == nullptr;
  if (added) {
    row = new QTreeWidgetItem();
    row->setData(0, kTaskRole, QVariant::fromValue(reinterpret_cast<quintptr>(task)));
    // Returned in RemoveRow; each row takes exactly one, however often it is refreshed.
    if (task->Record()) comRefTask(task->Record(), 1);
  }
  // Setting text or icon on a row in the list emits itemChanged, so editing_ is off meanwhile;
  // else a refresh during a rename would be read as the new name.
  const bool wasEditing = editing_;
  editing_ = false;
  row->setText(0, QString::fromStdString(task->Name()));
  const int image = static_cast<int>(task->GetStateIcon());
  row->setData(0, kImageRole, image);
  if (const CImageList* images = GetCommonImageList()) row->setIcon(0, images->icon(image));
  editing_ = wasEditing;
  if (added) addTopLevelItem(row);
}

void CViewTask::RemoveRow(QTreeWidgetItem* row) {
  CConsoleTask* task = TaskOf(row);
  // The UI lets go of the task before its row does.
  const TaskTreeItem* current = taskViewsHost().currentItem();
  // The current item holds the CTask address, which need not equal the CConsoleTask address, so
  // the comparison needs the same cast as in Selected.
  if (current && current->kind == TI_TASK && current->object == static_cast<CTask*>(task))
    taskViewsHost().setCurrentItem(nullptr);
  // Deleting the row takes it out of the list and can make another row current, which runs
  // Selected. The reference is returned only after that, because the task is still read on the
  // next line.
  delete row;
  if (task && task->Record()) comRefTask(task->Record(), -1);
}

void CViewTask::RemoveAll() {
  // Runs from the end, since removing a row shifts the ones after it.
  for (int i = topLevelItemCount() - 1; i >= 0; --i) RemoveRow(topLevelItem(i));
}

void CViewTask::SortRows() {
  QList<QTreeWidgetItem*> rows;
  QTreeWidgetItem* current = currentItem();
  // Taking rows out moves the current item again and again; with signals blocked, Selected does
  // not run for those passing states, nor for the restored item at the end.
  const QSignalBlocker quiet(this);
  while (topLevelItemCount() > 0) rows.push_back(takeTopLevelItem(0));
  // Case does not count, so "backup" and "Backup" are equal and keep the order they had.
  std::stable_sort(rows.begin(), rows.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return QString::compare(a->text(0), b->text(0), Qt::CaseInsensitive) < 0;
  });
  addTopLevelItems(rows);
  if (current) setCurrentItem(current);
}

// Works in two steps so that no widget code runs under the task lock: the tasks are gathered and
// referenced first, then given rows.
void CViewTask::FillList() {
  std::vector<CConsoleTask*> tasks;
  comLockTasks(1);
  for (_STask* r = comGetFirstTask(); r != nullptr; r = CTask::GetNext(r)) {
    // A leading '*' marks a name that is kept out of the list; RowChanged and LabelEdited follow
    // the same rule.
    if (r->name.empty() || r->name[0] == '*' || r->object == nullptr) continue;
    if (r->flags & TASKREC_REMOVING) continue;
    if (auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object))) {
      comRefTask(r, 1);  // kept until its row holds its own
      tasks.push_back(task);
    }
  }
  comLockTasks(0);
  for (CConsoleTask* task : tasks) {
    InsertRow(nullptr, task);
    // The row has taken its own reference by now, so the one from the gathering loop goes back.
    comRefTask(task->Record(), -1);
  }
  // Sorted first, so the first row the user sees becomes the current item.
  SortRows();
  OnMessage(WM_VIEW_BROADCAST, kBroadcastUiComplete, 0);
}

// Window messages arrive as Qt events and are offered to OnMessage first; the rest takes the
// normal path.
bool CViewTask::event(QEvent* e) {
  return ::console::handleWindowMessage(e, *this) || CQuarnList::event(e);
}

plat::ui::LRESULT CViewTask::OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  switch (message) {
    case WM_TASK_LIST_CHANGED:
      RowChanged(static_cast<u32>(w), static_cast<u32>(l));
      return 0;
    case WM_COMMAND:
      // The low 16 bits carry the command. 0 means handled and 1 means that OnCommand refused or
      // did not know it.
      return OnCommand(static_cast<u32>(w & 0xFFFF)) ? 0 : 1;
    case WM_VIEW_BROADCAST:
      switch (w) {
        case 1:
          RemoveAll();
          FillList();
          return 0;
        case kBroadcastUiComplete:
          setFocus();
          if (topLevelItemCount() > 0) {
            setCurrentItem(topLevelItem(0));
            topLevelItem(0)->setSelected(true);
          } else {
            // Selected ignores a missing row, so an empty list must clear the current item itself.
            taskViewsHost().setCurrentItem(nullptr);
          }
          return 0;
        case kBroadcastPreferredSize:
          if (l != 0) {
            auto* size = reinterpret_cast<u32*>(l);
            size[1] = static_cast<u32>(std::max<int>(static_cast<int>(size[1]), PreferredWidth()));
            // The caller's width is raised to the list's own and then kept within 100 to 336: 80
            // against a list width of 150 gives 150, while 400 gives 336.
            size[1] = std::clamp<u32>(size[1], 100, 336);
            size[0] = 5;
          }
          return 0;
        case kBroadcastFillMenu:
          BuildMenu(reinterpret_cast<CQuarn32Menu*>(l));
          return 0;
        case kBroadcastEmptyMenu:
          // Only the menu held here is forgotten; the notice for another menu leaves it alone.
          // With none held, RefreshPopup and TrackContextMenu do nothing.
          if (reinterpret_cast<CQuarn32Menu*>(l) == menu_) menu_ = nullptr;
          return 0;
        default:
          return OnViewBroadcast(static_cast<u32>(w));
      }
    default:
      return 0;
  }
}

// Widest name plus scroll bar and 30 pixels: 120 and a 16 pixel bar give 166. An empty list gives
// just 46 with that bar, which the size broadcast raises to 100.
int CViewTask::PreferredWidth() const {
  const QFontMetrics metrics(font());
  int widest = 0;
  for (int i = 0; i < topLevelItemCount(); ++i)
    widest = std::max(widest, metrics.horizontalAdvance(topLevelItem(i)->text(0)));
  return widest + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 30;
}

void CViewTask::BuildMenu(CQuarn32Menu* menu) {
  // Kept without ownership until the matching empty-menu broadcast, so that RefreshPopup can
  // update it as the selection changes.
  menu_ = menu;
  if (!menu) return;
  // Each item goes above the ones added before it.
  ::console::addViewMenuItems(*menu, kMenu, kTaskPopup,
                              {{kCmdTaskShortcut, 33027, 0x40},
                               {0, 0, 0},
                               {kCmdTaskCopy, 33025, 0x100},
                               {kCmdTaskDelete, 33028, 0x20},
                               {kCmdTaskEdit, 33024, 0x80},
                               {kCmdTaskAdd, 33026, 0x10},
                               {0, 0, 0},
                               {kCmdTaskContinue, 33023, 0x8},
                               {kCmdTaskPause, 33022, 0x4},
                               {kCmdTaskStop, 33021, 0x2},
                               {kCmdTaskRun, 33020, 0x1}});
  ::console::addViewMenuItems(*menu, kMenu, kProgramPopup,
                              {{kCmdDefaults, 33064, 0x10000},
                               {kCmdResidentConsole, 33038, kResidentConsoleBit},
                               {kCmdScheduler, 33057, 0x8000},
                               {kCmdSettings, 33058, 0x800},
                               {0, 0, 0},
                               {kCmdUpdate, 33039, 0x200},
                               {kCmdRepairBoot, 33063, 0x1000}});
  // Without Qnrx32 and its four entries the resident console cannot run: greyed, not silent.
  menu->Disable(kMenu, kProgramPopup,
                CConsoleUI::ResidentMonitorAvailable() ? 0 : kResidentConsoleBit);
  if (CConsoleTask* task = SelectedTask()) {
    RefreshPopup(task);
  } else {
    // With no task selected every bit of the task popup is greyed except 0x10, the add command,
    // which needs none.
    menu->Disable(kMenu, kTaskPopup, 0x1EF);
  }
}

void CViewTask::RefreshPopup(CConsoleTask* task) {
  if (menu_ && task) menu_->Disable(kMenu, kTaskPopup, task->GetCommandMask());
}

// Brings one row in line with its task's record. The record found here comes with a reference, so
// every way out must return it.
void CViewTask::RowChanged(u32 taskId, u32 session) {
  _STask* record = comFindTask(taskId, session);
  CConsoleTask* task =
      record && record->object ? dynamic_cast<CConsoleTask*>(static_cast<CTask*>(record->object))
                               : nullptr;
  if (!task) {
    // A task that went from the list: its row goes too.
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
      CConsoleTask* shown = TaskOf(topLevelItem(i));
      if (shown && shown->TaskHandle() == taskId && shown->Session() == session)
        RemoveRow(topLevelItem(i));
    }
    if (record) comRefTask(record, -1);
    return;
  }
  QTreeWidgetItem* row = RowOf(task);
  // Flags, name and computer are read together under the lock, and the rows are changed only after
  // it is released.
  comLockTasks(1);
  const bool deleted = (record->flags & (TASKREC_DELETED | TASKREC_REMOVING)) != 0;
  const bool hidden = !record->name.empty() && record->name[0] == '*';
  const bool hasSession = record->computer != nullptr && record->computer->connection != 0;
  comLockTasks(0);
  // A hidden name removes the row only while its computer has a connection. Without one, a task
  // that is not deleted keeps its row as it was, neither refreshed nor removed.
  if (deleted || (hidden && hasSession)) {
    if (row) RemoveRow(row);
  } else if (hasSession && !record->name.empty()) {
    InsertRow(row, task);
    // For a task just added, row is still null here; only a row that was already there can be the
    // selected one whose menu needs refreshing.
    if (row && row->isSelected()) RefreshPopup(task);
  }
  comRefTask(record, -1);
}

void CViewTask::Selected(QTreeWidgetItem* row) {
  CConsoleTask* task = TaskOf(row);
  if (!task) return;
  TaskTreeItem item;
  item.kind = TI_TASK;
  // Stored as the CTask address, because RemoveRow compares against exactly that.
  item.object = static_cast<CTask*>(task);
  taskViewsHost().setCurrentItem(&item);
  RefreshPopup(task);
}

// Returns true when the command was dealt with, even if there was no task to act on, and false for
// an unknown command or one that Reduced() rules out.
bool CViewTask::OnCommand(u32 command) {
  CConsoleTask* task = SelectedTask();
  // Dialogs and server calls below can let notices in that remove the row, and with it the row's
  // reference; this one keeps the task usable to the end.
  TaskRef hold(task);
  const std::string name = task ? task->Name() : std::string();
  TaskViewsHost& host = taskViewsHost();
  switch (command) {
    case kCmdTaskRun:
      if (!task) return true;
      if (running(task)) {
        host.beep();
      } else if (const u32 rc = task->Start(true); rc != 0 && rc != ERROR_QN_CANCELLED) {
        host.errorMessage(rc, 22235, name);
      }
      return true;
    // Pauses the task while the question is open, then stops it on a yes or resumes it. A resident
    // task, one with flag 0x8 or one already paused is left as it is during the question.
    case kCmdTaskStop: {
      if (!task || !running(task)) return true;
      const bool keeps = (task->Cached().flagsGui & 0x8) || task->IsResident();
      const bool wasPaused = task->Paused();
      if (!keeps && !wasPaused) {
        // An unreachable server cannot be asked to stop either.
        const u32 rc = task->Pause(true);
        // Only this code ends the command; after another failure to pause, the question is still
        // asked.
        if (rc == RC_PEER_UNREACHABLE_CODE) {
          host.errorMessage(rc, 22240, name);
          return true;
        }
      }
      if (host.confirm(task->IsResident() ? 10 : 1, name) == 6) {
        if (const u32 rc = task->Start(false); rc != 0 && rc != ERROR_QN_CANCELLED)
          host.errorMessage(rc, 22240, name);
      } else if (!keeps && !wasPaused) {
        task->Pause(false);  // only what this command paused
      }
      RefreshPopup(task);
      return true;
    }
    case kCmdTaskPause:
    case kCmdTaskContinue: {
      if (!task || !running(task)) return true;
      // The main window hears of it by the task's record id, which it can look up safely.
      host.postToMainWindow(qn::uikit::WM_TASK_CHANGED_VIEW, 0x800,
                            task->Record() ? task->Record()->id : 0);
      // Both commands toggle by the task's present state, so a menu that is out of date still does
      // the opposite of what the task is doing now.
      if (const u32 rc = task->Pause(!task->Paused()); rc != 0 && rc != ERROR_QN_CANCELLED)
        host.errorMessage(rc, 22249, name);
      RefreshPopup(task);
      return true;
    }
    case kCmdTaskAdd: {
      if (Reduced()) return false;
      // Zeroed, with no task set; the edit command below differs in passing the task's record.
      SConfigurationData data{};
      data.session = comGetLocal();
      data.owner = window();
      host.doTaskConfig(&data);
      return true;
    }
    case kCmdTaskEdit: {
      // With no task this is true in the full console and false in the reduced one, in line with
      // the other configuration commands.
      if (!task || Reduced()) return !Reduced();
      SConfigurationData data{};
      data.session = task->Session();
      data.task = task->Record();
      data.owner = window();
      host.doTaskConfig(&data);
      return true;
    }
    case kCmdTaskCopy: {
      if (!task || Reduced()) return !Reduced();
      u32 error = 0;
      if (host.copyTask(task->Session(), task->TaskHandle(), &error) == 0)
        host.errorMessage(error, 22236, name);
      return true;
    }
    case kCmdTaskDelete:
      if (!task || Reduced()) return !Reduced();
      host.deleteTask(task);
      return true;
    case kCmdTaskShortcut:
      if (task) task->CreateDesktopShortcut();
      return true;
    case kCmdSettings:
      if (Reduced()) return false;
      host.doProgConf(0, comGetLocal());
      return true;
    case kCmdScheduler:
      if (Reduced()) return false;
      // Written before the dialog opens, and left out when there is no UI or configuration.
      if (g_pConfigData && g_pUI) g_pConfigData->SetString(ConfigText::kUiKind, g_pUI->GetUIKind());
      host.doProgConf(6, comGetLocal());
      return true;
    case kCmdResidentConsole:
    case kCmdRepairBoot:
    case kCmdUpdate:
    case kCmdDefaults:
      if (Reduced()) return false;
      host.programCommand(command);
      return true;
    default:
      return false;
  }
}

// An idle task is run, a paused one continued and a running one paused; it never stops a task.
void CViewTask::DefaultAction() {
  CConsoleTask* task = SelectedTask();
  if (!task) return;
  OnCommand(!running(task) ? kCmdTaskRun : task->Paused() ? kCmdTaskContinue : kCmdTaskPause);
}

void CViewTask::Rename() {
  CConsoleTask* task = SelectedTask();
  // The record must be neither running nor held for a change by someone.
  if (!task || running(task) || lockedForChange(task)) return;
  QTreeWidgetItem* row = RowOf(task);
  if (taskViewsHost().renameInPlace()) {
    editing_ = true;
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    editItem(row, 0);
    return;
  }
  std::string name = row->text(0).toStdString();
  if (!taskViewsHost().editText(&name)) return;
  LabelEdited(row, QString::fromStdString(name));
}

// Qt opens its label editors through this call, so refusing here covers every trigger.
bool CViewTask::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // Only a rename this list started edits a label.
  if (!editing_ || Reduced()) return false;
  return CQuarnList::edit(index, trigger, event);
}

void CViewTask::LabelEdited(QTreeWidgetItem* row, const QString& value) {
  // Cleared first, because changing the row's flags below can emit itemChanged again and would
  // otherwise lead straight back here.
  editing_ = false;
  if (!row) return;
  row->setFlags(row->flags() & ~Qt::ItemIsEditable);
  CConsoleTask* task = TaskOf(row);
  if (!task) return;
  TaskRef hold(task);
  const std::string oldName = task->Name();
  const std::string name = value.toStdString();
  // The row keeps the old text; the task's notice brings the new one.
  {
    const QSignalBlocker quiet(this);
    row->setText(0, QString::fromStdString(oldName));
  }
  // An unchanged name needs no server call, an empty one is refused, and one starting with '*'
  // would make RowChanged drop the row.
  if (name == oldName || name.empty() || name[0] == '*') return;
  const u32 session = task->Session(), handle = task->TaskHandle();
  // The name is set only under the server's lock on the task. A nonzero result means that it was
  // not obtained, so there is nothing to release.
  if (const u32 rc = CConsoleTask::Server().lockTask(session, handle, 1, 0)) {
    taskViewsHost().errorMessage(rc, 22233, oldName);
    return;
  }
  const u32 rc = task->SetName(name);
  // Released before the result is looked at, so a failed rename does not leave the task locked.
  CConsoleTask::Server().lockTask(session, handle, 0, 0);
  if (rc != 0) {
    taskViewsHost().errorMessage(rc, 22233, oldName);
    return;
  }
  taskViewsHost().logRenamed(oldName);
}

// The keys handled here are accepted and go no further; all others get the list's usual treatment,
// such as moving the selection.
void CViewTask::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  QTreeWidgetItem* row = currentItem();
  auto menuAtRow = [&] {
    const QRect r = row ? visualItemRect(row) : QRect();
    TrackContextMenu(viewport()->mapToGlobal(r.center()));
  };
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      DefaultAction();
      break;
    case Qt::Key_Space:
      OnCommand(kCmdTaskEdit);
      break;
    case Qt::Key_Insert:
      // Ctrl+Insert opens the menu at the current row, while Insert alone adds a task.
      if (ctrl) {
        menuAtRow();
      } else {
        OnCommand(kCmdTaskAdd);
      }
      break;
    case Qt::Key_Delete:
      OnCommand(kCmdTaskDelete);
      break;
    case Qt::Key_Menu:
      menuAtRow();
      break;
    case Qt::Key_F2:
      Rename();
      break;
    default:
      CQuarnList::keyPressEvent(e);
      return;
  }
  e->accept();
}

void CViewTask::mouseDoubleClickEvent(QMouseEvent* e) {
  CQuarnList::mouseDoubleClickEvent(e);
  DefaultAction();
}

void CViewTask::contextMenuEvent(QContextMenuEvent* e) { TrackContextMenu(e->globalPos()); }

void CViewTask::TrackContextMenu(const QPoint& global) {
  if (!menu_) return;
  // Off a row the popup is limited to 0x10, the add command; on a row all bits are let through.
  const bool onRow = itemAt(viewport()->mapFromGlobal(global)) != nullptr;
  ::console::runViewPopup(this, viewport(), *menu_, kMenu, kTaskPopup, onRow ? 0xFFFFFFFFu : 0x10u,
                          viewport()->mapFromGlobal(global),
                          [this](u32 command) { OnCommand(command); });
}

void CViewTask::resizeEvent(QResizeEvent* e) {
  CQuarnList::resizeEvent(e);
  // The horizontal scroll bar is off, so the only column has to follow the width of the view.
  setColumnWidth(0, viewport()->width());
}

void CViewTask::startDrag(Qt::DropActions) { DragSelected(); }

// Writes a shortcut into the drag folder and drags it as a file URL. The returned path tells that
// a drag took place, not that the file is still there; it is empty if none was started.
std::string CViewTask::DragSelected() {
  CConsoleTask* task = SelectedTask();
  if (!task) return {};
  TaskRef hold(task);
  const std::string folder = dragFolder();
  std::string linkName;
  // Drops characters that do not fit a file name: "Disk: C/D?" becomes "Disk CD". Without slashes
  // the name also cannot lead the unlink below out of the folder.
  for (char c : task->Name())
    if (c != ':' && c != '?' && c != '*' && c != '/' && c != '\\') linkName += c;
  if (folder.empty()) {
    taskViewsHost().beep();
    taskViewsHost().errorMessage(plat::kErrPathNotFound, 22015, linkName);
    return {};
  }
  // The folder is this program's own: an entry left from an earlier drag may go.
  if (!linkName.empty()) ::unlink((folder + "/" + linkName + ".desktop").c_str());
  const std::string path = task->CreateShortcutIn(folder);
  if (path.empty()) return {};
  auto* drag = new QDrag(this);
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  drag->setMimeData(mime);
  // After a move the file belongs to the target. Any other outcome, a cancelled drag included,
  // leaves it here to be removed.
  if (taskViewsHost().runDrag(drag) != Qt::MoveAction) ::unlink(path.c_str());
  drag->deleteLater();
  return path;
}

// ---- CViewSimpleTasks ----

CViewSimpleTasks::CViewSimpleTasks(QWidget* parent) : CViewTask(parent) {
  // Replaces the object name set by the base constructor, which has already filled the list and
  // registered the view.
  setObjectName("CViewSimpleTasks");
}

void CViewSimpleTasks::keyPressEvent(QKeyEvent* e) {
  // Space and F2 would edit and rename the task, so they are swallowed here; the base class
  // handles the rest.
  if (e->key() == Qt::Key_Space || e->key() == Qt::Key_F2) {
    e->accept();
    return;
  }
  CViewTask::keyPressEvent(e);
}

// Offers only running, stopping, pausing, continuing and the shortcut, and adds nothing to the
// program popup. No entry carries 0x10, the one bit TrackContextMenu lets through off a row.
void CViewSimpleTasks::BuildMenu(CQuarn32Menu* menu) {
  menu_ = menu;
  if (!menu) return;
  ::console::addViewMenuItems(*menu, kMenu, kTaskPopup,
                              {{kCmdTaskShortcut, 33027, 0x40},
                               {0, 0, 0},
                               {kCmdTaskContinue, 33023, 0x8},
                               {kCmdTaskPause, 33022, 0x4},
                               {kCmdTaskStop, 33021, 0x2},
                               {kCmdTaskRun, 33020, 0x1}});
  if (CConsoleTask* task = SelectedTask()) RefreshPopup(task);
}

}  // namespace qn::console
