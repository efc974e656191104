/*
 * Answers task messages and direct calls from inside the process against one Core, which holds the
 * store, the unpacking module, the host pointer and a state code. start() loads the store and sets
 * the state to 0; handle() then passes each message by its id to the method that serves it, until
 * stop() sets the state to an error again. Host calls go through small wrappers under a shared
 * lock, so a thread that outlives the host gets a fallback value. The rights tests compare a
 * session's identity block with the owner properties kept in the task.
 */
#include "engine/tasks/tasks_server.h"

#include <cstring>

#include "core/checksums.h"
#include "core/initlog.h"
#include "engine/security/file_io.h"
#include "engine/security/security_server.h"
#include "engine/tasks/tasks_core.h"
#include "engine/tasks/tasks_file.h"
#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace qn::tasks {

// Case is ignored, so "secowner" is held to be an owner key just as "SecOwner" is.
bool isOwnerKey(std::string_view key) {
  for (std::string_view k : {"SecOwnerName", "SecGroupName", "SecOwner", "SecGroup", "SecOwnerUid"})
    if (plat::asciiIEquals(key, k)) return true;
  return false;
}

bool isResidentKey(std::string_view key) { return plat::asciiIEquals(key, "Uses_Qnrx"); }

// ---- resident start slot ----

bool ResidentSlot::take(u32 timeoutMs) {
  std::unique_lock l(m_);
  // The flag is tested again after each wake-up, and on a time-out the slot stays untaken. Because
  // a flag and not a held mutex marks the slot as taken, one thread may take it and another
  // release it.
  if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return free_; }))
    return false;
  free_ = false;
  return true;
}

void ResidentSlot::release() {
  std::lock_guard l(m_);
  free_ = true;
  // Waking one waiter is enough, since only one can take the slot.
  cv_.notify_one();
}

// ---- host access ----

void TasksServer::Core::cutHost() {
  // The exclusive lock waits for calls already inside the host to come back, so once this returns
  // no wrapper below touches the host again.
  std::unique_lock l(hostMutex_);
  host_ = nullptr;
}

// The shared lock lasts until the host call has returned, and many threads may hold it at once. A
// host call must not lead to cutHost() on the same thread, which would then wait for itself. Void
// methods pass an empty fallback, which leaves a plain return.
#define QN_WITH_HOST(fallback, call) \
  std::shared_lock l(hostMutex_);    \
  if (!host_) return fallback;       \
  return host_->call

bool TasksServer::Core::identity(u32 session, u8* out) {
  QN_WITH_HOST(false, identity(session, out));
}
bool TasksServer::Core::sameUser(u32 a, u32 b, bool withLinked) {
  QN_WITH_HOST(false, sameUser(a, b, withLinked));
}
u32 TasksServer::Core::linkedSession(u32 session) { QN_WITH_HOST(0u, linkedSession(session)); }
bool TasksServer::Core::isRemote(u32 session) { QN_WITH_HOST(false, isRemoteSession(session)); }
u32 TasksServer::Core::ownSession() { QN_WITH_HOST(0u, ownSession()); }
// An empty result stands for the server's own identity, so it cannot be the fallback: a late run
// would then act with the server's rights.
std::optional<plat::FsIdentity> TasksServer::Core::fsIdentity(u32 session) {
  // A run that starts while the server stops reaches nothing.
  QN_WITH_HOST((plat::FsIdentity{65534, 65534, {}}), fsIdentity(session));
}
void TasksServer::Core::send(const MessageBody& b) { QN_WITH_HOST(, sendToSession(b)); }
void TasksServer::Core::distribute(const MessageBody& b) { QN_WITH_HOST(, distribute(b)); }
void TasksServer::Core::distributeNow(const MessageBody& b) { QN_WITH_HOST(, distributeNow(b)); }
void TasksServer::Core::postDelayed(const MessageBody& b, u32 seconds) {
  QN_WITH_HOST(, postDelayed(b, seconds));
}
u32 TasksServer::Core::flags() { QN_WITH_HOST(0u, flags()); }
void TasksServer::Core::changeFlags(u32 set, u32 clear) { QN_WITH_HOST(, changeFlags(set, clear)); }
u32 TasksServer::Core::newHandle() { QN_WITH_HOST(0u, newHandle()); }
u32 TasksServer::Core::addrLocal() { QN_WITH_HOST(0u, addrLocal()); }
u32 TasksServer::Core::computerId() { QN_WITH_HOST(0u, computerId()); }
void TasksServer::Core::residentTask(u32& task, u32& owner) {
  // Cleared first, so the caller reads 0, 0 and not stale values when the host is gone.
  task = owner = 0;
  QN_WITH_HOST(, residentTask(task, owner));
}
void TasksServer::Core::setResidentTask(u32 task, u32 owner) {
  QN_WITH_HOST(, setResidentTask(task, owner));
}
#undef QN_WITH_HOST

// ---- rights ----

namespace {

std::string hashString(const u8* digest) {
  char text[33];
  aConvertHash128toString(digest, text);
  return text;
}

}  // namespace

// Session 0 is kept out of the restartingAs test, so a restartingAs of 0 matches no one. After the
// administrator test exactly one rights word counts, the first that fits of owner, group and
// others: an owner whose own word lacks a right does not get it through the others' word.
bool TasksServer::Core::holds(u32 session, COneTask& t, u32 rights) {
  if (flags() & kSrvSessionEnding) return true;
  if (session != 0 && session == restartingAs) return true;
  u8 id[kIdentitySize];
  if (!identity(session, id)) return false;
  if (plat::loadLe32(id + kIdAccountFlags) & kAccAdministrator) return true;
  u32 word;
  if (plat::asciiIEquals(hashString(id + kIdOwnerHash), t.property("SecOwner")))
    word = plat::loadLe32(id + kIdRightsOwner);
  else if (plat::asciiIEquals(hashString(id + kIdGroupHash), t.property("SecGroup")))
    word = plat::loadLe32(id + kIdRightsGroup);
  else
    word = plat::loadLe32(id + kIdRightsOthers);
  // All the asked bits must be there: rights 0x6 against a word of 0x4 leaves 0x4, which is not
  // 0x6, so the answer is false.
  return (word & rights) == rights;
}

std::string TasksServer::Core::fsUserText(u32 session) {
  // No identity of its own: the session acts with the server's rights.
  const auto fs = fsIdentity(session);
  return hexProperty(fs ? fs->uid : 0);
}

// Stricter than holds(): both the owner hash and the file-system user must match, and a task
// without SecOwnerUid is owned by no one. Administrators get no shortcut here, so callers test for
// them separately.
bool TasksServer::Core::owns(u32 session, COneTask& t) {
  const std::string fsUser = t.property("SecOwnerUid");
  u8 id[kIdentitySize];
  return !fsUser.empty() && identity(session, id) &&
         plat::asciiIEquals(hashString(id + kIdOwnerHash), t.property("SecOwner")) &&
         fsUser == fsUserText(session);
}

// One bit of the mask is enough, unlike in holds(), which needs them all.
bool TasksServer::Core::accountAny(u32 session, u32 mask) {
  u8 id[kIdentitySize];
  return identity(session, id) && (plat::loadLe32(id + kIdAccountFlags) & mask);
}

// Zero is ruled out first, because linkedSession() can answer 0, which would otherwise equal an
// unset other. The link is asked from both sides, so it counts even if only one session names the
// other.
bool TasksServer::Core::selfOrLinked(u32 session, u32 other) {
  return other != 0 &&
         (other == session || linkedSession(session) == other || linkedSession(other) == session);
}

// A run session of 0 means the task is prepared for no one. This is the gate for feed() and
// countChecked().
bool TasksServer::Core::preparedFor(COneTask& t, u32 session) {
  u32 run = t.runSession();
  return run != 0 && (selfOrLinked(session, run) || sameUser(session, run, true));
}

bool TasksServer::Core::resident(COneTask& t) { return !t.property("Uses_Qnrx").empty(); }

// ---- property operations ----

u32 TasksServer::Core::propertyOp(MessageBody& b) {
  auto t = store->find(b.handle());
  if (!t) return plat::kErrInvalidParameter;
  // One message word carries both the operation, under the mask, and option flags such as 0x100 in
  // the remaining bits.
  u32 sub = b.subCommand() & kTaskOpSubCommandMask;
  u32 opFlags = b.subCommand() & ~kTaskOpSubCommandMask;
  std::string name(b.text(kPropertyName, kPropertyNameSize));
  std::string value(b.text(kPropertyValue, kPropertyValueSize));
  // A value that would fill the field is cut to one byte less than its size.
  auto putValue = [](MessageBody& m, std::string_view v) {
    m.setText(kPropertyValue, kPropertyValueSize, v.substr(0, kPropertyValueSize - 1));
  };

  // The three writing operations must pass these tests in this order, so a caller without the lock
  // gets the sharing violation whatever key it names. Reading operations go straight to the
  // switch.
  if (sub == kPropertySet || sub == kPropertyDelete || sub == kPropertyAdd) {
    if (!selfOrLinked(b.session(), t->lockingSession())) return plat::kErrSharingViolation;
    // The owner keys decide the rights test; only a change of owner, with its right, sets them.
    if (isOwnerKey(name)) return RC_ACCESS_DENIED;
    // The owner's runs act on what the task says with the owner's rights, an administrator's
    // with the server's: a lock alone lets no one else choose that.
    if (!owns(b.session(), *t) && !accountAny(b.session(), kAccAdministrator))
      return RC_ACCESS_DENIED;
    // A resident task checks every user's files with the server's rights: what it does, and
    // whether it stays resident, is the administrators' to change, as making one is.
    if (resident(*t) && !accountAny(b.session(), kAccAdministrator)) return RC_ACCESS_DENIED;
    // A task the resident monitor runs acts with the server's rights: only an administrator
    // makes one.
    if (sub != kPropertyDelete && isResidentKey(name) && !value.empty() &&
        !accountAny(b.session(), kAccAdministrator))
      return RC_ACCESS_DENIED;
  }
  switch (sub) {
    case kPropertySet:
    case kPropertyAdd:
      if (name.empty() || name.find('=') != std::string::npos) return plat::kErrInvalidParameter;
      return sub == kPropertySet ? t->setProperty(name, value) : t->addProperty(name, value);
    case kPropertyGet:
      putValue(b, t->property(name));
      return 0;
    case kPropertyDelete:
      // With flag 0x100 the name is a prefix, and an empty one would fit every key.
      if (name.empty()) return plat::kErrInvalidParameter;
      if (opFlags & 0x100)
        t->removePropertyPrefix(name, isOwnerKey);
      else
        t->removeProperty(name);
      return 0;
    case kPropertyEnumerate: {
      // The pairs are copied out before anything is sent, so no host call happens from inside the
      // walk over the properties.
      std::vector<std::pair<std::string, std::string>> entries;
      t->forEachProperty([&](std::string_view k, std::string_view v) {
        entries.emplace_back(std::string(k), std::string(v));
      });
      for (const auto& [k, v] : entries) {
        // Each answer starts as a copy of the request and so keeps its session and handle. The
        // returned kNoMoreItems ends the series, and is the whole answer for a task with no
        // properties.
        MessageBody e = b;
        e.setText(kPropertyName, kPropertyNameSize, k);
        putValue(e, v);
        send(e);
      }
      return kNoMoreItems;
    }
    default:
      return plat::kErrInvalidParameter;
  }
}

// ---- rights question and update check ----

u32 TasksServer::Core::validateRights(MessageBody& b) {
  // With a handle the question is about that task and needs all the rights; an unknown task gets
  // the same denial as a missing right. Handle 0 asks about the account alone, where one matching
  // bit is enough: for rights 0x6, an account flag of 0x2 passes.
  u32 rights = b.param();
  u32 session = b.session();
  if (b.handle() != 0) {
    auto t = store->find(b.handle());
    return t && holds(session, *t, rights) ? 0 : RC_ACCESS_DENIED;
  }
  if (flags() & kSrvSessionEnding) return 0;
  return accountAny(session, rights | kAccAdministrator) ? 0 : RC_ACCESS_DENIED;
}

u32 TasksServer::Core::taskUpdate(MessageBody& b) {
  // Only the update program, under its own account, has a file it fetched checked, and only
  // inside its working folder: the answer tells whether a file exists and reads.
  u8 id[kIdentitySize];
  if (!identity(b.session(), id) || !security::isSpecialUserIdentity(id)) return RC_ACCESS_DENIED;
  std::string path(b.text(kUpdatePath, kUpdatePathSize));
  if (!security::regularFileInside(path, cfg.updateFolder)) return plat::kErrAccessDenied;
  // The parsed blocks are dropped; only the code matters, such as 0 for a well-formed file or 13
  // for a damaged one.
  std::vector<PropertyBlock> blocks;
  return readTasksFile(path, blocks);
}

// ---- the server ----

TasksServer::TasksServer(TasksConfig config, TasksHost& host)
    : core_(std::make_shared<Core>(std::move(config), host)) {}

// After an earlier stop() the store is already gone, so this second pass stops no tasks and saves
// nothing.
TasksServer::~TasksServer() { stop(); }

u32 TasksServer::start() {
  Core& c = *core_;
  c.packCount = c.cfg.packModule.empty() ? 0 : c.packs.load(c.cfg.packModule, c.cfg.serverInstance);
  qnscfgWriteInitFile(INITLOG_PACKERS, c.packCount);
  try {
    c.store = std::make_unique<CTasks>(c.cfg.files, [&c] { return c.newHandle(); });
  } catch (...) {
    // With this state handle() refuses every message but the stop notice, and so never reaches the
    // store that was not made.
    c.state = plat::kErrNotEnoughMemory;
    return c.state;
  }
  u32 rc = c.store->load();
  // A damaged file was set aside: serve an empty store rather than refuse every request.
  c.state = 0;
  return rc;
}

void TasksServer::stop() {
  // The order matters. Runs are stopped and the tasks saved while host and store are both there;
  // the state changes before either goes, so handle() turns later task messages away before they
  // could reach them.
  Core& c = *core_;
  if (c.store) {
    c.stopAll();
    c.store->save();
  }
  c.state = plat::kErrNotSupported;
  c.cutHost();
  c.store.reset();
  c.packs.close();
  c.packCount = 0;
}

CTasks* TasksServer::store() { return core_->store.get(); }
const PackLibrary& TasksServer::packs() const { return core_->packs; }
u32 TasksServer::packCount() const { return core_->packCount; }

void TasksServer::setFileActionHandler(std::function<u32(MessageRecord&)> handler) {
  core_->fileActions = std::move(handler);
}

bool TasksServer::holdsRight(u32 session, u32 task, u32 rights) {
  Core& c = *core_;
  auto t = c.state == 0 && c.store ? c.store->find(task) : nullptr;
  return t && c.holds(session, *t, rights);
}

bool TasksServer::refersTo(u32 session) {
  Core& c = *core_;
  if (c.state != 0 || !c.store) return false;
  // Deleted tasks count too for as long as the store still lists them.
  for (const auto& t : c.store->all())
    if (t->runSession() == session || t->lockingSession() == session) return true;
  return false;
}

u32 TasksServer::feed(u32 session, u32 task, const std::string& name, u32 tag, int fd) {
  Core& c = *core_;
  if (c.state != 0) return c.state;
  if (c.flags() & kSrvServerStopping) return plat::kErrNotReady;
  // Holding the pointer keeps the task alive through the call, even if a save drops it from the
  // store meanwhile.
  const std::shared_ptr<COneTask> t = c.store->find(task);
  if (!t) return plat::kErrNotSupported;
  if (!c.preparedFor(*t, session)) return plat::kErrSharingViolation;
  // The caller waits for the results in any case: its thread walks the object.
  if (const auto job = t->job(); job && job->WalkFedNow({name, tag, session, fd})) return 0;
  // The walk may take it after the feed has ended: by its name.
  return t->feed({name, tag, session});
}

u32 TasksServer::countChecked(u32 session, u32 task, u32 objects, u64 bytes) {
  Core& c = *core_;
  if (c.state != 0) return c.state;
  const std::shared_ptr<COneTask> t = c.store->find(task);
  if (!t) return plat::kErrNotSupported;
  if (!c.preparedFor(*t, session)) return plat::kErrSharingViolation;
  const auto job = t->job();
  // A task with no job and a job that does not take the count give the same answer.
  return job && job->CountChecked(objects, bytes) ? 0 : plat::kErrNotReady;
}

u32 TasksServer::handle(MessageRecord& r) {
  Core& c = *core_;
  MessageBody& b = r.body;
  // The stop notice reaches the clients whatever state the store is in.
  if (b.id() == MSG_STOP_CLIENTS) {
    c.stopClients();
    return 0;
  }
  if (c.state != 0) return c.state;
  if (c.flags() & kSrvServerStopping) return 0;
  switch (b.id()) {
    case MSG_TASK_OP:
      return c.taskOp(b);
    case MSG_TASK_SAVE:
      return c.store->save();
    case MSG_TASK_UPDATE:
      return c.taskUpdate(b);
    case MSG_SESSION_CLOSED:
      c.sessionClosed(b.session());
      return 0;
    case MSG_TASK_PROPERTY:
      return c.propertyOp(b);
    case MSG_RESULTS_CLOSE:
      // With no module bound there is nothing to close, so the answer is 0.
      return c.packs.bound() ? c.packs.api().qnunpackResultsClose(b.handle()) : 0;
    case MSG_FILE_ACTION:
      return c.fileActions ? c.fileActions(r) : plat::kErrNotSupported;
    case MSG_VALIDATE_RIGHTS:
      return c.validateRights(b);
    default:
      return RC_UNKNOWN_MESSAGE;
  }
}

}  // namespace qn::tasks
