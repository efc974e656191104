/*
 * Judges a file by its leading bytes first and falls back on the extension of its name when no
 * signature matches. The type found this way selects how orxGetImageBasic reads the same header:
 * BINTYPE_MZ uses the header fields, and every other type is read as COM code. A BINTYPE_COM_MZ
 * file thus takes the COM path, where 'M' (0x4D) counts as a one-byte instruction and the entry
 * stays 0.
 */
#include "core/bintype.h"

#include <array>
#include <cstring>
#include <string_view>

#include "core/le_bytes.h"
#include "platform/win/text.h"

namespace {

constexpr u8 kCompoundSignatures[2][8] = {
    {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1},
    {0x0E, 0x11, 0xFC, 0x0D, 0xD0, 0xCF, 0x11, 0xE0},
};

// One-byte x86 instructions that may stand in front of the opening jump of a COM program.
constexpr std::array<bool, 256> makeOneByteOpcodes() {
  constexpr u8 ranges[][2] = {
      {0x06, 0x07}, {0x0E, 0x0E}, {0x16, 0x17}, {0x1E, 0x1F}, {0x26, 0x27}, {0x2E, 0x2F},
      {0x36, 0x37}, {0x3E, 0x61}, {0x64, 0x68}, {0x6A, 0x6A}, {0x6C, 0x6F}, {0x90, 0x90},
      {0x98, 0x99}, {0x9B, 0x9F}, {0xA4, 0xA7}, {0xAA, 0xAF}, {0xC3, 0xC3}, {0xC9, 0xC9},
      {0xCB, 0xCC}, {0xCE, 0xCF}, {0xD7, 0xD7}, {0xEC, 0xF0}, {0xF2, 0xF5}, {0xF8, 0xFD},
  };
  std::array<bool, 256> t{};
  for (const auto& r : ranges)
    for (u32 v = r[0]; v <= r[1]; ++v) t[v] = true;
  return t;
}
constexpr std::array<bool, 256> kOneByteOpcodes = makeOneByteOpcodes();
// Stops the build when an edit of the ranges changes how many opcodes are marked.
static_assert([] {
  u32 n = 0;
  for (bool b : kOneByteOpcodes) n += b;
  return n == 99;
}());

enum class Ext { None, Exe, Com, Other };

Ext extensionOf(const char* name) {
  if (!name) return Ext::None;
  std::string_view n(name);
  size_t dot = n.rfind('.');
  // Only three-character extensions count: "A.EXE" has size 5 and its dot at 1, so 5 - 1 - 1 = 3.
  if (dot == std::string_view::npos || n.size() - dot - 1 != 3) return Ext::None;
  std::string_view e = n.substr(dot + 1);
  if (plat::asciiIEquals(e, "EXE")) return Ext::Exe;
  if (plat::asciiIEquals(e, "COM")) return Ext::Com;
  if (plat::asciiIEquals(e, "SYS") || plat::asciiIEquals(e, "BAT") || plat::asciiIEquals(e, "CMD"))
    return Ext::Other;
  return Ext::None;
}

}  // namespace

u32 orxGetBinType(const char* name, const void* header) {
  const auto* h = static_cast<const u8*>(header);
  Ext ext = extensionOf(name);
  if ((h[0] == 'M' && h[1] == 'Z') || (h[0] == 'Z' && h[1] == 'M'))
    return ext == Ext::Com ? BINTYPE_COM_MZ : BINTYPE_MZ;
  for (const auto& sig : kCompoundSignatures)
    if (std::memcmp(h, sig, 8) == 0) return BINTYPE_COMPOUND;
  if (ext == Ext::Exe) return BINTYPE_EXE_NO_MZ;
  if (ext != Ext::None) return BINTYPE_EXEC_EXT;
  return BINTYPE_DATA;
}

u32 orxGetImageSize(const void* header) {
  const auto* h = static_cast<const u8*>(header);
  // The page count includes the partial last page: 3 pages with 80 bytes in the last give 2 * 512
  // + 80 = 1104.
  u32 lastPage = qn::le::rd16(h + 2);
  u32 pages = qn::le::rd16(h + 4);
  // A page count of 0 with a partial last page wraps as the 32-bit arithmetic does.
  return ((lastPage ? pages - 1 : pages) * 512) + lastPage;
}

u32 orxGetImageBasic(u32 type, const void* header, u32* size, u32* start, u32* entry) {
  const auto* h = static_cast<const u8*>(header);
  if (type == BINTYPE_MZ) {
    *size = orxGetImageSize(h);
    *start = qn::le::rd32(h + 20);
    // The 16-bit signed sum lets a high CS wrap: 0x20 header paragraphs plus CS 0xFFF0 give 0x10,
    // so IP 0x100 yields file offset 0x200.
    auto seg = static_cast<int16_t>(qn::le::rd16(h + 8) + qn::le::rd16(h + 22));
    *entry = static_cast<u32>(seg * 16 + qn::le::rd16(h + 20));
    return 1;
  }
  *size = 0xFFFFFFFFu;
  *start = 0xFFFFFFFFu;
  *entry = 0;
  // The displacement counts from the end of the 3-byte instruction, and the 16-bit cast wraps
  // backward jumps.
  if (h[0] == 0xE9 || h[0] == 0xE8) {
    *entry = static_cast<u16>(qn::le::rd16(h + 1) + 3);
    return 1;
  }
  // Past this test the jump may sit one byte later, hence 4 instead of 3; without one the entry
  // stays 0.
  if (!kOneByteOpcodes[h[0]]) return 0;
  if (h[1] == 0xE8 || h[1] == 0xE9)
    *entry = static_cast<u16>(qn::le::rd16(h + 2) + 4);
  else if (h[1] == 0xEB)
    *entry = h[2] + 3u;
  return 1;
}
