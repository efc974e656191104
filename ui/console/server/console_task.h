// CConsoleTask: the console's object for one task of a logged-in server, bound both ways to
// QnShared's task record (the record's object word holds the CTask*). It caches the task's
// properties, starts, pauses, continues and stops runs, keeps the run clock, the report file and
// the virus warning request, runs a changed-files scan's feed task and the flow control of its
// private channel, and gives the views their texts and icons.
//
// Threads: Start, Pause and the texts run on the UI thread or the batch runner's; the dispatcher
// calls OnTaskEnd, OnVirusFound, SetRunnerIdentity and the flow control from QnShared's callback
// thread or the channel's own. The record's flag words change under comLockTasks (QnShared writes
// them under it too); the cached texts under the object's own lock.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "client/sync/msg_processing.h"
#include "client/sync/qnsynclink.h"
#include "outside/shared/ui/virus_message.h"
#include "outside/uikit/task.h"
#include "ui/console/ui_messages.h"

class CConsoleTask;

// recordFlags bits (QnShared's task record flags word).
inline constexpr u32 TASKREC_PREPARED = 0x4;
inline constexpr u32 TASKREC_STOP_ASKED = 0x10;
inline constexpr u32 TASKREC_CHANGED = 0x80;
inline constexpr u32 TASKREC_STARTED_HERE = 0x400;
inline constexpr u32 TASKREC_BATCH = 0x1000;
inline constexpr u32 TASKREC_WARNING = 0x2000;
inline constexpr u32 TASKREC_FEED = 0x4000;
inline constexpr u32 TASKREC_FLOW_PAUSED = 0x8000;
inline constexpr u32 TASKREC_PAUSE_ASKED = 0x10000;
inline constexpr u32 TASKREC_STOPPED_NOTICE = 0x20000;
// typeFlags bits the console keeps.
inline constexpr u32 TYPE_BATCH_RESULTS = 0x40000000;
inline constexpr u32 TYPE_RESIDENT = 0x80000000;

// What the login on a task's server allows: administrator, and the rights of the task's owner,
// of its group and of the others.
struct TaskRights {
  bool admin = true;
  u32 owner = 0xFFFFFFFF, group = 0xFFFFFFFF, others = 0xFFFFFFFF;
  std::string user, groupName;  // of the login
};

// The server calls of a task (QnSyncLink); tests replace them.
class TaskServer {
 public:
  virtual ~TaskServer() = default;
  virtual u32 getProperty(u32 session, u32 task, const char* name, char* out, u32* size);
  virtual u32 setProperty(u32 session, u32 task, const char* name, const char* value);
  virtual u32 addProperty(u32 session, u32 task, const char* name, const char* value);
  virtual u32 lockTask(u32 session, u32 task, u32 lock, u32 rights);
  // 0 when it failed (the thread's last error says why).
  virtual u32 newTask(u32 session, u32 flags);
  virtual u32 createSpecialTask(u32 session, u32 task, u32 type);
  virtual u32 deleteTask(u32 session, u32 task);
  virtual u32 execPrepare(u32 session, u32 task);
  virtual u32 execClean(u32 session, u32 task);
  virtual u32 execStart(u32 session, u32 task, u32 flags);
  virtual u32 execStop(u32 session, u32 task);
  virtual u32 execPause(u32 session, u32 task);
  virtual u32 execContinue(u32 session, u32 task);
  virtual u32 resultsClose(u32 session, u32 value);
};

// What the console around its tasks provides: the server message client, the main window and its
// UI object, the found-file store, the shared library's boxes, the settings, the clock. The
// defaults reach the real ones where they exist; tests replace them.
class ConsoleTaskHost {
 public:
  virtual ~ConsoleTaskHost() = default;
  virtual time_t now();
  // Counts an ordinary task with the server message client.
  virtual void ordinaryTaskAdded(CConsoleTask* task);
  virtual bool definitionsLoadFailed();
  virtual TaskRights rights(const CConsoleTask* task);
  // The areas the user chooses for an interactive task; ERROR_QN_CANCELLED when none.
  virtual u32 chooseAreas(u32 session, std::vector<std::string>* paths);
  virtual void enableUI(bool enable);
  virtual void playSound(const char* name);
  // comVirusMessage on the UI thread (the caller waits for the user's choice).
  virtual u32 virusMessage(VirusWarningRequest* request);
  // WM_TASK_RESULTS (w) to the result views; their answer.
  virtual plat::ui::LRESULT sendResults(CConsoleTask* task, u32 w);
  virtual bool mainWindowExists();
  // The task's findings out of the store (changed files ignored first when asked); its views
  // reload what is left.
  virtual void removeTaskResults(CConsoleTask* task, bool ignoreChanged);
  // The UI object's current item (the program's host answers; without a UI there is none).
  virtual bool isCurrentItem(const CConsoleTask* task) {
    (void)task;
    return false;
  }
  virtual void postToCurrentItemViews(u32 message, u32 wParam) { (void)message, (void)wParam; }
  virtual u32 resultQueueLimit();
  virtual std::vector<std::string> runStopLines();
  virtual u32 runCommandLines(const std::vector<std::string>& lines, const std::string& name);
  // The channel callback of the server message client.
  virtual MsgCallback channelCallback();
  virtual u32 taskIcon(u32 index);
  virtual void errorMessage(u32 flags, u32 code, u32 stringId, const char* text);
  virtual void beep() {}
  // The desktop folder of the user's shortcuts.
  virtual std::string desktopFolder();
  // The folder of the user's application entries ($XDG_DATA_HOME/applications).
  virtual std::string applicationsFolder();
};

class CConsoleTask : public CTask {
 public:
  CConsoleTask();
  ~CConsoleTask() override;

  // The process's host and server calls (null: the defaults). Set before tasks are made.
  static void SetHost(ConsoleTaskHost* host);
  static void SetServer(TaskServer* server);

  // Links the record and this object both ways, reads the type and properties, the owner and the
  // network user and domain. The result of LoadTypeAndProperties.
  u32 Attach(_STask* record);
  u32 LoadTypeAndProperties();
  // Reads every group whose bit is set in mask and still stale; the first failure.
  u32 RefreshProperties(u32 mask);
  // One property as text; 122 when the server keeps asking for more than a body holds.
  u32 ReadProperty(const char* name, std::string* text);
  u32 SetName(const std::string& name);
  bool IsNameUnique(const std::string& name) const;

  u32 Start(bool run);
  u32 Pause(bool pause);
  u32 GetRunTime() const;
  void OnTaskEnd();
  u32 CloseResults();
  void ReleaseResults(bool keepChanged);
  bool CreateReportFile();
  void CloseReportFile();
  void PrepareVirusWarning();
  // The virus warning of a finding; false when none was given (a stop was asked for). With the
  // finding's stored item, what the user chose is recorded in it (its operation and status).
  bool OnVirusFound(const u8* resultBody, FoundItem* item = nullptr);
  void SetRunnerIdentity(const u8* taskChangedBody);

  // Flow control of the feed channel. After a message was queued into the channel on another
  // thread: pauses the task when more wait than the limit. On the channel's thread: continues
  // it once few enough wait.
  void FlowAfterQueued(bool objectResult) { FlowAfterQueued(objectResult, WaitingInChannel()); }
  void FlowOnChannelThread() { FlowOnChannelThread(WaitingInChannel()); }
  void FlowAfterQueued(bool objectResult, u32 waiting);
  void FlowOnChannelThread(u32 waiting);
  u32 WaitingInChannel() const { return channelOpen_ ? channel_.GetMessageCount() : 0; }
  CMsgProcessing& Channel() { return channel_; }
  // Ends the channel's threads (never on the channel's own thread); a later feed run opens it
  // again.
  void FreeChannel();
  // The process's server calls and host.
  static TaskServer& Server();
  static ConsoleTaskHost& Host();

  u32 GetCommandMask() const;
  u32 GetIcon() const;
  u32 GetStateIcon() const;
  std::string GetStateText() const;
  std::string GetKindText() const;
  std::string GetAreasText() const;
  std::string GetFileTypesText() const;
  std::string GetOwnerText() const;
  // Who runs or holds the task, as a login is shown (copied under the object's lock).
  std::string GetRunnerText() const;
  // The shortcut among the user's applications, and on the desktop when there is one: the
  // applications entry's path, or empty when it was not made (the error was shown).
  std::string CreateDesktopShortcut();
  // The same shortcut in another folder (never over a file that is there); prefix goes before
  // the file name.
  std::string CreateShortcutIn(const std::string& folder, const std::string& prefix = "");

  // The console task of a server task, asked for up to 11 times 100 ms apart; with a reference
  // on its record (give it back with comRefTask(record, -1)), or null.
  static CConsoleTask* FindConsoleTask(u32 session, u32 taskHandle);

  // Record words.
  u32 Session() const;
  u32 TaskHandle() const;
  u32 RecordFlags() const;
  void SetRecordFlags(u32 bits);
  void ClearRecordFlags(u32 bits);
  u32 TypeFlags() const;
  std::string Name() const;
  bool IsResident() const { return (TypeFlags() & TYPE_RESIDENT) != 0; }

  // Cached properties (copies, read under the object's lock).
  struct Properties {
    u32 flagsGui = 0, flagsScan = 0, flagsArea = 0, flagsFile = 0, flagsEngine = 0;
    u32 virusAction[6] = {};
    u32 icons = 0, lastRunTime = 0;
    std::string comment, continueTask, inclAreas, inclFileTypes, virusMessage, reportFile,
        moveFolder, ownerName, groupName, netUser, netDomain;
    std::vector<std::string> netAlert, runVirus, runStop;
  };
  Properties Cached() const;
  u32 StaleGroups() const { return staleGroups_; }
  void SetStaleGroups(u32 groups) { staleGroups_ = groups; }

  // Run counters (the dispatcher writes them).
  u32 stats[11] = {};
  u32 extraStats[2] = {};
  u32 skipped[2] = {};             // the run's objects not checked for their type, for their size
  std::atomic<u32> foundCount{0};  // records in the found-file store (changed under its lock)
  time_t serverStartTime = 0;
  std::string currentObject;
  // The run's counters and current object as one copy: the dispatcher writes them holding
  // RunLock(), the views read them through Snapshot().
  struct RunSnapshot {
    u32 stats[11] = {};
    u32 extraStats[2] = {};
    u32 skipped[2] = {};
    u32 foundCount = 0;
    std::string currentObject;
  };
  RunSnapshot Snapshot() const;
  std::mutex& RunLock() const { return runLock_; }
  u32 FeedTask() const { return feedTask_; }
  // The run's report file (kNoReportFile when none); used on the thread that handles the run's
  // messages.
  ReportFile ReportHandle() const { return warning_.reportHandle; }
  bool Paused() const;

 private:
  u32 readNumber(const char* name, u32* value);
  u32 readGroup(u32 bit);
  u32 startRun(bool* resultsAttached, bool* feedLocked, bool* feedPrepared, bool* feedStarted);
  void postStats();
  void wakePaused();
  std::string uniqueName(const std::string& name) const;

  mutable std::mutex lock_;     // the cached texts and lists
  mutable std::mutex runLock_;  // stats, extraStats and currentObject
  Properties props_;
  std::atomic<u32> staleGroups_{0xFFFFFFFF};
  std::string runnerGroup_, runnerUser_, runnerComputer_, runnerDomain_;
  // The run clock, under pauseLock_.
  time_t runStart_ = 0, resumeTime_ = 0;
  u32 runSeconds_ = 0;
  std::atomic<u32> feedTask_{0};
  CMsgProcessing channel_;
  std::atomic<bool> channelOpen_{false};
  mutable std::mutex pauseLock_;
  std::condition_variable pauseCv_;
  bool pauseWaitable_ = false;  // a feed task paused at least once: waits are possible
  bool tearingDown_ = false;
  std::mutex flowLock_;
  VirusWarningRequest warning_;
  std::string displayName_;

 public:
  // Waits while the task is paused (with a feed task); ends on continue, stop or teardown, or
  // after timeout. True when it is no longer paused.
  bool WaitWhilePaused(std::chrono::milliseconds timeout);
};

// Holds one reference on a console task's record for a handler's duration.
class TaskRef {
 public:
  explicit TaskRef(CConsoleTask* task);
  ~TaskRef();
  TaskRef(const TaskRef&) = delete;
  TaskRef& operator=(const TaskRef&) = delete;

 private:
  CConsoleTask* task_;
};
