// The three record stores of the communication server: incoming, outgoing and delayed. Each
// holds its own copies of whole 1600-byte records; exactly one thread takes from each.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "protocol/message.h"

namespace qn::comm {

class RecordQueue {
 public:
  void put(const MessageRecord& r) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(r);
    }
    cv_.notify_one();
  }
  // Waits up to timeout for a record; false when none came.
  bool take(MessageRecord& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty() || woken_; })) return false;
    woken_ = false;
    if (items_.empty()) return false;
    out = items_.front();
    items_.pop_front();
    return true;
  }
  // Wakes the consumer (used when the server stops).
  void wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<MessageRecord> items_;
  bool woken_ = false;
};

// Records that become due a number of seconds after their put; handed out in put order among
// those due.
class DelayedQueue {
 public:
  using Clock = std::chrono::steady_clock;
  void put(const MessageRecord& r, u32 seconds) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back({Clock::now() + std::chrono::seconds(seconds), r});
    }
    cv_.notify_one();
  }
  // Waits up to timeout for a due record.
  bool take(MessageRecord& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    auto until = Clock::now() + timeout;
    for (;;) {
      auto now = Clock::now();
      auto next = until;
      for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->due <= now) {
          out = it->record;
          items_.erase(it);
          return true;
        }
        if (it->due < next) next = it->due;
      }
      if (now >= until || woken_) {
        woken_ = false;
        return false;
      }
      cv_.wait_until(lock, next);
    }
  }
  void wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }

 private:
  struct Entry {
    Clock::time_point due;
    MessageRecord record;
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Entry> items_;
  bool woken_ = false;
};

}  // namespace qn::comm
