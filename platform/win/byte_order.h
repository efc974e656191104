// Explicit little- and big-endian loads and stores for wire and file records. Work on any
// alignment; the compiler turns them into plain moves on x86-64.
#pragma once
#include "platform/win/types.h"

namespace plat {

// The bytes 34 12 (hex) give 0x1234.
inline u16 loadLe16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline u32 loadLe32(const u8* p) {
  // Each byte is widened to u32 before the shift; as a promoted int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}
inline void storeLe16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void storeLe32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}
inline u64 loadLe64(const u8* p) {
  // The high half must be widened to u64 first, because shifting a 32-bit value by 32 is
  // undefined.
  return static_cast<u64>(loadLe32(p)) | (static_cast<u64>(loadLe32(p + 4)) << 32);
}
inline void storeLe64(u8* p, u64 v) {
  storeLe32(p, static_cast<u32>(v));
  storeLe32(p + 4, static_cast<u32>(v >> 32));
}
// Most significant byte first: 12 34 (hex) gives 0x1234, where loadLe16 would give 0x3412.
inline u16 loadBe16(const u8* p) { return static_cast<u16>((p[0] << 8) | p[1]); }
inline u32 loadBe32(const u8* p) {
  return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) |
         (static_cast<u32>(p[2]) << 8) | static_cast<u32>(p[3]);
}
inline void storeBe16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}
inline void storeBe32(u8* p, u32 v) {
  // The casts keep the low eight bits of each shifted value.
  p[0] = static_cast<u8>(v >> 24);
  p[1] = static_cast<u8>(v >> 16);
  p[2] = static_cast<u8>(v >> 8);
  p[3] = static_cast<u8>(v);
}

}  // namespace plat
