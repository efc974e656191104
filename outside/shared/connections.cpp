// The program's connections: the synchronous client with the library's callback, the server,
// group and task lists, logins and the default handling of the servers' messages.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "client/link/qnlink.h"
#include "core/server_cfg.h"
#include "core/system_info.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/login_body.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

// A server that takes longer than this to answer one request is treated as gone.
constexpr u32 kRequestTimeoutMs = 60000;
constexpr u32 kTaskDeleted = 1u << 25;  // task state block flag
constexpr u32 kListingEnd = 259;        // status of the notice that ends a task listing

// Recursive because functions holding a lock call others that take it again, as comFarLogin does
// with comFindServerAddr. A thread needing both takes g_serverLock first; endLogin reaches
// g_taskLock that way, so the opposite order could deadlock.
std::recursive_mutex g_serverLock, g_taskLock;
// Held through the whole of comInitialize and comRelease, so a start and a stop cannot overlap. It
// guards g_initCount.
std::mutex g_initMutex;
u32 g_initCount = 0;
MsgCallback g_callback = nullptr;
std::atomic<u32> g_clientFlags{0};

// Owned lists; the next pointers in the records follow the order of these.
std::vector<std::unique_ptr<_SComputer>> g_servers;
std::vector<std::unique_ptr<_STask>> g_tasks;
std::vector<std::unique_ptr<_STask>> g_removedTasks;  // still referenced
// Source of the records' own ids, which are separate from the task numbers the servers give. Used
// under g_taskLock.
u32 g_lastTaskId = 0;

// Must run after every insertion or removal. The records themselves do not move when the vector
// grows, since it holds only pointers to them, so record addresses handed out earlier stay good.
template <class T>
void relink(std::vector<std::unique_ptr<T>>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    list[i]->next = i + 1 < list.size() ? list[i + 1].get() : nullptr;
  }
}

// The caller holds g_serverLock.
_SComputer* localServer() {
  for (auto& s : g_servers) {
    if (s->flags & COMPUTER_LOCAL) return s.get();
  }
  return nullptr;
}

// The caller holds g_serverLock and has checked that the server is not listed yet, as duplicates
// are not looked for. The record lives until the last comRelease clears the list; a logout does
// not remove it.
_SComputer* addServer(u32 address, u32 flags, const std::string& name) {
  auto s = std::make_unique<_SComputer>();
  s->address = address;
  s->flags = flags;
  s->name = name;
  s->dnsName = name;
  _SComputer* p = s.get();
  g_servers.push_back(std::move(s));
  relink(g_servers);
  return p;
}

// Takes a task record out of the list; it is freed once no reference is left. Under g_taskLock.
// A record the program holds an object for stays until the program has let go of it (the
// MSG_LOCAL_TASK_NOTICE of its id comes back to comProcessMessage).
void dropTask(size_t index);
// Removal takes two steps when an object is attached: a notice is queued and the record stays
// listed, marked as removing, until comProcessMessage receives that notice and calls dropTask.
// Without an object the record is dropped at once.
void removeTask(size_t index) {
  _STask* record = g_tasks[index].get();
  if (record->object != nullptr) {
    if (record->flags & TASKREC_REMOVING) return;  // the notice is on its way
    MessageBody notice = MessageBody::request(MSG_LOCAL_TASK_NOTICE, kMessageBodySize);
    notice.setU32(16, 1);
    notice.setHandle(record->id);
    // When nobody will hear of it, the record stays in the list for the object's sake.
    sclAddMessage(&notice);
    // The mark keeps a second removal, say a deletion followed by a logout, from queueing another
    // notice.
    record->flags |= TASKREC_REMOVING;
    return;
  }
  dropTask(index);
}
void dropTask(size_t index) {
  // Ownership is moved out before the slot is erased. With no references the record is freed when
  // this function ends; otherwise g_removedTasks owns it until comRefTask brings the count down.
  std::unique_ptr<_STask> t = std::move(g_tasks[index]);
  g_tasks.erase(g_tasks.begin() + static_cast<std::ptrdiff_t>(index));
  relink(g_tasks);
  t->flags |= TASKREC_REMOVING;
  t->next = nullptr;
  if (t->refs > 0) g_removedTasks.push_back(std::move(t));
}

void removeTasksOf(u32 session) {
  std::lock_guard l(g_taskLock);
  // Runs backwards because dropTask may erase the slot: erasing index 3 of 5 moves only index 4,
  // which has been visited already.
  for (size_t i = g_tasks.size(); i-- > 0;) {
    if (g_tasks[i]->session == session) removeTask(i);
  }
}

// Ends the server's feed task and its login.
void endLogin(_SComputer* s) {
  if (!s->connection) return;
  // Kept aside because connection is zeroed below, while removeTasksOf still needs the number. The
  // caller holds g_serverLock.
  const u32 session = s->connection;
  if (s->feedTask) {
    // The feed task has to be stopped, cleaned and deleted while the session is still open, so
    // this comes before sclLogout.
    sclTaskExecStop(session, s->feedTask);
    sclTaskExecClean(session, s->feedTask);
    sclDeleteTask(session, s->feedTask);
    s->feedTask = 0;
  }
  sclLogout(session);
  s->connection = 0;
  s->flags &= ~(COMPUTER_LOGGED_IN | COMPUTER_LISTED);
  // Rights belong to the login, so a later login with another account must not start from these.
  std::fill(std::begin(s->rights), std::end(s->rights), 0u);
  s->accountFlags = 0;
  removeTasksOf(session);
}

// Queues a message with the server's address at 32 and its name at 36, in a field of 64 bytes. The
// session in it is 0 when no login exists.
void serverNotice(const _SComputer* s, u32 status) {
  MessageBody b = MessageBody::request(MSG_LOCAL_SERVER_KNOWN, kMessageBodySize);
  b.setStatus(status);
  b.setSession(s->connection);
  b.setU32(32, s->address);
  b.setText(36, 64, s->name);
  sclAddMessage(&b);
}

// The stored autologin credentials of the user's settings.
std::atomic<qn::shared::LoginDialog> g_loginDialog{nullptr};

// All three texts stay empty when there is no settings object or autologin is off. Login takes an
// empty user as "nothing stored", while comInitialize passes the empty texts on to comLogin.
void autologinCredentials(std::string& user, std::string& group, std::string& password) {
  user.clear();
  group.clear();
  password.clear();
  CConfigInfo* c = g_pConfigData;
  if (!c || !c->IsFlags(kConfigFlags, kConfigAutologin)) return;
  const bool last = c->IsFlags(kConfigFlags, kConfigAutologinLast);
  char buf[260];
  comLoadString(buf, sizeof buf, last ? "LastUser" : "AutologinUser");
  user = buf;
  comLoadString(buf, sizeof buf, last ? "LastGroup" : "AutologinGroup");
  group = buf;
  comLoadString(buf, sizeof buf, last ? "LastPass" : "AutologinPass");
  password = buf;
  std::memset(buf, 0, sizeof buf);
}

}  // namespace

namespace qn::shared {

// The leading :: is needed: a plain addServer here would name this function and call itself
// without end.
_SComputer* addServer(u32 address, u32 flags, const std::string& name) {
  std::lock_guard l(g_serverLock);
  return ::addServer(address, flags, name);
}

void setLoginDialog(LoginDialog dialog) { g_loginDialog = dialog; }

// A program's callback replaces the default handling altogether. For the server and task lists to
// stay current, such a program has to pass its messages to comProcessMessage itself.
u32 messageCallback(void* body, u32 context) {
  MsgCallback cb = g_callback;
  if (cb) return cb(body, context);
  comProcessMessage(body, nullptr);
  return 0;
}

}  // namespace qn::shared

QN_API u32 comInitialize(u32 flags, MsgCallback callback) {
  std::lock_guard init(g_initMutex);
  // Only the first call starts anything. Later ones just raise the count, and their flags and
  // callback are ignored.
  if (g_initCount > 0) {
    ++g_initCount;
    return 0;
  }
  const bool login = flags & (COM_LOCAL_LOGIN | COM_LOCAL_ONLY | COM_LIST_TASKS);
  // Set before the client starts, so that a message arriving during the start already finds the
  // program's callback.
  g_callback = callback;
  if (u32 r = sclInitClient(qn::shared::messageCallback, login ? 0 : SCL_NO_SERVER_START,
                            kRequestTimeoutMs)) {
    g_callback = nullptr;
    return r;
  }
  _SComputer* local;
  {
    std::lock_guard l(g_serverLock);
    local = localServer();
    // The record can exist already, because a failed login below leaves it in the list; the next
    // attempt then reuses it. Address 0 stands for this computer.
    if (!local) local = addServer(0, COMPUTER_LOCAL, aGetComputer() ? aGetComputer() : "");
  }
  if (login) {
    std::string user, group, password;
    autologinCredentials(user, group, password);
    u32 session = 0;
    u32 r = comLogin(&session, local, nullptr, user.c_str(), group.c_str(), password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    if (r != 0) {
      // Undoes the start. The count is still 0, so the program can call again and owes no
      // comRelease.
      sclFreeClient(false);
      g_callback = nullptr;
      return r;
    }
    if (flags & (COM_LIST_TASKS | COM_LOCAL_LOGIN)) clnGetTaskNames(0, session, 0);
  }
  if (flags & COM_SERVER_NOTICES) serverNotice(local, local->connection ? 0 : plat::kErrNotReady);
  g_initCount = 1;
  return 0;
}

QN_API u32 comRelease(u32 flags) {
  std::lock_guard init(g_initMutex);
  // Calls beyond the number of successful starts do nothing, and with a count of 2 the first
  // release only lowers it to 1.
  if (g_initCount == 0 || --g_initCount > 0) return 0;
  {
    std::lock_guard l(g_serverLock);
    // Logouts go through the client, so they come before sclFreeClient. After the clear, every
    // _SComputer pointer the program still holds is dead.
    for (auto& s : g_servers) endLogin(s.get());
    g_servers.clear();
  }
  // A program that hands over to the other console leaves the engine running for it.
  const bool stop = (flags & 1) != 0 && !(g_clientFlags & COM_HANDING_OVER);
  u32 r = sclFreeClient(stop);
  g_callback = nullptr;
  return r;
}

QN_API u32 comModifyClientFlags(u32 set, u32 clear) {
  u32 old = g_clientFlags.load();
  // A failed exchange reloads old with the current value, so a change made by another thread in
  // between is kept. Clearing comes last: a bit in both set and clear ends up 0.
  while (!g_clientFlags.compare_exchange_weak(old, (old | set) & ~clear)) {
  }
  return (old | set) & ~clear;
}

// True only for a result that belongs to a feed task, which the program should then leave alone.
// When inOut is given, it receives the task or server record the message concerned, or null if
// that record is gone or unknown.
QN_API bool comProcessMessage(const void* body, void** inOut) {
  if (!body) return false;
  const auto& b = *static_cast<const MessageBody*>(body);
  switch (b.id()) {
    case MSG_TASK_CHANGED: {
      if (b.status() == kListingEnd) {
        std::lock_guard l(g_serverLock);
        if (_SComputer* s = comFindServerConn(b.session())) s->flags |= COMPUTER_LISTED;
        return false;
      }
      if (b.status() != 0) return false;
      // The task state block starts at byte 32: task number at +0, flags at +4, name at +12.
      const u8* block = b.bytes + 32;
      const u32 task = plat::loadLe32(block);
      const u32 session = b.session();
      // Lock order: servers before tasks.
      _SComputer* computer = comFindServerConn(session);
      std::lock_guard l(g_taskLock);
      // An index equal to the size means "not found" in the steps below.
      size_t index = g_tasks.size();
      for (size_t i = 0; i < g_tasks.size(); ++i) {
        if (g_tasks[i]->task == task && g_tasks[i]->session == session) index = i;
      }
      if (plat::loadLe32(block + 4) & kTaskDeleted) {
        if (index < g_tasks.size()) removeTask(index);
        if (inOut) *inOut = nullptr;
        return false;
      }
      if (index == g_tasks.size()) {
        auto t = std::make_unique<_STask>();
        // Skips 0 when the counter wraps: after 0xFFFFFFFF the first increment gives 0 and the
        // second gives 1.
        t->id = ++g_lastTaskId ? g_lastTaskId : ++g_lastTaskId;
        t->task = task;
        t->session = session;
        t->computer = computer;
        g_tasks.push_back(std::move(t));
        relink(g_tasks);
      }
      _STask* t = g_tasks[index].get();
      // A task listed while its login was still being recorded found no computer then.
      if (!t->computer) t->computer = computer;
      t->name = std::string(b.text(32 + 12, 260));
      t->flags = sclTranslateTaskState(t->flags, block);
      std::memcpy(t->block, block, sizeof t->block);
      if (inOut) {
        // The caller now holds a reference and must give it back with comRefTask(record, -1), or
        // the record is never freed after its removal.
        ++t->refs;
        *inOut = t;
      }
      return false;
    }
    // Second step of removeTask: the program has let go of its object. The handle carries the
    // record's own id, not the server's task number. References still held keep the record alive
    // in g_removedTasks.
    case MSG_LOCAL_TASK_NOTICE: {
      std::lock_guard l(g_taskLock);
      for (size_t i = 0; i < g_tasks.size(); ++i) {
        if (g_tasks[i]->id != b.handle()) continue;
        g_tasks[i]->object = nullptr;
        dropTask(i);
        break;
      }
      if (inOut) *inOut = nullptr;
      return false;
    }
    case MSG_LOCAL_SERVER_CLOSED:
    case MSG_LOGOUT: {
      std::lock_guard l(g_serverLock);
      _SComputer* s = b.session() ? comFindServerConn(b.session()) : nullptr;
      if (s) {
        s->connection = 0;  // the server has gone: nothing to log out of any more
        s->feedTask = 0;
        s->flags &= ~(COMPUTER_LOGGED_IN | COMPUTER_LISTED);
      }
      // Outside the test of s, so that tasks of a session without a server record are removed as
      // well.
      if (b.session()) removeTasksOf(b.session());
      if (inOut) *inOut = s;
      return false;
    }
    case MSG_OBJECT_RESULT: {
      // Results of a feed task are the library's: its caller got them from comTaskExecFeed.
      std::lock_guard l(g_serverLock);
      for (auto& s : g_servers) {
        // The test for a non-zero feedTask keeps a result with handle 0 from matching a server
        // that has no feed task.
        if (s->connection == b.session() && s->feedTask && s->feedTask == b.handle()) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// User "guest", group "lab", computer "PC1" and domain "NET" give "guest (lab) on NET\PC1". A
// domain without a computer is left out. The text is built apart and moved at the end, so the
// arguments may point into *out.
QN_API void comCreateLoggedUser(std::string* out, const char* user, const char* group,
                                const char* computer, const char* domain) {
  if (!out) return;
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  std::string shown = text(user);
  if (group && *group) shown += " (" + text(group) + ")";
  if (computer && *computer) {
    shown += " on ";
    if (domain && *domain) shown += text(domain) + "\\";
    shown += computer;
  }
  *out = std::move(shown);
}

// Non-zero locks, 0 unlocks. Calls must be paired on the same thread, and a thread that wants both
// locks takes the servers first.
QN_API void comLockServers(int lock) { lock ? g_serverLock.lock() : g_serverLock.unlock(); }
QN_API void comLockTasks(int lock) { lock ? g_taskLock.lock() : g_taskLock.unlock(); }

QN_API _SComputer* comGetFirstServer() {
  std::lock_guard l(g_serverLock);
  return g_servers.empty() ? nullptr : g_servers.front().get();
}
// Takes no lock itself: hold comLockServers over the whole walk, or the list may be relinked
// between two steps.
QN_API _SComputer* comGetNextServer(const _SComputer* c) { return c ? c->next : nullptr; }
// Adds no reference, unlike comFindTask and comFindTaskId, so the record is only sure to stay
// while comLockTasks is held.
QN_API _STask* comGetFirstTask() {
  std::lock_guard l(g_taskLock);
  return g_tasks.empty() ? nullptr : g_tasks.front().get();
}
QN_API _STask* comGetNextTask(const _STask* t) { return t ? t->next : nullptr; }

QN_API u32 comGetLocal() {
  std::lock_guard l(g_serverLock);
  _SComputer* s = localServer();
  return s ? s->connection : 0;
}

QN_API _SComputer* comGetLocalServer() {
  std::lock_guard l(g_serverLock);
  return localServer();
}

QN_API u32 comGetLocalQDFTime() {
  std::lock_guard l(g_serverLock);
  _SComputer* s = localServer();
  return s ? s->definitionsTime : 0;
}

QN_API _SComputer* comFindServerConn(u32 connection) {
  // Every server that is not logged in has connection 0, so a search for 0 would hit an arbitrary
  // one of them.
  if (!connection) return nullptr;
  std::lock_guard l(g_serverLock);
  for (auto& s : g_servers) {
    if (s->connection == connection) return s.get();
  }
  return nullptr;
}

QN_API _SComputer* comFindServerAddr(const u8 address[4]) {
  if (!address) return nullptr;
  u32 a;
  // The four bytes are compared in memory order, just as address is stored, so no byte swap
  // belongs here.
  std::memcpy(&a, address, 4);
  std::lock_guard l(g_serverLock);
  for (auto& s : g_servers) {
    if (s->address == a) return s.get();
  }
  return nullptr;
}

QN_API _SComputer* comFindServerDNS(const char* name) {
  if (!name) return nullptr;
  std::lock_guard l(g_serverLock);
  for (auto& s : g_servers) {
    if (plat::asciiIEquals(s->dnsName, name) || plat::asciiIEquals(s->name, name)) return s.get();
  }
  return nullptr;
}

QN_API _SComputer* comFindServerId(u32 id) {
  std::lock_guard l(g_serverLock);
  for (auto& s : g_servers) {
    // The id is not stored in the record but worked out from each server's name during the search.
    if (qnscfgGetComputerID(0, nullptr, s->name.c_str()) == id) return s.get();
  }
  return nullptr;
}

QN_API _STask* comFindTaskId(u32 id) {
  std::lock_guard l(g_taskLock);
  for (auto& t : g_tasks) {
    if (t->id == id) {
      // The reference is added under the lock, before another thread can drop the record. The
      // caller returns it with comRefTask.
      ++t->refs;
      return t.get();
    }
  }
  return nullptr;
}

QN_API _STask* comFindTask(u32 task, u32 session) {
  std::lock_guard l(g_taskLock);
  for (auto& t : g_tasks) {
    // The session is part of the match because task numbers of different servers can be equal.
    if (t->task == task && t->session == session) {
      ++t->refs;
      return t.get();
    }
  }
  return nullptr;
}

QN_API void comRefTask(_STask* record, int delta) {
  if (!record) return;
  std::lock_guard l(g_taskLock);
  record->refs += delta;
  // A count of 0 alone frees nothing while the task is still listed.
  if (record->refs > 0 || !(record->flags & TASKREC_REMOVING)) return;
  // A record marked as removing but still waiting for its notice is not in this list. It is left
  // alone here, and dropTask frees it later.
  for (size_t i = 0; i < g_removedTasks.size(); ++i) {
    if (g_removedTasks[i].get() == record) {
      g_removedTasks.erase(g_removedTasks.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

QN_API u32 comLogin(u32* connection, _SComputer* server, u32* result, const char* user,
                    const char* group, const char* password) {
  u32 address = 0;
  {
    std::lock_guard l(g_serverLock);
    // No server given means the local one. Only the address is taken under this lock, which is
    // released before the request because an answer can take up to a minute.
    if (!server) server = localServer();
    if (server) address = server->address;
  }
  // The lists stay free while the login waits for its answer.
  MessageBody answer{};
  const u32 session = sclLogin(address ? &address : nullptr, user ? user : "", group ? group : "",
                               password ? password : "", answer.bytes);
  const u32 status = session ? 0 : plat::getLastError();
  if (result) *result = status;
  if (!session) return status ? status : RC_BAD_LOGIN;
  std::lock_guard l(g_serverLock);
  if (server) {
    // An older login of the same server is ended first. It has to happen before the fields below
    // are filled, since endLogin resets the flags and rights.
    if (server->connection && server->connection != session) endLogin(server);
    server->connection = session;
    server->flags |= COMPUTER_LOGGED_IN;
    // The names the server granted: an own login asks with none and is given an account's, and
    // the task rights are chosen by comparing these with a task's owner and group names.
    auto granted = [&answer](u32 offset, const char* asked) {
      const char* at = reinterpret_cast<const char*>(answer.bytes + offset);
      // The name field may be filled to its last byte without a closing zero, so the length is
      // bounded.
      const std::string name(at, ::strnlen(at, kLoginNameSize));
      return name.empty() ? std::string(asked ? asked : "") : name;
    };
    server->user = granted(kLoginUserName, user);
    server->group = granted(kLoginGroupName, group);
    server->loginTime = std::time(nullptr);
    std::memcpy(&server->os, answer.bytes + kLoginAnswerOsVersion, sizeof server->os);
    server->os.szCSDVersion[sizeof server->os.szCSDVersion - 1] = 0;
    server->serverVersion = answer.u32At(kLoginAnswerServerVersion);
    server->serverBuild = answer.u32At(kLoginAnswerServerBuild);
    server->definitionsTime = answer.u32At(kLoginAnswerDefinitionsTime);
    for (u32 i = 0; i < 3; ++i) server->rights[i] = answer.u32At(kLoginAnswerRights + 4 * i);
    server->accountFlags = answer.u32At(kLoginAnswerAccountFlags);
  }
  if (connection) *connection = session;
  return 0;
}

QN_API u32 comFarLogin(const u32* address, u32, const char* user, u32, const char* password,
                       void*) {
  // Address 0 would mean the local server to comLogin, so it is refused here.
  if (!address || !*address) return plat::kErrInvalidParameter;
  _SComputer* s;
  {
    std::lock_guard l(g_serverLock);
    // Search and insertion share one lock, so two threads cannot add the same server twice. The
    // new record stays even if the login fails, and the next attempt finds it.
    s = comFindServerAddr(reinterpret_cast<const u8*>(address));
    if (!s) {
      const u8* a = reinterpret_cast<const u8*>(address);
      s = addServer(*address, 0,
                    std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) +
                        "." + std::to_string(a[3]));
    }
  }
  return comLogin(nullptr, s, nullptr, user, "", password);
}

QN_API u32 Login(u32* session, _SComputer* server, bool quiet, u32* kind, void* owner) {
  if (kind) *kind = 0;
  std::string user, group, password;
  autologinCredentials(user, group, password);
  // The answer when no credentials are stored and no dialog can be shown. If a stored login was
  // tried and failed, its error takes this place.
  u32 r = ERROR_QN_CANCELLED;
  if (!user.empty()) {
    r = comLogin(session, server, nullptr, user.c_str(), group.c_str(), password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    if (r == 0) return 0;
  }
  const qn::shared::LoginDialog dialog = g_loginDialog.load();
  if (quiet || owner == nullptr || dialog == nullptr) return r;
  return dialog(session, server, owner);
}

QN_API u32 comLogout(u32 connection, _SComputer* server, u32) {
  std::lock_guard l(g_serverLock);
  // A server passed in wins over connection, which is then used only if that server has no login.
  if (!server) server = comFindServerConn(connection);
  if (server && server->connection) {
    endLogin(server);
    return 0;
  }
  if (!connection) return 0;
  // A session without a server record has no feed task or flags to reset, so only its tasks and
  // the login itself are ended.
  removeTasksOf(connection);
  return sclLogout(connection);
}

QN_API void comStopServer(_SComputer* server) {
  if (!server) return;
  std::lock_guard l(g_serverLock);
  // Ends the login only: the record stays in the list and can be logged in to again.
  endLogin(server);
}
