// Moves events from a source to the handlers. One thread at a time is the reader: it takes the
// source's events and answers at once what needs no question (the daemon's own accesses, the
// suite's verified processes, switched-off kinds, files that are no documents and small documents
// the daemon's own check finds clean without waiting, with their ignore marks), all answers of one
// read together; the rest is for the workers, so the reader never waits on the broker, the log, a
// device or another process. The threads take turns: when a read leaves a question and another
// thread is idle, that thread becomes the reader and the one that read asks the question itself, so
// a question waits for no thread to wake. A held operation that gets no verdict within the bound is
// let go and a warning logged; so is one that finds the queue full.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Kernel/QnWatchSys/hooks/access_handlers.h"
#include "Kernel/QnWatchSys/hooks/access_source.h"

namespace qnwatch {

struct PumpSettings {
  unsigned workers = 4;        // besides the reader
  u32 verdictBoundMs = 30000;  // a held operation waits at most this long
  size_t maxQueued = 4096;     // events waiting for a worker
};

class EventPump {
 public:
  EventPump(AccessHandlers& handlers, AccessSource& source, PumpSettings settings = {});
  ~EventPump();
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  // Starts the threads.
  void start();
  // Ends them; held operations still waiting are let go.
  void stop();

  // Held operations let go without a verdict (bound passed or queue full) since the start.
  u64 unanswered() const { return unanswered_; }
  // Events taken from the source and handled to their end since the start.
  u64 handled();
  // Waits up to ms until at least n events are handled; false on the deadline.
  bool waitHandled(u64 n, int ms);

 private:
  struct Job;
  void run();
  // The reader's turn: reads until a read leaves a job this thread may handle itself (returned)
  // or the pump stops (null).
  std::shared_ptr<Job> read();
  void handle(std::shared_ptr<Job> job);
  // A job for a worker, or null when answered here.
  std::shared_ptr<Job> submit(plat::AccessEvent e);
  void enqueue(std::shared_ptr<Job> job);
  void flushAnswers();
  int expire();  // ms to the next deadline, -1 none
  void letGo(Job& job);
  void done(u64 n = 1);
  void warnLoop();

  AccessHandlers& handlers_;
  AccessSource& source_;
  const PumpSettings settings_;

  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
  std::thread warner_;

  std::deque<std::shared_ptr<Job>> held_;    // the reader's, in deadline order
  std::vector<plat::AccessAnswer> answers_;  // the reader's: quick answers of the current read
  struct DueMark {
    int fd;
    u64 mask;
    struct stat st;
  };
  std::vector<DueMark> marks_;  // the reader's: ignore marks set once those answers are out

  std::mutex queueLock_;
  std::condition_variable queueCv_, idleCv_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool reading_ = false;  // a thread is the reader (stays set once the source has ended)
  unsigned idle_ = 0;     // threads waiting for a job or the reader's turn
  u64 handled_ = 0;

  std::atomic<u64> unanswered_{0};
  std::atomic<u64> unwarned_{0};
  std::mutex warnLock_;
  std::condition_variable warnCv_;
};

}  // namespace qnwatch
