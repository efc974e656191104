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

// Gives the heap's free memory back to the system (the working-set trim of an idle program).
void trimHeap();

}  // namespace plat
