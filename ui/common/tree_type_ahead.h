#pragma once

#include <QObject>
#include <QString>

class QKeyEvent;
class QTreeWidget;

namespace qnui {

// A tree's type-ahead: keys typed within the input interval of each other search as one text
// among the open items, from the current one on. The interval is taken between the key presses
// themselves (the events' times), not between their handling: on a busy machine the keys of one
// name may be handled far apart, and those of two names typed a second apart back to back.
// A new search starts below the current item, one key repeated steps through its matches, no
// match leaves the current item; the tree's +, - and * keep their meaning.
class TreeTypeAhead : public QObject {
 public:
  // Watches the tree's keys for as long as the tree lives.
  explicit TreeTypeAhead(QTreeWidget* tree);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool key(const QKeyEvent& key);

  QTreeWidget* tree_;
  QString typed_;        // the keys of the current search
  quint64 typedAt_ = 0;  // when its last key was pressed (the event's time, in ms)
};

}  // namespace qnui
