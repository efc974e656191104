// Process exit statuses are 8 bits wide: a result code above 255 would be read modulo 256 (1460
// as 180, 0x7FE03000 as 0). Programs that end with a result code map it here and say the real
// code on stderr so scripts still see a failure.
#pragma once
#include <cstdio>

#include "platform/win/types.h"

inline int qnExitStatus(u32 code) {
  if (code <= 255) return static_cast<int>(code);
  std::fprintf(stderr, "exit code %u (0x%X) reported as 255\n", code, code);
  return 255;
}
