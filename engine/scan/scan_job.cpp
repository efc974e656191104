// Set-up, start, run loop, per-object scan and end of a scan job. The walk is in area_walk.cpp.
#include "engine/scan/scan_job.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "core/files.h"
#include "core/ini.h"
#include "core/server_cfg.h"
#include "engine/engines/engine_table.h"
#include "engine/scan/deleted_list.h"
#include "engine/scan/file_types.h"
#include "engine/scan/object_access.h"
#include "engine/scan/unpack_table.h"
#include "platform/win/event_log.h"
#include "platform/win/thread.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace {

constexpr u32 kPollMs = 250;
constexpr u32 kEngineNoTags = 0x50000;
constexpr u32 kMaxScanThreads = 64;
// The change flags and engine of a file that the integrity pass found deleted.
constexpr u32 kChangeDeleted = 2;
constexpr i32 kIntegrityEngine = 3;

u32 jobNow() { return static_cast<u32>(std::time(nullptr)); }

std::string hex8(u32 v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

ResultsHost resultsHost(const qn::tasks::ScanJobSetup& setup, const ScanJobOptions& options) {
  ResultsHost host = options.results;
  if (!host.send && !options.serverResultsLink) host.send = setup.send;
  return host;
}

u32 memberFileData(const char* name, void* findData, u32* packId, i32* memberOffset) {
  const UnpackApi& api = unpackApi();
  if (!api.qnunpackGetFileData) return plat::kErrNotSupported;
  return api.qnunpackGetFileData(name, static_cast<plat::FindData*>(findData), packId,
                                 memberOffset);
}

bool areaExists(const char* name) { return aExistArea(name); }

void joinThread(QNTHREAD& thread) {
  if (!thread) return;
  plat::waitThread(thread, plat::kInfinite);
  plat::closeThreadHandle(thread);
  thread = 0;
}

}  // namespace

// One scan thread: its engine session (engines may keep per-session state, so threads never
// share one).
struct ScanJob::ScanThread {
  ScanJob* job = nullptr;
  u32 session = 0;
};

u32 jobWalkThread(SThreadStart* start) {
  static_cast<ScanJob*>(start->parameter)->walk(start);
  return static_cast<ScanJob*>(start->parameter)->walkResult_.load();
}

u32 jobRunThread(SThreadStart* start) {
  static_cast<ScanJob*>(start->parameter)->runLoop(start);
  return 0;
}

u32 jobScanThread(SThreadStart* start) {
  auto* thread = static_cast<ScanJob::ScanThread*>(start->parameter);
  thread->job->scanLoop(*thread, start->run, start->alive);
  ObjectAccessClearThreadBuffer();
  return 0;
}

// ---- set-up and start ----

ScanJob::ScanJob(const qn::tasks::ScanJobSetup& setup, ScanJobOptions options)
    : setup_(setup),
      options_(std::move(options)),
      task_(*setup.task),
      results_(resultsHost(setup, options_)) {}

ScanJob::~ScanJob() {
  stopRun();
  if (runThread_) {
    joinThread(runThread_);  // the run thread joins the walk and the helpers at its end
  } else {
    walkStop_ = true;
    joinThread(walkThread_);
  }
  const UnpackApi* api = setup_.packs;
  if (unpackResult_ == 0 && api && api->qnunpackTaskClose)
    api->qnunpackTaskClose(task_.taskHandle(), flagsFile_);
  unpackResult_ = static_cast<u32>(-1);
  for (auto& t : scanThreads_)
    if (t->session) EngineSessionClose(t->session);
  if (feeding_ && feeding_->session) EngineSessionClose(feeding_->session);
  if (started_) scanJobs().remove(handle_);
}

u32 ScanJob::Start() {
  ScanTask& t = task_;
  handle_ = qnscfgGetNewHandle();
  flagsArea_ = taskHex(t, "FlagsArea");
  flagsFile_ = taskHex(t, "FlagsFile");
  fed_ = (flagsArea_ & kAreaFed) != 0;
  resident_ = !t.property("Uses_Qnrx").empty();
  fs_ = setup_.fsIdentity;
  const UnpackApi* api = setup_.packs;
  if (api && api->qnunpackTaskInit && api->qnunpackTaskClose)
    unpackResult_ = api->qnunpackTaskInit(t.taskHandle(), flagsFile_);
  if (!fed_) exc_.build(flagsArea_, t);
  files_ = std::make_unique<CBasicFiles>(resident_, fed_ ? nullptr : &exc_);
  queue_ = std::make_unique<JobQueue>(*files_, options_.queueLimit);
  types_.build(t.property("InclFileTypes"));

  const std::string priority = t.property("Priority");
  priority_ = priority.empty() ? -1 : static_cast<int>(std::strtol(priority.c_str(), nullptr, 10));
  u32 flagsEngine = taskHex(t, "FlagsEngine");
  flagsScan_ = taskHex(t, "FlagsScan");
  flagsGui_ = taskHex(t, "FlagsGui");
  if (flagsScan_ & (kScanMacro | kScanVba)) flagsScan_ |= kScanMacro | kScanVba;
  if (qnscfgGetProfileInt("Qnrx", "NeverShowTags", 0) != 0) flagsEngine |= kEngineNoTags;
  flagsEngine_ = flagsEngine;

  u32 threads = 1;
  if (!fed_ && !resident_ && !(flagsGui_ & kGuiStopAtFirstFinding)) {
    threads = options_.scanThreads ? options_.scanThreads : std::thread::hardware_concurrency();
    threads = std::clamp<u32>(threads, 1, kMaxScanThreads);
  }
  for (u32 i = 0; i < threads; ++i) {
    auto thread = std::make_unique<ScanThread>();
    thread->job = this;
    if (u32 rc = EngineSessionOpen(&thread->session, flagsScan_)) return rc;
    scanThreads_.push_back(std::move(thread));
  }

  const bool batch = ((flagsGui_ & kGuiBatchFile) || setup_.tag == kServerRunTag) &&
                     !(flagsArea_ & kAreaNoBatchFile) && !(flagsScan_ & kScanIntegrity) &&
                     !resident_;
  results_.open(t, batch);
  results_.queueSends();

  // Runs come one after another: their threads wait in the pool for the next instead of being
  // made and freed each time.
  walkThread_ =
      tBeginThread(jobWalkThread, THREAD_KIND_FIND_FILES, this, priority_, THREAD_FLAG_POOLED);
  if (!walkThread_) queue_->walkEnded();  // nothing will come: the run ends at once
  runThread_ =
      tBeginThread(jobRunThread, THREAD_KIND_TEST_FILES, this, priority_, THREAD_FLAG_POOLED);
  if (!runThread_) {
    // Without its run thread nothing would ever end the job.
    const u32 rc = plat::getLastError();
    stopRun();
    walkStop_ = true;
    joinThread(walkThread_);
    results_.close();
    return rc ? rc : plat::kErrNotEnoughMemory;
  }
  if (walkThread_) {
    task_.setProperty("RunCounter", hex8(taskHex(t, "RunCounter") + 1));
    char time[16];
    std::snprintf(time, sizeof time, "%x", jobNow());
    task_.setProperty("LastRunTime", time);
  }
  started_ = true;
  scanJobs().add(this);
  return 0;
}

// ---- control ----

bool ScanJob::running() const { return !stop_ && !task_.stopAsked(); }

void ScanJob::stopRun() {
  stop_ = true;
  if (queue_) queue_->cancel();
  std::lock_guard lock(stateLock_);
  stateChanged_.notify_all();
}

void ScanJob::Pause() {
  std::lock_guard lock(stateLock_);
  stateChanged_.notify_all();
}

void ScanJob::Continue() {
  std::lock_guard lock(stateLock_);
  stateChanged_.notify_all();
}

void ScanJob::Stop() { stopRun(); }

bool ScanJob::WaitEnded(u32 timeoutMs) {
  std::unique_lock lock(stateLock_);
  return stateChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return ended_; });
}

void ScanJob::waitWhilePaused(std::atomic<u32>* alive) {
  std::unique_lock lock(stateLock_);
  stateChanged_.wait_for(lock, std::chrono::milliseconds(kPollMs),
                         [this] { return !task_.paused() || !running(); });
  if (alive) alive->store(jobNow());
}

void ScanJob::decideResident(bool accepted) {
  std::lock_guard lock(stateLock_);
  // The monitor's run checks the files of every process, so it acts with the server's rights; a
  // run it did not take is an ordinary one of the session.
  if (accepted) fs_ = std::nullopt;
  residentDecided_ = true;
  stateChanged_.notify_all();
}

void ScanJob::waitResidentDecided() {
  std::unique_lock lock(stateLock_);
  while (!residentDecided_ && walking()) {
    stateChanged_.wait_for(lock, std::chrono::milliseconds(kPollMs));
    if (walkAlive_) walkAlive_->store(jobNow());
  }
}

void ScanJob::countSkipped(CStt::Skip kind) {
  stt_.countSkipped(kind);
  serverStatistics().countSkipped(kind);
}

void ScanJob::JobCount(u32 index, u64 bytes) {
  stt_.count(index, bytes);
  serverStatistics().count(index, bytes);
}

void ScanJob::JobCopyStatistics(u32 job[CStt::kCount], u32 server[CStt::kCount]) {
  stt_.copy(job);
  serverStatistics().copy(server);
}

// ---- run loop ----

void ScanJob::runLoop(SThreadStart* start) {
  bool accepted = false;
  try {
    if (resident_) {
      if (options_.residentRun &&
          options_.residentRun(setup_.session, task_.taskHandle(), task_.property("TaskName"),
                               task_.property("Uses_Qnrx")) == 0) {
        task_.residentRunAccepted(setup_.session);
        accepted = true;
      }
      decideResident(accepted);
    }
    if (resident_ && fed_ && !accepted) {
      // Only the monitor feeds a resident task: a run of one it refused would sit idle, shown
      // running while nothing is checked on access.
      plat::reportEvent("Quarn32", plat::EventSeverity::kError,
                        "The resident monitor did not take the task \"" +
                            task_.property("TaskName") +
                            "\": its run ends, and files are not checked on access");
    } else {
      for (size_t i = 1; i < scanThreads_.size(); ++i) {
        const QNTHREAD h = tBeginThread(jobScanThread, THREAD_KIND_TEST_FILES,
                                        scanThreads_[i].get(), priority_, THREAD_FLAG_POOLED);
        if (h) helperThreads_.push_back(h);
      }
      scanLoop(*scanThreads_[0], start->run, start->alive);
    }
  } catch (...) {
  }
  ObjectAccessClearThreadBuffer();
  // Whatever ended this loop ends the others; a complete queue ends them on their own.
  if (!complete_) stopRun();
  for (QNTHREAD& h : helperThreads_) joinThread(h);
  // A feeding thread still scanning ends first; no other starts once the walk has stopped.
  { std::lock_guard feeding(fedWalkLock_); }

  try {
    if (accepted) {
      task_.residentRunEnded();
      if (options_.residentStop) options_.residentStop(task_.taskHandle());
    } else if (!fed_) {
      // A complete run leaves no continue point, so the next continued run starts afresh.
      task_.setProperty("ExecPoint", complete_ ? std::string() : queue_->lastTaken());
      if ((flagsScan_ & kScanIntegrity) && complete_) integrityPass();
    }
    packedInProcess().RemoveAll(packed_);
    std::vector<std::string> held;
    {
      std::lock_guard lock(heldLock_);
      for (const auto& [name, container] : held_) held.push_back(name);
    }
    for (const std::string& name : held) releaseContainer(name);
  } catch (...) {
  }
  {
    std::lock_guard lock(resultsLock_);
    results_.statistics(setup_.session, setup_.tag, stt_, true);
    results_.lastDetection(task_.property("TaskName").c_str(), (flagsGui_ & kGuiAlert) != 0);
  }
  results_.deliver();
  walkStop_ = true;
  queue_->cancel();
  joinThread(walkThread_);
  results_.close();
  std::lock_guard lock(stateLock_);
  ended_ = true;
  stateChanged_.notify_all();
}

void ScanJob::scanLoop(ScanThread& thread, const std::atomic<u8>* runByte,
                       std::atomic<u32>* alive) {
  struct Taker {
    JobQueue& queue;
    u64 scanned = 0;  // the object scanned last: finished by the next take, in the same lock
    explicit Taker(JobQueue& q) : queue(q) { queue.takerJoins(); }
    ~Taker() {
      finish();
      queue.takerLeaves();
    }
    void finish() {
      if (scanned) queue.finished(std::exchange(scanned, 0));
    }
  } taker(*queue_);
  const std::function<bool()> proceed = [this, runByte] { return running() && runByte->load(); };
  while (running() && runByte->load()) {
    alive->store(jobNow());
    if (task_.paused()) {
      taker.finish();
      waitWhilePaused(alive);
      continue;
    }
    ScanObject object;
    u64 sequence = 0;
    switch (queue_->take(object, kPollMs, sequence, std::exchange(taker.scanned, 0))) {
      case JobQueue::Take::Object:
        if (scanTaken(object, sequence, thread, proceed)) taker.scanned = sequence;
        break;
      case JobQueue::Take::Done:
        complete_ = true;
        return;
      case JobQueue::Take::Cancelled:
        return;
      case JobQueue::Take::Empty:
        break;
    }
  }
}

bool ScanJob::scanTaken(ScanObject& object, u64 sequence, ScanThread& thread,
                        const std::function<bool()>& proceed) {
  std::shared_ptr<HeldContainer> opened;
  ObjectAccess readAhead;
  if (mayBeContainer(object) && listContainer(object, sequence, proceed, opened, readAhead))
    return false;
  // A container's members went ahead of it: let them be scanned and reported first (another
  // thread may still hold one).
  if ((object.flags & kObjectContainerLast) && (scanThreads_.size() > 1 || feedingScans_))
    queue_->waitEarlier(sequence);
  const u32 rc =
      scanObject(object, thread, opened.get(), readAhead.isOpen() ? &readAhead : nullptr);
  if ((rc == RC_VIRUS_FOUND || rc == RC_CHANGED) && (flagsGui_ & kGuiStopAtFirstFinding)) {
    firstFinding_ = true;
    stopRun();
  }
  return true;
}

bool ScanJob::WalkFedNow(const FedObject& fed) {
  if (!fed_ || !started_ || task_.paused()) return false;
  std::lock_guard lock(fedWalkLock_);
  {
    // Until then the walk's identity is not known.
    std::lock_guard state(stateLock_);
    if (resident_ && !residentDecided_) return false;
  }
  if (!walking()) return false;
  if (!feeding_) {
    auto thread = std::make_unique<ScanThread>();
    thread->job = this;
    if (EngineSessionOpen(&thread->session, flagsScan_) != 0) return false;
    feeding_ = std::move(thread);
    feedingScans_ = true;
  }
  // The object, what it lists and its container are scanned here, one after the other, while the
  // run thread takes nothing: in the order its client counts on.
  struct Hold {
    JobQueue& queue;
    explicit Hold(JobQueue& q) : queue(q) { queue.holdTakers(); }
    ~Hold() { queue.releaseTakers(); }
  } hold(*queue_);
  try {
    {
      plat::FsIdentityScope as(fs_);
      if (!as.ok()) return false;
      // A folder's files go to the walk, at the pace of its queue.
      const u32 attributes = plat::fileAttributes(fed.name.c_str());
      if (attributes != plat::kInvalidFileAttributes &&
          (attributes & plat::kFileAttributeDirectory))
        return false;
      walkFedObject(fed);
    }
    // Read from the descriptor only with the server's rights: a session's must open the file.
    FedFileScope file(fs_ ? nullptr : &fed);
    scanWhileHeld();
  } catch (...) {
    walkResult_ = RC_EXCEPTION;
    stopRun();
  }
  return true;
}

bool ScanJob::CountChecked(u32 objects, u64 bytes) {
  if (!fed_ || !started_) return false;
  stt_.add(CStt::kObjectsScanned, objects, bytes);
  serverStatistics().add(CStt::kObjectsScanned, objects, bytes);
  {
    std::lock_guard lock(resultsLock_);
    results_.statistics(setup_.session, setup_.tag, stt_, false);
  }
  results_.deliver();
  return true;
}

void ScanJob::scanWhileHeld() {
  const std::function<bool()> proceed = [this] { return running(); };
  while (running()) {
    ScanObject object;
    u64 sequence = 0;
    if (queue_->take(object, 0, sequence, 0, true) != JobQueue::Take::Object) return;
    if (scanTaken(object, sequence, *feeding_, proceed)) queue_->finished(sequence);
  }
}

// ---- one object ----

bool ScanJob::typeByName(const ScanObject& object) const {
  if (object.isVirtual()) return true;
  return (flagsFile_ & kFileByName) && object.name && types_.matches(object.name);
}

bool ScanJob::typeByTypes(const ObjectAccess& access) const {
  if (access.object && access.object->isVirtual()) return true;
  if (flagsFile_ & kFileAll) return true;
  // A container whose members were listed is checked as the archive the task asked to open.
  if (access.object && (access.object->flags & kObjectContainerLast)) return true;
  const u32 type = access.binaryType & ~BINTYPE_BY_NAME;
  const ContentKind kind = contentKindOf(access.viewBase(), static_cast<size_t>(access.size()));
  const bool program =
      type == BINTYPE_MZ || type == BINTYPE_EXEC_EXT || kind == ContentKind::kProgram;
  const bool document = type == BINTYPE_COMPOUND || kind == ContentKind::kDocument;
  return ((flagsFile_ & kFileExecutables) && program) ||
         ((flagsFile_ & kFileCompound) && document) ||
         ((flagsFile_ & kFileOther) && !program && !document);
}

u32 ScanJob::scanObject(ScanObject& object, ScanThread& thread, const HeldContainer* opened,
                        ObjectAccess* readAhead) {
  const u32 scanFlags = qnscfgScanFlags();
  if (scanFlags & ScanFlag::TurboMode) return 0;
  ScanObject reading;  // a member as the unpacking module reads it
  std::shared_ptr<HeldContainer> held;
  plat::File fedOpen;  // the fed file, open already: read while the access lasts
  ObjectAccess own;
  ObjectAccess& access = readAhead ? *readAhead : own;
  if (!readAhead) ObjectAccessInit(&own, &object, fed_);
  ScanResultBlock block;
  u32 rc = object.fillResult;
  const bool containerLast = (object.flags & kObjectContainerLast) != 0;
  try {
    if (rc == 0 && !(scanFlags & ScanFlag::NoScanning)) {
      const bool byName = typeByName(object);
      if (!byName && !(flagsFile_ & (kFileAll | kFileExecutables | kFileCompound | kFileOther))) {
        rc = RC_NOT_SCANNED;
        countSkipped(CStt::kSkippedType);
      } else {
        if (object.isMember()) {
          // The container's file must be the session's to read; the member is then extracted
          // from that open file into the server's private temporary folder with its own rights.
          std::lock_guard lock(extractLock_);
          rc = memberThroughHeld(object, held, reading);
          if (rc == 0) {
            access.source = &reading;
            rc = ObjectOpen(&access, false);
          }
        } else if (readAhead) {
          rc = 0;  // opened and read with the session's rights before the packs looked at it
        } else if (!object.isVirtual()) {
          plat::FsIdentityScope as(fs_);
          const int fed = opened || !object.name ? -1 : fedFile(object.name);
          if (fed >= 0) fedOpen = plat::File(fed);
          if (opened) {
            access.opened = opened->file.fd();
            access.openedStatus = &opened->status;
          } else if (fedOpen.isOpen())
            access.opened = fedOpen.fd();
          if (!as.ok())
            rc = plat::kErrAccessDenied;
          else
            rc = fed == kFedFileElsewhere ? RC_OBJECT_CHANGED : ObjectOpen(&access, false);
        } else {
          rc = ObjectOpen(&access, false);
        }
        if (rc == 0) {
          if (!byName && !typeByTypes(access)) {
            rc = RC_NOT_SCANNED;
            countSkipped(CStt::kSkippedType);
          } else {
            JobCount(CStt::kObjectsScanned, access.size());
            rc = ObjectScan(access, &block, thread.session, flagsEngine_.load());
            rc = explainedByMember(rc, object, block);
            if (rc == RC_CHANGED)
              JobCount(CStt::kChanged);
            else if (rc == RC_VIRUS_FOUND)
              JobCount(CStt::kViruses);
            else if (rc != 0)
              JobCount(CStt::kErrors);
          }
          ObjectClose(&access);
        } else if (rc == RC_NOT_SCANNED) {
          // Shorter than anything the engines know: checked, with nothing to find.
          JobCount(CStt::kObjectsScanned, object.size);
          rc = 0;
        } else if (rc == plat::kErrFileNotFound && containerLast && hadMemberFindings(object)) {
          // The action on its infected member removed the emptied archive: nothing to say.
          rc = 0;
        } else {
          JobCount(CStt::kErrors);
        }
      }
    }
  } catch (...) {
    ObjectClose(&access);
    rc = RC_EXCEPTION;
  }
  if (containerLast) {
    explainedByMember(0, object, block);  // what its members found is let go of in any case
    releaseContainer(object.name);
    const UnpackTask taskHandle = task_.taskHandle();
    packedInProcess().Remove(object.name, &taskHandle);
    packed_.Remove(object.name);
  }
  report(rc, fed_, object, block);
  return rc;
}

u32 ScanJob::explainedByMember(u32 rc, const ScanObject& object, const ScanResultBlock& block) {
  if (!object.name) return rc;
  const std::string name(object.name);
  const std::string detection(block.data, strnlen(block.data, sizeof block.data));
  std::lock_guard lock(memberFindingsLock_);
  // A container (an archive inside another one too) first: said once, through the member, since
  // an action on the container would take its clean members too.
  if (object.flags & kObjectContainerLast) {
    const auto it = memberFindings_.find(name);
    if (it != memberFindings_.end()) {
      const bool explained = rc == RC_VIRUS_FOUND && it->second.count(detection) != 0;
      memberFindings_.erase(it);
      if (explained) return 0;
    }
  }
  // A member's detection is kept for the file it lies in and every archive between.
  if (rc == RC_VIRUS_FOUND && object.isMember() && object.memberOffset > 0)
    for (const std::string& container :
         memberContainers(name, static_cast<size_t>(object.memberOffset)))
      memberFindings_[container].insert(detection);
  return rc;
}

bool ScanJob::hadMemberFindings(const ScanObject& container) {
  std::lock_guard lock(memberFindingsLock_);
  return container.name && memberFindings_.count(container.name) != 0;
}

void ScanJob::report(u32 result, bool forced, const ScanObject& object,
                     const ScanResultBlock& block) {
  // Results, batch file and deliveries are the server's business, also from the walk.
  plat::FsIdentityScope own(std::nullopt);
  {
    std::lock_guard lock(resultsLock_);
    u32 flagsEngine = flagsEngine_.load();
    results_.report(result, forced, flagsEngine, object, block);
    flagsEngine_ = flagsEngine;
    results_.statistics(setup_.session, setup_.tag, stt_, false);
  }
  // Sent outside the lock: the other threads go on scanning while the client is written to.
  results_.deliver();
}

// ---- integrity pass over deleted files ----

void ScanJob::integrityPass() {
  const u32 areas = files_->areaCount();
  for (u32 i = 0; i < areas; ++i) {
    ScanObject area;
    if (files_->getArea(static_cast<int>(i), &area) != 0 || !area.name) continue;
    char list[260] = {};
    if (engineTable().EnginesScanDeleted(area.name, scanThreads_[0]->session, list, areaExists,
                                         memberFileData) != 0)
      continue;
    std::ifstream in(list, std::ios::binary);
    const std::vector<u8> bytes{std::istreambuf_iterator<char>(in), {}};
    in.close();
    for (const DeletedFile& f : parseDeletedList(bytes)) {
      JobCount(CStt::kChanged);
      ScanResultBlock block;
      block.attributes = kChangeDeleted;
      block.engine = kIntegrityEngine;
      {
        std::lock_guard lock(resultsLock_);
        results_.reportByName(RC_CHANGED, f.name.c_str(), f.value, setup_.session, setup_.tag,
                              block);
      }
      results_.deliver();
    }
    aDeleteFile(list, true, false);
  }
}

// ---- the running jobs ----

void CInterface::add(ScanJob* job) {
  std::lock_guard lock(m_cs);
  jobs_.push_back(job);
}

u32 CInterface::remove(u32 handle) {
  std::lock_guard lock(m_cs);
  auto it = std::find_if(jobs_.begin(), jobs_.end(),
                         [handle](ScanJob* j) { return j->handle() == handle; });
  if (it == jobs_.end()) return plat::kErrInvalidParameter;
  jobs_.erase(it);
  return 0;
}

size_t CInterface::count() {
  std::lock_guard lock(m_cs);
  return jobs_.size();
}

CInterface& scanJobs() {
  static CInterface instance;
  return instance;
}

qn::tasks::ScanJobFactory scanJobFactory(ScanJobOptions options) {
  return [options](const qn::tasks::ScanJobSetup& setup) -> std::unique_ptr<qn::tasks::ScanJob> {
    return std::make_unique<ScanJob>(setup, options);
  };
}
