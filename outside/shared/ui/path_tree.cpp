// Folder trees of found objects: one item per path component, the item's full path kept in it.
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "client/sync/client_text.h"
#include "outside/shared/ui/qnshared_ui.h"

namespace {

constexpr int kFullNameRole = Qt::UserRole + 1;
constexpr int kPathTreeFolderImage = 20;

QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const QString& name) {
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == name) return parent->child(i);
  return nullptr;
}

}  // namespace

QN_API QTreeWidgetItem* SetPathIntoTree(QTreeWidget* tree, QTreeWidgetItem* local,
                                        QTreeWidgetItem* network, const char* path) {
  if (tree == nullptr || path == nullptr) return nullptr;
  const QString text = QString::fromUtf8(path);
  const bool far = text.startsWith("\\\\");
  QTreeWidgetItem* item = far ? network : local;
  if (item == nullptr) return nullptr;
  const CImageList* images = GetCommonImageList();
  // Components end at '/' on the file system and at '\' inside a container or a network path.
  int start = far ? 2 : 0;
  QTreeWidgetItem* deepest = nullptr;
  auto enter = [&](const QString& name, int fullLength) {
    QTreeWidgetItem* child = childNamed(item, name);
    if (child == nullptr) {
      child = new QTreeWidgetItem(item, QStringList{name});
      child->setIcon(0, images->icon(kPathTreeFolderImage));
      child->setData(0, kFullNameRole, text.left(std::min<int>(fullLength, text.size())));
    }
    item = deepest = child;
  };
  // The root folder is an item of its own, so that the files right in it have a folder too.
  if (!far && text.startsWith('/')) {
    enter("/", 1);
    start = 1;
  }
  for (int i = start; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (!end && text[i] != '/' && text[i] != '\\') continue;
    const QString name = text.mid(start, i - start);
    const int next = i + 1;
    if (!name.isEmpty()) enter(name, next);
    start = next;
  }
  return deepest;
}

QN_API std::string GetFullName(const QTreeWidgetItem* item) {
  return item ? item->data(0, kFullNameRole).toString().toStdString() : std::string();
}

QN_API QTreeWidgetItem* AddTreeItem(QTreeWidget* tree, u32 stringId, int image,
                                    QTreeWidgetItem* parent) {
  if (tree == nullptr) return nullptr;
  const QString text = QString::fromStdString(qn::languageString(stringId));
  auto* item = parent ? new QTreeWidgetItem(parent, QStringList{text})
                      : new QTreeWidgetItem(tree, QStringList{text});
  item->setIcon(0, GetCommonImageList()->icon(image));
  return item;
}
