// Task operations (MSG_TASK_OP) with their rights, the task run thread, stops, ended sessions,
// the stop of all clients and the tasks due at start.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "core/checksums.h"
#include "core/initlog.h"
#include "engine/tasks/tasks_core.h"
#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace qn::tasks {
namespace {

constexpr u32 kTimeout = 1460;
constexpr u32 kGuiStartAutomatically = 0x4;
constexpr u32 kGuiRunsWithoutClient = 0x8;
constexpr u32 kListResidentTasks = 0x100000;
constexpr u32 kDeleteByPrefix = 0x100;
constexpr u32 kStateName = 12, kStateNameSize = 260, kStateIdentity = 272;

using Core = TasksServer::Core;

u32 now() { return static_cast<u32>(std::time(nullptr)); }

std::string lowerText(std::string_view s) { return plat::asciiLower(s); }

std::string digestString(const std::string& text) {
  u8 digest[16];
  aGenerateHash128(text.data(), static_cast<u32>(text.size()), digest);
  char out[33];
  aConvertHash128toString(digest, out);
  return out;
}

NewTaskOwner ownerOf(const u8* id) {
  NewTaskOwner o;
  auto text = [id](u32 at) {
    const char* p = reinterpret_cast<const char*>(id + at);
    return std::string(p, strnlen(p, 32));
  };
  o.user = text(kIdUser);
  o.group = text(kIdGroup);
  char hash[33];
  aConvertHash128toString(id + kIdOwnerHash, hash);
  o.ownerHash = hash;
  aConvertHash128toString(id + kIdGroupHash, hash);
  o.groupHash = hash;
  return o;
}

void setOwnerProperties(COneTask& t, const NewTaskOwner& o) {
  t.setProperty("SecOwnerName", o.user);
  t.setProperty("SecGroupName", o.group);
  t.setProperty("SecOwner", o.ownerHash);
  t.setProperty("SecGroup", o.groupHash);
  t.setProperty("SecOwnerUid", o.fsUser);
}

// What a running job sees of its task.
class TaskView : public TaskRunView {
 public:
  TaskView(std::shared_ptr<Core> core, std::shared_ptr<COneTask> task)
      : core_(std::move(core)), task_(std::move(task)) {}

  u32 taskHandle() const override { return task_->handle(); }
  std::string property(std::string_view key) const override { return task_->property(key); }
  std::string propertyBlock() const override { return task_->snapshot().bytes(); }
  void setProperty(std::string_view key, std::string_view value) override {
    if (!isOwnerKey(key)) task_->setProperty(key, value);
  }
  bool paused() const override { return task_->has(kTaskPaused); }
  bool stopAsked() const override { return task_->has(kTaskStopAsked); }
  u32 takeFedObject(FedObject& out) override { return task_->takeFed(out); }
  bool waitFedObject(u32 timeoutMs) override { return task_->waitFed(timeoutMs); }
  void residentRunAccepted(u32 session) override {
    accepted_ = true;
    if (core_->cfg.writeResidentRun) core_->cfg.writeResidentRun(task_->property("TaskName"));
    core_->setResidentTask(task_->handle(), session);
    core_->changeFlags(kSrvResidentTaskRunning, 0);
    core_->slot.release();
  }
  void residentRunEnded() override {
    u32 task = 0, owner = 0;
    core_->residentTask(task, owner);
    if (task == task_->handle()) {
      core_->setResidentTask(0, 0);
      core_->changeFlags(0, kSrvResidentTaskRunning);
      if (!core_->keepResidentRun && core_->cfg.writeResidentRun) core_->cfg.writeResidentRun({});
    }
  }
  bool accepted() const { return accepted_; }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<COneTask> task_;
  std::atomic<bool> accepted_{false};
};

// A run's results wait until the run's state notice is out: a console opens the run's report when
// it hears that the run began, and the lines of results ahead of that notice would be lost.
class HeldResults {
 public:
  explicit HeldResults(std::weak_ptr<Core> core) : core_(std::move(core)) {}
  void send(const MessageBody& b) {
    std::unique_lock l(m_);
    if (!open_) {
      held_.push_back(b);
      return;
    }
    l.unlock();
    if (auto c = core_.lock()) c->send(b);
  }
  // Sends what was held, in order, and lets later results through.
  void open() {
    std::lock_guard l(m_);
    auto c = core_.lock();
    for (const MessageBody& b : held_)
      if (c) c->send(b);
    held_.clear();
    open_ = true;
  }

 private:
  std::weak_ptr<Core> core_;
  std::mutex m_;
  bool open_ = false;
  std::vector<MessageBody> held_;
};

struct RunContext {
  std::shared_ptr<Core> core;
  std::shared_ptr<COneTask> task;
  u32 session, tag, options;
  bool resident;  // the run holds the resident start slot until the monitor accepts it
  std::promise<u32> started;
};

u32 taskRunThread(SThreadStart* start) {
  std::unique_ptr<RunContext> ctx(static_cast<RunContext*>(start->parameter));
  Core& core = *ctx->core;
  COneTask& task = *ctx->task;
  auto view = std::make_unique<TaskView>(ctx->core, ctx->task);
  std::shared_ptr<ScanJob> job;
  auto held = std::make_shared<HeldResults>(ctx->core);
  u32 rc = plat::kErrNotEnoughMemory;
  try {
    ScanJobSetup setup;
    setup.task = view.get();
    setup.session = ctx->session;
    setup.tag = ctx->tag;
    setup.options = ctx->options;
    setup.fsIdentity = core.fsIdentity(ctx->session);
    setup.packs = core.packs.bound() ? &core.packs.api() : nullptr;
    setup.send = [held](const MessageBody& b) { held->send(b); };
    if (core.cfg.jobFactory) job = core.cfg.jobFactory(setup);
    if (job) rc = job->Start();
  } catch (...) {
    rc = RC_EXCEPTION;
  }
  if (rc == 0) {
    task.setJob(job);
    task.setFlags(kTaskRunning);
    core.notifyRunning(task, ctx->session);
  }
  held->open();
  ctx->started.set_value(rc);
  if (rc != 0) {
    if (ctx->resident) core.slot.release();
    return rc;
  }
  while (start->run->load()) {
    start->alive->store(now());
    if (job->WaitEnded(250)) break;
  }
  task.clearFlags(kTaskRunning);
  if (!(core.flags() & kSrvSessionEnding)) {
    // The run's session hears at once, after the run's last result, that the job has ended: its
    // client cleans the run itself rather than wait for the delayed clean below.
    MessageBody ended = MessageBody::request(MSG_TASK_CHANGED, kTaskChangedUsedLength, ctx->tag);
    ended.setSession(ctx->session);
    ended.setHandle(task.handle());
    core.writeState(task, ended);
    core.send(ended);
    // The clean's answer and notice tell every client that the run ended.
    MessageBody clean = MessageBody::request(MSG_TASK_OP, kTaskOpUsedLength, ctx->tag);
    clean.setSession(ctx->session);
    clean.setHandle(task.handle());
    clean.setSubCommand(TASK_OP_EXEC_CLEAN);
    core.postDelayed(clean, core.cfg.cleanDelaySeconds);
  }
  task.setJob(nullptr);
  job.reset();  // ends and joins whatever of the job still runs
  if (ctx->resident && !view->accepted()) core.slot.release();
  return 0;
}

}  // namespace

// ---- state record and notices ----

void Core::writeState(COneTask& t, MessageBody& b) {
  std::memset(b.bytes + kTaskChangedState, 0, kStateBlockSize);
  u8* s = b.bytes + kTaskChangedState;
  u32 run = t.runSession(), locking = t.lockingSession(), rf = t.runFlags();
  u32 f = 0;
  if (run) f |= kStatePrepared;
  if (locking && !run) f |= kStateLocked;
  if (rf & kTaskRunning) f |= kStateRunning;
  if (rf & kTaskPaused) f |= kStatePaused;
  if (rf & kTaskNew) f |= kStateNew;
  if (rf & kTaskDeleted) f |= kStateDeleted;
  if (rf & kTaskChanged) f |= kStateChanged;
  plat::storeLe32(s, t.handle());
  plat::storeLe32(s + 4, f);
  plat::storeLe32(s + 8, addrLocal());
  std::string name = t.property("TaskName");
  std::memcpy(s + kStateName, name.data(), std::min<size_t>(name.size(), kStateNameSize - 1));
  u32 who = run ? run : locking;
  if (who && !identity(who, s + kStateIdentity)) std::memset(s + kStateIdentity, 0, kIdentitySize);
}

void Core::notifyChanged(COneTask* t, u32 status, u32 session, const MessageBody* state) {
  MessageBody n = MessageBody::request(MSG_TASK_CHANGED, kTaskChangedUsedLength, 0);
  n.setStatus(status);
  n.setSession(session);
  n.setHandle(t ? t->handle() : 0);
  if (state)
    std::memcpy(n.bytes + kTaskChangedState, state->bytes + kTaskChangedState, kStateBlockSize);
  else if (t)
    writeState(*t, n);
  distribute(n);
}

void Core::notifyRunning(COneTask& t, u32 session) {
  MessageBody n = MessageBody::request(MSG_TASK_CHANGED, kTaskChangedUsedLength, 0);
  n.setSession(session);
  n.setHandle(t.handle());
  writeState(t, n);
  distributeNow(n);
}

// ---- MSG_TASK_OP ----

u32 Core::taskOp(MessageBody& b) {
  const u32 session = b.session();
  const u32 d8 = b.subCommand();
  const u32 sub = d8 & kTaskOpSubCommandMask;
  const u32 requested = b.handle();
  b.setId(MSG_TASK_CHANGED);
  b.setUsedLength(kTaskChangedUsedLength);
  if (sub > TASK_OP_PROVIDER_CONTINUE || sub == 7) return plat::kErrNotSupported;
  std::shared_ptr<COneTask> t = store->find(requested);
  if (!t && sub != TASK_OP_GET_NAMES && sub != TASK_OP_NEW) return plat::kErrNotSupported;

  // Rights test: a refusal is the whole answer.
  const bool res = t && resident(*t);
  const bool locked = t && t->lockingSession() != 0;
  const bool prepared = t && t->runSession() != 0;
  auto stopRight = [&](COneTask& task) {
    return preparedFor(task, session)
               ? holds(session, task, resident(task) ? kRightStopResident : kRightStop)
               : accountAny(session, kAccMayStopOthers);
  };
  switch (sub) {
    case TASK_OP_LOCK:
      // Unlocking a lock that someone else holds needs the right; the caller's flag bits choose
      // nothing.
      if (b.bytes[kTaskOpFlagByte] == 0 && t->lockingSession() != 0 &&
          !selfOrLinked(session, t->lockingSession()) && !holds(session, *t, kRightUnlock))
        return RC_ACCESS_DENIED;
      break;
    case TASK_OP_NEW:
      if (!accountAny(session, kAccMayCreate)) return RC_ACCESS_DENIED;
      break;
    case TASK_OP_COPY:
      if (locked) return plat::kErrSharingViolation;
      if (!accountAny(session, kAccMayCreate)) return RC_ACCESS_DENIED;
      // The copy is the session's own resident task: as setting Uses_Qnrx, an administrator's.
      if (res && !accountAny(session, kAccAdministrator)) return RC_ACCESS_DENIED;
      break;
    case TASK_OP_DELETE:
      if (locked || prepared) return plat::kErrSharingViolation;
      if (!holds(session, *t, kRightDelete)) return RC_ACCESS_DENIED;
      break;
    case TASK_OP_EXEC_PREPARE:
      if (locked || prepared) return plat::kErrSharingViolation;
      if (isRemote(session) && !holds(session, *t, kRightRemote)) return RC_ACCESS_DENIED;
      if (!holds(session, *t, res ? kRightPrepareResident : kRightPrepare)) return RC_ACCESS_DENIED;
      break;
    case TASK_OP_EXEC_START:
      if (res) {
        u32 running = 0, owner = 0;
        residentTask(running, owner);
        auto other = running && running != t->handle() ? store->find(running) : nullptr;
        if (other && !holds(session, *other, kRightStopResident)) {
          if (releaseFailedResident(*t, session))
            notifyChanged(t.get(), RC_ACCESS_DENIED, session, nullptr);
          return RC_ACCESS_DENIED;
        }
      }
      break;
    case TASK_OP_EXEC_STOP:
    case TASK_OP_PROVIDER_STOP:
      if (!stopRight(*t)) return RC_ACCESS_DENIED;
      break;
    case TASK_OP_EXEC_PAUSE:
    case TASK_OP_PROVIDER_PAUSE:
      if (!holds(session, *t, res ? kRightPauseResident : kRightPause)) return RC_ACCESS_DENIED;
      break;
    case TASK_OP_SET_OWNER:
      if (!holds(session, *t, kRightSetOwner)) return RC_ACCESS_DENIED;
      break;
    default:
      break;
  }

  u32 rc = 0;
  std::shared_ptr<COneTask> made;  // NEW and COPY
  switch (sub) {
    case TASK_OP_GET_NAMES: {
      bool residentsRun = flags() & kSrvResidentsStarted;
      for (const auto& task : store->all()) {
        if (task->has(kTaskDeleted)) continue;
        if ((hexValue(task->property("FlagsType")) & kTypeResident) && !(d8 & kListResidentTasks))
          continue;
        if (resident(*task) && !residentsRun) continue;
        if (!holds(session, *task, kRightList)) continue;
        MessageBody item = b;
        item.setStatus(0);
        item.setHandle(task->handle());
        writeState(*task, item);
        send(item);
      }
      rc = kNoMoreItems;
      break;
    }
    case TASK_OP_LOCK: {
      u32 run = t->runSession();
      if ((run && !selfOrLinked(session, run) && !sameUser(session, run, true)) ||
          t->has(kTaskRunning)) {
        rc = plat::kErrSharingViolation;
      } else if (b.bytes[kTaskOpFlagByte]) {
        u32 holder = t->lockingSession();
        if (holder && !selfOrLinked(session, holder))
          rc = plat::kErrSharingViolation;
        else
          t->setLockingSession(session);
      } else {
        t->setLockingSession(0);
      }
      break;
    }
    case TASK_OP_GET_INFO:
      break;
    case TASK_OP_FLUSH:
      rc = store->save(true);
      break;
    case TASK_OP_NEW:
    case TASK_OP_COPY: {
      u8 id[kIdentitySize] = {};
      identity(session, id);
      NewTaskOwner owner = ownerOf(id);
      owner.fsUser = fsUserText(session);
      if (sub == TASK_OP_NEW) {
        const u32 temporary = (d8 & kNewTaskTemporary) ? kTaskTemporary : 0;
        made = store->add(
            [&](u32 h) { return newTaskBlock(h, d8 & ~kNewTaskTemporary, owner, now()); },
            temporary | kTaskNew | kTaskChanged);
      } else {
        // Only the lasting bits of the source go over: the copy is not running or paused.
        PropertyBlock block = t->snapshot();
        made = store->add([&](u32) { return block; },
                          (t->runFlags() & kTaskTemporary) | kTaskNew | kTaskChanged);
        made->setProperty("RunCounter", hexProperty(0));
        made->setProperty("CreationTime", hexProperty(now()));
        made->setProperty("LastRunTime", hexProperty(0));
        setOwnerProperties(*made, owner);
      }
      writeState(*made, b);
      break;
    }
    case TASK_OP_DELETE:
      t->setFlags(kTaskDeleted);
      break;
    case TASK_OP_EXEC_PREPARE:
      t->setRunSession(session);
      break;
    case TASK_OP_EXEC_CLEAN:
      if (t->has(kTaskRunning))
        rc = plat::kErrInvalidParameter;
      else if (t->lockingSession())
        rc = plat::kErrSharingViolation;
      else
        t->setRunSession(0);
      break;
    case TASK_OP_EXEC_START:
      rc = startTask(t, session, b.tag(), d8);
      if (rc != 0 && res) releaseFailedResident(*t, session);
      break;
    case TASK_OP_EXEC_STOP:
      if (t->has(kTaskRunning)) stopTask(*t, true);
      break;
    case TASK_OP_EXEC_PAUSE:
      t->setFlags(kTaskPaused);
      if (res && cfg.residents.taskPause) cfg.residents.taskPause(t->handle());
      if (auto job = t->job()) job->Pause();
      break;
    case TASK_OP_EXEC_CONTINUE:
      t->clearFlags(kTaskPaused);
      if (res && cfg.residents.taskResume) cfg.residents.taskResume(t->handle());
      if (auto job = t->job()) job->Continue();
      break;
    case TASK_OP_FEED: {
      b.setId(MSG_TASK_OP);
      b.setUsedLength(kTaskOpUsedLength);
      if (!preparedFor(*t, session)) return plat::kErrSharingViolation;
      FedObject o{std::string(b.text(kTaskOpText, kTaskOpTextSize)), b.tag(), session};
      u32 fed = t->feed(std::move(o));
      return fed ? fed : plat::kErrSharingViolation;  // 32: the object was taken
    }
    case TASK_OP_SET_OWNER: {
      std::string owner(b.text(kTaskOpOwnerName, kTaskOpOwnerFieldSize));
      std::string group(b.text(kTaskOpGroupName, kTaskOpOwnerFieldSize));
      NewTaskOwner o{owner, group, digestString(lowerText(owner) + lowerText(group)),
                     digestString(lowerText(group))};
      setOwnerProperties(*t, o);
      break;
    }
    case TASK_OP_PROVIDER_STOP: {
      if (!cfg.residents.providerStop) {
        rc = plat::kErrNotSupported;
        break;
      }
      bool flag = false;
      rc = cfg.residents.providerStop(b.u32At(kTaskOpProvider), flag, b.bytes[kTaskOpFlagByte]);
      if (rc == 0 && flag) {
        if (t->has(kTaskRunning)) stopTask(*t, true);
        if (t->has(kTaskRunning))
          rc = plat::kErrInvalidParameter;
        else
          t->setRunSession(0);
      }
      break;
    }
    case TASK_OP_PROVIDER_PAUSE: {
      if (!cfg.residents.providerPause) {
        rc = plat::kErrNotSupported;
        break;
      }
      bool flag = false;
      rc = cfg.residents.providerPause(b.u32At(kTaskOpProvider), flag);
      if (rc == 0 && flag) {
        t->setFlags(kTaskPaused);
        if (cfg.residents.taskPause) cfg.residents.taskPause(t->handle());
      }
      break;
    }
    case TASK_OP_PROVIDER_CONTINUE:
      if (t->runSession() != session) {
        rc = plat::kErrSharingViolation;
      } else if (!cfg.residents.providerResume) {
        rc = plat::kErrNotSupported;
      } else if ((rc = cfg.residents.providerResume(b.u32At(kTaskOpProvider))) == 0) {
        t->clearFlags(kTaskPaused);
        if (cfg.residents.taskResume) cfg.residents.taskResume(t->handle());
      }
      break;
  }

  // A change to the stored tasks is on disk before its answer confirms it; an edit under a lock
  // is confirmed by the unlock. A temporary task is never on disk, so its changes write nothing.
  const bool stores = sub == TASK_OP_NEW || sub == TASK_OP_COPY || sub == TASK_OP_DELETE ||
                      sub == TASK_OP_SET_OWNER ||
                      (sub == TASK_OP_LOCK && b.bytes[kTaskOpFlagByte] == 0);
  if (rc == 0 && stores) rc = store->save(true);
  if (t && sub != TASK_OP_COPY) writeState(*t, b);
  notifyChanged(t.get(), rc, session, (t || made) ? &b : nullptr);
  return rc;
}

// ---- start and stop ----

bool Core::releaseFailedResident(COneTask& t, u32 session) {
  // Nobody cleans a resident task whose start failed (its starter just reports the failure), and
  // a prepared resident task passes for the one the monitor runs.
  if (!preparedFor(t, session) || t.has(kTaskRunning)) return false;
  t.setRunSession(0);
  return true;
}

u32 Core::startTask(const std::shared_ptr<COneTask>& task, u32 session, u32 tag, u32 options) {
  COneTask& t = *task;
  if (!preparedFor(t, session)) return plat::kErrSharingViolation;
  // One run at a time: a second start would leave the first run's thread without its task.
  if (t.has(kTaskRunning)) return plat::kErrSharingViolation;
  // Without the definitions file the engines that use it are not set up, and a run asking for
  // them would pass every object as clean: on access, every open allowed.
  constexpr u32 kDefinitionEngines = 0x1 | 0x2 | 0x4 | 0x20;
  if ((flags() & kSrvQdfLoadFailed) && (hexValue(t.property("FlagsScan")) & kDefinitionEngines))
    return RC_NO_DEFINITIONS;
  const bool res = resident(t);
  if (res) {
    if (!slot.take(cfg.residentSlotWaitMs)) return kTimeout;
    u32 running = 0, owner = 0;
    residentTask(running, owner);
    auto other = running && running != t.handle() ? store->find(running) : nullptr;
    if (other && other->has(kTaskRunning)) {
      stopTask(*other, true);
      if (other->has(kTaskRunning)) {
        slot.release();
        return kTimeout;
      }
      other->setRunSession(0);
      notifyChanged(other.get(), 0, session, nullptr);
    }
  }
  t.clearFlags(kTaskPaused | kTaskStopAsked);
  auto ctx = std::make_unique<RunContext>();
  ctx->core = shared_from_this();
  ctx->task = task;
  ctx->session = session;
  ctx->tag = tag;
  ctx->options = options;
  ctx->resident = res;
  std::future<u32> started = ctx->started.get_future();
  QNTHREAD thread = tBeginThread(taskRunThread, THREAD_KIND_STANDARD_SCAN, ctx.get(),
                                 plat::kThreadPriorityNormal, 0);
  if (!thread) {
    if (res) slot.release();
    u32 err = plat::getLastError();
    return err ? err : plat::kErrNotEnoughMemory;
  }
  ctx.release();  // the thread owns it now
  t.setRunThread(thread);
  // The thread answers as soon as the job started or failed; the bound only guards against a
  // thread that never got to run.
  if (started.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return kTimeout;
  return started.get();
}

bool Core::stopTask(COneTask& t, bool wait) {
  if (!t.has(kTaskRunning)) return true;
  t.clearFlags(kTaskPaused);
  // The stop flag is read by the job's run loop when it starts, so a stop never waits for the
  // loop to come up, and a run that already ended needs nothing more.
  t.setFlags(kTaskStopAsked);
  if (auto job = t.job()) job->Stop();
  if (wait) plat::waitThread(t.runThread(), cfg.stopWaitMs);
  return !t.has(kTaskRunning);
}

void Core::stopAll() {
  keepResidentRun = true;
  auto tasks = store->all();
  for (auto it = tasks.rbegin(); it != tasks.rend(); ++it)
    if ((*it)->runSession() && (*it)->has(kTaskRunning)) stopTask(**it, true);
}

// ---- ended sessions, stop of the clients ----

void Core::sessionClosed(u32 ended) {
  for (const auto& t : store->all()) {
    bool changed = false;
    if (t->lockingSession() == ended) {
      t->setLockingSession(0);
      changed = true;
    } else if (t->runSession() == ended && !resident(*t) &&
               !(hexValue(t->property("FlagsGui")) & kGuiRunsWithoutClient)) {
      t->clearFlags(kTaskPaused);
      if (t->has(kTaskRunning)) stopTask(*t, true);
      t->setRunSession(0);
      changed = true;
    }
    if (changed) notifyChanged(t.get(), 0, ended, nullptr);
  }
}

void Core::stopClients() {
  if (store && state == 0 && (flags() & kSrvResidentTaskRunning)) {
    u32 task = 0, owner = 0;
    residentTask(task, owner);
    // The suite stops to start again: the resident task comes back with it.
    const bool keep = keepResidentRun.exchange(true);
    for (u32 sub : {TASK_OP_EXEC_STOP, TASK_OP_EXEC_CLEAN}) {
      MessageBody op = MessageBody::request(MSG_TASK_OP, kTaskOpUsedLength);
      op.setSession(owner);
      op.setHandle(task);
      op.setSubCommand(sub);
      taskOp(op);
    }
    keepResidentRun = keep;
  }
  MessageBody n = MessageBody::request(MSG_STOP_CLIENTS, 36);
  n.setSubCommand(computerId());
  distribute(n);
}

// ---- tasks due at start ----

void TasksServer::runStartupTasks() {
  Core& c = *core_;
  if (c.state != 0 || !c.store || !(c.flags() & kSrvOsRunAccountReady)) return;
  u32 stamp = c.cfg.readOsRun ? c.cfg.readOsRun() : 0;
  u32 boot = c.cfg.bootTime ? c.cfg.bootTime() : 0;
  bool firstSinceBoot = stamp == 0 || stamp < boot;
  if (firstSinceBoot) {
    if (c.cfg.writeOsRun) c.cfg.writeOsRun(now());
    c.changeFlags(kSrvOSRun, 0);
  }
  qnscfgWriteInitFile(INITLOG_AUTOSTART_INIT);
  bool residentsRun = c.flags() & kSrvResidentsStarted;
  u32 own = c.ownSession();
  auto start = [&](COneTask& t) {
    std::string name = t.property("TaskName");
    qnscfgWriteInitFile(INITLOG_AUTOSTART_TASK, name.c_str());
    MessageBody op = MessageBody::request(MSG_TASK_OP, kTaskOpUsedLength, kOwnStartTag);
    op.setSession(own);
    op.setHandle(t.handle());
    op.setSubCommand(TASK_OP_EXEC_PREPARE);
    u32 rc = c.taskOp(op);
    bool tried = rc == 0;
    if (tried) {
      op = MessageBody::request(MSG_TASK_OP, kTaskOpUsedLength, kOwnStartTag);
      op.setSession(own);
      op.setHandle(t.handle());
      op.setSubCommand(TASK_OP_EXEC_START);
      rc = c.taskOp(op);
    }
    qnscfgWriteInitFile(INITLOG_AUTOSTART_RESULT, name.c_str(), rc, tried ? 1u : 0u);
    return rc;
  };
  // The resident task that ran when the server ended (stopped, restarted or lost) runs again.
  bool residentStarted = false;
  const std::string wasRunning = c.cfg.readResidentRun ? c.cfg.readResidentRun() : std::string();
  if (residentsRun && !wasRunning.empty()) {
    u32 rc = plat::kErrNotFound;
    for (const auto& t : c.store->all()) {
      if (t->has(kTaskDeleted) || !Core::resident(*t) || t->property("TaskName") != wasRunning)
        continue;
      c.restartingAs = own;
      rc = start(*t);
      residentStarted = rc == 0;
      c.restartingAs = 0;
      break;
    }
    // Kept while only the definitions are missing: the start after their update brings it back.
    if (!residentStarted && rc != RC_NO_DEFINITIONS && c.cfg.writeResidentRun)
      c.cfg.writeResidentRun({});
  }
  for (const auto& t : c.store->all()) {
    if (t->has(kTaskDeleted)) continue;
    if (!(hexValue(t->property("FlagsGui")) & kGuiStartAutomatically)) continue;
    bool res = Core::resident(*t);
    if (!((residentsRun && res) || firstSinceBoot)) continue;
    if (res && residentStarted) continue;
    start(*t);
    if (res && residentsRun) break;  // one resident task per pass
  }
  qnscfgWriteInitFile(INITLOG_CFG_FLAG, "OSRun", (c.flags() & kSrvOSRun) ? 1u : 0u);
}

}  // namespace qn::tasks
