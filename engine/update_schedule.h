// The idle pass's decision for one update entry: started by its schedule, or by a pending manual
// request when manual requests are allowed.
#pragma once
#include "platform/win/types.h"

namespace qn::engine {

inline constexpr u32 kUpdateScheduled = 0x1;
inline constexpr u32 kUpdateManualAllowed = 0x2;
inline constexpr u32 kUpdateManualPending = 0x10;
inline constexpr u32 kUpdateSlotCount = 6;

// Slot: any record with dwCheck, dwInterval (minutes) and dwLastStart (0 = never). True when the
// update is to be started now; the slot is marked accordingly.
template <class Slot>
bool takeDueUpdate(Slot& slot, u32 now) {
  bool due =
      (slot.dwCheck & kUpdateScheduled) &&
      (slot.dwLastStart == 0 ||
       (slot.dwInterval != 0 && u64(now) > u64(slot.dwLastStart) + u64(slot.dwInterval) * 60));
  if (due) {
    slot.dwLastStart = now;
    return true;
  }
  if ((slot.dwCheck & kUpdateManualAllowed) && (slot.dwCheck & kUpdateManualPending)) {
    slot.dwCheck &= ~kUpdateManualPending;
    return true;
  }
  return false;
}

}  // namespace qn::engine
