/*
 * Queues fixed-size records between threads and signals a separate event for the thread that takes
 * them. Put copies a record in under the store's lock, then sets the event; Take copies one out,
 * or resets the event under that same lock when nothing is queued. One store serves records in
 * arrival order, the other scans for the first one due.
 */
#include "engine/comm/msg_storage.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/win/win_error.h"

namespace qn::comm {

void ManualResetEvent::set() {
  {
    // Changing the flag under the mutex keeps a waiter from missing the notify between its check
    // and its sleep.
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

void ManualResetEvent::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  set_ = false;
}

bool ManualResetEvent::isSet() const {
  std::lock_guard<std::mutex> lock(mu_);
  return set_;
}

bool ManualResetEvent::wait(u32 timeoutMs) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return set_; });
}

namespace {

// The one copy into a store: exactly 1600 bytes, whatever the caller names.
void copyIn(MessageRecord& dst, const void* src, u32 size) {
  // A size of 100 copies 100 bytes and zeroes the other 1500; 2000 is cut to 1600, so the copy
  // stays inside dst.
  u32 n = size < kMessageRecordSize ? size : kMessageRecordSize;
  std::memcpy(dst.data(), src, n);
  if (n < kMessageRecordSize) std::memset(dst.data() + n, 0, kMessageRecordSize - n);
}

}  // namespace

CMsgStorage::CMsgStorage(SessionEndingFn sessionEnding)
    : sessionEnding_(std::move(sessionEnding)) {}

CMsgStorage::~CMsgStorage() { event_->set(); }

u32 CMsgStorage::Put(const void* record, u32 size) {
  if (!record) return plat::kErrInvalidParameter;
  try {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    records_.emplace_back();
    copyIn(records_.back(), record, size);
  } catch (const std::bad_alloc&) {
    return plat::kErrNotEnoughMemory;
  } catch (...) {
    return plat::kErrAccessDenied;
  }
  event_->set();
  return 0;
}

u32 CMsgStorage::Take(void* out) {
  std::lock_guard<std::recursive_mutex> lock(m_cs);
  if (records_.empty()) {
    // Resetting under m_cs loses no wakeup: a record added later has its set() after this reset.
    if (!(sessionEnding_ && sessionEnding_())) event_->reset();
    return plat::kErrNoMoreFiles;
  }
  std::memcpy(out, records_.front().data(), kMessageRecordSize);
  records_.pop_front();
  return 0;
}

size_t CMsgStorage::Count() const {
  std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(m_cs));
  return records_.size();
}

CMsgStorageDelay::CMsgStorageDelay(SessionEndingFn sessionEnding, std::function<u32()> now)
    : sessionEnding_(std::move(sessionEnding)), now_(std::move(now)) {}

CMsgStorageDelay::~CMsgStorageDelay() { event_->set(); }

u32 CMsgStorageDelay::now() const { return now_ ? now_() : static_cast<u32>(std::time(nullptr)); }

u32 CMsgStorageDelay::Put(const void* record, u32 delaySeconds) {
  if (!record) return plat::kErrInvalidParameter;
  try {
    u32 due = now() + delaySeconds;
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    entries_.emplace_back();
    entries_.back().due = due;
    copyIn(entries_.back().record, record, kMessageRecordSize);
  } catch (const std::bad_alloc&) {
    return plat::kErrNotEnoughMemory;
  } catch (...) {
    return plat::kErrAccessDenied;
  }
  event_->set();
  return 0;
}

u32 CMsgStorageDelay::Take(void* out) {
  u32 t = now();
  std::lock_guard<std::recursive_mutex> lock(m_cs);
  if (entries_.empty()) {
    if (!(sessionEnding_ && sessionEnding_())) event_->reset();
    return plat::kErrNoMoreItems;
  }
  // Example: a put at 0xFFFFFFFE with a delay of 5 is due at 3. At 0xFFFFFFFF the difference is
  // -4, not yet due; at 3 it is 0, due. This holds for gaps below 2^31 seconds.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // Due times wrap with the 32-bit clock; compare by difference.
    if (static_cast<i32>(t - it->due) >= 0) {
      std::memcpy(out, it->record.data(), kMessageRecordSize);
      entries_.erase(it);
      return 0;
    }
  }
  // With the event still set, wait() returns at once, so it gives no pause until the next due
  // time.
  return plat::kErrAccessDenied;
}

size_t CMsgStorageDelay::Count() const {
  std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(m_cs));
  return entries_.size();
}

}  // namespace qn::comm
