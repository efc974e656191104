/*
 * Turns a settings word into a list of checkable rows and back. Each row carries its bit as item
 * data, so reading the list depends on neither the row order nor the texts.
 */
#include "ui/progsetup/check_list.h"

#include <QStyle>
#include <QTreeWidget>
#include <algorithm>

#include "platform/ui/resource_chain.h"

namespace progsetup {

namespace {
constexpr int kBitRole = Qt::UserRole;

QString rowText(const BitRow& row) {
  return QString::fromStdString(plat::ui::currentChain().string(row.textId));
}
}  // namespace

void fillBitList(QTreeWidget* list, const std::vector<BitRow>& rows, u32 word) {
  list->clear();
  for (const auto& row : rows) {
    auto* item = new QTreeWidgetItem(QStringList(rowText(row)));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setData(0, kBitRole, row.bit);
    // A row whose bit field held several bits would show as checked when one of them is set.
    item->setCheckState(0, (word & row.bit) ? Qt::Checked : Qt::Unchecked);
    list->addTopLevelItem(item);
  }
}

u32 checkedBits(const QTreeWidget* list, u32* shown) {
  u32 all = 0, checked = 0;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list->topLevelItem(i);
    const u32 bit = item->data(0, kBitRole).toUInt();
    // Gathered whatever the check state, so a caller can tell a bit that was unchecked from one
    // that has no row.
    all |= bit;
    if (item->checkState(0) == Qt::Checked) checked |= bit;
  }
  if (shown) *shown = all;
  return checked;
}

int bitListWidth(const QTreeWidget* list, const std::vector<BitRow>& rows, int extra) {
  const QFontMetrics metrics(list->font());
  int widest = 0;
  for (const auto& row : rows) widest = std::max(widest, metrics.horizontalAdvance(rowText(row)));
  return widest + list->style()->pixelMetric(QStyle::PM_IndicatorWidth) + extra;
}

}  // namespace progsetup
