/*
 * Reads OLE compound files and edits them in place, without ever growing them. CompoundOpen()
 * checks the header, loads the directory's sector chain and sets up the root stream; lookups,
 * streams and deletion depend on that. A Stream turns its position into a sector by following the
 * FAT, or the mini FAT for small streams, whose bytes lie inside the root stream. Links and sizes
 * come from the file itself, so chain and tree walks are bounded and report a failure instead of
 * looping.
 */
#include "engine/ole/compound_file.h"

#include <algorithm>
#include <cstring>

#include "platform/win/byte_order.h"

namespace qn::ole {
namespace {

constexpr u8 kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr u8 kOldSignature[8] = {0x0E, 0x11, 0xFC, 0x0D, 0xD0, 0xCF, 0x11, 0xE0};
constexpr u32 kHeaderSize = 512;
constexpr u32 kLastRegular = 0xFFFFFFFBu;  // values above end a chain

// Directory entry fields.
constexpr u32 kNameBytes = 64, kNameLength = 64, kType = 66, kLeft = 68, kRight = 72, kChild = 76,
              kStart = 116, kSizeLow = 120;

// Folds ASCII letters only; other characters compare by their code.
u16 upperAscii(u16 c) { return (c >= 'a' && c <= 'z') ? static_cast<u16>(c - 32) : c; }

}  // namespace

// ---- CMFile ----

bool CMFile::Open(u8* address, u64 length) {
  // A second Open() without Close() is refused. The memory stays the caller's and has to outlive
  // its use here.
  if (data_ || !address) return false;
  data_ = address;
  length_ = length;
  pos_ = 0;
  return true;
}

void CMFile::Close() {
  data_ = nullptr;
  length_ = pos_ = 0;
}

// Near the end a short read still succeeds: with length 10 and position 8, a request for 4 bytes
// returns true with done at 2. At the end itself it returns false.
bool CMFile::Read(void* buffer, u32 count, u32* done) {
  if (done) *done = 0;
  if (!data_ || pos_ >= length_) return false;
  u32 n = static_cast<u32>(std::min<u64>(count, length_ - pos_));
  std::memcpy(buffer, data_ + pos_, n);
  pos_ += n;
  if (done) *done = n;
  return true;
}

bool CMFile::Write(const void* buffer, u32 count, u32* done) {
  if (done) *done = 0;
  if (!data_ || pos_ >= length_) return false;
  // Cut at the end of the buffer, which never grows; callers have to compare done with what they
  // asked for.
  u32 n = static_cast<u32>(std::min<u64>(count, length_ - pos_));
  std::memcpy(data_ + pos_, buffer, n);
  pos_ += n;
  if (done) *done = n;
  return true;
}

bool CMFile::Seek(i64 offset, int origin) {
  i64 base = origin == 0 ? 0 : origin == 1 ? static_cast<i64>(pos_) : static_cast<i64>(length_);
  // Origin 2 counts backwards from the end: offset 4 in 10 bytes gives position 6.
  i64 to = origin == 2 ? base - offset : base + offset;
  if (to < 0) to = 0;
  pos_ = static_cast<u64>(to);
  // The position is set even when this returns false for lying at or past the end.
  return pos_ < length_;
}

// ---- Stream ----

bool Stream::locate(u64 pos, u32& sector, u32& offset, u32& room) {
  // With 512-byte sectors, position 1300 is index 2 in the chain, offset 276 in that sector, with
  // room for 236 bytes more.
  const u32 shift = mini_ ? doc_.miniShift_ : doc_.shift_;
  const u64 index = pos >> shift;
  u64 at = 0;
  u32 s = start_;
  // Goes on from the last sector found, so sequential access does not walk the chain from its
  // start each time. Links run forward only, so an earlier index starts over.
  if (lastIndex_ != ~0ull && lastIndex_ <= index) {
    at = lastIndex_;
    s = lastSector_;
  }
  // A chain is never longer than the file has sectors; the mini stream lives inside the root's
  // sectors, whatever size the root's entry claims (a cyclic mini chain under a huge claimed size
  // would otherwise be read round and round).
  const u64 rootBytes =
      doc_.root_ ? std::min<u64>(doc_.root_->size_, u64{doc_.sectorCount_} << doc_.shift_) : 0;
  const u64 limit =
      mini_ ? (doc_.root_ ? (rootBytes >> doc_.miniShift_) + 1 : 0) : doc_.sectorCount_;
  if (index > limit) return doc_.fail(kCompoundBrokenChain);
  for (; at < index; ++at) {
    u32 next;
    if (!(mini_ ? doc_.nextMiniSector(s, next) : doc_.nextSector(s, next))) return false;
    // The chain ends before the wanted index, so the entry claims more bytes than its sectors
    // hold.
    if (next > kLastRegular) return doc_.fail(kCompoundBrokenChain);
    s = next;
  }
  // Catches a start sector that is itself an end mark, which the loop does not test when index is
  // 0.
  if (s > kLastRegular) return doc_.fail(kCompoundBrokenChain);
  lastIndex_ = index;
  lastSector_ = s;
  sector = s;
  offset = static_cast<u32>(pos & ((1u << shift) - 1));
  room = (1u << shift) - offset;
  return true;
}

// Copies piece by piece, at most to the end of a sector each time. After a failure done and pos_
// still count the pieces that went through.
bool Stream::transfer(void* buffer, u32 count, u32* done, bool write) {
  if (done) *done = 0;
  u8* p = static_cast<u8*>(buffer);
  u32 total = 0;
  while (total < count) {
    u32 sector, offset, room;
    if (!locate(pos_, sector, offset, room)) return false;
    u32 n = std::min(count - total, room);
    bool ok;
    if (mini_) {
      Stream& root = *doc_.root_;
      // Turns the mini sector into a position in the root stream: sector 5 at offset 10 is 5 * 64
      // + 10 = 330. The root is never a mini stream, so the recursion is one level deep.
      u64 at = (static_cast<u64>(sector) << doc_.miniShift_) + offset;
      if (at + n > root.size_) return doc_.fail(kCompoundBrokenChain);
      // The mini streams share the root's position, so it is set anew for each piece.
      root.pos_ = at;
      u32 got = 0;
      ok = write ? root.transfer(p + total, n, &got, true)
                 : root.transfer(p + total, n, &got, false);
      ok = ok && got == n;
    } else {
      const u64 at = doc_.sectorOffset(sector) + offset;
      ok = write ? doc_.writeAt(at, p + total, n) : doc_.readAt(at, p + total, n);
    }
    if (!ok) return false;
    total += n;
    pos_ += n;
    if (done) *done = total;
  }
  return true;
}

bool Stream::Read(void* buffer, u32 count, u32* done) {
  if (done) *done = 0;
  if (pos_ >= size_) return false;
  return transfer(buffer, static_cast<u32>(std::min<u64>(count, size_ - pos_)), done, false);
}

bool Stream::Write(const void* buffer, u32 count, u32* done) {
  if (done) *done = 0;
  // Refused as a whole rather than shortened, unlike Read().
  if (pos_ + count > size_) return false;  // streams never grow
  return transfer(const_cast<void*>(buffer), count, done, true);
}

bool Stream::Seek(i64 offset, int origin) {
  i64 base = origin == 0 ? 0 : origin == 1 ? static_cast<i64>(pos_) : static_cast<i64>(size_);
  i64 to = origin == 2 ? base - offset : base + offset;
  pos_ = to < 0 ? 0 : static_cast<u64>(to);
  // A position past the end is kept, and reads from there fail.
  return pos_ < size_;
}

bool Stream::ReadU8(u8& v) {
  u32 done = 0;
  return Read(&v, 1, &done) && done == 1;
}
// With only one byte left this fails and leaves v alone, but the position has moved past that
// byte.
bool Stream::ReadU16(u16& v) {
  u8 b[2];
  u32 done = 0;
  if (!Read(b, 2, &done) || done != 2) return false;
  v = plat::loadLe16(b);
  return true;
}
bool Stream::ReadU32(u32& v) {
  u8 b[4];
  u32 done = 0;
  if (!Read(b, 4, &done) || done != 4) return false;
  v = plat::loadLe32(b);
  return true;
}

// ---- CompoundDocument ----

bool CompoundDocument::readAt(u64 offset, void* buffer, u32 n) {
  // All or nothing: the range is checked first, because the file's own Read() may succeed with
  // fewer bytes.
  if (!file_ || offset + n > file_->Size()) return fail(kCompoundBadFile);
  u32 done = 0;
  if (!file_->Seek(static_cast<i64>(offset), 0) || !file_->Read(buffer, n, &done) || done != n)
    return fail(kCompoundBadFile);
  return true;
}

bool CompoundDocument::writeAt(u64 offset, const void* buffer, u32 n) {
  if (!file_ || offset + n > file_->Size()) return fail(kCompoundBadFile);
  u32 done = 0;
  if (!file_->Seek(static_cast<i64>(offset), 0) || !file_->Write(buffer, n, &done) || done != n)
    return fail(kCompoundBadFile);
  return true;
}

// Finds the k-th FAT sector: the first ones are listed in the header, the others in a chain of
// DIFAT sectors. With 109 header slots and 512-byte sectors, k = 300 leaves 191, which is hop 1,
// slot 64.
bool CompoundDocument::fatSectorOf(u32 k, u32& sector) {
  if (k >= fatSectors_) return fail(kCompoundBrokenChain);
  if (k < difat_.size()) {
    sector = difat_[k];
    return true;
  }
  // The last four bytes of a DIFAT sector link to the next one, hence one slot less.
  const u32 per = SectorSize() / 4 - 1;
  const u32 hop = (k - static_cast<u32>(difat_.size())) / per;
  if (hop >= difatSectors_) return fail(kCompoundBrokenChain);
  u32 s = firstDifat_;
  for (u32 i = 0;; ++i) {
    if (s >= sectorCount_) return fail(kCompoundBrokenChain);
    // Loaded before the hop test, so that after the loop the cache holds the sector with the
    // wanted slot.
    if (difatCached_ != s) {
      difatCache_.resize(SectorSize());
      if (!readAt(sectorOffset(s), difatCache_.data(), SectorSize())) return false;
      difatCached_ = s;
    }
    if (i == hop) break;
    u32 next = plat::loadLe32(difatCache_.data() + per * 4);
    if (next == s) return fail(kCompoundBrokenChain);
    s = next;
  }
  sector = plat::loadLe32(difatCache_.data() + ((k - difat_.size()) % per) * 4);
  return true;
}

// The result may be an end mark, which callers have to test against kLastRegular. n is passed by
// value, so one variable can serve as both arguments.
bool CompoundDocument::nextSector(u32 n, u32& next) {
  if (n >= sectorCount_) return fail(kCompoundBrokenChain);
  const u32 per = SectorSize() / 4;
  u32 fs;
  if (!fatSectorOf(n / per, fs)) return false;
  if (fs >= sectorCount_) return fail(kCompoundBrokenChain);
  // Neighbouring sectors share a FAT sector, so keeping the last one spares a read for most steps
  // along a chain.
  if (fatCached_ != fs) {
    fatCache_.resize(SectorSize());
    if (!readAt(sectorOffset(fs), fatCache_.data(), SectorSize())) return false;
    fatCached_ = fs;
  }
  next = plat::loadLe32(fatCache_.data() + (n % per) * 4);
  if (next == n) return fail(kCompoundBrokenChain);
  return true;
}

bool CompoundDocument::nextMiniSector(u32 n, u32& next) {
  // The mini FAT is itself a chain of regular sectors.
  const u32 per = SectorSize() / 4;
  // With 128 links to a sector, mini sector 200 has its link in the second mini FAT sector, slot
  // 72.
  const u32 hop = n / per;
  if (hop >= miniFatSectors_) return fail(kCompoundBrokenChain);
  u32 s = firstMiniFat_;
  for (u32 i = 0; i < hop; ++i) {
    if (!nextSector(s, s)) return false;
    if (s > kLastRegular) return fail(kCompoundBrokenChain);
  }
  if (s >= sectorCount_) return fail(kCompoundBrokenChain);
  u8 b[4];
  if (!readAt(sectorOffset(s) + (n % per) * 4, b, 4)) return false;
  next = plat::loadLe32(b);
  if (next == n) return fail(kCompoundBrokenChain);
  return true;
}

bool CompoundDocument::entryOffset(u32 entry, u64& offset) {
  // dirSectors_ is in chain order, so the directory may be scattered over the file: with four
  // entries to a sector, entry 6 is at byte 256 of the second one.
  const u32 per = SectorSize() / kEntrySize;
  if (entry >= entryCount_) return fail(kCompoundBadFile);
  offset = sectorOffset(dirSectors_[entry / per]) + (entry % per) * kEntrySize;
  return true;
}

bool CompoundDocument::readEntry(u32 entry, u8 (&raw)[kEntrySize]) {
  u64 off;
  return entryOffset(entry, off) && readAt(off, raw, kEntrySize);
}

bool CompoundDocument::writeEntryLink(u32 entry, u32 field, u32 value) {
  u64 off;
  u8 b[4];
  plat::storeLe32(b, value);
  return entryOffset(entry, off) && writeAt(off + field, b, 4);
}

// Closes the previous document first, which frees its streams. The file is only borrowed and has
// to stay open until CompoundClose().
bool CompoundDocument::CompoundOpen(CGenFile* file) {
  CompoundClose();
  error_ = 0;
  if (!file) return fail(kCompoundBadFile);
  file_ = file;
  u8 h[kHeaderSize];
  if (!readAt(0, h, kHeaderSize)) return false;
  if (std::memcmp(h, kSignature, 8) != 0 && std::memcmp(h, kOldSignature, 8) != 0)
    return fail(kCompoundBadFile);
  shift_ = plat::loadLe16(h + 30);
  miniShift_ = plat::loadLe16(h + 32);
  // Only sectors of 512 or 4096 bytes and mini sectors of 64 pass, so the shifts and divisions
  // below work with known sizes.
  if ((shift_ != 9 && shift_ != 12) || miniShift_ != 6) return fail(kCompoundBadFile);
  fatSectors_ = plat::loadLe32(h + 44);
  const u32 firstDir = plat::loadLe32(h + 48);
  miniCutoff_ = plat::loadLe32(h + 56);
  firstMiniFat_ = plat::loadLe32(h + 60);
  miniFatSectors_ = plat::loadLe32(h + 64);
  firstDifat_ = plat::loadLe32(h + 68);
  difatSectors_ = plat::loadLe32(h + 72);
  for (u32 i = 0; i < difat_.size(); ++i) difat_[i] = plat::loadLe32(h + 76 + 4 * i);
  // Must come before the subtraction, which would wrap for a shorter file.
  if (file->Size() < SectorSize()) return fail(kCompoundBadFile);
  // The header takes up one whole sector and a partial last sector does not count: 5000 bytes in
  // 512-byte sectors give 8.
  sectorCount_ = (file->Size() - SectorSize()) >> shift_;
  if (firstDir > kLastRegular || firstDir >= sectorCount_) return fail(kCompoundBrokenChain);
  for (u32 s = firstDir; s <= kLastRegular;) {
    // A chain with more links than the file has sectors must be a cycle.
    if (dirSectors_.size() >= sectorCount_ || s >= sectorCount_) return fail(kCompoundBadFile);
    dirSectors_.push_back(s);
    if (!nextSector(s, s)) return fail(kCompoundBadFile);
  }
  entryCount_ = static_cast<u32>(dirSectors_.size()) * (SectorSize() / kEntrySize);
  u8 root[kEntrySize];
  if (!readEntry(0, root)) return false;
  if (root[kType] != kEntryRoot) return fail(kCompoundBadFile);
  storage_ = 0;
  // The root's data holds the mini sectors, so it is opened as a regular stream whatever its size.
  // The upper half of the size counts only with 4096-byte sectors.
  root_.reset(new Stream(*this, 0, plat::loadLe32(root + kStart),
                         shift_ == 12
                             ? (static_cast<u64>(plat::loadLe32(root + kSizeLow + 4)) << 32 |
                                plat::loadLe32(root + kSizeLow))
                             : plat::loadLe32(root + kSizeLow),
                         false));
  return true;
}

void CompoundDocument::CompoundClose() {
  open_.clear();
  root_.reset();
  dirSectors_.clear();
  fatCache_.clear();
  difatCache_.clear();
  // Otherwise the next file could be served sectors cached from this one.
  fatCached_ = difatCached_ = kNone;
  entryCount_ = 0;
  file_ = nullptr;
}

// Walks the binary tree of the current storage's entries. It also reports which link led to the
// match, which deletion needs to take the entry out of the tree.
bool CompoundDocument::search(const std::string& name, u32 type, u32* entry, u32* linkOwner,
                              u32* linkField) {
  u8 raw[kEntrySize];
  if (!readEntry(storage_, raw)) return false;
  u32 owner = storage_, field = kChild;
  u32 cur = plat::loadLe32(raw + kChild);
  for (u32 steps = 0; cur != kNone; ++steps) {
    if (steps >= entryCount_) return fail(kCompoundBadFile);  // a cycle in the tree
    if (!readEntry(cur, raw)) return false;
    u32 len = plat::loadLe16(raw + kNameLength);
    // The length is in bytes and includes the terminator: 10 bytes are 4 characters. A value out
    // of range counts as an empty name.
    len = len >= 2 && len <= kNameBytes ? len / 2 - 1 : 0;
    int cmp = 0;
    // Length decides before spelling, so "ZZ" sorts before "AAA"; plain alphabetical order would
    // take wrong branches.
    if (name.size() != len) {
      cmp = name.size() < len ? -1 : 1;
    } else {
      for (u32 i = 0; i < len && !cmp; ++i) {
        u16 a = upperAscii(static_cast<u8>(name[i])), b = upperAscii(plat::loadLe16(raw + 2 * i));
        cmp = a < b ? -1 : a > b ? 1 : 0;
      }
    }
    if (cmp == 0) {
      // Type 0 accepts any entry. A match of another type ends the search.
      if (type && raw[kType] != type) return false;
      *entry = cur;
      if (linkOwner) *linkOwner = owner;
      if (linkField) *linkField = field;
      return true;
    }
    owner = cur;
    field = cmp < 0 ? kLeft : kRight;
    cur = plat::loadLe32(raw + field);
  }
  return false;
}

bool CompoundDocument::CompoundFindEntry(const std::string& name, u32 type, u32* entry) {
  return file_ && search(name, type, entry, nullptr, nullptr);
}

// Later lookups start in the storage entered here, and CompoundOpen() goes back to the root. A
// failure leaves the current storage as it was.
bool CompoundDocument::CompoundEnterStorage(const std::string& name) {
  u32 entry;
  if (!CompoundFindEntry(name, kEntryStorage, &entry)) return false;
  storage_ = entry;
  return true;
}

// The document owns the stream; the pointer is good until CompoundCloseStream() or
// CompoundClose(), and opening further streams does not move it.
Stream* CompoundDocument::CompoundOpenStreamAt(u32 entry) {
  if (!file_ || open_.size() >= kMaxOpenStreams) return nullptr;
  u8 raw[kEntrySize];
  if (!readEntry(entry, raw) || raw[kType] != kEntryStream) return nullptr;
  u64 size = plat::loadLe32(raw + kSizeLow);
  if (shift_ == 12) size |= static_cast<u64>(plat::loadLe32(raw + kSizeLow + 4)) << 32;
  // Streams below the cutoff from the header live in mini sectors, so their start is a mini sector
  // number.
  const bool mini = size < miniCutoff_;
  open_.emplace_back(new Stream(*this, entry, plat::loadLe32(raw + kStart), size, mini));
  return open_.back().get();
}

Stream* CompoundDocument::CompoundOpenStream(const std::string& name) {
  u32 entry;
  if (!CompoundFindEntry(name, kEntryStream, &entry)) return nullptr;
  return CompoundOpenStreamAt(entry);
}

void CompoundDocument::CompoundCloseStream(Stream* stream) {
  std::erase_if(open_, [stream](const std::unique_ptr<Stream>& s) { return s.get() == stream; });
}

// Overwrites the content but leaves its sectors chained in the FAT. It needs a free place among
// the open streams.
bool CompoundDocument::zeroStream(u32 entry) {
  Stream* s = CompoundOpenStreamAt(entry);
  if (!s) return fail(error_ ? error_ : kCompoundBadFile);
  static const u8 zeros[512] = {};
  bool ok = true;
  for (u64 left = s->Size(); ok && left;) {
    u32 n = static_cast<u32>(std::min<u64>(left, sizeof zeros));
    u32 done = 0;
    ok = s->Write(zeros, n, &done) && done == n;
    left -= n;
  }
  CompoundCloseStream(s);
  return ok;
}

// Deletes what lies below the entry first, then wipes its stream, unlinks it and clears its
// record. busy is never reset and budget only shrinks, so links that lead back to an entry end in
// an error rather than endless recursion.
bool CompoundDocument::deleteAt(u32 linkOwner, u32 linkField, u32 entry, std::vector<bool>& busy,
                                u32& budget) {
  if (entry == 0 || entry >= entryCount_ || busy[entry] || budget-- == 0)
    return fail(kCompoundBadFile);
  busy[entry] = true;
  u8 raw[kEntrySize];
  for (;;) {
    // Read again each round, because deleting a child rewrites this entry's child link.
    if (!readEntry(entry, raw)) return false;
    const u32 child = plat::loadLe32(raw + kChild);
    if (child == kNone) break;
    if (!deleteAt(entry, kChild, child, busy, budget)) return false;
  }
  if (raw[kType] == kEntryStream && !zeroStream(entry)) return false;
  const u32 left = plat::loadLe32(raw + kLeft), right = plat::loadLe32(raw + kRight);
  u32 replacement = kNone;
  if (left != kNone && right != kNone) {
    // The right subtree hangs at the end of the left subtree's right-hand chain.
    u32 end = left;
    u8 e[kEntrySize];
    for (u32 steps = 0;; ++steps) {
      if (steps >= entryCount_ || !readEntry(end, e)) return fail(kCompoundBadFile);
      const u32 next = plat::loadLe32(e + kRight);
      if (next == kNone) break;
      end = next;
    }
    // Names on the right sort after those on the left, so the tree stays in search order: if left
    // ends in M, then M gets right as its right-hand link.
    if (!writeEntryLink(end, kRight, right)) return false;
    replacement = left;
  } else {
    replacement = left != kNone ? left : right;
  }
  // The link is changed before the record is cleared, so the tree never leads to a zeroed entry.
  if (!writeEntryLink(linkOwner, linkField, replacement)) return false;
  static const u8 zeros[kEntrySize] = {};
  u64 off;
  return entryOffset(entry, off) && writeAt(off, zeros, kEntrySize);
}

// Looks only in the current storage. Type 0 lets it delete streams and storages alike, a storage
// with what it contains.
bool CompoundDocument::CompoundDelete(const std::string& name) {
  u32 entry, owner, field;
  if (!file_ || !search(name, 0, &entry, &owner, &field)) return false;
  std::vector<bool> busy(entryCount_, false);
  u32 budget = entryCount_;
  return deleteAt(owner, field, entry, busy, budget);
}

}  // namespace qn::ole
