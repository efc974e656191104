/*
 * Adds up a scan's counts and byte total under a lock, so that a copy cannot catch the two halves
 * of the 64-bit total out of step.
 */
#include "engine/scan/statistics.h"

#include <mutex>

void CStt::count(u32 index, u64 bytes) { add(index, 1, bytes); }

void CStt::add(u32 index, u32 times, u64 bytes) {
  std::lock_guard lock(m_cs);
  if (index < kBytesLow) counters_[index] += times;
  if (bytes) {
    // Joining the halves first carries an overflow upward: low 0xFFFFFFFF and high 0 plus 1 byte
    // give low 0 and high 1.
    const u64 total =
        ((static_cast<u64>(counters_[kBytesHigh]) << 32) | counters_[kBytesLow]) + bytes;
    counters_[kBytesLow] = static_cast<u32>(total);
    counters_[kBytesHigh] = static_cast<u32>(total >> 32);
  }
}

void CStt::copy(u32 out[kCount]) {
  std::lock_guard lock(m_cs);
  for (u32 i = 0; i < kCount; ++i) out[i] = counters_[i];
}

void CStt::countSkipped(Skip kind) {
  std::lock_guard lock(m_cs);
  if (kind < kSkipKinds) ++skipped_[kind];
}

void CStt::copySkipped(u32 out[kSkipKinds]) {
  std::lock_guard lock(m_cs);
  for (u32 i = 0; i < kSkipKinds; ++i) out[i] = skipped_[i];
}

CStt& serverStatistics() {
  static CStt instance;
  return instance;
}
