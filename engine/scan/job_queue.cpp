/*
 * Passes filled scan objects from the threads that add them to the threads that scan them, with
 * one mutex over the counters, the flags and the underlying queue. A put fills its object, waits
 * for room in its lane, appends it and wakes a taker. A take removes the first object, gives it
 * the next sequence number and keeps that number in flight until it is finished. The mirror
 * queued_ is refreshed after each append or removal, and together with the walk's end and the
 * running listings it decides when takers are done.
 */
#include "engine/scan/job_queue.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr u32 kCancelled = 1223;
// Nothing signals a condition when `proceed` changes its answer, so waiting puts ask it again at
// this interval.
constexpr auto kPoll = std::chrono::milliseconds(250);
}  // namespace

u32 JobQueue::put(const char* name, const plat::FindData* findData, u32 session, u32 tag,
                  u32 packId, bool containerListed, bool queued,
                  const std::function<bool()>& proceed) {
  ScanObject object;
  if (u32 rc =
          CBasicFiles::fill(object, name, findData, session, tag, packId, containerListed, queued))
    return rc;
  std::unique_lock lock(m_);
  return putWhenRoom(
      lock, room_, [this] { return walkLaneFull(); }, proceed, std::move(object), false);
}

u32 JobQueue::putFilled(std::vector<ScanObject>& objects, const std::function<bool()>& proceed) {
  if (objects.empty()) return 0;
  std::unique_lock lock(m_);
  // With a limit of 100, 99 waiting and 40 objects given, there is room, so all 40 go in and 139
  // wait.
  u32 rc = waitForRoom(
      lock, room_, [this] { return walkLaneFull(); }, proceed);
  size_t added = 0;
  if (!rc) {
    for (ScanObject& object : objects) {
      bool one = false;
      const u32 r = files_.append(std::move(object), false, one);
      // A failed append does not stop the loop: later objects are still added, and the first error
      // is the one returned.
      if (r && !rc) rc = r;
      if (one) ++added;
    }
    queued_ = files_.queued();
    puts_ += added;
  }
  objects.clear();
  const bool wake = added && !held_;
  lock.unlock();
  // One wake for the lot: each taker woken takes what it finds until the queue is empty.
  if (wake) {
    if (added > 1)
      object_.notify_all();
    else
      object_.notify_one();
  }
  return rc;
}

u32 JobQueue::putMember(const char* name, const plat::FindData* findData, u32 session, u32 tag,
                        u32 packId, bool containerListed, bool queued,
                        const std::function<bool()>& proceed) {
  ScanObject object;
  if (u32 rc =
          CBasicFiles::fill(object, name, findData, session, tag, packId, containerListed, queued))
    return rc;
  std::unique_lock lock(m_);
  // With every taker listing, none would ever make room: the lane grows instead (a listing is
  // bounded by the unpacking module's member limit).
  const auto full = [this] { return files_.queuedAhead() >= limit_ && listers_ < takers_; };
  return putWhenRoom(lock, aheadRoom_, full, proceed, std::move(object), true);
}

u32 JobQueue::waitForRoom(std::unique_lock<std::mutex>& lock, std::condition_variable& room,
                          const std::function<bool()>& full, const std::function<bool()>& proceed) {
  while (full() && !cancelled_) {
    // `proceed` runs with the queue's lock held, so it must not call back into this queue. It is
    // not asked at all when there is room.
    if (proceed && !proceed()) return kCancelled;
    room.wait_for(lock, kPoll);
  }
  return cancelled_ ? kCancelled : 0;
}

u32 JobQueue::putWhenRoom(std::unique_lock<std::mutex>& lock, std::condition_variable& room,
                          const std::function<bool()>& full, const std::function<bool()>& proceed,
                          ScanObject&& object, bool ahead) {
  if (u32 rc = waitForRoom(lock, room, full, proceed)) return rc;
  // The queue may drop an object and still answer 0 (a repeated system area).
  bool added = false;
  const u32 rc = files_.append(std::move(object), ahead, added);
  queued_ = files_.queued();
  if (added) ++puts_;
  // The taker woken finds the lock free. While held, the holder takes without waiting.
  const bool wake = added && !held_;
  lock.unlock();
  if (wake) object_.notify_one();
  return rc;
}

void JobQueue::putContainer(ScanObject&& object) {
  std::lock_guard lock(m_);
  files_.putAhead(std::move(object));
  queued_ = files_.queued();
  ++puts_;
  if (!held_) object_.notify_one();
}

void JobQueue::takerJoins() {
  std::lock_guard lock(m_);
  ++takers_;
}

void JobQueue::takerLeaves() {
  std::lock_guard lock(m_);
  // The count is unsigned; the test keeps an unmatched leave from wrapping it.
  if (takers_) --takers_;
  aheadRoom_.notify_all();
}

void JobQueue::listingBegins() {
  std::lock_guard lock(m_);
  ++listers_;
  // One more lister can end a member put's wait: with 4 takers, 3 listing, a full lane blocks, and
  // the fourth lister lets it grow.
  aheadRoom_.notify_all();
}

void JobQueue::listingEnds() {
  std::lock_guard lock(m_);
  if (listers_) --listers_;
  aheadRoom_.notify_all();
  // Takers that found the queue empty may be done now (once the queue is no longer held).
  if (!held_) object_.notify_all();
}

void JobQueue::holdTakers() {
  std::lock_guard lock(m_);
  held_ = true;
}

void JobQueue::releaseTakers() {
  bool wake;
  {
    std::lock_guard lock(m_);
    held_ = false;
    // What was put meanwhile, or an end, is the others' to see now.
    wake = queued_ != 0 || walkEnded_ || cancelled_;
  }
  if (wake) object_.notify_all();
}

JobQueue::Take JobQueue::take(ScanObject& out, u32 timeoutMs, u64& sequence, u64 done,
                              bool holding) {
  std::unique_lock lock(m_);
  // Done before anything else, so the previous object is finished even when this call answers
  // Empty or Cancelled.
  if (done) finishedLocked(done);
  auto grab = [&] {
    if (held_ && !holding) return false;
    if (files_.take(&out) != 0) return false;
    queued_ = files_.queued();
    sequence = nextSequence_++;
    // Numbers only grow, so appending keeps the list sorted, which the binary search in
    // finishedLocked and the front test in waitEarlier need.
    inFlight_.push_back(sequence);
    lastTaken_ = out.name ? out.name : "";
    room_.notify_one();
    aheadRoom_.notify_one();
    return true;
  };
  // A single deadline for the whole call: wakes that bring no object do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (cancelled_) return Take::Cancelled;
    if (grab()) return Take::Object;
    // A running listing may still put members, so an empty queue after the walk is not yet the
    // end.
    if (walkEnded_ && queued_ == 0 && listers_ == 0) return Take::Done;
    if (timeoutMs == 0) return Take::Empty;
    if (object_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // The state may have changed between the timeout and getting the lock back, so it is tested
      // once more.
      if (cancelled_) return Take::Cancelled;
      if (grab()) return Take::Object;
      return walkEnded_ && queued_ == 0 && listers_ == 0 ? Take::Done : Take::Empty;
    }
  }
}

void JobQueue::finished(u64 sequence) {
  std::lock_guard lock(m_);
  finishedLocked(sequence);
}

void JobQueue::finishedLocked(u64 sequence) {
  const auto it = std::lower_bound(inFlight_.begin(), inFlight_.end(), sequence);
  // A number that is unknown or already finished is ignored.
  if (it == inFlight_.end() || *it != sequence) return;
  inFlight_.erase(it);
  flight_.notify_all();
}

void JobQueue::waitEarlier(u64 sequence) {
  std::unique_lock lock(m_);
  // The front is the oldest in flight: with 3, 5 and 8 there, waiting on 5 lasts until 3 finishes;
  // 5 itself does not block.
  flight_.wait(lock, [&] { return inFlight_.empty() || inFlight_.front() >= sequence; });
}

void JobQueue::walkEnded() {
  std::lock_guard lock(m_);
  walkEnded_ = true;
  object_.notify_all();
}

void JobQueue::cancel() {
  std::lock_guard lock(m_);
  cancelled_ = true;
  object_.notify_all();
  room_.notify_all();
  aheadRoom_.notify_all();
}

void JobQueue::wake() {
  std::lock_guard lock(m_);
  object_.notify_all();
}

std::string JobQueue::lastTaken() {
  std::lock_guard lock(m_);
  return lastTaken_;
}

u64 JobQueue::puts() {
  std::lock_guard lock(m_);
  return puts_;
}

size_t JobQueue::waiting() {
  std::lock_guard lock(m_);
  return queued_;
}
