// A slow, direct matcher over the same definitions as the signature engine, for comparing
// results: the word loop with its two chains over the byte-pair table at every offset, the
// checksum test and the first-byte test in loop order, no caches and no candidate filter.
// It works from the plain records (as the definitions builder takes them), not from the engine.
#pragma once
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/bintype.h"
#include "core/qdf_layout.h"
#include "engine/engines/object_view.h"
#include "protocol/result_codes.h"
#include "tools/qdfbuild/qdf_writer.h"

namespace enginetest {

// Finds which definitions record an object contains, by trying records one after another. The
// constructor turns the records into lookup tables that stay fixed afterwards. scan works out the
// object kinds, lists the byte ranges to search and passes them in turn to window, which calls
// checksumTest or firstByteTest where the tables admit a candidate. The first hit ends the search,
// so the order of ranges, offsets, tests and records decides which name is reported.
class ReferenceMatcher {
 public:
  // `sums` replaces the checksum array the builder would write (one per checksum record).
  explicit ReferenceMatcher(const qdfbuild::Definitions& defs, std::vector<u16> sums = {})
      : checksum_(defs.checksum), sums_(std::move(sums)) {
    namespace q = qn::qdf;
    // The builder writes first-byte records ordered by their first byte.
    first_ = defs.firstByte;
    // The sort must be stable: firstByteTest returns the first record that fits, so records with
    // the same first byte have to keep their given order.
    std::stable_sort(first_.begin(), first_.end(),
                     [](const auto& a, const auto& b) { return a.signature[0] < b.signature[0]; });
    // Unused records get a sum too, because checksumTest pairs sums_[c] with checksum_[c] by
    // index.
    if (sums_.empty()) {
      for (const auto& r : checksum_) sums_.push_back(q::checksum16(r.signature.data()));
    }
    for (const auto& r : checksum_) {
      if (r.flags & q::kFlagUnused) continue;
      const u8 b0 = r.signature[0];
      kinds_[q::kKindAll][b0] = 1;
      if (r.flags & 0x04) kinds_[q::kKindMemory][b0] = 1;
      if (r.flags & 0x18) kinds_[q::kKindSystemArea][b0] = 1;
      if (r.flags & 0x01) kinds_[q::kKindExecByName][b0] = 1;
      if (r.flags & 0x02) kinds_[q::kKindExecImage][b0] = 1;
      if (r.flags & 0x03) kinds_[q::kKindDocuments][b0] = 1;
      // Bit k marks a byte pair that is word k of some checksum record's first 16 bytes, so a
      // signature here needs at least 16 bytes.
      for (u32 k = 0; k < 8; ++k) pair_[word(&r.signature[2 * k])] |= 1u << k;
    }
    for (const auto& r : first_) {
      pair_[word(r.signature.data())] |= 1;
      firstPair_[word(r.signature.data())] = true;
    }
  }

  // 0, or RC_VIRUS_FOUND with the record's name and detection attributes.
  u32 scan(const ObjectView& o, u32 flags, std::string* name, u32* attributes) const {
    const std::size_t size = o.size();
    const u32 type = o.binaryType & ~BINTYPE_BY_NAME;
    if (!(flags & 0x40000)) {
      if (o.objectFlags & kObjectMemory) {
        flags |= 0x4;
      } else if (o.objectFlags & (kObjectMbr | kObjectBoot)) {
        flags |= 0x18;
      } else if ((o.binaryType & BINTYPE_BY_NAME) || type == BINTYPE_DATA ||
                 type == BINTYPE_COMPOUND) {
        flags |= 0x3;
      } else if (type == BINTYPE_EXEC_EXT) {
        flags |= 0x1;
      } else {
        flags |= 0x2;
      }
    }
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    if (size == 0) return 0;
    if (size <= 0x4000 || (flags & 0x10000)) {
      windows.emplace_back(0, size);
    } else {
      // A 40960-byte object gets the end window [32764, 40956), a 40000-byte one [31808, 40000).
      const std::size_t margin = size % 4096 == 0 ? 4 : 0;
      windows.emplace_back(0, 8192);
      windows.emplace_back(size - margin - 8192, 8192);
      if (type != BINTYPE_DATA && type != BINTYPE_EXEC_EXT && type != BINTYPE_COMPOUND) {
        const u32 image = orxGetImageSize(o.viewBase);
        if (image > 8192 && image < size) windows.emplace_back(image - 8192, 8192);
      }
    }
    for (const auto& [offset, length] : windows) {
      if (const qdfbuild::Record* r = window(o.viewBase + offset, length, o.viewEnd, flags)) {
        *name = r->name;
        *attributes = r->flags | u32{static_cast<u8>(r->attr2 & 7)} << 8;
        return RC_VIRUS_FOUND;
      }
    }
    return 0;
  }

 private:
  static u16 word(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

  const qdfbuild::Record* window(const u8* start, std::size_t length, const u8* end,
                                 u32 flags) const {
    namespace q = qn::qdf;
    if (!(flags & 0x1F)) flags |= 0x40000;
    u32 table;
    // Only one table is consulted, picked by rank. A caller's 0x4 on a data object gives 0x7 and
    // selects the memory table, so a checksum record of kind 0x1 is passed over unless a memory
    // record shares its first byte.
    if (flags & 0x40000) {
      table = q::kKindAll;
      flags |= 0x1F;
    } else if (flags & 0x4) {
      table = q::kKindMemory;
    } else if (flags & 0x18) {
      table = q::kKindSystemArea;
    } else if ((flags & 0x3) == 0x3) {
      table = q::kKindDocuments;
    } else if (flags & 0x1) {
      table = q::kKindExecByName;
    } else {
      table = q::kKindExecImage;
    }
    u32 chains[2] = {0, 0};
    for (const u8* at = start; at < start + 2 * (length / 2); at += 2) {
      for (int half = 0; half < 2; ++half) {
        const u8* t = at + half;
        if (t + 1 >= end) break;  // the object has no byte for the word
        const u16 w = word(t);
        // The 1 lets a chain begin at any word. Bit 7 needs eight matching words in a row, so t -
        // 14 cannot lie before start; the words may stem from different records, which
        // checksumTest settles.
        const u32 m = (chains[half] | 1) & pair_[w];
        // A checksum record is tested at its prefix's last word, so a first-byte record starting
        // 13 bytes into the prefix is reported before it, one starting 14 bytes in is not.
        if ((m & 0x80) && kinds_[table][t[-14]]) {
          if (auto* r = checksumTest(t - 14, end, flags)) return r;
        }
        if ((m & 1) && firstPair_[w]) {
          if (auto* r = firstByteTest(t, start, length, end, flags)) return r;
        }
        chains[half] = (m << 1) & 0xFF;
      }
    }
    return nullptr;
  }

  const qdfbuild::Record* checksumTest(const u8* s, const u8* end, u32 flags) const {
    const u16 sum = qn::qdf::checksum16(s);
    for (std::size_t c = 0; c < checksum_.size(); ++c) {
      const auto& r = checksum_[c];
      if (sums_[c] != sum || (r.flags & 0x80) || !(r.flags & flags & 0x1F)) continue;
      // The limit is the object's end, so a signature's tail may reach past the window.
      if (r.signature.size() > static_cast<std::size_t>(end - s)) continue;
      if (std::memcmp(r.signature.data(), s, r.signature.size()) == 0) return &r;
    }
    return nullptr;
  }

  const qdfbuild::Record* firstByteTest(const u8* s, const u8* start, std::size_t length,
                                        const u8* end, u32 flags) const {
    for (const auto& r : first_) {
      const auto& sig = r.signature;
      if (sig[0] != s[0] || sig[1] != s[1] || (r.flags & 0x80) || !(r.flags & flags & 0x1F))
        continue;
      // The signature's own length must fit the window, but skipped NOPs may carry the walk below
      // past it, up to the object's end.
      if (sig.size() > length - static_cast<std::size_t>(s - start)) continue;
      if (!(r.flags & 0x40)) {
        if (std::memcmp(sig.data(), s, sig.size()) == 0) return &r;
        continue;
      }
      std::size_t j = 0;
      const u8* p = s;
      while (j < sig.size() && p < end) {
        // Matching goes before skipping and is never undone: 0xDD takes a 0x90 itself, so e8 00 dd
        // 81 fails on e8 00 90 77 81.
        if (sig[j] == *p || sig[j] == 0xDD) {
          ++j, ++p;
        } else if (*p == 0x90 && j >= 2) {
          ++p;
        } else {
          break;
        }
      }
      if (j == sig.size()) return &r;
    }
    return nullptr;
  }

  std::vector<qdfbuild::Record> first_, checksum_;
  std::vector<u16> sums_;
  std::array<u8, 65536> pair_{};
  std::array<bool, 65536> firstPair_{};
  u8 kinds_[6][256] = {};
};

}  // namespace enginetest
