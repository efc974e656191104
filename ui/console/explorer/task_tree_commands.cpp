// The explorer's command handlers.
#include <QPointer>
#include <QTreeWidgetItem>

#include "client/sync/client_text.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/uikit/config_requests.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "ui/console/explorer/task_tree.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/server/console_task.h"

namespace qn::console {

namespace {

// Copies the name out under the servers lock, so the caller holds its own string and no lock while
// a dialog or a server call runs. A null computer gives an empty string.
std::string computerName(const _SComputer* c) {
  if (c == nullptr) return std::string();
  comLockServers(1);
  std::string name = c->name;
  comLockServers(0);
  return name;
}

// The session is a snapshot: it can change once the lock is released, so callers that connect or
// disconnect read it again afterwards. A null computer gives 0, the same value the handlers here
// treat as "not connected", which lets them pass CurrentComputer() without a check.
u32 sessionOf(const _SComputer* c) {
  if (c == nullptr) return 0;
  comLockServers(1);
  const u32 s = c->connection;
  comLockServers(0);
  return s;
}

}  // namespace

void CTaskTree::OnCommand(u32 command) {
  switch (command) {
    case kCmdRun:
      Run();
      break;
    case kCmdStop:
      Stop();
      break;
    // Both commands share one toggle. The task's recorded state decides the direction, not the
    // command that came in, so a pause command on a paused task continues it.
    case kCmdPause:
    case kCmdContinue:
      PauseContinue();
      break;
    case kCmdAddNew:
      AddNew();
      break;
    case kCmdDelete:
      if (CConsoleTask* task = CurrentTask()) {
        TaskRef ref(task);
        host_->deleteTask(task);
      }
      break;
    case kCmdShortcut:
      if (CConsoleTask* task = CurrentTask()) task->CreateDesktopShortcut();
      break;
    case kCmdEdit:
      Edit();
      break;
    case kCmdCopy:
      CreateCopy();
      break;
    case kCmdRemoveResults:
      RemoveResults();
      break;
    case kCmdShow:
      Show();
      break;
    case kCmdLogin:
    case kCmdLoginAnonymous:
    case kCmdLogout:
      LoginCommand(command);
      break;
    case kCmdTestMemory:
      TestMemory();
      break;
    case kCmdIntegrityDb:
      if (_SComputer* c = CurrentComputer())
        host_->errorMessage(host_->createDatabase(c), 22279, computerName(c));
      break;
    case kCmdResidentConsole:
      if (_SComputer* c = CurrentComputer()) host_->residentConsole(c);
      break;
    case kCmdUpdate:
      if (_SComputer* c = CurrentComputer()) host_->updateNow(sessionOf(c));
      break;
    case kCmdRepairBoot:
      if (_SComputer* c = CurrentComputer()) host_->repairBoot(c);
      break;
    case kCmdDefaults:
      host_->factorySettings();
      break;
    case kCmdSettings:
    case kCmdUsers:
    case kCmdPassword:
    case kCmdScheduler:
      Settings(command);
      break;
    case kCmdBlindLogin:
      host_->blindLogin();
      break;
    case kCmdGroupCreate:
      GroupCreate();
      break;
    case kCmdGroupEdit:
      GroupEdit();
      break;
    case kCmdGroupRemove:
      GroupRemove();
      break;
    case kCmdGroupLogin:
    case kCmdGroupLoginAnonymous:
      if (_GROUP* g = CurrentGroup()) {
        // A hidden group takes the ordinary login but not the anonymous one.
        if (command == kCmdGroupLoginAnonymous && (g->flags & GROUP_HIDDEN)) break;
        const u32 rc = host_->groupLogin(g, command == kCmdGroupLoginAnonymous);
        // A cancelled login posts nothing to the item views. Any other result does, a failed one
        // included.
        if (rc != ERROR_QN_CANCELLED)
          host_->postToItemViews(qn::uikit::WM_TASK_CHANGED_VIEW, 0xFFFFFFFF);
      }
      break;
    case kCmdGroupLogout:
      GroupLogout();
      break;
    default:
      break;
  }
}

void CTaskTree::Run() {
  CConsoleTask* task = CurrentTask();
  if (task == nullptr) return;
  // A running task is not started a second time: the user hears a beep and the server is not
  // called.
  if (task->RecordFlags() & TASKREC_RUNNING) {
    host_->beep();
    return;
  }
  TaskRef ref(task);
  host_->errorMessage(task->Start(true), 22235, task->Name());
}

void CTaskTree::Stop() {
  if (current_ == nullptr) return;
  // The special items stand for tasks found by name and go to StopSpecialTask. Only a plain task
  // item falls through to the code below the switch, and kinds not listed here do nothing.
  switch (current_->kind) {
    case TI_EXPLORER_EXT:
      StopSpecialTask("*QnFast32");
      return;
    case TI_INTEGRITY_DB:
      StopSpecialTask("*DbfInt");
      return;
    case TI_MEMORY_SCAN:
      StopSpecialTask("*Memory");
      return;
    case TI_SIMPLE_UI:
      StopSpecialTask("*Simple");
      return;
    case TI_TASK:
      break;
    default:
      return;
  }
  CConsoleTask* task = CurrentTask();
  if (task == nullptr) return;
  TaskRef ref(task);
  const std::string name = task->CreateShowableName();
  // The resident and paused states are read before the question, because the pause below would
  // otherwise hide whether the task was already paused.
  const bool resident = task->IsResident();
  const bool wasPaused = (task->RecordFlags() & TASKREC_PAUSED) != 0;
  int answer;
  if (resident) {
    answer = host_->confirm(10, name);
  } else {
    // An ordinary task is held still while the user decides. If its server cannot be reached there
    // is no point in asking, so the command ends here. Other pause results do not stop the
    // question.
    if (task->Pause(true) == RC_PEER_UNREACHABLE) return;
    answer = host_->confirm(1, name);
  }
  if (answer == IDYES) host_->errorMessage(task->Start(false), 22240, name);
  // Lifts the pause taken for the question, after a yes as well as a no. A task the user had
  // paused earlier stays paused, and a resident one was not paused here at all.
  if (!(task->Cached().flagsGui & 0x8) && !resident && !wasPaused) task->Pause(false);
  refreshTaskPopup(task);
}

void CTaskTree::StopSpecialTask(const char* name) {
  _SComputer* computer = CurrentComputer();
  if (computer == nullptr) return;
  // The default text serves names not matched below, which among the names Stop passes is
  // "*Simple". The comparison ignores ASCII case, as does the search through the task list.
  u32 textId = 8570;
  if (plat::asciiIEquals(name, "*Memory"))
    textId = 8568;
  else if (plat::asciiIEquals(name, "*QnFast32"))
    textId = 8562;
  else if (plat::asciiIEquals(name, "*DbfInt"))
    textId = 12;
  if (host_->confirm(1, qn::languageString(textId)) != IDYES) return;
  // Collect under the lock, stop after it: each stop waits for the server.
  std::vector<CConsoleTask*> running;
  comLockTasks(1);
  for (_STask* r = comGetFirstTask(); r != nullptr; r = comGetNextTask(r)) {
    // Only running tasks of the chosen computer that have a console object count. Same-named tasks
    // on other servers are left alone.
    if (r->computer != computer || !(r->flags & TASKREC_RUNNING) || r->object == nullptr) continue;
    if (!plat::asciiIEquals(r->name, name)) continue;
    if (auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object))) {
      // The reference keeps the record for the second loop, which runs without the list lock. Each
      // one taken here is given back there after the stop, so the two loops must stay in step.
      comRefTask(r, 1);
      running.push_back(task);
    }
  }
  comLockTasks(0);
  for (CConsoleTask* task : running) {
    task->Start(false);
    comRefTask(task->Record(), -1);
  }
}

void CTaskTree::PauseContinue() {
  CConsoleTask* task = CurrentTask();
  if (task == nullptr) return;
  TaskRef ref(task);
  const bool paused = (task->RecordFlags() & TASKREC_PAUSED) != 0;
  host_->errorMessage(task->Pause(!paused), 22249, task->Name());
  refreshTaskPopup(task);
}

void CTaskTree::RemoveResults() {
  CConsoleTask* task = CurrentTask();
  if (task == nullptr) return;
  TaskRef ref(task);
  const std::string name = task->CreateShowableName();
  // A prepared task must be stopped before its results can go, so it gets the stop question.
  // Otherwise the user is asked about the removal alone.
  if (task->RecordFlags() & TASKREC_PREPARED) {
    if (host_->confirm(1, name) != IDYES) return;
    const u32 rc = task->Start(false);
    // A cancelled stop does not end the command: the results are still released. Any other failure
    // is reported and leaves them in place.
    if (rc != 0 && rc != ERROR_QN_CANCELLED) {
      host_->errorMessage(rc, 22240, name);
      return;
    }
  } else if (host_->confirm(2, name) != IDYES) {
    return;
  }
  task->ReleaseResults(false);
  refreshTaskPopup(task);
}

void CTaskTree::AddNew() {
  SConfigurationData data;
  // With nothing selected the new task belongs to the local server, and without a local session no
  // dialog opens.
  if (current_ == nullptr) {
    data.session = comGetLocal();
    if (data.session == 0) return;
  } else {
    switch (current_->kind) {
      case TI_COMPUTER:
      case TI_SCREEN_SAVER:
      case TI_EXPLORER_EXT:
      case TI_SIMPLE_UI:
      case TI_INTEGRITY_DB: {
        _SComputer* c = CurrentComputer();
        if (c == nullptr) return;
        // A new task needs a live session, so a disconnected computer is connected first. If that
        // fails, the error is shown and the dialog stays closed.
        if (sessionOf(c) == 0) {
          const u32 rc = host_->connectServer(c, false);
          if (rc != 0) {
            host_->errorMessage(rc, 22139, computerName(c));
            return;
          }
        }
        // Read again here rather than kept from the test above, since connecting is what gives the
        // computer its session.
        data.session = sessionOf(c);
        break;
      }
      case TI_TASK:
        if (CConsoleTask* task = CurrentTask()) data.session = task->Session();
        break;
      default:
        break;
    }
  }
  host_->doTaskConfig(&data);
}

// Unlike AddNew this does not connect: a disconnected computer passes session 0 to the dialog.
// Kinds without a case here, and an empty selection, open it with the data as constructed.
void CTaskTree::Edit() {
  SConfigurationData data;
  if (current_ != nullptr) {
    switch (current_->kind) {
      case TI_SCREEN_SAVER:
        data.session = sessionOf(CurrentComputer());
        data.kind = CFT_KIND_SCREEN_SAVER;
        break;
      case TI_EXPLORER_EXT:
        data.session = sessionOf(CurrentComputer());
        data.kind = CFT_KIND_FAST_SCANNER;
        break;
      case TI_SIMPLE_UI:
        data.session = sessionOf(CurrentComputer());
        data.kind = CFT_KIND_SIMPLE_UI;
        break;
      case TI_TASK:
        if (CConsoleTask* task = CurrentTask()) {
          data.session = task->Session();
          data.task = task->Record();
        }
        break;
      default:
        break;
    }
  }
  host_->doTaskConfig(&data);
}

void CTaskTree::CreateCopy() {
  CConsoleTask* task = CurrentTask();
  if (task == nullptr) return;
  TaskRef ref(task);
  // A zero result means the copy failed, and the reason is then in the last error.
  if (host_->copyTask(task->Session(), task->TaskHandle()) == 0)
    host_->errorMessage(plat::getLastError(), 22236, task->Name());
}

void CTaskTree::Show() {
  if (current_ == nullptr) return;
  if (current_->kind == TI_TASK) {
    if (CConsoleTask* task = CurrentTask()) host_->showTask(task);
  } else if (current_->kind == TI_SIMPLE_UI) {
    host_->switchToSimple();
  }
}

void CTaskTree::LoginCommand(u32 command) {
  _SComputer* c = CurrentComputer();
  if (c == nullptr) return;
  if (command == kCmdLogout) {
    host_->disconnectServer(c);
  } else {
    // A second login replaces the first, so the old session must be gone before connecting. Both
    // the result and the session are checked, because either can show that the logout did not
    // happen.
    if (sessionOf(c) != 0) {
      // A refused or failed logout keeps the session: no second login over it.
      const u32 rc = host_->disconnectServer(c);
      if (rc != 0 || sessionOf(c) != 0) return;
    }
    host_->connectServer(c, command == kCmdLoginAnonymous);
  }
  // Selects the current item anew after the connect or disconnect, whatever its result, as the
  // session behind it may have changed. A login stopped by a refused logout has already returned.
  if (QTreeWidgetItem* item = currentItem()) makeCurrent(item);
}

// Makes a memory task on the server, waits for the console to get an object for it, then names and
// starts it. Every failure ends in one message at the bottom, except when the tree disappears
// during the wait.
void CTaskTree::TestMemory() {
  _SComputer* c = CurrentComputer();
  if (c == nullptr) return;
  const u32 session = sessionOf(c);
  TaskServer& server = CConsoleTask::Server();
  u32 rc = 0;
  const u32 handle = server.newTask(session, 0x100000);
  if (handle == 0) {
    rc = plat::getLastError();
    // A failed creation that left no last error still needs a nonzero code. With rc at 0 the code
    // below would go on to look for a task with handle 0.
    if (rc == 0) rc = 5;
  } else {
    rc = server.lockTask(session, handle, 1, 0);
    if (rc == 0) {
      rc = server.createSpecialTask(session, handle, 64);
      // The unlock follows a failed creation too. Its own result is dropped so that rc keeps the
      // one from createSpecialTask.
      server.lockTask(session, handle, 0, 0);
    }
  }
  CConsoleTask* task = nullptr;
  if (rc == 0) {
    // Bounded: 11 looks 100 ms apart, the event loop running meanwhile. The window may be
    // rebuilt while it waits: then the made task goes and nothing more is shown.
    QPointer<CTaskTree> self(this);
    TaskTreeHost* host = host_;
    for (int i = 0; i < 11 && task == nullptr; ++i) {
      if (_STask* r = comFindTask(handle, session)) {
        task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object));
        // comFindTask hands back a counted reference. It is dropped here if the record has no
        // console object yet; otherwise it is kept until after the start.
        if (task == nullptr) comRefTask(r, -1);
      }
      // The last look is not followed by a pause: 11 looks with 10 pauses of 100 ms make about one
      // second of waiting.
      if (task == nullptr && i < 10) host->pause(100);
      // The pause runs the event loop, so this object may be destroyed by now. Until this test
      // passes, only locals may be used, which is why host_ was copied into host before the loop.
      if (!self) {
        if (task != nullptr) comRefTask(task->Record(), -1);
        server.deleteTask(session, handle);
        return;
      }
    }
    if (task == nullptr) rc = ERROR_QN_TASK_NOT_FOUND;
  }
  if (task != nullptr) {
    comLockTasks(1);
    // StopSpecialTask finds the task by this name, so the two spellings must agree. The list lock
    // covers the change because other code reads names while walking the list.
    task->Record()->name = "*Memory";
    comLockTasks(0);
    rc = task->Start(true);
    comRefTask(task->Record(), -1);
  } else if (handle != 0) {
    // Reached when a handle was made but no usable task came of it, whether locking, creation or
    // the search failed. Without this the server would keep the unfinished task.
    server.deleteTask(session, handle);
  }
  if (rc != 0) host_->errorMessage(rc, 22033, computerName(c));
}

void CTaskTree::Settings(u32 command) {
  _SComputer* c = CurrentComputer();
  host_->storeUiKind();
  switch (command) {
    case kCmdSettings: {
      // This computer's settings too go with its login, whose rights open the server pages.
      const bool remote = c != nullptr && !(c->flags & COMPUTER_LOCAL);
      // A remote computer gives 9 with its own session and the local one gives 0 with its own.
      // With no computer selected it is 0 with the local session.
      host_->doProgConf(remote ? 9 : 0, c ? sessionOf(c) : comGetLocal());
      break;
    }
    case kCmdUsers:
      host_->doProgConf(7, sessionOf(c));
      break;
    case kCmdPassword:
      host_->doProgConf(5, sessionOf(c));
      break;
    default:
      host_->doProgConf(6, sessionOf(c));
      break;
  }
}

// ---- groups ----

void CTaskTree::moveMembersUnder(_GROUP* group, QTreeWidgetItem* groupItem) {
  // Computers without an item in the tree are skipped. With a null groupItem the members land at
  // the root, and no sort is done here.
  std::vector<_SComputer*> members;
  comObtainGroupComputers(group, &members);
  for (_SComputer* c : members)
    if (QTreeWidgetItem* item = FindItemDeep(TI_COMPUTER, c)) SetItemParent(item, groupItem);
  if (groupItem) SortChildren(groupItem);
}

void CTaskTree::GroupCreate() {
  // Until comGroupOperation accepts it, the new group belongs to this method, so both early exits
  // must discard it. After that it must not be discarded.
  _GROUP* group = comNewGroup();
  if (host_->groupDialog(group, true) != 0) {
    comDiscardGroup(group);
    return;
  }
  if (comGroupOperation(0, group, nullptr) != 0) {
    comDiscardGroup(group);
    return;
  }
  QTreeWidgetItem* item = AddGroup(group);
  moveMembersUnder(group, item);
  SortChildren(nullptr);
}

void CTaskTree::GroupEdit() {
  _GROUP* group = CurrentGroup();
  if (group == nullptr || (group->flags & GROUP_HIDDEN)) return;
  comLockGroups(1);
  // The dialog can rename the group, so the old name is copied first. The change operation below
  // needs it beside the edited group.
  const std::string oldName = group->name;
  comLockGroups(0);
  if (host_->groupDialog(group, false) != 0) return;
  QTreeWidgetItem* item = AddGroup(group);
  if (comGroupOperation(2, group, oldName.c_str()) != 0 || item == nullptr) return;
  comLockGroups(1);
  _GROUP* parentGroup = group->parent;
  // A parent that would close a loop is ignored for the tree, and the item is shown at the root.
  // Only the local pointer changes, not group->parent.
  if (parentGroup && groupWouldCycle(group, parentGroup)) parentGroup = nullptr;
  comLockGroups(0);
  QTreeWidgetItem* parentItem =
      parentGroup && !(parentGroup->flags & GROUP_HIDDEN) ? AddGroup(parentGroup) : nullptr;
  if (item->parent() != parentItem) SetItemParent(item, parentItem);
  // Counts down because moving a child out shifts the ones after it. With children 0 to 3, taking
  // out 2 moves only 3, and 1 is still next.
  for (int i = item->childCount() - 1; i >= 0; --i) {
    const TaskTreeItem* r = ItemRecord(item->child(i));
    if (r == nullptr || r->kind != TI_COMPUTER) continue;
    auto* c = static_cast<_SComputer*>(r->object);
    comLockServers(1);
    // The owner is compared after the change was applied, so this catches computers that were
    // taken out of the group. The call after the loop brings in those that were added.
    const bool gone = c->owner != group;
    comLockServers(0);
    if (gone) SetItemParent(item->child(i), nullptr);
  }
  moveMembersUnder(group, item);
  SortChildren(parentItem);
  SortChildren(nullptr);
}

void CTaskTree::GroupRemove() {
  _GROUP* group = CurrentGroup();
  if (group == nullptr || (group->flags & GROUP_HIDDEN)) return;
  comLockGroups(1);
  const std::string name = group->name;
  comLockGroups(0);
  if (host_->confirm(20, name) != IDYES) return;
  // The item is found while the group still exists. After the remove operation the group pointer
  // is not used again.
  QTreeWidgetItem* item = FindItemDeep(TI_GROUP, group);
  comGroupOperation(1, group, nullptr);
  if (item != nullptr) {
    // Subgroups move up to its parent with their computers; its own computers go to the root.
    for (int i = item->childCount() - 1; i >= 0; --i) {
      const TaskTreeItem* r = ItemRecord(item->child(i));
      if (r && r->kind == TI_GROUP) SetItemParent(item->child(i), item->parent());
    }
    MoveComputersToRoot(item);
    // By now subgroups and computers have been moved elsewhere. Deleting a tree item takes its
    // children with it, so this has to come last.
    DeleteItem(item);
  }
  SortChildren(nullptr);
}

void CTaskTree::GroupLogout() {
  _GROUP* group = CurrentGroup();
  if (group == nullptr) return;
  std::vector<_SComputer*> computers;
  comObtainGroupComputers(group, &computers);
  // Computers without a session are skipped, and a failed logout does not stop the rest. The views
  // are told once, after the whole round. Hidden groups are accepted here, unlike in GroupEdit and
  // GroupRemove.
  for (_SComputer* c : computers)
    if (sessionOf(c) != 0) host_->disconnectServer(c);
  host_->postToItemViews(qn::uikit::WM_TASK_CHANGED_VIEW, 0xFFFFFFFF);
}

}  // namespace qn::console
