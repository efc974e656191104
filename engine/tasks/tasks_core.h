// Inside of the tasks server, shared by its source files. The core is held by shared reference by
// the server and by every run thread, so a run thread that outlives a stop never touches freed
// memory; once the server stopped, the host is cut off and a late thread's messages go nowhere.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "engine/tasks/tasks_server.h"

namespace qn::tasks {

inline constexpr u32 kNoMoreItems = 259;
inline constexpr u32 kTaskOpUsedLength = 308;
inline constexpr u32 kTaskChangedUsedLength = 496;
inline constexpr u32 kStateBlockSize = 464;
inline constexpr u32 kOwnStartTag = 0xFFFFFFFEu;

// State flags of the task state record.
inline constexpr u32 kStatePrepared = 1u << 31;
inline constexpr u32 kStateLocked = 1u << 30;
inline constexpr u32 kStateRunning = 1u << 29;
inline constexpr u32 kStatePaused = 1u << 28;
inline constexpr u32 kStateNew = 1u << 26;
inline constexpr u32 kStateDeleted = 1u << 25;
inline constexpr u32 kStateChanged = 1u << 24;

// Task rights (the rights words of a session).
inline constexpr u32 kRightUnlock = 0x1;
inline constexpr u32 kRightSetOwner = 0x2;
inline constexpr u32 kRightDelete = 0x4;
inline constexpr u32 kRightList = 0x8;
inline constexpr u32 kRightPrepare = 0x100;
inline constexpr u32 kRightPrepareResident = 0x200;
inline constexpr u32 kRightRemote = 0x400;
inline constexpr u32 kRightStop = 0x1000;
inline constexpr u32 kRightStopResident = 0x2000;
inline constexpr u32 kRightPause = 0x4000;
inline constexpr u32 kRightPauseResident = 0x8000;
// Account flags.
inline constexpr u32 kAccAdministrator = 0x10000001;  // administrator or full rights
inline constexpr u32 kAccMayCreate = 0x10000011;
inline constexpr u32 kAccMayStopOthers = 0x10000005;

// The owner properties: changed only by TASK_OP_SET_OWNER and when a task is made.
bool isOwnerKey(std::string_view key);
// The property that makes a task resident (`Uses_Qnrx`).
bool isResidentKey(std::string_view key);

// The resident start slot: an auto-reset event, free at start.
class ResidentSlot {
 public:
  bool take(u32 timeoutMs);
  void release();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool free_ = true;
};

struct TasksServer::Core : std::enable_shared_from_this<TasksServer::Core> {
  Core(TasksConfig c, TasksHost& h) : cfg(std::move(c)), host_(&h) {}

  TasksConfig cfg;
  std::unique_ptr<CTasks> store;
  PackLibrary packs;
  u32 packCount = 0;
  std::atomic<u32> state{50};  // class-2 answers while not 0
  std::function<u32(MessageRecord&)> fileActions;
  ResidentSlot slot;
  // Set while the server stops everything: the end of the resident run then leaves its name kept.
  std::atomic<bool> keepResidentRun{false};
  // The server's own session while it starts the kept resident task again: that task was started
  // by a session entitled to it, so the own session's rights on it are not asked.
  std::atomic<u32> restartingAs{0};

  // ---- host, safe from any thread; nothing after cutHost() ----
  void cutHost();
  bool identity(u32 session, u8* out);
  bool sameUser(u32 a, u32 b, bool withLinked);
  u32 linkedSession(u32 session);
  bool isRemote(u32 session);
  u32 ownSession();
  std::optional<plat::FsIdentity> fsIdentity(u32 session);
  void send(const MessageBody& b);
  void distribute(const MessageBody& b);
  void distributeNow(const MessageBody& b);
  void postDelayed(const MessageBody& b, u32 seconds);
  u32 flags();
  void changeFlags(u32 set, u32 clear);
  u32 newHandle();
  u32 addrLocal();
  u32 computerId();
  void residentTask(u32& task, u32& owner);
  void setResidentTask(u32 task, u32 owner);

  // ---- rights ----
  // Right(s) on a task, chosen by ownership; all bits of rights must be held.
  bool holds(u32 session, COneTask& t, u32 rights);
  // The session is the task's maker in the strict sense: the same names and the same file-system
  // user. A task whose owner was given by name (a change of owner, a generated or older tasks
  // file) has no such owner.
  bool owns(u32 session, COneTask& t);
  // The file-system user recorded as a task's owner for a task the session makes.
  std::string fsUserText(u32 session);
  // Any bit of mask in the session's account flags.
  bool accountAny(u32 session, u32 mask);
  bool selfOrLinked(u32 session, u32 other);
  // The task is prepared for this session, a session of the same user and group, or its linked
  // session.
  bool preparedFor(COneTask& t, u32 session);
  static bool resident(COneTask& t);

  // ---- messages ----
  u32 taskOp(MessageBody& b);
  u32 propertyOp(MessageBody& b);
  u32 validateRights(MessageBody& b);
  u32 taskUpdate(MessageBody& b);
  void sessionClosed(u32 session);
  void stopClients();

  // ---- task control ----
  void writeState(COneTask& t, MessageBody& b);
  void notifyChanged(COneTask* t, u32 status, u32 session, const MessageBody* state);
  // The task's state notice from a run thread, out before the run's results.
  void notifyRunning(COneTask& t, u32 session);
  u32 startTask(const std::shared_ptr<COneTask>& t, u32 session, u32 tag, u32 options);
  // A resident task whose start failed, still prepared for this session and not running, is
  // released. True when it was.
  bool releaseFailedResident(COneTask& t, u32 session);
  // Stops a running task; with wait, waits up to cfg.stopWaitMs for its run to end. True when it
  // no longer runs.
  bool stopTask(COneTask& t, bool wait);
  void stopAll();

 private:
  std::shared_mutex hostMutex_;
  TasksHost* host_;
};

}  // namespace qn::tasks
