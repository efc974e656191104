/*
 * Takes the macros out of Word and Excel documents by editing their bytes in place. MacroRemove
 * opens the memory block as a compound document and tries three layouts in turn: a WordDocument
 * stream, a Book stream and a Workbook stream. Each step first patches what its stream says about
 * macros and then deletes the project storage. The steps share one set of results: 1 when the
 * stream is not there, 0 when done, -1 on failure and -2 for encryption. Every patch overwrites
 * existing bytes, as streams cannot grow.
 */
#include <cstring>

#include "engine/ole/compound_file.h"
#include "platform/win/byte_order.h"

namespace qn::ole {
namespace {

constexpr u16 kWordMagic = 0xA5EC;
constexpr u16 kWordEncrypted = 0x100, kWordTable1 = 0x200, kWordTemplate = 0x1;
constexpr u32 kWordFlags = 10, kWordNext = 8, kWordCmdsAt = 346, kWordCmdsLength = 350;

constexpr u16 kBiffEof = 10, kBiffFilePass = 47, kBiffBoundSheet = 133, kBiffObProj = 211,
              kBiffBof = 0x0809, kBiffWindow2 = 574;
constexpr u16 kSheetModule = 6, kSheetWorksheet = 0x10;

bool readU16At(Stream& s, u64 at, u16& v) {
  return s.Seek(static_cast<i64>(at), 0) && s.ReadU16(v);
}
bool readU32At(Stream& s, u64 at, u32& v) {
  return s.Seek(static_cast<i64>(at), 0) && s.ReadU32(v);
}
bool writeAt(Stream& s, u64 at, const void* data, u32 n) {
  u32 done = 0;
  return s.Seek(static_cast<i64>(at), 0) && s.Write(data, n, &done) && done == n;
}
bool writeU16At(Stream& s, u64 at, u16 v) {
  u8 b[2];
  plat::storeLe16(b, v);
  return writeAt(s, at, b, 2);
}
bool writeU32At(Stream& s, u64 at, u32 v) {
  u8 b[4];
  plat::storeLe32(b, v);
  return writeAt(s, at, b, 4);
}

int word(CompoundDocument& doc) {
  StreamGuard w{doc, doc.CompoundOpenStream("WordDocument")};
  if (!w.s) return 1;  // not a Word document
  u16 magic, flags;
  if (!readU16At(*w.s, 0, magic) || magic != kWordMagic) return -1;
  if (!readU16At(*w.s, kWordFlags, flags)) return -1;
  // The check stands ahead of the first write in this function, so an encrypted document leaves it
  // unchanged.
  if (flags & kWordEncrypted) return -2;
  u32 at, length;
  if (!readU32At(*w.s, kWordCmdsAt, at) || !readU32At(*w.s, kWordCmdsLength, length)) return -1;
  // With a table at 10 of length 20, bytes 10 and 11 become FF 40 and the recorded length drops to
  // 2, which puts the later bytes outside the table.
  if (length > 1) {
    StreamGuard t{doc, doc.CompoundOpenStream((flags & kWordTable1) ? "1Table" : "0Table")};
    static const u8 kEmptyTable[2] = {0xFF, 0x40};
    if (!t.s || !writeAt(*t.s, at, kEmptyTable, 2)) return -1;
    if (!writeU32At(*w.s, kWordCmdsLength, 2)) return -1;
  }
  // The template bit goes unless a further document stands in the stream.
  u16 next = 0, nextMagic = 0;
  // The value counts 512-byte units: 2 points at byte 1024, and it matters only if the Word magic
  // stands there.
  const bool further = readU16At(*w.s, kWordNext, next) && next != 0 &&
                       readU16At(*w.s, 512ull * next, nextMagic) && nextMagic == kWordMagic;
  if (!further && !writeU16At(*w.s, kWordFlags, static_cast<u16>(flags & ~kWordTemplate)))
    return -1;
  return doc.CompoundDelete("Macros") ? 0 : -1;
}

// The module sheet that starts at position becomes a worksheet with a blank window record.
bool neuterSheet(Stream& s, u32 position, bool& rewritten) {
  const u64 back = s.Position();
  u16 type, length, bofType;
  if (!readU16At(s, position, type) || !s.ReadU16(length) || type != kBiffBof) return false;
  // The 64-bit constant widens the sum, so a 32-bit position near 4 GiB cannot wrap round to the
  // stream's start.
  if (!readU16At(s, position + 6ull, bofType)) return false;
  if (bofType == kSheetModule) {
    if (!writeU16At(s, position + 6ull, kSheetWorksheet)) return false;
    rewritten = true;
    // The scan starts behind the BOF record's header and data. Each round advances by at least
    // four bytes, so empty records cannot stall it.
    u64 at = position + 4ull + length;
    while (at + 4 <= s.Size()) {
      if (!readU16At(s, at, type) || !s.ReadU16(length)) return false;
      if (type == kBiffWindow2) {
        static const u8 zeros[10] = {};
        if (length < 10 || !writeAt(s, at + 4, zeros, 10)) return false;
        break;
      }
      if (type == kBiffEof) break;
      at += 4ull + length;
    }
  }
  return s.Seek(static_cast<i64>(back), 0) || s.Position() == s.Size();
}

int excel(CompoundDocument& doc, const char* streamName, const char* projectName) {
  StreamGuard b{doc, doc.CompoundOpenStream(streamName)};
  if (!b.s) return 1;
  Stream& s = *b.s;
  u64 at = 0;
  for (;;) {
    u16 type, length;
    if (!readU16At(s, at, type) || !s.ReadU16(length)) return -1;
    if (at + 4 + length > s.Size()) return -1;
    if (type == kBiffEof) break;
    if (type == kBiffFilePass) return -2;
    if (type == kBiffBoundSheet && length >= 6) {
      u32 position;
      u16 options;
      if (!readU32At(s, at + 4, position) || !s.ReadU16(options)) return -1;
      // Options of 0x0600 give type 6. The entry is rewritten only if the sheet's own BOF agreed,
      // and the new value 2 leaves the type bits zero.
      if (((options >> 8) & 0xF) == kSheetModule) {
        bool rewritten = false;
        if (!neuterSheet(s, position, rewritten)) return -1;
        if (rewritten && !writeU16At(s, at + 8, 2)) return -1;
      }
    } else if (type == kBiffObProj) {
      // Only the type word changes; the length stays, so the record chain can still be walked.
      if (!writeU16At(s, at, 34)) return -1;
    }
    at += 4ull + length;
  }
  return doc.CompoundDelete(projectName) ? 0 : -1;
}

}  // namespace

int MacroRemove(u8* address, u64 length) {
  // Declared before the document so that it outlives it: the document keeps a pointer to this file
  // until its destructor has closed it.
  CMFile file;
  if (!file.Open(address, length)) return -1;
  CompoundDocument doc;
  if (!doc.CompoundOpen(&file)) return -1;
  int result = 0;
  for (int step = 0; step < 3; ++step) {
    const int r = step == 0   ? word(doc)
                  : step == 1 ? excel(doc, "Book", "_VBA_PROJECT")
                              : excel(doc, "Workbook", "_VBA_PROJECT_CUR");
    if (r == -2) return -2;
    // A failure does not stop the remaining steps, and a result of 1 changes nothing, so a
    // compound document with none of the three streams yields 0.
    if (r < 0) result = -1;
  }
  return result;
}

}  // namespace qn::ole
