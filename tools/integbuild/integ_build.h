// IntegBuildTask: QnIntegBuild's build of the integrity database. It makes the special integrity
// task on the local server (or on a remote one named on the command line), runs it, accepts every
// file the server reports as new into the database (after a virus check by a feed task unless
// [Client] QnIntegBuildScan is 0), and marks the build done in the settings when the task ends.
//
// Threads: Start, RequestStop and Stop on the program's main thread; OnMessage on the library's
// message thread (queues results, pauses the task when the queue grows); the queue's own thread
// accepts files, checks viruses and closes the view when the task has ended.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "client/sync/msg_processing.h"
#include "tools/integbuild/integ_build_host.h"

// Flags of the build.
inline constexpr u32 kBuildInitialized = 0x1;
inline constexpr u32 kBuildTaskPrepared = 0x2;  // the task runs for this session
inline constexpr u32 kBuildTaskRunning = 0x4;
inline constexpr u32 kBuildFeed = 0x8;
inline constexpr u32 kBuildUserStopped = 0x10;  // at a virus message
inline constexpr u32 kBuildFlowPaused = 0x20;
inline constexpr u32 kBuildStopping = 0x1000;

// Counters: 0, 1, 2 and 5 copy the job's; 10 counts the accepted files.
inline constexpr u32 kBuildCounters = 11;
inline constexpr u32 kBuildAccepted = 10;

class IntegBuildTask {
 public:
  IntegBuildTask(IntegBuildHost& host, IntegBuildView& view);
  ~IntegBuildTask();
  IntegBuildTask(const IntegBuildTask&) = delete;
  IntegBuildTask& operator=(const IntegBuildTask&) = delete;

  // server: the command line after the program name (empty: the local server). 0 or the failure.
  u32 Start(const std::string& server);
  // The clean-up: ends the task, the report, a remote login and the connection.
  void Stop();
  // The close button: while the task runs it is paused and the user asked; yes stops it (the view
  // closes when its end arrives), no lets it go on.
  void RequestStop();

  // The library's message callback.
  void OnMessage(const MessageBody& body);

  u32 flags() const { return flags_.load(); }
  u32 counter(u32 index) const { return counters_[index].load(); }
  u32 task() const { return task_; }
  u32 session() const { return session_; }
  // The remote server's name; empty for the local one.
  const std::string& computer() const { return computer_; }

 private:
  static u32 QueueCallback(void* payload, u32 param);
  void Consume(const MessageBody& body);
  void OnTaskChanged(const MessageBody& body);
  void OnResult(const MessageBody& body);
  void AcceptChanged(const MessageBody& body);
  void DiskFull();
  void SetRecord();
  void WaitForRecord();
  void SetFlag(u32 bit) { flags_.fetch_or(bit); }
  void ClearFlag(u32 bit) { flags_.fetch_and(~bit); }
  void ShowCounters();

  IntegBuildHost& host_;
  IntegBuildView& view_;
  std::atomic<u32> flags_{0};
  std::atomic<u32> counters_[kBuildCounters] = {};
  std::string taskName_;
  std::string computer_;  // the remote server's name; empty for the local one
  bool remote_ = false;
  bool reportOpen_ = false;
  std::atomic<u32> session_{0};
  std::atomic<u32> task_{0};
  u32 feedTask_ = 0;
  CMsgProcessing queue_;
  bool queueStarted_ = false;
  std::mutex stopLock_;
  // Whether Start has set the server's session; notices wait for it.
  std::mutex recordLock_;
  std::condition_variable recordCv_;
  bool recordSet_ = false;
};
