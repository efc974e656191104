// The task lists: CViewTask, one row per ordinary task with the commands to run, stop, pause,
// continue, add, edit, copy, delete and rename tasks, a desktop entry dragged out of the window,
// and a few program commands; CViewSimpleTasks, the reduced list (run, stop, pause, continue and
// the shortcut; no renaming). Each row holds a reference on its task's record. UI thread only.
#pragma once
#include <QTreeWidgetItem>
#include <string>

#include "platform/ui/window_message.h"
#include "ui/console/explorer/task_tree_rules.h"
#include "ui/forms/quarn_list.h"

class CConsoleTask;
class CQuarn32Menu;
class QDrag;
struct SConfigurationData;
struct TaskTreeItem;

namespace qn::console {

// Commands of the task lists (menu 2: popup 1 the task, popup 0 the program).
inline constexpr u32 kCmdTaskRun = 0x1000, kCmdTaskStop = 0x1001, kCmdTaskPause = 0x1002,
                     kCmdTaskContinue = 0x1003, kCmdTaskAdd = 0x1004, kCmdTaskDelete = 0x1005,
                     kCmdTaskShortcut = 0x1006, kCmdTaskEdit = 0x1007, kCmdTaskCopy = 0x1008;
// The program commands (kCmdUpdate, kCmdSettings, ...) are the explorer's, in task_tree_rules.h.

// What the task lists reach outside themselves; tests replace it.
class TaskViewsHost {
 public:
  virtual ~TaskViewsHost() = default;
  virtual int confirm(u32 kind, const std::string& name);
  virtual void errorMessage(u32 code, u32 stringId, const std::string& name);
  virtual void beep();
  virtual u32 doTaskConfig(SConfigurationData* data);
  virtual u32 doProgConf(u32 kind, u32 session);
  // sclCopyTask: the new task, or 0 with the error in *error.
  virtual u32 copyTask(u32 session, u32 task, u32* error);
  virtual void deleteTask(CConsoleTask* task);
  // The UI's current item (the UI keeps a copy; null: none).
  virtual void setCurrentItem(const TaskTreeItem* item);
  virtual const TaskTreeItem* currentItem();
  // Task names are edited in the list itself.
  virtual bool renameInPlace();
  // The edit-text dialog; true for OK.
  virtual bool editText(std::string* text);
  virtual void logRenamed(const std::string& oldName);
  virtual bool postToMainWindow(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l);
  // The program commands on this computer (resident console, diskette, update, defaults).
  virtual void programCommand(u32 command);
  // Runs a drag; what the drop did.
  virtual Qt::DropAction runDrag(QDrag* drag);
};
void SetTaskViewsHost(TaskViewsHost* host);
TaskViewsHost& taskViewsHost();

// The folder the dragged desktop entries are made in: private to this user (0700), made once,
// emptied and removed when the program ends.
std::string dragFolder();

class CViewTask : public CQuarnList {
 public:
  explicit CViewTask(QWidget* parent = nullptr);
  ~CViewTask() override;

  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l);
  virtual bool OnCommand(u32 command);
  virtual bool Reduced() const { return false; }

  void FillList();
  // The row's console task; null for no row.
  static CConsoleTask* TaskOf(const QTreeWidgetItem* row);
  QTreeWidgetItem* RowOf(const CConsoleTask* task) const;
  CConsoleTask* SelectedTask() const;
  // Makes a desktop entry of the selected task and offers it to a drag; the entry goes again
  // unless the drop moved it. The entry's path while it existed (empty when none was made).
  std::string DragSelected();
  // The preferred width of broadcast 9.
  int PreferredWidth() const;
  void TrackContextMenu(const QPoint& global);

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void startDrag(Qt::DropActions actions) override;
  void resizeEvent(QResizeEvent* e) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  virtual void BuildMenu(CQuarn32Menu* menu);

  void InsertRow(QTreeWidgetItem* row, CConsoleTask* task);
  void RemoveRow(QTreeWidgetItem* row);
  void RemoveAll();
  void SortRows();
  void RowChanged(u32 taskId, u32 session);
  void Selected(QTreeWidgetItem* row);
  void DefaultAction();
  void Rename();
  void LabelEdited(QTreeWidgetItem* row, const QString& text);
  void RefreshPopup(CConsoleTask* task);

  CQuarn32Menu* menu_ = nullptr;
  std::string controlName_;
  bool editing_ = false;
};

class CViewSimpleTasks : public CViewTask {
 public:
  explicit CViewSimpleTasks(QWidget* parent = nullptr);
  bool Reduced() const override { return true; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void BuildMenu(CQuarn32Menu* menu) override;
};

}  // namespace qn::console
