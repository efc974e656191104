/*
 * Shows findings from the store in three kinds of list: one folder over all tasks, one task over
 * all folders, and one folder of one task. A row holds just a record's id; CellData looks the
 * record up under the store's lock when a cell is drawn, so no row keeps a record pointer that
 * could go stale. Messages from the tasks, ShowFolder and Refill bring rows in, and the selection
 * drives the menu's mask. Commands that hand records to a dialog pin them from BeginJob to EndJob.
 * Dialogs, settings and the main window are reached through ResultViewsHost.
 */
#include "ui/console/results/result_list_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/uikit/quarn32_menu.h"
#include "outside/uikit/user_int.h"
#include "ui/console/results/result_texts.h"
#include "ui/console/results/view_links.h"
#include "ui/console/server/console_task.h"
#include "ui/console/ui_messages.h"
#include "ui/forms/file_details.h"

using namespace qn::console;

namespace console {

namespace {

constexpr int kMenu = 13, kPopup = 4;
// Client settings words and bits.
constexpr u32 kSettingsPrint = 16, kPrintPlain = 0x10;
constexpr u32 kSettingsLists = 20, kNoListTips = 0x40;
constexpr u32 kSettingsFollow = 24, kFollowNewFindings = 0x2;
// Accept and ignore of more than this many rows rebuild the list once.
constexpr size_t kRebuildAbove = 50;
constexpr u32 kCantSave = 22267;

// Null means the built-in host. The pointer is borrowed, so a host that is set must outlive its
// use or be reset with null.
ResultViewsHost* g_host = nullptr;

// A row: the record's id; its cells are asked of the view.
class FoundRow : public QTreeWidgetItem {
 public:
  explicit FoundRow(u32 id) : QTreeWidgetItem(QTreeWidgetItem::UserType), id(id) {}
  QVariant data(int column, int role) const override {
    // Null while the row is outside the tree, as during Sort; the base class answers then. The
    // cast needs every FoundRow to live in a CViewResultList.
    auto* view = static_cast<const CViewResultList*>(treeWidget());
    if (view && (role == Qt::DisplayRole || role == Qt::DecorationRole ||
                 role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)) {
      return view->CellData(id, column, role);
    }
    return QTreeWidgetItem::data(column, role);
  }
  const u32 id;
};

// 0 for no row or a foreign one. The store starts its ids at 1, so looking 0 up finds nothing.
u32 rowId(const QTreeWidgetItem* item) {
  return item && item->type() == QTreeWidgetItem::UserType ? static_cast<const FoundRow*>(item)->id
                                                           : 0;
}

// A folder as the tree names it (with its separator after it) or as the store keys it.
std::string folderKeyOf(std::string_view folder) {
  if (folder == "0:") return {};
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
    return FoundFolderKey(std::string(folder) + "*");
  return std::string(folder);
}

}  // namespace

// ---- Host defaults ----

void ResultViewsHost::beep() { QApplication::beep(); }
u32 ResultViewsHost::rights(CConsoleTask* task) {
  // A row without a task's server leaves the check to whichever server the action reaches.
  if (!task || !task->Record()) return loginRights(true, 0);
  comLockTasks(1);
  const _SComputer* c = task->Record()->computer;
  comLockTasks(0);
  if (!c) return loginRights(true, 0);
  comLockServers(1);
  const u32 word = c->accountFlags;
  comLockServers(0);
  return loginRights((word & 0x1) != 0, word);
}

bool ResultViewsHost::noNewFileActions(CConsoleTask* task) {
  if (!task || !task->Record()) return false;
  comLockTasks(1);
  const _SComputer* c = task->Record()->computer;
  const bool forbidden = c && (c->flags & 0x8);
  comLockTasks(0);
  return forbidden;
}

// Empty for a task without a computer as well as for the local one; callers choose the local
// wording by that. The name is copied while the task lock is held, so the result does not depend
// on the computer's entry afterwards.
std::string ResultViewsHost::remoteComputer(CConsoleTask* task) {
  std::string name;
  if (!task || !task->Record()) return name;
  comLockTasks(1);
  const _SComputer* c = task->Record()->computer;
  if (c && !(c->flags & COMPUTER_LOCAL)) name = c->name;
  comLockTasks(0);
  return name;
}

// Without a configuration every settings bit reads as clear: tips are shown, the list does not
// follow new findings, and prints get a page header.
u32 ResultViewsHost::clientSettings(u32 offset) {
  return g_pConfigData ? g_pConfigData->GetDWord(offset) : 0;
}

u32 ResultViewsHost::processResults(const FoundItemArray& items, u32 kind, u32 flags,
                                    QWidget* owner, FolderCollector collector, ItemMaker maker,
                                    std::uintptr_t value) {
  // The worker changes the store's items under the store's lock, as the views read them.
  if (CFoundFiles* found = store()) forms::SetItemLock(&found->Lock());
  // The user interface is off while the dialog runs and comes back on after it; processOperation
  // and details do the same. The item lock is cleared again once the dialog has returned.
  if (g_pUI) g_pUI->EnableUI(false);
  const u32 rc = dlgProcessResults(&items, kind, flags, owner, collector, maker, value);
  if (g_pUI) g_pUI->EnableUI(true);
  forms::SetItemLock(nullptr);
  return rc;
}

u32 ResultViewsHost::processOperation(const ProcessOperationRequest& request) {
  if (g_pUI) g_pUI->EnableUI(false);
  const u32 rc = dlgProcessOperation(&request);
  if (g_pUI) g_pUI->EnableUI(true);
  return rc;
}

bool ResultViewsHost::details(const FoundItemArray& items, QWidget* owner) {
  if (g_pUI) g_pUI->EnableUI(false);
  const bool shown = dlgFileDetails(&items, 0, owner);
  if (g_pUI) g_pUI->EnableUI(true);
  return shown;
}

void ResultViewsHost::showVirus(const char* name) {
  if (g_pUI) g_pUI->MySendMessage(2, WM_SHOW_VIRUS, 0,
                                reinterpret_cast<plat::ui::LPARAM>(name));
}

int ResultViewsHost::confirm(u32 kind, const std::string& text) {
  return g_pUI ? g_pUI->Confirm(kind, text.c_str()) : 0;
}

void ResultViewsHost::errorMessage(u32 code, u32 stringId, const std::string& text) {
  if (g_pUI) g_pUI->ErrorMessage(MB_QN_ERROR, code, stringId, text.c_str());
}

// False when there is no main window or the post failed; a caller that attached a reference to the
// message must then take it back itself.
bool ResultViewsHost::postToMainWindow(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  return g_pUI && g_pUI->MainWindow() &&
         plat::ui::postWindowMessage(g_pUI->MainWindow(), message, w, l);
}

void ResultViewsHost::foundAdded(CConsoleTask* task, u32 id) {
  if (task) task->MyPostMessage(0, WM_FOUND_ADDED, 0, id);
}

// The folder list has no task of its own; its change goes to the views through g_pUI.
void ResultViewsHost::taskChanged(CConsoleTask* task, u32 bits) {
  if (task) {
    task->MyPostMessage(1, qn::uikit::WM_TASK_CHANGED_VIEW, bits, 0);
  } else if (g_pUI) {
    g_pUI->MyPostMessage(1, qn::uikit::WM_TASK_CHANGED_VIEW, bits, 0, nullptr);
  }
}

// Removes one finding. The lock covers only the reading of the task; the message goes out after it
// and before the removal, so the views drop their rows while the record is normally still stored.
// Remove looks the id up afresh, as the record may have gone in between.
void RemoveFound(CFoundFiles& store, u32 id) {
  CConsoleTask* task = nullptr;
  {
    std::lock_guard g(store.Lock());
    const FoundRecord* r = store.Find(id);
    if (!r) return;
    task = r->task;
  }
  if (task) task->MySendMessage(0, WM_FOUND_REMOVED, 0, id);
  store.Remove(id);
}

void SetResultViewsHost(ResultViewsHost* host) { g_host = host; }

ResultViewsHost& resultViewsHost() {
  static ResultViewsHost defaults;
  return g_host ? *g_host : defaults;
}

// ---- The lists ----

CViewResultList::CViewResultList(QWidget* parent)
    : CViewResultList(parent, Kind::Folder4, nullptr) {}

// columns_ follows the kind: four for the folder list, three for the others. hasFolder_ starts
// true for a task's whole list, since it needs no folder and Refill does nothing while the flag is
// false; the other kinds wait for ShowFolder.
CViewResultList::CViewResultList(QWidget* parent, Kind kind, CConsoleTask* task)
    : CQuarnList(parent),
      kind_(kind),
      columns_(kind == Kind::Folder4 ? 4 : 3),
      nameOnly_(kind != Kind::Task3),
      hasFolder_(kind == Kind::Task3),
      task_(task) {
  setRootIsDecorated(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformRowHeights(true);
  setSortingEnabled(false);
  AddColumns(kind == Kind::Folder4 ? 8216 : 8220, columns_, 0, "");
  header()->setSectionsClickable(true);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int c) { HeaderClicked(c); });
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Stops the list from following new findings. Clearing the selection does not set it back.
    if (!selectedItems().isEmpty()) userSelected_ = true;
    UpdateEnableMask();
  });

  if (kind_ == Kind::Folder4) {
    // The narrow columns fit the change mark and their titles.
    const QFontMetrics metrics(font());
    minColumnWidth_ = metrics.horizontalAdvance("  !!!  ");
    for (int c = 1; c < columns_; ++c)
      minColumnWidth_ =
          std::max(minColumnWidth_, metrics.horizontalAdvance(headerItem()->text(c)) + 20);
    // Every running or prepared task tells this list its findings; later ones attach on
    // WM_TASK_RESULTS 0.
    links_.attachAll(this, [](const _STask& r, CConsoleTask&) {
      return (r.flags & (TASKREC_RUNNING | TASKREC_PREPARED)) != 0;
    });
    if (g_pUI) g_pUI->AddView(4, this);
  } else if (task_) {
    task_->AddView(0, this);
  }
}

// Undoes what the constructor registered, by the same kind, so that neither the tasks nor g_pUI
// send messages to a view that is gone.
CViewResultList::~CViewResultList() {
  if (kind_ == Kind::Folder4) {
    if (g_pUI) g_pUI->RemView(4, this);
    links_.detachAll(this);
  } else if (task_) {
    task_->RemView(0, this);
  }
}

CViewResultList30::CViewResultList30(CConsoleTask* task, QWidget* parent)
    : CViewResultList30(task, parent, Kind::Task3) {
  Refill();
}

CViewResultList30::CViewResultList30(CConsoleTask* task, QWidget* parent, Kind kind)
    : CViewResultList(parent, kind, task) {}

CViewResultListEx::CViewResultListEx(CConsoleTask* task, QWidget* parent)
    : CViewResultList30(task, parent, Kind::TaskFolder3) {}

std::string CViewResultList::ControlName() const {
  const std::string base = task_ ? task_->CreateIdName() : std::string();
  const char* name = kind_ == Kind::Folder4 ? "ResultList"
                     : kind_ == Kind::Task3 ? "ResultList30"
                                            : "ResultListEx";
  char out[300] = {};
  CUserInt::CreateControlName(out, sizeof out, task_ ? base.c_str() : nullptr, name);
  return out;
}

bool CViewResultList::event(QEvent* e) {
  return handleWindowMessage(e, *this) || CQuarnList::event(e);
}

plat::ui::LRESULT CViewResultList::OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  switch (message) {
    case WM_FOUND_ADDED:
      FoundAdded(static_cast<u32>(l));
      return 0;
    case WM_FOUND_UPDATED: {
      auto it = rows_.find(static_cast<u32>(l));
      if (it != rows_.end()) {
        // The cells hold no text of their own, so repainting the row's stripe over the full width
        // is enough: CellData reads the changed record anew.
        const QRect r = visualItemRect(it->second);
        viewport()->update(QRect(0, r.top(), viewport()->width(), r.height()));
      } else {
        viewport()->update();
      }
      return 0;
    }
    case WM_FOUND_REMOVED:
      if (w == 0) {
        auto it = rows_.find(static_cast<u32>(l));
        if (it != rows_.end()) {
          // Deleting the item takes it out of the tree; its map entry must go with it, or rows_
          // would keep a dangling pointer.
          delete it->second;
          rows_.erase(it);
          UpdateEnableMask();
        }
      }
      return 0;
    case WM_RESULT_FOLDER:
      ShowFolder(reinterpret_cast<const char*>(l));
      return 0;
    case WM_RESULTS_RELOAD:
      RemoveRows();
      Refill();
      return 0;
    case WM_TASK_RESULTS:
      return OnMessage(qn::uikit::WM_VIEW_BROADCAST, w == 0 ? 0 : 13, l);
    case WM_LIST_SELECT:
      SelectRows(static_cast<int>(w));
      setFocus();
      return 0;
    case qn::uikit::WM_VIEW_BROADCAST: {
      auto* task = reinterpret_cast<CConsoleTask*>(l);
      switch (w) {
        case 0:
          if (kind_ == Kind::Folder4) {
            links_.attach(this, task);
          } else if (task) {
            task->AddView(0, this);
          }
          return 0;
        case 13:
          if (kind_ == Kind::Folder4) {
            links_.detach(this, task);
          } else if (task) {
            task->RemView(0, this);
          }
          return 0;
        case 3:
          SetWidths();
          return 0;
        case 9:
          if (kind_ == Kind::Folder4 && l) {
            auto* size = reinterpret_cast<u32*>(l);
            size[0] = 5;
            size[1] = 5 * static_cast<u32>(minColumnWidth_);
          }
          // Makes SetWidths pass over the saved widths until it has applied the defaults once,
          // which clears the flag.
          useDefaultWidths_ = true;
          return 0;
        case 10:
          BuildMenu(reinterpret_cast<CQuarn32Menu*>(l));
          return 0;
        default:
          return OnViewBroadcast(static_cast<u32>(w));
      }
    }
    default:
      return 0;
  }
}

// Decides whether a new finding belongs here. The empty string is a real folder key (names without
// a separator), so whether a folder is chosen is kept apart in hasFolder_ and not read from
// folder_.
bool CViewResultList::Shows(const FoundRecord& r) const {
  switch (kind_) {
    case Kind::Folder4:
      return hasFolder_ && r.key == folder_;
    case Kind::Task3:
      return r.task == task_;
    case Kind::TaskFolder3:
      return hasFolder_ && r.task == task_ && r.key == folder_;
  }
  return false;
}

void CViewResultList::Append(u32 id) {
  // A finding can arrive twice: collected by Refill and again by a WM_FOUND_ADDED that was still
  // queued. The second is dropped here.
  if (rows_.count(id)) return;
  auto* row = new FoundRow(id);
  addTopLevelItem(row);
  rows_.emplace(id, row);
}

// clear() deletes the items that rows_ points to, so the two calls belong together.
void CViewResultList::RemoveRows() {
  clear();
  rows_.clear();
}

void CViewResultList::FoundAdded(u32 id) {
  CFoundFiles* store = resultViewsHost().store();
  if (!store) return;
  {
    std::lock_guard g(store->Lock());
    FoundRecord* r = store->Find(id);
    if (!r || !Shows(*r)) return;
  }
  // Measured before Append, as the new row would change both numbers. With 100 rows the list
  // follows when row 99 is the last one visible, not when it is row 98; -1 means the rows end
  // above the lower edge, which also counts as being at the end.
  const int count = topLevelItemCount();
  const int lastVisible =
      count == 0 ? -1 : indexOfTopLevelItem(itemAt(0, viewport()->height() - 1));
  const bool follow = !userSelected_ &&
                      (resultViewsHost().clientSettings(kSettingsFollow) & kFollowNewFindings) &&
                      (count == 0 || lastVisible < 0 || lastVisible >= count - 1);
  Append(id);
  if (follow) scrollToItem(topLevelItem(topLevelItemCount() - 1));
  if (count == 0) {
    enableMask_ |= kActSelection;
    UpdateMenu();
  }
}

void CViewResultList::ShowFolder(const char* folder) {
  RemoveRows();
  // Null refills the folder already chosen, an empty string leaves the list empty with no folder,
  // and a name chooses a new folder.
  if (folder) {
    if (*folder == '\0') {
      hasFolder_ = false;
      folder_.clear();
      UpdateEnableMask();
      return;
    }
    folder_ = folderKeyOf(folder);
    hasFolder_ = true;
  }
  Refill();
  if (kind_ == Kind::TaskFolder3) {
    enableMask_ |= kActSelection;
    UpdateMenu();
  }
}

// Adds rows without removing old ones, so callers clear first. Ids are gathered under the store's
// lock and the rows made after it is released; a record removed in between gives a row with empty
// cells.
void CViewResultList::Refill() {
  CFoundFiles* store = resultViewsHost().store();
  if (!store || !hasFolder_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<u32> ids;
  if (kind_ == Kind::Task3) {
    const u32 total = store->Count();
    resultViewsHost().statusProgress(0, total);
    {
      std::lock_guard g(store->Lock());
      // Runs from the newest record to the oldest, whereas a folder's map below runs by rising id.
      for (FoundRecord* r = store->First(); r != nullptr; r = r->next) {
        if (r->task == task_) ids.push_back(r->id);
      }
    }
    resultViewsHost().statusProgress(2, 0);
  } else {
    std::lock_guard g(store->Lock());
    if (const FoundFolder* f = store->FindFolder(folder_)) {
      // An object found by several tasks shows once in the list of every task.
      std::unordered_map<std::string_view, bool> seen;
      // seen borrows the records' names and so may not outlive the lock. Ids rise here, so of
      // records 4 and 9 with the same name the folder list shows 4.
      for (const auto& [id, r] : *f) {
        if (kind_ == Kind::TaskFolder3 && r->task != task_) continue;
        if (kind_ == Kind::Folder4 && !seen.emplace(r->rawName, true).second) continue;
        ids.push_back(id);
      }
    }
  }
  setUpdatesEnabled(false);
  for (u32 id : ids) Append(id);
  setUpdatesEnabled(true);
  QApplication::restoreOverrideCursor();
  UpdateEnableMask();
}

// Asks the store afresh on each call and copies the text out before the lock goes. A record that
// is no longer stored gives empty cells.
QVariant CViewResultList::CellData(u32 id, int column, int role) const {
  CFoundFiles* store = resultViewsHost().store();
  if (!store) return {};
  std::lock_guard g(store->Lock());
  const FoundRecord* r = store->Find(id);
  if (!r) return {};
  const FoundItem& item = r->item;
  if (role == Qt::DecorationRole) {
    if (column != 0) return {};
    const CImageList* images = GetCommonImageList();
    return images ? QVariant(images->icon(resultImage(item))) : QVariant();
  }
  if (role == Qt::ToolTipRole) {
    if (resultViewsHost().clientSettings(kSettingsLists) & kNoListTips) return {};
    return QString::fromStdString(rowTip(r->display, item));
  }
  std::string text;
  if (column == 0) {
    if (nameOnly_) {
      text = std::string(lastComponent(r->display));
    } else if (role == Qt::AccessibleTextRole) {
      // The whole name, for copies, files and prints of the list.
      text = r->display;
    } else {
      // The whole name, with middle folders left out until it fits the column.
      text = fitPath(font(), r->display, columnWidth(0) - iconSize().width() - 5);
    }
  } else if (columns_ == 4) {
    text = column == 1   ? infectionText(item)
           : column == 2 ? attributesMark(item)
                         : contentMark(item);
  } else {
    text = column == 1 ? resultDescription(item) : operationDescription(item);
  }
  return QString::fromStdString(text);
}

u32 CViewResultList::RowId(int row) const { return rowId(topLevelItem(row)); }

int CViewResultList::RowOf(u32 id) const {
  auto it = rows_.find(id);
  return it == rows_.end() ? -1 : indexOfTopLevelItem(it->second);
}

std::vector<u32> CViewResultList::SelectedIds() const {
  std::vector<u32> ids;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    if (topLevelItem(i)->isSelected()) ids.push_back(RowId(i));
  }
  return ids;
}

// ---- Sorting ----

void CViewResultList::Sort(u32 key) {
  // The items are moved out and back in without being deleted, so the pointers in rows_ stay good.
  CFoundFiles* store = resultViewsHost().store();
  if (!store) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<QTreeWidgetItem*> rows;
  while (topLevelItemCount() > 0) rows.push_back(takeTopLevelItem(topLevelItemCount() - 1));
  // Taken from the end, so the rows are reversed back into shown order; stable_sort can then keep
  // that order among equals.
  std::reverse(rows.begin(), rows.end());
  {
    // Held for the whole sort: the entries point into the records, and a record that changed or
    // vanished midway would give contradicting answers. Rows without a record all compare as the
    // same empty item.
    std::lock_guard g(store->Lock());
    static const FoundItem kGone{};
    auto entry = [&](QTreeWidgetItem* row) {
      const FoundRecord* r = store->Find(rowId(row));
      return r ? SortEntry{&r->item, r->rawName} : SortEntry{&kGone, {}};
    };
    std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
      return sortsBefore(columns_ == 4, key, entry(a), entry(b));
    });
  }
  for (QTreeWidgetItem* row : rows) addTopLevelItem(row);
  QApplication::restoreOverrideCursor();
  viewport()->update();
}

void CViewResultList::HeaderClicked(int column) {
  const u32 ascending = static_cast<u32>(column);
  // Clicking column 2 gives key 2 (ascending), again gives 2 with kSortDescending, and a third
  // time key 2 again, because sortKey_ no longer equals the bare column.
  const u32 key = sortKey_ == static_cast<int>(ascending) ? ascending | kSortDescending : ascending;
  sortKey_ = static_cast<int>(key);
  Sort(key);
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(column,
                             (key & kSortDescending) ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// ---- Widths ----

void CViewResultList::SetWidths() {
  // Saved widths win unless broadcast 9 asked for the defaults or none could be read. saved has
  // room for four columns, the largest count.
  std::vector<int> widths;
  if (!useDefaultWidths_ && g_pUI) {
    u32 saved[4] = {};
    if (g_pUI->ReadUIBinary(ControlName().c_str(), saved, 4 * columns_)) {
      widths.assign(saved, saved + columns_);
    }
  }
  if (widths.empty()) {
    // A list made for a new results tab has no width of its own before it is shown.
    if (!isVisible()) {
      // The defaults depend on the viewport's width, so the work waits for showEvent.
      widthsWhenShown_ = true;
      return;
    }
    const int w = viewport()->width();
    widths = columns_ == 4 ? defaultWidths4(w, minColumnWidth_) : defaultWidths3(w);
  }
  widthsWhenShown_ = false;
  for (int c = 0; c < static_cast<int>(widths.size()); ++c) setColumnWidth(c, widths[c]);
  useDefaultWidths_ = false;
}

void CViewResultList::showEvent(QShowEvent* e) {
  CQuarnList::showEvent(e);
  // After the layouts and splitters around have placed the list (their requests are posted).
  if (widthsWhenShown_) {
    QTimer::singleShot(0, this, [this] {
      // Tested again, since SetWidths may have run while this call was waiting.
      if (widthsWhenShown_) SetWidths();
    });
  }
}

// ---- Menu, keys and selection ----

void CViewResultList::BuildMenu(CQuarn32Menu* menu) {
  menu_ = menu;
  if (!menu) return;
  addViewMenuItems(*menu, kMenu, kPopup,
                   {{kCmdInvert, 33052, kActInvert},
                    {kCmdSelectNone, 33051, kActSelectNone},
                    {kCmdSelectAll, 33050, kActSelectAll},
                    {0, 0, 0},
                    {kCmdVirusInfo, 33053, kActVirusInfo},
                    {kCmdDetails, 33046, kActDetails},
                    {kCmdCopy, 33049, kActCopy},
                    {kCmdPrint, 33048, kActPrint},
                    {kCmdSave, 33047, kActSave},
                    {0, 0, 0},
                    {kCmdScan, 33045, kActScan},
                    {kCmdMove, 33044, kActMove},
                    {kCmdDelete, 33042, kActDelete},
                    {kCmdRepair, 33043, kActRepair},
                    {kCmdIgnore, 33041, kActIgnore},
                    {kCmdAccept, 33040, kActAccept}});
  if (topLevelItemCount() > 0) enableMask_ |= kActSelection;
  UpdateMenu();
}

void CViewResultList::UpdateMenu() {
  // enableMask_ names what is allowed, Disable what is not, hence the complement.
  if (menu_) menu_->Disable(kMenu, kPopup, ~enableMask_);
}

void CViewResultList::UpdateEnableMask() {
  CFoundFiles* store = resultViewsHost().store();
  const std::vector<u32> selected = SelectedIds();
  u32 mask = 0;
  if (store && !selected.empty()) {
    // Copies taken under the store's lock; the rights are asked after it, since they take
    // QnShared's task lock.
    struct Row {
      CConsoleTask* task;
      FoundItem item;
      std::string rawName;
    };
    std::vector<Row> rows;
    {
      std::lock_guard g(store->Lock());
      for (u32 id : selected) {
        if (const FoundRecord* r = store->Find(id)) rows.push_back({r->task, r->item, r->rawName});
      }
    }
    for (const Row& r : rows) {
      // Each row's possible actions are cut by the rights on its own task before they are joined.
      // An action is thus offered when at least one selected row allows it: rows giving 6 & 2 and
      // 4 & 4 make 2 | 4 = 6.
      mask |= recordActions(r.item, r.rawName, resultViewsHost().noNewFileActions(r.task)) &
              resultViewsHost().rights(r.task);
    }
    mask |= kActWithRows;
    // Virus information names one virus.
    if (selected.size() != 1) mask &= ~kActVirusInfo;
  } else {
    mask = enableMask_ & kActKeptUnselected & ~(kActFile | kActVirusInfo);
    mask &= ~kActSelection;
    if (topLevelItemCount() > 0) mask |= kActSelection;
  }
  enableMask_ = mask;
  UpdateMenu();
}

// 0 selects all rows, 1 none, anything else inverts; WM_LIST_SELECT passes its w straight in.
void CViewResultList::SelectRows(int how) {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = topLevelItem(i);
    row->setSelected(how == 0 ? true : how == 1 ? false : !row->isSelected());
  }
}

void CViewResultList::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  const bool alt = e->modifiers() & Qt::AltModifier;
  if (alt && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    ShowDetails();
  } else if (e->key() == Qt::Key_Menu || (ctrl && e->key() == Qt::Key_Insert)) {
    QTreeWidgetItem* row = currentItem();
    ContextMenuAt(row ? visualItemRect(row).center() : QPoint(0, 0));
  } else if (ctrl && e->key() == Qt::Key_A) {
    OnMessage(WM_LIST_SELECT, 0, 0);
  } else if (ctrl && e->key() == Qt::Key_N) {
    OnMessage(WM_LIST_SELECT, 1, 0);
  } else if (ctrl && e->key() == Qt::Key_I) {
    OnMessage(WM_LIST_SELECT, 2, 0);
  } else if (ctrl && e->key() == Qt::Key_C) {
    OnCommand(kCmdCopy);
  } else if (ctrl && e->key() == Qt::Key_P) {
    OnCommand(kCmdPrint);
  } else {
    CQuarnList::keyPressEvent(e);
    return;
  }
  e->accept();
}

void CViewResultList::contextMenuEvent(QContextMenuEvent* e) {
  ContextMenuAt(viewport()->mapFromGlobal(e->globalPos()));
}

void CViewResultList::ContextMenuAt(const QPoint& point) {
  if (!menu_) return;
  const bool onRow = itemAt(point) != nullptr;
  // While its menu is open a 3.0 list does not scroll along with new findings.
  if (kind_ != Kind::Folder4) userSelected_ = true;
  runViewPopup(this, viewport(), *menu_, kMenu, kPopup, onRow ? 0xFFFFFFFFu : kActSelectAll, point,
               [this](u32 command) { OnCommand(command); });
  // Reset even if rows were selected before the menu opened, so new findings may scroll the list
  // again.
  if (kind_ != Kind::Folder4) userSelected_ = false;
}

void CViewResultList::mouseDoubleClickEvent(QMouseEvent* e) {
  CQuarnList::mouseDoubleClickEvent(e);
  ShowDetails();
}

bool CViewResultList::OnCommand(u32 command) {
  switch (command) {
    case kCmdSelectAll:
      SelectRows(0);
      return true;
    case kCmdSelectNone:
      SelectRows(1);
      return true;
    case kCmdInvert:
      SelectRows(2);
      return true;
    case kCmdDetails:
      ShowDetails();
      return true;
    case kCmdVirusInfo:
      ShowVirus();
      return true;
    case kCmdCopy:
      RunOperation(PO_CLIPBOARD);
      return true;
    case kCmdPrint:
      RunOperation(PO_PRINT);
      return true;
    case kCmdSave:
      RunOperation(PO_SAVE);
      return true;
    case kCmdScan:
      ProcessSelection(RESULTS_SCAN, 0);
      return true;
    case kCmdMove:
      ProcessSelection(RESULTS_MOVE, 0x1000000);
      return true;
    case kCmdDelete:
      ProcessSelection(RESULTS_DELETE, 0x60000000);
      return true;
    case kCmdRepair:
      ProcessSelection(RESULTS_REPAIR, 0x300000);
      return true;
    case kCmdIgnore:
      ProcessSelection(RESULTS_IGNORE, 0);
      return true;
    case kCmdAccept:
      ProcessSelection(RESULTS_ACCEPT, 0);
      return true;
    default:
      return false;
  }
}

// ---- Actions ----

void CViewResultList::ProcessSelection(u32 kind, u32 flags) {
  // Runs one action over the selected records: pins them, lets the host's dialog work on their
  // items and then, for accept and ignore, drops those that succeeded from the store and the list.
  // The other kinds remove nothing here.
  CFoundFiles* store = resultViewsHost().store();
  if (!store) return;
  std::vector<u32> ids = SelectedIds();
  std::reverse(ids.begin(), ids.end());  // the last row first
  {
    std::lock_guard g(store->Lock());
    for (u32 id : ids) {
      if (const FoundRecord* r = store->Find(id)) flags |= repairKindFlags(r->item);
    }
  }
  // The job's items stay valid until it ends, whatever is removed meanwhile.
  std::vector<FoundItem*> items = store->BeginJob(ids);
  FoundItemArray array{items.data(), static_cast<u32>(items.size())};
  resultViewsHost().processResults(array, kind, flags, window(), &CFoundFiles::CollectFolder,
                                   &CViewResultList::OnRescanResult,
                                   reinterpret_cast<std::uintptr_t>(this));
  std::vector<u32> done;
  if (kind == RESULTS_ACCEPT || kind == RESULTS_IGNORE) {
    const u32 wanted = kind == RESULTS_ACCEPT ? FOUND_OP_ACCEPT : FOUND_OP_IGNORE;
    std::lock_guard g(store->Lock());
    // Read before EndJob, after which the items may be freed; only ids leave this block. A record
    // counts when it is still stored, its status is 0 and its flags name the action asked for, so
    // failed or skipped items stay in the list.
    for (FoundItem* item : items) {
      FoundRecord* r = CFoundFiles::RecordOf(item);
      if (r->stored && item->status == 0 && (item->flags >> FOUND_OP_SHIFT) == wanted)
        done.push_back(r->id);
    }
  }
  store->EndJob(items);

  if (!done.empty()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const u32 total = static_cast<u32>(done.size());
    // About ten progress steps: 95 records give a step of 9 and ten reports; below 20 each record
    // reports.
    const u32 step = std::max<u32>(total / 10, 1);
    resultViewsHost().statusProgress(0, total);
    // Counts the selected rows, not the finished ones: 51 rebuild the list, 50 have their rows
    // deleted one by one.
    const bool rebuild = ids.size() > kRebuildAbove;
    if (rebuild) RemoveRows();
    u32 n = 0;
    for (u32 id : done) {
      if (!rebuild) {
        // Deleted here because RemoveFound sends a message only for a record with a task; if the
        // message comes, it finds no row and does nothing.
        auto it = rows_.find(id);
        if (it != rows_.end()) {
          delete it->second;
          rows_.erase(it);
        }
      }
      RemoveFound(*store, id);
      if (++n % step == 0) resultViewsHost().statusProgress(1, n);
    }
    if (rebuild) {
      Refill();
      // Refill brings the store's order back, so the chosen sorting is applied again; -1 means
      // none was chosen.
      if (sortKey_ != -1) Sort(static_cast<u32>(sortKey_));
    }
    resultViewsHost().statusProgress(2, 0);
    QApplication::restoreOverrideCursor();
  }
  UpdateEnableMask();
  resultViewsHost().taskChanged(task_, kFoundStoredChange);
  viewport()->update();
}

// Turns a rescan's result into a finding of the task that the processed item belongs to.
// callerRecord is that item's taskRecord, which points at the FoundRecord itself. Null means that
// no item was stored.
FoundItem* CViewResultList::OnRescanResult(const MessageBody* result, const u32* callerRecord,
                                           std::uintptr_t) {
  CFoundFiles* store = resultViewsHost().store();
  if (!store || !result || !callerRecord) return nullptr;
  // The processed item is pinned by the job, so its record and task are still there.
  const auto* record = reinterpret_cast<const FoundRecord*>(callerRecord);
  CConsoleTask* task = nullptr;
  {
    std::lock_guard g(store->Lock());
    task = record->task;
  }
  bool created = false;
  FoundItem* item = store->AddJobResult(result, task, &created);
  // A refreshed record keeps its id, so only a new one is announced to the views.
  if (item && created) resultViewsHost().foundAdded(task, CFoundFiles::RecordOf(item)->id);
  return item;
}

void CViewResultList::RunOperation(u32 operation) {
  CFoundFiles* store = resultViewsHost().store();
  const bool plainPrint = resultViewsHost().clientSettings(kSettingsPrint) & kPrintPlain;
  std::vector<FoundItem*> items;
  // Only saving pins records and passes their items; copying and printing work from the list
  // alone.
  if (operation == PO_SAVE && store) items = store->BeginJob(SelectedIds());
  FoundItemArray array{items.data(), static_cast<u32>(items.size())};
  ProcessOperationRequest request{};
  request.operation = operation;
  // Print and save get a page header unless the plain print setting is on; the clipboard never
  // does.
  request.options =
      PO_SELECTED_ONLY | (operation != PO_CLIPBOARD && !plainPrint ? PO_PAGE_HEADER : 0);
  request.list = this;
  request.items = operation == PO_SAVE ? &array : nullptr;
  // Kept in a local, like array, because request only points to them and needs both until the call
  // is done.
  const std::string taskName = task_ ? task_->CreateShowableName() : std::string();
  request.taskName = task_ ? taskName.c_str() : nullptr;
  request.columns = columns_;
  request.fileNameColumn = nameOnly_ ? -1 : 0;
  // No exception may leave this block, or EndJob below would be skipped and the records would stay
  // pinned.
  try {
    resultViewsHost().processOperation(request);
  } catch (const std::bad_alloc&) {
    if (operation == PO_SAVE) resultViewsHost().errorMessage(8, kCantSave, std::string());
  } catch (...) {
    if (operation == PO_SAVE) resultViewsHost().errorMessage(0xFFFFFFFFu, kCantSave, std::string());
  }
  if (operation == PO_SAVE && store) store->EndJob(items);
}

void CViewResultList::ShowDetails() {
  CFoundFiles* store = resultViewsHost().store();
  const std::vector<u32> ids = SelectedIds();
  if (!store || ids.empty()) {
    resultViewsHost().beep();
    return;
  }
  std::vector<FoundItem*> items = store->BeginJob(ids);
  FoundItemArray array{items.data(), static_cast<u32>(items.size())};
  // Selected records may have been removed before BeginJob, which then gives fewer items or none.
  if (!items.empty()) resultViewsHost().details(array, window());
  store->EndJob(items);
}

void CViewResultList::ShowVirus() {
  CFoundFiles* store = resultViewsHost().store();
  QTreeWidgetItem* row = currentItem();
  if (!store || !row) return;
  const u32 id = RowId(indexOfTopLevelItem(row));
  // One byte longer than the field and zeroed, so the name is terminated even when data is full.
  // It is a copy, so the lock is released before the host shows it.
  char name[sizeof(FoundItem::data) + 1] = {};
  {
    std::lock_guard g(store->Lock());
    const FoundRecord* r = store->Find(id);
    if (!r || !(r->item.flags & FOUND_VIRUS)) return;
    std::memcpy(name, r->item.data, sizeof r->item.data);
  }
  if (name[0] != 0) resultViewsHost().showVirus(name);
}

}  // namespace console
