// Test pictures: BMP files made in memory.
#pragma once
#include <cstdint>
#include <string>

#include "platform/win/types.h"

namespace qn::test {

// A BMP file of the given size and depth, headers as a picture tool writes them.
inline std::string makeBitmap(std::int32_t width, std::int32_t height, u16 bits, u32 used = 0) {
  const u32 palette = bits <= 8 ? (used ? used : 1u << bits) : 0;
  const u32 rows = static_cast<u32>(height < 0 ? -height : height);
  const u32 stride = (static_cast<u32>(width) * bits + 31) / 32 * 4;
  const u32 off = 14 + 40 + palette * 4;
  std::string b(off + stride * rows, '\0');
  auto put32 = [&](size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<u32>(b.size()));
  put32(10, off);
  put32(14, 40);
  put32(18, static_cast<u32>(width));
  put32(22, static_cast<u32>(height));
  b[26] = 1;
  b[28] = static_cast<char>(bits);
  put32(46, used);
  return b;
}

}  // namespace qn::test
