/*
 * Builds a tree widget whose items hold the address of a heap record in their user data, so that
 * searching, sorting and dragging go by the record and not by the label alone. AddTreeItem makes
 * both, and forgetRecords frees the records of a subtree just before DeleteItem or the destructor
 * lets its items go. Qt knows nothing of the records, so items have to leave through DeleteItem
 * for theirs to be freed. A drag runs from startDrag through OnBeginDrag to DragText, which
 * chooses text and format.
 */
#include "outside/uikit/item_tree.h"

#include <QDrag>
#include <QFont>
#include <QMimeData>
#include <algorithm>

#include "outside/uikit/task.h"

namespace {

constexpr int kRecordRole = Qt::UserRole + 1;
constexpr u32 kItemGroup = 0x10, kItemComputer = 0x20, kItemTask = 0x701;

// Items order by kind, then by text without regard to case. Sorting in place through the model
// keeps the current item, the selection, the expanded branches and an open editor where they are.
class TreeNode : public QTreeWidgetItem {
 public:
  // The text counts only between equal kinds: an item of kind 0x501 named "Z" stands before one of
  // kind 0x701 named "A". An item without a record sorts as kind 0.
  bool operator<(const QTreeWidgetItem& other) const override {
    const TaskTreeItem* ra = CItemTree::ItemRecord(this);
    const TaskTreeItem* rb = CItemTree::ItemRecord(&other);
    const u32 ka = ra ? ra->kind : 0, kb = rb ? rb->kind : 0;
    if (ka != kb) return ka < kb;
    return text(0).compare(other.text(0), Qt::CaseInsensitive) < 0;
  }
};

}  // namespace

CItemTree::CItemTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  // The lambda runs when the signal fires, not during construction, so its virtual call reaches a
  // subclass's override.
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
            OnSelchanged(current, previous);
          });
}

CItemTree::~CItemTree() {
  // Records go with their items; the base class deletes the items themselves.
  for (int i = 0; i < topLevelItemCount(); ++i) forgetRecords(topLevelItem(i));
}

int CItemTree::Create() { return OnCreate(); }

void CItemTree::Destroy() { OnDestroy(); }

int CItemTree::OnCreate() {
  setDragEnabled(true);
  setAcceptDrops(true);
  return 0;
}

void CItemTree::OnDestroy() {}

void CItemTree::OnSelchanged(QTreeWidgetItem*, QTreeWidgetItem*) {}

TaskTreeItem* CItemTree::ItemRecord(const QTreeWidgetItem* item) {
  if (item == nullptr) return nullptr;
  return reinterpret_cast<TaskTreeItem*>(item->data(0, kRecordRole).value<quintptr>());
}

QTreeWidgetItem* CItemTree::AddTreeItem(QTreeWidgetItem* parent, const std::string& text, int image,
                                        u32 kind, void* object, u32 extra, const std::string& tip,
                                        bool bold) {
  auto record = std::make_unique<TaskTreeItem>();
  record->kind = kind;
  record->extra = extra;
  record->tip = tip;
  record->object = object;
  auto* item = new TreeNode();
  item->setText(0, QString::fromStdString(text));
  // The item now holds the record as a bare address, which nothing frees by itself; that is left
  // to forgetRecords.
  item->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(record.release())));
  if (!tip.empty()) item->setToolTip(0, QString::fromStdString(tip));
  if (auto it = images_.find(image); it != images_.end()) item->setIcon(0, it->second);
  if (bold) {
    QFont font = item->font(0);
    font.setBold(true);
    item->setFont(0, font);
  }
  if (parent != nullptr)
    parent->addChild(item);
  else
    addTopLevelItem(item);
  return item;
}

void CItemTree::SortChildren(QTreeWidgetItem* parent) {
  (parent != nullptr ? parent : invisibleRootItem())->sortChildren(0, Qt::AscendingOrder);
}

QTreeWidgetItem* CItemTree::SetItemParent(QTreeWidgetItem* item, QTreeWidgetItem* parent) {
  if (item == nullptr || item == parent) return item;
  // An item cannot go below itself.
  for (QTreeWidgetItem* up = parent; up != nullptr; up = up->parent())
    if (up == item) return item;
  // Taking the item out of the tree loses its expanded state and its place as current item, so
  // both are noted first and put back once it hangs under the new parent. It arrives there as the
  // last child; nothing is sorted here.
  const bool wasCurrent = currentItem() == item;
  const bool expanded = item->isExpanded();
  QTreeWidgetItem* from = item->parent() != nullptr ? item->parent() : invisibleRootItem();
  from->removeChild(item);
  (parent != nullptr ? parent : invisibleRootItem())->addChild(item);
  item->setExpanded(expanded);
  if (wasCurrent) setCurrentItem(item);
  return item;
}

void CItemTree::forgetRecords(QTreeWidgetItem* item) {
  for (int i = 0; i < item->childCount(); ++i) forgetRecords(item->child(i));
  delete ItemRecord(item);
  // With the role cleared, ItemRecord answers null for this item instead of the address of a freed
  // record.
  item->setData(0, kRecordRole, QVariant());
}

// The null case calls the virtual method for one top item at a time, so a subclass's override runs
// for each of them.
void CItemTree::DeleteItem(QTreeWidgetItem* item) {
  if (item == nullptr) {
    while (topLevelItemCount() > 0) DeleteItem(topLevelItem(0));
    return;
  }
  forgetRecords(item);
  delete item;
}

QTreeWidgetItem* CItemTree::FindItem(u32 kind, const void* object, u32 extra) const {
  std::vector<QTreeWidgetItem*> stack;
  // Items are pushed last to first so that the first is popped first. Children land above their
  // parent's siblings on the stack, so a whole branch is searched before the next one.
  for (int i = topLevelItemCount() - 1; i >= 0; --i) stack.push_back(topLevelItem(i));
  while (!stack.empty()) {
    QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    const TaskTreeItem* record = ItemRecord(item);
    if (record && record->kind == kind && record->object == object && record->extra == extra)
      return item;
    for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
  }
  return nullptr;
}

// Sets the format only for the three kinds that can be dragged, so the caller starts it at null. A
// task item without an object falls back to its label.
std::string CItemTree::DragText(QTreeWidgetItem* item, const char** format) const {
  const TaskTreeItem* record = ItemRecord(item);
  if (record == nullptr) return std::string();
  switch (record->kind) {
    case kItemTask:
      *format = kClipTaskFormat;
      return record->object ? static_cast<const CTask*>(record->object)->CreateIdName()
                            : item->text(0).toStdString();
    case kItemComputer:
      *format = kClipComputerFormat;
      return item->text(0).toStdString();
    case kItemGroup:
      *format = kClipGroupFormat;
      return item->text(0).toStdString();
    default:
      return std::string();
  }
}

void CItemTree::OnBeginDrag(QTreeWidgetItem* item) {
  const char* format = nullptr;
  std::string text = DragText(item, &format);
  if (text.empty() || format == nullptr) return;
  auto* data = new QMimeData();
  // The extra byte takes in the closing zero: "Office" is sent as 7 bytes.
  data->setData(format, QByteArray(text.c_str(), static_cast<int>(text.size() + 1)));
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->setPixmap(visualItemRect(item).isValid() ? viewport()->grab(visualItemRect(item))
                                                 : QPixmap());
  drag->exec(Qt::MoveAction | Qt::CopyAction);
}

// Replaces Qt's own drag, which would offer the items in its internal format. The actions passed
// in are ignored, as OnBeginDrag names its own.
void CItemTree::startDrag(Qt::DropActions) {
  if (QTreeWidgetItem* item = currentItem()) OnBeginDrag(item);
}
