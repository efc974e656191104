/*
 * Runs one scan task and the resident task over the client link and turns the server's messages
 * into messages posted to the window. Init registers the callback; the task list then yields the
 * template, resident and fallback handles. PrepareTask makes a working copy with its areas, report
 * and warning data, Start runs it, and object results and task notices follow until the running
 * flag drops, when onScanEnded closes the report and tells the window. Messages arrive through
 * OnMessage while the window calls the other methods, so handles, state bits and tallies are
 * atomic and the statistics have a lock. A count of active callbacks lets closing wait until none
 * still uses the object.
 */
#include "ui/lite/simple_task.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "client/link/qnlink.h"
#include "core/server_cfg.h"
#include "outside/shared/config_info.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/object_name.h"
#include "protocol/result_codes.h"

namespace {

constexpr u32 kClientFlags = 130;
// Settings word +32, bit 4: start the resident task once the task list is in.
constexpr u32 kConfigResidentWord = 32, kConfigStartResident = 0x10;
constexpr u32 kWorkingCopy = 0x100000;  // FlagsType of QnLite's own copies
constexpr u32 kSpecialSimple = 4;
constexpr u32 kListEnd = 259;
constexpr u32 kTaskRunningFlag = 0x20000000;
constexpr u32 kTaskCleanFlag = 0x80000000;
constexpr u32 kGuiReport = 0x100, kGuiReportNew = 0x200, kGuiNoObjectLines = 0x400;
constexpr u32 kGuiFallbackResident = 0x2;
constexpr u32 kPropertyText = 390;
constexpr u32 kResidentsNotEnabled = 34509;
constexpr u32 kNoResidentTask = 0x7FE07000;
constexpr u32 kCannotRunResident = 22283;
constexpr size_t kObjectNameCut = 247;
// The start-up closes its wait for the window after 20 x 100 ms.
constexpr int kOwnerWaits = 20;

// The plain callback function has no object argument, so it finds the control here. Init sets it
// and the destructor clears it.
std::atomic<CSimpleTaskControl*> g_instance{nullptr};

u32 callback(void* body, u32) {
  CSimpleTaskControl* control = g_instance.load();
  if (control == nullptr || body == nullptr) return 0;
  return control->OnMessage(*static_cast<const MessageBody*>(body));
}

// Empty items are dropped: "a;;b" split at ';' gives "a" and "b", and an empty text gives no
// items.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    std::string item = text.substr(start, end == std::string::npos ? end : end - start);
    if (!item.empty()) items.push_back(std::move(item));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

// Reads eight hexadecimal digits from offset at; a text too short for them gives 0. "00100000" at
// 0 gives 0x100000.
u32 hexWord(const std::string& text, size_t at) {
  if (at + 8 > text.size()) return 0;
  return static_cast<u32>(std::strtoul(text.substr(at, 8).c_str(), nullptr, 16));
}

}  // namespace

// ---- the real host --------------------------------------------------------------------------

u32 SimpleTaskHost::initialize(MsgCallback cb) { return comInitialize(kClientFlags, cb); }
void SimpleTaskHost::release(u32 flags) { comRelease(flags); }
_SComputer* SimpleTaskHost::localServer() { return comGetLocalServer(); }
u32 SimpleTaskHost::getTaskNames(u32 session) { return clnGetTaskNames(0, session, 0); }
u32 CSimpleTaskControl::RequestTaskList() { return host_.getTaskNames(Session()); }
void SimpleTaskHost::processMessage(const MessageBody& body) {
  void* record = nullptr;
  comProcessMessage(&body, &record);
  // The count of a task record handed back by the call is lowered again here.
  if (record && body.id() == MSG_TASK_CHANGED) comRefTask(static_cast<_STask*>(record), -1);
}
// Handle 0 means failure; the last error is read directly after the call, before another call can
// overwrite it.
u32 SimpleTaskHost::newTask(u32 session, u32 flags, u32* error) {
  const u32 task = sclNewTask(session, flags);
  *error = task ? 0 : plat::getLastError();
  return task;
}
u32 SimpleTaskHost::copyTask(u32 session, u32 task, u32 flags, u32* error) {
  const u32 copy = sclCopyTask(session, task, flags);
  *error = copy ? 0 : plat::getLastError();
  return copy;
}
u32 SimpleTaskHost::lockTask(u32 session, u32 task, u32 lock) {
  return sclLockTask(session, task, lock, 0);
}
u32 SimpleTaskHost::createSpecialTask(u32 session, u32 task, u32 type) {
  return sclCreateSpecialTask(session, task, type);
}
u32 SimpleTaskHost::setProperty(u32 session, u32 task, const char* name, const std::string& v) {
  return sclSetProperty(session, task, name, v.c_str());
}
u32 SimpleTaskHost::getProperty(u32 session, u32 task, const char* name, u32 size,
                                std::string* value) {
  // One zero byte more than the property may fill, so the text ends even at full length. On
  // failure the caller's value stays as it was.
  std::vector<char> buffer(size + 1, 0);
  u32 length = size;
  const u32 rc = sclGetProperty(session, task, name, buffer.data(), &length);
  if (rc == 0) value->assign(buffer.data(), strnlen(buffer.data(), size));
  return rc;
}
u32 SimpleTaskHost::taskCall(SimpleTaskCall call, u32 session, u32 task) {
  switch (call) {
    case SimpleTaskCall::kPrepare:
      return sclTaskExecPrepare(session, task);
    case SimpleTaskCall::kStart:
      return sclTaskExecStart(session, task, 0);
    case SimpleTaskCall::kStop:
      return sclTaskExecStop(session, task);
    case SimpleTaskCall::kPause:
      return sclTaskExecPause(session, task);
    case SimpleTaskCall::kContinue:
      return sclTaskExecContinue(session, task);
    case SimpleTaskCall::kClean:
      return sclTaskExecClean(session, task);
    case SimpleTaskCall::kDelete:
      return sclDeleteTask(session, task);
    case SimpleTaskCall::kResultsClose:
      return sclResultsClose(session, task);
  }
  // Reached only by a value that has no case above.
  return plat::kErrInvalidParameter;
}
u32 SimpleTaskHost::changeTaskAreas(u32 session, u32 task, const std::vector<std::string>& paths,
                                    u32 areaFlags) {
  return ChangeTaskAreasUNC(session, task, paths, areaFlags);
}
u32 SimpleTaskHost::virusMessage(VirusWarningRequest* request) { return comVirusMessage(request); }
void SimpleTaskHost::runCommandLines(const std::vector<std::string>& lines) {
  comRunCmdLines(lines, "", "", "Quarn32");
}
// While no settings are loaded, this and the next two functions answer with an empty list, an
// empty name and false.
std::vector<std::string> SimpleTaskHost::settingsRunStop() {
  return g_pConfigData ? g_pConfigData->GetRunStop() : std::vector<std::string>{};
}
std::string SimpleTaskHost::residentTaskName() {
  return g_pConfigData ? g_pConfigData->GetString(ConfigText::kResidentTask) : std::string();
}
bool SimpleTaskHost::startResidentAfterList() {
  return g_pConfigData && g_pConfigData->IsFlags(kConfigResidentWord, kConfigStartResident);
}
bool SimpleTaskHost::residentsEnabled() { return qnscfgIsFlags(SrvFlag::StartResidents); }
bool SimpleTaskHost::residentTaskRunning() { return qnscfgIsFlags(SrvFlag::ResidentTaskRunning); }
// Read atomically because the value can change while callers poll it; without the configuration
// block it reads as 0, no running task.
u32 SimpleTaskHost::runningResidentTask() {
  return globalServerCfg ? __atomic_load_n(&globalServerCfg->pResidentTask, __ATOMIC_SEQ_CST) : 0;
}
void SimpleTaskHost::errorMessage(u32 flags, u32 code, u32 id, const std::string& text) {
  ErrorMessage(flags, code, id, nullptr, text.c_str(), -1);
}
void SimpleTaskHost::wait(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
time_t SimpleTaskHost::now() { return std::time(nullptr); }

// ---- the task control -----------------------------------------------------------------------

CSimpleTaskControl* SimpleTaskControlInstance() { return g_instance.load(); }

CSimpleTaskControl::CSimpleTaskControl(CSimpleFoundList& store, SimpleTaskHost& host)
    : store_(store), host_(host) {}

CSimpleTaskControl::~CSimpleTaskControl() {
  // No message is handled from here on; the client's message thread ends in the release.
  state_ |= kSimpleClosing;
  // Waits without limit, since a callback still at work uses members that are about to go.
  BeginClosing(nullptr, 0xFFFFFFFF);
  // The instance pointer is cleared only after the release: a message that arrives until then
  // still finds the control and is turned away by the closing flag.
  if (initialized_) host_.release((state_.load() & kSimpleReleaseOption) ? 1 : 0);
  CSimpleTaskControl* self = this;
  // Cleared only if it still names this control, so a control set up later keeps its place.
  g_instance.compare_exchange_strong(self, nullptr);
  // A scan cut off by the closing never reaches onScanEnded, so its report may still be open.
  sclFreeReportFile(&report_, startTime_);
}

u32 CSimpleTaskControl::Session() const {
  // The login's first messages (the task list) may come before Init has the record.
  _SComputer* server = server_.load();
  if (server == nullptr) server = host_.localServer();
  return server ? server->connection : 0;
}

u32 CSimpleTaskControl::Init(void* owner) {
  owner_ = owner;
  // Set before the call below, because the login inside it can already deliver messages.
  g_instance.store(this);
  const u32 rc = host_.initialize(callback);
  if (rc != 0) return rc;
  // Only a successful start is matched by a release in the destructor.
  initialized_ = true;
  server_ = host_.localServer();
  // The login of comInitialize (flag 2) has asked for the task list already; a second listing
  // would run the end-of-list rule twice (and show a failed resident start twice).
  return 0;
}

// Turns new messages away and waits for those in progress. False means the time ran out with a
// callback still active; the closing flag stays set even then. 0xFFFFFFFF means no time limit.
bool CSimpleTaskControl::BeginClosing(const std::function<void()>& pump, u32 timeoutMs) {
  state_ |= kSimpleClosing;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock l(callbackLock_);
  while (activeCallbacks_ > 0) {
    if (timeoutMs != 0xFFFFFFFF && std::chrono::steady_clock::now() >= end) return false;
    if (pump) {
      // The lock is given up while the caller's events run: a finishing callback needs it to lower
      // the count, and may itself be waiting for the window's thread.
      l.unlock();
      pump();
      l.lock();
      callbackIdle_.wait_for(l, std::chrono::milliseconds(10));
    } else {
      callbackIdle_.wait_for(l, std::chrono::milliseconds(100));
    }
  }
  return true;
}

void CSimpleTaskControl::post(u32 message, u32 wParam, u32 lParam) {
  SimpleMessage m;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  host_.post(std::move(m));
}

// An empty result can mean an empty property or a failed read; found tells the two apart.
std::string CSimpleTaskControl::property(u32 task, const char* name, u32 size, bool* found) {
  std::string value;
  const bool ok = host_.getProperty(Session(), task, name, size, &value) == 0;
  if (found) *found = ok;
  return ok ? value : std::string();
}

u32 CSimpleTaskControl::OnMessage(const MessageBody& body) {
  {
    std::lock_guard l(callbackLock_);
    // Tested under the lock that guards the count: a callback is either counted before
    // BeginClosing looks, or it sees the flag and leaves.
    if (state_.load() & kSimpleClosing) return 0;
    ++activeCallbacks_;
  }
  switch (body.id()) {
    case MSG_LOGOUT:
      post(WM_SIMPLE_NOTICE, SIMPLE_NOTICE_LOGOUT);
      break;
    case MSG_STOP_CLIENTS:
      post(WM_SIMPLE_NOTICE, SIMPLE_NOTICE_STOP_CLIENTS);
      break;
    case MSG_TASK_CHANGED:
      onTaskChanged(body);
      host_.processMessage(body);
      break;
    case MSG_OBJECT_RESULT:
      onObjectResult(body);
      break;
    case MSG_TASK_STATISTICS: {
      SimpleMessage m;
      m.message = WM_SIMPLE_TASK;
      m.wParam = SIMPLE_TASK_STATISTICS;
      {
        std::lock_guard lock(statisticsLock_);
        std::memcpy(statistics_.data(), body.bytes + kStatisticsData, kStatisticsSize);
        // The message carries its own copy, so the window shows these counters even if newer ones
        // arrive before it is handled.
        m.statistics = statistics_;
      }
      host_.post(std::move(m));
      break;
    }
    case MSG_FILE_ACTION:
      // This status settles nothing, and the finding stays pending. For the others, a negative
      // index means no stored finding matched and there is nothing to refresh.
      if (body.status() != RC_CONTAINER_IN_USE) {
        const long index = store_.SettlePending(body);
        if (index >= 0) post(WM_SIMPLE_STATS, 1, static_cast<u32>(index));
      }
      break;
    case MSG_EMPTY_INTEGRITY:
      host_.processMessage(body);
      // Only the first successful answer leads to the notice, however often the message comes.
      if (body.status() == 0 && !emptyIntegritySent_) {
        emptyIntegritySent_ = true;
        // Waits up to 20 x 100 ms, two seconds, for the window, then posts in either case.
        for (int i = 0; i < kOwnerWaits && !host_.ownerExists(); ++i) host_.wait(100);
        post(WM_SIMPLE_NOTICE, SIMPLE_NOTICE_EMPTY_INTEGRITY);
      }
      break;
    case MSG_CONFIG_CHANGED:
      if (body.bytes[kConfigChangedKind] == 0)
        post(WM_SIMPLE_NOTICE, SIMPLE_NOTICE_LANGUAGE, body.u32At(kConfigChangedLanguage));
      host_.processMessage(body);
      break;
    default:
      host_.processMessage(body);
      break;
  }
  {
    std::lock_guard l(callbackLock_);
    --activeCallbacks_;
  }
  // Wakes BeginClosing, which may be waiting for this callback to leave.
  callbackIdle_.notify_all();
  return 0;
}

void CSimpleTaskControl::onTaskChanged(const MessageBody& body) {
  // Task handles belong to our login; another login of this process gets its own copies.
  if (body.session() != Session()) return;
  // The end of the list: the handles gathered from the notices before it are now complete enough
  // to choose a resident task. The fallback runs when the configured task fails to start or the
  // setting does not ask for it.
  if (body.status() == kListEnd) {
    const std::string name = host_.residentTaskName();
    if (host_.startResidentAfterList()) {
      const u32 rc = StartResidentTask(residentTask_.load());
      if (rc != 0) {
        host_.errorMessage(MB_QN_ERROR, rc, kCannotRunResident, name);
        if (fallbackTask_.load()) StartResidentTask(fallbackTask_.load());
      }
    } else if (fallbackTask_.load()) {
      StartResidentTask(fallbackTask_.load());
    }
    return;
  }
  const u32 task = body.word(8);
  const u32 stateFlags = body.word(9);
  if (task == 0) return;
  const std::string name(body.text(44, 260));
  // A notice about any task but the current scan only updates the remembered handles.
  if (task != currentTask_.load()) {
    if (!property(task, "Uses_Qnrx", kPropertyText).empty()) {
      if (::strcasecmp(name.c_str(), host_.residentTaskName().c_str()) == 0) {
        residentTask_ = body.word(6);
      } else {
        // A task with this property under a name other than the configured one can only be the
        // fallback, and only with its flag set; the last such task wins.
        const u32 gui = hexWord(property(task, "FlagsGui", 9), 0);
        if (gui & kGuiFallbackResident) fallbackTask_ = task;
      }
    } else if (::strcasecmp(name.c_str(), "*Simple") == 0) {
      // The notice of a deleted task (our last working copy, whose handle the server hands out
      // again) has no properties left: only a task that still has them and is no copy of ours
      // can be the template.
      bool readable = false;
      const u32 type = hexWord(property(task, "FlagsType", 9, &readable), 0);
      if (readable && !(type & kWorkingCopy)) {
        templateTask_ = task;
      } else {
        // The template is forgotten only if it had this very handle; another template stays.
        u32 was = task;
        templateTask_.compare_exchange_strong(was, 0);
      }
    }
    return;
  }
  // The end is the change from running to not running. Notices without the flag before the scan
  // has started, or after its end was handled, do nothing.
  if (stateFlags & kTaskRunningFlag) {
    state_ |= kSimpleRunning;
  } else if (state_.load() & kSimpleRunning) {
    onScanEnded(stateFlags);
  }
}

void CSimpleTaskControl::onScanEnded(u32 stateFlags) {
  // Drops the running and paused bits and keeps the two that belong to the program's closing.
  state_ &= kSimpleClosing | kSimpleReleaseOption;
  const u32 task = currentTask_.load();
  if (report_ != kNoReportFile) {
    const SimpleStatistics statistics = Statistics();
    const auto word = [&](int i) { return SimpleJobCounter(statistics, i); };
    // The position decides the meaning in the table: slots 0 to 3 and 5 come from the server's
    // statistics, 7 to 9 are this control's own tallies of moved, repaired and deleted objects.
    const u32 counters[11] = {word(0),
                              word(1),
                              word(2),
                              word(3),
                              0,
                              word(5),
                              0,
                              static_cast<u32>(moved_.load()),
                              static_cast<u32>(repaired_.load()),
                              static_cast<u32>(deleted_.load()),
                              0};
    sclReportSummaryTable(report_, 15, counters);
    sclFreeReportFile(&report_, startTime_);
  }
  // A finding that trails the end must not write to the closed report's descriptor.
  warning_.reportHandle = kNoReportFile;
  std::vector<std::string> lines = host_.settingsRunStop();
  // The commands of the general settings run before the task's own, which are separated by tabs.
  for (std::string& line : split(property(task, "RunStop", kPropertyText), '\t'))
    lines.push_back(std::move(line));
  if (!lines.empty()) host_.runCommandLines(lines);
  if (stateFlags & kTaskCleanFlag) host_.taskCall(SimpleTaskCall::kClean, Session(), task);
  OnScanEnd();
  // Posted last, so the report is closed when the window learns of the end. The exchange also
  // resets the mark, so one requested stop is reported once.
  post(WM_SIMPLE_TASK, SIMPLE_TASK_ENDED, stopAsked_.exchange(false) ? 1 : 0);
}

// Taken by value because the report call gets a pointer to the message that it could write
// through; the server's message stays untouched.
void CSimpleTaskControl::onObjectResult(MessageBody body) {
  // Only the progress line depends on the running bit; a finding that arrives after the end is
  // still stored and handled below.
  if (state_.load() & kSimpleRunning) {
    SimpleMessage m;
    m.message = WM_SIMPLE_RESULT;
    m.wParam = SIMPLE_RESULT_OBJECT;
    // Only the shown line is shortened, and visibly: the stored finding keeps the name the server
    // sent, by which its actions name it.
    const std::string_view name = body.text(kResultObjectName, kResultObjectNameSize);
    // Names up to 247 bytes go unchanged. A longer one is cut at a character start near byte 244,
    // and the three bytes of the ellipsis bring it to 247 at most.
    m.objectName =
        name.size() <= kObjectNameCut
            ? std::string(name)
            : std::string(name.substr(0, qn::utf8Start(name, kObjectNameCut - 3))) + "\xE2\x80\xA6";
    host_.post(std::move(m));
  }
  if (body.status() != RC_VIRUS_FOUND) {
    if (report_ != kNoReportFile && !(flagsGui_ & kGuiNoObjectLines))
      sclProcessReport(report_, nullptr, &body);
    return;
  }
  // Stored under the store's lock (inside Add); the window learns the index afterwards, and the
  // warning acts on a copy whose outcome goes back into the store.
  FoundRow row;
  const long index = store_.Add(body, callerRecord_, &row);
  // A negative index means nothing was stored, so there is no row to show or warn about.
  if (index < 0) return;
  post(WM_SIMPLE_RESULT, SIMPLE_RESULT_FOUND, static_cast<u32>(index));
  FoundItem item = row.item;
  // Each finding gets its own copy of the data PrepareTask set up, so what the warning changes
  // does not leak into the next one.
  VirusWarningRequest request = warning_;
  request.item = &item;
  const u32 rc = host_.virusMessage(&request);
  // The one bit carried over: once a warning comes back with it, later findings of this scan start
  // with it too. PrepareTask clears it.
  warning_.kind |= request.kind & VWR_NO_MESSAGE;
  row.item = item;
  row.moveTarget = item.moveTarget ? item.moveTarget : "";
  // The text came from the C heap and belongs to this function, so it is copied into the row
  // before it is freed.
  std::free(item.moveTarget);
  // The store may have changed while the warning was open, so the refresh uses the index returned
  // here and is left out when it is negative.
  const long now = store_.Update(row);
  if (now >= 0 && (row.item.flags >> FOUND_OP_SHIFT) != 0)
    post(WM_SIMPLE_STATS, 1, static_cast<u32>(now));
  // Cancelling the warning stops the whole scan, not just the handling of this object.
  if (rc == ERROR_QN_CANCELLED) Stop();
  countOperation(row.item.flags >> FOUND_OP_SHIFT);
}

void CSimpleTaskControl::countOperation(u32 op) {
  if (op == FOUND_OP_DELETE) ++deleted_;
  if (op == FOUND_OP_REPAIR) ++repaired_;
  if (op == FOUND_OP_MOVE) ++moved_;
}

SimpleStatistics CSimpleTaskControl::Statistics() const {
  std::lock_guard lock(statisticsLock_);
  return statistics_;
}

// Builds a ready task but does not start it. Once a step has failed, the later ones are skipped
// and its code is returned; the handle stays in currentTask_, so ClearTask can still delete the
// unfinished copy.
u32 CSimpleTaskControl::PrepareTask(const std::vector<std::string>& paths, u32 areaFlags) {
  const u32 session = Session();
  // If no task can be made, Start then finds no handle and refuses.
  currentTask_ = 0;
  u32 error = 0;
  u32 task = 0;
  bool isNew = false;
  if (const u32 templ = templateTask_.load()) {
    task = host_.copyTask(session, templ, kWorkingCopy, &error);
    // A template deleted meanwhile: a task of the special type does as well.
    if (task == 0) {
      u32 was = templ;
      // Cleared only if it still holds the handle that failed; a template noticed meanwhile is
      // kept.
      templateTask_.compare_exchange_strong(was, 0);
    }
  }
  if (task == 0) {
    task = host_.newTask(session, kWorkingCopy, &error);
    isNew = true;
  }
  if (task == 0) return error ? error : plat::kErrAccessDenied;
  currentTask_ = task;
  u32 rc = host_.lockTask(session, task, 1);
  if (rc != 0) return rc;
  // Only a new task needs its type set; a copy comes from a template.
  if (isNew) rc = host_.createSpecialTask(session, task, kSpecialSimple);
  // This is kWorkingCopy as text. onTaskChanged reads it to keep the copy from being taken for the
  // template.
  if (rc == 0) rc = host_.setProperty(session, task, "FlagsType", "00100000");
  // QnLite offers no file types: its scan checks every file and looks into archives and mail,
  // whatever a template task of an older server says.
  if (rc == 0) {
    char types[16];
    std::snprintf(types, sizeof types, "%08X", kNewTaskFileTypes);
    rc = host_.setProperty(session, task, "FlagsFile", types);
  }
  if (rc == 0) rc = host_.changeTaskAreas(session, task, paths, areaFlags);
  // Unlocked even after a failed step, or the task would stay locked; the earlier error takes
  // precedence over one from the unlocking.
  const u32 unlock = host_.lockTask(session, task, 0);
  if (rc == 0) rc = unlock;
  if (rc != 0) return rc;

  sclFreeReportFile(&report_, startTime_);
  taskName_ = property(task, "TaskName", kPropertyText);
  virusMessage_ = property(task, "VirusMessage", kPropertyText);
  _SComputer* server = server_.load();
  loggedUser_ = server ? server->user : std::string();
  ownerName_ = loggedUser_;
  groupName_ = server ? server->group : std::string();
  flagsGui_ = hexWord(property(task, "FlagsGui", 9), 0);
  bool found = false;
  std::string actions = property(task, "VirusAction", 49, &found);
  // Six numbers of eight digits make 48 characters. A missing or shorter value is replaced as a
  // whole by three pairs of 5 and F00000.
  if (!found || actions.size() < 48) {
    char text[49];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X%08X%08X", 5u, 0xF00000u, 5u, 0xF00000u, 5u,
                  0xF00000u);
    actions = text;
  }
  // Number i starts at character 8 * i, so the third is read from 16 to 23.
  for (int i = 0; i < 6; ++i) virusAction_[i] = hexWord(actions, 8 * i);

  report_ = kNoReportFile;
  if (flagsGui_ & kGuiReport) {
    bool named = false;
    const std::string value = property(task, "ReportFile", 260, &named);
    char path[260] = {};
    // The report stays off unless the property exists and yields a usable path; the scan itself
    // goes on without it.
    if (named && sclCreateReportFileName(path, value.c_str(), "Quarn32") == 0 && path[0]) {
      report_ =
          sclCreateReportFile(path, "Quarn32", (flagsGui_ & kGuiReportNew) ? 2 : 4, host_.now());
    }
  }
  netAlert_ = split(property(task, "NetAlert", kPropertyText), ';');
  runVirus_ = split(property(task, "RunVirus", kPropertyText), '\t');

  callerRecord_[2] = task;
  // The request holds pointers to members of this object, not copies of the texts. Those members
  // must not change while a warning is in progress, so no new task may be prepared then.
  warning_ = VirusWarningRequest{};
  warning_.owner = owner_;
  warning_.kind = 0x1800;
  warning_.computer = server_.load();
  warning_.virusMessage = &virusMessage_;
  warning_.displayName = &taskName_;
  warning_.moveFolder = property(task, "MoveFolder", 260);
  warning_.task = task;
  warning_.ownerName = &ownerName_;
  warning_.groupName = &groupName_;
  warning_.flagsGui = flagsGui_ & 0x0FFFFFFF;
  warning_.virusAction = virusAction_;
  warning_.reportHandle = report_;
  warning_.netAlert = &netAlert_;
  warning_.runVirus = &runVirus_;
  warning_.userName = &loggedUser_;
  {
    std::lock_guard lock(statisticsLock_);
    // Cleared so that the last scan's numbers are not shown for the new one.
    statistics_.fill(0);
  }
  const u32 prc = host_.taskCall(SimpleTaskCall::kPrepare, session, task);
  return prc;
}

// Needs a task from PrepareTask; without one it returns an error and calls nothing.
u32 CSimpleTaskControl::Start() {
  const u32 task = currentTask_.load();
  if (task == 0) return plat::kErrAccessDenied;
  // Reset before the call, because results can arrive before it returns and a later reset would
  // lose their counts.
  deleted_ = repaired_ = moved_ = 0;
  stopAsked_ = false;
  const u32 rc = host_.taskCall(SimpleTaskCall::kStart, Session(), task);
  if (rc == 0) startTime_ = host_.now();
  return rc;
}

u32 CSimpleTaskControl::Pause() {
  const u32 rc = host_.taskCall(SimpleTaskCall::kPause, Session(), currentTask_.load());
  // The paused bit follows the server's consent, so a refused pause leaves the scan shown as
  // running.
  if (rc == 0) state_ |= kSimplePaused;
  return rc;
}

u32 CSimpleTaskControl::Continue() {
  state_ &= ~kSimplePaused;
  return host_.taskCall(SimpleTaskCall::kContinue, Session(), currentTask_.load());
}

u32 CSimpleTaskControl::Stop() {
  // Set before the call, since the end notice can arrive while it is under way and would otherwise
  // be reported as a normal end. A refused stop takes it back.
  stopAsked_ = true;
  const u32 rc = host_.taskCall(SimpleTaskCall::kStop, Session(), currentTask_.load());
  if (rc != 0) stopAsked_ = false;
  return rc;
}

// Writes the eight-digit form that hexWord reads: 0x1F becomes "0000001F", nine bytes with the
// terminator.
u32 CSimpleTaskControl::SetNumberProperty(const char* name, u32 value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return host_.setProperty(Session(), currentTask_.load(), name, text);
}

void CSimpleTaskControl::ClearTask() {
  store_.Empty();
  // Taken and zeroed in one step, so a second call finds nothing to delete and late notices no
  // longer count as the current scan's.
  const u32 task = currentTask_.exchange(0);
  if (task == 0) return;
  // The results are closed while the task still exists, then the task is deleted.
  host_.taskCall(SimpleTaskCall::kResultsClose, Session(), task);
  host_.taskCall(SimpleTaskCall::kDelete, Session(), task);
}

bool CSimpleTaskControl::IsResidentRunning() {
  return host_.residentsEnabled() && host_.residentTaskRunning() &&
         host_.runningResidentTask() != 0;
}

u32 CSimpleTaskControl::StartResidentTask(u32 task) {
  if (!host_.residentsEnabled()) return kResidentsNotEnabled;
  if (task == 0) return kNoResidentTask;
  // Already running counts as success, and no second run is begun.
  if (task == host_.runningResidentTask()) return 0;
  u32 rc = host_.taskCall(SimpleTaskCall::kPrepare, Session(), task);
  if (rc == 0) rc = host_.taskCall(SimpleTaskCall::kStart, Session(), task);
  if (rc != 0) return rc;
  // Remembered so that AbandonResidentStart can undo a run that never shows up as the running one.
  residentStarted_ = task;
  // Polls for up to 10 x 200 ms, two seconds. The result is 0 even if the task has not appeared by
  // then, so callers check IsResidentRunning for the real state.
  for (int i = 0; i < 10 && host_.runningResidentTask() != task; ++i) host_.wait(200);
  return 0;
}

void CSimpleTaskControl::AbandonResidentStart() {
  const u32 task = residentStarted_.exchange(0);
  // Once the task is reported as running, the start has succeeded and is left alone. The exchange
  // above makes a repeated call harmless.
  if (task == 0 || task == host_.runningResidentTask()) return;
  host_.taskCall(SimpleTaskCall::kStop, Session(), task);
  host_.taskCall(SimpleTaskCall::kClean, Session(), task);
}

u32 CSimpleTaskControl::StopResidentTask() {
  const u32 task = host_.runningResidentTask();
  // With nothing to stop, the call counts as successful.
  if (!host_.residentTaskRunning() || task == 0) return 0;
  u32 rc = host_.taskCall(SimpleTaskCall::kStop, Session(), task);
  if (rc == 0) rc = host_.taskCall(SimpleTaskCall::kClean, Session(), task);
  return rc;
}

// Replaces the tallies with counts taken from the store's findings, instead of adding to them, so
// repeated calls give the same numbers. The message with wParam 0 then refreshes the statistics
// view.
void CSimpleTaskControl::Recount() {
  int deleted = 0, moved = 0, repaired = 0;
  store_.CountOperations(&deleted, &moved, &repaired);
  deleted_ = deleted;
  moved_ = moved;
  repaired_ = repaired;
  post(WM_SIMPLE_STATS, 0);
}
