// Candidate filter of the signature engine: for every position of an object it answers "a record
// may start here" from two bit tables, so that the exact comparisons run only at the few
// positions that pass. It never misses a position where a record matches (it only yields false
// candidates), so the scan's results do not depend on it.
//
// Its levels:
// - long, for records of at least kLongRecord plain bytes: positions are taken in groups of 8,
//   and one probe per group looks up the 8 bytes that follow the group's last position. A record
//   starting at offset d of the group has its bytes 7 - d to 14 - d there, so each record enters
//   under 8 keys, one per d. A key hashes to a 32-bit word and five bits in it, and its d to a
//   sixth bit, so that a probe also tells which positions of the group may start a record. Words
//   of 32 bits let the fast form look up two blocks' keys with one gather.
// - pair, probed at every position: the word of the position's first two bytes. Its bits are
//   hashed from the next two bytes (two bits), from the third byte alone or from the fourth
//   alone, as much as a record fixes them; a record that fixes neither takes the whole word.
//   Holds the shorter and the wildcard first-byte records. A wildcard record may skip NOPs from
//   its third byte on: a position with a NOP as third or fourth byte passes whenever its pair
//   has a record.
// - groups, in front of the pair level when it holds more records than byte classes take: they
//   look at a block's bytes with its NOPs left out (up to kBlockReach on), positions counted in
//   what is left, so that a record that skips NOPs stands there as it is written. In those bytes
//   positions are taken in groups of 4, and one probe per group looks up the 4 bytes 3 into it.
//   A record enters under a window of 4 fixed bytes for each offset d of a group it may start
//   at: its bytes 4o + 3 - d to 4o + 6 - d for the first o of 0 to 3 where they are fixed, which
//   the probe of the group o groups on finds (a table word holds a bit for each o and d). It
//   enters as it stands without NOPs: its own NOPs from the third byte on are gone (they take
//   the object's), and a wildcard may be too (when it took a NOP), so each form with some of
//   its wildcards gone enters as well. Records without such a window for every d and form, and
//   those that start with a NOP, go into byte classes instead. A key not all there (NOPs near
//   the end of the reach) lets every position through. A position has its pair bit when it
//   passes the pair table and the groups or classes.
// - byte classes, in front of the pair level while it holds few records (or the ones the groups
//   leave out): the records are dealt
//   into buckets, and a position passes when for one bucket each of its first four bytes is one
//   that a record of the bucket has there (a free byte, beyond the record or a wildcard, takes
//   any). A NOP as third or fourth byte frees both, as in the pair level. A position has its
//   pair bit only when it passes both; the AVX-512 form looks the classes up for all positions
//   at once without touching the pair table, and probes that only where a position passed.
//
// The block routines come in a scalar form and in AVX2 and AVX-512 forms chosen at run time;
// all give the same bits for the same bytes.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/win/types.h"

namespace sigfilter {

enum class Path : u8 { kScalar, kAvx2, kAvx512 };

// The fastest path this processor runs, and whether it runs `path`.
Path bestPath();
bool pathSupported(Path path);
const char* pathName(Path path);

// Positions per block, and how many bytes from a block's start its fast forms read.
inline constexpr std::size_t kBlock = 64;
inline constexpr std::size_t kBlockReach = 96;

// Records of this many plain bytes or more can be in the long level.
inline constexpr std::size_t kLongRecord = 15;
inline constexpr std::size_t kGroup = 8;

// The long level's hash of an 8-byte key (little-endian) and where it puts the key's bits.
inline constexpr u64 kLongMul = 0x9E3779B97F4A7C15ull;
inline u64 longHash(u64 key) { return key * kLongMul; }
// The bits are taken from the 32 bits of the hash from bit 16 on, below the word's index.
inline u32 longBits32(u64 h) { return static_cast<u32>(h >> 16); }
inline u32 longBitF(u64 h) { return longBits32(h) >> 25 & 31; }
inline u32 longBitA(u64 h) { return longBits32(h) >> 20 & 31; }
inline u32 longBitB(u64 h) { return longBits32(h) >> 15 & 31; }
inline u32 longBitC(u64 h) { return longBits32(h) >> 10 & 31; }
inline u32 longBitE(u64 h) { return longBits32(h) >> 5 & 31; }
inline u32 longBitD(u64 h) { return longBits32(h) & 31; }

// Pair-level word: bits 0-15 for the two bytes after the pair (one bit in each half), 16-23 for
// the third byte alone, 24-31 for the fourth alone.
inline u32 pairBitBoth1(u32 b2, u32 b3) { return (b2 ^ (b3 >> 3)) & 7; }
inline u32 pairBitBoth2(u32 b2, u32 b3) { return 8 + ((b3 ^ (b2 >> 3)) & 7); }
inline u32 pairBitThird(u32 b2) { return 16 + ((b2 ^ (b2 >> 3) ^ (b2 >> 6)) & 7); }
inline u32 pairBitFourth(u32 b3) { return 24 + ((b3 ^ (b3 >> 3) ^ (b3 >> 6)) & 7); }
inline constexpr u8 kNopByte = 0x90;

// The group level's word: bit 4o + d for a record at offset d of the group o groups back, then
// 16 check bits, two of them hashed from each key entered.
inline constexpr std::size_t kPairGroup = 4;
inline constexpr u32 kGroupOffsets = 4;
inline constexpr u32 kGroupMul = 0x9E3779B1u;
// Keys a block's groups look up: 16 of its own and the 3 beyond that its last groups reach.
inline constexpr u32 kGroupKeys = 19;
inline u32 groupHash(u32 key) { return key * kGroupMul; }
// A key's check bits, from the 8 bits of its hash h just below the `bits` that pick its word:
// one product a key instead of two.
inline u32 groupCheck(u32 h, u32 bits) {
  const u32 below = h << bits;
  return 1u << (16 + (below >> 28)) | 1u << (16 + ((below >> 24) & 15));
}

// Buckets of the byte classes come in lanes of 8; how many lanes `records` pair-level records
// get (0: too many for classes to turn positions away, the pair level works alone).
inline constexpr u32 kClassBytes = 4;
u32 classLanesFor(std::size_t records);

class Filter {
 public:
  // Sizes the long level for about `longRecords` records; clears everything.
  void reset(std::size_t longRecords);
  // Gives the pair level byte classes of 8 x `lanes` buckets (0: none).
  void setClassLanes(u32 lanes);
  u32 classLanes() const { return classLanes_; }
  // Enters a pair-level record into a bucket by its first four bytes; bit j of `freeBytes` (j = 2
  // or 3) marks byte j as taking any value.
  void addClass(u32 bucket, const u8* head, u32 freeBytes);
  // Enters a long record by its first kLongRecord plain bytes.
  void addLong(const u8* head);
  void addPairBoth(u16 pair, u8 b2, u8 b3);
  void addPairThird(u16 pair, u8 b2);
  void addPairFourth(u16 pair, u8 b3);
  void addPairAny(u16 pair);
  // Sizes the group level for about `records` pair-level records (0: off).
  void setGroups(std::size_t records);
  // Enters a pair-level record of `length` bytes into the group level; bit j of `freeBytes` marks
  // byte j (from the third on) as a wildcard that takes any byte and lets the record skip NOPs.
  // False, entering nothing, when the record has no window for some offset of a group.
  bool addGroup(const u8* bytes, u32 length, u32 freeBytes);
  // Works out what the groups give for runs of one byte value (zero-filled pages, padding), which
  // take one lookup a block; call after the last record is entered.
  void finish();
  void wipe();

  bool hasLong() const { return !long_.empty(); }
  bool hasPair() const { return !pair_.empty(); }
  bool hasGroups() const { return !group_.empty(); }

  // Candidate bits of the kBlock positions from p (bit i = position p + i), per level. The fast
  // paths need p + kBlockReach <= readEnd; the scalar path reads nothing at or past readEnd and
  // gives a position near it a bit whenever a record of the level could still start there and
  // lie before readEnd.
  struct Bits {
    u64 longKey;
    u64 pair;
  };
  Bits block(Path path, const u8* p, const u8* readEnd) const;
  // The bits of `count` consecutive blocks from p into out[0, count).
  void blocks(Path path, const u8* p, std::size_t count, const u8* readEnd, Bits* out) const;
  Bits blockScalar(const u8* p, std::size_t count, const u8* readEnd) const;

  // Tables as the fast paths see them.
  struct View {
    const u32* longWords;  // null when the level is empty
    u32 longBits;          // log2 of the number of long words
    const u32* pairWords;  // 65536 words, or null
    const u64* pairUsed;   // a bit for each pair with a record, along with pairWords
    const u8* classes;     // lanes x kClassBytes x 256 bucket bits, or null
    u32 classLanes;
    const u32* groupWords;  // null when the level is off
    u32 groupBits;          // log2 of the number of group words
  };
  View view() const;

 private:
  void pairWord(u16 pair, u32 bit);
  // Whether the position at s passes the byte classes; `tail`: its third and fourth bytes are
  // there and neither is a NOP.
  bool classPass(const u8* s, bool tail) const;
  // The pair bit of the position at s whose pair word is w, given that its four bytes are there.
  bool pairBit(const u8* s, u32 w) const;
  // The group level's bits of the kBlock positions from p, reading nothing at or past readEnd.
  u64 groupBlock(const u8* p, const u8* readEnd) const;
  u32 groupProbe(const u8* key) const;
  // The bits of a block whose bytes and the ones it reaches all have the value c.
  Bits runBits(u8 c) const;
  u64 runPairBits(u8 c) const;
  std::vector<u32> long_;
  u32 longBits_ = 0;
  std::vector<u32> pair_;
  std::vector<u64> pairUsed_;
  std::vector<u8> classes_;
  u32 classLanes_ = 0;
  std::vector<u32> group_;
  std::vector<u64> runPairs_;  // runPairBits of each byte value, worked out by finish()
  u32 groupBits_ = 0;
};

}  // namespace sigfilter
