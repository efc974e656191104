// The tasks server: owns the task store, binds the unpacking module, answers the class-2 messages
// (task operations and rights, properties, saves, stop of clients, ended sessions) and runs each
// started task on a run thread that drives its scan job.
//
// Threads: handle() and runStartupTasks() run on the dispatcher thread, one message at a time;
// a task's run thread and its job's threads reach the task through the job's TaskRunView. Stops
// wait on the dispatcher thread (up to 5000 ms for a run to end).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/tasks/pack_library.h"
#include "engine/tasks/scan_job.h"
#include "engine/tasks/tasks_host.h"
#include "engine/tasks/tasks_store.h"

namespace qn::tasks {

// The resident monitor's task and provider calls; an empty one is "not available".
struct ResidentCalls {
  std::function<u32(u32 task)> taskPause, taskResume;
  std::function<u32(u32 provider, bool& flag, u8 how)> providerStop;
  std::function<u32(u32 provider, bool& flag)> providerPause;
  std::function<u32(u32 provider)> providerResume;
};

struct TasksConfig {
  StoreFiles files;
  // Full name of the unpacking module; empty when packs are skipped.
  std::string packModule;
  void* serverInstance = nullptr;
  // Checked task files (MSG_TASK_UPDATE) are taken only from inside this folder.
  std::string updateFolder;
  ScanJobFactory jobFactory;
  ResidentCalls residents;
  // [Server] OsRun and the time the operating system started (time_t).
  std::function<u32()> readOsRun;
  std::function<void(u32)> writeOsRun;
  std::function<u32()> bootTime;
  // The name of the resident task that runs, kept across the server's end (empty: none). Written
  // when the monitor accepts a resident run and cleared only when the run is stopped while the
  // server goes on, so the next start of the residents starts it again after a restart or a crash.
  std::function<std::string()> readResidentRun;
  std::function<void(const std::string&)> writeResidentRun;
  // Time-outs: a run's end after a stop, the resident start slot, and the delay of the clean
  // that follows the end of a run.
  u32 stopWaitMs = 5000;
  u32 residentSlotWaitMs = 3000;
  u32 cleanDelaySeconds = 2;
};

class TasksServer {
 public:
  TasksServer(TasksConfig config, TasksHost& host);
  ~TasksServer();
  TasksServer(const TasksServer&) = delete;
  TasksServer& operator=(const TasksServer&) = delete;

  // Binds the unpacking module and loads the tasks file. The server then serves messages with
  // the tasks it could load. Answers the load result for the start-up log: 0, 8 when the store
  // cannot be made (every class-2 message is then answered with 8), or 13 when the tasks file
  // was damaged (it was set aside and the server runs with no tasks).
  u32 start();
  // Stops the running prepared tasks (last to first), saves, frees the store, closes the module.
  void stop();
  // Class-2 handler: the status for body word 2; may rewrite the record into its answer.
  u32 handle(MessageRecord& record);
  // Starts the tasks due at the start of the operating system or with the residents; the resident
  // task that ran when the server last ended comes first.
  void runStartupTasks();
  // File actions (MSG_FILE_ACTION) are served by whoever sets this; 50 until then. Set it before
  // the communication server starts.
  void setFileActionHandler(std::function<u32(MessageRecord&)> handler);
  // The task rights test for other class-2 handlers: whether the session holds all of rights on
  // the task (false for a task not in the store).
  bool holdsRight(u32 session, u32 task, u32 rights);
  // Whether a task is prepared for (runs for) or locked by `session`.
  bool refersTo(u32 session);
  // An object fed to a task as TASK_OP_FEED feeds it, from inside this process: 0 when it was
  // taken, else what the feed's answer would say.
  u32 feed(u32 session, u32 task, const std::string& name, u32 tag, int fd = -1);
  // Objects checked for the task's running fed job outside it (ScanJob::CountChecked).
  u32 countChecked(u32 session, u32 task, u32 objects, u64 bytes);

  CTasks* store();
  const PackLibrary& packs() const;
  u32 packCount() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace qn::tasks
