/*
 * Runs the integrity database module behind the engine table. opInit loads and binds the module,
 * opens the database through a CIntegrity and stores that in gEngine; the database calls then take
 * their own shared_ptr from current() and run without the engine lock. The object's State is
 * shared with the maintenance thread, whose finished pass sets the ready flag that these calls
 * test first. opClose takes the object out of gEngine, waits for running calls, ends the thread,
 * closes the database and unloads the module only if nobody is left inside.
 */
#include "engine/integrity/integrity_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <type_traits>

#include "core/files.h"
#include "core/ini.h"
#include "core/module_names.h"
#include "core/path_no_links.h"
#include "core/server_cfg.h"
#include "core/temp_files.h"
#include "core/threads.h"
#include "engine/integrity/integrity_repair.h"
#include "engine/scan/object_access.h"
#include "platform/win/byte_order.h"
#include "platform/win/profile.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace qn::integrity {

namespace {

constexpr char kDefaultModule[] = "QnIntegDb.dll";
constexpr u32 kNoticeLength = 36;
constexpr u32 kThreadStopMs = 5000;

u32 errnoResult() { return plat::win32FromErrno(errno); }

}  // namespace

// An entry point added to the struct must be added here and in the binder too; left out here, a
// null pointer would pass as complete.
bool IntegrityDbApi::complete() const {
  return dbfInitialize && dbfClose && dbfInitializeDatabase && dbfCloseDatabase && dbfGetSize &&
         dbfMaintenance && dbfScan && dbfScanDeleted && dbfIgnore && dbfIsHere &&
         dbfGetRepairData && dbfSetRepaired;
}

bool bindIntegrityDbApi(const plat::Module& module, IntegrityDbApi& out) {
  out = {};
  // The pointer type is taken from the struct member, so a name bound to the wrong member still
  // compiles.
  auto bind = [&module](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(module.symbol(name));
  };
  bind(out.dbfInitialize, "dbfInitialize");
  bind(out.dbfClose, "dbfClose");
  bind(out.dbfInitializeDatabase, "dbfInitializeDatabase");
  bind(out.dbfCloseDatabase, "dbfCloseDatabase");
  bind(out.dbfGetSize, "dbfGetSize");
  bind(out.dbfMaintenance, "dbfMaintenance");
  bind(out.dbfScan, "dbfScan");
  bind(out.dbfScanDeleted, "dbfScanDeleted");
  bind(out.dbfIgnore, "dbfIgnore");
  bind(out.dbfIsHere, "dbfIsHere");
  bind(out.dbfGetRepairData, "dbfGetRepairData");
  bind(out.dbfSetRepaired, "dbfSetRepaired");
  if (out.complete()) return true;
  out = {};
  return false;
}

std::string integrityModulePath(const std::string& setting) {
  // Blanks go first, so that quotes stand at the very ends when the value is unquoted.
  std::string_view trimmed = setting;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
    trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
    trimmed.remove_suffix(1);
  std::string name(plat::profileValueUnquoted(trimmed));
  if (name.empty()) return {};
  // Only the last dot counts: "QnIntegDb.dll" becomes "QnIntegDb.so" and "db" becomes "db.so",
  // while "db.v2" already has an extension and is kept.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos)
    name += ".so";
  else if (plat::asciiIEquals(std::string_view(name).substr(dot), ".dll"))
    name.replace(dot, std::string::npos, ".so");
  return programFolderModule(name);
}

IntegrityHost serverIntegrityHost(std::function<void(const MessageBody&)> distribute) {
  IntegrityHost h;
  h.distribute = std::move(distribute);
  // Without a server configuration the notices carry address 0.
  h.addrLocal = [] { return globalServerCfg ? globalServerCfg->addrLocal : 0u; };
  h.integrityUsed = [] { return qnscfgIsFlags(SrvFlag::IntegrityUsed); };
  h.markIntegrityUsed = [] {
    qnscfgSetFlags(SrvFlag::IntegrityUsed);
    qnscfgWriteProfileString("Server", "IntegrityUsed", "1");
  };
  return h;
}

// ---- CIntegrity ----

struct CIntegrity::State {
  IntegrityDbApi api;
  IntegrityHost host;
  std::mutex databaseLock;  // around opening and closing the database
  std::mutex flagsLock;     // the flags below that scans and actions change
  // Starts as the host's answer and is set by the first accepted change, so the host is asked to
  // mark the use at most once per object.
  bool integrityUsedKnown = false;
  // Holds from the opening of a new database until the first scan after a skipped scanDeleted().
  bool createdNew = false;
  bool skippedPass = false;
  bool emptyMessageSent = false;
  // Written by the maintenance thread and read by the calls without a lock, hence atomic.
  std::atomic<bool> ready{false};
  // True at first, so closing an object that was never opened reports no thread left in the
  // module.
  std::atomic<bool> threadEnded{true};
  QNTHREAD thread = 0;

  void notice(u32 id, bool withStatus) {
    if (!host.distribute) return;
    MessageBody b = MessageBody::request(id, kNoticeLength);
    if (withStatus) b.setStatus(1);
    b.setU32(kBodyData, host.addrLocal ? host.addrLocal() : 0);
    host.distribute(b);
  }
};

namespace {

// The maintenance thread: one pass over the database, then the engine is ready.
u32 maintenanceThread(SThreadStart* start) {
  // The parameter is a heap copy of the shared_ptr, which this thread now owns. Holding State
  // through it keeps the function pointers and flags alive even if the CIntegrity is destroyed
  // first.
  auto* holder = static_cast<std::shared_ptr<CIntegrity::State>*>(start->parameter);
  std::shared_ptr<CIntegrity::State> s = std::move(*holder);
  delete holder;
  u32 rc = s->api.dbfMaintenance(nullptr, nullptr, 1, start);
  // The pass's result does not matter here, only whether it was told to stop: a stopped pass
  // neither opens the engine for calls nor sends the notice.
  if (start->run && start->run->load()) {
    s->ready = true;
    s->notice(MSG_INTEGRITY_MAINTAINED, false);
  }
  // Set after the last call into the module, because close() reports this flag as leave to unload
  // it.
  s->threadEnded = true;
  return rc == RC_NOT_IN_DB ? 0 : rc;
}

}  // namespace

CIntegrity::CIntegrity(const IntegrityDbApi& api, IntegrityHost host)
    : state_(std::make_shared<State>()) {
  state_->api = api;
  state_->host = std::move(host);
  state_->integrityUsedKnown = state_->host.integrityUsed && state_->host.integrityUsed();
}

CIntegrity::~CIntegrity() { close(); }

u32 CIntegrity::open() {
  State& s = *state_;
  {
    std::lock_guard lock(s.databaseLock);
    u8 created = 0;
    // A failure here returns before any thread exists, so there is nothing to undo.
    if (u32 rc = s.api.dbfInitializeDatabase(&created)) return rc;
    std::lock_guard flags(s.flagsLock);
    s.createdNew = created != 0;
  }
  // Must be cleared before the thread starts: cleared afterwards, it could overwrite the "ended"
  // of a very quick pass, and the module would then never be unloaded.
  s.threadEnded = false;
  auto* holder = new std::shared_ptr<State>(state_);
  s.thread = tBeginThread(maintenanceThread, THREAD_KIND_CHECK_DATABASE, holder, 1, 0);
  if (!s.thread) {
    // Read first, since the cleanup below may change the last error.
    const u32 rc = plat::getLastError();
    delete holder;
    s.threadEnded = true;
    std::lock_guard lock(s.databaseLock);
    s.api.dbfCloseDatabase();
    // An error code of 0 would read as success, so it is replaced.
    return rc ? rc : plat::kErrNotEnoughMemory;
  }
  return 0;
}

bool CIntegrity::close() {
  State& s = *state_;
  if (s.thread) tEndThread(&s.thread, kThreadStopMs);
  // Cleared after the thread was told to end; earlier, a pass finishing in between could set it
  // again.
  s.ready = false;
  std::lock_guard lock(s.databaseLock);
  if (s.api.dbfCloseDatabase) s.api.dbfCloseDatabase();
  // False means the wait ran out and the thread may still be executing module code.
  return s.threadEnded;
}

bool CIntegrity::ready() const { return state_->ready; }

bool CIntegrity::createdNew() const {
  std::lock_guard lock(state_->flagsLock);
  return state_->createdNew;
}

u32 CIntegrity::scan(const ObjectView& object, ScanResultBlock* result, u32 flagsEngine) {
  State& s = *state_;
  if (!s.ready) return RC_INTEGRITY_UNAVAILABLE;
  if (!object.access) return RC_NOT_FOR_ENGINE;
  {
    // Ends the new-database state. With createdNew set, scanDeleted() skips its work and sets
    // skippedPass; the next scan clears both, and the scanDeleted() after that reaches the module.
    // The lock is dropped before the scan itself, so scans do not wait for each other here.
    std::lock_guard lock(s.flagsLock);
    if (s.skippedPass) s.skippedPass = s.createdNew = false;
  }
  return s.api.dbfScan(const_cast<ObjectAccess*>(object.access), result, flagsEngine);
}

u32 CIntegrity::scanDeleted(const char* area, char* listFile, EngineExistsFn exists,
                            EngineGetFileDataFn getFileData) {
  State& s = *state_;
  if (!s.ready) return RC_INTEGRITY_UNAVAILABLE;
  {
    // A database made anew knows no files yet: none of them can have been deleted.
    std::lock_guard lock(s.flagsLock);
    if (s.createdNew) {
      s.skippedPass = true;
      // The caller gets an empty list rather than whatever the buffer held.
      if (listFile) listFile[0] = 0;
      return 0;
    }
  }
  return s.api.dbfScanDeleted(area, listFile, tempPrefix().c_str(), reinterpret_cast<void*>(exists),
                              reinterpret_cast<void*>(getFileData));
}

u32 CIntegrity::dbSize(u32* size) {
  if (!state_->ready) return RC_INTEGRITY_UNAVAILABLE;
  if (size) *size = state_->api.dbfGetSize();
  return 0;
}

u32 CIntegrity::ignore(const char* name) {
  if (!state_->ready) return RC_INTEGRITY_UNAVAILABLE;
  // The call wants a place for the earlier flags, but only accept() looks at them.
  u32 before = 0;
  return state_->api.dbfIgnore(name, 0, &before);
}

u32 CIntegrity::accept(const char* name) {
  State& s = *state_;
  if (!s.ready) return RC_INTEGRITY_UNAVAILABLE;
  u32 before = kIntegSaved;  // a path without a record is no accepted change
  const u32 rc = s.api.dbfIgnore(name, 1, &before);
  // Only a change that was not yet saved goes on; accepting the same path again ends here.
  if (rc != 0 || (before & kIntegSaved)) return rc;
  bool mark = false, announce = false;
  {
    std::lock_guard lock(s.flagsLock);
    // Both decisions are taken and recorded under one lock, so of two simultaneous accepts only
    // one marks and only one announces.
    if (!s.integrityUsedKnown) mark = s.integrityUsedKnown = true;
    if (s.createdNew && !s.emptyMessageSent) announce = s.emptyMessageSent = true;
  }
  // The host's callbacks run outside the lock, as they may write the ini file or send to the
  // sessions.
  if (mark && s.host.markIntegrityUsed) s.host.markIntegrityUsed();
  if (announce) s.notice(MSG_EMPTY_INTEGRITY, true);
  return rc;
}

bool CIntegrity::isKnown(const char* name) {
  return state_->ready && state_->api.dbfIsHere(name) == 0;
}

// Rebuilds the stored content in a scratch file first and touches the target only after the
// rebuilt copy matched the saved size and checksum. RC_UNCHANGED means the content was already
// right; attributes and database record are then still brought up to date.
u32 CIntegrity::repair(ScanObject* object) {
  State& s = *state_;
  if (!s.ready) return RC_INTEGRITY_UNAVAILABLE;
  if (!object || !object->name) return plat::kErrInvalidParameter;
  const char* name = object->name;
  u8 fp[kFingerprintBytes] = {};
  u32 rc = s.api.dbfGetRepairData(name, fp);
  // A file without saved data counts as done and is not even opened.
  if (rc == RC_NO_REPAIR_DATA) return 0;
  if (rc) return rc;
  char scratchName[260] = {};
  if ((rc = aCreateTempName(scratchName, tempPrefix().c_str()))) return rc;
  // There is no O_CREAT: the file must already exist under the temporary name, and a link in its
  // place is refused.
  const int scratch = ::open(scratchName, O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  // Read and written in place: the file keeps its inode, so its owner, ACL, links and birth
  // time (which the fingerprint compares) stay as they were. Reached without a link anywhere on
  // the way: a folder swapped for one since the file was reported leads nowhere.
  plat::File targetFile;
  const u32 opened = qn::openFileNoLinks(name, O_RDWR | O_NOCTTY | O_NONBLOCK, targetFile);
  const int target = targetFile.fd();
  struct stat st {};
  if (scratch < 0) {
    rc = errnoResult();
  } else if (opened != 0) {
    rc = opened;
  } else if (::fstat(target, &st) != 0 || !S_ISREG(st.st_mode)) {
    rc = plat::kErrAccessDenied;
  } else if (object->identity.known && fileIdentityOf(target) != object->identity) {
    // Not the file the repair was decided on (swapped or written since): left alone.
    rc = RC_OBJECT_CHANGED;
  } else {
    // The repair methods allocate buffers and may throw; an exception leaving this function would
    // skip the closing and deletion of the scratch file.
    try {
      rc = runRepairMethods(target, scratch, fp);
    } catch (...) {
      rc = RC_REPAIR_FAILED;
    }
  }
  if (rc == 0 || rc == RC_UNCHANGED) {
    // The copy goes first and the cut second. If the stored size is 1000 and the target has 1500
    // bytes, the first 1000 are overwritten and ftruncate drops the other 500. Both descriptors
    // are rewound because the methods left the scratch position at its end.
    if (rc == 0 && (::lseek(scratch, 0, SEEK_SET) != 0 || ::lseek(target, 0, SEEK_SET) != 0 ||
                    aCopyPartOfFile(target, scratch, plat::loadLe32(fp + kFpSize)) != 0 ||
                    ::ftruncate(target, plat::loadLe32(fp + kFpSize)) != 0 || ::fsync(target) != 0))
      rc = RC_REPAIR_FAILED;
    // The file's times stay; its read-only attribute becomes the stored one.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(target, times);
    // With the read-only bit stored, 0644 becomes 0444; without it, 0444 becomes 0644. Only the
    // owner gets write permission back, and the other bits stay.
    mode_t mode = st.st_mode & 07777;
    if (plat::loadLe32(fp + kFpAttributes) & 0x1)
      mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
    else
      mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777)) ::fchmod(target, mode);
    // Tested again because the copy back may have failed; the database must not record such a file
    // as repaired.
    if (rc == 0 || rc == RC_UNCHANGED) {
      if (u32 done = s.api.dbfSetRepaired(name)) rc = done;
    }
  }
  if (scratch >= 0) ::close(scratch);
  aDeleteFile(scratchName, true, false);
  return rc;
}

// ---- the engine's entry points ----

namespace {

struct Engine {
  std::mutex lock;
  // Kept across closing and opening: each init hands a copy to the new object.
  IntegrityHost host;
  plat::Module module;
  IntegrityDbApi api;
  std::shared_ptr<CIntegrity> integrity;
} gEngine;

// The copy keeps the object alive for the length of one call and is what opClose() counts, so
// callers must hold it until they have left the module.
std::shared_ptr<CIntegrity> current() {
  std::lock_guard lock(gEngine.lock);
  return gEngine.integrity;
}

u32 opInit() {
  std::lock_guard lock(gEngine.lock);
  char setting[261] = {};
  qnscfgGetProfileString("Server", "DbfEngine", kDefaultModule, setting, sizeof setting);
  const std::string path = integrityModulePath(setting);
  plat::Module module = path.empty() ? plat::Module() : plat::Module(path);
  IntegrityDbApi api;
  if (!module.loaded() || !bindIntegrityDbApi(module, api)) return RC_DB_OPEN;
  if (api.dbfInitialize() != 0) return RC_DB_OPEN;
  // A host set without integrityUsed is taken as incomplete: the server's own callbacks are used,
  // with only its distribute kept.
  IntegrityHost host =
      gEngine.host.integrityUsed ? gEngine.host : serverIntegrityHost(gEngine.host.distribute);
  auto integrity = std::make_shared<CIntegrity>(api, std::move(host));
  if (u32 rc = integrity->open()) {
    // The destructor still calls into the module to close the database, so the object has to go
    // before dbfClose.
    integrity.reset();
    api.dbfClose();
    return rc;
  }
  gEngine.module = std::move(module);
  gEngine.api = api;
  gEngine.integrity = std::move(integrity);
  return 0;
}

u32 opClose() {
  std::shared_ptr<CIntegrity> integrity;
  {
    std::lock_guard lock(gEngine.lock);
    // From here current() returns null and new calls answer that the engine is unavailable, while
    // the lock is free during the wait.
    integrity = std::move(gEngine.integrity);
  }
  if (!integrity) return 0;
  // Calls already inside the engine finish before the module goes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadStopMs);
  // A count of 1 means only this function holds the object. The maintenance thread holds State,
  // not the object, so it never shows in this count and is covered by close() instead.
  while (integrity.use_count() > 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool idle = integrity.use_count() == 1;
  const bool ended = integrity->close();
  integrity.reset();
  std::lock_guard lock(gEngine.lock);
  if (gEngine.api.dbfClose) gEngine.api.dbfClose();
  gEngine.api = {};
  // A thread still inside the module keeps it loaded.
  if (ended && idle) gEngine.module.free();
  return 0;
}

// The same stateless token for every session.
u32 opOpenSession(EngineHandle* handle) {
  static const int token = 0;
  *handle = reinterpret_cast<EngineHandle>(&token);
  return 0;
}
u32 opCloseSession(EngineHandle) { return 0; }

u32 opScan(const ObjectView& object, ScanResultBlock* result, EngineHandle, u32 flagsEngine) {
  auto i = current();
  return i ? i->scan(object, result, flagsEngine) : RC_INTEGRITY_UNAVAILABLE;
}
u32 opScanDeleted(const char* area, char* listFile, EngineExistsFn exists,
                  EngineGetFileDataFn getFileData) {
  auto i = current();
  return i ? i->scanDeleted(area, listFile, exists, getFileData) : RC_INTEGRITY_UNAVAILABLE;
}
u32 opRepair(ScanObject* object, RepairRequest*) {
  auto i = current();
  return i ? i->repair(object) : RC_INTEGRITY_UNAVAILABLE;
}
u32 opDbSize(u32* size) {
  auto i = current();
  return i ? i->dbSize(size) : RC_INTEGRITY_UNAVAILABLE;
}
u32 opIgnore(const char* name) {
  auto i = current();
  return i ? i->ignore(name) : RC_INTEGRITY_UNAVAILABLE;
}
u32 opAccept(const char* name) {
  auto i = current();
  return i ? i->accept(name) : RC_INTEGRITY_UNAVAILABLE;
}
u8 opIsKnown(const char* name) {
  auto i = current();
  return i && i->isKnown(name) ? 1 : 0;
}

EngineOps makeOps() {
  EngineOps ops;
  ops.EngineInit = opInit;
  ops.EngineClose = opClose;
  ops.EngineOpenSession = opOpenSession;
  ops.EngineCloseSession = opCloseSession;
  ops.EngineScan = opScan;
  ops.EngineScanDeleted = opScanDeleted;
  ops.EngineRepair = opRepair;
  ops.EngineGetDbSize = opDbSize;
  ops.EngineIgnoreChange = opIgnore;
  ops.EngineAcceptChange = opAccept;
  ops.EngineIsKnown = opIsKnown;
  return ops;
}

}  // namespace

const EngineOps& integrityEngineOps() {
  // Built once on first use; the reference stays valid for the rest of the program.
  static const EngineOps ops = makeOps();
  return ops;
}

// Takes effect at the next EngineInit, since a running engine works with its own copy.
void setIntegrityHost(IntegrityHost host) {
  std::lock_guard lock(gEngine.lock);
  gEngine.host = std::move(host);
}

}  // namespace qn::integrity
