/*
 * Shows the stored findings as rows of a three-column list and runs actions on the selected ones.
 * Row i stands for entry i of the store, so a change in the store's order or size has to be
 * followed by syncRowCount before rows are used as indexes again. Window messages bring in new,
 * changed and cleared findings, while buttons, menu and keys lead to shared handlers that refresh
 * the rows and the button mask afterwards. Dialogs, rights and settings are reached through the
 * host. massChange_ holds back button updates while many rows change.
 */
#include "ui/lite/result_list.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <utility>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/window_message.h"
#include "platform/win/byte_order.h"
#include "platform/win/registry.h"
#include "ui/common/fit_path.h"
#include "ui/common/proportional_list.h"
#include "ui/forms/file_details.h"
#include "ui/forms/process_operation.h"
#include "ui/forms/results_job.h"
#include "ui/lite/simple_panel.h"
#include "ui/lite/simple_task.h"

namespace {

constexpr u32 kColumnTitles[3] = {8220, 8217, 8222};
constexpr u32 kButtonTexts[][2] = {
    {kResultSummary, 35}, {kResultRepair, 34}, {kResultDelete, 33}, {kResultMove, 32}};
constexpr u32 kBitmapAscending = 225, kBitmapDescending = 224;
constexpr char kListCols[] = "ListCols";

// Without a loaded configuration each setting read through this counts as off.
bool setting(u32 word, u32 bit) { return g_pConfigData && g_pConfigData->IsFlags(word, bit); }

QString q(const std::string& text) { return QString::fromStdString(text); }

// The mask of the whole action word that the selected items need.
u32 actionWord(u32 kind, const std::vector<FoundItem*>& items) {
  // The kind gives the base bits, and the items add theirs to one shared word, so a single item
  // affects the whole selection. A repair of two items, one with 0x800 and one with 0x1 in
  // value316, gives 0x300000 | 0x30000 | 0x40000 = 0x370000.
  u32 action = kind == RESULTS_REPAIR ? 0x300000 : kind == RESULTS_DELETE ? 0x60000000 : 0x1000000;
  for (const FoundItem* item : items) {
    if (item->value316 & 0x800) action |= 0x30000;
    if (item->value316 & 0x18) action |= 0x80000;
    if (item->value316 & 0x3) action |= 0x40000;
  }
  return action;
}

// Bound to a scope, so that each cursor set is restored on every way out. Qt stacks override
// cursors, and a missed restore would leave the wait cursor on.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

void FittedNameDelegate::initStyleOption(QStyleOptionViewItem* option,
                                         const QModelIndex& index) const {
  // The base call must come first: it fills in the font, icon and text from which the text
  // rectangle and the fitted path are worked out. Only the painted text is shortened; the item
  // keeps the full name.
  QStyledItemDelegate::initStyleOption(option, index);
  const QStyle* style = option->widget ? option->widget->style() : QApplication::style();
  const int width =
      style->subElementRect(QStyle::SE_ItemViewItemText, option, option->widget).width() - 5;
  option->text = q(fitPath(option->font, option->text.toStdString(), width));
}

// ---- the real host --------------------------------------------------------------------------

u32 ResultListHost::rights() {
  // The connection is used only between the two lock calls; its flags are copied out before the
  // unlock. Without a local connection the word is 0, which grants no rights.
  comLockServers(1);
  const _SComputer* local = comFindServerConn(comGetLocal());
  const u32 word = local ? local->accountFlags : 0;
  comLockServers(0);
  // The administrator's account holds none of the single action bits: it has them all.
  return (word & 0x1) ? (word | kRightAll) : word;
}
void ResultListHost::allHandled(QWidget* list) {
  if (QWidget* panel = list ? list->parentWidget() : nullptr)
    plat::ui::postWindowMessage(panel, WM_SIMPLE_NOTICE, SIMPLE_NOTICE_ALL_HANDLED, 0);
}
void ResultListHost::showStatistics(QWidget* list) {
  // A parent of another type, or none, makes this do nothing.
  if (auto* panel = dynamic_cast<CSimplePanel*>(list ? list->parentWidget() : nullptr))
    panel->ShowChild(kPanelStatistics);
}
bool ResultListHost::scanRunning() {
  CSimpleTaskControl* control = SimpleTaskControlInstance();
  return control && (control->State() & kSimpleRunning);
}
u32 ResultListHost::processResults(std::vector<FoundItem*>& items, u32 kind, u32 action,
                                   QWidget* owner) {
  // Hands over the vector's storage as pointer and count, so the vector must not be resized while
  // the dialog works with it.
  const FoundItemArray array{items.data(), static_cast<u32>(items.size())};
  return dlgProcessResults(&array, kind, action, owner, nullptr, nullptr, 0);
}
void ResultListHost::fileDetails(std::vector<FoundItem*>& items, QWidget* owner) {
  const FoundItemArray array{items.data(), static_cast<u32>(items.size())};
  plat::HKEY key = 0;
  plat::regCreateKey(plat::kHKeyCurrentUser, kSimpleKey, &key);
  dlgFileDetails(&array, key, owner);
  if (key) plat::regCloseKey(key);
}
u32 ResultListHost::processOperation(u32 operation, u32 options, QTreeWidget* list,
                                     std::vector<FoundItem*>& items) {
  const FoundItemArray array{items.data(), static_cast<u32>(items.size())};
  const ProcessOperationRequest request{operation, options, list, &array, "Quarn32", 3, -1};
  return dlgProcessOperation(&request);
}
bool ResultListHost::noPageHeader() { return setting(16, 0x10); }
bool ResultListHost::noTooltips() { return setting(20, 0x40); }
bool ResultListHost::followNewFindings() { return setting(24, 0x2); }
bool ResultListHost::proportionalColumns() { return ProportionalListCtrl::enabled(); }

// ---- the list -------------------------------------------------------------------------------

CSimpleResultList::CSimpleResultList(CSimpleFoundList& store, CSimpleTaskControl* control,
                                     ResultListHost& host, const ResultTextSource& texts,
                                     QWidget* parent)
    : CQuarnDlg(0, kResultListTemplate, parent),
      store_(store),
      control_(control),
      host_(host),
      texts_(texts) {}

CSimpleResultList::~CSimpleResultList() {
  if (key_ && list_) {
    // Kept for the window's normal width, which it starts with: doubled widths stored would
    // double again with every start that ends enlarged.
    u8 widths[12];
    // Three little-endian 32-bit values, the layout that OnInitDialog reads back. With doubled_
    // set, a column of 300 is stored as 150.
    for (int c = 0; c < 3; ++c)
      plat::storeLe32(widths + 4 * c, static_cast<u32>(list_->columnWidth(c) / (doubled_ ? 2 : 1)));
    WriteRegistry(key_, kListCols, widths, sizeof widths);
  }
  if (key_) plat::regCloseKey(key_);
}

bool CSimpleResultList::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  list_ = control<QTreeWidget>(kResultListControl);
  // When the control is missing, set-up fails and list_ stays null, which is why many methods test
  // it first.
  if (!list_) return false;
  list_->setColumnCount(3);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // A name without folders to give up is cut in its middle.
  list_->setTextElideMode(Qt::ElideMiddle);
  list_->setItemDelegateForColumn(0, new FittedNameDelegate(list_));
  list_->setUniformRowHeights(true);
  // Odd rows in the tooltip colour.
  list_->setAlternatingRowColors(true);
  QPalette palette = list_->palette();
  palette.setColor(QPalette::AlternateBase, palette.color(QPalette::ToolTipBase));
  list_->setPalette(palette);
  list_->header()->setSectionsClickable(true);
  // Defaults come first, so they stand when no widths are stored or reading them fails.
  for (int c = 0; c < 3; ++c) list_->setColumnWidth(c, kDefaultColumnWidth);
  columns_ = new ProportionalListCtrl(list_);
  columns_->Setup(3, kResultHeader);
  if (plat::regCreateKey(plat::kHKeyCurrentUser, kSimpleKey, &key_) != 0) key_ = 0;
  u8 widths[12];
  if (key_ && ReadRegistry(key_, kListCols, widths, sizeof widths) == 0) {
    // Only the low 16 bits count, so a damaged value cannot give a negative width or one above
    // 65535. Setup runs again afterwards, as the widths have changed since its first call.
    for (int c = 0; c < 3; ++c) list_->setColumnWidth(c, plat::loadLe32(widths + 4 * c) & 0xFFFF);
    columns_->Setup(3, kResultHeader);
  }
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortBy(c); });
  // Would otherwise run for each row of a bulk change. Code that alters the selection under
  // massChange_ brings the buttons up to date itself, once, at the end.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!massChange_) recomputeButtons();
  });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { details(); });
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { showMenu(list_->viewport()->mapToGlobal(at)); });
  list_->installEventFilter(this);
  for (u32 id : {kResultRepair, kResultDelete, kResultMove}) enable(id, false);
  SetTexts();
  // Makes rows for findings that the store already holds when the window opens.
  syncRowCount();
  return true;
}

void CSimpleResultList::SetTexts() {
  if (!list_) return;
  QStringList titles;
  for (u32 id : kColumnTitles) titles << q(texts_.String(id));
  list_->setHeaderLabels(titles);
  for (const auto& [id, text] : kButtonTexts) setText(id, texts_.String(text));
}

void CSimpleResultList::fillRow(size_t index) {
  QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(index));
  FoundRow row;
  // An index without a row or without an entry is passed over, as a message may name an entry that
  // has gone by the time it is handled.
  if (!item || !store_.Row(index, &row)) return;
  const std::string name = DisplayName(row.item);
  item->setText(0, q(name));
  if (const CImageList* images = GetCommonImageList())
    item->setIcon(0, images->icon(comGetResultImage(&row.item)));
  item->setText(1, q(InfectionText(row, texts_)));
  item->setText(2, q(OperationText(row, texts_)));
  // With tooltips off an empty text is set, which also removes a tip left by an earlier fill.
  const QString tip = host_.noTooltips() ? QString() : q(TooltipText(row, name, texts_));
  for (int c = 0; c < 3; ++c) item->setToolTip(c, tip);
}

void CSimpleResultList::syncRowCount() {
  const int size = static_cast<int>(store_.Size());
  // Rows are added or dropped at the end only, then all are rewritten from the store. Selection
  // therefore stays with the position and not with the finding: SortBy clears it before calling
  // this, and ignoreSelected deselects the rows it removes.
  massChange_ = true;
  while (list_->topLevelItemCount() > size)
    delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
  while (list_->topLevelItemCount() < size) list_->addTopLevelItem(new QTreeWidgetItem());
  for (int i = 0; i < size; ++i) fillRow(static_cast<size_t>(i));
  // A plain flag, not a counter: it is off after this call even if the caller had set it, so a
  // caller with more bulk changes to make must set it again.
  massChange_ = false;
}

void CSimpleResultList::OnResultStored(size_t index) {
  if (!list_) return;
  massChange_ = true;
  // Fills the gap up to index: with three rows, a finding at index 5 adds rows 3, 4 and 5. Only
  // row 5 gets its text here; the others stay blank until their own message or a sync fills them.
  while (list_->topLevelItemCount() < static_cast<int>(index) + 1)
    list_->addTopLevelItem(new QTreeWidgetItem());
  massChange_ = false;
  fillRow(index);
  // A selection stops the scrolling, so the list does not jump away from rows that are being
  // worked on.
  if (list_->selectedItems().isEmpty() && host_.followNewFindings())
    list_->scrollToItem(list_->topLevelItem(static_cast<int>(index)));
}

void CSimpleResultList::OnRowChanged(size_t index) {
  if (list_) fillRow(index);
}

void CSimpleResultList::OnClear() {
  if (!list_) return;
  massChange_ = true;
  list_->clear();
  massChange_ = false;
  // With a control the clearing is left to its ClearTask; only a list without one empties the
  // store directly.
  if (control_)
    control_->ClearTask();
  else
    store_.Empty();
  // The low 16 bits of sort_ are the column, with kSortDescending added for the reverse order; -1
  // means not sorted.
  if (sort_ >= 0) list_->headerItem()->setIcon(sort_ & 0xFFFF, QIcon());
  sort_ = -1;
  for (u32 id : {kResultRepair, kResultDelete, kResultMove}) enable(id, false);
  mask_ = 0;
}

std::vector<size_t> CSimpleResultList::SelectedRows() const {
  std::vector<size_t> rows;
  if (!list_) return rows;
  // The row numbers come out ascending and serve as store indexes.
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->isSelected()) rows.push_back(static_cast<size_t>(i));
  return rows;
}

void CSimpleResultList::recomputeButtons() {
  std::vector<FoundRow> selected;
  for (size_t row : SelectedRows()) {
    FoundRow r;
    // Rows without an entry in the store do not count towards the mask. The result stays in mask_,
    // from which ContextMenu picks its actions.
    if (store_.Row(row, &r)) selected.push_back(std::move(r));
  }
  mask_ = ::ActionMask(selected, host_.rights());
  enable(kResultRepair, mask_ & kActRepair);
  enable(kResultDelete, mask_ & kActDelete);
  enable(kResultMove, mask_ & kActMove);
}

void CSimpleResultList::SortBy(int column) {
  if (!list_ || column < 0 || column > 2) return;
  if (sort_ >= 0) list_->headerItem()->setIcon(sort_ & 0xFFFF, QIcon());
  // True only while this column is sorted ascending, because a descending sort_ carries the extra
  // bit. Three clicks on column 1 give ascending, descending, ascending.
  const bool descending = sort_ == column;  // the column sorted ascending: reverse it
  sort_ = descending ? column | static_cast<int>(kSortDescending) : column;
  const QImage mark =
      plat::ui::currentChain().bitmap(descending ? kBitmapDescending : kBitmapAscending);
  if (!mark.isNull()) list_->headerItem()->setIcon(column, QIcon(QPixmap::fromImage(mark)));
  WaitCursor wait;
  massChange_ = true;
  store_.Sort(static_cast<u32>(sort_));
  // The rows are about to show other findings, so a selection kept here would point at the wrong
  // ones.
  list_->clearSelection();
  syncRowCount();
  massChange_ = false;
  recomputeButtons();
}

std::unique_ptr<QMenu> CSimpleResultList::ContextMenu() {
  auto menu = std::make_unique<QMenu>(this);
  const auto add = [&](u32 textId, u32 command) {
    QAction* a = menu->addAction(q(texts_.String(textId)));
    a->setData(command);
  };
  // These four follow the mask of the last recomputeButtons, so the menu and the buttons agree;
  // the commands below do not depend on the selection.
  if (mask_ & kActIgnore) add(33041, kCmdIgnore);
  if (mask_ & kActRepair) add(33043, kCmdRepair);
  if (mask_ & kActDelete) add(33042, kCmdDelete);
  if (mask_ & kActMove) add(33044, kCmdMove);
  menu->addSeparator();
  add(33047, kCmdSaveAs);
  add(33048, kCmdPrint);
  add(33049, kCmdCopy);
  add(33046, kCmdDetails);
  menu->addSeparator();
  add(33050, kCmdSelectAll);
  add(33051, kCmdSelectNone);
  add(33052, kCmdInvert);
  return menu;
}

void CSimpleResultList::showMenu(const QPoint& global) {
  std::unique_ptr<QMenu> menu = ContextMenu();
  // A dismissed menu gives null; otherwise the number kept in the action's data is the command.
  if (QAction* chosen = menu->exec(global); chosen) dispatchCommand(chosen->data().toUInt());
}

bool CSimpleResultList::onCommand(u32 id) {
  switch (id) {
    case kResultRepair:
    case kCmdRepair:
      act(RESULTS_REPAIR);
      return true;
    case kResultDelete:
    case kCmdDelete:
      act(RESULTS_DELETE);
      return true;
    case kResultMove:
    case kCmdMove:
      act(RESULTS_MOVE);
      return true;
    case kCmdIgnore:
      ignoreSelected();
      return true;
    case kCmdPrint:
      output(PO_PRINT);
      return true;
    case kCmdCopy:
      output(PO_CLIPBOARD);
      return true;
    case kCmdSaveAs:
      output(PO_SAVE);
      return true;
    case kCmdDetails:
      details();
      return true;
    case kCmdSelectAll:
      select(0);
      return true;
    case kCmdSelectNone:
      select(1);
      return true;
    case kCmdInvert:
      select(2);
      return true;
    case kResultSummary:
      host_.showStatistics(this);
      return true;
    default:
      return CQuarnDlg::onCommand(id);
  }
}

void CSimpleResultList::act(u32 kind) {
  // An empty selection opens no dialog, but the rows and buttons are refreshed all the same.
  std::vector<FoundItem*> items = store_.Items(SelectedRows());
  if (!items.empty()) host_.processResults(items, kind, actionWord(kind, items), this);
  afterAction();
}

void CSimpleResultList::afterAction() {
  // The order matters: the rows are matched to the store before the buttons are worked out from
  // them. The notice that all is handled waits while a scan runs, since more findings can still
  // arrive.
  if (control_) control_->Recount();
  syncRowCount();
  if (!host_.scanRunning() && store_.UnhandledCount() == 0) host_.allHandled(this);
  recomputeButtons();
}

void CSimpleResultList::ignoreSelected() {
  WaitCursor wait;
  massChange_ = true;
  store_.WithLock([&] {
    // Goes from the last row to the first, because removing an entry moves the later ones up. With
    // rows 1 and 3 selected, 3 goes first and 1 keeps its index; the other way round, entry 3
    // would have become 2.
    for (int i = list_->topLevelItemCount(); i-- > 0;) {
      if (!list_->topLevelItem(i)->isSelected()) continue;
      store_.Remove(static_cast<size_t>(i));
      // The row itself stays until afterAction syncs the list, so it must not leave its selection
      // to the finding that moves into its place.
      list_->topLevelItem(i)->setSelected(false);
    }
  });
  massChange_ = false;
  afterAction();
}

void CSimpleResultList::details() {
  std::vector<FoundItem*> items = store_.Items(SelectedRows());
  if (!items.empty()) host_.fileDetails(items, this);
}

void CSimpleResultList::output(u32 operation) {
  WaitCursor wait;
  const std::vector<size_t> rows = SelectedRows();
  // No selection means the whole list. Only then can the page header apply, unless the setting
  // turns it off; a selection is put out with PO_SELECTED_ONLY alone.
  std::vector<FoundItem*> items = rows.empty() ? store_.AllItems() : store_.Items(rows);
  const u32 options = !rows.empty() ? PO_SELECTED_ONLY : host_.noPageHeader() ? 0 : PO_PAGE_HEADER;
  host_.processOperation(operation, options, list_, items);
}

void CSimpleResultList::select(int how) {
  // how is 0 to select all rows, 1 to select none and 2 to invert each one. The flag keeps the
  // buttons from being worked out again for each row.
  massChange_ = true;
  store_.WithLock([&] {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list_->topLevelItem(i);
      item->setSelected(how == 0 ? true : how == 1 ? false : !item->isSelected());
    }
  });
  massChange_ = false;
  recomputeButtons();
}

bool CSimpleResultList::eventFilter(QObject* watched, QEvent* event) {
  // The filter gets the key before the list does, and returning true keeps it from the list's own
  // handling, such as its own Ctrl+A.
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    if (key->key() == Qt::Key_Menu || (ctrl && key->key() == Qt::Key_Insert)) {
      QTreeWidgetItem* current = list_->currentItem();
      // Without a current row the empty rectangle starts at 0, 0, so the menu opens at the top
      // left corner of the view.
      const QRect at = current ? list_->visualItemRect(current) : QRect();
      showMenu(list_->viewport()->mapToGlobal(at.topLeft()));
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      details();
      return true;
    }
    if (ctrl && (key->key() == Qt::Key_A || key->key() == Qt::Key_N || key->key() == Qt::Key_I)) {
      select(key->key() == Qt::Key_A ? 0 : key->key() == Qt::Key_N ? 1 : 2);
      return true;
    }
  }
  return CQuarnDlg::eventFilter(watched, event);
}

bool CSimpleResultList::event(QEvent* e) {
  if (auto* m = plat::ui::asWindowMessage(e)) {
    // lParam carries the row index for a found or changed entry. A message with another wParam is
    // not taken here and goes on to the base class.
    if (m->message == WM_SIMPLE_RESULT && m->wParam == SIMPLE_RESULT_FOUND)
      OnResultStored(m->lParam);
    else if (m->message == WM_SIMPLE_STATS && m->wParam == 1)
      OnRowChanged(m->lParam);
    else if (m->message == WM_SIMPLE_CLEAR && m->wParam == 2)
      OnClear();
    else
      return CQuarnDlg::event(e);
    return true;
  }
  return CQuarnDlg::event(e);
}

void CSimpleResultList::resizeEvent(QResizeEvent* event) {
  CQuarnDlg::resizeEvent(event);
  layoutButtons();
  fitColumns();
}

void CSimpleResultList::showEvent(QShowEvent* event) {
  CQuarnDlg::showEvent(event);
  // The widths the user first sees are those of this width.
  if (list_ && fittedWidth_ == 0) fittedWidth_ = width();
}

// The window only ever doubles or halves its width, so the columns double or halve with the
// view. The width is compared with the one the columns were last fitted to, not with the
// event's old size: a hidden view gets one resize when it shows, however often the window
// changed meanwhile, and a resize to the same width changes nothing. The panel gives the width
// of its set-up as the first: a list first shown in the enlarged window has its columns doubled
// then, and halved, not cut to a quarter, when the window narrows again.
void CSimpleResultList::fitColumns() {
  if (!list_ || fittedWidth_ == 0) return;
  const int now = width();
  // The width is noted even when the proportional columns do the fitting, so a later comparison
  // starts from the current one.
  const int before = std::exchange(fittedWidth_, now);
  if (now == before || host_.proportionalColumns()) return;
  // Kept for the destructor, which halves the widths it stores while this is set.
  doubled_ = now > before;
  for (int c = 0; c < 3; ++c) {
    const int w = list_->columnWidth(c);
    list_->setColumnWidth(c, now > before ? 2 * w : w / 2);
  }
}

void CSimpleResultList::paintEvent(QPaintEvent*) {
  // The picture comes from the panel, and offset_ picks the part that this view covers; without a
  // picture nothing is drawn here.
  if (const QImage* picture = PanelPicture(pictures_, parentWidget())) {
    QPainter painter(this);
    BlitFromStrip(painter, rect(), QPoint(offset_.x(), kPanelPictureTop + offset_.y()), *picture);
  }
}

void CSimpleResultList::layoutButtons() {
  if (!list_) return;
  const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  // Whole pixels only: a width of 403 with a border of 1 gives four buttons of 100 and leaves one
  // pixel over at the right.
  const int quarter = (width() - 2 * border) / 4;
  QWidget* first = control(kResultSummary);
  const int height = first ? first->height() : 24;
  const int y = this->height() - height - border;
  int x = border;
  for (u32 id : {kResultSummary, kResultMove, kResultDelete, kResultRepair}) {
    if (QWidget* b = control(id)) b->setGeometry(x, y, quarter, height);
    x += quarter;
  }
  // The list starts one border from the top and ends one border above the buttons, hence the two
  // borders taken from y.
  list_->setGeometry(border, border, width() - 2 * border, y - 2 * border);
}
