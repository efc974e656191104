// `_SVirusInfo`: one record of the shared virus list (40 bytes, crosses processes).
#pragma once
#include <cstddef>

#include "platform/win/types.h"

struct SVirusInfo {
  u32 engine;     // engine slot that knows the detection
  u32 index;      // index of the detection within that engine
  u8 attribute1;  // first attribute byte (record flags)
  u8 attribute2;  // second attribute byte
  char name[30];  // at most 29 characters, NUL-terminated
};
static_assert(sizeof(SVirusInfo) == 40);
static_assert(offsetof(SVirusInfo, attribute1) == 8 && offsetof(SVirusInfo, name) == 10);
