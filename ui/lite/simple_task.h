// CSimpleTaskControl: QnLite's one scan task and its message callback. It prepares a working copy
// of the server's "*Simple" task for each scan, starts, pauses, continues and stops it, keeps its
// report file and counters, starts and stops the resident task, and turns the server's messages
// into messages for the main window.
//
// Threads: the callback runs on QnShared's message thread, one message at a time; everything else
// on the user-interface thread. The window is reached only through SimpleTaskHost::post (queued);
// the virus warning through SimpleTaskHost::virusMessage, which the real host runs on the
// user-interface thread. Nothing is called on the host while the found-item store is locked.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/virus_message.h"
#include "protocol/message.h"
#include "ui/lite/found_list.h"

// QnLite's private window messages.
inline constexpr u32 WM_SIMPLE_STATS = 0x537;
inline constexpr u32 WM_SIMPLE_TASK = 0x540;
inline constexpr u32 WM_SIMPLE_RESULT = 0x54A;
inline constexpr u32 WM_SIMPLE_CLEAR = 0x551;
inline constexpr u32 WM_SIMPLE_NOTICE = 0x562;
// wParam values.
// SIMPLE_TASK_ENDED's lParam: 1 when the scan was stopped before its end, else 0.
inline constexpr u32 SIMPLE_TASK_ENDED = 4, SIMPLE_TASK_STATISTICS = 6;
inline constexpr u32 SIMPLE_RESULT_OBJECT = 0, SIMPLE_RESULT_FOUND = 1;
inline constexpr u32 SIMPLE_NOTICE_LANGUAGE = 3, SIMPLE_NOTICE_LOGOUT = 4,
                     SIMPLE_NOTICE_EMPTY_INTEGRITY = 5, SIMPLE_NOTICE_STOP_CLIENTS = 6,
                     SIMPLE_NOTICE_ALL_HANDLED = 7;

// State word bits.
inline constexpr u32 kSimpleRunning = 0x2, kSimplePaused = 0x4, kSimpleClosing = 0x8,
                     kSimpleReleaseOption = 0x1000;

// Area flags of PrepareTask.
inline constexpr u32 kAreaDisketteA = 1, kAreaCdRom = 8, kAreaLocal = 16, kAreaRemote = 64,
                     kAreaMemory = 256;

inline constexpr size_t kStatisticsSize = 72;
using SimpleStatistics = std::array<u8, kStatisticsSize>;
// Counter i of the job's eight (after the two skip counters and the server's eight).
inline u32 SimpleJobCounter(const SimpleStatistics& statistics, int i) {
  const u8* p = statistics.data() + 40 + 4 * i;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
}

// The job's objects not checked for their type (kind 0) or a size bound (kind 1): the two words
// before the server's counters.
inline u32 SimpleSkipped(const SimpleStatistics& statistics, int kind) {
  const u8* p = statistics.data() + 4 * kind;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
}

// A message for the main window. What the window shows travels by value: the object name of
// WM_SIMPLE_RESULT (0) and the statistics of WM_SIMPLE_TASK (6).
struct SimpleMessage {
  u32 message = 0;
  u32 wParam = 0;
  u32 lParam = 0;
  std::string objectName;
  SimpleStatistics statistics{};
};

enum class SimpleTaskCall {
  kPrepare,
  kStart,
  kStop,
  kPause,
  kContinue,
  kClean,
  kDelete,
  kResultsClose
};

// The libraries and the window as the task control uses them; the defaults are the real ones
// (QnSyncLink, QnShared, the settings), except post, which the window provides. Tests replace
// them.
class SimpleTaskHost {
 public:
  virtual ~SimpleTaskHost() = default;
  virtual u32 initialize(MsgCallback callback);
  virtual void release(u32 flags);
  virtual _SComputer* localServer();
  virtual u32 getTaskNames(u32 session);
  virtual void processMessage(const MessageBody& body);

  // New or copied task: the handle, or 0 with *error set.
  virtual u32 newTask(u32 session, u32 flags, u32* error);
  virtual u32 copyTask(u32 session, u32 task, u32 flags, u32* error);
  virtual u32 lockTask(u32 session, u32 task, u32 lock);
  virtual u32 createSpecialTask(u32 session, u32 task, u32 type);
  virtual u32 setProperty(u32 session, u32 task, const char* name, const std::string& value);
  // 0 and the value (at most size - 1 bytes); an error when missing.
  virtual u32 getProperty(u32 session, u32 task, const char* name, u32 size, std::string* value);
  virtual u32 taskCall(SimpleTaskCall call, u32 session, u32 task);
  virtual u32 changeTaskAreas(u32 session, u32 task, const std::vector<std::string>& paths,
                              u32 areaFlags);

  // Shows the warning and acts on the finding; ERROR_QN_CANCELLED when the user stops.
  virtual u32 virusMessage(VirusWarningRequest* request);
  virtual void runCommandLines(const std::vector<std::string>& lines);
  virtual std::vector<std::string> settingsRunStop();
  // The settings: the resident task's name and whether QnLite starts it after the task list.
  virtual std::string residentTaskName();
  virtual bool startResidentAfterList();
  // The server's shared record: residents enabled, a resident task runs, and which.
  virtual bool residentsEnabled();
  virtual bool residentTaskRunning();
  virtual u32 runningResidentTask();
  virtual void errorMessage(u32 flags, u32 code, u32 id, const std::string& text);
  virtual void wait(u32 ms);
  virtual time_t now();

  // The window: queued delivery; whether it exists yet.
  virtual void post(SimpleMessage message) { (void)message; }
  virtual bool ownerExists() { return true; }
};

class CSimpleTaskControl {
 public:
  CSimpleTaskControl(CSimpleFoundList& store, SimpleTaskHost& host);
  // Releases QnShared's client side (with the release option when set) once no callback runs.
  virtual ~CSimpleTaskControl();
  CSimpleTaskControl(const CSimpleTaskControl&) = delete;
  CSimpleTaskControl& operator=(const CSimpleTaskControl&) = delete;

  // Connects with the callback (the login asks for the task list). 0 or comInitialize's error.
  u32 Init(void* owner);
  // Asks for the task list again (after the resident task's name changed in the settings).
  u32 RequestTaskList();
  // The message callback (any body QnShared's message thread hands over).
  u32 OnMessage(const MessageBody& body);

  u32 PrepareTask(const std::vector<std::string>& paths, u32 areaFlags);
  u32 Start();
  u32 Pause();
  u32 Continue();
  // Stops the running scan; its end then says that it was stopped.
  u32 Stop();
  u32 SetNumberProperty(const char* name, u32 value);
  // Empties the results: the store, and the working copy closed and deleted on the server.
  void ClearTask();
  bool IsResidentRunning();
  u32 StartResidentTask(u32 task);
  u32 StopResidentTask();
  // Stops and cleans the task StartResidentTask last started, unless it is the resident one now:
  // the server runs a task its monitor refused as an ordinary run that checks nothing on access.
  void AbandonResidentStart();
  // Counts the operations done again from the store and asks for the statistics view.
  void Recount();
  virtual void OnScanEnd() {}
  virtual void OnTimer() {}

  // Closing: no further message is handled; waits until none is being handled, running pump (the
  // window's event processing, so that a call the callback waits for can answer) meanwhile, for
  // at most timeoutMs. True when no callback runs.
  bool BeginClosing(const std::function<void()>& pump, u32 timeoutMs);
  bool Closing() const { return (state_.load() & kSimpleClosing) != 0; }
  void SetReleaseOption() { state_ |= kSimpleReleaseOption; }

  u32 State() const { return state_.load(); }
  u32 CurrentTask() const { return currentTask_.load(); }
  u32 TemplateTask() const { return templateTask_.load(); }
  u32 ResidentTask() const { return residentTask_.load(); }
  u32 FallbackResidentTask() const { return fallbackTask_.load(); }
  u32 Session() const;
  // The last statistics (any thread).
  SimpleStatistics Statistics() const;
  int Deleted() const { return deleted_.load(); }
  int Repaired() const { return repaired_.load(); }
  int Moved() const { return moved_.load(); }
  ReportFile Report() const { return report_; }
  const u32* VirusActions() const { return virusAction_; }
  u32 FlagsGui() const { return flagsGui_; }
  const std::vector<std::string>& NetAlert() const { return netAlert_; }
  const std::vector<std::string>& RunVirus() const { return runVirus_; }
  const VirusWarningRequest& WarningRequest() const { return warning_; }

 private:
  void onTaskChanged(const MessageBody& body);
  void onObjectResult(MessageBody body);
  void onTaskListed(const MessageBody& body);
  void onScanEnded(u32 stateFlags);
  void countOperation(u32 op);
  std::string property(u32 task, const char* name, u32 size, bool* found = nullptr);
  void post(u32 message, u32 wParam, u32 lParam = 0);

  CSimpleFoundList& store_;
  SimpleTaskHost& host_;
  std::atomic<_SComputer*> server_{nullptr};
  void* owner_ = nullptr;

  std::atomic<u32> state_{0};
  std::atomic<u32> templateTask_{0}, currentTask_{0}, residentTask_{0}, fallbackTask_{0};
  std::atomic<u32> residentStarted_{0};  // by StartResidentTask
  std::atomic<int> deleted_{0}, repaired_{0}, moved_{0};
  std::atomic<bool> stopAsked_{false};
  bool emptyIntegritySent_ = false;
  bool initialized_ = false;

  // Written by PrepareTask before the scan starts, read by the callback while it runs.
  ReportFile report_ = kNoReportFile;
  std::string virusMessage_, loggedUser_, ownerName_, groupName_, taskName_;
  u32 flagsGui_ = 0;
  u32 virusAction_[6] = {};
  std::vector<std::string> netAlert_, runVirus_;
  VirusWarningRequest warning_;
  u32 callerRecord_[3] = {};  // the findings' record: its third word the working copy
  time_t startTime_ = 0;
  mutable std::mutex statisticsLock_;
  SimpleStatistics statistics_{};

  // Callbacks in progress, and the closing handshake.
  std::mutex callbackLock_;
  std::condition_variable callbackIdle_;
  int activeCallbacks_ = 0;
};

// The process's task control, for QnShared's callback (set while one exists).
CSimpleTaskControl* SimpleTaskControlInstance();
