#include "platform/win/memory_probe.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace plat {

bool isRangeAccessible(const void* address, size_t size, bool write) {
  if (!address) return false;
  if (size == 0) return true;
  uintptr_t begin = reinterpret_cast<uintptr_t>(address);
  if (begin + size < begin) return false;
  uintptr_t end = begin + size;

  FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return false;
  // Lines are sorted by address; walk them while the covered prefix [begin, next) grows.
  uintptr_t next = begin;
  char line[512];
  while (next < end && std::fgets(line, sizeof line, f)) {
    uintptr_t lo, hi;
    char perms[5] = {};
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &lo, &hi, perms) != 3) continue;
    if (hi <= next) continue;
    if (lo > next) break;  // a hole
    if (perms[0] != 'r' || (write && perms[1] != 'w')) break;
    next = hi;
  }
  std::fclose(f);
  return next >= end;
}

}  // namespace plat
