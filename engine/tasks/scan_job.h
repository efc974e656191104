// The seam between task control and a scan job: what a task's run thread needs to set up, start,
// pause, continue and stop one run of a task and to learn that it ended, and what the job may do
// with its task and how its results and statistics leave the server.
//
// Life of a job: the run thread calls the factory, then Start(); once Start() answered 0 it waits
// on WaitEnded() until the job ends on its own or after Stop(), then destroys the job. Pause(),
// Continue() and Stop() come from the dispatcher thread at any time after Start() answered 0, also
// before the job's own threads got going; none of them waits.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/scan/scan_task.h"
#include "platform/win/fs_identity.h"
#include "platform/win/types.h"
#include "protocol/message.h"

struct UnpackApi;

namespace qn::tasks {

// An object handed to a fed task by TASK_OP_FEED (the scan side's record).
using FedObject = ::FedObject;

// What a running job may do with its task, beyond reading it as the scan side's ScanTask. Every
// call is thread-safe and may come from any of the job's threads; the view stays valid until the
// job is destroyed. Properties are read and written under the task's lock.
class TaskRunView : public ScanTask {
 public:
  // An empty value removes the key; the owner keys are not changed this way.
  virtual void setProperty(std::string_view key, std::string_view value) = 0;
  // Run-state bits that task control writes: the job idles while paused() and ends its run loop
  // once stopAsked() (also when that was asked before the loop started).
  virtual bool paused() const = 0;
  virtual bool stopAsked() const = 0;
  // Fed tasks: 0 and the oldest fed object (removed from the list), or 259 when none is waiting.
  virtual u32 takeFedObject(FedObject& out) = 0;
  // Waits up to timeoutMs for a fed object; true when one is waiting.
  virtual bool waitFedObject(u32 timeoutMs) = 0;
  // Resident runs: the resident monitor accepted the run (marks the configuration record and
  // frees the resident start slot for the next resident start), and the run ended (clears the
  // marks). The session is the one that started the run.
  virtual void residentRunAccepted(u32 session) = 0;
  virtual void residentRunEnded() = 0;
};

struct ScanJobSetup {
  TaskRunView* task = nullptr;
  u32 session = 0;  // dword 5 of the start request
  u32 tag = 0;      // dword 7; 0xFFFFFFFE when no client waits (a start made by the server)
  u32 options = 0;  // dword 8: the sub-command in the low byte, the caller's flags above
  // Whose file-system rights the job reaches files with: the session's (none: the server's own).
  // A resident run ignores it: on-access checks scan what the kernel hands them.
  std::optional<plat::FsIdentity> fsIdentity;
  // The unpacking module's entry points, or null when it is not loaded.
  const UnpackApi* packs = nullptr;
  // Results and statistics (MSG_OBJECT_RESULT, MSG_TASK_STATISTICS, ...) leave here: the body is
  // delivered to its session (body dword 5) as it is, with its tag. Thread-safe.
  std::function<void(const MessageBody&)> send;
};

class ScanJob {
 public:
  virtual ~ScanJob() = default;  // closes the job; ends and joins whatever still runs
  // Sets the job up and starts its threads: 0, or the error (then nothing of it runs).
  virtual u32 Start() = 0;
  virtual void Pause() = 0;
  virtual void Continue() = 0;
  // Asks the run loop to end; returns at once.
  virtual void Stop() = 0;
  // True when the job has ended, waiting up to timeoutMs for it.
  virtual bool WaitEnded(u32 timeoutMs) = 0;
  // A fed job may walk an object on the feeding thread (one inside the server that waits for the
  // results anyway) instead of handing it to its walk: true when it did.
  virtual bool WalkFedNow(const FedObject&) { return false; }
  // Objects checked for a fed job outside it (the interception layer's own checks of a resident
  // task's documents), counted as the job's scans of them: true when they were.
  virtual bool CountChecked(u32 objects, u64 bytes) {
    (void)objects, (void)bytes;
    return false;
  }
};

// Makes the job of one run; null when it cannot be made (the start then answers 8).
using ScanJobFactory = std::function<std::unique_ptr<ScanJob>(const ScanJobSetup&)>;

}  // namespace qn::tasks
