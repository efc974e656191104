/*
 * Answers one read, write or seek call by moving bytes between the object and the calling
 * segment's memory, and keeps the position that the next call starts from. A refused call gets its
 * registers back unchanged with the carry flag set and leaves the position alone; a served one
 * clears carry.
 */
#include "engine/segments/file_service.h"

#include <algorithm>
#include <cstring>

namespace qn::seg {

void fileService(ServiceRegs& regs, ServiceObject& o, const GuestMemory& memory) {
  const ServiceRegs in = regs;
  auto fail = [&] {
    regs = in;
    regs.carry = true;
  };
  if (regs.ebx != o.context) return fail();
  const u8 function = static_cast<u8>(regs.eax >> 8);
  auto setLow16 = [](u32& reg, u32 value) { reg = (reg & 0xFFFF0000u) | (value & 0xFFFF); };
  switch (function) {
    case kServiceRead:
    case kServiceWrite: {
      const bool write = function == kServiceWrite;
      if (write && !o.writable) return fail();  // scans see the object read-only
      const u32 count = regs.ecx & 0xFFFF;
      // The count is cut to what is left, so a call at or past the end succeeds with 0 bytes and
      // asks for no guest memory.
      const u32 n = o.position < o.size ? std::min(count, o.size - o.position) : 0;
      if (n) {
        // A read lands in the segment's memory, a write takes its bytes from there.
        u8* guest = memory(regs.edx, n, !write);
        if (!guest) return fail();
        if (write)
          std::memcpy(o.writable + o.position, guest, n);
        else
          std::memcpy(guest, o.bytes + o.position, n);
        o.position += n;
      }
      setLow16(regs.eax, n);
      regs.carry = false;
      return;
    }
    case kServiceSeek: {
      const u8 origin = static_cast<u8>(regs.eax);
      // CX:DX form one signed offset: CX = FFFF, DX = FFF0 means 16 bytes back.
      const i64 offset = static_cast<i32>((regs.ecx & 0xFFFF) << 16 | (regs.edx & 0xFFFF));
      i64 to;
      if (origin == 0) {
        to = std::clamp<i64>(offset, 0, o.size);
      } else if (origin == 1) {
        to = static_cast<i64>(o.position) + offset;
        // From 10 in a 100-byte object, -20 lands at 0 and +200 at 100.
        if (to < 0 || to > o.size) to = offset <= 0 ? 0 : o.size;
      } else if (origin == 2) {
        to = std::clamp<i64>(static_cast<i64>(o.size) + offset, 0, o.size);
      } else {
        return fail();
      }
      o.position = static_cast<u32>(to);
      setLow16(regs.eax, o.position);
      setLow16(regs.edx, o.position >> 16);
      regs.carry = false;
      return;
    }
    default:
      return fail();
  }
}

}  // namespace qn::seg
