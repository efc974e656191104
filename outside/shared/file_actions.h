// The action word of an infected file: which action (delete, rename or move, repair) with which
// options, as the file action dialogs edit it and the tasks store it, and the modes of the file
// operations it stands for.
#pragma once
#include "platform/win/types.h"

inline constexpr u32 FA_ALL = 0x1;
inline constexpr u32 FA_CONFIG = 0x2;
inline constexpr u32 FA_NO_ALL_BUTTON = 0x4;
inline constexpr u32 FA_CONFIRM_DELETE = 0x10;
inline constexpr u32 FA_NO_STOP = 0x40;
inline constexpr u32 FA_REPAIR_WORD6 = 0x10000;
inline constexpr u32 FA_REPAIR_WORD97 = 0x20000;
inline constexpr u32 FA_REPAIR_EXE = 0x40000;
inline constexpr u32 FA_REPAIR_BOOT = 0x80000;
inline constexpr u32 FA_REPAIR_GROUPS = 0xF0000;
inline constexpr u32 FA_VIRUS_MACRO_ONLY = 0x100000;  // also: the query offers Delete
inline constexpr u32 FA_OFFER_REPAIR = 0x200000;
inline constexpr u32 FA_OFFER_MOVE = 0x400000;
inline constexpr u32 FA_OFFER_STOP = 0x800000;
inline constexpr u32 FA_MOVE = 0x1000000;
inline constexpr u32 FA_MOVE_AT_START = 0x2000000;
inline constexpr u32 FA_RENAME = 0x4000000;
inline constexpr u32 FA_DELETE_RECYCLE = 0x10000000;
inline constexpr u32 FA_DELETE_PERMANENT = 0x20000000;
inline constexpr u32 FA_DELETE_AT_START = 0x40000000;

// The kinds of action: the dialog of each, and the task's automatic action for a finding.
inline constexpr u32 FA_KIND_DELETE = 1, FA_KIND_MOVE = 2, FA_KIND_REPAIR = 3,
                     FA_KIND_MESSAGE = 4, FA_KIND_QUERY = 5;
// A task's action word with this bit does nothing but report.
inline constexpr u32 FA_KIND_NONE = 0x80000000u;

namespace qn::shared {

// sclFileDelete's mode from the action word's delete options.
inline u32 deleteMode(u32 action) {
  const bool bin = action & FA_DELETE_RECYCLE, permanent = action & FA_DELETE_PERMANENT,
             atStart = action & FA_DELETE_AT_START;
  if (bin) {
    if (!permanent) return 0;
    return atStart ? 0x3000 : 0x2000;
  }
  return atStart ? 0x1100 : 0x100;
}

// sclFileMove's mode: move, rename, at next start.
inline u32 moveMode(u32 action) {
  u32 mode = 0;
  if (action & FA_MOVE) mode |= 0x100000;
  if (action & FA_RENAME) mode |= 0x200000;
  if (action & FA_MOVE_AT_START) mode |= 0x1000;
  return mode;
}

// The repair's mode: macros only, and all macros.
inline u32 repairMode(u32 action) {
  if (!(action & FA_VIRUS_MACRO_ONLY)) return 0;
  return (action & FA_OFFER_REPAIR) ? 0x14000 : 0x10000;
}

}  // namespace qn::shared
