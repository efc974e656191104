/*
 * Scans a document in two layers. vbaScan opens the object as a compound file, and locateProject
 * follows its edit chain to the compressed project and inflates it. walkProject opens those bytes
 * as a second compound file, where readProject must run first because it yields the identifier
 * hashes and the position of the module records. walkModule then feeds each procedure's lines
 * through tokenise into a Procedure, whose check records a match in the shared VbaSession. Last,
 * vbaScan turns that session into the caller's result block; the functions at the end adapt all
 * this to the engine table.
 */
#include "engine/ole/vba_engine.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/ole/compound_file.h"
#include "platform/win/byte_order.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace qn::ole {
namespace {

// ---- Built-in detections ----

// Opcodes of the p-code table below that the patterns use.
constexpr u16 kLdId = 0x20, kMemLd = 0x21, kArgsMemCall = 0x22, kLitI2 = 0x24, kArgsMemLd = 0x27,
              kSet = 0x29, kAdd = 0x01;

// The pattern is exactly 16 words, compared as 32 bytes; a shorter list would be padded with zero
// words that must then match too.
struct Detection {
  const char* name;
  u8 attribute1, attribute2;
  std::array<u16, 16> pattern;
};

// Patterns go through the same hash as the names in a document, so both sides change together and
// letter case does not matter.
constexpr u16 H(std::string_view name) { return vbaIdentifierHash(name); }

// VbaSession::detection is an index into this table, and opListViruses reports it in this order.
// Each row spells out tokens as tokenise emits them: a member call with arguments, for example, is
// three words, the opcode, the name's hash and the argument count.
const Detection kDetections[kVbaDetections] = {
    {"MP97:Vic family", 0x03, 0x28,
     {kLdId, H("ActivePresentation"), kMemLd, H("VBProject"), kMemLd, H("VBComponents"), kLitI2,
      1, kArgsMemLd, H("Item"), 1, kMemLd, H("CodeModule"), kArgsMemCall, H("AddFromString"),
      1}},
    {"MO97:Tristate family", 0x03, 0x28,
     {kLdId, H("Application"), kMemLd, H("VBE"), kMemLd, H("ActiveVBProject"), kMemLd,
      H("VBComponents"), kArgsMemCall, H("Import"), 1, kLdId, H("NormalTemplate"), kLitI2, 0,
      kAdd}},
    {"MP97:Master family", 0x03, 0x28,
     {kLdId, H("Presentations"), kLitI2, 1, kArgsMemLd, H("Item"), 1, kMemLd, H("VBProject"),
      kMemLd, H("VBComponents"), kArgsMemCall, H("Add"), 1, kSet, H("Master")}},
    {"MP97:Shape family", 0x03, 0x28,
     {kLdId, H("ActiveWindow"), kMemLd, H("Selection"), kMemLd, H("SlideRange"), kMemLd,
      H("Shapes"), kArgsMemCall, H("AddTextbox"), 4, kMemLd, H("TextFrame"), kMemLd,
      H("TextRange"), kAdd}},
};

// ---- P-code tokens ----

// Length in bytes (0: variable or unknown), identifier mask and zero mask; bit k of a mask
// applies to the token's (k+1)-th operand word.
struct Op {
  // With idMask 2, bit 1 is set, so the second operand word is the identifier, as in the
  // declaration token, where flags come first.
  u8 length, idMask, zeroMask;
};

// Entries not set here keep length 0, which sends tokenise to its switch for variable-length
// tokens. Lengths include the opcode word, so a length of 6 means two operands.
constexpr std::array<Op, 256> makeOpTable() {
  std::array<Op, 256> t{};
  for (int i = 0; i < 0x20; ++i) t[i] = {2, 0, 0};  // operators
  t[0x20] = {4, 1, 0};                               // load identifier
  t[0x21] = {4, 1, 0};                               // member load
  t[0x22] = {6, 1, 0};                               // member call with arguments
  t[0x23] = {4, 1, 0};                               // store
  t[0x24] = {4, 0, 0};                               // 16-bit literal
  t[0x25] = {6, 1, 0};                               // call with arguments
  t[0x26] = {4, 1, 0};                               // member store
  t[0x27] = {6, 1, 0};                               // indexed member load
  t[0x28] = {6, 0, 0};                               // 32-bit literal
  t[0x29] = {4, 1, 0};                               // object assignment
  t[0x2A] = {4, 1, 0};                               // with
  t[0x2B] = {2, 0, 0};                               // end with
  t[0x2C] = {6, 2, 0};                               // declaration: flags, identifier
  t[0x30] = {6, 0, 3};                               // branch: targets are positions
  t[0x31] = {4, 0, 1};                               // loop
  t[0x32] = {4, 0, 1};                               // error handler
  t[0x40] = {8, 2, 0};                               // procedure definition
  for (int i = 0x41; i <= 0x44; ++i) t[i] = {2, 0, 0};  // end and exit of procedures
  return t;
}
constexpr std::array<Op, 256> kOps = makeOpTable();

// ---- Reading streams ----

// A stream read at absolute positions; once a read runs past the end every later one fails.
class In {
 public:
  // Holds a reference, so the stream must outlive the reader.
  explicit In(Stream& s) : s_(s) {}
  bool ok() const { return ok_; }
  u64 pos() const { return pos_; }
  u64 size() const { return s_.Size(); }
  // Landing exactly on the end is allowed; only going past it fails. Nothing sets ok_ back to
  // true, so a caller can make several moves and reads and test ok() once.
  void seek(u64 p) {
    pos_ = p;
    if (p > s_.Size()) ok_ = false;
  }
  void skip(u64 n) { seek(pos_ + n); }
  bool bytes(void* out, u32 n) {
    // ok_ is tested first because it guarantees pos_ <= Size(), without which the subtraction
    // would wrap.
    if (!ok_ || n > s_.Size() - pos_) return ok_ = false;
    u32 done = 0;
    // The stream is positioned anew for each read, so several readers can share one stream without
    // disturbing each other.
    if (n && (!s_.Seek(static_cast<i64>(pos_), 0) || !s_.Read(out, n, &done) || done != n))
      return ok_ = false;
    pos_ += n;
    return true;
  }
  // A read refused at the end of the stream yields 0 from the cleared buffer, so the value means
  // something only while ok() holds.
  u16 w() {
    u8 b[2] = {};
    bytes(b, 2);
    return plat::loadLe16(b);
  }
  u32 d() {
    u8 b[4] = {};
    bytes(b, 4);
    return plat::loadLe32(b);
  }
  // A counted 8-bit string (0xFFFF: none).
  std::string text8() {
    const u16 n = w();
    std::string s;
    if (n == 0xFFFF || !ok_) return s;
    s.resize(n);
    bytes(s.data(), n);
    return s;
  }
  // A counted 16-bit string (length in bytes), narrowed; characters above 255 become '?'.
  std::string text16() {
    const u16 n = w();
    std::string s;
    // A length of 5 gives two characters, with the odd byte skipped below. The ok_ test ends the
    // loop at the first failed read instead of running up to the declared length.
    for (u16 i = 0; i + 1 < n && ok_; i += 2) {
      const u16 c = w();
      s += c < 256 ? static_cast<char>(c) : '?';
    }
    if (n & 1) skip(1);
    return s;
  }

 private:
  Stream& s_;
  u64 pos_ = 0;
  bool ok_ = true;
};

// ---- Locating the project in the PowerPoint records ----

constexpr u16 kRtDocument = 1000, kRtList = 2000, kRtVbaInfo = 1023, kRtVbaInfoAtom = 1024,
              kRtEmbeddedStorage = 4113, kRtUserEdit = 4085, kRtPersistDirectory = 6002,
              kRtCurrentUser = 4086;
constexpr u32 kHeaderToken = 0xE391C05F;
constexpr u32 kMaxPersist = 0xFFFFF;  // persist numbers have 20 bits
constexpr u32 kUnset = 0xFFFFFFFFu;

// kNone makes the scan return 0, while kBroken and kTooLarge make it return
// RC_DOCUMENT_UNREADABLE. readPersist also uses kProject to say that its table is complete.
enum class Located { kNone, kProject, kBroken, kTooLarge };

struct Record {
  u16 instance = 0, type = 0;
  u32 length = 0;
  u64 data = 0;  // position of the record's data
};

// Reads the 8-byte header and leaves the reader at the record's data, which callers rely on when
// they go straight on with in.d(). The length is not compared with the stream size here; a later
// read or seek past the end fails instead.
bool readRecord(In& in, u64 at, Record& r) {
  in.seek(at);
  const u16 options = in.w();
  r.type = in.w();
  r.length = in.d();
  r.instance = options >> 4;
  r.data = at + 8;
  return in.ok();
}

// The first child of the container `parent` with that type (and instance, unless any).
bool findChild(In& in, const Record& parent, u16 type, int instance, Record& out) {
  const u64 end = parent.data + parent.length;
  for (u64 at = parent.data; at + 8 <= end;) {
    if (!readRecord(in, at, out)) return false;
    if (out.type == type && (instance < 0 || out.instance == instance)) return true;
    // Each step moves at least the 8 header bytes, so the loop ends even when all lengths are
    // zero. Positions are 64-bit, so adding a 32-bit length does not wrap.
    at = out.data + out.length;
  }
  // False with in.ok() still true means the child is absent; a failed read clears ok(). The caller
  // tells the two apart that way.
  return false;
}

// Follows the chain of edits from the current one and fills the persist table.
Located readPersist(In& in, u32 editAt, u32& documentRef, std::vector<u32>& table) {
  // Every edit record takes at least 36 bytes, so a longer chain has a cycle.
  const u64 maxEdits = in.size() / 36 + 1;
  bool first = true;
  for (u64 at = editAt, steps = 0;; ++steps) {
    Record edit;
    if (steps >= maxEdits) return Located::kBroken;
    // 28 data bytes plus the 8-byte header make up the 36 used for the limit above.
    if (!readRecord(in, at, edit) || edit.type != kRtUserEdit || edit.length < 28)
      return Located::kBroken;
    in.seek(edit.data + 8);
    // Each initialiser completes before the next begins, so these reads follow the order in the
    // stream.
    const u32 previous = in.d(), directoryAt = in.d(), docRef = in.d(), seed = in.d();
    if (!in.ok()) return Located::kBroken;
    // The first record visited is the newest edit. It alone supplies the document reference and
    // the table size; older edits can only fill entries that are still unset.
    if (first) {
      // Limits the table to 2^20 entries, or 4 MiB, whatever the document declares.
      if (seed > kMaxPersist) return Located::kBroken;
      documentRef = docRef;
      table.assign(seed + 1, kUnset);
      first = false;
    }
    Record dir;
    if (!readRecord(in, directoryAt, dir) || dir.type != kRtPersistDirectory)
      return Located::kBroken;
    const u64 end = dir.data + dir.length;
    in.seek(dir.data);
    while (in.ok() && in.pos() + 4 <= end) {
      const u32 head = in.d();
      // The low 20 bits are the first persist number and the high 12 the count: 0x00300005
      // announces three offsets, for numbers 5, 6 and 7.
      const u32 number = head & kMaxPersist, count = head >> 20;
      for (u32 i = 0; i < count; ++i) {
        const u32 offset = in.d();
        if (!in.ok() || in.pos() > end) return Located::kBroken;
        if (number + i >= table.size()) return Located::kBroken;
        // The walk goes from newest to oldest, so the first offset stored for a number is the
        // current one and must not be overwritten.
        if (table[number + i] == kUnset) table[number + i] = offset;
      }
    }
    if (!in.ok()) return Located::kBroken;
    if (previous == 0) return Located::kProject;
    at = previous;
  }
}

// Finds the compressed project and inflates it into `project`.
Located locateProject(CompoundDocument& doc, u64 objectSize, std::vector<u8>& project) {
  u32 editAt = 0;
  {
    StreamGuard user{doc, doc.CompoundOpenStream("Current User")};
    if (!user.s) return Located::kNone;
    In in(*user.s);
    Record r;
    // A mismatch in this stream counts as having no project rather than as a broken document, so
    // such files scan as 0. After it, structural errors give kBroken.
    if (!readRecord(in, 0, r) || r.type != kRtCurrentUser || r.length < 12) return Located::kNone;
    const u32 size = in.d(), token = in.d();
    editAt = in.d();
    if (!in.ok() || size != 20 || token != kHeaderToken) return Located::kNone;
  }
  StreamGuard ppt{doc, doc.CompoundOpenStream("PowerPoint Document")};
  if (!ppt.s) return Located::kNone;
  In in(*ppt.s);
  u32 documentRef = 0;
  std::vector<u32> persist;
  if (const Located l = readPersist(in, editAt, documentRef, persist); l != Located::kProject)
    return l;
  // Turns a persist number into a stream position; fails for a number beyond the table or one that
  // no edit supplied.
  auto persistAt = [&](u32 ref, u32& at) {
    if (ref >= persist.size() || persist[ref] == kUnset) return false;
    at = persist[ref];
    return true;
  };
  u32 docAt = 0;
  Record document, list, info, atom, storage;
  if (!persistAt(documentRef, docAt) || !readRecord(in, docAt, document) ||
      document.type != kRtDocument)
    return Located::kBroken;
  if (!findChild(in, document, kRtList, 0, list) || !findChild(in, list, kRtVbaInfo, 0x10, info))
    return in.ok() ? Located::kNone : Located::kBroken;
  // 12 is the atom's 8-byte header plus the 4-byte storage reference read next.
  if (info.length < 12 || !readRecord(in, info.data, atom) || atom.type != kRtVbaInfoAtom ||
      atom.length < 4)
    return Located::kBroken;
  const u32 storageRef = in.d();
  u32 storageAt = 0;
  if (!in.ok() || !persistAt(storageRef, storageAt) || !readRecord(in, storageAt, storage) ||
      storage.type != kRtEmbeddedStorage || storage.length < 4)
    return Located::kBroken;
  // The storage data starts with the inflated size, and the zlib stream fills the rest. The length
  // check above keeps the subtraction of 4 from wrapping.
  const u32 size = in.d();
  if (!in.ok()) return Located::kBroken;
  // Must come before the resize below, since the size is whatever the document claims.
  if (size > kVbaMaxProject) return Located::kTooLarge;
  const u32 packedLength = storage.length - 4;
  // Packed data cannot be larger than the object holding it; testing this first avoids a huge
  // allocation for a false length.
  if (packedLength > objectSize) return Located::kBroken;
  std::vector<u8> packed(packedLength);
  if (!in.bytes(packed.data(), packedLength)) return Located::kBroken;
  project.resize(size);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Located::kNone;
  z.next_in = packed.data();
  z.avail_in = packedLength;
  z.next_out = project.data();
  z.avail_out = size;
  // Z_FINISH asks for the whole stream in one call. If the declared size is too small for the
  // data, the result is not Z_STREAM_END and the project counts as absent.
  const int rc = inflate(&z, Z_FINISH);
  const uLong produced = z.total_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return Located::kNone;
  // Drops the unused tail when the declared size was larger than what was inflated.
  project.resize(produced);
  return Located::kProject;
}

// ---- The project and its modules ----

struct Project {
  bool wide = true;
  u64 modulesAt = 0;
  u32 modules = 0;
  u32 firstId = 0;
  // hashes[i] belongs to identifier number firstId + i, so the order of insertion matters.
  std::vector<u16> hashes;  // identifier numbers firstId ..
};

// Steps through variable-length sections to reach the module records and then the identifier
// table. No section can be left out, since each one's start depends on the lengths before it.
bool readProject(Stream& s, Project& p) {
  In in(s);
  in.seek(4);
  p.wide = in.w() != 1;
  in.seek(30);
  const u16 references = in.w();
  in.skip(2);
  for (u32 r = 0; r < references && in.ok(); ++r) {
    // A reference may come in several parts; a zero word ends it.
    for (u16 length = in.w(); in.ok();) {
      const u64 at = in.pos();
      u16 kind = 0;
      // The kind is the third character of the reference text: at byte 4 with 16-bit names, at
      // byte 2 with 8-bit ones. Shorter texts leave it 0.
      if (p.wide && length >= 6) {
        in.seek(at + 4);
        kind = in.w();
      } else if (!p.wide && length >= 3) {
        in.seek(at + 2);
        u8 b = 0;
        in.bytes(&b, 1);
        kind = b;
      }
      in.seek(at + length);
      // The count is read before skip starts, so the skip begins just after the count word. The
      // same holds for the other skips with a read in their argument.
      if (kind == 'C') in.skip(in.w());
      in.skip(length == 0 ? 16 : 10);
      length = in.w();
      if (length == 0) break;
    }
  }
  in.skip(2ull * in.w());
  in.skip(4ull * in.w() + 4);
  in.text16();
  in.text8();
  in.skip(100);
  p.modules = in.w();
  // walkProject returns to this position and reads the same records again, this time for the
  // names. Its loop must parse them exactly as the one below does.
  p.modulesAt = in.pos();
  for (u32 m = 0; m < p.modules && in.ok(); ++m) {
    if (p.wide)
      in.text16();
    else
      in.text8();
    in.text8();
    in.skip(15);
    in.skip(8ull * in.w() + (p.wide ? 11 : 7));
  }
  in.skip(6);
  in.skip(in.w());
  in.skip(6);
  const u16 count = in.w(), entries = in.w();
  p.firstId = in.w();
  in.skip(4);
  // Stays 0 when count does not exceed firstId, instead of wrapping. With count 300 and firstId
  // 200, at most 100 hashes are stored.
  const u32 hashed = count > p.firstId ? count - p.firstId : 0;
  char name[0x200];
  for (u32 i = 0; i < entries && in.ok(); ++i) {
    const u16 g = in.w();
    u16 h = g;
    // An entry starting with a zero word has its real length word two bytes further on. It adds no
    // hash, so it takes up no identifier number.
    if (g == 0) {
      in.skip(2);
      h = in.w();
    }
    if (h & 0x8000) in.skip(6);
    // Nine bits give at most 511, which fits the 0x200-byte name buffer.
    const u32 n = h & 0x1FF;
    if (g == 0) {
      in.skip(n);
      continue;
    }
    if (!in.bytes(name, n)) break;
    // Entries past the limit are still parsed, to keep the reader in step, but get no hash.
    if (p.hashes.size() < hashed) p.hashes.push_back(vbaIdentifierHash({name, n}));
    in.skip(4);
  }
  return in.ok();
}

// The normalised words of one procedure, checked against the patterns.
class Procedure {
 public:
  // Keeps a reference, so a match outlasts clear() and the Procedure itself.
  explicit Procedure(VbaSession& session) : session_(session) {}
  void clear() { length_ = 0; }
  void append(u16 w) {
    // When the buffer is full, its contents are checked and the last 31 bytes move to the front,
    // so a sequence that began before the flush can still complete.
    if (length_ + 2 > sizeof buffer_) {
      check();
      std::memmove(buffer_, buffer_ + length_ - kKeep, kKeep);
      length_ = kKeep;
    }
    plat::storeLe16(buffer_ + length_, w);
    length_ += 2;
  }
  void check() {
    if (length_ < 32) return;
    for (u32 row = 0; row < kVbaDetections; ++row) {
      u8 pattern[32];
      // Stored little-endian like the buffer, so memcmp gives the same answer on any host.
      for (int i = 0; i < 16; ++i) plat::storeLe16(pattern + 2 * i, kDetections[row].pattern[i]);
      // Steps by byte, not by word, because keeping 31 bytes shifts the alignment: after a flush
      // at 2048 bytes, the word at offset 2018 sits at offset 1.
      for (u32 at = 0; at + 32 <= length_; ++at) {
        if (plat::loadLe16(buffer_ + at) == kDetections[row].pattern[0] &&
            std::memcmp(buffer_ + at, pattern, 32) == 0) {
          // A later match replaces an earlier one, and the break leaves only the offset loop, so
          // with several matches the last one found is reported.
          session_ = {1, row};
          break;
        }
      }
    }
  }

 private:
  // One byte less than a pattern: a complete match has already been seen by check, and a partial
  // one is kept whole.
  static constexpr u32 kKeep = 31;
  VbaSession& session_;
  u8 buffer_[2048];
  u32 length_ = 0;
};

// Appends the tokens of one line's p-code to the procedure.
void tokenise(const u8* p, u32 n, const Project& project, Procedure& proc) {
  // Replaces an identifier operand by its name's hash. With firstId 10, the word 24 gives 24 / 2 -
  // 2 = 10, hence hashes[0]. The signed type keeps words below 4 negative rather than wrapping,
  // and numbers outside the table pass through unchanged.
  auto map = [&](u16 w) -> u16 {
    const i64 id = static_cast<i64>(w / 2) - 2;
    if (id >= project.firstId && id - project.firstId < static_cast<i64>(project.hashes.size()))
      return project.hashes[static_cast<std::size_t>(id - project.firstId)];
    return w;
  };
  for (u32 at = 0; at + 2 <= n;) {
    const u16 opcode = plat::loadLe16(p + at) & 0xFF;
    // A copy, because some cases below adjust the masks for this token alone.
    Op op = kOps[opcode];
    u32 length = op.length, words = op.length / 2;
    if (length == 0) {
      if (at + 4 > n) return;
      const u16 arg = plat::loadLe16(p + at + 2);
      switch (opcode) {
        case 158:
        case 219:
        case 220:  // counted data after the count: passed over
          length = 4u + arg;
          words = 2;
          break;
        case 216:
          if (at + 6 > n) return;
          length = 6u + plat::loadLe16(p + at + 4);
          words = 3;
          break;
        case 174:
          // The word count is taken before rounding: arg 5 gives length 9 and 4 words, then the
          // length becomes 10 and the odd last byte is not appended.
          length = 4u + arg;
          words = length / 2;
          break;
        case 194:
        case 195:
          length = 4u + arg;
          // Up to 14 bytes are seven words, exactly what mask bits 1 to 7 can cover; bit 0 stays
          // clear so that the count itself is not mapped. Longer data is passed over.
          if (arg > 14) {
            words = 2;
          } else {
            words = length / 2;
            op.idMask = 0xFE;
          }
          break;
        case 221:
          length = 4;
          words = 2;
          op.idMask = arg < 256 ? 1 : 0;
          break;
        case 234:
          length = (arg & 0x4000) ? 8 : 6;
          words = length / 2;
          // Clears the first two operands, so the words compared do not depend on their values.
          op.zeroMask = 3;
          break;
        default:  // unknown: the rest of the line is passed over
          return;
      }
      length = (length + 1) & ~1u;  // tokens stay word-aligned
    }
    // A token that runs past the line is dropped with the rest of it. This also keeps at <= n, so
    // the subtraction cannot wrap on the next round.
    if (length > n - at) return;
    for (u32 j = 0; j < words; ++j) {
      u16 w = plat::loadLe16(p + at + 2 * j);
      // Word 0 is the opcode, and the masks have eight bits, so words after the eighth operand are
      // copied as they are.
      if (j >= 1 && j <= 8) {
        const u32 bit = 1u << (j - 1);
        if (op.idMask & bit) w = map(w);
        if (op.zeroMask & bit) w = 0;
      }
      proc.append(w);
    }
    at += length;
  }
}

// Walks one module's lines; false when the stream ends early.
bool walkModule(Stream& s, const Project& project, VbaSession& session) {
  In in(s);
  in.seek(11);
  in.skip(in.d() + 64ull);
  in.skip(16ull * in.w() + 26);
  in.skip(in.d() + 4ull);
  const u64 e = in.d();
  in.seek(e + 92);
  const u16 lines = in.w();
  if (!in.ok()) return false;
  // Line entries take 12 bytes, and the code starts 10 bytes after the last: with e = 100 and 3
  // lines, the table is at 194 and the code at 194 + 36 + 10 = 240.
  const u64 table = e + 94, code = table + 12ull * lines + 10;
  Procedure proc(session);
  bool inside = false;
  u8 line[1024];
  for (u32 i = 0; i < lines; ++i) {
    in.seek(table + 12ull * i);
    const u16 flags = in.w(), length = in.w();
    const u32 offset = in.d();
    if (!in.ok()) return false;
    // Inside a procedure, a line with this flag closes it and is itself not tokenised; outside
    // one, it opens a procedure. Clearing the buffer there prevents a match made of halves from
    // two procedures.
    if (flags & 2) {
      if (inside) {
        proc.check();
        inside = false;
        continue;
      }
      inside = true;
      proc.clear();
    }
    if (inside && length != 0 && offset != 0xFFFF) {
      // The cap keeps the read within the line buffer.
      const u32 n = std::min<u32>(length, sizeof line);
      in.seek(code + offset);
      if (!in.bytes(line, n)) return false;
      tokenise(line, n, project, proc);
    }
    // Tested after tokenising, so the closing line's own code belongs to the procedure. One line
    // may both open and close it.
    if ((flags & 4) && inside) {
      proc.check();
      inside = false;
    }
  }
  // A procedure still open at the last line has words that no earlier check has seen.
  if (inside) proc.check();
  return true;
}

// Reads the project out of the inflated storage and walks its modules; false when broken.
bool walkProject(std::vector<u8>& bytes, VbaSession& session) {
  CMFile file;
  CompoundDocument doc;
  if (!file.Open(bytes.data(), bytes.size()) || !doc.CompoundOpen(&file) ||
      !doc.CompoundEnterStorage("VBA"))
    return false;
  Project project;
  StreamGuard ps{doc, doc.CompoundOpenStream("_VBA_PROJECT")};
  if (!ps.s || !readProject(*ps.s, project)) return false;
  // A new reader, because readProject's own has moved on to the identifier table.
  In in(*ps.s);
  in.seek(project.modulesAt);
  bool whole = true;
  for (u32 m = 0; m < project.modules; ++m) {
    const std::string name = project.wide ? in.text16() : in.text8();
    in.text8();
    in.skip(15);
    in.skip(8ull * in.w() + (project.wide ? 11 : 7));
    if (!in.ok()) return false;
    StreamGuard module{doc, doc.CompoundOpenStream(name)};
    // One missing or truncated module does not stop the walk: a match in another module must still
    // be found, and vbaScan looks at it before this flag.
    if (!module.s || !walkModule(*module.s, project, session)) whole = false;
  }
  return whole;
}

// ---- Engine entries ----

u32 opInit() { return 0; }
u32 opClose() { return 0; }

u32 opOpenSession(EngineHandle* handle) {
  // The non-throwing form lets a failed allocation come back as an error code; *handle is then
  // left unset.
  auto* s = new (std::nothrow) VbaSession;
  if (!s) return plat::kErrNotEnoughMemory;
  *handle = reinterpret_cast<EngineHandle>(s);
  return 0;
}

u32 opCloseSession(EngineHandle handle) {
  delete reinterpret_cast<VbaSession*>(handle);
  return 0;
}

u32 opScan(const ObjectView& object, ScanResultBlock* result, EngineHandle handle, u32) {
  auto& session = *reinterpret_cast<VbaSession*>(handle);
  // The session is cleared here as well, since vbaScan, which normally does it, is not reached.
  if (object.objectFlags & kObjectVirtual) {
    session = {};
    return 0;
  }
  return vbaScan(object.viewBase, object.size(), session, result);
}

u32 opRepair(ScanObject*, RepairRequest*) { return plat::kErrNotSupported; }

u32 opVirusCount(u32* count) {
  *count = kVbaDetections;
  return 0;
}

u32 opListViruses(u32 count, SVirusInfo* out) {
  // Writes no more than the table holds, even if more are requested; out needs room for the
  // smaller of the two counts.
  for (u32 i = 0; i < std::min(count, kVbaDetections); ++i) {
    out[i].attribute1 = kDetections[i].attribute1;
    out[i].attribute2 = kDetections[i].attribute2;
    // Zeroing first and copying one byte less than the field keeps the name terminated even when
    // it has to be cut.
    std::memset(out[i].name, 0, sizeof out[i].name);
    std::strncpy(out[i].name, kDetections[i].name, sizeof out[i].name - 1);
  }
  return 0;
}

EngineOps makeOps() {
  EngineOps ops;
  ops.EngineInit = opInit;
  ops.EngineClose = opClose;
  ops.EngineOpenSession = opOpenSession;
  ops.EngineCloseSession = opCloseSession;
  ops.EngineScan = opScan;
  ops.EngineRepair = opRepair;
  ops.EngineGetVirusCount = opVirusCount;
  ops.EngineListViruses = opListViruses;
  return ops;
}

}  // namespace

u32 vbaScan(const u8* data, u64 size, VbaSession& session, ScanResultBlock* result) {
  // Comes before any early return, so no outcome can leave the previous scan's detection in the
  // session.
  session = {};
  CMFile file;
  CompoundDocument doc;
  // The reader never writes unless asked to; the object's bytes stay as they are.
  if (!data || !file.Open(const_cast<u8*>(data), size) || !doc.CompoundOpen(&file))
    return RC_NO_DECISION;
  std::vector<u8> project;
  switch (locateProject(doc, size, project)) {
    case Located::kNone:
      return 0;
    case Located::kBroken:
    case Located::kTooLarge:
      return RC_DOCUMENT_UNREADABLE;
    case Located::kProject:
      break;
  }
  // The outer document is no longer needed: the project is an inflated copy in its own buffer.
  doc.CompoundClose();
  const bool whole = walkProject(project, session);
  // A detection takes precedence over an incomplete walk, so a damaged document with a match still
  // reports the virus. The result block is written on this path only.
  if (session.found) {
    const Detection& d = kDetections[session.detection];
    result->attributes = d.attribute1 | u32{d.attribute2} << 8;
    result->engine = static_cast<i32>(kEngineVba);
    std::memset(result->data, 0, sizeof result->data);
    std::strncpy(result->data, d.name, sizeof result->data - 1);
    return RC_VIRUS_FOUND;
  }
  return whole ? 0 : RC_DOCUMENT_UNREADABLE;
}

const EngineOps& vbaEngineOps() {
  // Built once, on the first call; callers can keep the reference for the life of the program.
  static const EngineOps ops = makeOps();
  return ops;
}

}  // namespace qn::ole
