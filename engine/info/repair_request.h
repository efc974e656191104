// The repair request of MSG_FILE_ACTION as the repair engines read it (body 552, 556, 560).
#pragma once
#include "platform/win/types.h"

struct RepairRequest {
  u32 flags;   // the action word: the repair mode bits (0x4000, 0x10000) above the action byte
  u32 engine;  // engine number of the detection: the slot in the low word, its segment above
  u32 value;   // the detection's change flags (body 316 of its result)
};
