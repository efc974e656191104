// The system's free memory (GlobalMemoryStatus): available physical memory and free swap space.
#pragma once
#include "platform/win/types.h"

namespace plat {

struct MemoryStatus {
  u64 availablePhysical = 0;
  u64 availablePageFile = 0;
};

// False (and zeros) when the system does not tell.
bool globalMemoryStatus(MemoryStatus& out);

}  // namespace plat
