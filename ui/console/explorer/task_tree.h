// CTaskTree: the explorer pane. A tree of computer groups, computers, the special items of a
// logged-in computer and its tasks, built from QnShared's lists and kept current by the server
// client's notices (WM_SERVER_ITEM, WM_TASK_LIST_CHANGED). Selecting an item makes it the UI's
// current item; the tree adds three popups to the UI's menu and runs their commands, and it takes
// drops of tasks (a copy), computers (a new group) and groups (a new parent).
//
// UI thread only. QnShared's lists are walked under their locks; nothing waits for a server while
// holding one. The item records of tasks hold a reference on their task record.
#pragma once
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "outside/uikit/item_tree.h"
#include "platform/ui/window_message.h"
#include "ui/console/explorer/task_tree_rules.h"

class CConsoleTask;
class CQuarn32Menu;
class QMimeData;
class QMenu;
class QAction;
struct SConfigurationData;

namespace qn::console {

class TaskCopyHost;

// What the explorer reaches outside itself: settings, the user, the servers, the UI object.
// The defaults reach the real ones; tests replace them and record.
class TaskTreeHost {
 public:
  virtual ~TaskTreeHost() = default;
  virtual void beep();
  virtual void beginWaitCursor();
  virtual void endWaitCursor();
  virtual bool networkView();    // all known computers and the groups are shown
  virtual bool specialItems();   // the three special items are always shown
  virtual bool renameInPlace();  // task names are edited in the tree
  virtual bool tcpip();          // TCPIPInitialized
  virtual bool osAdmin();
  virtual bool memoryTestAvailable();
  // A question of the UI framework: 6 yes.
  virtual int confirm(u32 kind, const std::string& text);
  // An error box (nothing for 0 and ERROR_QN_CANCELLED).
  virtual void errorMessage(u32 code, u32 stringId, const std::string& name);
  virtual void info(u32 stringId, QWidget* owner);
  virtual u32 connectServer(_SComputer* computer, bool quiet);
  virtual u32 disconnectServer(_SComputer* computer);
  // dlgEditText: IDOK (1) when confirmed.
  virtual u32 editText(std::string* text, u32 titleStringId);
  // The group dialog: 0 confirmed, ERROR_QN_CANCELLED, or an error.
  virtual u32 groupDialog(_GROUP* group, bool create);
  // Shows menu at a screen point; the chosen action or null.
  virtual QAction* trackMenu(QMenu* menu, const QPoint& at);
  virtual u32 doTaskConfig(SConfigurationData* data);
  virtual u32 doProgConf(u32 kind, u32 session);
  virtual void setCurrentItem(TaskTreeItem* item);
  virtual const TaskTreeItem* currentItem();
  virtual u32 copyTask(u32 session, u32 task);  // sclCopyTask: the new task or 0
  virtual u32 deleteTask(CConsoleTask* task);
  virtual void showTask(CConsoleTask* task);
  virtual void switchToSimple();
  virtual u32 updateNow(u32 session);
  virtual u32 residentConsole(_SComputer* computer);
  // The UI manager's floppy repair and factory settings, queued to the main window (the settings
  // take the explorer down): 0 once queued.
  virtual u32 repairBoot(_SComputer* computer);
  virtual u32 factorySettings();
  virtual u32 createDatabase(_SComputer* computer);
  // Asks the computer's address and a login (comFarIdentify) and logs in there.
  virtual u32 blindLogin();
  // comCheckSimpleResTask: ERROR_QN_CANCELLED when the task of that name may not be renamed.
  virtual u32 checkSimpleResTask(const std::string& name);
  virtual void storeUiKind();
  // Logs the group's computers in (anonymously, or with the user's answers).
  virtual u32 groupLogin(_GROUP* group, bool anonymous);
  virtual void postToItemViews(u32 message, plat::ui::WPARAM wParam);
  virtual void logRenamed(const std::string& oldName);
  // The memory test's wait step: runs the event loop for about ms milliseconds.
  virtual void pause(int ms);
};

class CTaskTree : public CItemTree {
 public:
  // host may be null (the defaults); it must outlive the tree.
  explicit CTaskTree(QWidget* parent = nullptr, TaskTreeHost* host = nullptr);
  ~CTaskTree() override;

  void BuildTaskItems();
  void BuildComputerItems();
  void BuildGroupItems();
  QTreeWidgetItem* AddGroup(_GROUP* group);
  QTreeWidgetItem* AddComputer(_SComputer* computer);
  // Adds or refreshes a task's item; whether it has one.
  bool AddTask(CConsoleTask* task, QTreeWidgetItem* item = nullptr);
  void DeleteItem(QTreeWidgetItem* item) override;
  void DeleteChildren(QTreeWidgetItem* item);
  void MoveComputersToRoot(QTreeWidgetItem* item);
  QTreeWidgetItem* FindItemDeep(u32 kind, const void* object) const {
    return FindItem(kind, object, 0);
  }

  void UpdateMenuState();
  u32 ComputerMenuMask(const _SComputer* computer) const;
  void TrackContextMenu(const QPoint& screenPoint);
  void OnCommand(u32 command);
  void DefaultAction();
  void Rename();
  // The end of in-place editing of a task item (text the typed label); false when refused.
  bool EndLabelEdit(QTreeWidgetItem* item, const std::string& text);

  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
  void OnServerItem(u32 code, _SComputer* computer);
  void OnTaskListChanged(u32 task, u32 session);
  void OnViewBroadcast(u32 code, plat::ui::LPARAM value);

  // Drops (the data of one of the three formats, the point in viewport coordinates): whether
  // something was done.
  bool DropTask(const std::string& path, const QPoint& at);
  bool DropComputer(const std::string& name, const QPoint& at);
  bool DropGroup(const std::string& name, const QPoint& at);

  TaskTreeItem* Current() const { return current_; }
  CQuarn32Menu* Menu() const { return menu_; }
  TaskTreeHost& Host() const { return *host_; }
  // The copy workers still running (tests wait for them).
  int RunningCopies() const;
  // What the copy workers use instead of the console's own (tests); null restores it.
  void SetCopyHost(TaskCopyHost* host) { copyHost_ = host; }

  // Special tasks of a computer by name: the console task (with a reference on its record when
  // found) or null.
  static CConsoleTask* FindSpecialTask(const _SComputer* computer, const char* name);
  void StopSpecialTask(const char* name);

 protected:
  int OnCreate() override;
  void OnDestroy() override;
  void OnSelchanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) override;
  // A computer carries its name, not its item's text with " (local)" or " (logged)".
  std::string DragText(QTreeWidgetItem* item, const char** format) const override;

  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  struct CopyWorkers;
  QTreeWidgetItem* childOf(QTreeWidgetItem* parent, u32 kind, const void* object) const;
  void refreshSpecial(QTreeWidgetItem* computerItem, _SComputer* computer, u32 kind, bool wanted,
                      int image);
  void setItemLook(QTreeWidgetItem* item, const std::string& text, int image);
  _SComputer* CurrentComputer() const;
  _GROUP* CurrentGroup() const;
  CConsoleTask* CurrentTask() const;
  void refreshComputerPopup(QTreeWidgetItem* item, _SComputer* computer);
  void refreshTaskPopup(CConsoleTask* task);
  void makeCurrent(QTreeWidgetItem* item);
  u32 specialKindMask(u32 kind, _SComputer* computer) const;
  // Whether renaming the task was refused as the simple console's resident one.
  bool simpleResidentRefused(CConsoleTask* task);

  // Handlers.
  void Run();
  void Stop();
  void PauseContinue();
  void RemoveResults();
  void AddNew();
  void Edit();
  void CreateCopy();
  void Show();
  void LoginCommand(u32 command);
  void TestMemory();
  void Settings(u32 command);
  void GroupCreate();
  void GroupEdit();
  void GroupRemove();
  void GroupLogout();
  void moveMembersUnder(_GROUP* group, QTreeWidgetItem* groupItem);

  // Drop helpers.
  QTreeWidgetItem* hit(const QPoint& at) const;
  _GROUP* targetGroup(QTreeWidgetItem* item, bool* ok) const;
  int dropAnswer(const QMimeData* data, const QPoint& at);
  // Marks the item a drop would land on (null: none).
  void setDropHighlight(QTreeWidgetItem* item);

  TaskTreeHost* host_;
  std::unique_ptr<TaskTreeHost> ownHost_;
  TaskTreeItem* current_ = nullptr;
  CQuarn32Menu* menu_ = nullptr;
  QTreeWidgetItem* dropHighlight_ = nullptr;  // the item marked as the drop's target
  std::string editOldName_;
  bool destroying_ = false;
  std::unique_ptr<CopyWorkers> copies_;
  TaskCopyHost* copyHost_ = nullptr;
};

// The text of dropped data: at most limit bytes up to the first zero byte, valid UTF-8; false
// when it is empty, longer or not UTF-8.
bool droppedText(const QByteArray& data, size_t limit, std::string* out);

}  // namespace qn::console
