// The communication server's record stores: CMsgStorage (first in, first out; the incoming and the
// outgoing store) and CMsgStorageDelay (records due a number of seconds after their put). Each
// keeps its own 1600-byte copy of every record; many threads put, exactly one takes from each
// store. A manual-reset event tells the taker that records may be waiting: a put always sets it,
// only a take that finds the store empty resets it (never while the session ends), so a taker that
// waits, then takes until the store is empty, misses nothing.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/object_locked.h"
#include "platform/win/types.h"
#include "protocol/message.h"

namespace qn::comm {

// In-process manual-reset event. Shared, so a waiter may outlive the store that owns it.
class ManualResetEvent {
 public:
  void set();
  void reset();
  bool isSet() const;
  // True when the event is (or becomes) set within timeoutMs.
  bool wait(u32 timeoutMs) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

// Tells whether the session ends (bit 3 of the shared record's flags); null: never.
using SessionEndingFn = std::function<bool()>;

class CMsgStorage : public CObjectLocked {
 public:
  explicit CMsgStorage(SessionEndingFn sessionEnding = {});
  // Wakes a waiting taker; records still queued are dropped.
  ~CMsgStorage() override;

  // Copies the record in (size bytes, at most 1600; a shorter record is zero-padded) and sets the
  // event. 0; 8 when nothing could be queued for want of memory; 5 on any other failure; 87 for
  // a null record.
  u32 Put(const void* record, u32 size);
  // Copies the first record (1600 bytes) to out and drops it: 0. Empty: resets the event unless the
  // session ends, and answers 18.
  u32 Take(void* out);
  std::shared_ptr<ManualResetEvent> Event() const { return event_; }
  size_t Count() const;

 private:
  SessionEndingFn sessionEnding_;
  std::shared_ptr<ManualResetEvent> event_ = std::make_shared<ManualResetEvent>();
  std::deque<MessageRecord> records_;
};

class CMsgStorageDelay : public CObjectLocked {
 public:
  // now: calendar time in seconds; null: the system clock.
  explicit CMsgStorageDelay(SessionEndingFn sessionEnding = {}, std::function<u32()> now = {});
  ~CMsgStorageDelay() override;

  // Queues the record (1600 bytes) due delaySeconds from now and sets the event. 0; 8 for want of
  // memory; 5 on any other failure; 87 for a null record.
  u32 Put(const void* record, u32 delaySeconds);
  // Takes the first entry, in put order, whose due time has come: 0. Entries but none due: 5 (the
  // event stays set). Empty: resets the event unless the session ends, and answers 259.
  u32 Take(void* out);
  std::shared_ptr<ManualResetEvent> Event() const { return event_; }
  size_t Count() const;

 private:
  struct Entry {
    u32 due;
    MessageRecord record;
  };
  u32 now() const;

  SessionEndingFn sessionEnding_;
  std::function<u32()> now_;
  std::shared_ptr<ManualResetEvent> event_ = std::make_shared<ManualResetEvent>();
  std::deque<Entry> entries_;
};

}  // namespace qn::comm
