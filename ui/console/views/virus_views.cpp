/*
 * Shows the virus list by filter: a tree of fixed and user-made filters, a list of the viruses
 * that pass the chosen one, and a dialog that edits a user filter. Choosing a tree item sends
 * WM_VIRUS_FILTER through g_pUI to group 2, where both views are registered; the list keeps the
 * value, collects the matching records and rebuilds its rows. Values from 0x10000 up are treated
 * as handles of user filters, smaller ones as fixed codes. The tree owns the user records and its
 * items point into them, so a record has to outlive its item. In the list, row i of the widget is
 * always meant to be rows_[i].
 */
#include "ui/console/views/virus_views.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <cstring>

#include "client/sync/client_text.h"
#include "outside/shared/qnshared.h"
#include "outside/uikit/quarn32_menu.h"
#include "outside/uikit/user_int.h"
#include "platform/res/format_text.h"
#include "protocol/result_codes.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/layout/status_bar.h"
#include "ui/console/results/result_list_view.h"
#include "ui/console/results/view_links.h"
#include "ui/console/ui_messages.h"

namespace qn::console {

namespace {

// Menu and popup numbers. The same pair goes to addViewMenuItems, Disable and runViewPopup, so
// that all three act on the same entries.
constexpr int kListMenu = 10, kListPopup = 6, kVirusTreeMenu = 9, kTreePopup = 5;
// Each tree item has two data slots: the code of a fixed filter and the record pointer of a user
// filter. A non-zero pointer marks a user filter, and its code slot is then not used.
constexpr int kCodeRole = Qt::UserRole, kRecordRole = Qt::UserRole + 1;
constexpr u32 kSettingsPrint = 16, kPrintPlain = 0x10;
constexpr u32 kFilterBits = VF_FILE | VF_BOOT | VF_MACRO | VF_MEMORY | VF_IN_THE_WILD | VF_CARE;

std::string virusText(u32 id) { return qn::languageString(id); }

// Goes through the console UI when there is one and through the global function otherwise, so the
// dialog and the tree can report errors without a main window.
void errorBox(u32 code, u32 stringId, const std::string& name) {
  if (g_pUI) {
    g_pUI->ErrorMessage(MB_QN_ERROR, code, stringId, name.c_str());
  } else {
    ErrorMessage(MB_QN_ERROR, code, stringId, nullptr, name.c_str(), 0);
  }
}

QCheckBox* box(const plat::ui::TemplateDialog& dlg, int id) { return dlg.control<QCheckBox>(id); }

// The third box state, shown as partially checked, is a value of its own here; boxOf is the exact
// inverse, so a record survives a pass through the dialog.
Qt::CheckState qtState(BoxState s) {
  return s == kBoxChecked ? Qt::Checked : s == kBoxUnchecked ? Qt::Unchecked : Qt::PartiallyChecked;
}

BoxState boxOf(const QCheckBox* b) {
  // A control missing from the template reads as indeterminate, the same as a partially checked
  // box.
  if (!b) return kBoxIndeterminate;
  switch (b->checkState()) {
    case Qt::Checked:
      return kBoxChecked;
    case Qt::Unchecked:
      return kBoxUnchecked;
    default:
      return kBoxIndeterminate;
  }
}

// A virus name of a message: at most 48 bytes, ended there when it has no zero before.
std::string boundedName(plat::ui::LPARAM l) {
  const char* name = reinterpret_cast<const char*>(l);
  // A null pointer gives an empty name.
  return name ? std::string(name, strnlen(name, 48)) : std::string();
}

// The list writes the selected virus's name under this key on kBroadcastSave; the tree reads it
// back on WM_SHOW_VIRUS when w is not zero.
constexpr const char* kLastVirus = "LastVirus";

}  // namespace

// ---- CAddFilterDlg ----

CAddFilterDlg::CAddFilterDlg(VirusFilterRecord* record, bool isNew, std::vector<std::string> others,
                             QWidget* owner)
    : CQuarnDlg(8960, 420, owner), record_(record), isNew_(isNew), others_(std::move(others)) {}

bool CAddFilterDlg::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  CenterWindow();
  if (isNew_) {
    *record_ = VirusFilterRecord{};
    // A new filter starts with the text of control 22 as its name. This has to come after the
    // reset above, which zeroes the whole record.
    copyField(record_->name, sizeof record_->name, text(22), 259);
    // The rest of the pattern is still zero from the reset, so this one character makes the
    // complete string "*".
    record_->pattern[0] = '*';
  }
  // The strnlen bound lets a name or pattern that fills its whole array be read without a closing
  // zero.
  setText(1365, std::string(record_->name, strnlen(record_->name, sizeof record_->name)));
  setText(1368, std::string(record_->pattern, strnlen(record_->pattern, sizeof record_->pattern)));
  for (const AttributeBox& b : kAttributeBoxes)
    if (QCheckBox* c = box(*this, b.control)) c->setCheckState(qtState(boxState(*record_, b.bits)));
  return true;
}

bool CAddFilterDlg::onCommand(u32 id) {
  // Just command 1, the OK button, is handled here; the base class deals with the rest, cancelling
  // included.
  if (id != 1) return CQuarnDlg::onCommand(id);
  // The input is gathered in a local record, and the caller's record is overwritten only once the
  // name has been accepted. A refused name therefore leaves the caller's data as it was.
  VirusFilterRecord r{};
  for (const AttributeBox& b : kAttributeBoxes) addBoxState(r, b.bits, boxOf(box(*this, b.control)));
  const std::string name = text(1365);
  copyField(r.name, sizeof r.name, name, 259);
  copyField(r.pattern, sizeof r.pattern, text(1368), 28);
  // A name the hive cannot keep apart from another filter's values is refused; the dialog stays.
  if (const u32 refused = VirusFilterStore::CheckName(r.name, others_)) {
    // The two string numbers are the ones AddFilter and EditFilter use for their own failures:
    // 22039 when adding, 22043 when editing.
    errorBox(refused, isNew_ ? 22039 : 22043, r.name);
    return true;
  }
  *record_ = r;
  accept();
  return true;
}

u32 CAddFilterDlg::RunFilterDialog(VirusFilterRecord* record, bool isNew,
                                   std::vector<std::string> others) {
  // The main window owns the dialog when there is a console UI; without one the dialog has no
  // owner and nothing needs disabling.
  CAddFilterDlg dlg(record, isNew, std::move(others), g_pUI ? g_pUI->MainWindow() : nullptr);
  if (g_pUI) g_pUI->EnableUI(false);
  const int rc = dlg.DoModal();
  if (g_pUI) g_pUI->EnableUI(true);
  // Result 1 is OK. Every other way of closing becomes ERROR_QN_CANCELLED, which AddFilter and
  // EditFilter take as a silent end and not as an error to show.
  return rc == 1 ? 0 : ERROR_QN_CANCELLED;
}

// ---- CViewVirusesTree ----

CViewVirusesTree::CViewVirusesTree(QWidget* parent) : CQuarnTree(parent) {
  // The fixed items are made first, then the user's filters are loaded and sorted in behind them.
  // The selection handler is connected after that, so building the tree sends no filter messages.
  setObjectName("CViewVirusesTree");
  setHeaderHidden(true);
  setRootIsDecorated(false);
  const std::string letters = virusText(8306);
  for (char c = 'A'; c <= 'Z'; ++c) {
    // The first character is replaced by the letter, so the text must not be empty: with the
    // fallback "?..." the item for C reads "C...".
    std::string t = letters.empty() ? std::string("?...") : letters;
    t[0] = c;
    AddRoot(QString::fromStdString(t), letterFilter(c), nullptr);
  }
  AddRoot(QString::fromStdString(virusText(8304)), VFC_DIGIT, nullptr);
  AddRoot(QString::fromStdString(virusText(8305)), VFC_OTHER, nullptr);
  AddRoot(QString::fromStdString(virusText(8245)), VFC_IN_THE_WILD, nullptr);
  AddRoot(QString::fromStdString(virusText(8246)), VFC_CARE, nullptr);
  LoadFilters();
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
            if (!quiet_) Selected(current);
          });
  // Letter A is selected without telling anyone, because the list posts the same filter to itself
  // in its own constructor.
  quiet_ = true;
  setCurrentItem(FixedItem(kFilterLetterA));
  quiet_ = false;
  if (g_pUI) g_pUI->AddView(2, this);
}

CViewVirusesTree::~CViewVirusesTree() {
  // Undoes the AddView of the constructor before the records and the store go away, so g_pUI keeps
  // no pointer to a dead view.
  if (g_pUI) g_pUI->RemView(2, this);
  store_.Close();
}

QTreeWidgetItem* CViewVirusesTree::AddRoot(const QString& label, u32 code,
                                           VirusFilterRecord* record) {
  // The item keeps just the address of the record and does not own it. The address must stay valid
  // as long as the item lives, which is why records_ is a std::list: adding or erasing other
  // records does not move this one.
  auto* item = new QTreeWidgetItem(this, QStringList{label});
  item->setData(0, kCodeRole, code);
  item->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(record)));
  return item;
}

VirusFilterRecord* CViewVirusesTree::RecordOf(const QTreeWidgetItem* item) {
  // Gives null for a null item and also for a fixed item, whose slot holds 0. Callers use this as
  // the test for "is a user filter".
  return item ? reinterpret_cast<VirusFilterRecord*>(item->data(0, kRecordRole).value<quintptr>())
              : nullptr;
}

u32 CViewVirusesTree::ValueOf(const QTreeWidgetItem* item) {
  if (!item) return VFC_NONE;
  // The record is asked first because user items carry code 0, which would otherwise be returned
  // as if it were a fixed filter.
  if (const VirusFilterRecord* r = RecordOf(item)) return filterHandle(*r);
  return item->data(0, kCodeRole).toUInt();
}

QTreeWidgetItem* CViewVirusesTree::FixedItem(u32 code) const {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    // User filters are skipped explicitly, since their code slot holds 0 and could match a search
    // for that code.
    if (!RecordOf(item) && item->data(0, kCodeRole).toUInt() == code) return item;
  }
  return nullptr;
}

QTreeWidgetItem* CViewVirusesTree::FilterItem(const std::string& name) const {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const VirusFilterRecord* r = RecordOf(topLevelItem(i));
    // The comparison is exact in case, unlike the ordering in SortRoots, which ignores case.
    if (r && name == r->name) return topLevelItem(i);
  }
  return nullptr;
}

void CViewVirusesTree::LoadFilters() {
  if (store_.Open() != 0) return;  // only the fixed items
  for (const VirusFilterRecord& r : store_.Load()) {
    // The record is copied into records_ before the item is made, so that the item points at the
    // stored copy and not at the loop's record.
    records_.push_back(r);
    AddRoot(QString::fromUtf8(r.name), 0, &records_.back());
  }
  SortRoots();
}

void CViewVirusesTree::SortRoots() {
  // All items are taken out, sorted and put back, which changes the current item on the way. The
  // old current item is remembered and set again, with quiet_ on, so the list is not refilled by a
  // mere reordering. The previous value of quiet_ is restored at the end, so a caller that had set
  // it keeps it.
  QTreeWidgetItem* current = currentItem();
  const bool wasQuiet = quiet_;
  quiet_ = true;
  QList<QTreeWidgetItem*> items;
  while (topLevelItemCount() > 0) items.push_back(takeTopLevelItem(0));
  std::stable_sort(items.begin(), items.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const VirusFilterRecord* ra = RecordOf(a);
    const VirusFilterRecord* rb = RecordOf(b);
    if (ra && rb) return strcasecmp(ra->name, rb->name) < 0;
    if (ra || rb) return rb != nullptr;  // every user filter after every fixed item
    // Fixed items are ordered by the low byte of their code; items equal in it keep their earlier
    // order because the sort is stable.
    return (a->data(0, kCodeRole).toUInt() & 0xFF) < (b->data(0, kCodeRole).toUInt() & 0xFF);
  });
  addTopLevelItems(items);
  if (current) setCurrentItem(current);
  quiet_ = wasQuiet;
}

void CViewVirusesTree::Selected(QTreeWidgetItem* item) {
  if (!item) return;
  const u32 value = ValueOf(item);
  // The mask holds the bits of the entries to disable: 2 is remove and 4 is edit. A fixed filter
  // can be neither removed nor edited, so both go off for it, while add stays available.
  if (menu_) menu_->Disable(kVirusTreeMenu, kTreePopup, RecordOf(item) ? 0 : (2 | 4));
  // The value 255 is not sent. Any other value goes to group 2, which includes this tree; its own
  // handler then finds the item and leaves the selection alone.
  if (value != 255 && g_pUI) g_pUI->MySendMessage(2, WM_VIRUS_FILTER, 0, value);
}

bool CViewVirusesTree::event(QEvent* e) {
  return ::console::handleWindowMessage(e, *this) || CQuarnTree::event(e);
}

plat::ui::LRESULT CViewVirusesTree::OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  switch (message) {
    // When some item stands for the announced filter, nothing changes. When none does, the
    // selection is cleared quietly, so that clearing it does not send a filter message in turn.
    // User filters are matched by sameFilter on the records and fixed ones by equal value, so the
    // two kinds cannot match each other.
    case WM_VIRUS_FILTER: {
      const u32 value = static_cast<u32>(l);
      const VirusFilterRecord* shown = filterRecord(value);
      for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        const VirusFilterRecord* r = RecordOf(item);
        if (r ? (shown && sameFilter(*r, *shown)) : (!shown && ValueOf(item) == value)) return 0;
      }
      quiet_ = true;
      setCurrentItem(nullptr);
      clearSelection();
      quiet_ = false;
      return 0;
    }
    case WM_SHOW_VIRUS: {
      std::string name = boundedName(l);
      // With w 0 the name comes in the message and the view's tab is brought up. Otherwise the
      // name saved by the list is used in its place; if there is none, letter A is shown and the
      // case ends there.
      if (w == 0) {
        if (consoleUI()) consoleUI()->ShowViewTab(this);
      } else {
        char last[sizeof(_SVirusInfo::name)] = {};
        if (!g_pUI || !g_pUI->ReadUIBinary(kLastVirus, last, sizeof last) || last[0] == 0) {
          quiet_ = true;
          setCurrentItem(FixedItem(kFilterLetterA));
          quiet_ = false;
          if (g_pUI) g_pUI->MySendMessage(2, WM_VIRUS_FILTER, 0, kFilterLetterA);
          return 0;
        }
        name.assign(last, strnlen(last, sizeof last));
      }
      const u32 value = filterOfName(name.c_str());
      // The item is set quietly and the message is sent by hand. If the item was already current,
      // Qt would report no change and the list would not be told.
      quiet_ = true;
      setCurrentItem(FixedItem(value));
      quiet_ = false;
      if (g_pUI) g_pUI->MySendMessage(2, WM_VIRUS_FILTER, 0, value);
      return 0;
    }
    case WM_VIEW_BROADCAST:
      // l points at two numbers to be filled. The width is the widest label plus 6, plus the
      // scroll bar if one is needed, and at most 336: labels reaching 150 give 156 without a
      // scroll bar, labels reaching 400 give 336.
      if (w == kBroadcastPreferredSize && l != 0) {
        int right = 0;
        for (int i = 0; i < topLevelItemCount(); ++i)
          right = std::max(right, visualItemRect(topLevelItem(i)).right());
        right = std::max(right, sizeHintForColumn(0));
        int width = right + 6;
        if (verticalScrollBar()->maximum() > 0) width += verticalScrollBar()->sizeHint().width();
        auto* size = reinterpret_cast<u32*>(l);
        size[0] = 5;
        size[1] = static_cast<u32>(std::min(width, 336));
      } else if (w == kBroadcastFillMenu) {
        // The pointer is borrowed: it is kept from this broadcast until kBroadcastEmptyMenu names
        // the same menu. The last number of each entry is its bit in the masks passed to Disable.
        menu_ = reinterpret_cast<CQuarn32Menu*>(l);
        if (menu_) {
          ::console::addViewMenuItems(*menu_, kVirusTreeMenu, kTreePopup,
                                      {{kCmdFilterEdit, 33092, 4},
                                       {kCmdFilterRemove, 33091, 2},
                                       {kCmdFilterAdd, 33090, 1}});
          menu_->Disable(kVirusTreeMenu, kTreePopup, RecordOf(currentItem()) ? 0 : (2 | 4));
        }
      } else if (w == kBroadcastEmptyMenu) {
        // Emptying a different menu must not drop the one in use, so the pointers are compared
        // first.
        if (reinterpret_cast<CQuarn32Menu*>(l) == menu_) menu_ = nullptr;
      }
      return 0;
    case WM_COMMAND:
      // The command is in the low 16 bits of w. The result is 0 for a command of this view and 1
      // for one it does not know.
      return OnCommand(static_cast<u32>(w & 0xFFFF)) ? 0 : 1;
    default:
      return 0;
  }
}

bool CViewVirusesTree::OnCommand(u32 command) {
  switch (command) {
    case kCmdFilterAdd:
      AddFilter();
      return true;
    case kCmdFilterRemove:
      RemoveFilter();
      return true;
    case kCmdFilterEdit:
      EditFilter();
      return true;
    default:
      return false;
  }
}

std::vector<std::string> CViewVirusesTree::FilterNames(const QTreeWidgetItem* except) const {
  std::vector<std::string> names;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const VirusFilterRecord* r = RecordOf(topLevelItem(i));
    // The item being edited is left out, so that keeping its own name is not refused as a
    // duplicate. AddFilter passes null and gets the names of all user filters.
    if (r && topLevelItem(i) != except) names.emplace_back(r->name);
  }
  return names;
}

void CViewVirusesTree::ShowError(u32 code, u32 stringId, const std::string& name) {
  errorBox(code, stringId, name);
}

void CViewVirusesTree::AddFilter() {
  VirusFilterRecord r{};
  const u32 rc = CAddFilterDlg::RunFilterDialog(&r, true, FilterNames(nullptr));
  if (rc != 0) {
    if (rc != ERROR_QN_CANCELLED) ShowError(rc, 22039, std::string());
    return;
  }
  if (const u32 saved = store_.Open() != 0 ? store_.Open() : store_.Save(r)) {
    ShowError(saved, 22039, r.name);
    return;
  }
  // The record joins the tree after the store has taken it, so a failed save leaves the tree
  // unchanged. The new filter is not selected: SortRoots puts the former current item back.
  records_.push_back(r);
  AddRoot(QString::fromUtf8(r.name), 0, &records_.back());
  SortRoots();
}

void CViewVirusesTree::EditFilter() {
  QTreeWidgetItem* item = currentItem();
  VirusFilterRecord* record = RecordOf(item);
  // For a fixed filter there is no record and nothing happens, so pressing Enter on a letter has
  // no effect.
  if (!record) return;
  // The dialog works on a copy. The tree's record is still the old one if the dialog is cancelled
  // or the store refuses the change.
  VirusFilterRecord edited = *record;
  const std::string oldName = record->name;
  const u32 rc = CAddFilterDlg::RunFilterDialog(&edited, false, FilterNames(item));
  if (rc != 0) {
    if (rc != ERROR_QN_CANCELLED) ShowError(rc, 22043, oldName);
    return;
  }
  // The old values go and the new ones come in one update, so nothing is lost on a failure.
  if (const u32 saved = store_.Replace(oldName, edited)) {
    ShowError(saved, 22043, oldName);
    return;
  }
  *record = edited;
  item->setText(0, QString::fromUtf8(record->name));
  SortRoots();
  // This goes out after the record is updated, so the list reads the new values. It works even if
  // the handle is the one the list already shows, because the list skips repeated values just
  // below 0x10000.
  if (g_pUI) g_pUI->MyPostMessage(2, WM_VIRUS_FILTER, 0, filterHandle(*record), nullptr);
}

void CViewVirusesTree::RemoveFilter() {
  QTreeWidgetItem* item = currentItem();
  VirusFilterRecord* record = RecordOf(item);
  if (!record) return;
  const std::string name = record->name;
  // The list moves off the filter before it goes.
  setCurrentItem(FixedItem(kFilterLetterA));
  // The item goes before the record it points to, and the record is found again by address, not by
  // name. The loop has to stop after erase, since the iterator is then no longer valid.
  delete item;
  for (auto it = records_.begin(); it != records_.end(); ++it)
    if (&*it == record) {
      records_.erase(it);
      break;
    }
  if (const u32 rc = store_.Delete(name)) ShowError(rc, 22043, name);
}

// Enter edits, Insert adds, and Ctrl+Insert or the menu key opens the popup in the middle of the
// current item. With no current item every key goes to the base class.
void CViewVirusesTree::keyPressEvent(QKeyEvent* e) {
  QTreeWidgetItem* item = currentItem();
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  if (item && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    EditFilter();
  } else if (item && e->key() == Qt::Key_Insert && !ctrl) {
    AddFilter();
  } else if (item && ((e->key() == Qt::Key_Insert && ctrl) || e->key() == Qt::Key_Menu)) {
    ContextMenuAt(visualItemRect(item).center());
  } else {
    CQuarnTree::keyPressEvent(e);
    return;
  }
  e->accept();
}

void CViewVirusesTree::contextMenuEvent(QContextMenuEvent* e) {
  const QPoint point = viewport()->mapFromGlobal(e->globalPos());
  // The item under the mouse becomes current first, because remove and edit act on the current
  // item. A click on empty space opens no menu.
  if (QTreeWidgetItem* item = itemAt(point)) {
    setCurrentItem(item);
    ContextMenuAt(point);
  }
}

void CViewVirusesTree::ContextMenuAt(const QPoint& point) {
  // There is a menu just between the fill and empty broadcasts; outside that time the popup is not
  // available.
  if (!menu_) return;
  ::console::runViewPopup(this, viewport(), *menu_, kVirusTreeMenu, kTreePopup, 0xFFFFFFFFu, point,
                          [this](u32 command) { OnCommand(command); });
}

// ---- CViewVirusesList ----

CViewVirusesList::CViewVirusesList(QWidget* parent) : CQuarnList(parent) {
  setObjectName("CViewVirusesList");
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  char name[300] = {};
  CUserInt::CreateControlName(name, sizeof name, nullptr, "VirusesList");
  controlName_ = name;
  AddColumns(8240, 7, 0, "");
  const QFontMetrics metrics(font());
  // The smallest width that fits the text "  !!!  " and each header from column 1 on, with 20
  // pixels to spare. Column 0 is left out because SetWidths gives it whatever the others leave.
  minColumnWidth_ = metrics.horizontalAdvance("  !!!  ");
  for (int c = 1; c < 7; ++c)
    minColumnWidth_ = std::max(minColumnWidth_, metrics.horizontalAdvance(headerItem()->text(c)) + 20);
  header()->setSectionsClickable(true);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int c) { HeaderClicked(c); });
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, auto*) {
    if (!current || !g_pUI) return;
    const int row = indexOfTopLevelItem(current);
    // The widget and rows_ can be out of step while the list is being refilled, so the index is
    // checked against rows_ before it is used.
    if (row >= 0 && row < static_cast<int>(rows_.size()))
      g_pUI->MyPostMessage(3, WM_VIRUS_SELECTED, 0, virusAttributeWord(rows_[row]), nullptr);
  });
  StatusText(virusText(30044));
  // A new list view maps the list the server publishes now.
  consoleViruses() = CViruses();
  if (g_pUI) g_pUI->AddView(2, this);
  // Posted, not called directly, so the first fill happens when the event loop delivers the
  // message and not inside the constructor.
  plat::ui::postWindowMessage(this, WM_VIRUS_FILTER, 0, kFilterLetterA);
}

CViewVirusesList::~CViewVirusesList() {
  if (g_pUI) g_pUI->RemView(2, this);
}

void CViewVirusesList::StatusText(const std::string& t) {
  // Without a console UI or a status bar the text is simply dropped.
  if (consoleUI() && consoleUI()->Status()) consoleUI()->Status()->SetText(2, t);
}

bool CViewVirusesList::event(QEvent* e) {
  return ::console::handleWindowMessage(e, *this) || CQuarnList::event(e);
}

plat::ui::LRESULT CViewVirusesList::OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  switch (message) {
    case WM_VIRUS_FILTER: {
      const u32 value = static_cast<u32>(l);
      // A repeated fixed filter would give the same rows and is skipped. A value from 0x10000 up
      // is a user filter whose record may have been edited under the same handle, so it always
      // causes a refill.
      if (value == filter_ && value < 0x10000) return 0;
      filter_ = value;
      StatusText(virusText(30043));
      FillList();
      return 0;
    }
    case WM_SHOW_VIRUS: {
      setFocus();
      const std::string name = boundedName(l);
      // Searches just the rows now loaded, so the filter that contains the virus must have been
      // applied before. Case is ignored and the first match wins; if none matches, the selection
      // stays as it is.
      for (size_t i = 0; i < rows_.size(); ++i) {
        if (strncasecmp(rows_[i].name, name.c_str(), sizeof rows_[i].name) != 0) continue;
        QTreeWidgetItem* item = topLevelItem(static_cast<int>(i));
        clearSelection();
        setCurrentItem(item);
        item->setSelected(true);
        scrollToItem(item);
        break;
      }
      return 0;
    }
    case WM_VIEW_BROADCAST:
      switch (w) {
        case kBroadcastSave: {
          const int row = GetSelectedItem();
          if (row >= 0 && row < static_cast<int>(rows_.size()) && g_pUI) {
            char last[sizeof(_SVirusInfo::name)] = {};
            // The buffer is zeroed and one byte is kept back, so the stored name ends in a zero.
            copyField(last, sizeof last, rows_[row].name, sizeof last - 1);
            g_pUI->WriteUIBinary(kLastVirus, last, sizeof last);
          }
          StoreWidths();
          return OnViewBroadcast(static_cast<u32>(w));
        }
        case kBroadcastRestore:
          SetWidths();
          return 0;
        case kBroadcastPreferredSize:
          if (l != 0) {
            auto* size = reinterpret_cast<u32*>(l);
            size[0] = 5;
            // Room for six columns of the smallest width and two more shares for column 0. With a
            // smallest width of 60 this asks for 480, which SetWidths would split into six times
            // 60 and 120.
            size[1] = 8 * static_cast<u32>(minColumnWidth_);
          }
          // From here on the next SetWidths uses the default shares and ignores the saved widths.
          // This is set even when l is 0 and no size is returned.
          useDefaultWidths_ = true;
          return 0;
        case kBroadcastFillMenu:
          menu_ = reinterpret_cast<CQuarn32Menu*>(l);
          if (menu_) {
            ::console::addViewMenuItems(*menu_, kListMenu, kListPopup,
                                        {{kCmdVirusInvert, 33052, 32},
                                         {kCmdVirusSelectNone, 33051, 16},
                                         {kCmdVirusSelectAll, 33050, 8},
                                         {0, 0, 0},
                                         {kCmdVirusCopy, 33049, 4},
                                         {kCmdVirusPrint, 33048, 2},
                                         {kCmdVirusSave, 33047, 1}});
            // 63 is the sum of the six entry bits, 1 to 32, so an empty list has all its commands
            // disabled.
            menu_->Disable(kListMenu, kListPopup, rows_.empty() ? 63 : 0);
          }
          return 0;
        case kBroadcastEmptyMenu:
          if (reinterpret_cast<CQuarn32Menu*>(l) == menu_) menu_ = nullptr;
          return 0;
        default:
          return OnViewBroadcast(static_cast<u32>(w));
      }
    case WM_COMMAND:
      return OnCommand(static_cast<u32>(w & 0xFFFF)) ? 0 : 1;
    default:
      return 0;
  }
}

void CViewVirusesList::FillList() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The fill also drops the sort: the indicator is hidden and the key goes back to 0, so the rows
  // stand in the order collectViruses returns them.
  clear();
  rows_.clear();
  header()->setSortIndicatorShown(false);
  sortKey_ = 0;
  try {
    const VirusFilterRecord* record = filterRecord(filter_);
    // A user filter is passed as a record with VFC_NONE as its code. A handle for which no record
    // is found also becomes VFC_NONE, so it is not mistaken for a fixed code.
    rows_ = collectViruses(consoleViruses(), record || filter_ >= 0x10000 ? VFC_NONE : filter_,
                           record);
  } catch (const std::bad_alloc&) {
    // Running out of memory leaves an empty list; the function still goes on to restore the cursor
    // and update the status text and menu.
    rows_.clear();
  }
  ShowRows();
  QApplication::restoreOverrideCursor();
  StatusText(rows_.empty() ? virusText(30055)
                           : plat::formatText(virusText(30042), {static_cast<u32>(rows_.size())}));
  // No row is current after a refill, so the receivers in group 3 get an attribute word of 0.
  if (g_pUI) g_pUI->MyPostMessage(3, WM_VIRUS_SELECTED, 0, 0, nullptr);
  if (menu_) menu_->Disable(kListMenu, kListPopup, rows_.empty() ? 63 : 0);
  // Message 268 appears for a user filter without results. An empty fixed filter is reported in
  // the status bar alone.
  if (rows_.empty() && filter_ >= 0x10000 && g_pUI) g_pUI->Confirm(268, "");
}

void CViewVirusesList::ShowRows() {
  // One item is made per record, in the order of rows_; other methods rely on the two indexes
  // being equal. Since all items are new, selection and current row are lost.
  clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<int>(rows_.size()));
  for (const _SVirusInfo& r : rows_) {
    QStringList cells;
    for (int c = 0; c < 7; ++c) cells << QString::fromStdString(virusCell(r, c));
    items.push_back(new QTreeWidgetItem(cells));
  }
  addTopLevelItems(items);
}

void CViewVirusesList::SortBy(u32 key) {
  // The records are sorted and the items rebuilt from them, instead of sorting the items, which
  // would break the match between row number and rows_.
  sortViruses(rows_, key);
  sortKey_ = key;
  ShowRows();
  // The low 31 bits of the key are the column and the top bit means descending: 0x80000003 is
  // column 3, descending.
  const int column = static_cast<int>(key & 0x7FFFFFFF);
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(column, (key & 0x80000000u) ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CViewVirusesList::HeaderClicked(int column) {
  const u32 same = sortKey_ & 0x7FFFFFFF;
  u32 key = static_cast<u32>(column);
  // A click on the column already sorted upwards turns it round: column 3 gives 3, then
  // 0x80000003, then 3 again. A different column starts ascending. After a fill the key is 0, so a
  // first click on column 0 sorts it descending.
  if (same == key && !(sortKey_ & 0x80000000u)) key |= 0x80000000u;
  SortBy(key);
}

bool CViewVirusesList::OnCommand(u32 command) {
  switch (command) {
    case kCmdVirusSelectAll:
      SelectRows(0);
      return true;
    case kCmdVirusSelectNone:
      SelectRows(1);
      return true;
    case kCmdVirusInvert:
      SelectRows(2);
      return true;
    case kCmdVirusCopy:
      RunOperation(PO_CLIPBOARD);
      return true;
    case kCmdVirusPrint:
      RunOperation(PO_PRINT);
      return true;
    case kCmdVirusSave:
      RunOperation(PO_SAVE);
      return true;
    default:
      return false;
  }
}

void CViewVirusesList::SelectRows(int how) {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    // 0 selects every row, 1 none, and any other value inverts the selection.
    item->setSelected(how == 0 ? true : how == 1 ? false : !item->isSelected());
  }
}

void CViewVirusesList::RunOperation(u32 operation) {
  const bool plain = ::console::resultViewsHost().clientSettings(kSettingsPrint) & kPrintPlain;
  ProcessOperationRequest request{};
  request.operation = operation;
  // Copying uses options 2 whatever the settings say; printing and saving use 6 when the
  // kPrintPlain bit is set and 7 when it is not.
  request.options = operation == PO_CLIPBOARD ? 2 : plain ? 6 : 7;
  request.list = this;
  request.columns = 7;
  request.fileNameColumn = -1;
  // An exception from the operation stops here, so the menu and key handlers that called this
  // return normally.
  try {
    ::console::resultViewsHost().processOperation(request);
  } catch (...) {
  }
}

void CViewVirusesList::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  if (e->key() == Qt::Key_Menu || (ctrl && e->key() == Qt::Key_Insert)) {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    // The popup opens at the first selected row, or in the top left corner when nothing is
    // selected.
    ContextMenuAt(selected.isEmpty() ? QPoint(0, 0) : visualItemRect(selected.first()).center());
  } else if (ctrl && e->key() == Qt::Key_A) {
    SelectRows(0);
  } else if (ctrl && e->key() == Qt::Key_N) {
    SelectRows(1);
  } else if (ctrl && e->key() == Qt::Key_I) {
    SelectRows(2);
  } else if (ctrl && e->key() == Qt::Key_C) {
    RunOperation(PO_CLIPBOARD);
  } else if (ctrl && e->key() == Qt::Key_P) {
    RunOperation(PO_PRINT);
  } else if (ctrl && e->key() == Qt::Key_S) {
    RunOperation(PO_SAVE);
  } else {
    CQuarnList::keyPressEvent(e);
    return;
  }
  e->accept();
}

void CViewVirusesList::contextMenuEvent(QContextMenuEvent* e) {
  ContextMenuAt(viewport()->mapFromGlobal(e->globalPos()));
}

void CViewVirusesList::ContextMenuAt(const QPoint& point) {
  if (!menu_) return;
  // Away from any row the mask passed is 8, the bit of the select-all entry; on a row all bits are
  // passed.
  const bool onRow = itemAt(point) != nullptr;
  ::console::runViewPopup(this, viewport(), *menu_, kListMenu, kListPopup,
                          onRow ? 0xFFFFFFFFu : 8u, point,
                          [this](u32 command) { OnCommand(command); });
}

void CViewVirusesList::SetWidths() {
  u32 widths[7] = {};
  // Saved widths are used unless default ones were asked for. A stored value of 0 or of 10000 and
  // more is passed over, and that column keeps its present width.
  if (!useDefaultWidths_ && g_pUI && g_pUI->ReadUIBinary(controlName_.c_str(), widths, sizeof widths)) {
    for (int c = 0; c < 7; ++c)
      if (widths[c] > 0 && widths[c] < 10000) setColumnWidth(c, static_cast<int>(widths[c]));
  } else {
    // A list on a tab not shown yet has no width of its own: shares of it would be slivers.
    if (!isVisible()) {
      widthsWhenShown_ = true;
      return;
    }
    const int w = viewport()->width();
    if (w > 0) {
      // Columns 1 to 6 get the smallest width but at most an eighth of the list, and column 0
      // takes the rest. With a smallest width of 60, a list of 800 gives 60 and 440; a list of 320
      // gives 40 and 80.
      const int c = std::min(minColumnWidth_, w / 8);
      for (int i = 1; i < 7; ++i) setColumnWidth(i, c);
      setColumnWidth(0, std::max(0, w - 6 * c));
    }
  }
  // Both requests are cleared once widths are dealt with. The early return above leaves them
  // standing, so that showEvent can call again.
  widthsWhenShown_ = false;
  useDefaultWidths_ = false;
}

void CViewVirusesList::showEvent(QShowEvent* e) {
  CQuarnList::showEvent(e);
  // After the layouts and splitters around have placed the list (their requests are posted).
  if (widthsWhenShown_) {
    // The flag is tested again when the timer fires, since SetWidths may have run in between.
    // Passing this as context cancels the call if the list is destroyed first.
    QTimer::singleShot(0, this, [this] {
      if (widthsWhenShown_) SetWidths();
    });
  }
}

void CViewVirusesList::StoreWidths() {
  if (!g_pUI) return;
  // Seven numbers under controlName_, the same name and layout that SetWidths reads.
  u32 widths[7] = {};
  for (int c = 0; c < 7; ++c) widths[c] = static_cast<u32>(columnWidth(c));
  g_pUI->WriteUIBinary(controlName_.c_str(), widths, sizeof widths);
}

}  // namespace qn::console
