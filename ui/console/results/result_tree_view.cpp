/*
 * Shows the folders that hold findings as a tree and runs actions on a chosen folder with its
 * subtree. Messages arrive through event and OnMessage; new findings and Refill both turn a record
 * into a FolderOfRecord under the store's lock and hand its path to AddFolder once the lock is
 * released. Menu and key commands meet in OnCommand, where FolderAction collects record ids, has
 * the host process them and prunes emptied folders. A null task_ means the tree covers every task
 * and talks through g_pUI; otherwise it filters by that task and talks through it.
 */
#include "ui/console/results/result_tree_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <algorithm>
#include <mutex>

#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/uikit/quarn32_menu.h"
#include "outside/uikit/user_int.h"
#include "ui/console/results/result_list_view.h"
#include "ui/console/results/result_texts.h"
#include "ui/console/results/view_links.h"
#include "ui/console/server/console_task.h"

using namespace qn::console;

namespace console {

namespace {

constexpr int kResultTreeViewMenu = 12, kResultTreeViewPopup = 3;
constexpr int kDesktopData = 2, kLocalData = 3, kNetworkData = 4;
// Folder actions on more than this many findings take the processed ones out of the store.
constexpr size_t kRemoveAbove = 50;
// What the tree's menu keeps enabled beside the login's file-action rights.
constexpr u32 kTreeExMask = 0xFE800000u;

}  // namespace

// Takes what the path needs while the record is locked, so that path() never touches the record.
// special_ must be declared before plain_, whose initializer reads it.
FolderOfRecord::FolderOfRecord(const FoundRecord& r)
    : task_(r.task),
      special_(!r.rawName.empty() && r.rawName[0] == '*' && !(r.item.flags & 0x1)),
      plain_(special_ ? std::string() : TreeFolderOf(r, std::string())) {}

std::string FolderOfRecord::path() const {
  // The computer is asked outside the store's lock: QnShared's task lock is never taken in it.
  return special_ ? TreeFolderOf(special_, plain_, resultViewsHost().remoteComputer(task_))
                  : plain_;
}

std::string TreeFolderOf(bool special, const std::string& plain, const std::string& remote) {
  if (special) return remote.empty() ? std::string() : "\\\\" + remote;
  return plain;
}

// The separator stays at the end: "C:\a\b.txt" gives "C:\a\", and a name without one gives an
// empty folder, which AddFolder drops.
std::string TreeFolderOf(const FoundRecord& r, const std::string& remoteComputer) {
  const bool special = !r.rawName.empty() && r.rawName[0] == '*' && !(r.item.flags & 0x1);
  const size_t cut = r.display.find_last_of("/\\");
  const std::string plain = cut == std::string::npos ? std::string() : r.display.substr(0, cut + 1);
  return TreeFolderOf(special, plain, remoteComputer);
}

CViewResultTree::CViewResultTree(QWidget* parent) : CViewResultTree(parent, nullptr) {
  links_.attachAll(this, [](const _STask& r, CConsoleTask& t) {
    // Not resident tasks, nor those that write the results batch file instead.
    return (r.flags & (TASKREC_RUNNING | TASKREC_PREPARED)) && !(r.typeFlags & TYPE_RESIDENT) &&
           !(t.Cached().flagsGui & 0x8);
  });
  if (g_pUI) g_pUI->AddView(4, this);
  Refill();
}

// Shared by both kinds of tree; the public constructors register the view and fill it afterwards.
// The signal is connected last, so creating the fixed items cannot send a folder choice.
CViewResultTree::CViewResultTree(QWidget* parent, CConsoleTask* task)
    : CQuarnTree(parent), task_(task) {
  setHeaderHidden(true);
  desktop_ = AddTreeItem(this, 8368, 13, nullptr);
  local_ = AddTreeItem(this, 8369, 14, desktop_);
  network_ = AddTreeItem(this, 8370, 15, desktop_);
  desktop_->setData(0, Qt::UserRole, kDesktopData);
  local_->setData(0, Qt::UserRole, kLocalData);
  network_->setData(0, Qt::UserRole, kNetworkData);
  desktop_->setExpanded(true);
  connect(this, &QTreeWidget::currentItemChanged, this, [this] { FolderChosen(); });
}

CViewResultTreeEx::CViewResultTreeEx(CConsoleTask* task, QWidget* parent)
    : CViewResultTree(parent, task) {
  if (task_) task_->AddView(0, this);
  Refill();
}

CViewResultTree::~CViewResultTree() {
  if (task_) {
    task_->RemView(0, this);
  } else {
    links_.detachAll(this);
    if (g_pUI) g_pUI->RemView(4, this);
  }
}

bool CViewResultTree::event(QEvent* e) {
  return handleWindowMessage(e, *this) || CQuarnTree::event(e);
}

plat::ui::LRESULT CViewResultTree::OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  switch (message) {
    case WM_FOUND_ADDED: {
      CFoundFiles* store = resultViewsHost().store();
      if (!store) return 0;
      FolderOfRecord folder;
      {
        // The id may no longer be in the store, hence the lookup under the lock; the record
        // pointer is not used after the lock ends.
        std::lock_guard g(store->Lock());
        const FoundRecord* r = store->Find(static_cast<u32>(l));
        if (!r || !Takes(*r)) return 0;
        folder = FolderOfRecord(*r);
      }
      AddFolder(folder.path());
      return 0;
    }
    // A removed finding leaves its folder item standing; RemoveEmpty prunes items after a folder
    // action.
    case WM_FOUND_REMOVED:
      return 0;
    case WM_TASK_RESULTS:
      // Reuses the broadcast cases: for the tree of all tasks, a w of 0 attaches the task and any
      // other value detaches it.
      return OnMessage(qn::uikit::WM_VIEW_BROADCAST, w == 0 ? 0 : 13, l);
    case qn::uikit::WM_VIEW_BROADCAST: {
      auto* task = reinterpret_cast<CConsoleTask*>(l);
      switch (w) {
        case 0:
          if (!task_) links_.attach(this, task);
          return 0;
        case 13:
          if (task_) {
            task_->RemView(0, this);
          } else {
            links_.detach(this, task);
          }
          return 0;
        case 9:
          if (l) {
            auto* size = reinterpret_cast<u32*>(l);
            size[0] = 5;
            size[1] = SizeRequest();
          }
          return 0;
        case 10:
          BuildMenu(reinterpret_cast<CQuarn32Menu*>(l));
          return 0;
        case 11:
          if (reinterpret_cast<CQuarn32Menu*>(l) == menu_) menu_ = nullptr;
          return 0;
        default:
          return 0;
      }
    }
    default:
      return 0;
  }
}

// Uses the scroll range if there is one, else the right edge of the widest item, then adds 6 and
// caps at 336: 200 gives 206, 400 gives 336.
u32 CViewResultTree::SizeRequest() const {
  int width = horizontalScrollBar()->maximum();
  if (width == 0) {
    for (QTreeWidgetItemIterator it(const_cast<CViewResultTree*>(this)); *it; ++it)
      width = std::max(width, visualItemRect(*it).right());
  }
  return static_cast<u32>(std::min(width + 6, 336));
}

// Comparing with the last path spares a tree walk for runs of findings in one folder. Only
// consecutive repeats are caught: A, B, A goes to SetPathIntoTree three times.
void CViewResultTree::AddFolder(const std::string& path) {
  if (path.empty() || path == lastPath_) return;
  lastPath_ = path;
  SetPathIntoTree(this, local_, network_, path.c_str());
}

// Existing items are not cleared first. The walk along the next pointers needs the lock; the paths
// are resolved afterwards because path() may ask for the remote computer.
void CViewResultTree::Refill() {
  CFoundFiles* store = resultViewsHost().store();
  if (!store) return;
  std::vector<FolderOfRecord> folders;
  resultViewsHost().statusProgress(0, store->Count());
  {
    std::lock_guard g(store->Lock());
    for (const FoundRecord* r = store->First(); r != nullptr; r = r->next) {
      if (Takes(*r)) folders.emplace_back(*r);
    }
  }
  for (const FolderOfRecord& f : folders) AddFolder(f.path());
  resultViewsHost().statusProgress(2, 0);
}

void CViewResultTree::FolderChosen() {
  const std::string folder = GetFullName(currentItem());
  // The pointer is into a local string and is valid only during this call, so the message must be
  // sent, never posted.
  const auto lParam = reinterpret_cast<plat::ui::LPARAM>(folder.c_str());
  if (task_) {
    task_->MySendMessage(0, WM_RESULT_FOLDER, 0, lParam);
  } else if (g_pUI) {
    g_pUI->MySendMessage(4, WM_RESULT_FOLDER, 0, lParam);
  }
}

// ---- Menu and keys ----

void CViewResultTree::BuildMenu(CQuarn32Menu* menu) {
  menu_ = menu;
  if (!menu) return;
  addViewMenuItems(*menu, kResultTreeViewMenu, kResultTreeViewPopup,
                   {{kCmdSortTree, 33062, 0x20000000},
                    {kCmdCollapseAll, 33061, 0x40000000},
                    {kCmdExpandAll, 33060, 0x80000000},
                    {0, 0, 0},
                    {kCmdTreeDetails, 33046, 0x1000000},
                    {kCmdTreeCopy, 33049, 0x4000000},
                    {kCmdTreePrint, 33048, 0x2000000},
                    {0, 0, 0},
                    {kCmdFolderScan, 33045, 0x8000000},
                    {kCmdFolderMove, 33044, kActMove},
                    {kCmdFolderDelete, 33042, kActDelete},
                    {kCmdFolderRepair, 33043, kActRepair},
                    {kCmdFolderIgnore, 33041, 0x10000000},
                    {kCmdFolderAccept, 33040, kActAccept}});
  if (task_) {
    // The last field of each command row above is its enable bit. Rights of 0x200 make allowed
    // 0xFE800200: delete stays, while move, repair, accept and the details row (0x1000000) fall in
    // the mask handed to Disable.
    const u32 allowed = kTreeExMask | (resultViewsHost().rights(task_) & kActFile);
    menu->Disable(kResultTreeViewMenu, kResultTreeViewPopup, ~allowed);
  }
}

void CViewResultTree::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  // Selection keys act on the result lists, not on the tree: the request is posted on the channel
  // that also carries folder choices.
  auto select = [this](u32 how) {
    if (task_) {
      task_->MyPostMessage(0, WM_LIST_SELECT, how, 0);
    } else if (g_pUI) {
      g_pUI->MyPostMessage(4, WM_LIST_SELECT, how, 0, nullptr);
    }
  };
  if (e->key() == Qt::Key_F5) {
    OnCommand(kCmdSortTree);
  } else if (e->key() == Qt::Key_Menu || (ctrl && e->key() == Qt::Key_Insert)) {
    QTreeWidgetItem* item = currentItem();
    ContextMenuAt(item ? visualItemRect(item).center() : QPoint(0, 0));
  } else if (ctrl && e->key() == Qt::Key_A) {
    select(0);
  } else if (ctrl && e->key() == Qt::Key_N) {
    select(1);
  } else if (ctrl && e->key() == Qt::Key_I) {
    select(2);
  } else {
    CQuarnTree::keyPressEvent(e);
    return;
  }
  e->accept();
}

void CViewResultTree::contextMenuEvent(QContextMenuEvent* e) {
  const QPoint point = viewport()->mapFromGlobal(e->globalPos());
  // The item under the pointer becomes current first because FolderAction works on the current
  // item; a click beside the items leaves the choice as it was.
  if (QTreeWidgetItem* item = itemAt(point)) setCurrentItem(item);
  ContextMenuAt(point);
}

void CViewResultTree::ContextMenuAt(const QPoint& point) {
  if (!menu_) return;
  runViewPopup(this, viewport(), *menu_, kResultTreeViewMenu, kResultTreeViewPopup, 0xFFFFFFFFu,
               point, [this](u32 command) { OnCommand(command); });
}

// ---- Commands ----

void CViewResultTree::ForAllBelowRoots(void (*fn)(QTreeWidgetItem*)) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (QTreeWidgetItem* root : {local_, network_}) {
    // An explicit stack replaces recursion. fn runs before the children are read, so a sort is
    // finished before they are pushed; the root itself is visited too.
    std::vector<QTreeWidgetItem*> todo{root};
    while (!todo.empty()) {
      QTreeWidgetItem* item = todo.back();
      todo.pop_back();
      fn(item);
      for (int i = 0; i < item->childCount(); ++i) todo.push_back(item->child(i));
    }
  }
  QApplication::restoreOverrideCursor();
}

bool CViewResultTree::OnCommand(u32 command) {
  switch (command) {
    case kCmdExpandAll:
      ForAllBelowRoots([](QTreeWidgetItem* i) { i->setExpanded(true); });
      return true;
    case kCmdCollapseAll:
      ForAllBelowRoots([](QTreeWidgetItem* i) { i->setExpanded(false); });
      return true;
    case kCmdSortTree:
      ForAllBelowRoots([](QTreeWidgetItem* i) { i->sortChildren(0, Qt::AscendingOrder); });
      return true;
    case kCmdFolderAccept:
      FolderAction(RESULTS_ACCEPT);
      return true;
    case kCmdFolderIgnore:
      FolderAction(RESULTS_IGNORE);
      return true;
    case kCmdFolderDelete:
      FolderAction(RESULTS_DELETE);
      return true;
    case kCmdFolderMove:
      FolderAction(RESULTS_MOVE);
      return true;
    case kCmdFolderRepair:
      FolderAction(RESULTS_REPAIR);
      return true;
    case kCmdFolderScan:
      FolderAction(RESULTS_SCAN);
      return true;
    default:
      // Copy, print and details have no case here and go to the parent this way.
      if (parentWidget()) plat::ui::sendWindowMessage(parentWidget(), WM_COMMAND, command, 0);
      return false;
  }
}

void CViewResultTree::Collect(QTreeWidgetItem* item, std::vector<u32>* ids, u32* flags) {
  CFoundFiles* store = resultViewsHost().store();
  if (!item || !store) return;
  std::lock_guard g(store->Lock());
  // Each recursive call takes the lock again while this one holds it, so the lock must allow
  // re-entry by the same thread. Children are visited before the name test, so an item without a
  // path still yields its subtree.
  for (int i = 0; i < item->childCount(); ++i) Collect(item->child(i), ids, flags);
  const std::string name = GetFullName(item);
  if (name.empty()) return;
  // RemoveEmpty builds its key in the same way; if the two differed, folders with findings could
  // be deleted.
  const std::string key = FoundFolderKey(name + "*");
  if (const FoundFolder* folder = store->FindFolder(key)) {
    for (const auto& [id, r] : *folder) {
      if (!Takes(*r)) continue;
      ids->push_back(id);
      *flags |= repairKindFlags(r->item);
    }
  }
}

bool CViewResultTree::RemoveEmpty(QTreeWidgetItem* item) {
  if (!item) return true;
  // Every child first, from the last, so that deleting one keeps the others' places.
  for (int i = item->childCount() - 1; i >= 0; --i) RemoveEmpty(item->child(i));
  if (item == desktop_ || item == local_ || item == network_) return false;
  // A surviving child means findings further down, so the parent stays.
  if (item->childCount() > 0) return false;
  CFoundFiles* store = resultViewsHost().store();
  const std::string name = GetFullName(item);
  if (store && !name.empty()) {
    std::lock_guard g(store->Lock());
    if (const FoundFolder* folder = store->FindFolder(FoundFolderKey(name + "*"))) {
      for (const auto& [id, r] : *folder) {
        if (Takes(*r)) return false;
      }
    }
  }
  // Otherwise AddFolder would take the next finding in this folder for a repeat and not recreate
  // the item.
  if (lastPath_ == name) lastPath_.clear();
  delete item;
  return true;
}

void CViewResultTree::FolderAction(u32 kind) {
  CFoundFiles* store = resultViewsHost().store();
  QTreeWidgetItem* item = currentItem();
  if (!store || !item) return;
  std::vector<u32> ids;
  u32 flags = 0;
  Collect(item, &ids, &flags);
  if (ids.empty()) {
    resultViewsHost().beep();
    return;
  }
  // The items are used up to EndJob below, so their results are read before it and only ids are
  // kept past it.
  std::vector<FoundItem*> items = store->BeginJob(ids);
  FoundItemArray array{items.data(), static_cast<u32>(items.size())};
  resultViewsHost().processResults(array, kind, flags, window(), &CFoundFiles::CollectFolder,
                                   nullptr, 0);
  std::vector<u32> done;
  if (ids.size() > kRemoveAbove) {
    std::lock_guard g(store->Lock());
    for (FoundItem* i : items) {
      FoundRecord* r = CFoundFiles::RecordOf(i);
      // Picks records that are still stored and whose operation ended with status 0; failed or
      // untouched ones remain.
      if (r->stored && i->status == 0 && (i->flags >> FOUND_OP_SHIFT) != 0) done.push_back(r->id);
    }
  }
  store->EndJob(items);
  if (!done.empty()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const u32 total = static_cast<u32>(done.size());
    // At least 1, as the remainder below would otherwise divide by zero: 5 records give 5 / 10 =
    // 0. With 120 records progress is reported every 12.
    const u32 step = std::max<u32>(total / 10, 1);
    resultViewsHost().statusProgress(0, total);
    u32 n = 0;
    for (u32 id : done) {
      RemoveFound(*store, id);
      if (++n % step == 0) resultViewsHost().statusProgress(1, n);
    }
    resultViewsHost().statusProgress(2, 0);
    QApplication::restoreOverrideCursor();
  }
  // This may delete item, so it must come after its other uses.
  RemoveEmpty(item);
  viewport()->update();
}

}  // namespace console
