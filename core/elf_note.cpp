/*
 * Finds the version note of an ELF file through a read function supplied by the caller. The file
 * header tells 32-bit from 64-bit and locates two tables, whose differing layouts are reduced to
 * one set of field offsets so that a single loop scans them all. Each note area found is read
 * whole and walked note by note, and the first match ends the search. Numbers are assembled byte
 * by byte, so alignment and host byte order do not matter.
 */
#include "core/elf_note.h"

#include <cstring>
#include <vector>

#include "core/pe_resource.h"

namespace qn {
namespace {

constexpr u32 kPtNote = 4;
constexpr u32 kShtNote = 7;
// No note area of ours comes near these; larger ones are not read.
constexpr u64 kMaxNoteArea = 64 * 1024;
constexpr u32 kMaxHeaders = 4096;

u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u64 le64(const u8* p) { return le32(p) | static_cast<u64>(le32(p + 4)) << 32; }
u16 le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

struct Area {
  u64 offset, size;
};

// The version note among the notes of one area.
bool findInArea(const std::vector<u8>& a, ElfVersion& out) {
  const u64 ownerSize = sizeof kVersionNoteOwner;
  // at never passes a.size(), because next is checked before it is taken over; the subtraction
  // therefore cannot wrap.
  for (u64 at = 0; a.size() - at >= 12;) {
    const u64 nameSize = le32(&a[at]), descSize = le32(&a[at + 4]), type = le32(&a[at + 8]);
    const u64 name = at + 12;
    // Name and data are each padded to 4 bytes: a name of 5 takes 8. The sums are 64-bit, so
    // 32-bit sizes from the file cannot overflow them.
    const u64 desc = name + ((nameSize + 3) & ~u64{3});
    const u64 next = desc + ((descSize + 3) & ~u64{3});
    if (desc > a.size() || next > a.size()) return false;
    // The owner's size counts its terminating zero: 7 characters + 1 = 8.
    if (type == kVersionNoteType && nameSize == ownerSize && descSize >= 16 &&
        std::memcmp(&a[name], kVersionNoteOwner, ownerSize) == 0) {
      out = {le32(&a[desc]), le32(&a[desc + 4]), le32(&a[desc + 8]), le32(&a[desc + 12])};
      return true;
    }
    at = next;
  }
  return false;
}

}  // namespace

bool isElfImage(const u8* head, size_t size) {
  return size >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

u32 readElfVersionNote(const ElfReader& read, ElfVersion& out) {
  u8 h[64] = {};
  if (!read(0, h, 52) || !isElfImage(h, 4) || h[5] != 1 || (h[4] != 1 && h[4] != 2))
    return kErrBadExeFormat;
  const bool wide = h[4] == 2;
  if (wide && !read(0, h, 64)) return kErrBadExeFormat;
  // Program headers (PT_NOTE) first, as a stripped file keeps them; then section headers.
  struct Table {
    u64 offset;
    u32 entrySize, count, want, typeAt, offsetAt, sizeAt;
  };
  const Table tables[2] = {
      wide ? Table{le64(h + 32), le16(h + 54), le16(h + 56), kPtNote, 0, 8, 32}
           : Table{le32(h + 28), le16(h + 42), le16(h + 44), kPtNote, 0, 4, 16},
      wide ? Table{le64(h + 40), le16(h + 58), le16(h + 60), kShtNote, 4, 24, 32}
           : Table{le32(h + 32), le16(h + 46), le16(h + 48), kShtNote, 4, 16, 20},
  };
  for (const Table& t : tables) {
    // The size is the last field used, so an entry that reaches its end holds the others too: 32 +
    // 8 = 40 bytes for a 64-bit program header.
    const u32 need = t.sizeAt + (wide ? 8 : 4);
    if (t.offset == 0 || t.entrySize < need || t.count > kMaxHeaders) continue;
    std::vector<u8> entry(t.entrySize);
    for (u32 i = 0; i < t.count; ++i) {
      const u64 at = t.offset + static_cast<u64>(i) * t.entrySize;
      // An offset that wrapped or an entry that cannot be read ends this table, while an unusable
      // note area only skips its entry.
      if (at < t.offset || !read(at, entry.data(), entry.size())) break;
      if (le32(&entry[t.typeAt]) != t.want) continue;
      const Area area{wide ? le64(&entry[t.offsetAt]) : le32(&entry[t.offsetAt]),
                      wide ? le64(&entry[t.sizeAt]) : le32(&entry[t.sizeAt])};
      if (area.size == 0 || area.size > kMaxNoteArea) continue;
      std::vector<u8> notes(area.size);
      if (!read(area.offset, notes.data(), notes.size())) continue;
      if (findInArea(notes, out)) return 0;
    }
  }
  return kErrResourceTypeNotFound;
}

}  // namespace qn
