/*
 * Keeps a tree widget's columns in proportion to its viewport width by filtering the events of the
 * list's and the header's viewports. A viewport resize reads the section sizes into columns_,
 * redistributes them and writes them back. A left press near a divider begins a drag, during which
 * sectionResized passes the new width on until the button is released. While the setting is off or
 * no columns are set up, events go through untouched.
 */
#include "ui/common/proportional_list.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>
#include <QTreeWidget>

#include "outside/shared/config_info.h"

namespace {
// Settings word +24 bit 4: list columns follow the list's width.
constexpr u32 kInterfaceWord = 24;
constexpr u32 kProportionalBit = 0x10;
}  // namespace

ProportionalListCtrl::ProportionalListCtrl(QTreeWidget* list) : QObject(list), list_(list) {
  // The viewport is resized after the list's own handling: its width is the one to share.
  list_->viewport()->installEventFilter(this);
  list_->header()->viewport()->installEventFilter(this);
  // Only the section being dragged counts: dragged() is -1 outside a drag and so matches no
  // section, and widths set by writeHeader() are skipped through changing_.
  connect(list_->header(), &QHeaderView::sectionResized, this, [this](int c, int, int width) {
    if (changing_ || !enabled() || c != columns_.dragged()) return;
    readHeader();
    columns_.dragTo(width, list_->viewport()->width());
    writeHeader();
    list_->viewport()->update();
  });
}

bool ProportionalListCtrl::enabled() {
  return g_pConfigData && g_pConfigData->IsFlags(kInterfaceWord, kProportionalBit);
}

void ProportionalListCtrl::Setup(int columns, u32 headerId) {
  // A count of 0 makes eventFilter() pass every event on.
  count_ = std::max(columns, 0);
  headerId_ = headerId;
  list_->header()->setProperty("controlId", headerId);
  list_->header()->setStretchLastSection(false);
  readHeader();
  columns_.setup(columns_.widths());
}

void ProportionalListCtrl::readHeader() {
  std::vector<int> widths(static_cast<size_t>(count_));
  for (int i = 0; i < count_; ++i) widths[i] = list_->header()->sectionSize(i);
  if (columns_.count() != count_) columns_.setup(widths);
  else columns_.widths() = widths;
}

void ProportionalListCtrl::writeHeader() {
  // resizeSection() emits sectionResized while this loop still runs; without the flag the handler
  // would read a half-written header back into columns_.
  changing_ = true;
  for (int i = 0; i < count_; ++i) list_->header()->resizeSection(i, columns_.widths()[i]);
  changing_ = false;
}

void ProportionalListCtrl::redistribute(int from) {
  readHeader();
  columns_.redistribute(from, list_->viewport()->width());
  writeHeader();
}

// The column whose right divider is under x (the header's resize grip), -1 when none.
int ProportionalListCtrl::dividerAt(int x) const {
  const QHeaderView* h = list_->header();
  const int grip = h->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, h);
  // With a grip of 4 and a right edge at 100, x from 96 to 104 gives this column. Where grips
  // overlap, as around a column of width 0, the leftmost column wins.
  for (int i = 0; i < count_; ++i) {
    const int right = h->sectionViewportPosition(i) + h->sectionSize(i);
    if (x >= right - grip && x <= right + grip) return i;
  }
  return -1;
}

bool ProportionalListCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (!enabled() || count_ == 0) return QObject::eventFilter(watched, event);
  if (watched == list_->viewport() && event->type() == QEvent::Resize) {
    redistribute(-1);
  } else if (watched == list_->header()->viewport()) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const int column = dividerAt(mouse->position().toPoint().x());
      if (type == QEvent::MouseButtonDblClick) {
        // Returning true keeps the double click from the header, so it cannot resize the last
        // column.
        if (column == count_ - 1) return true;
      } else if (mouse->button() == Qt::LeftButton && column >= 0) {
        readHeader();
        // The last column takes what the others leave; its divider does not move.
        if (!columns_.beginDrag(column)) return true;
      }
    } else if (type == QEvent::MouseButtonRelease && columns_.dragged() >= 0) {
      columns_.endDrag();
      list_->viewport()->update();
    }
  }
  return QObject::eventFilter(watched, event);
}
