// The console's results batch workers: each batch file is processed on a thread of its own, at
// most one per processor at a time (the others wait for a place). The workers are counted, so the
// close guard can see them, and the console cancels and joins them before it frees what they use.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/win/types.h"

class BatchWorkers {
 public:
  // The work on one file; it looks at cancel now and then and ends early once it is set.
  using Body = std::function<void(const std::string& file, const std::atomic<bool>& cancel)>;
  // places 0: one per processor.
  explicit BatchWorkers(Body body, unsigned places = 0);
  // Cancels and joins (with the default deadline).
  ~BatchWorkers();
  BatchWorkers(const BatchWorkers&) = delete;
  BatchWorkers& operator=(const BatchWorkers&) = delete;

  // Starts a worker for the file: 0, or 8 when no thread could be made (the file is dropped).
  // Once cancelled, nothing starts any more (ERROR_QN_CANCELLED).
  u32 Start(const std::string& file);
  // Workers started and not yet ended, waiting ones included.
  int Busy() const;
  // Tells every worker to stop and waits for them up to timeout; true when all have ended. A
  // worker that does not end in time is left to finish on its own (it holds its own state).
  bool CancelAndJoin(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The batch file a worker made a task for (the task's own name may say anything): only this
  // path is ever offered for deletion when the task is closed. Empty for other tasks.
  void RecordTaskFile(const void* task, const std::string& file);
  std::string TaskFile(const void* task) const;
  void ForgetTask(const void* task);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The console's workers (null before the main dialog and after tear-down).
extern BatchWorkers* g_pBatchWorkers;
