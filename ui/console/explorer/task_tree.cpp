/*
 * Keeps the explorer's tree of groups, computers and tasks in step with the library's records and
 * turns menus, keys and clicks into commands. The first build and the change messages go through
 * AddGroup, AddComputer and AddTask, which see to the parent's item before adding their own.
 * current_ is the record that menus and commands act on, and DeleteItem clears it before that
 * record goes. A task item holds one reference on its task record, which DeleteItem gives back.
 * TaskTreeHost carries the tree's calls to the UI, the configuration and the library.
 */
#include "ui/console/explorer/task_tree.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <functional>

#include "client/sync/client_text.h"
#include "core/folders.h"
#include "core/server_cfg.h"
#include "core/system_info.h"
#include "outside/shared/clog.h"
#include "outside/shared/config_info.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/uikit/quarn32_menu.h"
#include "outside/uikit/size_info.h"
#include "outside/uikit/user_int.h"
#include "platform/ui/menus.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "ui/console/explorer/group_dialogs.h"
#include "ui/console/explorer/tree_drop.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/main_relay.h"
#include "ui/console/server/server_client.h"
#include "ui/console/ui_messages.h"
#include "ui/console/views/view_prop_rows.h"
#include "ui/forms/common_dialogs.h"

namespace qn::console {

namespace {

constexpr u32 kTaskDeletedBit = 0x800;
constexpr int kGroupImage = 7, kSpecialBusyImage = 12;

// Relies on the special kinds being numbered without a gap from TI_SCREEN_SAVER to TI_BOOT_SCAN.
bool isSpecialKind(u32 kind) { return kind >= TI_SCREEN_SAVER && kind <= TI_BOOT_SCAN; }

// Null for a record that is not a task, and for a task that is not a CConsoleTask.
CConsoleTask* consoleTaskOf(const TaskTreeItem* record) {
  if (record == nullptr || record->kind != TI_TASK) return nullptr;
  return dynamic_cast<CConsoleTask*>(static_cast<CTask*>(record->object));
}

// Finds the computer an item belongs to. Computer items and the special items below them both
// store the computer itself as their object; a task leads to it through its record, and a group
// has none.
_SComputer* computerOfRecord(const TaskTreeItem* record) {
  if (record == nullptr || record->object == nullptr) return nullptr;
  if (record->kind == TI_GROUP) return nullptr;
  if (record->kind == TI_TASK) {
    CConsoleTask* task = consoleTaskOf(record);
    return task && task->Record() ? task->Record()->computer : nullptr;
  }
  return static_cast<_SComputer*>(record->object);
}

bool beginsWithStar(const std::string& s) { return !s.empty() && s[0] == '*'; }

// Null both when there is no UI and when the running UI is of another kind, so callers need the
// one test only.
CConsoleUI* consoleUi() { return dynamic_cast<CConsoleUI*>(g_pUI); }

}  // namespace

// ---- host defaults ----

void TaskTreeHost::beep() { QApplication::beep(); }
// Qt stacks override cursors, so each begin needs exactly one end.
void TaskTreeHost::beginWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void TaskTreeHost::endWaitCursor() { QApplication::restoreOverrideCursor(); }
bool TaskTreeHost::networkView() { return g_pConfigData && g_pConfigData->IsFlags(16, 0x1); }
bool TaskTreeHost::specialItems() { return g_pConfigData && g_pConfigData->IsFlags(16, 0x80); }
bool TaskTreeHost::renameInPlace() { return g_pConfigData && g_pConfigData->IsFlags(24, 0x8); }
bool TaskTreeHost::tcpip() { return qnscfgIsFlags(SrvFlag::TCPIPInitialized); }
bool TaskTreeHost::osAdmin() { return aIsOSAdmin(); }
bool TaskTreeHost::memoryTestAvailable() { return qnscfgIsFlags(SrvFlag::MemoryTestAvailable); }
// Without a UI nobody can be asked, and the answer is No.
int TaskTreeHost::confirm(u32 kind, const std::string& text) {
  return g_pUI ? g_pUI->Confirm(kind, text.c_str()) : IDNO;
}
// Success and a user's cancel show nothing, so callers can pass on a result code without sorting
// it first.
void TaskTreeHost::errorMessage(u32 code, u32 stringId, const std::string& name) {
  if (code == 0 || code == ERROR_QN_CANCELLED) return;
  if (g_pUI) g_pUI->ErrorMessage(MB_QN_ERROR, code, stringId, name.c_str());
}
void TaskTreeHost::info(u32 stringId, QWidget* owner) { InfoWindow(stringId, owner, ""); }
u32 TaskTreeHost::connectServer(_SComputer* computer, bool quiet) {
  return g_pServerClient ? g_pServerClient->ConnectServer(computer, quiet, nullptr) : 5;
}
u32 TaskTreeHost::disconnectServer(_SComputer* computer) {
  return g_pServerClient ? g_pServerClient->DisconnectServer(computer) : 5;
}
u32 TaskTreeHost::editText(std::string* text, u32 titleStringId) {
  return dlgEditText(text, titleStringId);
}
u32 TaskTreeHost::groupDialog(_GROUP* group, bool create) {
  return GroupDialog(group, create, g_pUI ? g_pUI->MainWindow() : nullptr);
}
QAction* TaskTreeHost::trackMenu(QMenu* menu, const QPoint& at) { return menu->exec(at); }
u32 TaskTreeHost::doTaskConfig(SConfigurationData* data) {
  return g_pUI ? g_pUI->DoTaskConfig(data) : 5;
}
u32 TaskTreeHost::doProgConf(u32 kind, u32 session) {
  return g_pUI ? g_pUI->DoProgConf(kind, session) : 5;
}
void TaskTreeHost::setCurrentItem(TaskTreeItem* item) {
  if (CConsoleUI* ui = consoleUi()) ui->SetCurrentItem(item);
}
const TaskTreeItem* TaskTreeHost::currentItem() {
  CConsoleUI* ui = consoleUi();
  return ui ? ui->CurrentItem() : nullptr;
}
u32 TaskTreeHost::copyTask(u32 session, u32 task) { return sclCopyTask(session, task, 0); }
u32 TaskTreeHost::deleteTask(CConsoleTask* task) {
  CConsoleUI* ui = consoleUi();
  return ui ? ui->DeleteTask(task) : 5;
}
void TaskTreeHost::showTask(CConsoleTask* task) {
  if (CConsoleUI* ui = consoleUi()) ui->ShowViewTab(qobject_cast<QWidget*>(task->GetFirstView(0)));
}
void TaskTreeHost::switchToSimple() {
  // Posted: the switch takes the explorer down, so it must not run inside the explorer's handler.
  if (g_pUI && g_pUI->MainWindow())
    plat::ui::postWindowMessage(g_pUI->MainWindow(), WM_COMMAND, kCmdSimple30, 0);
}
u32 TaskTreeHost::updateNow(u32 session) {
  return dlgUpdateNow(session, g_pUI ? g_pUI->MainWindow() : nullptr);
}
u32 TaskTreeHost::residentConsole(_SComputer* computer) {
  CConsoleUI* ui = consoleUi();
  return ui ? ui->ControlResidentMonitor(computer->name, computer->connection) : 5;
}
namespace {
// Runs work on the main window once the explorer's handler has returned: factory settings build
// the UI again, which takes the explorer down, and the repair asks its questions from there.
u32 queueToMainWindow(std::function<void(CConsoleUI*)> work) {
  QWidget* window = g_pUI ? g_pUI->MainWindow() : nullptr;
  if (window == nullptr || consoleUi() == nullptr) return plat::kErrNotReady;
  // The window is the call's context object: if it is destroyed first, Qt drops the queued call.
  QMetaObject::invokeMethod(
      window,
      [work = std::move(work)] {
        // The UI is looked up again because it may have been replaced or removed since the work
        // was queued; without one the work is skipped.
        if (CConsoleUI* ui = consoleUi()) work(ui);
      },
      Qt::QueuedConnection);
  // Zero says that the work was queued, not that it succeeded.
  return 0;
}
}  // namespace

u32 TaskTreeHost::repairBoot(_SComputer* computer) {
  // Only the session number goes into the queued call, so the computer's record is not touched
  // after this method returns.
  comLockServers(1);
  const u32 session = computer->connection;
  comLockServers(0);
  return queueToMainWindow([session](CConsoleUI* ui) { ui->RepairDisketteBoot(session); });
}
u32 TaskTreeHost::factorySettings() {
  return queueToMainWindow([](CConsoleUI* ui) { ui->FactorySettings(); });
}
u32 TaskTreeHost::createDatabase(_SComputer* computer) { return comCreateDatabase(computer); }
// Asks for an address and a login until the login succeeds, the user gives up, or it fails for a
// reason other than a refusal.
u32 TaskTreeHost::blindLogin() {
  QWidget* owner = g_pUI ? g_pUI->MainWindow() : nullptr;
  u32 address = 0;
  std::string user, group, password;
  u32 rc;
  for (;;) {
    {
      UiUnavailable off;
      rc = comFarIdentify(&address, &user, &group, &password, owner);
    }
    if (rc != 0) return rc;
    rc = comFarLogin(&address, 0, user.c_str(), 0, password.c_str(), owner);
    // The password's characters are overwritten after each try, whatever its result. The address
    // and user keep their values for another round.
    std::fill(password.begin(), password.end(), '\0');
    // A refused login is said as such, and asked again when the user wants to.
    if (rc != RC_BAD_LOGIN) break;
    const auto* a = reinterpret_cast<const unsigned char*>(&address);
    const std::string computer = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
                                 std::to_string(a[2]) + "." + std::to_string(a[3]);
    // The user has already been told of the refusal, so declining another try returns past the
    // general message below.
    if (!comLoginRefused(owner, computer.c_str())) return rc;
  }
  if (rc != 0 && g_pUI)
    g_pUI->Message(MB_QN_ERROR, ("Quarn32\t" + qn::languageString(22061)).c_str());
  return rc;
}
u32 TaskTreeHost::checkSimpleResTask(const std::string& name) {
  return comCheckSimpleResTask(name.c_str(), g_pUI ? g_pUI->MainWindow() : nullptr);
}
void TaskTreeHost::storeUiKind() {
  if (g_pConfigData && g_pUI) g_pConfigData->SetString(ConfigText::kUiKind, g_pUI->GetUIKind());
}
// An anonymous login is tried once without a dialog. Otherwise the dialog comes back for as long
// as the login is refused and the user agrees to try again.
u32 TaskTreeHost::groupLogin(_GROUP* group, bool anonymous) {
  if (g_pUI == nullptr) return 5;
  if (anonymous) return g_pUI->Login(group, true, g_pUI->MainWindow(), nullptr, nullptr, nullptr);
  std::string user, password, groupName;
  for (;;) {
    if (comLoginDialog(g_pUI->MainWindow(), "", &user, &password, &groupName) != 1)
      return ERROR_QN_CANCELLED;
    const u32 rc = g_pUI->Login(group, false, g_pUI->MainWindow(), user.c_str(), groupName.c_str(),
                                password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    // Success and errors other than a refusal return at once; comLoginRefused is asked only for
    // RC_BAD_LOGIN.
    if (rc != RC_BAD_LOGIN || !comLoginRefused(g_pUI->MainWindow(), group->name.c_str())) return rc;
  }
}
void TaskTreeHost::postToItemViews(u32 message, plat::ui::WPARAM wParam) {
  if (g_pUI) g_pUI->MyPostMessage(1, message, wParam, 0, nullptr);
}
void TaskTreeHost::logRenamed(const std::string& oldName) {
  CLog().LogEvent(0x42002825, oldName.c_str());
}
// Other handlers can run during the wait and change the tree, so item and record pointers must not
// be relied on across it.
void TaskTreeHost::pause(int ms) {
  // The events are served while it waits, without spinning.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// ---- the tree ----

int CTaskTree::OnCreate() {
  if (CItemTree::OnCreate() != 0) return -1;
  if (const CImageList* list = GetCommonImageList()) {
    std::map<int, QIcon> images;
    for (int i = 0; i < list->count(); ++i) images[i] = list->icon(i);
    SetImages(std::move(images));
  }
  if (g_pUI) g_pUI->AddView(0, this);
  // Tasks must come first, because BuildTaskItems empties the whole tree. The other two then add
  // the computers without tasks and the groups without computers.
  BuildTaskItems();
  BuildComputerItems();
  BuildGroupItems();
  return 0;
}

void CTaskTree::OnDestroy() {
  if (g_pUI) g_pUI->RemView(0, this);
  CItemTree::OnDestroy();
}

// Looks at direct children only; a null parent means the top level. Kind and object must both
// match, since a computer and its special items share one object.
QTreeWidgetItem* CTaskTree::childOf(QTreeWidgetItem* parent, u32 kind, const void* object) const {
  QTreeWidgetItem* root = parent ? parent : invisibleRootItem();
  for (int i = 0; i < root->childCount(); ++i) {
    const TaskTreeItem* r = ItemRecord(root->child(i));
    if (r && r->kind == kind && r->object == object) return root->child(i);
  }
  return nullptr;
}

void CTaskTree::setItemLook(QTreeWidgetItem* item, const std::string& text, int image) {
  item->setText(0, QString::fromStdString(text));
  if (const CImageList* list = GetCommonImageList()) item->setIcon(0, list->icon(image));
  // The image number is stored beside the icon, because a QIcon does not tell which list entry it
  // came from.
  item->setData(0, Qt::UserRole + 2, image);
}

void CTaskTree::BuildTaskItems() {
  DeleteItem(nullptr);
  // Collect under the lock, build outside it: adding a task walks the server list.
  std::vector<CConsoleTask*> tasks;
  comLockTasks(1);
  for (_STask* r = comGetFirstTask(); r != nullptr; r = CTask::GetNext(r)) {
    // Tasks without a name or with one that begins with a star get no item; OnTaskListChanged
    // keeps the same rule.
    if (r->name.empty() || beginsWithStar(r->name) || r->object == nullptr) continue;
    if (auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object))) {
      // This reference keeps the record alive between releasing the lock and the end of AddTask,
      // which takes one of its own for the item.
      comRefTask(r, 1);
      tasks.push_back(task);
    }
  }
  comLockTasks(0);
  for (CConsoleTask* task : tasks) {
    AddTask(task);
    comRefTask(task->Record(), -1);
  }
}

void CTaskTree::BuildComputerItems() {
  // Without both the network view and TCP/IP, only the local computer is listed here.
  const bool all = host_->networkView() && host_->tcpip();
  std::vector<_SComputer*> shown;
  comLockServers(1);
  // Collected first and added after the unlock, since AddComputer also takes the group lock and
  // reaches into the tasks.
  for (_SComputer* c = comGetFirstServer(); c != nullptr; c = comGetNextServer(c))
    if (all || (c->flags & COMPUTER_LOCAL)) shown.push_back(c);
  comLockServers(0);
  for (_SComputer* c : shown) AddComputer(c);
  SortChildren(nullptr);
}

void CTaskTree::BuildGroupItems() {
  // AddGroup takes this lock again inside the loop, so the code depends on comLockGroups being
  // able to nest.
  comLockGroups(1);
  for (_GROUP* g = comGetFirstGroup(); g != nullptr; g = comGetNextGroup(g)) AddGroup(g);
  comLockGroups(0);
}

// Returns the group's item, making its parents' items as needed. Null means that groups are not
// shown or this one is hidden; AddComputer then puts the computer at the top level.
QTreeWidgetItem* CTaskTree::AddGroup(_GROUP* group) {
  if (group == nullptr || !host_->tcpip() || !host_->networkView()) return nullptr;
  if (group->flags & GROUP_HIDDEN) return nullptr;
  comLockGroups(1);
  // Refuse a parent chain that loops back (it would recurse forever).
  _GROUP* parentGroup = group->parent;
  if (parentGroup != nullptr && groupWouldCycle(group, parentGroup)) parentGroup = nullptr;
  const std::string name = group->name;
  comLockGroups(0);
  // A group already in the tree only has its text and image refreshed.
  if (QTreeWidgetItem* item = FindItemDeep(TI_GROUP, group)) {
    setItemLook(item, name, kGroupImage);
    return item;
  }
  QTreeWidgetItem* parent = nullptr;
  // The recursion builds from the top down: for C inside B inside A, A is made first, then B, then
  // C. A group whose parent is hidden goes to the top level.
  if (parentGroup != nullptr && !(parentGroup->flags & GROUP_HIDDEN))
    parent = AddGroup(parentGroup);
  QTreeWidgetItem* item = AddTreeItem(parent, name, kGroupImage, TI_GROUP, group, 0, "", false);
  item->setData(0, Qt::UserRole + 2, kGroupImage);
  SortChildren(parent);
  return item;
}

CConsoleTask* CTaskTree::FindSpecialTask(const _SComputer* computer, const char* name) {
  return findSpecialTask(computer, name);
}

namespace {
struct SpecialState {
  bool exists = false, runs = false;
  u32 mask = 0;
};
// Reads the state of one of the computer's special tasks; everything stays false or zero when
// there is no such task.
SpecialState specialState(const _SComputer* computer, u32 kind) {
  SpecialState s;
  if (CConsoleTask* task = CTaskTree::FindSpecialTask(computer, specialTaskName(kind))) {
    s.exists = true;
    s.runs = (task->RecordFlags() & TASKREC_RUNNING) != 0;
    s.mask = task->GetCommandMask();
    // FindSpecialTask hands the task over with a reference, so it is given back once the values
    // are copied.
    comRefTask(task->Record(), -1);
  }
  return s;
}
u32 specialStringId(u32 kind) {
  switch (kind) {
    case TI_SCREEN_SAVER:
      return 6016;
    case TI_EXPLORER_EXT:
      return 8562;
    case TI_SIMPLE_UI:
      return 8564;
    case TI_INTEGRITY_DB:
      return 12;
    case TI_MEMORY_SCAN:
      return 8568;
    // TI_BOOT_SCAN is the kind that arrives here.
    default:
      return 8569;
  }
}
}  // namespace

// Brings one special item to the wanted state by deleting, adding or updating it, so repeated
// calls do not make duplicates. The item's object is the computer, and the kind tells it from its
// siblings.
void CTaskTree::refreshSpecial(QTreeWidgetItem* computerItem, _SComputer* computer, u32 kind,
                               bool wanted, int image) {
  QTreeWidgetItem* item = childOf(computerItem, kind, computer);
  if (!wanted) {
    if (item) DeleteItem(item);
    return;
  }
  const std::string text = qn::languageString(specialStringId(kind));
  if (item == nullptr)
    AddTreeItem(computerItem, text, image, kind, computer, 0, "", true)
        ->setData(0, Qt::UserRole + 2, image);
  else
    setItemLook(item, text, image);
}

// Makes or refreshes a computer's item below its group and, when there is a session, the special
// items below it. Calling it again for a computer already shown is the normal way to update it.
QTreeWidgetItem* CTaskTree::AddComputer(_SComputer* computer) {
  if (computer == nullptr) return nullptr;
  // What the item needs is copied under the lock; the tree work that follows uses the copies.
  comLockServers(1);
  _GROUP* owner = computer->owner;
  const std::string text = computerItemText(*computer, host_->tcpip());
  const int image = computerImage(*computer);
  const bool loggedIn = computer->connection != 0;
  const bool admin = (computer->accountFlags & COMPUTER_RIGHT_ADMIN) != 0;
  const std::string tip = computer->dnsName;
  comLockServers(0);

  QTreeWidgetItem* parent = owner ? AddGroup(owner) : nullptr;
  // The right parent is searched first. If the item stands elsewhere it is moved, with its
  // children, instead of being built again.
  QTreeWidgetItem* item = childOf(parent, TI_COMPUTER, computer);
  if (item == nullptr) {
    // It may stand under another group's item since it was moved.
    if (QTreeWidgetItem* elsewhere = FindItemDeep(TI_COMPUTER, computer))
      item = SetItemParent(elsewhere, parent);
  }
  if (item == nullptr) {
    item = AddTreeItem(parent, text, image, TI_COMPUTER, computer, 0, tip, false);
    item->setData(0, Qt::UserRole + 2, image);
  } else {
    setItemLook(item, text, image);
  }
  SortChildren(parent);
  // Special items need a session. Those left from an earlier one are not removed here;
  // OnServerItem does that with DeleteChildren.
  if (!loggedIn) return item;

  const bool hadNoChildren = item->childCount() == 0;
  const SpecialState simple = specialState(computer, TI_SIMPLE_UI);
  const SpecialState fast = specialState(computer, TI_EXPLORER_EXT);
  const SpecialState saver = specialState(computer, TI_SCREEN_SAVER);
  // With the option on, the three items are present at all times and the image tells whether the
  // task is active. With it off, they appear only while there is something to show and the account
  // has administrator rights.
  if (host_->specialItems()) {
    refreshSpecial(item, computer, TI_SIMPLE_UI, true,
                   admin && simple.runs ? kSpecialBusyImage : 98);
    const bool fastNew = childOf(item, TI_EXPLORER_EXT, computer) == nullptr;
    const bool fastBusy = fast.exists && (fastNew || admin);
    refreshSpecial(item, computer, TI_EXPLORER_EXT, true, fastBusy ? kSpecialBusyImage : 40);
    refreshSpecial(item, computer, TI_SCREEN_SAVER, true,
                   admin && saver.runs ? kSpecialBusyImage : 37);
  } else {
    refreshSpecial(item, computer, TI_SIMPLE_UI, admin && simple.runs, kSpecialBusyImage);
    refreshSpecial(item, computer, TI_EXPLORER_EXT, admin && fast.exists, kSpecialBusyImage);
    refreshSpecial(item, computer, TI_SCREEN_SAVER, admin && saver.runs, kSpecialBusyImage);
  }
  // These three kinds do not depend on the option: their items exist while the task does, for an
  // administrator.
  for (u32 kind : {TI_INTEGRITY_DB, TI_MEMORY_SCAN, TI_BOOT_SCAN})
    refreshSpecial(item, computer, kind, admin && specialState(computer, kind).exists,
                   kSpecialBusyImage);
  SortChildren(item);
  // Expanded only when the first children arrive, so a refresh does not reopen a computer the user
  // has collapsed.
  if (hadNoChildren && item->childCount() > 0) item->setExpanded(true);
  return item;
}

// With an item it only refreshes that item. Without one it adds a new item and does not look for
// an existing one, so callers must find it first or start from an empty tree.
bool CTaskTree::AddTask(CConsoleTask* task, QTreeWidgetItem* item) {
  if (task == nullptr || task->Record() == nullptr) return false;
  const std::string name = task->Name();
  const int image = static_cast<int>(task->GetStateIcon());
  if (item != nullptr) {
    setItemLook(item, name, image);
    SortChildren(item->parent());
    return true;
  }
  QTreeWidgetItem* computerItem = AddComputer(task->Record()->computer);
  if (computerItem == nullptr) return false;
  // Counted after AddComputer, which may have added and expanded special items already.
  const bool hadChildren = computerItem->childCount() > 0;
  item = AddTreeItem(computerItem, name, image, TI_TASK, task, 0, "", false);
  item->setData(0, Qt::UserRole + 2, image);
  // The item's own reference, given back in DeleteItem.
  comRefTask(task->Record(), 1);
  if (!hadChildren) computerItem->setExpanded(true);
  SortChildren(computerItem);
  return true;
}

// Deletes an item with everything below it, or the whole tree for null. Each child goes through
// this method too, so its task reference and the pointers to it are dealt with as well.
void CTaskTree::DeleteItem(QTreeWidgetItem* item) {
  if (item == nullptr) {
    while (topLevelItemCount() > 0) DeleteItem(topLevelItem(0));
    return;
  }
  while (item->childCount() > 0) DeleteItem(item->child(0));
  TaskTreeItem* record = ItemRecord(item);
  if (record != nullptr && !destroying_) {
    const TaskTreeItem* uiCurrent = host_->currentItem();
    // The UI may hold another record for the same object, so kind and object are compared as well
    // as the address.
    if (uiCurrent != nullptr && (uiCurrent == record || (uiCurrent->kind == record->kind &&
                                                         uiCurrent->object == record->object)))
      host_->setCurrentItem(nullptr);
  }
  if (record != nullptr) {
    // These pointers must be cleared while the record and item still exist; the base class deletes
    // the item at the end.
    if (current_ == record) current_ = nullptr;
    if (dropHighlight_ == item) dropHighlight_ = nullptr;
    if (record->kind == TI_TASK && record->object != nullptr) {
      if (_STask* r = static_cast<CTask*>(record->object)->Record()) comRefTask(r, -1);
    }
  }
  CItemTree::DeleteItem(item);
}

void CTaskTree::DeleteChildren(QTreeWidgetItem* item) {
  while (item != nullptr && item->childCount() > 0) DeleteItem(item->child(0));
}

// Moves the computers of a group and of its subgroups to the top level. DeleteItem would take them
// along with the group otherwise.
void CTaskTree::MoveComputersToRoot(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  // Counted down, because moving a child out shifts only the children behind it.
  for (int i = item->childCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* child = item->child(i);
    const TaskTreeItem* r = ItemRecord(child);
    if (r && r->kind == TI_GROUP)
      MoveComputersToRoot(child);
    else
      SetItemParent(child, nullptr);
  }
  SortChildren(nullptr);
}

// ---- current item and menus ----

_SComputer* CTaskTree::CurrentComputer() const { return computerOfRecord(current_); }

// The group itself when one is current, otherwise the group that owns the current item's computer.
// Null for a computer without a group.
_GROUP* CTaskTree::CurrentGroup() const {
  if (current_ == nullptr) return nullptr;
  if (current_->kind == TI_GROUP) return static_cast<_GROUP*>(current_->object);
  _SComputer* c = CurrentComputer();
  if (c == nullptr) return nullptr;
  comLockServers(1);
  _GROUP* g = c->owner;
  comLockServers(0);
  return g;
}

CConsoleTask* CTaskTree::CurrentTask() const { return consoleTaskOf(current_); }

void CTaskTree::makeCurrent(QTreeWidgetItem* item) {
  current_ = ItemRecord(item);
  host_->setCurrentItem(current_);
}

void CTaskTree::OnSelchanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
  CItemTree::OnSelchanged(current, previous);
  // When the selection becomes empty, current_ is left alone here, but the menu is still
  // refreshed.
  if (current != nullptr) makeCurrent(current);
  UpdateMenuState();
}

u32 CTaskTree::ComputerMenuMask(const _SComputer* computer) const {
  if (computer == nullptr) return 0;
  comLockServers(1);
  // The facts are gathered under the lock, and the mask is worked out from them after it.
  const ComputerFacts facts = computerFacts(*computer, host_->osAdmin());
  comLockServers(0);
  // Without Qnrx32 and its four entries the resident console cannot run: greyed, not silent.
  const u32 resident = CConsoleUI::ResidentMonitorAvailable() ? 0 : kResidentConsoleBit;
  return computerMenuMask(facts) | resident;
}

u32 CTaskTree::specialKindMask(u32 kind, _SComputer* computer) const {
  SpecialFacts f;
  comLockServers(1);
  f.adminThere = (computer->accountFlags & COMPUTER_RIGHT_ADMIN) != 0;
  f.local = (computer->flags & COMPUTER_LOCAL) != 0;
  comLockServers(0);
  const SpecialState s = specialState(computer, kind);
  f.taskExists = s.exists;
  f.taskRuns = s.runs;
  f.taskMask = s.mask;
  return specialTaskMask(kind, f);
}

// Works out which entries of the three popups are greyed for the current item; a set bit greys
// one. With no current item all three masks are 0. A task or special item also sets the computer
// and group masks, through the computer it belongs to.
void CTaskTree::UpdateMenuState() {
  if (menu_ == nullptr) return;
  u32 taskMask = 0, computerMask = 0, groupMask = 0;
  if (current_ != nullptr) {
    _SComputer* computer = CurrentComputer();
    auto computerAndGroup = [&] {
      computerMask = ComputerMenuMask(computer);
      comLockServers(1);
      _GROUP* owner = computer ? computer->owner : nullptr;
      comLockServers(0);
      groupMask = groupMaskOfComputer(owner);
    };
    if (current_->kind == TI_COMPUTER) {
      computerAndGroup();
      taskMask = kTaskMaskNone;
    } else if (current_->kind == TI_GROUP) {
      taskMask = kTaskMaskNone;
      computerMask = kComputerMaskAll;
    } else if (current_->kind == TI_TASK) {
      if (CConsoleTask* task = CurrentTask()) taskMask = task->GetCommandMask();
      computerAndGroup();
    } else if (isSpecialKind(current_->kind) && computer != nullptr) {
      taskMask = specialKindMask(current_->kind, computer);
      computerAndGroup();
    }
  }
  menu_->Disable(kTreeMenu, kTaskPopup, taskMask);
  menu_->Disable(kTreeMenu, kComputerPopup, computerMask);
  menu_->Disable(kTreeMenu, kGroupPopup, groupMask);
}

void CTaskTree::refreshComputerPopup(QTreeWidgetItem* item, _SComputer* computer) {
  // The popup shows the state of the selected item, so a change to another computer must not alter
  // it.
  if (menu_ != nullptr && item != nullptr && item == currentItem())
    menu_->Disable(kTreeMenu, kComputerPopup, ComputerMenuMask(computer));
}

// Does not check which task is current; the caller has to do that.
void CTaskTree::refreshTaskPopup(CConsoleTask* task) {
  if (menu_ != nullptr && task != nullptr)
    menu_->Disable(kTreeMenu, kTaskPopup, task->GetCommandMask());
}

void CTaskTree::TrackContextMenu(const QPoint& screenPoint) {
  // Cleared first, so a menu opened over empty space does not act on the item chosen before.
  current_ = nullptr;
  if (menu_ == nullptr) return;
  QTreeWidgetItem* item = itemAt(viewport()->mapFromGlobal(screenPoint));
  QMenu* menu = nullptr;
  if (item != nullptr) {
    setCurrentItem(item);
    // setCurrentItem signals nothing when the item is already the current one, so current_,
    // cleared above, must be set directly.
    makeCurrent(item);
    UpdateMenuState();
    const u32 kind = current_ ? current_->kind : 0;
    // Tasks and special items share the task popup.
    const int popup = kind == TI_COMPUTER ? kComputerPopup
                      : kind == TI_GROUP  ? kGroupPopup
                                          : kTaskPopup;
    menu = menu_->CreatePopup(kTreeMenu, popup, true, 0xFFFFFFFFu, this);
  } else {
    // Over empty space the task and computer popups go into one menu. If the first yields none, an
    // empty menu takes its place so that the second can still be added.
    menu = menu_->CreatePopup(kTreeMenu, kTaskPopup, true, 0x10, this);
    if (menu == nullptr) menu = new QMenu(this);
    menu_->AddPopup(menu, kTreeMenu, kComputerPopup, 0x20000);
  }
  if (menu == nullptr) return;
  // Sent rather than posted, so the parent has finished with the menu before it is shown.
  if (parentWidget() != nullptr)
    plat::ui::sendWindowMessage(parentWidget(), WM_VIEW_MENU,
                                reinterpret_cast<plat::ui::WPARAM>(this),
                                reinterpret_cast<plat::ui::LPARAM>(menu));
  QAction* chosen = host_->trackMenu(menu, screenPoint);
  // The command number is read before the menu is deleted, since its actions may go with it. The
  // command runs last because it may change the tree.
  const u32 command = chosen ? plat::ui::commandId(chosen) : 0;
  delete menu;
  if (command != 0) OnCommand(command);
}

void CTaskTree::contextMenuEvent(QContextMenuEvent* e) { TrackContextMenu(e->globalPos()); }

// ---- keys, default action, rename ----

void CTaskTree::keyPressEvent(QKeyEvent* e) {
  QTreeWidgetItem* selected = currentItem();
  // A right click on empty space clears current_, so keys take it again from the selected item.
  if (selected != nullptr) current_ = ItemRecord(selected);
  const u32 kind = current_ ? current_->kind : 0;
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  auto centre = [&] {
    QRect r = selected ? visualItemRect(selected) : QRect();
    return viewport()->mapToGlobal(r.center());
  };
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      DefaultAction();
      return;
    case Qt::Key_Space:
      if (kind & 1) OnCommand(kCmdEdit);
      return;
    case Qt::Key_Insert:
      if (ctrl)
        TrackContextMenu(centre());
      else
        OnCommand(kCmdAddNew);
      return;
    case Qt::Key_Delete:
      if (kind == TI_TASK) OnCommand(kCmdDelete);
      return;
    case Qt::Key_Menu:
      TrackContextMenu(centre());
      return;
    case Qt::Key_F2:
      Rename();
      return;
    case Qt::Key_I:
    case Qt::Key_O:
      if (ctrl) {
        if (kind == TI_COMPUTER) {
          _SComputer* c = CurrentComputer();
          const bool logged = c && c->connection != 0;
          const bool login = e->key() == Qt::Key_I;
          if (login != logged)
            OnCommand(login ? kCmdLogin : kCmdLogout);
          else
            host_->beep();
        }
        // With Ctrl held the key is used up even on other items; without it, the letter goes on to
        // the base class.
        return;
      }
      break;
    default:
      break;
  }
  CItemTree::keyPressEvent(e);
}

void CTaskTree::mouseDoubleClickEvent(QMouseEvent* e) {
  QTreeWidgetItem* item = itemAt(e->pos());
  if (item == nullptr) return;
  setCurrentItem(item);
  // The base handler is not called, so Qt's own double-click action, such as expanding the item,
  // does not run beside the default action.
  current_ = ItemRecord(item);
  DefaultAction();
}

void CTaskTree::DefaultAction() {
  if (current_ == nullptr) return;
  switch (current_->kind) {
    case TI_COMPUTER: {
      _SComputer* c = CurrentComputer();
      // A computer that already has a session, or has no name yet, has no default action.
      if (c && !c->name.empty() && c->connection == 0) OnCommand(kCmdLogin);
      return;
    }
    case TI_SCREEN_SAVER:
    case TI_EXPLORER_EXT:
    case TI_SIMPLE_UI:
      OnCommand(kCmdEdit);
      return;
    case TI_INTEGRITY_DB:
      host_->beep();
      return;
    case TI_TASK: {
      CConsoleTask* task = CurrentTask();
      if (task == nullptr) return;
      const u32 flags = task->RecordFlags();
      // Paused counts only while the task runs: a running task is paused, a paused one continues,
      // and one that is not running is started.
      if (flags & TASKREC_RUNNING)
        OnCommand((flags & TASKREC_PAUSED) ? kCmdContinue : kCmdPause);
      else
        OnCommand(kCmdRun);
      return;
    }
    default:
      return;
  }
}

namespace {
// A name may not hold the path separator or control characters.
bool acceptableName(const std::string& name) {
  // A star at the front is refused because a task named so would get no item in the tree.
  if (name.empty() || name[0] == '*') return false;
  // The bytes are read as unsigned, so those of a UTF-8 letter such as 0xC3 pass; as negative
  // values they would count as control characters.
  for (unsigned char ch : name)
    if (ch == '\\' || ch < 0x20 || ch == 0x7F) return false;
  return true;
}

// Locks the task, renames it, unlocks it; 0 or the error (the name is unchanged then).
u32 renameLocked(CConsoleTask* task, const std::string& name) {
  TaskServer& server = CConsoleTask::Server();
  u32 rc = server.lockTask(task->Session(), task->TaskHandle(), 1, 0);
  if (rc != 0) return rc;
  rc = task->SetName(name);
  // Unlocked whether or not the new name was accepted; the result of the rename is what is
  // returned.
  server.lockTask(task->Session(), task->TaskHandle(), 0, 0);
  return rc;
}
}  // namespace

bool CTaskTree::simpleResidentRefused(CConsoleTask* task) {
  // The simple console's resident task is this computer's.
  _STask* record = task->Record();
  // The task lock covers reading the computer pointer and the server lock covers its flags; the
  // two are taken one after the other, not nested.
  comLockTasks(1);
  _SComputer* computer = record ? record->computer : nullptr;
  comLockTasks(0);
  comLockServers(1);
  const bool local = computer && (computer->flags & COMPUTER_LOCAL);
  comLockServers(0);
  // The host is asked for local tasks only, and only a cancel stops the rename; other results let
  // it go on.
  return local && host_->checkSimpleResTask(task->Name()) == ERROR_QN_CANCELLED;
}

void CTaskTree::Rename() {
  CConsoleTask* task = CurrentTask();
  if (task == nullptr) return;
  // A task that is running or held is not renamed, and nothing is said about it.
  if (task->RecordFlags() & (TASKREC_RUNNING | TASKREC_HELD)) return;
  QTreeWidgetItem* item = FindItemDeep(TI_TASK, task);
  if (host_->renameInPlace()) {
    if (item == nullptr) return;
    editOldName_ = task->Name();
    // Editing is allowed for this one edit; closeEditor takes the flag away again and passes the
    // text to EndLabelEdit.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    editItem(item, 0);
    return;
  }
  std::string name = task->Name();
  const std::string old = name;
  // A cancelled dialog and an unchanged name both end here, before anything is locked or logged.
  if (host_->editText(&name, 30113) != IDOK || name == old) return;
  if (!acceptableName(name)) {
    host_->beep();
    return;
  }
  if (simpleResidentRefused(task)) return;
  const u32 rc = renameLocked(task, name);
  if (rc != 0)
    host_->errorMessage(rc, 22233, old);
  else
    host_->logRenamed(old);
}

bool CTaskTree::EndLabelEdit(QTreeWidgetItem* item, const std::string& text) {
  CConsoleTask* task = consoleTaskOf(ItemRecord(item));
  if (task == nullptr) return false;
  const std::string old = task->Name();
  // simpleResidentRefused may put a question to the user, so it comes last and is reached only
  // with a changed, acceptable name.
  if (text == old || !acceptableName(text) || simpleResidentRefused(task)) {
    // The beep is for forbidden characters. An empty, unchanged or starred name is put back
    // without a sound.
    if (!text.empty() && text != old && text[0] != '*' && !acceptableName(text)) host_->beep();
    setItemLook(item, old, static_cast<int>(task->GetStateIcon()));
    return false;
  }
  const u32 rc = renameLocked(task, text);
  if (rc != 0) {
    // The typed text may already be in the item, so the task's real name is restored when the
    // rename fails.
    setItemLook(item, old, static_cast<int>(task->GetStateIcon()));
    host_->errorMessage(rc, 22233, old);
    return false;
  }
  host_->logRenamed(old);
  return true;
}

void CTaskTree::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // The item and the text are taken before the base call, which may move to another item and lets
  // go of the editor.
  QTreeWidgetItem* item = currentItem();
  auto* line = qobject_cast<QLineEdit*>(editor);
  const std::string text = line ? line->text().toStdString() : std::string();
  CItemTree::closeEditor(editor, hint);
  if (item == nullptr) return;
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  // This hint means the edit was abandoned, as with Escape, so the text is dropped.
  if (hint == QAbstractItemDelegate::RevertModelCache) return;
  EndLabelEdit(item, text);
}

// ---- messages ----

bool CTaskTree::event(QEvent* e) {
  if (plat::ui::WindowMessage* m = plat::ui::asWindowMessage(e)) {
    // The result goes back into the message, where a sender that waits for an answer can read it.
    m->result = OnMessage(m->message, m->wParam, m->lParam);
    return true;
  }
  return CItemTree::event(e);
}

plat::ui::LRESULT CTaskTree::OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  switch (message) {
    case WM_TASK_LIST_CHANGED:
      OnTaskListChanged(static_cast<u32>(w), static_cast<u32>(l));
      return 0;
    case WM_VIEW_BROADCAST:
      OnViewBroadcast(static_cast<u32>(w), l);
      return 0;
    case WM_SERVER_ITEM:
      OnServerItem(static_cast<u32>(w), reinterpret_cast<_SComputer*>(l));
      return 0;
    case qn::console::WM_COMMAND:
      // Only the low 16 bits are the command number; "w" may carry more above them.
      OnCommand(static_cast<u32>(w & 0xFFFF));
      return 0;
    default:
      return 0;
  }
}

void CTaskTree::OnViewBroadcast(u32 code, plat::ui::LPARAM value) {
  switch (code) {
    case 1:
      // The same order as in OnCreate, because the first call empties the tree.
      BuildTaskItems();
      BuildComputerItems();
      BuildGroupItems();
      break;
    case kBroadcastUiComplete:
      if (QTreeWidgetItem* first = topLevelItem(0)) {
        setCurrentItem(first);
        // Called directly as well, since setCurrentItem signals nothing if the first item is
        // already current.
        makeCurrent(first);
      }
      break;
    case kBroadcastPreferredSize: {
      auto* size = reinterpret_cast<qn::uikit::PaneSizeInfo*>(value);
      if (size == nullptr) break;
      int widest = 0;
      std::vector<QTreeWidgetItem*> stack;
      // Visits the items with a stack instead of recursion. The order does not matter, as only the
      // largest right edge is kept.
      for (int i = 0; i < topLevelItemCount(); ++i) stack.push_back(topLevelItem(i));
      while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        // The cell spans the pane; what is wanted is where its icon and text end.
        const QRect r = visualItemRect(item);
        // Items without a valid rectangle, such as those below a collapsed parent, do not count. A
        // row that starts at 40 with a hint of 120 asks for 160.
        if (r.isValid())
          widest = std::max(widest, r.left() + sizeHintForIndex(indexFromItem(item)).width());
        for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
      }
      // The bar's maximum is what lies beyond the view: the content is that and a page.
      const QScrollBar* bar = horizontalScrollBar();
      // With a maximum of 50 and a page of 200 the content is 250 wide. A maximum of 0 means that
      // everything fits, and the measured items decide.
      const int content = bar->maximum() > 0 ? bar->maximum() + bar->pageStep() : 0;
      size->width = preferredTreeWidth(content, widest);
      size->flags = qn::uikit::kSizeWidthValid | qn::uikit::kSizeFirst;
      break;
    }
    case kBroadcastFillMenu: {
      // The menu is borrowed: it is used until kBroadcastEmptyMenu names it, and the tree does not
      // delete it.
      menu_ = reinterpret_cast<CQuarn32Menu*>(value);
      TreeMenuOptions options;
      if (_SComputer* local = comGetLocalServer()) {
        comLockServers(1);
        options.usesLogins = !(local->flags & COMPUTER_NO_LOGINS);
        comLockServers(0);
      }
      options.tcpip = host_->tcpip();
      options.memoryTest = host_->memoryTestAvailable();
      addTreePopups(menu_, options);
      // Runs after the popups are added, since the masks apply to their entries.
      UpdateMenuState();
      break;
    }
    case kBroadcastEmptyMenu:
      // A message about some other menu leaves the present one in use.
      if (reinterpret_cast<CQuarn32Menu*>(value) == menu_) menu_ = nullptr;
      break;
    case 16:
      UpdateMenuState();
      break;
    default:
      break;
  }
}

void CTaskTree::OnServerItem(u32 code, _SComputer* computer) {
  if (computer == nullptr) return;
  // The state is read once under the lock, and the decisions below use this one snapshot.
  comLockServers(1);
  const bool local = (computer->flags & COMPUTER_LOCAL) != 0;
  const bool session = computer->connection != 0;
  const bool connected = computer->connected != 0;
  const bool admin = (computer->accountFlags & COMPUTER_RIGHT_ADMIN) != 0;
  comLockServers(0);
  const bool network = host_->networkView();
  // Outside the network view, a remote computer without a session has no place in the tree.
  if (!network && !local && !session) {
    if (QTreeWidgetItem* item = FindItemDeep(TI_COMPUTER, computer)) DeleteItem(item);
    return;
  }
  switch (code) {
    case 0:
    case 1:
    case 3:
      if (network || host_->tcpip() || local) {
        QTreeWidgetItem* item = AddComputer(computer);
        refreshComputerPopup(item, computer);
        // A remote computer with neither connection nor session keeps its own item but loses the
        // tasks below it.
        if (!connected && !session && !local) DeleteChildren(item);
      }
      break;
    case 4: {
      QTreeWidgetItem* item = AddComputer(computer);
      // Comes after AddComputer, so special items that the call may have added go as well.
      DeleteChildren(item);
      refreshComputerPopup(item, computer);
      break;
    }
    case 5:
      // Special items depend on administrator rights, so this update is for sessions that have
      // them.
      if (network && session && admin) {
        AddComputer(computer);
        UpdateMenuState();
      }
      break;
    default:
      break;
  }
  SortChildren(nullptr);
}

void CTaskTree::OnTaskListChanged(u32 taskHandle, u32 session) {
  // The record comes with a reference, which each way out after this must give back.
  _STask* record = comFindTask(taskHandle, session);
  if (record == nullptr) return;
  auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(record->object));
  if (task == nullptr) {
    comRefTask(record, -1);
    return;
  }
  QTreeWidgetItem* item = FindItemDeep(TI_TASK, task);
  comLockTasks(1);
  // Name, flags and computer are read under the task lock, and the session afterwards under the
  // server lock.
  const bool deleted = (record->flags & (kTaskDeletedBit | TASKREC_REMOVING)) != 0;
  const std::string name = record->name;
  _SComputer* computer = record->computer;
  comLockTasks(0);
  comLockServers(1);
  const bool loggedIn = computer && computer->connection != 0;
  comLockServers(0);
  if (deleted) {
    if (item) DeleteItem(item);
  } else if (loggedIn) {
    // A task renamed to an empty or starred name loses the item it had.
    if (beginsWithStar(name) || name.empty()) {
      if (item) DeleteItem(item);
    } else {
      // A null item makes AddTask create one; otherwise the existing one is refreshed, which
      // avoids a second item for the task.
      AddTask(task, item);
    }
  }
  // Checked after the tree has changed: if a deletion above removed the current item, DeleteItem
  // has already cleared the host's current item, and the popup is left alone.
  if (consoleTaskOf(host_->currentItem()) == task) refreshTaskPopup(task);
  // Released last, because the task is still used up to here even when its item, with its own
  // reference, is gone.
  comRefTask(record, -1);
}

}  // namespace qn::console
