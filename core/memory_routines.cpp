/*
 * Checks address ranges and searches raw bytes. Both searches let memchr jump to the next
 * candidate and verify the rest there, and both return a pointer into the caller's buffer with
 * const cast away.
 */
#include "core/memory_routines.h"

#include <cstring>

#include "platform/win/memory_probe.h"

bool aIsValidAddress(const void* address, u32 size, bool write) {
  return plat::isRangeAccessible(address, size, write);
}

void* aFindMemory(const void* buffer, u32 length, u8 value, u32 count) {
  if (!buffer || length == 0) return nullptr;
  auto* p = static_cast<const u8*>(buffer);
  const u8* end = p + length;
  if (count < 1) count = 1;
  while (p < end) {
    auto* hit = static_cast<const u8*>(std::memchr(p, value, static_cast<size_t>(end - p)));
    if (!hit) return nullptr;
    // Later hits have even less room, so the search can stop; this also keeps hit[run] inside the
    // buffer.
    if (static_cast<size_t>(end - hit) < count) return nullptr;
    u32 run = 1;
    while (run < count && hit[run] == value) ++run;
    if (run == count) return const_cast<u8*>(hit);
    // Runs starting inside this one end at the same byte, so go on after it.
    p = hit + run;
  }
  return nullptr;
}

void* aFindMemory1(const void* buffer, u32 length, const void* pattern, u32 patternLength) {
  if (!buffer || !pattern || patternLength == 0 || patternLength > length) return nullptr;
  auto* b = static_cast<const u8*>(buffer);
  auto* pat = static_cast<const u8*>(pattern);
  // Counts the positions where the whole pattern fits: length 10 and pattern 3 give 8, offsets 0
  // to 7, so memcmp stays in bounds.
  size_t starts = static_cast<size_t>(length) - patternLength + 1;
  const u8* p = b;
  const u8* last = b + starts;
  while (p < last) {
    auto* hit = static_cast<const u8*>(std::memchr(p, pat[0], static_cast<size_t>(last - p)));
    if (!hit) return nullptr;
    if (std::memcmp(hit + 1, pat + 1, patternLength - 1) == 0) return const_cast<u8*>(hit);
    // Advances one byte only, as matches may overlap a failed try: "aab" in "aaab" fails at 0 and
    // is found at 1.
    p = hit + 1;
  }
  return nullptr;
}
