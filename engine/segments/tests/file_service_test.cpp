/*
 * Table-driven checks of fileService, the DOS-style file calls that segment code makes through
 * registers. Each call gets the registers, a ServiceObject that holds the file's bytes and
 * position, and a map that turns guest addresses into host pointers or null. The service changes
 * registers, position and bytes in place, so the tests compare all of these after the call. The
 * first test covers results and refusals for single calls, the second the bytes that are moved.
 */
#include "engine/segments/file_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace qn::seg;

constexpr u32 kContext = 0xC0FFEE;
constexpr u32 kRw = 0x1000, kRo = 0x2000;

// The segment's memory: 64 writable bytes at 0x1000, 16 read-only bytes at 0x2000.
struct Memory {
  u8 rw[64] = {};
  u8 ro[16] = {'s', 'r', 'c', '!'};
  GuestMemory map() {
    return [this](u32 a, u32 n, bool write) -> u8* {
      // The sum is made in 64 bits so that an address near the top of the 32-bit range cannot wrap
      // round and pass. For 8 bytes at 0x103C the end is 0x1044, beyond 0x1040, so the whole range
      // is refused rather than cut.
      if (a >= kRw && u64{a} + n <= kRw + sizeof rw) return rw + (a - kRw);
      if (!write && a >= kRo && u64{a} + n <= kRo + sizeof ro) return ro + (a - kRo);
      return nullptr;
    };
  }
};

ServiceRegs call(u8 ah, u8 al, u32 cx, u32 dx, u32 ebx = kContext) {
  ServiceRegs r;
  // The upper half is a marker: a call that writes all of EAX instead of AX destroys 0xABCD, which
  // the success branch of the table test looks for.
  r.eax = 0xABCD0000u | u32{ah} << 8 | al;
  r.ebx = ebx;
  r.ecx = cx;
  r.edx = dx;
  r.carry = true;  // the service must clear it on success
  return r;
}

// For a seek, CX:DX is one signed 32-bit offset and AL the origin: 0xFFFF:0xFFFD from the end is
// -3, so 10 - 3 = 7. Targets outside the object are clamped to 0 or 10 without carry, while a
// starting position beyond the end is kept and reads 0 bytes.
TEST(FileService, Calls) {
  const std::string object = "0123456789";
  struct Case {
    const char* what;
    ServiceRegs regs;
    u32 position;
    bool writable;
    bool carry;
    u32 ax;        // low word of EAX after a successful call
    u32 position2; // position after the call
  } cases[] = {
      {"read 4", call(0x3F, 0, 4, kRw), 0, false, false, 4, 4},
      {"read cut at the end", call(0x3F, 0, 4, kRw), 8, false, false, 2, 10},
      {"read at the end: 0 bytes, no carry", call(0x3F, 0, 4, kRw), 10, false, false, 0, 10},
      {"read beyond the end", call(0x3F, 0, 4, kRw), 0xFFFFFFFF, false, false, 0, 0xFFFFFFFF},
      {"read into read-only memory", call(0x3F, 0, 4, kRo), 0, false, true, 0, 0},
      {"read across a region's end", call(0x3F, 0, 8, kRw + 60), 0, false, true, 0, 0},
      {"read to an unmapped address", call(0x3F, 0, 1, 0x9000), 0, false, true, 0, 0},
      {"write while scanning", call(0x40, 0, 4, kRo), 0, false, true, 0, 0},
      {"write during a repair", call(0x40, 0, 4, kRo), 2, true, false, 4, 6},
      {"write from an unmapped address", call(0x40, 0, 4, 0x9000), 0, true, true, 0, 0},
      {"seek from the start", call(0x42, 0, 0, 7), 0, false, false, 7, 7},
      {"seek from the start past the end", call(0x42, 0, 0, 70), 0, false, false, 10, 10},
      {"seek from the start, negative", call(0x42, 0, 0xFFFF, 0xFFFE), 5, false, false, 0, 0},
      {"seek back past the start", call(0x42, 1, 0xFFFF, 0xFFF0), 5, false, false, 0, 0},
      {"seek on past the end", call(0x42, 1, 0, 9), 5, false, false, 10, 10},
      {"seek on", call(0x42, 1, 0, 2), 5, false, false, 7, 7},
      {"seek from the end", call(0x42, 2, 0xFFFF, 0xFFFD), 0, false, false, 7, 7},
      {"seek from the end, forward", call(0x42, 2, 0, 3), 0, false, false, 10, 10},
      {"seek with an unknown origin", call(0x42, 3, 0, 1), 4, false, true, 0, 4},
      {"unknown function", call(0x3D, 0, 0, 0), 4, false, true, 0, 4},
      {"wrong context", call(0x3F, 0, 4, kRw, 1), 0, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Memory m;
    std::string bytes = object;
    ServiceObject o;
    o.bytes = reinterpret_cast<const u8*>(bytes.data());
    // A null writable pointer marks the object read-only, as during a scan. Otherwise it points at
    // the same string as bytes, so a write shows up in the comparison with object.
    o.writable = c.writable ? reinterpret_cast<u8*>(bytes.data()) : nullptr;
    o.size = static_cast<u32>(bytes.size());
    o.position = c.position;
    o.context = kContext;
    ServiceRegs r = c.regs;
    fileService(r, o, m.map());
    EXPECT_EQ(r.carry, c.carry);
    EXPECT_EQ(o.position, c.position2);
    if (c.carry) {
      // A refused call changes no register.
      EXPECT_EQ(r.eax, c.regs.eax);
      EXPECT_EQ(r.ecx, c.regs.ecx);
      EXPECT_EQ(r.edx, c.regs.edx);
      EXPECT_EQ(bytes, object);
      EXPECT_EQ(m.rw[0], 0);
    } else {
      EXPECT_EQ(r.eax & 0xFFFF, c.ax);
      EXPECT_EQ(r.eax >> 16, 0xABCDu);  // only AX carries the result
    }
  }
}

TEST(FileService, BytesMoveBothWays) {
  Memory m;
  std::string bytes = "0123456789";
  // Position 3 and a count of 4 must deliver the bytes "3456", placed 8 bytes into the writable
  // block.
  ServiceObject o{reinterpret_cast<const u8*>(bytes.data()), nullptr, 10, 3, kContext};
  ServiceRegs r = call(0x3F, 0, 4, kRw + 8);
  fileService(r, o, m.map());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.rw + 8), 4), "3456");

  o.writable = reinterpret_cast<u8*>(bytes.data());
  // The read left the position at 7, so it is set again; "src!" then replaces the bytes at 1 to 4.
  o.position = 1;
  r = call(0x40, 0, 4, kRo);
  fileService(r, o, m.map());
  EXPECT_EQ(bytes, "0src!56789");

  // The new position comes back in DX:AX.
  std::vector<u8> big(0x12345);
  // The size needs more than 16 bits: seeking to the end gives 0x12345, which comes back as DX 1
  // and AX 0x2345.
  ServiceObject b{big.data(), nullptr, static_cast<u32>(big.size()), 0, kContext};
  r = call(0x42, 2, 0, 0);
  fileService(r, b, m.map());
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.eax & 0xFFFF, 0x2345u);
  EXPECT_EQ(r.edx & 0xFFFF, 0x1u);
}

}  // namespace
