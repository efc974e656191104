// The file service that definitions' code segments call (DOS-style read, write and seek over the
// object's bytes). Kept apart from the emulator so that every call the code can make is checked
// and testable on its own: the segment's code is untrusted, so each address and length it passes
// is resolved through the caller's map of its own memory before a byte moves.
#pragma once
#include <functional>

#include "platform/win/types.h"

namespace qn::seg {

inline constexpr u8 kServiceRead = 0x3F, kServiceWrite = 0x40, kServiceSeek = 0x42;

// Registers in and out of one call; `carry` is the carry flag on return.
struct ServiceRegs {
  u32 eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool carry = false;
};

// The object as the service sees it during one segment call.
struct ServiceObject {
  const u8* bytes = nullptr;
  u8* writable = nullptr;  // the same bytes when the object is open for writing (repairs)
  u32 size = 0;
  u32 position = 0;
  u32 context = 0;  // the value the code must pass back in EBX
};

// Host pointer to [address, address + length) of the segment's memory, or null when that range
// is not wholly inside one region (writable regions only when `write`).
using GuestMemory = std::function<u8*(u32 address, u32 length, bool write)>;

void fileService(ServiceRegs& regs, ServiceObject& object, const GuestMemory& memory);

}  // namespace qn::seg
