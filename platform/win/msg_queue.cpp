/*
 * Keeps one first-in, first-out message queue per thread in a process-wide table keyed by thread
 * id. Posting looks the target up and fails without a queue, while reading or quitting makes the
 * caller's own on demand. The table lock covers only the lookup; each queue has its own lock and
 * condition variable for its messages.
 */
#include "platform/win/msg_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win/thread.h"
#include "platform/win/win_error.h"

namespace plat {
namespace {

struct Queue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<ThreadMessage> messages;
};

struct Queues {
  std::mutex m;
  // Shared ownership lets a poster finish with a queue its thread has just dropped; that message
  // is then lost.
  std::unordered_map<u32, std::shared_ptr<Queue>> byThread;
};

Queues& queues() {
  static Queues* q = new Queues;  // posting threads may outlive static destruction
  return *q;
}

std::shared_ptr<Queue> findQueue(u32 tid) {
  Queues& q = queues();
  std::lock_guard lock(q.m);
  auto it = q.byThread.find(tid);
  return it == q.byThread.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> own() {
  const u32 tid = currentThreadId();
  Queues& q = queues();
  std::lock_guard lock(q.m);
  auto& slot = q.byThread[tid];
  if (!slot) slot = std::make_shared<Queue>();
  return slot;
}

void push(Queue& q, const ThreadMessage& msg) {
  {
    std::lock_guard lock(q.m);
    q.messages.push_back(msg);
  }
  q.cv.notify_one();
}

}  // namespace

void ensureMessageQueue() { (void)own(); }

void destroyMessageQueue() {
  Queues& q = queues();
  std::lock_guard lock(q.m);
  q.byThread.erase(currentThreadId());
}

bool postThreadMessage(u32 threadId, u32 message, std::uintptr_t wParam, std::intptr_t lParam) {
  auto q = findQueue(threadId);
  if (!q) {
    setLastError(kErrInvalidThreadId);
    return false;
  }
  push(*q, ThreadMessage{message, wParam, lParam});
  return true;
}

void postQuitMessage(int exitCode) {
  // Goes behind the messages already queued, so those are read before the quit.
  push(*own(), ThreadMessage{kWmQuit, static_cast<std::uintptr_t>(exitCode), 0});
}

int getMessageTimeout(ThreadMessage& out, u32 timeoutMs) {
  auto q = own();
  std::unique_lock lock(q->m);
  auto ready = [&] { return !q->messages.empty(); };
  // Waits without a deadline; kInfinite must not reach wait_for as a number of milliseconds.
  if (timeoutMs == kInfinite) {
    q->cv.wait(lock, ready);
  } else if (!q->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return -1;
  }
  out = q->messages.front();
  q->messages.pop_front();
  return out.message == kWmQuit ? 0 : 1;
}

int getMessage(ThreadMessage& out) { return getMessageTimeout(out, kInfinite); }

}  // namespace plat
