/*
 * Copies a C string into a zeroed heap buffer with spare room; calloc's zeros supply the
 * terminator that memcpy leaves out.
 */
#include "core/duplicate_string.h"

#include <cstdlib>
#include <cstring>

#include "platform/win/win_error.h"

char* DuplicateString(const char* text, u32 extra) {
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  auto* out = static_cast<char*>(std::calloc(len + 1 + extra, 1));
  if (!out) {
    plat::setLastError(plat::kErrNotEnoughMemory);
    return nullptr;
  }
  std::memcpy(out, text, len);
  return out;
}
