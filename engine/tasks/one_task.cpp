/*
 * Guards a task's properties, current job and fed objects with one lock. Each real property change
 * raises a counter and sets kTaskChanged; a save takes a snapshot with its count and later passes
 * that count to markSaved, which can then tell whether the block moved on meanwhile. Fed objects
 * form a bounded first-in, first-out queue whose waiters are woken by feed.
 */
#include "engine/tasks/one_task.h"

#include <chrono>

#include "engine/tasks/tasks_core.h"
#include "platform/win/win_error.h"

namespace qn::tasks {

void COneTask::changed() {
  ++changes_;
  setFlags(kTaskChanged);
}

std::string COneTask::property(std::string_view key) {
  std::lock_guard l(m_cs);
  return block_.value(key);
}

std::optional<std::string> COneTask::findProperty(std::string_view key) {
  std::lock_guard l(m_cs);
  return block_.get(key);
}

u32 COneTask::setProperty(std::string_view key, std::string_view value) {
  std::lock_guard l(m_cs);
  // The 2 stands for '=' and the entry's NUL: an empty block (1 byte) given "Areas" and "/srv"
  // counts 1 + 5 + 4 + 2 = 12. An entry about to be replaced is not subtracted, so the sum is an
  // upper bound.
  if (block_.size() + key.size() + value.size() + 2 > kMaxBlockSize)
    return plat::kErrNotEnoughMemory;
  if (block_.set(key, value)) changed();
  return 0;
}

u32 COneTask::addProperty(std::string_view key, std::string_view value) {
  std::lock_guard l(m_cs);
  std::string joined = block_.value(key);
  joined.append(value);
  if (block_.size() + key.size() + joined.size() + 2 > kMaxBlockSize)
    return plat::kErrNotEnoughMemory;
  if (block_.set(key, joined)) changed();
  return 0;
}

bool COneTask::removeProperty(std::string_view key) {
  std::lock_guard l(m_cs);
  bool removed = block_.remove(key);
  if (removed) changed();
  return removed;
}

size_t COneTask::removePropertyPrefix(std::string_view prefix,
                                      const std::function<bool(std::string_view)>& keep) {
  std::lock_guard l(m_cs);
  size_t n = block_.removePrefix(prefix, keep);
  if (n) changed();
  return n;
}

// The callback runs with the lock held, so a slow one holds up other access to this task.
void COneTask::forEachProperty(const std::function<void(std::string_view, std::string_view)>& f) {
  std::lock_guard l(m_cs);
  block_.forEach(f);
}

PropertyBlock COneTask::snapshot(u64* changeCount) {
  std::lock_guard l(m_cs);
  if (changeCount) *changeCount = changes_;
  return block_;
}

u64 COneTask::changeCount() {
  std::lock_guard l(m_cs);
  return changes_;
}

void COneTask::markSaved(u64 savedCount) {
  std::lock_guard l(m_cs);
  // With a snapshot at count 5 and a change during the write, changes_ is 6: only kTaskNew goes,
  // and kTaskChanged stays for the next save.
  clearFlags(changes_ == savedCount ? (kTaskNew | kTaskChanged) : kTaskNew);
}

// Returns a shared reference, so the job outlives a setJob that replaces it meanwhile.
std::shared_ptr<ScanJob> COneTask::job() {
  std::lock_guard l(m_cs);
  return job_;
}

void COneTask::setJob(std::shared_ptr<ScanJob> job) {
  std::lock_guard l(m_cs);
  job_ = std::move(job);
}

u32 COneTask::feed(FedObject object) {
  std::lock_guard l(m_cs);
  if (fed_.size() >= kMaxFedObjects) return plat::kErrNotEnoughMemory;
  fed_.push_back(std::move(object));
  fedCv_.notify_all();
  return 0;
}

u32 COneTask::takeFed(FedObject& out) {
  std::lock_guard l(m_cs);
  if (fed_.empty()) return kNoMoreItems;
  out = std::move(fed_.front());
  fed_.pop_front();
  return 0;
}

bool COneTask::waitFed(u32 timeoutMs) {
  std::unique_lock l(m_cs);
  // The wait releases the lock so feed can get in. True reserves nothing: another taker may empty
  // the list first, so takeFed can still return kNoMoreItems.
  return fedCv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return !fed_.empty(); });
}

}  // namespace qn::tasks
