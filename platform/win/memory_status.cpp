/*
 * Reads free memory and swap with one sysinfo call, scaling its counts by mem_unit into bytes, and
 * trims the heap with malloc_trim.
 */
#include "platform/win/memory_status.h"

#include <malloc.h>

#include <sys/sysinfo.h>

namespace plat {

bool globalMemoryStatus(MemoryStatus& out) {
  out = {};
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return false;
  out.availablePhysical = static_cast<u64>(si.freeram + si.bufferram) * si.mem_unit;
  out.availablePageFile = static_cast<u64>(si.freeswap) * si.mem_unit;
  return true;
}

void trimHeap() { ::malloc_trim(0); }

}  // namespace plat
