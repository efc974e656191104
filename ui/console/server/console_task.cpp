/*
 * Drives one server task from the console: it caches the task's properties, starts, pauses and
 * ends its runs, keeps their time, writes the report file and works out the texts, icons and
 * commands that views show. Attach ties the object to a shared task record, whose flags carry the
 * run state from one method to the next. Property, lock and run calls go through TaskServer;
 * dialogs, sounds and result views go through ConsoleTaskHost; both can be replaced. The shared
 * task lock guards the record, lock_ the cached properties and pauseLock_ the run clock. A run
 * passes from Start through startRun to OnTaskEnd, and CloseResults later lets go of what the
 * server still holds.
 */
#include "ui/console/server/console_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include "client/sync/client_text.h"
#include "core/folders.h"
#include "core/server_cfg.h"
#include "core/text_routines.h"
#include "outside/shared/config_info.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/uikit/user_int.h"
#include "platform/res/format_text.h"
#include "platform/win/text.h"
#include "platform/win/utf8_prefix.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "ui/console/results/found_files.h"
#include "ui/console/server/server_client.h"

using namespace qn::console;

namespace {

ConsoleTaskHost g_defaultHost;
TaskServer g_defaultServer;
// Both pointers count for the whole process, not for one task. They are never null, because
// SetHost and SetServer put the default back when given null, so host() and server() dereference
// them unchecked.
std::atomic<ConsoleTaskHost*> g_host{&g_defaultHost};
std::atomic<TaskServer*> g_server{&g_defaultServer};

ConsoleTaskHost& host() { return *g_host.load(); }
TaskServer& server() { return *g_server.load(); }

// Groups of RefreshProperties in the order they are read.
constexpr u32 kGroupOrder[] = {0x4,    0x1,     0x20,    0x200,   0x8,    0x100,  0x400,
                               0x40,   0x80,    0x800,   0x10,    0x1000, 0x2000, 0x4000,
                               0x8000, 0x10000, 0x20000, 0x40000, 0x80000};
// The one group whose failed read does not end RefreshProperties.
constexpr u32 kIconsGroup = 0x40000;
// ReadProperty grows its buffer by this much: 260 bytes, then 520, up to 2080 on the eighth and
// last try.
constexpr u32 kPropertyStep = 260;
// A property's text travels in one message body (1584 bytes): a server that keeps answering
// "buffer too small" past that is not believed.
constexpr u32 kPropertyLimit = 8 * kPropertyStep;
// Names read from the server or chosen here are cut to this length; uniqueName counts its suffix
// in, so a generated name keeps to it too.
constexpr size_t kNameLimit = 259;
constexpr u32 kFeedKind = 16;
constexpr u32 kFeedFlags = 0x100000;
constexpr u32 kQdfLoadFailed = 0x2000000;
constexpr u32 kMessageBytes = 1584;
// Used by iconOf when the task names no usable icon. The index is the state: 0 at rest, 1 running,
// 2 paused, 3 held.
constexpr u32 kIconDefaults[4] = {21, 12, 10, 33};

// Every piece of a list property, the empty one after a trailing separator too; none for "".
std::vector<std::string> splitList(const std::string& text, char separator) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // With no separator left, the rest of the text was the last piece: "a;b;" gives "a", "b" and
    // "".
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    // The test looks at the text so far, not at the position, so empty parts at the front leave no
    // stray comma.
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

// Empty text passes, so the caller checks the length as well. The check keeps std::stoul from
// meeting a sign, a blank or a letter on which it would throw.
bool isHex(const std::string& text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string bodyText(const u8* body, size_t offset, size_t size) {
  const char* text = reinterpret_cast<const char*>(body + offset);
  // The field may be filled to its last byte without a terminating zero; strnlen then stops at the
  // field's size instead of running into the next field.
  return std::string(text, ::strnlen(text, size));
}

// A desktop-entry string value: line breaks and backslashes escaped.
std::string entryString(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One argument of an Exec key: quoted, with the quoting rules' escapes, '%' doubled, and then
// escaped once more as a string value.
std::string execArgument(const std::string& argument) {
  // The two layers of escaping must come in this order. The argument a$b% first becomes "a\$b%%"
  // with its quotes, and entryString then doubles the backslash: "a\\$b%%". A backslash in the
  // argument therefore ends up as four.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return entryString(quoted);
}

}  // namespace

// ---- Server calls and host defaults ----

u32 TaskServer::getProperty(u32 s, u32 t, const char* name, char* out, u32* size) {
  return sclGetProperty(s, t, name, out, size);
}
u32 TaskServer::setProperty(u32 s, u32 t, const char* name, const char* value) {
  return sclSetProperty(s, t, name, value);
}
u32 TaskServer::addProperty(u32 s, u32 t, const char* name, const char* value) {
  return sclAddProperty(s, t, name, value);
}
u32 TaskServer::lockTask(u32 s, u32 t, u32 lock, u32 rights) {
  return sclLockTask(s, t, lock, rights);
}
u32 TaskServer::newTask(u32 s, u32 flags) { return sclNewTask(s, flags); }
u32 TaskServer::createSpecialTask(u32 s, u32 t, u32 type) {
  return sclCreateSpecialTask(s, t, type);
}
u32 TaskServer::deleteTask(u32 s, u32 t) { return sclDeleteTask(s, t); }
u32 TaskServer::execPrepare(u32 s, u32 t) { return sclTaskExecPrepare(s, t); }
u32 TaskServer::execClean(u32 s, u32 t) { return sclTaskExecClean(s, t); }
u32 TaskServer::execStart(u32 s, u32 t, u32 flags) { return sclTaskExecStart(s, t, flags); }
u32 TaskServer::execStop(u32 s, u32 t) { return sclTaskExecStop(s, t); }
u32 TaskServer::execPause(u32 s, u32 t) { return sclTaskExecPause(s, t); }
u32 TaskServer::execContinue(u32 s, u32 t) { return sclTaskExecContinue(s, t); }
u32 TaskServer::resultsClose(u32 s, u32 value) { return sclResultsClose(s, value); }

time_t ConsoleTaskHost::now() { return std::time(nullptr); }

void ConsoleTaskHost::ordinaryTaskAdded(CConsoleTask* task) {
  if (g_pServerClient) g_pServerClient->AddTask(task);
}

bool ConsoleTaskHost::mainWindowExists() {
  return g_pServerClient && g_pServerClient->Relay().WindowExists();
}

MsgCallback ConsoleTaskHost::channelCallback() { return &CServerClient::ChannelCallback; }

bool ConsoleTaskHost::definitionsLoadFailed() { return qnscfgIsFlags(kQdfLoadFailed); }

TaskRights ConsoleTaskHost::rights(const CConsoleTask* task) {
  TaskRights rights;
  if (const _STask* record = task->Record()) {
    comLockTasks(1);
    // The pointer is read under the task lock and the fields under the server lock, one after the
    // other. Both are never held together here, so the method sets no order between them. Without
    // a record or a computer the default TaskRights go back.
    const _SComputer* computer = record->computer;
    comLockTasks(0);
    if (computer != nullptr) {
      comLockServers(1);
      rights.user = computer->user;
      rights.groupName = computer->group;
      rights.admin = (computer->accountFlags & 0x1) != 0;
      rights.owner = computer->rights[0];
      rights.group = computer->rights[1];
      rights.others = computer->rights[2];
      comLockServers(0);
    }
  }
  return rights;
}

u32 ConsoleTaskHost::chooseAreas(u32 session, std::vector<std::string>* paths) {
  // QnShared's areas dialog over the main dialog, on the UI thread.
  int chosen = 0;
  const auto ask = [&] {
    chosen = DoFileDialog(session, paths, g_pUI != nullptr ? g_pUI->MainWindow() : nullptr);
  };
  if (plat::ui::onUiThread())
    ask();
  else if (g_pServerClient != nullptr)
    g_pServerClient->Relay().CallOnUi(ask);
  // Where neither the UI thread nor a client is at hand, the dialog does not open and chosen stays
  // 0. That counts as a cancel, so the start ends instead of going on without areas.
  return chosen != 0 ? 0 : ERROR_QN_CANCELLED;
}

void ConsoleTaskHost::enableUI(bool enable) {
  if (g_pUI) g_pUI->EnableUI(enable);
}

u32 ConsoleTaskHost::virusMessage(VirusWarningRequest* request) {
  // The warning may be a dialog: it runs on the UI thread, never under a lock of the caller.
  if (plat::ui::onUiThread()) return comVirusMessage(request);
  // Stays 0 when no client can reach the UI thread. As 0 is not the cancel code, OnVirusFound then
  // lets the run go on.
  u32 rc = 0;
  if (g_pServerClient != nullptr)
    g_pServerClient->Relay().CallOnUi([&] { rc = comVirusMessage(request); });
  return rc;
}

// w is 0 when a run starts and 1 or 2 when its results are released. startRun takes a non-zero
// answer as an error code, while ReleaseResults takes 0 as the sign that it has to remove the
// results itself. The 0 given without a UI suits both.
plat::ui::LRESULT ConsoleTaskHost::sendResults(CConsoleTask* task, u32 w) {
  if (g_pUI == nullptr) return 0;
  const auto lParam = reinterpret_cast<plat::ui::LPARAM>(task);
  if (g_pServerClient == nullptr) return g_pUI->MySendMessage(4, WM_TASK_RESULTS, w, lParam);
  // Through the relay, which lets go of a waiting sender when the console ends.
  plat::ui::LRESULT answer = 0;
  g_pServerClient->Relay().CallOnUi(
      [&] { answer = g_pUI->MySendMessage(4, WM_TASK_RESULTS, w, lParam); });
  return answer;
}

void ConsoleTaskHost::removeTaskResults(CConsoleTask* task, bool ignoreChanged) {
  if (!g_pFoundFiles || !task) return;
  // The results leave the store before the reload is posted, so the views that answer it read the
  // store without them.
  g_pFoundFiles->RemoveTaskResults(task, ignoreChanged);
  task->MyPostMessage(0, WM_RESULTS_RELOAD, 0, 0);
}

u32 ConsoleTaskHost::resultQueueLimit() {
  constexpr u32 kResultQueueField = 0x4C;
  // Without loaded configuration the limit is 200 waiting results, the figure at which
  // FlowAfterQueued still lets the run go on.
  return g_pConfigData ? g_pConfigData->GetDWord(kResultQueueField) : 200;
}

std::vector<std::string> ConsoleTaskHost::runStopLines() {
  return g_pConfigData ? g_pConfigData->GetRunStop() : std::vector<std::string>();
}

u32 ConsoleTaskHost::runCommandLines(const std::vector<std::string>& lines,
                                     const std::string& name) {
  return lines.empty() ? 0 : comRunCmdLines(lines, nullptr, nullptr, name.c_str());
}

// A missing table or an index past its end gives 0xFFFFFFFF, which iconOf replaces with a default
// icon.
u32 ConsoleTaskHost::taskIcon(u32 index) {
  return g_pTaskIconTable != nullptr && index < static_cast<u32>(kTaskIconCount)
             ? g_pTaskIconTable[index]
             : 0xFFFFFFFF;
}

void ConsoleTaskHost::playSound(const char* name) { Quarn32PlaySound(name, false); }

void ConsoleTaskHost::errorMessage(u32 flags, u32 code, u32 stringId, const char* text) {
  if (g_pUI)
    g_pUI->ErrorMessage(flags, code, stringId, text);
  else
    ::ErrorMessage(flags, code, stringId, nullptr, text, 0);
}

std::string ConsoleTaskHost::desktopFolder() {
  // The desktop of the XDG user folders, else ~/Desktop.
  const char* home = std::getenv("HOME");
  std::string homeDir = home ? home : "";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dirs =
      (config && *config ? std::string(config) : homeDir + "/.config") + "/user-dirs.dirs";
  std::ifstream in(dirs);
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=\"";
    // An empty line already fails the comparison, so back() is reached only on a line that begins
    // with the key.
    if (line.compare(0, key.size(), key) != 0 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // Only a leading $HOME is replaced: with the home folder /home/u, the value $HOME/Work becomes
    // /home/u/Work. A value that is still not absolute is passed over and the search goes on.
    if (value.compare(0, 5, "$HOME") == 0) value = homeDir + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return homeDir.empty() ? std::string() : homeDir + "/Desktop";
}

std::string ConsoleTaskHost::applicationsFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored in favour of the home folder. With neither usable the
  // result is empty, and CreateShortcutIn reports that as a failure.
  if (data && *data == '/') return std::string(data) + "/applications";
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/.local/share/applications" : std::string();
}

// ---- The object ----

CConsoleTask::CConsoleTask() = default;

// Waiting threads are released before the channel is freed: a channel thread held in
// WaitWhilePaused would otherwise keep Free waiting for its timeout. The record is let go last,
// after the channel's threads have ended.
CConsoleTask::~CConsoleTask() {
  {
    std::lock_guard<std::mutex> hold(pauseLock_);
    tearingDown_ = true;
  }
  pauseCv_.notify_all();
  // The channel's threads end here: a task is never deleted on its own channel's thread.
  channel_.Free();
  if (warning_.reportHandle != kNoReportFile) sclFreeReportFile(&warning_.reportHandle, 0);
  if (record_ != nullptr) {
    comLockTasks(1);
    // The record may belong to another object by now, so the link is cleared only if it still
    // leads here.
    if (record_->object == static_cast<CTask*>(this)) record_->object = nullptr;
    comLockTasks(0);
  }
}

void CConsoleTask::SetHost(ConsoleTaskHost* h) { g_host = h ? h : &g_defaultHost; }
void CConsoleTask::SetServer(TaskServer* s) { g_server = s ? s : &g_defaultServer; }
TaskServer& CConsoleTask::Server() { return server(); }
ConsoleTaskHost& CConsoleTask::Host() { return host(); }

// channelOpen_ has to fall together with the channel, or the next startRun would skip Initialize
// and use a freed channel.
void CConsoleTask::FreeChannel() {
  channel_.Free();
  channelOpen_ = false;
}

// Like the other record getters, this copies one field under the task lock and gives a zero value
// without a record. The record may change as soon as the lock is released. Start reads a session
// of 0 as an unreachable server.
u32 CConsoleTask::Session() const {
  if (record_ == nullptr) return 0;
  comLockTasks(1);
  u32 session = record_->session;
  comLockTasks(0);
  return session;
}

u32 CConsoleTask::TaskHandle() const {
  if (record_ == nullptr) return 0;
  comLockTasks(1);
  u32 task = record_->task;
  comLockTasks(0);
  return task;
}

u32 CConsoleTask::RecordFlags() const {
  if (record_ == nullptr) return 0;
  comLockTasks(1);
  u32 flags = record_->flags;
  comLockTasks(0);
  return flags;
}

// Setting and clearing flags happen under the task lock because each is a read, a change and a
// write; two threads would otherwise lose one another's bits. A test followed by a set is still
// two steps, which is why the flow methods add flowLock_.
void CConsoleTask::SetRecordFlags(u32 bits) {
  if (record_ == nullptr) return;
  comLockTasks(1);
  record_->flags |= bits;
  comLockTasks(0);
}

void CConsoleTask::ClearRecordFlags(u32 bits) {
  if (record_ == nullptr) return;
  comLockTasks(1);
  record_->flags &= ~bits;
  comLockTasks(0);
}

u32 CConsoleTask::TypeFlags() const {
  if (record_ == nullptr) return 0;
  comLockTasks(1);
  u32 flags = record_->typeFlags;
  comLockTasks(0);
  return flags;
}

std::string CConsoleTask::Name() const {
  if (record_ == nullptr) return std::string();
  comLockTasks(1);
  std::string name = record_->name;
  comLockTasks(0);
  return name;
}

// Hands out a copy, so callers can work through several properties without holding lock_ while
// another thread refreshes them.
CConsoleTask::Properties CConsoleTask::Cached() const {
  std::lock_guard<std::mutex> hold(lock_);
  return props_;
}

bool CConsoleTask::Paused() const {
  u32 flags = RecordFlags();
  // A pause made by flow control does not count here: to the user such a task is still running.
  return (flags & TASKREC_PAUSED) && !(flags & TASKREC_FLOW_PAUSED);
}

u32 CConsoleTask::Attach(_STask* record) {
  record_ = record;
  comLockTasks(1);
  record->object = static_cast<CTask*>(this);
  // A name with a leading asterisk marks a special task, which is not announced to the host. If it
  // is later renamed to an ordinary name, readGroup announces it then.
  const bool special = !record->name.empty() && record->name[0] == '*';
  comLockTasks(0);
  if (!special) host().ordinaryTaskAdded(this);
  u32 rc = LoadTypeAndProperties();
  // The four reads come before lock_ is taken, so no server call runs under it. A failed read
  // leaves its text empty and that is stored too; the caller only learns the result of the
  // property load above. IsNameUnique compares the user and domain.
  std::string owner, group, user, domain;
  ReadProperty("SecOwnerName", &owner);
  ReadProperty("SecGroupName", &group);
  ReadProperty("NetUser", &user);
  ReadProperty("NetDomain", &domain);
  std::lock_guard<std::mutex> hold(lock_);
  props_.ownerName = owner;
  props_.groupName = group;
  props_.netUser = user;
  props_.netDomain = domain;
  return rc;
}

u32 CConsoleTask::LoadTypeAndProperties() {
  u32 type = 0;
  readNumber("FlagsType", &type);
  if (record_ != nullptr) {
    comLockTasks(1);
    // The whole word is replaced, so this has to come before RefreshProperties: groups 0x20 and
    // 0x2000 set single bits in it that would be wiped out otherwise.
    record_->typeFlags = type;
    comLockTasks(0);
  }
  // The mask leaves out 0x8, 0x10, 0x100, 0x200, 0x400, 0x800 and 0x80000, among them the virus
  // actions, the report file and the commands to run. They stay stale until startRun asks for all
  // groups.
  return RefreshProperties(0x7F0E7);
}

u32 CConsoleTask::ReadProperty(const char* name, std::string* text) {
  text->clear();
  const u32 session = Session(), task = TaskHandle();
  std::vector<char> buffer;
  for (u32 size = kPropertyStep;; size += kPropertyStep) {
    if (size > kPropertyLimit) return plat::kErrInsufficientBuffer;
    try {
      buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
      return plat::kErrNotEnoughMemory;
    }
    // The server gets the buffer's size in a fresh variable on each try, as the call can overwrite
    // it. Only the "buffer too small" answer leads to another try; any other error goes back with
    // the text empty.
    u32 got = size;
    u32 rc = server().getProperty(session, task, name, buffer.data(), &got);
    if (rc == plat::kErrInsufficientBuffer) continue;
    if (rc != 0) return rc;
    text->assign(buffer.data(), ::strnlen(buffer.data(), size));
    return 0;
  }
}

// The value is 0 after a failed read. Groups that store it before looking at the code, such as
// 0x20, thereby reset the cached number, while the icon group looks first and keeps its old one.
u32 CConsoleTask::readNumber(const char* name, u32* value) {
  std::string text;
  u32 rc = ReadProperty(name, &text);
  *value = rc == 0 ? aatox(text.c_str()) : 0;
  return rc;
}

u32 CConsoleTask::readGroup(u32 bit) {
  std::string a, b;
  u32 n = 0, rc = 0;
  // These helpers take their lock for the assignment alone, once the server has answered, so a
  // slow server does not block those who read the properties or the record.
  auto setText = [this](std::string Properties::*field, std::string value) {
    std::lock_guard<std::mutex> hold(lock_);
    props_.*field = std::move(value);
  };
  auto setNumber = [this](u32 Properties::*field, u32 value) {
    std::lock_guard<std::mutex> hold(lock_);
    props_.*field = value;
  };
  auto setTypeBit = [this](u32 mask, bool on) {
    if (record_ == nullptr) return;
    comLockTasks(1);
    record_->typeFlags = on ? (record_->typeFlags | mask) : (record_->typeFlags & ~mask);
    comLockTasks(0);
  };
  switch (bit) {
    case 0x1: {
      if ((rc = ReadProperty("TaskName", &a)) != 0) return rc;
      a = plat::utf8Prefix(a, kNameLimit);
      bool becameOrdinary = false;
      if (record_ != nullptr) {
        comLockTasks(1);
        // True only when a special name gives way to an ordinary or empty one. A record with an
        // empty old name was announced by Attach already. The host is told after the task lock has
        // been released.
        becameOrdinary =
            !record_->name.empty() && record_->name[0] == '*' && (a.empty() || a[0] != '*');
        record_->name = a;
        comLockTasks(0);
      }
      if (becameOrdinary) host().ordinaryTaskAdded(this);
      return 0;
    }
    case 0x4:
      if ((rc = ReadProperty("Comment", &a)) == 0) setText(&Properties::comment, a);
      return rc;
    case 0x8:
      if ((rc = ReadProperty("VirusMessage", &a)) == 0) setText(&Properties::virusMessage, a);
      return rc;
    case 0x10:
      if ((rc = ReadProperty("NetAlert", &a)) == 0) {
        std::lock_guard<std::mutex> hold(lock_);
        props_.netAlert = splitList(a, ';');
      }
      return rc;
    case 0x20:
      rc = readNumber("FlagsGui", &n);
      setNumber(&Properties::flagsGui, n);
      // A failed read clears the bit, whatever it was before.
      setTypeBit(TYPE_BATCH_RESULTS, rc == 0 && (n & 0x8));
      return rc;
    case 0x40:
      rc = readNumber("RunCounter", &n);
      stats[6] = n;
      return rc;
    case 0x80:
      rc = readNumber("LastRunTime", &n);
      setNumber(&Properties::lastRunTime, n);
      return rc;
    case 0x100:
      if ((rc = ReadProperty("ReportFile", &a)) == 0) setText(&Properties::reportFile, a);
      return rc;
    case 0x200:
      if ((rc = ReadProperty("VirusAction", &a)) != 0) return rc;
      // Six words of eight hexadecimal digits; anything shorter or not hexadecimal keeps the
      // numbers there were.
      if (a.size() >= 48 && isHex(a.substr(0, 48))) {
        // Digits 0 to 7 make the first word and 8 to 15 the second: a text that begins
        // 000000010000000A gives 1 and 10. Characters after the 48th are ignored.
        std::lock_guard<std::mutex> hold(lock_);
        for (int i = 0; i < 6; ++i)
          props_.virusAction[i] = static_cast<u32>(std::stoul(a.substr(i * 8, 8), nullptr, 16));
      }
      return 0;
    case 0x400:
      if ((rc = ReadProperty("MoveFolder", &a)) == 0)
        setText(&Properties::moveFolder, qn::expandEnvironment(a, qn::processEnvironment));
      return rc;
    case 0x800:
      if ((rc = ReadProperty("ContinueTask", &a)) == 0) setText(&Properties::continueTask, a);
      return rc;
    case 0x1000:
      rc = readNumber("FlagsScan", &n);
      setNumber(&Properties::flagsScan, n);
      return rc;
    case 0x2000:
      // Only resident tasks have this property: a failed read just means "not resident".
      rc = ReadProperty("USES_QNRX", &a);
      setTypeBit(TYPE_RESIDENT, rc == 0 && !a.empty());
      return 0;
    case 0x4000:
      rc = readNumber("FlagsEngine", &n);
      setNumber(&Properties::flagsEngine, n);
      return rc;
    case 0x8000:
      rc = readNumber("FlagsArea", &n);
      setNumber(&Properties::flagsArea, n);
      if (rc != 0) return rc;
      if ((rc = ReadProperty("InclAreas", &a)) == 0) setText(&Properties::inclAreas, a);
      return rc;
    case 0x10000:
      rc = readNumber("FlagsFile", &n);
      setNumber(&Properties::flagsFile, n);
      // Without bit 0x10 the list is not fetched and an older one may stay cached.
      // GetFileTypesText tests the same bit, so it does not show that list.
      if (rc != 0 || !(n & 0x10)) return rc;
      if ((rc = ReadProperty("InclFileTypes", &a)) == 0) setText(&Properties::inclFileTypes, a);
      return rc;
    case 0x20000:
      if ((rc = ReadProperty("SecOwnerName", &a)) != 0) return rc;
      setText(&Properties::ownerName, a);
      if ((rc = ReadProperty("SecGroupName", &b)) == 0) setText(&Properties::groupName, b);
      return rc;
    case kIconsGroup:
      if ((rc = readNumber("Icons", &n)) == 0) setNumber(&Properties::icons, n);
      return rc;
    case 0x80000:
      // Both lists are read before either is stored, so a failure of the second leaves the old
      // pair together.
      if ((rc = ReadProperty("RunVirus", &a)) != 0) return rc;
      if ((rc = ReadProperty("RunStop", &b)) != 0) return rc;
      {
        std::lock_guard<std::mutex> hold(lock_);
        props_.runVirus = splitList(a, '\t');
        props_.runStop = splitList(b, '\t');
      }
      return 0;
    default:
      return 0;
  }
}

// Reads the groups that are both asked for and stale, and clears a group's stale bit only after it
// was read, so a second call costs no server traffic. An error ends the pass: that group and the
// later ones stay stale, and TASKREC_CHANGED stays set to show that a refresh is still due.
u32 CConsoleTask::RefreshProperties(u32 mask) {
  for (u32 bit : kGroupOrder) {
    if (!(mask & staleGroups_.load() & bit)) continue;
    u32 rc = readGroup(bit);
    if (rc != 0) {
      if (bit == kIconsGroup) continue;  // stays stale, not reported
      return rc;
    }
    staleGroups_ &= ~bit;
  }
  ClearRecordFlags(TASKREC_CHANGED);
  return 0;
}

// A name clashes only with that of another console task in the same session under the same network
// user and domain. The names are compared exactly, the user and domain without regard to ASCII
// case. Records without an object, or with one of another kind, do not count.
bool CConsoleTask::IsNameUnique(const std::string& name) const {
  Properties mine = Cached();
  const u32 session = Session();
  bool unique = true;
  comLockTasks(1);
  for (_STask* r = comGetFirstTask(); r != nullptr && unique; r = GetNext(r)) {
    if (r == record_ || r->object == nullptr) continue;
    auto* other = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object));
    if (other == nullptr || r->session != session || r->name != name) continue;
    Properties theirs = other->Cached();
    if (plat::asciiIEquals(theirs.netDomain, mine.netDomain) &&
        plat::asciiIEquals(theirs.netUser, mine.netUser))
      unique = false;
  }
  comLockTasks(0);
  return unique;
}

std::string CConsoleTask::uniqueName(const std::string& name) const {
  if (IsNameUnique(name)) return name;
  for (u32 i = 1; i < 100000; ++i) {
    std::string suffix = "." + std::to_string(i);
    // The name is shortened to make room for the suffix: if "Scan" is taken, "Scan.1" is tried
    // next, and a name of 259 bytes keeps 257 before ".1". After 99999 taken candidates the name
    // goes back unchanged.
    std::string candidate = plat::utf8Prefix(name, kNameLimit - suffix.size()) + suffix;
    if (IsNameUnique(candidate)) return candidate;
  }
  return name;
}

u32 CConsoleTask::SetName(const std::string& name) {
  std::string chosen = plat::utf8Prefix(name, kNameLimit);
  // Special names are kept as given, since their exact text carries meaning, as with "*Memory" in
  // OnTaskEnd.
  if (chosen.empty() || chosen[0] != '*') chosen = uniqueName(chosen);
  u32 rc = server().setProperty(Session(), TaskHandle(), "TaskName", chosen.c_str());
  // The record takes the new name only after the server has accepted it, so after a refusal both
  // still hold the old one.
  if (rc == 0 && record_ != nullptr) {
    comLockTasks(1);
    record_->name = chosen;
    comLockTasks(0);
  }
  return rc;
}

// ---- Runs ----

u32 CConsoleTask::Start(bool run) {
  const u32 session = Session(), task = TaskHandle();
  if (session == 0) return RC_PEER_UNREACHABLE;
  if (!run) {
    // A paused run with a feed task is continued first, and waiting threads are woken, so that the
    // stop does not meet a run that stands still.
    if ((RecordFlags() & TASKREC_PAUSED) && feedTask_ != 0) Pause(false);
    wakePaused();
    // Set before the server is asked: the run may end at once, and OnTaskEnd leaves out the stop
    // sound when it finds this flag.
    SetRecordFlags(TASKREC_STOP_ASKED);
    return server().execStop(session, task);
  }
  // These record how far startRun got. It writes them through pointers, so they hold even when it
  // leaves by an exception, and the undo below touches only what was really done.
  bool resultsAttached = false, feedLocked = false, feedPrepared = false, feedStarted = false;
  u32 rc;
  try {
    rc = startRun(&resultsAttached, &feedLocked, &feedPrepared, &feedStarted);
  } catch (const std::bad_alloc&) {
    rc = plat::kErrNotEnoughMemory;
  } catch (...) {
    rc = 0xFFFFFFFF;
  }
  if (rc == 0) return 0;
  // Undo what the start did, in this order.
  if (u32 feed = feedTask_.exchange(0)) {
    // If setting the feed's priority fails, for example, only feedLocked is true: the feed is
    // unlocked and deleted, but neither stopped nor cleaned.
    if (feedLocked) server().lockTask(session, feed, 0, 0);
    if (feedStarted) server().execStop(session, feed);
    if (feedPrepared) server().execClean(session, feed);
    server().deleteTask(session, feed);
  }
  ClearRecordFlags(TASKREC_FEED);
  if (resultsAttached) host().sendResults(this, 1);
  // The record's flag decides, not a note of this start, so a task that was prepared earlier is
  // cleaned as well.
  if (RecordFlags() & TASKREC_PREPARED) {
    server().execClean(session, task);
    ClearRecordFlags(TASKREC_PREPARED);
  }
  return rc;
}

u32 CConsoleTask::startRun(bool* resultsAttached, bool* feedLocked, bool* feedPrepared,
                           bool* feedStarted) {
  const u32 session = Session(), task = TaskHandle();
  // Asks for all groups, as the warning, the report and the end commands need those that Attach
  // left stale.
  RefreshProperties(0xFFFFFFFF);
  Properties p = Cached();
  bool local = false;
  if (record_ != nullptr && record_->computer != nullptr) {
    comLockServers(1);
    local = (record_->computer->flags & COMPUTER_LOCAL) != 0;
    comLockServers(0);
  }
  // The failure flag comes from this machine's own configuration, so it is consulted only for
  // tasks on the local computer.
  if (local && ((p.flagsScan & 7) || (p.flagsGui & 0x80)) && host().definitionsLoadFailed())
    return RC_NO_DEFINITIONS;

  {
    // Cleared before the results view is attached below, as a Snapshot taken for that view would
    // otherwise show the last run's counters.
    std::lock_guard<std::mutex> hold(runLock_);
    std::memset(stats, 0, sizeof stats);
    std::memset(extraStats, 0, sizeof extraStats);
    currentObject.clear();
  }
  PrepareVirusWarning();

  if (!(p.flagsGui & 0x8) && !IsResident()) {
    // A non-zero answer ends the start with resultsAttached still false, so the undo does not
    // release results that were never attached.
    if (auto answer = host().sendResults(this, 0)) return static_cast<u32>(answer);
    *resultsAttached = true;
  }
  // The flag keeps an already prepared task from being prepared a second time.
  if (!(RecordFlags() & TASKREC_PREPARED)) {
    if (u32 rc = server().execPrepare(session, task)) return rc;
    SetRecordFlags(TASKREC_PREPARED);
  }

  if (p.flagsArea & 0x1000) {
    std::vector<std::string> paths;
    host().enableUI(false);
    u32 chosen = host().chooseAreas(session, &paths);
    host().enableUI(true);
    if (chosen != 0) {
      // A cancelled choice is marked as a stop the user asked for. Start then undoes the
      // preparation.
      SetRecordFlags(TASKREC_STOP_ASKED);
      return ERROR_QN_CANCELLED;
    }
    // A TAB or a line break would split one path into two areas.
    for (const std::string& path : paths)
      if (path.find_first_of("\t\r\n") != std::string::npos) return plat::kErrInvalidName;
    if (u32 rc = server().lockTask(session, task, 1, 1)) return rc;
    // The last path is set first and the others are added from back to front, each ended by a TAB.
    // The paths a, b and c are sent as c, b, a; a single path needs no addProperty; and an empty
    // choice sets an empty value.
    u32 rc = server().setProperty(session, task, "InclInteractive",
                                  paths.empty() ? "" : (paths.back() + "\t").c_str());
    for (size_t i = paths.size() >= 2 ? paths.size() - 1 : 0; rc == 0 && i-- > 0;)
      rc = server().addProperty(session, task, "InclInteractive", (paths[i] + "\t").c_str());
    // The lock is given back even when writing the areas failed. The error of the write is then
    // reported ahead of one from unlocking.
    u32 unlock = server().lockTask(session, task, 0, 1);
    if (rc != 0) return rc;
    if (unlock != 0) return unlock;
  }

  {
    std::lock_guard<std::mutex> hold(pauseLock_);
    // The clock starts only here, after the areas dialog, so the time spent choosing is not
    // counted as run time.
    runStart_ = resumeTime_ = host().now();
    runSeconds_ = 0;
  }

  // With both bits set, the run gets a second server task, kept in feedTask_. It is created, given
  // its priority, prepared and started before the task itself. A failure at any step simply
  // returns, and Start undoes the steps taken so far.
  if ((p.flagsScan & 0x8) && (p.flagsGui & 0x80)) {
    // The channel stays open from one run to the next, so it is initialized only on the first such
    // run or after FreeChannel.
    if (!channelOpen_) {
      if (u32 rc = channel_.Initialize(host().channelCallback(), kMessageBytes)) return rc;
      channelOpen_ = true;
    }
    SetRecordFlags(TASKREC_FEED);
    {
      std::lock_guard<std::mutex> hold(pauseLock_);
      pauseWaitable_ = false;
    }
    u32 feed = server().newTask(session, kFeedFlags);
    if (feed == 0) {
      // The last error may be 0 even though no task was made. Returning that would look like
      // success to Start, so a general failure takes its place.
      u32 error = plat::getLastError();
      return error ? error : plat::kErrGenFailure;
    }
    // Stored at once, since Start finds the feed to delete through this member when a later step
    // fails.
    feedTask_ = feed;
    if (u32 rc = server().lockTask(session, feed, 1, 0)) return rc;
    *feedLocked = true;
    if (u32 rc = server().createSpecialTask(session, feed, kFeedKind)) return rc;
    std::string priorityText;
    if (u32 rc = ReadProperty("Priority", &priorityText)) return rc;
    int32_t priority = static_cast<int32_t>(aatox(priorityText.c_str()));
    // One step up, within the range a task may ask for.
    if (priority >= -2 && priority <= 1) priority += 1;
    char value[16];
    std::snprintf(value, sizeof value, "%08X", static_cast<u32>(priority));
    if (u32 rc = server().setProperty(session, feed, "Priority", value)) return rc;
    if (u32 rc = server().lockTask(session, feed, 0, 0)) return rc;
    *feedLocked = false;
    if (u32 rc = server().execPrepare(session, feed)) return rc;
    *feedPrepared = true;
    if (u32 rc = server().execStart(session, feed, 0)) return rc;
    *feedStarted = true;
  }

  // The task itself starts last, when its feed, if it has one, is already running.
  if (u32 rc = server().execStart(session, task, 0)) return rc;
  host().playSound("TaskStart");
  // After the run, GetStateText uses this flag to choose between its two texts for a task that is
  // not running.
  SetRecordFlags(TASKREC_STARTED_HERE);
  return 0;
}

void CConsoleTask::postStats() {
  MyPostMessage(1, WM_TASK_STATS, 0x800, 0);
  // The views of the current item are told separately, and only while this task is that item.
  if (host().isCurrentItem(this)) host().postToCurrentItemViews(WM_TASK_STATS, 0x800);
}

void CConsoleTask::wakePaused() {
  {
    std::lock_guard<std::mutex> hold(pauseLock_);
    // Changed under the lock although it is a single flag: a thread that has just tested it and is
    // about to sleep would otherwise miss the notification.
    pauseWaitable_ = false;
  }
  pauseCv_.notify_all();
}

u32 CConsoleTask::Pause(bool pause) {
  const u32 session = Session(), task = TaskHandle();
  if (pause) {
    // Set before the server call, so FlowAfterQueued sees that a pause is under way and does not
    // ask for another.
    SetRecordFlags(TASKREC_PAUSE_ASKED);
    if (u32 rc = server().execPause(session, task)) return rc;
    // A flow pause leaves the clock running, does not mark the task as paused and posts no new
    // state, since it is not the user's doing.
    if (!(RecordFlags() & TASKREC_FLOW_PAUSED)) {
      {
        std::lock_guard<std::mutex> hold(pauseLock_);
        // Adds the stretch since the last resume. A run that starts at second 100, pauses at 130
        // and resumes at 200 has 30 seconds stored, and GetRunTime gives 40 at second 210.
        runSeconds_ += static_cast<u32>(host().now() - resumeTime_);
        if (feedTask_ != 0) {
          pauseWaitable_ = true;
          SetRecordFlags(TASKREC_PAUSED);
        }
      }
      postStats();
    }
    return 0;
  }
  u32 rc = server().execContinue(session, task);
  // FlowOnChannelThread clears this flag only after its call of Pause has returned, so the flag
  // still tells here that flow control made the pause and the clock must be left alone.
  const bool flow = (RecordFlags() & TASKREC_FLOW_PAUSED) != 0;
  if (!flow) {
    {
      std::lock_guard<std::mutex> hold(pauseLock_);
      if (rc == 0) resumeTime_ = host().now();
      if (feedTask_ != 0) {
        pauseWaitable_ = false;
        ClearRecordFlags(TASKREC_PAUSED | TASKREC_FLOW_PAUSED);
      }
    }
    pauseCv_.notify_all();
    if (feedTask_ != 0) postStats();
  }
  return rc;
}

// Returns true when the caller may go on and false when the time is up and the pause still lasts.
// A stop request ends the wait even though the paused flag is set. The test takes the task lock
// while pauseLock_ is held, as Pause does too, so code that holds the task lock must not ask for
// pauseLock_.
bool CConsoleTask::WaitWhilePaused(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(pauseLock_);
  return pauseCv_.wait_for(hold, timeout, [this] {
    return tearingDown_ || !pauseWaitable_ ||
           (RecordFlags() & (TASKREC_PAUSED | TASKREC_STOP_ASKED)) != TASKREC_PAUSED;
  });
}

// The counters, the found count and the current object are copied under one lock, so they belong
// to the same moment of the run.
CConsoleTask::RunSnapshot CConsoleTask::Snapshot() const {
  RunSnapshot copy;
  std::lock_guard<std::mutex> hold(runLock_);
  std::copy(std::begin(stats), std::end(stats), copy.stats);
  std::copy(std::begin(extraStats), std::end(extraStats), copy.extraStats);
  std::copy(std::begin(skipped), std::end(skipped), copy.skipped);
  copy.foundCount = foundCount;
  copy.currentObject = currentObject;
  return copy;
}

u32 CConsoleTask::GetRunTime() const {
  const u32 flags = RecordFlags();
  std::lock_guard<std::mutex> hold(pauseLock_);
  // The clock counts while the task is prepared and not paused by the user; time in a flow pause
  // counts as running. Otherwise only the stored seconds are returned.
  if ((flags & TASKREC_PREPARED) && (!(flags & TASKREC_PAUSED) || (flags & TASKREC_FLOW_PAUSED)))
    return runSeconds_ + static_cast<u32>(host().now() - resumeTime_);
  return runSeconds_;
}

void CConsoleTask::FlowAfterQueued(bool objectResult, u32 waiting) {
  const u32 flags = RecordFlags();
  if (!objectResult || !(flags & TASKREC_WARNING) || (flags & TASKREC_STOPPED_NOTICE)) return;
  // The limit itself is still allowed: with 200, the run is paused at 201 waiting results.
  if (waiting <= host().resultQueueLimit()) return;
  std::lock_guard<std::mutex> hold(flowLock_);
  // Tested under flowLock_, so of two threads that both find the queue too long only one goes on
  // to pause the run.
  if (RecordFlags() & TASKREC_PAUSE_ASKED) return;  // paused already, by the user or by us
  // Must be set before Pause is called, since Pause tells a flow pause from a user's by this flag.
  SetRecordFlags(TASKREC_FLOW_PAUSED);
  Pause(true);
}

void CConsoleTask::FlowOnChannelThread(u32 waiting) {
  if (!(RecordFlags() & TASKREC_FLOW_PAUSED)) return;
  // Resume below 50, or below half the limit when that is lower: a limit of 50 or less would
  // otherwise pause and continue by turns for ever.
  const u32 limit = host().resultQueueLimit();
  // A limit of 200 resumes the run at 49 waiting results, a limit of 20 at 9.
  const u32 resumeBelow = std::min<u32>(50, limit / 2);
  if (waiting >= resumeBelow) return;
  std::lock_guard<std::mutex> hold(flowLock_);
  // Asked again under the lock, because another thread may have resumed the run since the first
  // test.
  if (!(RecordFlags() & TASKREC_FLOW_PAUSED)) return;
  Pause(false);
  ClearRecordFlags(TASKREC_FLOW_PAUSED);
}

void CConsoleTask::OnTaskEnd() {
  {
    std::lock_guard<std::mutex> hold(pauseLock_);
    // Adds the last stretch, from the start or the latest resume up to now.
    runSeconds_ += static_cast<u32>(host().now() - resumeTime_);
  }
  ClearRecordFlags(TASKREC_FEED);
  CloseReportFile();
  // Read once, so that the decisions below rest on the same state even if another thread changes
  // the record meanwhile.
  const u32 flags = RecordFlags();
  const bool preparedHere = (flags & TASKREC_PREPARED) != 0;
  if (preparedHere && !(flags & TASKREC_STOP_ASKED)) host().playSound("TaskStop");
  // Only a run this console prepared runs its end commands: a console that merely watches a
  // task must not run what the task's owner wrote into it.
  if (preparedHere) {
    std::vector<std::string> lines = host().runStopLines();
    Properties p = Cached();
    lines.insert(lines.end(), p.runStop.begin(), p.runStop.end());
    // Splitting a list that ends in a separator leaves an empty piece, and such pieces must not be
    // run as commands. The host's lines keep their place before the task's own.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.empty(); }),
                lines.end());
    if (!lines.empty()) host().runCommandLines(lines, CreateShowableName());
  }
  // A run of this console without findings keeps its tab: its end (what was checked) stays in
  // view until the user closes the tab or runs the task again. "*Memory" goes with its run.
  const bool memory = preparedHere && plat::asciiIEquals(Name(), "*Memory");
  if (foundCount == 0 && (!preparedHere || memory)) ReleaseResults(false);
  // Only a "*Memory" task that this console prepared and that found nothing is deleted on the
  // server; with findings it stays, as its results are still in view.
  if (memory && foundCount == 0) server().deleteTask(Session(), TaskHandle());
}

u32 CConsoleTask::CloseResults() {
  const u32 session = Session();
  // The exchange takes the handle away in one step, so the undo in Start and this method cannot
  // both delete the same feed. The feed goes before the task's own results, and only the result of
  // closing those is returned.
  if (u32 feed = feedTask_.exchange(0)) {
    server().execStop(session, feed);
    server().execClean(session, feed);
    server().resultsClose(session, feed);
    server().deleteTask(session, feed);
  }
  return server().resultsClose(session, TaskHandle());
}

void CConsoleTask::ReleaseResults(bool keepChanged) {
  const Properties p = Cached();
  // The same condition decides in startRun whether results are attached, so what was not attached
  // is not released here.
  if ((p.flagsGui & 0x8) || IsResident()) return;
  plat::ui::LRESULT answer = 0;
  if (host().mainWindowExists()) answer = host().sendResults(this, keepChanged ? 2 : 1);
  // An answer of 0, or no main window at all, means that nobody took charge of the results, so
  // they are removed from the store here. The argument is reversed because the host asks whether
  // to ignore changed files, not whether to keep them.
  if (answer == 0) host().removeTaskResults(this, !keepChanged);
}

// ---- Report file and virus warning ----

bool CConsoleTask::CreateReportFile() {
  const Properties p = Cached();
  std::string name = p.reportFile;
  // A folder named by the server is taken only for the user's own tasks; others write their
  // report under its base name into the log folder.
  TaskRights login = host().rights(this);
  // For another user's task, /srv/x/scan.txt is reduced to scan.txt. An empty owner name does not
  // count as the user's own, even if the login name is empty too.
  if (name.find('/') != std::string::npos &&
      !(plat::asciiIEquals(p.ownerName, login.user) && !p.ownerName.empty()))
    name = std::filesystem::path(name).filename().string();
  char path[260];
  if (sclCreateReportFileName(path, name.c_str(), Name().c_str()) != 0) return false;
  struct stat st {};
  // lstat does not follow a link, so an existing link, folder or device at that path is refused. A
  // path where nothing exists yet passes.
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) return false;
  ReportFile file =
      sclCreateReportFile(path, Name().c_str(), (p.flagsGui & 0x200) ? 2 : 4, serverStartTime);
  warning_.reportHandle = file;
  return file != kNoReportFile;
}

void CConsoleTask::CloseReportFile() {
  // Makes a second call harmless: OnTaskEnd can call this whether or not a report was opened.
  if (warning_.reportHandle == kNoReportFile) return;
  const Properties p = Cached();
  u32 rows = 0x27;
  // Chooses the rows of the summary: 0x27 for neither kind of scan, 0x37 with bit 0x8, and 0x3F if
  // flagsGui also has 0x80. Bits 0x6 alone give 0x2F.
  if (p.flagsScan & 0x8) rows = (p.flagsGui & 0x80) ? 0x3F : 0x37;
  if (p.flagsScan & 0x6) rows |= 0x8;
  sclReportSummaryTable(warning_.reportHandle, rows, stats);
  sclFreeReportFile(&warning_.reportHandle, serverStartTime);
  warning_.reportHandle = kNoReportFile;
}

void CConsoleTask::PrepareVirusWarning() {
  std::lock_guard<std::mutex> hold(lock_);
  // Saved first, because the reset on the next line overwrites the handle and the file could then
  // no longer be closed.
  const ReportFile open = warning_.reportHandle;
  warning_ = VirusWarningRequest();
  warning_.owner = g_pUI ? static_cast<void*>(g_pUI->MainWindow()) : nullptr;
  warning_.computer = record_ ? record_->computer : nullptr;
  // This and the other fields filled with an address point into props_, so the request shows later
  // refreshes of them and must not outlive this object.
  warning_.virusMessage = &props_.virusMessage;
  warning_.moveFolder = props_.moveFolder;
  warning_.task = record_ ? record_->task : 0;
  warning_.ownerName = &props_.ownerName;
  warning_.groupName = &props_.groupName;
  warning_.flagsGui = props_.flagsGui & 0x0FFFFFFF;
  warning_.virusAction = props_.virusAction;
  warning_.netAlert = &props_.netAlert;
  warning_.runVirus = &props_.runVirus;
  // A report file still open from an earlier run is closed, never leaked.
  if (open != kNoReportFile) {
    ReportFile stale = open;
    sclFreeReportFile(&stale, serverStartTime);
  }
  SetRecordFlags(TASKREC_WARNING);
}

bool CConsoleTask::OnVirusFound(const u8* resultBody, FoundItem* item) {
  // False means that no warning was raised. Once a stop is asked for, findings still on their way
  // do not bring up more warnings.
  if (resultBody == nullptr || (RecordFlags() & TASKREC_STOP_ASKED)) return false;
  // Kept in a member because the request holds its address.
  displayName_ = CreateShowableName();
  warning_.displayName = &displayName_;
  warning_.finding = resultBody + 16;
  warning_.item = item;
  const u32 rc = host().virusMessage(&warning_);
  // The item belongs to the caller and is lent for this one call, so the request must not keep its
  // address.
  warning_.item = nullptr;
  if (rc == ERROR_QN_CANCELLED) Start(false);
  return true;
}

void CConsoleTask::SetRunnerIdentity(const u8* body) {
  if (body == nullptr) return;
  std::lock_guard<std::mutex> hold(lock_);
  // The four fields lie one after another in the body, 32 bytes each, from offset 304 up to 432,
  // so the body must be at least that long.
  runnerUser_ = bodyText(body, 304, 32);
  runnerGroup_ = bodyText(body, 336, 32);
  runnerDomain_ = bodyText(body, 368, 32);
  runnerComputer_ = bodyText(body, 400, 32);
}

// ---- Commands, icons and texts ----

u32 CConsoleTask::GetCommandMask() const {
  // A set bit closes a command, so steps that find a missing right only add bits. A resting
  // ordinary task without findings gives an administrator 0x0E and 0x600, together 0x60E.
  const u32 flags = RecordFlags();
  const Properties p = Cached();
  const TaskRights login = host().rights(this);
  const bool resident = IsResident();
  // The group has to match before the user name is looked at: a user in the task's group gets the
  // owner's rights if the names match as well and the group's rights if not. Others keep these.
  u32 rights = login.others;
  if (plat::asciiIEquals(login.groupName, p.groupName))
    rights = plat::asciiIEquals(login.user, p.ownerName) ? login.owner : login.group;
  u32 mask;
  if (flags & (TASKREC_RUNNING | TASKREC_PREPARED))
    mask = (flags & TASKREC_PAUSED) ? 0xA5 : 0xA9;
  else
    mask = 0x0E;
  if (flags & TASKREC_HELD) mask |= 0xA0;
  if ((p.flagsGui & 0x8) || resident || foundCount == 0) mask |= 0x600;
  if (!login.admin) {
    if (!(rights & 0x1)) mask |= 0x80;
    if (!(rights & 0x4)) mask |= 0x20;
  }
  if (resident) {
    mask |= 0x400;
    if (!login.admin) {
      if (!(rights & 0x200)) mask |= 0x1;
      if (!(rights & 0x2000)) mask |= 0x2;
      if (!(rights & 0x8000)) mask |= 0xC;
    }
  } else if (!login.admin) {
    bool localComputer = false;
    if (record_ != nullptr && record_->computer != nullptr) {
      comLockServers(1);
      localComputer = (record_->computer->flags & COMPUTER_LOCAL) != 0;
      comLockServers(0);
    }
    if (!(rights & 0x1000)) mask |= 0x6;
    // On another computer this command needs right 0x400 in addition to 0x100; on the local one
    // 0x100 is enough.
    if (!(rights & 0x100) || (!localComputer && !(rights & 0x400))) mask |= 0x1;
    if (!(rights & 0x4000)) mask |= 0xC;
  }
  return mask;
}

namespace {

u32 iconOf(u32 icons, int which) {
  // The property packs four table indexes, one to a byte, the lowest for state 0. With 0x03020100,
  // state 2 is shifted down by 16 bits and gives index 2.
  const u32 index = (icons >> (8 * which)) & 0xFF;
  if (index >= static_cast<u32>(kTaskIconCount)) return kIconDefaults[which];
  // The two highest values are no icons, and taskIcon gives one of them when it has no entry, so
  // both lead to the default.
  const u32 entry = host().taskIcon(index);
  return entry >= 0xFFFFFFFEu ? kIconDefaults[which] : entry;
}

}  // namespace

u32 CConsoleTask::GetIcon() const { return iconOf(Cached().icons, 0); }

u32 CConsoleTask::GetStateIcon() const {
  const u32 flags = RecordFlags(), icons = Cached().icons;
  // The pause is tested before the running flag, as a paused run may carry both. A flow pause
  // falls through and shows the running icon.
  if ((flags & TASKREC_PAUSED) && !(flags & TASKREC_FLOW_PAUSED)) return iconOf(icons, 2);
  if (flags & TASKREC_RUNNING) return iconOf(icons, 1);
  if (flags & TASKREC_HELD) return iconOf(icons, 3);
  return iconOf(icons, 0);
}

std::string CConsoleTask::GetStateText() const {
  const u32 flags = RecordFlags();
  if (!(flags & (TASKREC_RUNNING | TASKREC_PREPARED)))
    return qn::languageString((flags & TASKREC_STARTED_HERE) ? 9260 : 9263);
  if ((flags & TASKREC_PAUSED) && !(flags & TASKREC_FLOW_PAUSED)) return qn::languageString(9261);
  return qn::languageString(9262);
}

std::string CConsoleTask::GetKindText() const {
  if (IsResident()) return qn::languageString(9293);
  const Properties p = Cached();
  std::vector<std::string> parts;
  if (p.flagsScan & 0x7) parts.push_back(qn::languageString(9290));
  if (p.flagsScan & 0x8) parts.push_back(qn::languageString((p.flagsGui & 0x80) ? 9281 : 9291));
  return joined(parts);
}

std::string CConsoleTask::GetAreasText() const {
  if (IsResident()) return qn::languageString(30222);
  const Properties p = Cached();
  std::vector<std::string> parts;
  // Bit 0x80 stands in for the single drive bits: when it is set, its one text is shown and they
  // are not listed.
  if (p.flagsArea & 0x80) {
    parts.push_back(qn::languageString(30224));
  } else {
    static constexpr std::pair<u32, u32> kDrives[] = {{0x1, 30226}, {0x2, 30225},  {0x4, 30227},
                                                      {0x8, 30228}, {0x10, 30229}, {0x20, 30230},
                                                      {0x40, 30231}};
    for (auto [bit, id] : kDrives)
      if (p.flagsArea & bit) parts.push_back(qn::languageString(id));
  }
  static constexpr std::pair<u32, u32> kOthers[] = {
      {0x100, 30232}, {0x1000, 30233}, {0x2000, 30234}};
  for (auto [bit, id] : kOthers)
    if (p.flagsArea & bit) parts.push_back(qn::languageString(id));
  for (const std::string& item : splitList(p.inclAreas, '\t')) {
    if (item.size() < 2) continue;  // an empty entry, or a suffix alone
    char name[260];
    // The last character is a suffix and is left off. The name is cut to fit the 260-byte buffer
    // because the next call rewrites it in place.
    std::snprintf(name, sizeof name, "%s", item.substr(0, item.size() - 1).c_str());
    sclCreateFriendFileName(name, nullptr);
    parts.push_back(name);
  }
  return joined(parts);
}

std::string CConsoleTask::GetFileTypesText() const {
  const Properties p = Cached();
  // This bit outweighs the others, so no single types are listed beside it.
  if (p.flagsFile & 0x1) return qn::languageString(30236);
  std::vector<std::string> parts;
  if (p.flagsFile & 0x2) parts.push_back(qn::languageString(30237));
  if (p.flagsFile & 0x4) parts.push_back(qn::languageString(30238));
  if (p.flagsFile & 0x8) parts.push_back(qn::languageString(30239));
  if (p.flagsFile & 0x10) {
    for (const std::string& pattern : splitList(p.inclFileTypes, '\t'))
      if (!pattern.empty()) parts.push_back(plat::asciiUpper(pattern));
  }
  return joined(parts);
}

std::string CConsoleTask::GetOwnerText() const {
  const Properties p = Cached();
  return p.groupName.empty() ? p.ownerName : p.groupName + "/" + p.ownerName;
}

std::string CConsoleTask::GetRunnerText() const {
  std::string user, group, computer, domain;
  {
    // The names are copied under the lock and put together outside it, so the four belong to one
    // identity.
    std::lock_guard<std::mutex> hold(lock_);
    user = runnerUser_, group = runnerGroup_, computer = runnerComputer_, domain = runnerDomain_;
  }
  std::string out;
  comCreateLoggedUser(&out, user.c_str(), group.c_str(), computer.c_str(), domain.c_str());
  return out;
}

std::string CConsoleTask::CreateDesktopShortcut() {
  const std::string applications = host().applicationsFolder();
  std::error_code ec;
  // The error code is not looked at here: if the folder is still missing, CreateShortcutIn fails
  // to open its file and reports that.
  if (!applications.empty()) std::filesystem::create_directories(applications, ec);
  // The prefix keeps a task's entry from hiding another program's entry of the same name.
  const std::string path = CreateShortcutIn(applications, "quarn32-");
  if (path.empty()) return path;
  const std::string desktop = host().desktopFolder();
  // The desktop entry is an extra. Its folder is not created, and its outcome does not change the
  // returned path, which is that of the applications entry.
  if (!desktop.empty() && std::filesystem::is_directory(desktop, ec)) CreateShortcutIn(desktop);
  return path;
}

std::string CConsoleTask::CreateShortcutIn(const std::string& folder, const std::string& prefix) {
  const std::string idName = CreateIdName();
  const std::string quoted = "\"" + idName + "\"";
  // The common way out on failure: it sounds, shows the message with the task's id name and gives
  // back the empty path that callers take as failure.
  auto fail = [&](u32 code) {
    host().beep();
    host().errorMessage(MB_QN_ERROR, code, 22015, quoted.c_str());
    return std::string();
  };
  // Dropping the slash keeps the file inside the folder, and "*Memory" becomes "Memory". A name
  // made up only of dropped characters ends empty and is refused below.
  std::string linkName;
  for (char c : Name())
    if (c != ':' && c != '?' && c != '*' && c != '/' && c != '\\') linkName += c;
  if (folder.empty() || idName.empty() || linkName.empty()) return fail(0);
  if (linkName == "." || linkName == "..") return fail(plat::kErrInvalidName);

  const std::string program =
      (std::filesystem::path(orxGetROFolder()) / (IsResident() ? "QnResi32" : "QnConsole"))
          .string();
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  entry += "Name=" + entryString(linkName) + "\n";
  entry += "Comment=" + entryString(plat::formatText(qn::languageString(8469), {linkName})) + "\n";
  // Program and id name are quoted one by one, so a blank in either does not split it into two
  // arguments.
  entry += "Exec=" + execArgument(program) + " " + execArgument(idName) + "\n";
  entry += "Terminal=false\n";

  const std::string path =
      folder + (folder.back() == '/' ? "" : "/") + prefix + linkName + ".desktop";
  // O_EXCL makes an entry that already exists an error instead of overwriting it. The execute bit
  // is set because some desktops ask for it before they start an entry.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return fail(plat::lastErrorFromErrno());
  const bool written =
      ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  // close is checked too, since some file systems report a failed write only then. The entry is
  // removed in either case, so that no half-written one stays behind.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(path.c_str());
    return fail(plat::kErrWriteFault);
  }
  return path;
}

// Waits for a task whose record or object is not there yet: eleven tries with 100 milliseconds
// between them, so a miss blocks the caller for about a second. On success the reference from
// comFindTask is kept, and the caller has to give it back.
CConsoleTask* CConsoleTask::FindConsoleTask(u32 session, u32 taskHandle) {
  for (int attempt = 0; attempt < 11; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    _STask* record = comFindTask(taskHandle, session);
    if (record == nullptr) continue;
    comLockTasks(1);
    CTask* object = static_cast<CTask*>(record->object);
    comLockTasks(0);
    if (auto* task = dynamic_cast<CConsoleTask*>(object)) return task;
    // This record holds no console task so far, so its reference is returned before the next try
    // looks it up again.
    comRefTask(record, -1);
  }
  return nullptr;
}

// Holds a reference on the task's record for as long as this object lives. A null task, or one
// without a record, takes none, and the destructor makes the same test, so the count comes out
// even.
TaskRef::TaskRef(CConsoleTask* task) : task_(task) {
  if (task_ && task_->Record()) comRefTask(task_->Record(), 1);
}
TaskRef::~TaskRef() {
  if (task_ && task_->Record()) comRefTask(task_->Record(), -1);
}
