// The result lists: the findings of one folder of every task (CViewResultList, four columns), of
// one task (CViewResultList30) and of one task in one folder (CViewResultListEx), with the menu
// of actions on the selected findings.
//
// Rows hold only a record id; every cell (text, image, tip) is made when it is asked for, from
// the record resolved under the store's lock. A removed record resolves to nothing, so a row can
// never reach a freed record; its row goes on WM_FOUND_REMOVED or the next refill.
// UI thread only.
#pragma once
#include <QTreeWidgetItem>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "platform/ui/window_message.h"
#include "ui/console/layout/status_progress.h"
#include "ui/console/results/found_files.h"
#include "ui/console/results/view_links.h"
#include "ui/console/ui_messages.h"
#include "ui/forms/process_operation.h"
#include "ui/forms/quarn_list.h"
#include "ui/forms/results_job.h"

class CConsoleTask;
class CQuarn32Menu;

namespace console {

inline constexpr u32 kFoundStoredChange = 0x200000;  // WM_TASK_CHANGED_VIEW bits after an action

// Commands of the lists' menu (menu 13, popup 4).
inline constexpr u32 kCmdAccept = 4160, kCmdIgnore = 4161, kCmdDelete = 4162, kCmdRepair = 4163,
                     kCmdMove = 4164, kCmdScan = 4165, kCmdSave = 4166, kCmdCopy = 4167,
                     kCmdPrint = 4168, kCmdDetails = 4169, kCmdVirusInfo = 4170,
                     kCmdSelectAll = 4171, kCmdSelectNone = 4172, kCmdInvert = 4173;

// What the result views reach outside themselves; the defaults are the process's store, QnForms,
// QnShared and the UI object. Tests replace them.
class ResultViewsHost {
 public:
  virtual ~ResultViewsHost() = default;
  virtual CFoundFiles* store() { return g_pFoundFiles; }
  // The rights mask of the login on the task's server.
  virtual u32 rights(CConsoleTask* task);
  // Whether the task's server forbids deleting or moving new files.
  virtual bool noNewFileActions(CConsoleTask* task);
  // The client settings word at an offset of QnShared's settings record (0 without settings).
  virtual u32 clientSettings(u32 offset);
  // The results dialog over the disabled user interface.
  virtual u32 processResults(const FoundItemArray& items, u32 kind, u32 flags, QWidget* owner,
                             FolderCollector collector, ItemMaker maker, std::uintptr_t value);
  virtual u32 processOperation(const ProcessOperationRequest& request);
  virtual bool details(const FoundItemArray& items, QWidget* owner);
  // Virus information: the virus views show the virus (name: 48 bytes, zero-padded).
  virtual void showVirus(const char* name);
  // A new record a scan again found: WM_FOUND_ADDED to the task's views (any thread).
  virtual void foundAdded(CConsoleTask* task, u32 id);
  // WM_TASK_CHANGED_VIEW with bits to the task's progress views (the UI object's without task).
  virtual void taskChanged(CConsoleTask* task, u32 bits);
  virtual void statusProgress(u32 w, u32 l) { qn::console::StatusProgress::Report(w, l); }
  // A question of the UI object (6 yes) and its error box.
  virtual int confirm(u32 kind, const std::string& text);
  virtual void errorMessage(u32 code, u32 stringId, const std::string& text);
  // Posts to the main window; false when there is none.
  virtual bool postToMainWindow(u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
  // The server's computer name when it is not this computer, else empty.
  virtual std::string remoteComputer(CConsoleTask* task);
  virtual void beep();
};
// Removes a record from the store after telling the views of its task (the lists let go of its
// row first).
void RemoveFound(CFoundFiles& store, u32 id);

// The process's host (null: the defaults).
void SetResultViewsHost(ResultViewsHost* host);
ResultViewsHost& resultViewsHost();

class CViewResultList : public CQuarnList {
 public:
  explicit CViewResultList(QWidget* parent = nullptr);
  ~CViewResultList() override;

  // The message handling of the view (also reached through posted and sent window messages).
  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
  // A command of the menu, the keys or the parent; false when the view does not handle it.
  bool OnCommand(u32 command);

  virtual void Refill();
  virtual void Sort(u32 key);
  // The texts, image and tip of a row's cell (empty once the record has gone).
  QVariant CellData(u32 id, int column, int role) const;

  // For the owner and the tests.
  int ColumnCount() const { return columns_; }
  u32 EnableMask() const { return enableMask_; }
  int SortKey() const { return sortKey_; }
  u32 RowId(int row) const;
  int RowOf(u32 id) const;
  const std::string& Folder() const { return folder_; }
  CConsoleTask* Task() const { return task_; }
  // The report kind of print, copy and save.
  u32 ReportKind() const { return columns_ == 4 ? 4 : 3; }
  // Builds the context menu items into menu (view broadcast 10).
  void BuildMenu(CQuarn32Menu* menu);
  void SetMinColumnWidth(int width) { minColumnWidth_ = width; }
  // Rebuilds the enabled actions from the selection.
  void UpdateEnableMask();
  // Shows the context menu at a point of the viewport.
  void ContextMenuAt(const QPoint& point);

  // The result callback of the results dialog: a finding of a scan again, stored for the task
  // of the processed item (userValue is the view, unused).
  static FoundItem* OnRescanResult(const MessageBody* result, const u32* callerRecord,
                                   std::uintptr_t userValue);

 protected:
  enum class Kind { Folder4, Task3, TaskFolder3 };
  CViewResultList(QWidget* parent, Kind kind, CConsoleTask* task);

  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void showEvent(QShowEvent* e) override;

  // Whether a stored record belongs in this list (under the store's lock).
  bool Shows(const FoundRecord& r) const;
  void Append(u32 id);
  void RemoveRows();
  void FoundAdded(u32 id);
  void ShowFolder(const char* folder);
  void SetWidths();
  void SelectRows(int how);
  void ProcessSelection(u32 kind, u32 flags);
  void RunOperation(u32 operation);
  void ShowDetails();
  void ShowVirus();
  void HeaderClicked(int column);
  void UpdateMenu();
  std::string ControlName() const;
  // The selected rows' ids, first row first.
  std::vector<u32> SelectedIds() const;

  Kind kind_;
  int columns_;
  bool nameOnly_;
  std::string folder_;
  bool hasFolder_ = false;  // the 2.0 and Ex lists stay empty until a folder is chosen
  CConsoleTask* task_ = nullptr;
  int sortKey_ = -1;
  int minColumnWidth_ = 60;
  bool useDefaultWidths_ = false;
  bool widthsWhenShown_ = false;  // default widths wait for the list's laid-out width
  CQuarn32Menu* menu_ = nullptr;
  u32 enableMask_ = 0;
  bool userSelected_ = false;
  std::unordered_map<u32, QTreeWidgetItem*> rows_;
  TaskViewLinks links_;  // the tasks the four-column list is a view of
};

class CViewResultList30 : public CViewResultList {
 public:
  CViewResultList30(CConsoleTask* task, QWidget* parent = nullptr);

 protected:
  CViewResultList30(CConsoleTask* task, QWidget* parent, Kind kind);
};

class CViewResultListEx : public CViewResultList30 {
 public:
  CViewResultListEx(CConsoleTask* task, QWidget* parent = nullptr);
};

}  // namespace console
