// Little-endian reads and writes at byte offsets. Callers check the bounds first.
#pragma once
#include <span>

#include "platform/win/byte_order.h"
#include "platform/win/types.h"

namespace qn::le {

inline u16 rd16(const u8* p) { return plat::loadLe16(p); }
inline u32 rd32(const u8* p) { return plat::loadLe32(p); }
inline u16 rd16(std::span<const u8> b, size_t off) { return rd16(b.data() + off); }
inline u32 rd32(std::span<const u8> b, size_t off) { return rd32(b.data() + off); }
inline void wr16(u8* p, u16 v) { plat::storeLe16(p, v); }
inline void wr32(u8* p, u32 v) { plat::storeLe32(p, v); }

}  // namespace qn::le
