// CStt: the eight counters of a scan (one instance per job and one server-wide that every job adds
// to as well), each change and copy under the object's lock.
#pragma once
#include "core/object_locked.h"
#include "platform/win/types.h"

class CStt : public CObjectLocked {
 public:
  static constexpr u32 kCount = 8;
  enum Index : u32 {
    kNamesQueued = 0,     // names handed to queueing, before any filtering
    kObjectsScanned = 1,  // objects given to the engines
    kFolders = 2,         // folders walked
    kViruses = 3,         // objects with RC_VIRUS_FOUND
    kChanged = 4,         // objects with RC_CHANGED and deleted files of the integrity pass
    kErrors = 5,          // another nonzero engine result, and names queued with an error
    kBytesLow = 6,        // 64-bit total of the sizes of the objects given to the engines
    kBytesHigh = 7,
  };

  // Adds 1 to counter `index` (0..5) and `bytes` to the 64-bit total.
  void count(u32 index, u64 bytes = 0);
  // Adds `times` to counter `index` (0..5) and `bytes` to the 64-bit total.
  void add(u32 index, u32 times, u64 bytes);
  // The eight counters, in index order.
  void copy(u32 out[kCount]);

  // Objects left unchecked, apart from errors: for their type, for a size bound.
  enum Skip : u32 { kSkippedType = 0, kSkippedSize = 1, kSkipKinds = 2 };
  void countSkipped(Skip kind);
  void copySkipped(u32 out[kSkipKinds]);

 private:
  u32 counters_[kCount] = {};
  u32 skipped_[kSkipKinds] = {};
};

// The server-wide counters.
CStt& serverStatistics();
