/*
 * Shows rows in a list whose column widths are kept in the registry and, if the setting says so,
 * follow the list's width in proportion. layout_ does the width arithmetic, and readHeader and
 * writeHeader carry widths between it and the visible header. AddColumns has to come first, since
 * it gives layout_ its column count. resizing_ marks width changes made by the code, so that
 * sectionResized takes the others as a drag by the user. The second class is a tree that remembers
 * its current item and the one before.
 */
#include "ui/forms/quarn_list.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <vector>

#include "outside/shared/config_info.h"
#include "platform/ui/resource_chain.h"

namespace {
constexpr int kDefaultWidth = 50;
constexpr u32 kRegBinary = 3;
const QColor kSpecialColour(255, 200, 200);
}  // namespace

CQuarnList::CQuarnList(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);  // full-row select
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  header()->setStretchLastSection(false);
  // The mouse release that ends a column drag arrives at the header's viewport, where eventFilter
  // picks it up.
  header()->viewport()->installEventFilter(this);
  connect(header(), &QHeaderView::sectionResized, this,
          [this](int c, int o, int n) { sectionResized(c, o, n); });
}

CQuarnList::~CQuarnList() = default;

bool CQuarnList::proportional() {
  return g_pConfigData && g_pConfigData->IsFlags(kConfigInterface, kConfigProportionalColumns);
}

void CQuarnList::AddColumns(u32 firstTitleId, int count, plat::HKEY key, const char* valueName) {
  if (count < 0) count = 0;
  QStringList titles;
  for (int i = 0; i < count; ++i) {
    titles << QString::fromStdString(plat::ui::currentChain().string(firstTitleId + i));
  }
  // Kept for storing the widths later, so the caller's key must stay open as long as
  // VIEW_STORE_WIDTHS may come.
  key_ = key;
  valueName_ = valueName ? valueName : "";
  layout_.reset(count);
  setColumnCount(count);
  setHeaderLabels(titles);
  resizing_ = true;
  for (int i = 0; i < count; ++i) {
    headerItem()->setTextAlignment(i, Qt::AlignLeft);
    header()->resizeSection(i, kDefaultWidth);
  }
  // The default widths are set before this, so they stand when nothing usable is stored. The
  // header is then read back, so that the proportions start from the widths really shown.
  LoadColumns();
  readHeader();
  layout_.createProportions();
  // From now on a width change is the user's drag.
  resizing_ = false;
  if (count > 1 && proportional()) setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

bool CQuarnList::LoadColumns() {
  if (valueName_.empty() || layout_.count() == 0) return false;
  std::vector<u8> value(static_cast<size_t>(layout_.count()) * 4);
  // Goes in as the room, four bytes per column, and comes back as the stored length, to which the
  // buffer is cut before loadStored judges it.
  u32 size = static_cast<u32>(value.size());
  u32 type = 0;
  if (plat::regQueryValue(key_, valueName_.c_str(), &type, value.data(), &size) != 0) return false;
  value.resize(size);
  if (!layout_.loadStored(value)) return false;
  // AddColumns calls this with the flag already set, so the old value is put back instead of
  // false.
  const bool was = resizing_;
  resizing_ = true;
  writeHeader();
  resizing_ = was;
  return true;
}

// Gives the first selected row from the top, which need not be the current one, or -1 without a
// selection.
int CQuarnList::GetSelectedItem() const {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    if (topLevelItem(i)->isSelected()) return i;
  }
  return -1;
}

void CQuarnList::SetSpecialEnd(int index) {
  specialEnd_ = true;
  specialIndex_ = index;
  viewport()->update();
}

void CQuarnList::readHeader() {
  for (int i = 0; i < layout_.count(); ++i) layout_.widths()[i] = header()->sectionSize(i);
}

void CQuarnList::writeHeader() {
  const bool was = resizing_;
  resizing_ = true;
  for (int i = 0; i < layout_.count(); ++i) {
    header()->resizeSection(i, std::max(layout_.widths()[i], 0));
  }
  resizing_ = was;
}

u32 CQuarnList::OnViewBroadcast(u32 code) {
  switch (code) {
    case VIEW_SETTINGS_CHANGED:
      followSettings();
      break;
    case VIEW_STORE_WIDTHS:
      if (layout_.count() != 0 && !valueName_.empty()) {
        // The header has the latest widths, the user's drags included, so it is read before
        // storing.
        readHeader();
        const auto bytes = layout_.storedForm();
        plat::regSetValue(key_, valueName_.c_str(), kRegBinary, bytes.data(),
                          static_cast<u32>(bytes.size()));
      }
      break;
    case VIEW_EQUAL_WIDTHS:
      if (layout_.shareEqually(viewport()->width())) {
        writeHeader();
        // New proportions are taken, or the next resize would bring back the old shares.
        layout_.createProportions();
      }
      break;
    default:
      break;
  }
  return 0;
}

void CQuarnList::followSettings() {
  // Before the first resize the width is still 0 and there is nothing to share out; resizeEvent
  // applies the proportions then.
  if (proportional() && lastWidth_ != 0) {
    readHeader();
    if (!layout_.hasProportions()) layout_.createProportions();
    layout_.applyProportions(lastWidth_);
    writeHeader();
    if (layout_.count() > 1) setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  } else if (!proportional()) {
    // Dropped so that turning the setting on again starts from the widths shown at that time.
    layout_.freeProportions();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
}

void CQuarnList::resizeEvent(QResizeEvent* e) {
  QTreeWidget::resizeEvent(e);
  const int cx = viewport()->width();
  // A single column fills the list whatever the setting.
  if (layout_.count() == 1) {
    layout_.widths()[0] = cx;
    writeHeader();
  } else if (cx != lastWidth_ && proportional() && layout_.count() > 1) {
    readHeader();
    if (!layout_.hasProportions()) layout_.createProportions();
    layout_.applyProportions(cx);
    writeHeader();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  lastWidth_ = cx;
}

void CQuarnList::sectionResized(int column, int, int newSize) {
  // Leaves out changes made by the code itself, and lists where no proportions apply or no width
  // is known yet.
  if (resizing_ || layout_.count() <= 1 || !proportional() || lastWidth_ == 0) return;
  // The first step of a drag records the starting widths; later steps on the same column go
  // straight to dragTo.
  if (layout_.dragged() != column) {
    readHeader();
    layout_.widths()[column] = newSize;
    layout_.beginDrag(column);
  }
  layout_.dragTo(newSize, lastWidth_);
  writeHeader();
}

bool CQuarnList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header()->viewport() && event->type() == QEvent::MouseButtonRelease &&
      layout_.dragged() >= 0) {
    layout_.endDrag(lastWidth_);
    writeHeader();
    viewport()->update();
  }
  return QTreeWidget::eventFilter(watched, event);
}

void CQuarnList::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  const int row = index.row();
  QStyleOptionViewItem o(option);
  // The special colour wins over the stripes and runs from specialIndex_ to the last row.
  if (specialEnd_ && row >= specialIndex_) {
    painter->fillRect(option.rect, kSpecialColour);
  } else if (row % 2 == 1) {
    const QColor back = palette().color(QPalette::ToolTipBase);
    painter->fillRect(option.rect, back);
    // A tooltip colour equal to the text's would hide the row.
    if ((back.rgb() & 0xFFFFFF) == (palette().color(QPalette::Text).rgb() & 0xFFFFFF)) {
      // The mask drops alpha, so only the colour is compared. The text gets the inverse of the
      // background: on white, FFFFFF, it turns black, 000000.
      o.palette.setColor(QPalette::Text, QColor(~back.rgb() & 0xFFFFFF));
    }
  }
  QTreeWidget::drawRow(painter, o, index);
}

CQuarnTree::CQuarnTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* now, QTreeWidgetItem*) {
            // Runs on each change of the current item, so previous_ lags one step behind current_.
            previous_ = current_;
            current_ = now;
          });
}

namespace {
// An item counts as within itself, and a null item is within nothing.
bool within(const QTreeWidgetItem* item, const QTreeWidgetItem* root) {
  for (; item; item = item->parent()) {
    if (item == root) return true;
  }
  return false;
}
}  // namespace

void CQuarnTree::DeleteAllItems(QTreeWidgetItem* parent) {
  for (;;) {
    // A null parent empties the whole tree. Deleting an item takes it out of its parent, so the
    // next one moves up to index 0 and the loop ends when none is left.
    QTreeWidgetItem* first = parent ? parent->child(0) : topLevelItem(0);
    if (!first) return;
    // The remembered selections never point into what goes.
    if (within(previous_, first)) previous_ = nullptr;
    // Checked before the delete, because within walks up the parents of the remembered item, which
    // may be freed along with first.
    if (within(current_, first)) current_ = nullptr;
    delete first;
  }
}
