// The folder trees of the findings: CViewResultTree (every task's findings under "Desktop") and
// CViewResultTreeEx (one task's, in its results tab). Choosing a folder shows it in the result
// lists; the menu runs the results dialog's actions on a folder and everything below it.
// UI thread only.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/window_message.h"
#include "ui/console/results/found_files.h"
#include "ui/console/results/view_links.h"
#include "ui/console/ui_messages.h"
#include "ui/forms/quarn_list.h"

class CConsoleTask;
class CQuarn32Menu;

namespace console {

// Commands of the tree's menu (menu 12, popup 3).
inline constexpr u32 kCmdExpandAll = 4176, kCmdCollapseAll = 4177, kCmdSortTree = 4178,
                     kCmdFolderAccept = 4179, kCmdFolderIgnore = 4180, kCmdFolderDelete = 4181,
                     kCmdFolderMove = 4182, kCmdFolderRepair = 4183, kCmdFolderScan = 4184,
                     kCmdTreeCopy = 4185, kCmdTreePrint = 4186, kCmdTreeDetails = 4187;

// The tree folder of a finding: its display name up to and with the last separator; a special
// object outside a container has "\\computer" on a remote server and none on this one.
std::string TreeFolderOf(const FoundRecord& record, const std::string& remoteComputer);
std::string TreeFolderOf(bool special, const std::string& plain, const std::string& remote);

// A record's tree folder, taken under the store's lock and finished outside it.
class FolderOfRecord {
 public:
  FolderOfRecord() = default;
  explicit FolderOfRecord(const FoundRecord& r);
  std::string path() const;

 private:
  CConsoleTask* task_ = nullptr;
  bool special_ = false;
  std::string plain_;
};

class CViewResultTree : public CQuarnTree {
 public:
  explicit CViewResultTree(QWidget* parent = nullptr);
  ~CViewResultTree() override;

  plat::ui::LRESULT OnMessage(u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
  // A command of the menu or the keys; false when the tree forwarded it to its parent.
  bool OnCommand(u32 command);

  virtual void Refill();
  // Appends the ids of the records of an item's folder and of its subtree.
  virtual void Collect(QTreeWidgetItem* item, std::vector<u32>* ids, u32* flags);
  // Deletes the folder items under item (and item) that no longer hold findings; true when the
  // item went (the fixed items never go).
  virtual bool RemoveEmpty(QTreeWidgetItem* item);

  QTreeWidgetItem* Desktop() const { return desktop_; }
  QTreeWidgetItem* LocalRoot() const { return local_; }
  QTreeWidgetItem* NetworkRoot() const { return network_; }
  void BuildMenu(CQuarn32Menu* menu);
  void ContextMenuAt(const QPoint& point);

 protected:
  CViewResultTree(QWidget* parent, CConsoleTask* task);

  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

  // Whether a record belongs to this tree (under the store's lock).
  bool Takes(const FoundRecord& r) const { return !task_ || r.task == task_; }
  void AddFolder(const std::string& path);
  void FolderAction(u32 kind);
  void ForAllBelowRoots(void (*fn)(QTreeWidgetItem*));
  void FolderChosen();
  u32 SizeRequest() const;

  CConsoleTask* task_ = nullptr;
  QTreeWidgetItem* desktop_ = nullptr;
  QTreeWidgetItem* local_ = nullptr;
  QTreeWidgetItem* network_ = nullptr;
  std::string lastPath_;
  CQuarn32Menu* menu_ = nullptr;
  TaskViewLinks links_;  // the tasks the tree of every task is a view of
};

class CViewResultTreeEx : public CViewResultTree {
 public:
  CViewResultTreeEx(CConsoleTask* task, QWidget* parent = nullptr);
};

}  // namespace console
