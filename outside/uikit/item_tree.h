// CItemTree: the UI framework's explorer tree. Every item carries a TaskTreeItem record (kind,
// extra word, tip, object) that the tree owns; items are found by kind, object and extra word
// together. Subclasses override the hooks; each override calls the base first.
#pragma once
#include <QTreeWidget>
#include <map>
#include <memory>
#include <string>

#include "platform/win/types.h"

class QTreeWidgetItem;

struct TaskTreeItem {
  u32 kind = 0;
  u32 extra = 0;
  std::string tip;
  void* object = nullptr;
};

// Drag formats (MIME types) of the explorer's items: UTF-8 text ending in a zero byte.
inline constexpr char kClipTaskFormat[] = "application/x-quarn32-clip-task";
inline constexpr char kClipComputerFormat[] = "application/x-quarn32-clip-computer";
inline constexpr char kClipGroupFormat[] = "application/x-quarn32-clip-group";

class CItemTree : public QTreeWidget {
 public:
  explicit CItemTree(QWidget* parent = nullptr);
  ~CItemTree() override;

  // Runs OnCreate; -1 when it failed.
  int Create();
  // Runs OnDestroy; the owner deletes the tree afterwards.
  void Destroy();

  // A new last child of parent (null: a top item) with its record; image indexes the tree's
  // image list (-1 none).
  QTreeWidgetItem* AddTreeItem(QTreeWidgetItem* parent, const std::string& text, int image,
                               u32 kind, void* object, u32 extra, const std::string& tip,
                               bool bold);
  // Orders the children of parent (null: the top items): by kind, then by text without regard to
  // case.
  void SortChildren(QTreeWidgetItem* parent);
  // Moves item with its subtree under parent (null: the top); the moved item.
  QTreeWidgetItem* SetItemParent(QTreeWidgetItem* item, QTreeWidgetItem* parent);
  // Deletes item with its subtree and their records; null deletes every item.
  virtual void DeleteItem(QTreeWidgetItem* item);

  static TaskTreeItem* ItemRecord(const QTreeWidgetItem* item);
  // The first item (depth first) whose record matches kind, object and extra; null when none.
  QTreeWidgetItem* FindItem(u32 kind, const void* object, u32 extra) const;
  void SetImages(std::map<int, QIcon> images) { images_ = std::move(images); }

 protected:
  // Hooks. OnCreate answers 0 or -1.
  virtual int OnCreate();
  virtual void OnDestroy();
  virtual void OnSelchanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  // Starts dragging item: a task (0x701) carries its task path, a computer (0x20) and a group
  // (0x10) their item's text in the format of their kind; other items are not dragged.
  virtual void OnBeginDrag(QTreeWidgetItem* item);
  // The drag text of an item; empty when it is not dragged.
  virtual std::string DragText(QTreeWidgetItem* item, const char** format) const;

  void startDrag(Qt::DropActions supportedActions) override;

 private:
  void forgetRecords(QTreeWidgetItem* item);
  std::map<int, QIcon> images_;
};
