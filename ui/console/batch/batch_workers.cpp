/*
 * Runs each file's body on its own thread and limits how many bodies work at once. Start, the
 * workers and CancelAndJoin meet in one shared State, whose lock guards the counters, the thread
 * list and the task-to-file map. Cancelling is final: the flag is never reset.
 */
#include "ui/console/batch/batch_workers.h"

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

BatchWorkers* g_pBatchWorkers = nullptr;

struct BatchWorkers::State {
  Body body;
  unsigned places = 1;
  std::mutex lock;
  std::condition_variable changed;
  int busy = 0;
  unsigned running = 0;
  std::atomic<bool> cancel{false};
  std::list<std::thread> threads;
  std::map<const void*, std::string> taskFiles;
};

BatchWorkers::BatchWorkers(Body body, unsigned places) : state_(std::make_shared<State>()) {
  state_->body = std::move(body);
  // hardware_concurrency may itself return 0, which becomes one place; otherwise every worker
  // would wait until cancelled.
  if (places == 0) places = std::thread::hardware_concurrency();
  state_->places = places == 0 ? 1 : places;
}

BatchWorkers::~BatchWorkers() { CancelAndJoin(); }

u32 BatchWorkers::Start(const std::string& file) {
  std::shared_ptr<State> state = state_;
  std::lock_guard hold(state->lock);
  if (state->cancel) return ERROR_QN_CANCELLED;
  try {
    state->threads.emplace_back([state, file] {
      {
        std::unique_lock wait(state->lock);
        // Cancelling also wakes the waiting workers. They still count themselves as running, even
        // beyond the limit, so that the decrement at the end balances, but they skip the body.
        state->changed.wait(wait, [&] { return state->cancel || state->running < state->places; });
        ++state->running;
      }
      if (!state->cancel) {
        try {
          // An exception leaving a thread would terminate the program; swallowed here, it still
          // lets the counters go down.
          state->body(file, state->cancel);
        } catch (...) {
        }
      }
      std::lock_guard done(state->lock);
      --state->running;
      --state->busy;
      state->changed.notify_all();
    });
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
  // Counted only once the thread exists. The lock is still held, so even a quick worker cannot
  // decrement busy first.
  ++state->busy;
  return 0;
}

int BatchWorkers::Busy() const {
  std::lock_guard hold(state_->lock);
  return state_->busy;
}

bool BatchWorkers::CancelAndJoin(std::chrono::milliseconds timeout) {
  std::list<std::thread> threads;
  bool ended;
  {
    std::unique_lock wait(state_->lock);
    state_->cancel = true;
    state_->changed.notify_all();
    ended = state_->changed.wait_for(wait, timeout, [&] { return state_->busy == 0; });
    // Taking the list leaves nothing to join twice when the destructor follows an explicit call.
    threads.swap(state_->threads);
  }
  for (std::thread& t : threads) {
    if (ended)
      t.join();
    else
      t.detach();  // it shares the state, which lives until its last worker ends
  }
  return ended;
}

void BatchWorkers::RecordTaskFile(const void* task, const std::string& file) {
  std::lock_guard hold(state_->lock);
  state_->taskFiles[task] = file;
}

std::string BatchWorkers::TaskFile(const void* task) const {
  std::lock_guard hold(state_->lock);
  const auto found = state_->taskFiles.find(task);
  return found == state_->taskFiles.end() ? std::string() : found->second;
}

void BatchWorkers::ForgetTask(const void* task) {
  std::lock_guard hold(state_->lock);
  state_->taskFiles.erase(task);
}
