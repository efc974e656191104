/*
 * Selects tree items by the first letters typed. The event filter passes the tree's key presses to
 * key(), which extends or restarts the text in typed_ by the events' timestamps and then walks the
 * open items, wrapping at the end, until one begins with that text.
 */
#include "ui/common/tree_type_ahead.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>

namespace qnui {

TreeTypeAhead::TreeTypeAhead(QTreeWidget* tree) : QObject(tree), tree_(tree) {
  tree->installEventFilter(this);
}

bool TreeTypeAhead::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tree_ && event->type() == QEvent::KeyPress)
    return key(*static_cast<QKeyEvent*>(event));
  return false;
}

bool TreeTypeAhead::key(const QKeyEvent& key) {
  const QString text = key.text();
  // The tree's own keys: open, close and open all below.
  if (key.key() == Qt::Key_Plus || key.key() == Qt::Key_Minus || key.key() == Qt::Key_Asterisk)
    return false;
  if (text.isEmpty() ||
      key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
    return false;
  for (const QChar c : text)
    if (!c.isPrint()) return false;
  const quint64 at = key.timestamp();
  // Testing at >= typedAt_ first keeps the unsigned subtraction from wrapping when a timestamp is
  // older than the last one.
  const bool joined = !typed_.isEmpty() && at >= typedAt_ &&
                      at - typedAt_ <= static_cast<quint64>(QApplication::keyboardInputInterval());
  typedAt_ = at;
  typed_ = joined ? typed_ + text : text;
  QTreeWidgetItem* current = tree_->currentItem();
  // A new search starts below the current item; one key repeated steps through its matches.
  const bool sameKey = typed_.count(typed_.front()) == typed_.size();
  const QString wanted = sameKey ? QString(typed_.front()) : typed_;
  QTreeWidgetItem* first = tree_->topLevelItem(0);
  // A longer text tries the current item again: after R has picked "Run options", "Re" fails there
  // and moves on to "Report".
  QTreeWidgetItem* item = current;
  if (!item)
    item = first;
  else if (!joined || sameKey)
    item = tree_->itemBelow(item) ? tree_->itemBelow(item) : first;
  // An empty tree gives a null item and skips the loop; otherwise the walk ends after one full
  // round.
  for (QTreeWidgetItem* start = item; item;) {
    if (item->text(0).startsWith(wanted, Qt::CaseInsensitive)) {
      tree_->setCurrentItem(item);
      tree_->scrollToItem(item);
      break;
    }
    item = tree_->itemBelow(item) ? tree_->itemBelow(item) : first;
    if (item == start) break;
  }
  // The key is consumed even without a match, so the tree's own keyboard search does not run as
  // well.
  return true;
}

}  // namespace qnui
