/*
 * Shows scan counters as rows of a two-column list, with labels in column 0 and values in column
 * 1. OnInitDialog creates the rows, SetTexts writes the labels and ends with Refresh, and Refresh
 * reads the values from the task control. WM_SIMPLE_STATS is only a signal to read again; the
 * numbers are not taken from the message. Until the list has been found, the methods that use it
 * return early.
 */
#include "ui/lite/stats_view.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QTreeWidget>

#include "platform/ui/resource_chain.h"
#include "platform/ui/window_message.h"
#include "ui/lite/app_pictures.h"
#include "ui/lite/main_logic.h"

namespace {
// In row order: label i stands beside value i of ScanStatsValues, so the two orders must change
// together.
constexpr u32 kLabels[7] = {30206, 30209, 30212, 30204, 30219, 30218, 30220};
constexpr u32 kResultsText = 47;
}  // namespace

CScanStatsDlg::CScanStatsDlg(const CSimpleTaskControl* control, const LitePictures* pictures,
                             QWidget* parent)
    : CQuarnDlg(0, kStatsTemplate, parent), control_(control), pictures_(pictures) {}

bool CScanStatsDlg::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  list_ = control<QTreeWidget>(kStatsList);
  if (!list_) return false;
  list_->setColumnCount(2);
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setStyleSheet(QStringLiteral("QTreeView::item { border-bottom: 1px solid palette(mid); "
                                      "border-right: 1px solid palette(mid); }"));
  // The rows must exist before SetTexts, which writes through topLevelItem(i) without a null
  // check.
  for (int i = 0; i < 7; ++i) list_->addTopLevelItem(new QTreeWidgetItem());
  SetTexts();
  return true;
}

std::array<u32, 7> CScanStatsDlg::Values() const {
  if (!control_) return {};
  return ScanStatsValues(control_->Statistics(), control_->Repaired(), control_->Deleted(),
                         control_->Moved());
}

void CScanStatsDlg::Refresh() {
  if (!list_) return;
  const std::array<u32, 7> values = Values();
  for (int i = 0; i < 7; ++i)
    list_->topLevelItem(i)->setText(1, QString::number(static_cast<int>(values[i])));
}

void CScanStatsDlg::SetTexts() {
  if (!list_) return;
  const plat::ui::ResourceChain& chain = plat::ui::currentChain();
  for (int i = 0; i < 7; ++i)
    list_->topLevelItem(i)->setText(0, QString::fromStdString(chain.string(kLabels[i])));
  setText(kStatsResults, chain.string(kResultsText));
  Refresh();
}

bool CScanStatsDlg::onCommand(u32 id) {
  if (id == kStatsResults) {
    if (showResults_) showResults_();
    return true;
  }
  return CQuarnDlg::onCommand(id);
}

bool CScanStatsDlg::event(QEvent* e) {
  if (auto* m = plat::ui::asWindowMessage(e); m && m->message == WM_SIMPLE_STATS) {
    Refresh();
    return true;
  }
  return CQuarnDlg::event(e);
}

void CScanStatsDlg::resizeEvent(QResizeEvent* event) {
  CQuarnDlg::resizeEvent(event);
  // A resize can arrive before OnInitDialog has set the list.
  if (!list_) return;
  const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  QWidget* button = control(kStatsResults);
  const int height = button ? button->height() : 24;
  const int y = this->height() - height - border;
  if (button) button->setGeometry(border, y, width() / 4, height);
  // With height 200, a button of 24 and a border of 1, the button starts at 175 and the list
  // covers 1 to 173, leaving one border between them.
  list_->setGeometry(border, border, width() - 2 * border, y - 2 * border);
  // Measured after setGeometry, because the column widths depend on the list's new inner width.
  const auto [first, second] = ScanStatsWidths(list_->contentsRect().width());
  list_->setColumnWidth(0, first);
  list_->setColumnWidth(1, second);
}

void CScanStatsDlg::paintEvent(QPaintEvent*) {
  if (const QImage* picture = PanelPicture(pictures_, parentWidget())) {
    QPainter painter(this);
    // Adding the view's offset in the panel picks the part of the picture that lies behind this
    // view.
    BlitFromStrip(painter, rect(), QPoint(offset_.x(), kPanelPictureTop + offset_.y()), *picture);
  }
}
