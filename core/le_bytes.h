// Little-endian reads and writes at byte offsets. Callers check the bounds first.
#pragma once
#include <span>

#include "platform/win/types.h"

namespace qn::le {

inline u16 rd16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
inline u32 rd32(const u8* p) {
  return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}
inline u16 rd16(std::span<const u8> b, size_t off) { return rd16(b.data() + off); }
inline u32 rd32(std::span<const u8> b, size_t off) { return rd32(b.data() + off); }
inline void wr16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void wr32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace qn::le
