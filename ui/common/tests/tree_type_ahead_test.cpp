#include "ui/common/tree_type_ahead.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>
#include <string>
#include <utility>
#include <vector>

namespace {

QTreeWidgetItem* named(QTreeWidget& tree, const QString& text) {
  const QList<QTreeWidgetItem*> found = tree.findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.front();
}

// A settings dialog's page tree: the keys of two names typed a second apart, handled back to
// back by a busy window, are two searches; one name's keys pressed together are one, however late
// each is handled.
TEST(TreeTypeAhead, KeysJoinByWhenTheyWerePressed) {
  QTreeWidget tree;
  auto* general = new QTreeWidgetItem(&tree, QStringList{"General"});
  for (const char* page : {"Task kind", "Areas", "Engines"})
    new QTreeWidgetItem(general, QStringList{page});
  for (const char* page : {"Run options", "Exclusions", "Report", "Archives"})
    new QTreeWidgetItem(&tree, QStringList{page});
  tree.expandAll();
  new qnui::TreeTypeAhead(&tree);
  struct Case {
    const char* from;
    std::vector<std::pair<std::string, int>> names;  // each name and when its keys were pressed
    const char* picked;
  };
  const Case cases[] = {
      {"General", {{"Areas", 0}, {"Report", 1000}}, "Report"},
      {"Areas", {{"Report", 0}}, "Report"},  // past "Run options", which a lone R would pick
      {"Areas", {{"Report", 0}, {"Areas", 1000}}, "Areas"},
      {"Report", {{"a", 0}, {"a", 100}}, "Areas"},  // one key repeated steps through its matches
      {"Report", {{"zzz", 0}}, "Report"},           // no match keeps the current item
      {"Report", {{"+", 0}}, "Report"},             // the tree's own key
  };
  quint64 start = 100000;
  for (const Case& c : cases) {
    tree.setCurrentItem(named(tree, c.from));
    for (const auto& [name, after] : c.names) {
      quint64 at = start + after;
      for (const char ch : name) {
        QKeyEvent key(QEvent::KeyPress, ch == '+' ? Qt::Key_Plus : Qt::Key_unknown, Qt::NoModifier,
                      QString(QChar(ch)));
        key.setTimestamp(at += 40);
        QApplication::sendEvent(&tree, &key);
      }
    }
    start += 10000;
    ASSERT_NE(tree.currentItem(), nullptr);
    EXPECT_EQ(tree.currentItem()->text(0).toStdString(), c.picked)
        << c.from << " " << c.names[0].first;
  }
}

}  // namespace
