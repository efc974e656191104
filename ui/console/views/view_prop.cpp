/*
 * Keeps a two-column list in step with the console's current item. Messages pass through event()
 * to OnMessage(): a new item is stored in item_ and rebuilds the labels, while task notices refill
 * only the values their bit mask names. Rebuild() has to come before Fill(), because Fill() finds
 * its rows through the rowIndex_ that Rebuild() sets. Both measure text, and FitValueColumn()
 * shares out the viewport from those widths.
 */
#include "ui/console/views/view_prop.h"

#include <QHeaderView>
#include <QMouseEvent>

#include "client/sync/client_text.h"
#include "core/server_cfg.h"
#include "outside/uikit/item_tree.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/results/view_links.h"
#include "ui/console/server/console_task.h"
#include "ui/console/ui_messages.h"

namespace qn::console {

CViewProp::CViewProp(QWidget* parent) : CQuarnList(parent) {
  setObjectName("CViewProp");
  rowIndex_.fill(-1);
  setColumnCount(2);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setColumnWidth(0, 0);
  setColumnWidth(1, 0);
  header()->setStretchLastSection(false);
  if (g_pUI) g_pUI->AddView(1, this);
  Rebuild();
  // An item may have been chosen before this view existed, so it is fetched once here and sent
  // down the same path as a later change.
  const TaskTreeItem* current = consoleUI() ? consoleUI()->CurrentItem() : nullptr;
  OnMessage(WM_CURRENT_ITEM, 0, reinterpret_cast<plat::ui::LPARAM>(current));
}

CViewProp::~CViewProp() {
  if (g_pUI) g_pUI->RemView(1, this);
}

// Asked afresh at each use; should the answer change after a Rebuild(), Fill() skips values that
// have no row.
bool CViewProp::Tcpip() const { return qnscfgIsFlags(SrvFlag::TCPIPInitialized); }

bool CViewProp::event(QEvent* e) {
  return ::console::handleWindowMessage(e, *this) || CQuarnList::event(e);
}

plat::ui::LRESULT CViewProp::OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  switch (message) {
    case WM_CURRENT_ITEM: {
      const auto* item = reinterpret_cast<const TaskTreeItem*>(l);
      const u32 kind = item ? item->kind : 0;
      void* object = item ? item->object : nullptr;
      // The same item announced again keeps its rows and only gets fresh values.
      if (!item_.Is(kind, object)) {
        item_.Set(kind, object);
        Rebuild();
      }
      Fill(0xFFFFFFFFu);
      return 0;
    }
    case WM_TASK_STATS:
      Fill(static_cast<u32>(w));
      return 0;
    case qn::uikit::WM_TASK_CHANGED_VIEW:
      // Without a console UI there are no collected bits to take, so everything is refilled.
      Fill(g_pUI ? g_pUI->TakeChangedBits() : 0xFFFFFFFFu);
      return 0;
    case WM_VIEW_BROADCAST:
      if (w == kBroadcastPreferredSize && l != 0) {
        // The caller passes an array of two u32 for the answer; the second becomes the sum of both
        // column widths.
        auto* size = reinterpret_cast<u32*>(l);
        size[0] = 5;
        size[1] = static_cast<u32>(columnWidth(0) + columnWidth(1));
      }
      return 0;
    default:
      return 0;
  }
}

void CViewProp::Rebuild() {
  clear();
  // Old indexes would point into the cleared list, so they go before the early return for an empty
  // item.
  rowIndex_.fill(-1);
  labelWidth_ = 0;
  if (item_.Empty()) return;
  const QFontMetrics metrics(font());
  for (const PropRow& r : propRows(item_.Kind(), Tcpip())) {
    const QString label = QString::fromStdString(qn::languageString(r.label));
    auto* row = new QTreeWidgetItem(this, QStringList{label, QString()});
    row->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    rowIndex_[r.slot] = indexOfTopLevelItem(row);
    labelWidth_ = std::max(labelWidth_, metrics.horizontalAdvance(label));
  }
  setColumnWidth(0, labelWidth_ + 20);
  FitValueColumn();
}

void CViewProp::Fill(u32 mask) {
  if (item_.Empty()) {
    for (int i = 0; i < topLevelItemCount(); ++i) topLevelItem(i)->setText(1, QString());
    return;
  }
  const int before = valueWidth_;
  const QFontMetrics metrics(font());
  for (const auto& [slot, value] : propValues(item_, mask, Tcpip())) {
    QTreeWidgetItem* row = RowOf(slot) >= 0 ? topLevelItem(RowOf(slot)) : nullptr;
    if (!row) continue;
    const QString text = QString::fromStdString(value);
    valueWidth_ = std::max(valueWidth_, metrics.horizontalAdvance(text));
    row->setText(1, text);
  }
  // valueWidth_ only grows, so the columns are laid out again just when a wider text has come in.
  if (valueWidth_ != before) FitValueColumn();
}

void CViewProp::FitValueColumn() {
  const int w = viewport()->width();
  // With labels 100 and values 200 wide the limit is 340. At 340 the value column gets 220 and may
  // scroll; at 500 it gets 380, which with the label column's 120 fills the viewport exactly.
  if (w <= valueWidth_ + labelWidth_ + 40) {
    setColumnWidth(1, valueWidth_ + 20);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  } else {
    setColumnWidth(1, w - labelWidth_ - 20);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
}

void CViewProp::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) return;  // no row is ever selected
  if (e->button() == Qt::RightButton && consoleUI()) {
    consoleUI()->TrackPopup(parentWidget(), this);
    return;
  }
  CQuarnList::mousePressEvent(e);
}

void CViewProp::resizeEvent(QResizeEvent* e) {
  CQuarnList::resizeEvent(e);
  // Before labels and values have been measured there is nothing to fit.
  if (labelWidth_ > 0 && valueWidth_ > 0) FitValueColumn();
}

}  // namespace qn::console
