/*
 * Turns QnShared's messages into changes of console tasks and notices to the views, and logs
 * computers in and out. Messages enter through MessageCallback or, on a task channel's thread,
 * ChannelCallback; OnServerMessage counts those outside channels so that Destroy can wait for
 * them, and dispatch picks the handler. Handlers look up a task's record with a reference, work on
 * its console task and give the reference back. listLock_ guards the listing and logout counts and
 * the teardown state, tasksLock_ the ids and retired tasks. Destroy still needs the relay and the
 * host.
 */
#include "ui/console/server/server_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstring>

#include "client/link/qnlink.h"
#include "client/sync/client_text.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/server_cfg.h"
#include "outside/shared/config_info.h"
#include "outside/uikit/user_int.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/results/found_files.h"

using namespace qn::console;

CServerClient* g_pServerClient = nullptr;

namespace {

constexpr u32 kConsoleInitFlags = 195;
constexpr u32 kListingEnd = 0x103;
constexpr u32 kNoticeAddress = 40;
constexpr u32 kNoticeName = 44;
constexpr u32 kNameBytes = 260;
constexpr u32 kStatsOffset = 72;
constexpr u32 kSettingsLanguage = 12;
constexpr u32 kTaskItemKind = 0x701;
constexpr u32 kIdNo = 7;
constexpr u32 kAccessDenied = 5;
constexpr u32 kAllChanged = 0xFFFFFFFF;
constexpr u32 kStatsChanged = 0x2003F;
// Flags that last for one run: onRunEnd clears them together, so a stop or a finding does not
// carry over to the next run. Code that needs PREPARED or FOUND there reads them before the clear.
constexpr u32 kRunEndClears = TASKREC_RUNNING | TASKREC_PREPARED | TASKREC_VIRUS_FOUND |
                              TASKREC_STOP_ASKED | TASKREC_FOUND | TASKREC_FLOW_PAUSED |
                              TASKREC_STOPPED_NOTICE;
// Questions of the UI framework.
constexpr u32 kAskLogout = 4;
constexpr u32 kShowLoggedUser = 0x103;
constexpr u32 kServerGone = 0x104;
constexpr u32 kOldDefinitions = 0x105, kOldDefinitionsLocal = 0x106;
constexpr u32 kNoDefinitions = 0x10A, kNoDefinitionsLocal = 0x10B;
constexpr u32 kStrLoginFailed = 22139, kStrLocalLoginFailed = 22143;
constexpr u32 kStrMyComputer = 8369;

// True on the processing thread of a task channel.
thread_local bool t_onChannel = false;

// Reads the 32-bit word at index * 4, so word 5, the session, is at offset 20 and word 6, the task
// handle, at offset 24. memcpy makes no demand on the body's alignment.
u32 word(const u8* body, u32 index) {
  u32 v;
  std::memcpy(&v, body + index * 4, 4);
  return v;
}

std::string text(const u8* body, u32 offset, u32 size) {
  const char* p = reinterpret_cast<const char*>(body + offset);
  return std::string(p, ::strnlen(p, size));
}

bool isSpecial(const std::string& name) { return !name.empty() && name[0] == '*'; }

// Gives null for a null record, a record without an object and an object that is no CConsoleTask.
// The lock covers just the pointer's read, so callers hold a reference to the record while they
// use the task.
CConsoleTask* consoleTaskOf(const _STask* record) {
  comLockTasks(1);
  CTask* object = record ? static_cast<CTask*>(record->object) : nullptr;
  comLockTasks(0);
  return dynamic_cast<CConsoleTask*>(object);
}

ServerClientHost g_defaultClientHost;

}  // namespace

// ---- Host defaults ----

u32 ServerClientHost::login(u32* session, _SComputer* computer, bool quiet, u32* kind,
                            void* owner) {
  return ::Login(session, computer, quiet, kind, owner);
}
u32 ServerClientHost::logout(_SComputer* computer) { return comLogout(0, computer, 0); }
void ServerClientHost::stopServer(_SComputer* computer) { comStopServer(computer); }
u32 ServerClientHost::listTasks(u32 session) { return clnGetTaskNames(0, session, 0); }
bool ServerClientHost::definitionsOld(u32 time) { return sclCheckQDFTime(time); }
bool ServerClientHost::tcpipInitialized() {
  return globalServerCfg && (globalServerCfg->dwFlags & SrvFlag::TCPIPInitialized) != 0;
}
bool ServerClientHost::isThisComputer(u32 id) { return qnscfgIsThisComputerEx(id); }
bool ServerClientHost::foundStoreEmpty() {
  return g_pFoundFiles == nullptr || g_pFoundFiles->Count() == 0;
}
void ServerClientHost::removeAllFound() {
  if (g_pFoundFiles != nullptr) g_pFoundFiles->RemoveAll();
}
u32 ServerClientHost::completeDelayedAction(const u8* body, CConsoleTask* task) {
  return g_pFoundFiles != nullptr ? g_pFoundFiles->CompleteDelayedAction(body, task) : 0;
}

// ---- Life ----

CServerClient::CServerClient(MainWindowRelay* relay, ServerClientHost* host)
    : relay_(relay), host_(host ? host : &g_defaultClientHost) {}

CServerClient::~CServerClient() {
  if (g_pServerClient == this) g_pServerClient = nullptr;
}

u32 CServerClient::Init() {
  clientFlags |= CLIENT_FIRST_LISTING;
  u32 rc = comInitialize(kConsoleInitFlags, &CServerClient::MessageCallback);
  // CLIENT_CONNECTED records that comInitialize succeeded. Destroy calls comRelease just in that
  // case and clears the flag, so a second Destroy does not release twice.
  if (rc == 0) clientFlags |= CLIENT_CONNECTED;
  if (qnscfgGetProfileInt("Client", "ErrorSuccess", 0) != 0) clientFlags |= CLIENT_REPORT_CLEAN;
  return rc;
}

void CServerClient::Destroy() {
  relay_->Close();
  {
    // A message being handled on the callback thread may hold a console task: the tasks go only
    // once it is done, and later messages reach QnShared's lists alone. Its sends and calls into
    // the UI thread are released by the closed relay, so the wait ends.
    std::unique_lock<std::mutex> hold(listLock_);
    tearingDown_ = true;
    listChanged_.notify_all();
    listChanged_.wait(hold, [this] { return dispatching_ == 0; });
  }
  host_->removeAllFound();
  // The console tasks go before the connection, which drops their records.
  std::vector<CConsoleTask*> tasks;
  // Tasks are collected and cut from their records under the lock but deleted after it: a deletion
  // waits for the task's channel thread, which may itself need the task list.
  comLockTasks(1);
  for (_STask* r = comGetFirstTask(); r != nullptr; r = comGetNextTask(r)) {
    if (auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object))) {
      tasks.push_back(task);
      r->object = nullptr;
    }
  }
  comLockTasks(0);
  for (CConsoleTask* task : tasks) {
    RemoveTask(task);
    RemoveRunning(task);
    task->SetRecord(nullptr);
    {
      std::lock_guard<std::mutex> hold(tasksLock_);
      for (auto it = ids_.begin(); it != ids_.end(); ++it)
        if (it->second == task) {
          ids_.erase(it);
          break;
        }
    }
    delete task;
  }
  sweepRetired(true);
  if (clientFlags & CLIENT_CONNECTED) {
    comRelease(clientFlags & CLIENT_STOP_ENGINE);
    clientFlags &= ~CLIENT_CONNECTED;
  }
}

u32 CServerClient::MessageCallback(void* body, u32) {
  if (CServerClient* client = g_pServerClient) {
    client->OnServerMessage(static_cast<const u8*>(body));
  } else {
    comProcessMessage(body, nullptr);
  }
  return 0;
}

u32 CServerClient::ChannelCallback(void* body, u32 parameter) {
  // Not reset afterwards: the mark belongs to the channel's thread, where OnServerMessage skips
  // the counting and the sweep, and routeToChannel leaves messages to be handled in place instead
  // of queuing them again.
  t_onChannel = true;
  return MessageCallback(body, parameter);
}

void CServerClient::SetResultHandler(ResultHandler handler) {
  std::lock_guard<std::mutex> hold(resultLock_);
  resultHandler_ = std::move(handler);
}

// ---- Counters ----

void CServerClient::count(std::set<const CConsoleTask*>& marks, std::atomic<int>& counter,
                          const CConsoleTask* task, bool add) {
  {
    std::lock_guard<std::mutex> hold(countLock_);
    // The set makes repeated calls count once: adding a task already marked, or removing one that
    // is not, returns before the counter moves or a notice is posted. Two adds and one remove of
    // the same task thus end at 0, not 1.
    if (add ? !marks.insert(task).second : marks.erase(task) == 0) return;
    counter += add ? 1 : -1;
  }
  relay_->Post(WM_SERVER_COUNTS, 0, 0);
}

void CServerClient::AddTask(CConsoleTask* task) { count(counted_, taskCount, task, true); }
void CServerClient::RemoveTask(CConsoleTask* task) { count(counted_, taskCount, task, false); }
void CServerClient::AddRunning(CConsoleTask* task) { count(running_, runningCount, task, true); }
void CServerClient::RemoveRunning(CConsoleTask* task) {
  count(running_, runningCount, task, false);
}

// ---- Windows ----

void CServerClient::postToViews(int kind, u32 message, plat::ui::WPARAM wParam,
                                plat::ui::LPARAM lParam) {
  if (g_pUI != nullptr && relay_->WindowExists())
    g_pUI->MyPostMessage(kind, message, wParam, lParam, nullptr);
}

plat::ui::LRESULT CServerClient::sendToViews(int kind, u32 message, plat::ui::WPARAM wParam,
                                             plat::ui::LPARAM lParam) {
  plat::ui::LRESULT result = 0;
  relay_->CallOnUi([&] {
    if (g_pUI != nullptr) result = g_pUI->MySendMessage(kind, message, wParam, lParam);
  });
  return result;
}

void CServerClient::postToTaskViews(CConsoleTask* task, u32 message, u32 wParam) {
  task->MyPostMessage(1, message, wParam, 0);
  ConsoleTaskHost& host = CConsoleTask::Host();
  if (host.isCurrentItem(task)) host.postToCurrentItemViews(message, wParam);
}

void CServerClient::confirmLater(u32 kind, const std::string& text) {
  relay_->RunOnUi([kind, text] {
    if (g_pUI != nullptr) g_pUI->Confirm(kind, text.c_str());
  });
}

std::string CServerClient::computerName(const _SComputer* computer) {
  if (computer == nullptr) return std::string();
  comLockServers(1);
  std::string name = computer->name;
  if (name.empty()) {
    const u8* a = reinterpret_cast<const u8*>(&computer->address);
    name = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
  }
  comLockServers(0);
  return name;
}

// ---- Dispatch ----

bool CServerClient::OnServerMessage(const u8* body) {
  if (body == nullptr) return true;
  // A channel's messages are its own task's, whose deletion waits for the channel's thread.
  if (!t_onChannel) {
    // The teardown test and the count are one step under listLock_: a message is either counted
    // before Destroy starts to wait, or sees tearingDown_ and leaves the console tasks alone.
    std::lock_guard<std::mutex> hold(listLock_);
    if (tearingDown_) {
      // A task's removal notice would unlist its record and let go of the console task, which the
      // tear-down deletes through the list: the record stays listed until the library ends.
      if (word(body, 0) == MSG_LOCAL_TASK_NOTICE) return true;
      return comProcessMessage(body, nullptr);
    }
    ++dispatching_;
  }
  const bool result = dispatch(body);
  if (!t_onChannel) {
    // Sweeping while this message is still counted keeps Destroy from deleting tasks at the same
    // time. A channel's thread does not sweep: deleting its own task would make it wait for
    // itself.
    sweepRetired(false);
    std::lock_guard<std::mutex> hold(listLock_);
    if (--dispatching_ == 0 && tearingDown_) listChanged_.notify_all();
  }
  return result;
}

bool CServerClient::dispatch(const u8* body) {
  bool result = true;
  switch (word(body, 0)) {
    case MSG_LOGOUT:
      result = onLogout(body, true);
      break;
    case MSG_STOP_CLIENTS:
      result = onStopClients(body);
      break;
    case MSG_TASK_CHANGED:
      result = onTaskChanged(body);
      break;
    case MSG_OBJECT_RESULT:
      result = onObjectResult(body);
      break;
    case MSG_TASK_STATISTICS:
      result = onStatistics(body);
      break;
    case MSG_FILE_ACTION:
      result = onFileAction(body);
      break;
    case MSG_CONFIG_CHANGED:
      result = onConfigChanged(body);
      break;
    case MSG_LOCAL_TASK_NOTICE:
      result = onTaskNotice(body);
      break;
    case MSG_LOCAL_FREE_CHANNEL:
      result = onFreeChannel(body);
      break;
    case MSG_LOCAL_SERVER_CLOSED:
      result = onLogout(body, false);
      break;
    default:
      result = comProcessMessage(body, nullptr);
  }
  return result;
}

// Each returned task's record carries one reference, so a sweep cannot delete the task while the
// list is in use; release() gives them back. The list is built under the lock and used after it,
// which lets callers block or take other locks.
std::vector<CConsoleTask*> CServerClient::tasksOf(const _SComputer* computer) {
  std::vector<CConsoleTask*> tasks;
  comLockTasks(1);
  try {
    for (_STask* r = comGetFirstTask(); r != nullptr; r = comGetNextTask(r)) {
      if (r->computer != computer) continue;
      if (auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object))) {
        tasks.push_back(task);
        comRefTask(r, 1);
      }
    }
  } catch (const std::bad_alloc&) {
    // What was collected is handled.
  }
  comLockTasks(0);
  return tasks;
}

void CServerClient::release(const std::vector<CConsoleTask*>& tasks) {
  for (CConsoleTask* task : tasks) comRefTask(task->Record(), -1);
}

void CServerClient::computerGone(_SComputer* computer) {
  {
    std::lock_guard<std::mutex> hold(listLock_);
    // A count, not a flag, lets waitForListing tell a new logout from earlier ones. The wake is
    // made under listLock_, because the waiter replaces wakeUi_ under it.
    ++logouts_[computer];
    if (wakeUi_) wakeUi_();
  }
  listChanged_.notify_all();
}

bool CServerClient::onLogout(const u8* body, bool ask) {
  if (word(body, 5) == 0) return true;
  void* inOut = nullptr;
  comProcessMessage(body, &inOut);
  auto* computer = static_cast<_SComputer*>(inOut);
  if (computer == nullptr) return true;
  computerGone(computer);
  // The views hear of the logout before the tasks give up their results: the send returns once
  // they have handled it, or at once when the relay is closing.
  sendToViews(0, WM_SERVER_ITEM, 4, reinterpret_cast<plat::ui::LPARAM>(computer));
  std::vector<CConsoleTask*> tasks = tasksOf(computer);
  for (CConsoleTask* task : tasks) {
    if (!isSpecial(task->Name()) && (task->RecordFlags() & (TASKREC_RUNNING | TASKREC_PREPARED)))
      RemoveRunning(task);
    task->ReleaseResults(false);
  }
  release(tasks);
  if (ask && word(body, 2) != ERROR_QN_CANCELLED) confirmLater(kServerGone, computerName(computer));
  return true;
}

bool CServerClient::onStopClients(const u8* body) {
  // Only the computer a request names may ask, and only through its own session: a server
  // cannot close this console or log it out of another computer.
  const u32 id = word(body, 8);
  _SComputer* through = comFindServerConn(word(body, 5));
  if (through == nullptr) return true;
  comLockServers(1);
  const bool local = (through->flags & COMPUTER_LOCAL) != 0;
  const std::string name = through->name;
  comLockServers(0);
  // Of the servers, only the local one may close the console, and only by naming this computer;
  // from another server the same id falls to the checks below.
  if (local && host_->isThisComputer(id)) {
    relay_->Post(WM_COMMAND, ID_PROGRAM_EXIT, 0);
    return true;
  }
  // The id must belong to the computer that owns this session and also match the id looked up by
  // that computer's name; a mismatch is ignored.
  if (comFindServerId(id) != through || qnscfgGetComputerID(0, nullptr, name.c_str()) != id)
    return true;
  relay_->RunOnUi([this, through] {
    // The computer may have logged out between the request and this call, and is then not
    // disconnected and announced again.
    if (through->connection == 0) return;
    DisconnectServer(through);
    if (g_pUI != nullptr) g_pUI->Confirm(kServerGone, computerName(through).c_str());
  });
  return true;
}

bool CServerClient::onTaskChanged(const u8* body) {
  // The computer the notice came through; the address in the block is its own view of itself
  // (the local server's record has none).
  _SComputer* computer = comFindServerConn(word(body, 5));
  if (computer == nullptr) computer = comFindServerAddr(body + kNoticeAddress);
  const u32 status = word(body, 2);
  if (status == kListingEnd) {
    onListingEnd(body, computer);
    return true;
  }
  if (status != 0) return true;
  u32 session = word(body, 5);
  if (computer != nullptr) {
    comLockServers(1);
    if (computer->connection != 0) session = computer->connection;
    comLockServers(0);
  }
  _STask* record = comFindTask(word(body, 8), session);
  if (record == nullptr)
    onNewTask(body, computer);
  else
    onKnownTask(body, record, computer);
  return true;
}

void CServerClient::onListingEnd(const u8* body, _SComputer* computer) {
  comProcessMessage(body, nullptr);
  {
    std::lock_guard<std::mutex> hold(listLock_);
    ++listings_[computer];
    if (wakeUi_) wakeUi_();
  }
  listChanged_.notify_all();
  // The first listing's end reaches the main dialog once it exists, however late that is.
  if (clientFlags.fetch_and(~CLIENT_FIRST_LISTING) & CLIENT_FIRST_LISTING) {
    // fetch_and returns the flags as they were before it: of two listings that end together, just
    // one still sees the bit set, so the startup login is posted once.
    relay_->WhenWindowExists([this] {
      relay_->Post(WM_STARTUP_LOGIN, 0, 0);
      host_->endWaitCursor();
    });
  }
}

// Gives a console task a number that can stand in a message instead of its pointer: onFreeChannel
// looks it up and finds nothing once the task is gone. A task keeps its number on later calls.
u32 CServerClient::idOf(CConsoleTask* task) {
  std::lock_guard<std::mutex> hold(tasksLock_);
  for (auto& [id, t] : ids_)
    if (t == task) return id;
  // A counter that wraps to 0 is raised once more, so the next id is 1 and 0 is not handed out.
  u32 id = ++lastId_ ? lastId_ : ++lastId_;
  ids_[id] = task;
  return id;
}

void CServerClient::onNewTask(const u8* body, _SComputer* computer) {
  void* inOut = nullptr;
  comProcessMessage(body, &inOut);
  auto* record = static_cast<_STask*>(inOut);
  if (record == nullptr) return;
  comLockTasks(1);
  const bool taken = record->object != nullptr;
  comLockTasks(0);
  if (taken) {
    comRefTask(record, -1);
    return;
  }
  auto* task = new CConsoleTask();
  idOf(task);
  task->Attach(record);
  const std::string name = task->Name();
  const bool ordinary = !isSpecial(name);
  const u32 session = task->Session(), handle = task->TaskHandle();
  if (ordinary && !task->IsNameUnique(text(body, kNoticeName, kNameBytes))) {
    TaskServer& server = CConsoleTask::Server();
    if (server.lockTask(session, handle, 1, 0) == 0) {
      task->SetName(name);
      server.lockTask(session, handle, 0, 0);
    }
  }
  bool local = false;
  if (computer != nullptr) {
    comLockServers(1);
    local = (computer->flags & COMPUTER_LOCAL) != 0;
    comLockServers(0);
  }
  if ((clientFlags & CLIENT_FIRST_LISTING) && (task->Cached().flagsGui & 0x2) && local) {
    // A start may ask the user (areas, results): it runs on the UI thread.
    comRefTask(record, 1);
    // The reference taken above keeps the task from being swept until the queued start has run.
    relay_->RunOnUi([task, record] {
      task->Start(true);
      comRefTask(record, -1);
    });
  }
  const u32 flags = task->RecordFlags();
  if (ordinary) {
    postToViews(0, WM_TASK_LIST_CHANGED, handle, session);
    if (flags & TASKREC_RUNNING) AddRunning(task);
  } else {
    postToViews(0, WM_SERVER_ITEM, 5, reinterpret_cast<plat::ui::LPARAM>(computer));
  }
  // A task that is already running or held when first seen shows onKnownTask no rising bit later,
  // so its runner is recorded here.
  if (flags & (TASKREC_RUNNING | TASKREC_HELD)) task->SetRunnerIdentity(body);
  comRefTask(record, -1);
}

bool CServerClient::routeToChannel(const u8* body, CConsoleTask* task, bool objectResult) {
  // True means the channel has taken the message and the caller is done with it. False leaves it
  // to the calling thread: on a channel itself, for a task without TASKREC_FEED, or when
  // AddMessage returned null.
  if (t_onChannel || !(task->RecordFlags() & TASKREC_FEED)) return false;
  // The mark is set at once, not when the channel reaches this notice: handleResult checks it and
  // drops findings that were queued ahead, instead of working them off after the stop.
  if (!objectResult && (task->RecordFlags() & TASKREC_STOP_ASKED))
    task->SetRecordFlags(TASKREC_STOPPED_NOTICE);
  if (task->Channel().AddMessage(body) == nullptr) return false;
  if (objectResult) task->FlowAfterQueued(true);
  return true;
}

// Compares the record's flags before and after QnShared has applied the notice and acts on the
// bits that changed. With old at RUNNING and flags at RUNNING | PAUSED, rose(TASKREC_PAUSED) is
// true while RUNNING has neither risen nor fallen: the views get WM_TASK_STATS, but no run begins
// or ends. The caller's reference to the record is given back on each return path.
void CServerClient::onKnownTask(const u8* body, _STask* record, _SComputer* computer) {
  CConsoleTask* task = consoleTaskOf(record);
  comLockTasks(1);
  const u32 old = record->flags;
  _SComputer* owner = record->computer;
  comLockTasks(0);
  if (task != nullptr && owner != computer) {
    comRefTask(record, -1);
    return;
  }
  if (task != nullptr) {
    if (routeToChannel(body, task, false)) {
      comRefTask(record, -1);
      return;
    }
    if (t_onChannel) task->FlowOnChannelThread();
  }
  // inOut goes in as the record and comes back null when the task is gone. Otherwise it brings a
  // reference of its own, dropped at once because the one from the lookup still holds the record.
  void* inOut = record;
  comProcessMessage(body, &inOut);
  if (inOut != nullptr) comRefTask(static_cast<_STask*>(inOut), -1);
  if (task == nullptr) {
    comRefTask(record, -1);
    return;
  }
  const bool ordinary = !isSpecial(task->Name());
  if (inOut == nullptr) {
    task->SetRecordFlags(TASKREC_DELETED);
    if (ordinary) postToViews(0, WM_TASK_LIST_CHANGED, task->TaskHandle(), task->Session());
    comRefTask(record, -1);
    return;
  }
  u32 flags = task->RecordFlags();
  if (flags & TASKREC_REMOVING) {
    comRefTask(record, -1);
    return;
  }
  // A task made by the settings dialog is listed under a provisional name and gets its own name
  // by a later notice: it is counted once it is an ordinary task (counting again does nothing).
  if (ordinary) AddTask(task);
  bool changed = flags != old;
  u32 message = qn::uikit::WM_TASK_CHANGED_VIEW;
  const auto rose = [&](u32 bit) { return (flags & bit) && !(old & bit); };
  const auto fell = [&](u32 bit) { return !(flags & bit) && (old & bit); };

  if (rose(TASKREC_BEGUN)) {
    task->SetStaleGroups(task->StaleGroups() | 0xC0);
    task->RefreshProperties(0xC0);
    const CConsoleTask::Properties p = task->Cached();
    // A report file is made for a run with PREPARED when 0x100 is set, 0x8 is not and the task is
    // not resident. If that fails, the dialog is asked, and this thread waits for it before it
    // handles further messages.
    if ((flags & TASKREC_PREPARED) && (p.flagsGui & 0x100) && !(p.flagsGui & 0x8) &&
        !task->IsResident() && !task->CreateReportFile())
      relay_->Send(WM_UI_REQUEST, 6, reinterpret_cast<plat::ui::LPARAM>(task));
  } else if (fell(TASKREC_BEGUN)) {
    finishRun(task);
  }
  if (rose(TASKREC_RUNNING)) {
    task->SetRunnerIdentity(body);
    task->serverStartTime = CConsoleTask::Host().now();
    if (ordinary) AddRunning(task);
  } else if (fell(TASKREC_RUNNING)) {
    onRunEnd(task);
    message = WM_TASK_STATS;
  }
  // Read again because onRunEnd has cleared flags; rose and fell hold flags by reference and see
  // the new value. With PREPARED gone, a HELD that falls in the same notice passes the test below
  // and the properties are reloaded.
  flags = task->RecordFlags();
  if ((flags ^ old) & TASKREC_PAUSED) {
    message = WM_TASK_STATS;
    if (!(flags & TASKREC_PAUSED)) task->ClearRecordFlags(TASKREC_PAUSE_ASKED);
  }
  if (rose(TASKREC_HELD)) {
    task->SetRunnerIdentity(body);
  } else if (fell(TASKREC_HELD) && !(flags & TASKREC_PREPARED)) {
    task->SetStaleGroups(0xFFFFFFFF);
    task->RefreshProperties(0x7F0E7);
    if (CConsoleTask::Host().isCurrentItem(task))
      sendToViews(1, qn::uikit::WM_TASK_CHANGED_VIEW, kAllChanged,
                  reinterpret_cast<plat::ui::LPARAM>(task));
  }
  if (!ordinary) {
    postToViews(0, WM_SERVER_ITEM, 5, reinterpret_cast<plat::ui::LPARAM>(computer));
  } else {
    if (changed) postToTaskViews(task, message, kAllChanged);
    if (task->RecordFlags() != old)
      postToViews(0, WM_TASK_LIST_CHANGED, task->TaskHandle(), task->Session());
  }
  comRefTask(record, -1);
}

void CServerClient::finishRun(CConsoleTask* task) {
  {
    std::lock_guard<std::mutex> run(task->RunLock());
    task->currentObject.clear();
  }
  const u32 flags = task->RecordFlags();
  const CConsoleTask::Properties p = task->Cached();
  // The clean-up call goes out while RUNNING is still set. A prepared run gets it; one that is not
  // prepared gets it just when a stop was asked for and either 0x8 is set or the task is resident.
  if ((flags & TASKREC_RUNNING) &&
      ((flags & TASKREC_PREPARED) ||
       ((flags & TASKREC_STOP_ASKED) && ((p.flagsGui & 0x8) || task->IsResident()))))
    CConsoleTask::Server().execClean(task->Session(), task->TaskHandle());
}

void CServerClient::onRunEnd(CConsoleTask* task) {
  const bool prepared = (task->RecordFlags() & TASKREC_PREPARED) != 0;
  task->OnTaskEnd();
  const CConsoleTask::Properties p = task->Cached();
  const bool resident = task->IsResident();
  if (prepared && relay_->WindowExists()) {
    const u32 flags = task->RecordFlags();
    auto request = [&](u32 kind) {
      // The posted message carries a bare pointer, so a reference goes with it to keep the task.
      // When the post is refused nobody will receive that reference, and it is dropped here.
      comRefTask(task->Record(), 1);
      if (!relay_->Post(WM_UI_REQUEST, kind, reinterpret_cast<plat::ui::LPARAM>(task)))
        comRefTask(task->Record(), -1);
    };
    if ((p.flagsGui & 0x10) &&
        !(flags & (TASKREC_VIRUS_FOUND | TASKREC_STOP_ASKED | TASKREC_FOUND)) &&
        !(p.flagsGui & 0x8) && !resident)
      request(1);
    if (flags & TASKREC_FOUND) request(0);
  }
  // PREPARED goes here too, and the search for busy tasks below relies on it: otherwise this task
  // could count as busy itself and hold back the exit.
  task->ClearRecordFlags(kRunEndClears);
  if (prepared) {
    std::string next = qn::expandEnvironment(p.continueTask, &qn::processEnvironment);
    if (next.size() > 259) next.resize(259);
    // The chain logs in and waits for a listing that this thread delivers: it runs on the UI
    // thread.
    if (!next.empty()) relay_->RunOnUi([this, next] { runContinueTask(next); });
    if (task->FeedTask() != 0 && t_onChannel) {
      // A channel's thread cannot wait for its own end, so it leaves the freeing to a message
      // handled elsewhere. The handle field, word 6, carries the number from idOf rather than the
      // server's task handle, and onFreeChannel looks it up there.
      MessageBody free = MessageBody::request(MSG_LOCAL_FREE_CHANNEL, kMessageBodySize);
      free.setU32(16, 1);
      free.setHandle(idOf(task));
      sclAddMessage(&free);
    }
    if (p.flagsGui & 0x1) {
      bool busy = false;
      comLockTasks(1);
      // The program ends after this run when no other prepared task remains, not counting resident
      // tasks and those with 0x8, and when the store holds no finding.
      for (_STask* r = comGetFirstTask(); r != nullptr && !busy; r = comGetNextTask(r)) {
        auto* other = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object));
        busy = other != nullptr && (r->flags & TASKREC_PREPARED) &&
               !(other->Cached().flagsGui & 0x8) && !(r->typeFlags & TYPE_RESIDENT);
      }
      comLockTasks(0);
      if (!busy && host_->foundStoreEmpty()) relay_->Post(WM_COMMAND, ID_PROGRAM_EXIT, 0);
    }
  }
  if (!isSpecial(task->Name())) RemoveRunning(task);
}

void CServerClient::runContinueTask(const std::string& path) {
  CConsoleTask* next = FindTaskByPath(path, true);
  u32 error = 0;
  if (next == nullptr)
    error = ERROR_QN_TASK_NOT_FOUND;
  else if (next->RecordFlags() & TASKREC_RUNNING)
    error = ERROR_QN_TASK_RUNNING;
  else
    error = next->Start(true);
  if (error != 0 && relay_->WindowExists() && g_pUI != nullptr)
    g_pUI->ErrorMessage(MB_QN_ERROR, error, kStrCantRunTask, path.c_str());
  if (next != nullptr) comRefTask(next->Record(), -1);
}

bool CServerClient::onObjectResult(const u8* body) {
  _STask* record = comFindTask(word(body, 6), word(body, 5));
  CConsoleTask* task = consoleTaskOf(record);
  if (task != nullptr && routeToChannel(body, task, true)) {
    comRefTask(record, -1);
    return true;
  }
  if (task != nullptr && t_onChannel) task->FlowOnChannelThread();
  bool result = true;
  if (!comProcessMessage(body, nullptr)) {
    ResultHandler handler;
    {
      // Reached when QnShared has left the result to the client. The handler is copied under the
      // lock and called without it, so it may block or be replaced meanwhile. When set, it takes
      // the place of OnTaskResults and may get a null task.
      std::lock_guard<std::mutex> hold(resultLock_);
      handler = resultHandler_;
    }
    if (handler)
      result = handler(body, task);
    else if (task != nullptr)
      result = OnTaskResults(body, task);
  }
  comRefTask(record, -1);
  return result;
}

bool CServerClient::onStatistics(const u8* body) {
  _STask* record = comFindTask(word(body, 6), word(body, 5));
  if (CConsoleTask* task = consoleTaskOf(record)) {
    const CConsoleTask::Properties p = task->Cached();
    // With both bits set, stats[3] stays the console's own count, which handleResult raises for
    // each virus result, those of the feed included. Taking over the server's number would
    // overwrite it.
    const bool ownVirusCount = (p.flagsScan & 0x8) && (p.flagsGui & 0x80);
    {
      std::lock_guard<std::mutex> run(task->RunLock());
      task->skipped[0] = word(body, kStatisticsSkippedType / 4);
      task->skipped[1] = word(body, kStatisticsSkippedSize / 4);
      for (u32 i = 0; i < 8; ++i) {
        // The eight counters start at word 72 / 4 = 18: words 18 to 23 go to stats[0] to stats[5],
        // words 24 and 25 to extraStats[0] and extraStats[1].
        const u32 value = word(body, kStatsOffset / 4 + i);
        if (i < 6) {
          if (i != 3 || !ownVirusCount) task->stats[i] = value;
        } else {
          task->extraStats[i - 6] = value;
        }
      }
    }
    postToTaskViews(task, WM_TASK_STATS, kStatsChanged);
  }
  comRefTask(record, -1);
  return true;
}

bool CServerClient::onFileAction(const u8* body) {
  if (word(body, 2) == RC_CONTAINER_IN_USE) return true;
  _STask* record = comFindTask(word(body, 6), word(body, 5));
  if (CConsoleTask* task = consoleTaskOf(record)) {
    const u32 found = host_->completeDelayedAction(body, task);
    if (relay_->WindowExists()) {
      // The block lives on this stack, so it is sent and not posted: Send returns after the dialog
      // has handled it, or with 0 when the relay is closing.
      ViewSendBlock block{found, 0, WM_FOUND_UPDATED, 0};
      relay_->Send(WM_TASK_SENDMESSAGE, reinterpret_cast<plat::ui::WPARAM>(task),
                   reinterpret_cast<plat::ui::LPARAM>(&block));
    }
  }
  comRefTask(record, -1);
  return true;
}

bool CServerClient::onConfigChanged(const u8* body) {
  if (!host_->isThisComputer(word(body, 9)) || !relay_->WindowExists()) return true;
  switch (word(body, 8)) {
    case 0:
      // Kind 0 brings its value in word 10, kind 1 sends 0, and kind 2 sends the stored language,
      // or 0 without configuration data.
      relay_->Post(qn::uikit::WM_VIEW_BROADCAST, 1, word(body, 10));
      return true;
    case 1:
      relay_->Post(qn::uikit::WM_VIEW_BROADCAST, 1, 0);
      return true;
    case 2:
      relay_->Post(qn::uikit::WM_VIEW_BROADCAST, 1,
                   g_pConfigData ? g_pConfigData->GetDWord(kSettingsLanguage) : 0);
      return true;
    default:
      return comProcessMessage(body, nullptr);
  }
}

bool CServerClient::onTaskNotice(const u8* body) {
  _STask* record = comFindTaskId(word(body, 6));
  if (record == nullptr) return comProcessMessage(body, nullptr);
  if (CConsoleTask* task = consoleTaskOf(record)) {
    if (!isSpecial(task->Name())) RemoveTask(task);
    RemoveRunning(task);
    task->ReleaseResults(false);
    comLockTasks(1);
    // The link is cut so that later lookups through consoleTaskOf get null instead of a task that
    // is about to be deleted.
    record->object = nullptr;
    comLockTasks(0);
    // The task goes once nobody holds its record any more (this reference is the client's).
    std::lock_guard<std::mutex> hold(tasksLock_);
    comRefTask(record, 1);
    retired_.emplace_back(task, record);
  }
  void* inOut = record;
  comProcessMessage(body, &inOut);
  comRefTask(record, -1);
  return true;
}

// Works in two steps: under the locks it picks the tasks that can go and removes their ids, then
// it deletes them without locks, because a deletion waits for the channel's thread.
void CServerClient::sweepRetired(bool force) {
  std::vector<std::pair<CConsoleTask*, _STask*>> done;
  {
    std::lock_guard<std::mutex> hold(tasksLock_);
    if (retired_.empty()) return;
    comLockTasks(1);
    for (auto it = retired_.begin(); it != retired_.end();) {
      // One reference is the client's own from onTaskNotice. Two or more mean that a handler, a
      // queued start or a posted request still holds the record, and the task stays for a later
      // sweep.
      if (force || it->second->refs <= 1) {
        done.push_back(*it);
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
    comLockTasks(0);
    for (auto& [task, record] : done)
      for (auto it = ids_.begin(); it != ids_.end(); ++it)
        if (it->second == task) {
          ids_.erase(it);
          break;
        }
  }
  for (auto& [task, record] : done) {
    delete task;
    comRefTask(record, -1);
  }
}

bool CServerClient::onFreeChannel(const u8* body) {
  // Tasks are deleted on this thread only (or at teardown), so the task outlives the call.
  CConsoleTask* task = nullptr;
  {
    std::lock_guard<std::mutex> hold(tasksLock_);
    auto it = ids_.find(word(body, 6));
    if (it != ids_.end()) task = it->second;
  }
  if (task != nullptr) task->FreeChannel();
  return true;
}

// ---- Logins ----

u32 CServerClient::ConnectServer(_SComputer* computer, bool quiet, void* owner) {
  if (computer == nullptr) return plat::kErrInvalidParameter;
  if (!plat::ui::onUiThread()) {
    u32 rc = ERROR_QN_CANCELLED;
    relay_->CallOnUi([&] { rc = ConnectServer(computer, quiet, owner); });
    return rc;
  }
  if (g_pUI != nullptr) g_pUI->EnableUI(false);
  if (owner == nullptr && g_pUI != nullptr) owner = g_pUI->MainWindow();
  u32 session = 0, kind = 0;
  const u32 rc = host_->login(&session, computer, quiet, &kind, owner);
  if (g_pUI != nullptr) g_pUI->EnableUI(true);
  // The values are copied under the lock and the questions asked after it, so the server list is
  // not locked while the user reads them.
  comLockServers(1);
  const bool local = (computer->flags & COMPUTER_LOCAL) != 0;
  const u32 definitions = computer->definitionsTime;
  const bool warned = (computer->flags & COMPUTER_QDF_WARNED) != 0;
  const std::string user = computer->user, group = computer->group, domain = computer->domain,
                    machine = computer->name;
  comLockServers(0);
  const std::string name = computerName(computer);
  if (rc == 0) {
    postToViews(0, WM_SERVER_ITEM, 3, reinterpret_cast<plat::ui::LPARAM>(computer));
    // The task tree and the logins on demand need the computer's tasks.
    if (session != 0) host_->listTasks(session);
    if (kind != 1 && !quiet && g_pUI != nullptr) {
      std::string logged;
      comCreateLoggedUser(&logged, user.c_str(), group.c_str(), machine.c_str(), domain.c_str());
      g_pUI->Confirm(kShowLoggedUser, logged.c_str());
    }
    // COMPUTER_QDF_WARNED stays on the computer's record, so a later login with that record does
    // not ask about the definitions again. A time of 0 chooses the question about missing
    // definitions, another time is judged by definitionsOld.
    if (!warned) {
      u32 question = 0;
      if (definitions == 0)
        question = local ? kNoDefinitionsLocal : kNoDefinitions;
      else if (host_->definitionsOld(definitions))
        question = local ? kOldDefinitionsLocal : kOldDefinitions;
      if (question != 0) {
        if (g_pUI != nullptr) g_pUI->Confirm(question, name.c_str());
        comLockServers(1);
        computer->flags |= COMPUTER_QDF_WARNED;
        comLockServers(0);
      }
    }
  } else if (rc != ERROR_QN_CANCELLED) {
    if (g_pUI != nullptr)
      g_pUI->ErrorMessage(MB_QN_ERROR, rc, local ? kStrLocalLoginFailed : kStrLoginFailed,
                          name.c_str());
    // A refused login leaves the server alone, while other failures stop it. A cancelled one
    // reaches neither this nor the error message.
    if (rc != kAccessDenied && rc != RC_ACCESS_DENIED) {
      host_->stopServer(computer);
      postToViews(0, WM_SERVER_ITEM, 1, reinterpret_cast<plat::ui::LPARAM>(computer));
    }
  }
  host_->updateServiceCommand();
  return rc;
}

u32 CServerClient::DisconnectServer(_SComputer* computer) {
  if (computer == nullptr) return plat::kErrInvalidParameter;
  if (!plat::ui::onUiThread()) {
    u32 rc = ERROR_QN_CANCELLED;
    relay_->CallOnUi([&] { rc = DisconnectServer(computer); });
    return rc;
  }
  const std::string name =
      host_->tcpipInitialized() ? computerName(computer) : qn::languageString(kStrMyComputer);
  comLockServers(1);
  const u32 session = computer->connection;
  comLockServers(0);
  bool busy = false;
  comLockTasks(1);
  for (_STask* r = comGetFirstTask(); r != nullptr && !busy; r = comGetNextTask(r)) {
    auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object));
    // Tasks of other sessions do not count, and with session 0, when there is no connection, none
    // does.
    if (task == nullptr || r->session != session || session == 0) continue;
    busy = ((r->flags & TASKREC_PREPARED) && !(task->Cached().flagsGui & 0x8) &&
            !(r->typeFlags & TYPE_RESIDENT)) ||
           task->foundCount != 0;
  }
  comLockTasks(0);
  // Asked before anything is changed: an answer of no leaves the login and its tasks as they were.
  if (busy && g_pUI != nullptr && g_pUI->Confirm(kAskLogout, name.c_str()) == kIdNo)
    return ERROR_QN_CANCELLED;
  if (host_->currentItemIsTask()) host_->clearCurrentItem();
  sendToViews(0, WM_SERVER_ITEM, 4, reinterpret_cast<plat::ui::LPARAM>(computer));
  std::vector<CConsoleTask*> tasks = tasksOf(computer);
  for (CConsoleTask* task : tasks) {
    if (!isSpecial(task->Name()) && (task->RecordFlags() & (TASKREC_RUNNING | TASKREC_PREPARED)))
      RemoveRunning(task);
    task->ReleaseResults(false);
  }
  release(tasks);
  const u32 rc = host_->logout(computer);
  computerGone(computer);
  sendToViews(0, WM_SERVER_ITEM, 4, reinterpret_cast<plat::ui::LPARAM>(computer));
  host_->updateServiceCommand();
  return rc;
}

// Waits until the computer's listing count differs from the one passed in and gives true just for
// that; a logout, teardown or timeout without it gives false. Callers read the counts before the
// login: with 2 passed in and 3 in the map the wait ends at once, although the listing ended
// before the wait began.
bool CServerClient::waitForListing(_SComputer* computer, u64 listings, u64 logouts) {
  const auto deadline = std::chrono::steady_clock::now() + listingTimeout_;
  std::unique_lock<std::mutex> hold(listLock_);
  const auto ended = [&] {
    return listings_[computer] != listings || logouts_[computer] != logouts || tearingDown_ ||
           std::chrono::steady_clock::now() >= deadline;
  };
  if (QCoreApplication::instance() == nullptr || !plat::ui::onUiThread()) {
    listChanged_.wait_until(hold, deadline, ended);
  } else {
    // The UI thread keeps serving the sends of other threads while it waits.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(listingTimeout_);
    auto previous = std::move(wakeUi_);
    // The quit is queued, not called: one that comes between unlock and exec is then delivered
    // inside exec, whereas a direct quit would be lost there and the loop would sleep on.
    wakeUi_ = [&loop] {
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    };
    while (!ended()) {
      hold.unlock();
      loop.exec();
      hold.lock();
    }
    // Put back under the lock, because the function refers to loop, which is about to end; an
    // outer wait gets its own function again.
    wakeUi_ = std::move(previous);
  }
  return listings_[computer] != listings;
}

void CServerClient::loginOnDemand(_SComputer* computer) {
  std::lock_guard<std::mutex> hold(serverLock);
  comLockServers(1);
  const bool connected = computer->connection != 0;
  comLockServers(0);
  if (connected) return;  // another login on demand was first
  u64 listings, logouts;
  {
    std::lock_guard<std::mutex> list(listLock_);
    // Read before ConnectServer, which asks for the task listing itself: that listing may end
    // before the wait starts.
    listings = listings_[computer];
    logouts = logouts_[computer];
  }
  const u32 rc = ConnectServer(computer, false, nullptr);
  if (rc == 0) waitForListing(computer, listings, logouts);
  comLockServers(1);
  const bool nowConnected = computer->connection != 0;
  comLockServers(0);
  // A login that failed and yet left a connection is undone.
  if (rc != 0 && nowConnected) DisconnectServer(computer);
}

// Splits at the first backslash: PC\Scan looks for Scan on the computer PC, and plain Scan looks
// on the local server. The task comes back with a reference to its record that the caller gives
// back, as runContinueTask does. Null stands for an unknown computer, a missing login or no
// matching task.
CConsoleTask* CServerClient::FindTaskByPath(const std::string& path, bool login) {
  const size_t slash = path.find('\\');
  const std::string computerPart =
      slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  _SComputer* computer =
      computerPart.empty() ? comGetLocalServer() : comFindServerDNS(computerPart.c_str());
  if (computer == nullptr) return nullptr;
  comLockServers(1);
  bool connected = computer->connection != 0;
  comLockServers(0);
  if (!connected) {
    if (!login) return nullptr;
    // A worker holding serverLock must not wait for the UI thread that waits for the lock: the
    // login runs on the UI thread.
    if (!relay_->CallOnUi([&] { loginOnDemand(computer); })) return nullptr;
    comLockServers(1);
    connected = computer->connection != 0;
    comLockServers(0);
    if (!connected) return nullptr;
  }
  CConsoleTask* found = nullptr;
  comLockTasks(1);
  for (_STask* r = comGetFirstTask(); r != nullptr && found == nullptr; r = comGetNextTask(r)) {
    auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object));
    if (task == nullptr || r->computer != computer || (r->flags & TASKREC_REMOVING) ||
        !plat::asciiIEquals(r->name, name))
      continue;
    // Taken under the same lock as the match, so that the task cannot be swept before the caller
    // has it.
    comRefTask(r, 1);
    found = task;
  }
  comLockTasks(0);
  return found;
}

// Starts the task on the UI thread and returns it even when the start fails: null means that none
// was found, and the last error holds the start's result. A found task's reference passes to the
// caller.
CConsoleTask* CServerClient::FindTask(const std::string& path) {
  CConsoleTask* task = FindTaskByPath(path, true);
  if (task == nullptr) {
    plat::setLastError(ERROR_QN_TASK_NOT_FOUND);
    return nullptr;
  }
  u32 rc = 0;
  if (!relay_->CallOnUi([&] { rc = task->Start(true); })) rc = ERROR_QN_CANCELLED;
  plat::setLastError(rc);
  return task;
}
