// CServerClient: the console's server message client. Every message of the servers and every
// message the console queues to itself passes through OnServerMessage: QnShared keeps its lists,
// the client keeps a console task per task record, follows runs, counts tasks, chains tasks
// ("ContinueTask") and tells the windows through the main window's relay. It also logs in to and
// out of single computers and finds a task by its path, logging in on demand.
//
// Threads: QnShared's callback thread and the channel thread of each console task with a feed
// channel call OnServerMessage; they never touch a window and never wait for one while holding a
// lock. Questions, error boxes, task starts and logins on demand run on the UI thread (posted, or
// as blocking calls through the relay, which teardown releases).
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "outside/shared/qnshared.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/main_relay.h"

class ObjectResultsHost;

// clientFlags bits.
inline constexpr u32 CLIENT_STOP_ENGINE = 0x1;
inline constexpr u32 CLIENT_CONNECTED = 0x2;
inline constexpr u32 CLIENT_FIRST_LISTING = 0x4;
inline constexpr u32 CLIENT_REPORT_CLEAN = 0x10;

// Record bits of a run's findings and of a deleted task.
inline constexpr u32 TASKREC_VIRUS_FOUND = 0x8;
inline constexpr u32 TASKREC_FOUND = 0x40;
inline constexpr u32 TASKREC_DELETED = 0x800;

// The string shown when a chained task cannot run.
inline constexpr u32 kStrCantRunTask = 22235;

// What the client needs from the rest of the console and from the servers; the defaults reach
// the real ones. The UI object's calls belong to the program (ConsoleAppHost::serverClientHost
// gives them; without a UI object they have nothing to act on). Tests replace them.
class ServerClientHost {
 public:
  virtual ~ServerClientHost() = default;
  virtual u32 login(u32* session, _SComputer* computer, bool quiet, u32* kind, void* owner);
  virtual u32 logout(_SComputer* computer);
  virtual void stopServer(_SComputer* computer);
  // Asks a logged-in server for its task listing.
  virtual u32 listTasks(u32 session);
  virtual bool definitionsOld(u32 time);
  virtual bool tcpipInitialized();
  virtual bool isThisComputer(u32 id);
  // The console UI object: the service command, the selected tree item (on the UI thread).
  virtual void updateServiceCommand() {}
  virtual bool currentItemIsTask() { return false; }
  virtual void clearCurrentItem() {}
  // The main dialog ends its own wait cursor on WM_STARTUP_LOGIN; a host without that dialog
  // may end one here.
  virtual void endWaitCursor() {}
  // The found-file store (g_pFoundFiles).
  virtual bool foundStoreEmpty();
  virtual void removeAllFound();
  // Completes a delayed file action in the store: the record's id (0 when none changed).
  virtual u32 completeDelayedAction(const u8* body, CConsoleTask* task);
};

class CServerClient {
 public:
  // The relay must outlive the client; the host may be null (the defaults).
  explicit CServerClient(MainWindowRelay* relay, ServerClientHost* host = nullptr);
  ~CServerClient();
  CServerClient(const CServerClient&) = delete;
  CServerClient& operator=(const CServerClient&) = delete;

  // Connects the console (comInitialize 195) and reads [Client] ErrorSuccess; its result.
  u32 Init();
  // Releases every console task, then the connection (stopping the engine with bit 0).
  void Destroy();

  // The callback of QnShared and of the task channels (on a channel's thread).
  static u32 MessageCallback(void* body, u32 parameter);
  static u32 ChannelCallback(void* body, u32 parameter);
  // The dispatcher; body is a whole message body (1584 bytes).
  bool OnServerMessage(const u8* body);

  // Object results: QnShared's processing first; the handler gets what it leaves (it answers the
  // dispatcher's result). Without one, OnTaskResults.
  using ResultHandler = std::function<bool(const u8* body, CConsoleTask* task)>;
  void SetResultHandler(ResultHandler handler);
  // One object result of a console task (object_results.cpp); answers true.
  bool OnTaskResults(const u8* body, CConsoleTask* task);
  // Stores a result as an error record of the task and tells its views: the record's id, or 0.
  u32 StoreErrorResult(const u8* body, CConsoleTask* task);
  // The store, report, feed and settings calls of object results (null: the defaults).
  void SetResultsHost(ObjectResultsHost* host);

  // Logins of single computers (on the UI thread; from another thread a blocking call into it).
  u32 ConnectServer(_SComputer* computer, bool quiet, void* owner);
  u32 DisconnectServer(_SComputer* computer);
  // The console task of a task path, with a reference on its record (give it back with
  // comRefTask(task->Record(), -1)); null when there is none.
  CConsoleTask* FindTaskByPath(const std::string& path, bool login);
  // FindTaskByPath with login and a start; the thread's last error is the run's result.
  CConsoleTask* FindTask(const std::string& path);

  // Counters of ordinary tasks and of their runs; a task is counted at most once in each.
  void AddTask(CConsoleTask* task);
  void RemoveTask(CConsoleTask* task);
  void AddRunning(CConsoleTask* task);
  void RemoveRunning(CConsoleTask* task);
  int TaskCount() const { return taskCount; }
  int RunningCount() const { return runningCount; }

  MainWindowRelay& Relay() { return *relay_; }
  // How long a login on demand waits for the task listing.
  void SetListingTimeout(std::chrono::milliseconds timeout) { listingTimeout_ = timeout; }

  std::atomic<u32> clientFlags{0};
  std::atomic<int> runningCount{0};
  std::atomic<int> taskCount{0};
  std::mutex serverLock;  // held around a login on demand

 private:
  // Marks the task in marks (or takes its mark) and changes counter when that changed anything.
  void count(std::set<const CConsoleTask*>& marks, std::atomic<int>& counter,
             const CConsoleTask* task, bool add);
  bool dispatch(const u8* body);
  bool onLogout(const u8* body, bool ask);
  bool onStopClients(const u8* body);
  bool onTaskChanged(const u8* body);
  void onListingEnd(const u8* body, _SComputer* computer);
  void onNewTask(const u8* body, _SComputer* computer);
  void onKnownTask(const u8* body, _STask* record, _SComputer* computer);
  void onRunEnd(CConsoleTask* task);
  void finishRun(CConsoleTask* task);
  void runContinueTask(const std::string& path);
  bool onObjectResult(const u8* body);
  bool onStatistics(const u8* body);
  bool onFileAction(const u8* body);
  bool onConfigChanged(const u8* body);
  bool onTaskNotice(const u8* body);
  bool onFreeChannel(const u8* body);
  // The console tasks of a computer with a reference each (give them back with release).
  std::vector<CConsoleTask*> tasksOf(const _SComputer* computer);
  void release(const std::vector<CConsoleTask*>& tasks);
  void loginOnDemand(_SComputer* computer);
  bool waitForListing(_SComputer* computer, u64 listings, u64 logouts);
  void computerGone(_SComputer* computer);
  // Routes a notice or result of a task with its own channel into it; true when it did.
  bool routeToChannel(const u8* body, CConsoleTask* task, bool objectResult);
  void postToTaskViews(CConsoleTask* task, u32 message, u32 wParam);
  // Object results (object_results.cpp).
  ObjectResultsHost& resultsHost();
  void handleResult(const u8* body, CConsoleTask* task, bool fromFeed);
  u32 storeResult(const u8* body, CConsoleTask* task, bool* created);
  void tellFoundViews(CConsoleTask* task, u32 id, bool created);
  void reportRecord(CConsoleTask* task, u32 id);
  void onChangedFile(const u8* body, CConsoleTask* task);
  bool feedChangedFile(const u8* body, CConsoleTask* task);
  void ignoreResult(const u8* body);
  void stopForFullDisk(CConsoleTask* task);
  plat::ui::LRESULT sendToViews(int kind, u32 message, plat::ui::WPARAM wParam,
                                plat::ui::LPARAM lParam);
  void postToViews(int kind, u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
  void confirmLater(u32 kind, const std::string& text);
  u32 idOf(CConsoleTask* task);
  // Deletes the console tasks whose record has no other reference left (all with force).
  void sweepRetired(bool force);
  static std::string computerName(const _SComputer* computer);

  MainWindowRelay* relay_;
  ServerClientHost* host_;
  std::unique_ptr<ServerClientHost> ownHost_;

  std::mutex resultLock_;
  ResultHandler resultHandler_;
  ObjectResultsHost* resultsHost_ = nullptr;

  std::mutex countLock_;
  std::set<const CConsoleTask*> counted_, running_;

  // Task ids of MSG_LOCAL_FREE_CHANNEL, and tasks whose record went, waiting for its references.
  std::mutex tasksLock_;
  std::map<u32, CConsoleTask*> ids_;
  u32 lastId_ = 0;
  std::vector<std::pair<CConsoleTask*, _STask*>> retired_;

  // Task listings ended and logouts seen, per computer; messages being handled off the channels.
  std::mutex listLock_;
  std::condition_variable listChanged_;
  std::map<const _SComputer*, u64> listings_, logouts_;
  std::function<void()> wakeUi_;
  bool tearingDown_ = false;
  int dispatching_ = 0;
  std::chrono::milliseconds listingTimeout_{60000};
};

// The console's one client (null before start-up and after teardown).
extern CServerClient* g_pServerClient;
