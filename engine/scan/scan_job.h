// ScanJob: one run of a scanning task. The walking thread turns the task's areas (drives by type
// and letter, the listed areas, memory, the master boot record, fed objects) into objects in the
// job's queue (area_walk.cpp); the run thread and, where the task allows it, further scan threads
// take them, list the members of containers ahead of them, open each, hand it to the engines of
// their engine session and report every result
// through the job's results context; the run thread then ends the run (continue point, integrity
// pass over deleted files, final statistics, last detection).
//
// Several scan threads serve a task that is not fed, not resident and does not stop at its first
// finding; the others keep one, as their results' order matters to their clients. With several
// threads a container is scanned only after every object taken before it (its members) has been
// reported, and the results context, the counters and the engine flags are shared under locks.
//
// Threads: the tasks server's run thread creates, starts and destroys the job; Pause, Continue
// and Stop come from its dispatcher thread and never wait; the destructor stops and joins every
// thread of the job.
#pragma once
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/drives.h"
#include "core/object_locked.h"
#include "core/threads.h"
#include "engine/scan/basic_files.h"
#include "engine/scan/exclusions.h"
#include "engine/scan/file_types.h"
#include "engine/scan/job_queue.h"
#include "engine/scan/object_access.h"
#include "engine/scan/packed_in_process.h"
#include "engine/scan/scan_results.h"
#include "engine/scan/statistics.h"
#include "engine/tasks/scan_job.h"
#include "platform/win/drive_map.h"

// FlagsArea bits.
inline constexpr u32 kAreaDriveA = 0x1;
inline constexpr u32 kAreaDriveC = 0x2;
inline constexpr u32 kAreaBootDrive = 0x4;
inline constexpr u32 kAreaMemory = 0x100;
inline constexpr u32 kAreaNoBatchFile = 0x1000;
inline constexpr u32 kAreaFed = 0x80000000u;
// Drive-type masks of FlagsArea.
inline constexpr u32 kAreaRemovable = 0xA0;
inline constexpr u32 kAreaFixed = 0x2090;
inline constexpr u32 kAreaNetwork = 0x20C0;
inline constexpr u32 kAreaCdRom = 0xA8;
inline constexpr u32 kAreaRamDisk = 0x80;

// FlagsFile bits read by the type filter.
inline constexpr u32 kFileAll = 0x1;
inline constexpr u32 kFileExecutables = 0x2;
inline constexpr u32 kFileCompound = 0x4;
inline constexpr u32 kFileOther = 0x8;
inline constexpr u32 kFileByName = 0x10;

// FlagsScan and FlagsGui bits.
inline constexpr u32 kScanMacro = 0x4;
inline constexpr u32 kScanIntegrity = 0x8;
inline constexpr u32 kScanVba = 0x20;
inline constexpr u32 kGuiBatchFile = 0x8;
inline constexpr u32 kGuiStopAtFirstFinding = 0x40;
inline constexpr u32 kGuiAlert = 0x10000;

// Start option: continue from the task's ExecPoint.
inline constexpr u32 kStartContinue = 0x100;
// Tag of a run started by the server itself.
inline constexpr u32 kServerRunTag = 0xFFFFFFFEu;

// Objects that may wait in a job's queue before the walk waits for the scan.
inline constexpr size_t kJobQueueLimit = 4096;
// Files a folder walk gathers before it puts them into the queue together.
inline constexpr size_t kWalkBatch = 64;

struct ScanJobOptions {
  // Scan threads of a task that allows several; 0: one per processor of the machine.
  u32 scanThreads = 0;
  size_t queueLimit = kJobQueueLimit;
  // The resident monitor's run and stop of a resident task (session, task handle, TaskName,
  // Uses_Qnrx): 0 when it takes the run. Empty: no monitor, the run is an ordinary one.
  std::function<u32(u32 session, u32 task, const std::string& name, const std::string& providers)>
      residentRun;
  std::function<void(u32 task)> residentStop;
  // The drives and network connections for areas chosen by drive type and letter; empty:
  // aFindConnectedFolders.
  std::function<std::vector<ConnectedFolder>()> drives;
  // Where results go: results.send when given; else the server's results link
  // (setServerResultsLink, which also keeps what was reported for the file actions) when
  // serverResultsLink is set; else the run's own send.
  ResultsHost results;
  bool serverResultsLink = false;
};

class ScanJob final : public qn::tasks::ScanJob {
 public:
  ScanJob(const qn::tasks::ScanJobSetup& setup, ScanJobOptions options);
  ~ScanJob() override;

  // Set-up and start: exclusions, queue, patterns, the unpacking module told of the task, the
  // engine sessions, the threads; RunCounter and LastRunTime. 0 or the error (nothing runs then).
  u32 Start() override;
  void Pause() override;
  void Continue() override;
  void Stop() override;
  bool WaitEnded(u32 timeoutMs) override;
  bool WalkFedNow(const FedObject& object) override;
  bool CountChecked(u32 objects, u64 bytes) override;

  u32 handle() const { return handle_; }
  // The job's eight counters and the server-wide eight.
  void JobCopyStatistics(u32 job[CStt::kCount], u32 server[CStt::kCount]);
  // Adds 1 to a counter of the job and of the server, and the bytes to both totals.
  void JobCount(u32 index, u64 bytes = 0);
  // Counts an object left unchecked for its type or a size bound, in the job and the server.
  void countSkipped(CStt::Skip kind);

 private:
  struct ScanThread;
  friend u32 jobWalkThread(SThreadStart* start);
  friend u32 jobRunThread(SThreadStart* start);
  friend u32 jobScanThread(SThreadStart* start);
  friend u32 memberFound(void* user1, void* user2, const char* container,
                         const plat::FindData* member, u32 pass1, u32 pass2, u32 packId,
                         u32 unchecked, u32 containerListed, u32 queued);

  // ---- run (scan_job.cpp) ----
  void runLoop(SThreadStart* start);
  void scanLoop(ScanThread& thread, const std::atomic<u8>* runByte, std::atomic<u32>* alive);
  // A taken object: its members listed ahead of it (false: the listing finished the take), or
  // scanned and reported (true: the taker finishes the take).
  bool scanTaken(ScanObject& object, u64 sequence, ScanThread& thread,
                 const std::function<bool()>& proceed);
  // The feeding thread scans what the queue holds while it holds the other takers off.
  void scanWhileHeld();
  // While it lasts, this thread opens the fed object's file (under its name) from the descriptor
  // it came with.
  struct FedFileScope {
    explicit FedFileScope(const FedObject* fed);
    ~FedFileScope();
  };
  // For the fed object's name: a copy of its descriptor (the caller's to close) while the name
  // still leads to that file; kFedFileElsewhere once it leads to another file (the one asked about
  // was renamed away: the name is not read in its stead). -1 for any other name, or none fed.
  static constexpr int kFedFileElsewhere = -2;
  static int fedFile(std::string_view name);
  // opened: the plain file as listContainer opened it, read instead of opening the name again;
  // readAhead: its access, open already with the bytes the packs looked at, scanned as it is.
  struct HeldContainer;
  u32 scanObject(ScanObject& object, ScanThread& thread, const HeldContainer* opened = nullptr,
                 ObjectAccess* readAhead = nullptr);
  bool typeByName(const ScanObject& object) const;
  bool typeByTypes(const ObjectAccess& access) const;
  // Whether a member of the container had a detection in this run (the container not yet scanned).
  bool hadMemberFindings(const ScanObject& container);
  void report(u32 result, bool forced, const ScanObject& object, const ScanResultBlock& block);
  void integrityPass();
  void endRun();
  bool running() const;
  void stopRun();
  void waitWhilePaused(std::atomic<u32>* alive);
  // A resident run: until the monitor took the run or not (or the walk is stopped).
  void waitResidentDecided();
  void decideResident(bool accepted);

  // ---- walk (area_walk.cpp) ----
  void walk(SThreadStart* start);
  void walkFed();
  // One fed object, under fedWalkLock_.
  void walkFedObject(const FedObject& fed);
  void collectDrives(bool& fixedByType);
  void addListedAreas(const std::string& list);
  void setResumePoint();
  void walkAreas(bool memory, bool mbr, bool consume);
  void walkFolder(const std::string& root, bool recursive, u32 session, u32 tag);
  // A target or folder the walk cannot enter is reported with the reason, not passed over.
  // memberOffset: where a member target's part begins in name (-1: a file, or no target).
  void reportWalkError(const std::string& name, u32 error, u32 session, u32 tag,
                       i32 memberOffset = -1);
  // batch: a folder walk's files are gathered there and put together (putWalkBatch) when it is
  // full; the caller puts the rest when the folder ends.
  u32 queueName(const std::string& name, const plat::FindData* findData, u32 session, u32 tag,
                u32 error, i32 memberOffset = -1, std::vector<ScanObject>* batch = nullptr);
  u32 putWalkBatch(std::vector<ScanObject>& batch);
  // A file or store the walk queued that a pack may recognise by its bytes.
  bool mayBeContainer(const ScanObject& object) const;
  // On the scan thread that took it: when a pack recognises the object, its members are listed
  // into the queue with the container behind them, and the take `sequence` is finished. True then;
  // false for an object to scan as it is, with `opened` holding the file when it was opened, and
  // `readAhead` open on it when the file was read whole for the packs to look at (the scan then
  // takes those bytes instead of reading the file again).
  bool listContainer(ScanObject& object, u64 sequence, const std::function<bool()>& proceed,
                     std::shared_ptr<HeldContainer>& opened, ObjectAccess& readAhead);
  void queueBootSector(const std::string& area, bool driveArea);
  bool walking() const;
  // A container opened with the job's identity; the unpacking module, which works with the
  // server's rights, reads it only through `proxy`, a name of this open file.
  struct HeldContainer {
    plat::File file;
    std::string proxy;
    struct stat status {};  // as taken at the open
  };
  // The container file `name` opened now with the job's identity; null when it cannot be.
  std::shared_ptr<HeldContainer> openContainer(const std::string& name) const;
  // The held container of a listed one, else opened now; null when the session cannot read it.
  std::shared_ptr<HeldContainer> heldContainer(const std::string& name) const;
  // A member's object as the module reads it: the container part named by the held descriptor.
  u32 memberThroughHeld(const ScanObject& object, std::shared_ptr<HeldContainer>& held,
                        ScanObject& out) const;
  // The container is scanned: the module lets go of what it keeps of it, and the file is closed.
  void releaseContainer(const std::string& name);
  // A container's own detection that one of its members already had is no finding of its own
  // (0); a member's detection is kept for its container.
  u32 explainedByMember(u32 rc, const ScanObject& object, const ScanResultBlock& block);

  qn::tasks::ScanJobSetup setup_;
  ScanJobOptions options_;
  qn::tasks::TaskRunView& task_;
  u32 handle_ = 0;
  bool started_ = false;

  // Read from the task at the start.
  u32 flagsArea_ = 0, flagsFile_ = 0, flagsScan_ = 0, flagsGui_ = 0;
  std::atomic<u32> flagsEngine_{0};
  int priority_ = -1;
  bool fed_ = false, resident_ = false;
  // The file-system identity the walk and the opening of files take: the session's, none for a
  // resident run the monitor took. The unpacking module, the system areas and the results act
  // with the server's. A resident run's walk waits until the monitor's answer decided it.
  std::optional<plat::FsIdentity> fs_;
  bool residentDecided_ = false;  // under stateLock_
  u32 unpackResult_ = 5;          // 5: not told; else qnunpackTaskInit's result; -1 after the close

  CStt stt_;
  CExc exc_;
  std::unique_ptr<CBasicFiles> files_;
  std::unique_ptr<JobQueue> queue_;
  FileTypePatterns types_;
  CPackedInProcess packed_;
  ScanResults results_;
  std::mutex resultsLock_;  // results, statistics and the engine flags of the reports
  std::mutex extractLock_;  // members are extracted one at a time per job
  // Detections of members, by each container they lie in, until the container itself is scanned:
  // the same detection in the container's own bytes (a member stored as it is) is the member's.
  std::mutex memberFindingsLock_;
  std::map<std::string, std::set<std::string>> memberFindings_;
  std::vector<std::unique_ptr<ScanThread>> scanThreads_;
  // Listed containers, open with the session's rights until the container itself is scanned, by
  // name.
  mutable std::mutex heldLock_;
  std::map<std::string, std::shared_ptr<HeldContainer>> held_;

  // The walk of fed objects: the walk thread's or a feeding thread's, one at a time; a feeding
  // thread then scans with an engine session of its own (under the same lock).
  std::mutex fedWalkLock_;
  std::unique_ptr<ScanThread> feeding_;
  std::atomic<bool> feedingScans_{false};  // feeding_ is there: the run thread is not alone

  // Continue point.
  std::string resume_;
  bool resuming_ = false;
  // The drive map, read once per walk for the boot sectors of the areas' drives.
  bool drivesRead_ = false;
  std::set<std::string> driveAreas_;  // areas taken as drives, by name
  std::set<std::string> areaNames_;   // every area of the run, by name
  std::vector<plat::Drive> driveMap_;
  std::vector<plat::MountEntry> mounts_;

  // Threads and run state.
  QNTHREAD walkThread_ = 0, runThread_ = 0;
  std::vector<QNTHREAD> helperThreads_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> walkStop_{false};
  std::atomic<bool> firstFinding_{false};
  std::atomic<bool> complete_{false};
  std::atomic<u32> walkResult_{0};
  const std::atomic<u8>* walkRunByte_ = nullptr;
  std::atomic<u32>* walkAlive_ = nullptr;
  mutable std::mutex stateLock_;
  std::condition_variable stateChanged_;
  bool ended_ = false;
};

// The running jobs in order of creation.
class CInterface : public CObjectLocked {
 public:
  void add(ScanJob* job);
  // 0, or 87 when no job has that handle.
  u32 remove(u32 handle);
  size_t count();

 private:
  std::vector<ScanJob*> jobs_;
};
CInterface& scanJobs();

// The factory the tasks server runs real scan jobs with.
qn::tasks::ScanJobFactory scanJobFactory(ScanJobOptions options = {});
