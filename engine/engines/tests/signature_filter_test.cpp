#include "engine/engines/signature_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

// The fast paths give the scalar path's bits at every offset, with either level alone or both,
// the pair level with and without byte classes, and every key entered is a candidate wherever it
// stands.
TEST(SignatureFilter, FastPathsGiveTheScalarBits) {
  std::mt19937 rng(7);
  std::vector<u8> data(16384);
  for (auto& b : data) b = static_cast<u8>(rng() % 3 ? rng() : 0x90);
  // Runs of one byte value, one of them a key of each level.
  std::fill(data.begin() + 5000, data.begin() + 5300, 0x00);
  std::fill(data.begin() + 9000, data.begin() + 9300, 0x90);
  std::fill(data.begin() + 12000, data.begin() + 12300, 0x41);
  std::vector<std::size_t> longAt, pairAt;
  for (int i = 0; i < 200; ++i) longAt.push_back(rng() % (data.size() - 15));
  longAt.push_back(5100);
  pairAt.push_back(9100);
  for (int i = 0; i < 200; ++i) pairAt.push_back(rng() % (data.size() - 4));

  // Bit 2: the pair level's records also go into byte classes, some of them with free bytes.
  for (int levels : {1, 2, 3, 6, 7}) {
    SCOPED_TRACE("levels " + std::to_string(levels));
    sigfilter::Filter f;
    f.reset(levels & 1 ? 3000 : 0);
    if (levels & 4) f.setClassLanes(sigfilter::classLanesFor(pairAt.size()));
    if (levels & 1) {
      for (std::size_t at : longAt) f.addLong(&data[at]);
      std::vector<u8> other(15);
      for (int i = 0; i < 2800; ++i) {
        for (auto& b : other) b = static_cast<u8>(rng());
        f.addLong(other.data());
      }
    }
    if (levels & 2) {
      for (std::size_t k = 0; k < pairAt.size(); ++k) {
        const u8* s = &data[pairAt[k]];
        const u16 pair = static_cast<u16>(s[0] | s[1] << 8);
        switch (k % 4) {
          case 0:
            f.addPairBoth(pair, s[2], s[3]);
            break;
          case 1:
            f.addPairThird(pair, s[2]);
            break;
          case 2:
            f.addPairFourth(pair, s[3]);
            break;
          default:
            f.addPairAny(pair);
        }
        if (levels & 4) {
          const u32 freeBytes = k % 4 == 0 ? 0 : k % 4 == 1 ? 8 : k % 4 == 2 ? 4 : 12;
          f.addClass(static_cast<u32>(k * 8 * f.classLanes() / pairAt.size()), s, freeBytes);
        }
      }
    }
    const u8* end = data.data() + data.size();
    for (auto path : {sigfilter::Path::kAvx2, sigfilter::Path::kAvx512}) {
      if (!sigfilter::pathSupported(path)) continue;
      for (std::size_t p = 0; p + sigfilter::kBlockReach <= data.size(); ++p) {
        const auto fast = f.block(path, &data[p], end);
        const auto scalar = f.blockScalar(&data[p], sigfilter::kBlock, end);
        ASSERT_EQ(fast.longKey, scalar.longKey) << sigfilter::pathName(path) << " at " << p;
        ASSERT_EQ(fast.pair, scalar.pair) << sigfilter::pathName(path) << " at " << p;
      }
      // An odd number of blocks at a time: the long level looks two blocks up together.
      std::vector<sigfilter::Filter::Bits> many(5), one(5);
      for (std::size_t p = 0; p + 4 * sigfilter::kBlock + sigfilter::kBlockReach <= data.size();
           p += 5 * sigfilter::kBlock + 3) {
        f.blocks(path, &data[p], many.size(), end, many.data());
        f.blocks(sigfilter::Path::kScalar, &data[p], one.size(), end, one.data());
        for (std::size_t k = 0; k < many.size(); ++k) {
          ASSERT_EQ(many[k].longKey, one[k].longKey) << sigfilter::pathName(path) << " at " << p;
          ASSERT_EQ(many[k].pair, one[k].pair) << sigfilter::pathName(path) << " at " << p;
        }
      }
    }
    for (auto path : {sigfilter::Path::kScalar, sigfilter::bestPath()}) {
      for (std::size_t at : levels & 1 ? longAt : std::vector<std::size_t>{}) {
        // At every place in a block, whatever group it falls in.
        const std::size_t from = at - std::min<std::size_t>(at, rng() % 64);
        EXPECT_TRUE(f.block(path, &data[from], end).longKey >> (at - from) & 1) << at;
      }
      for (std::size_t at : levels & 2 ? pairAt : std::vector<std::size_t>{}) {
        EXPECT_TRUE(f.block(path, &data[at], end).pair & 1) << at;
      }
    }
    // Near the end of the readable bytes a position keeps its bit whenever a record could
    // still start there.
    if (levels & 2) {
      const u8* last = &data[pairAt[3]];
      EXPECT_EQ(f.blockScalar(last, 4, last + 3).pair & 1, 1u);
    }
  }
}

namespace {

// A pair-level record as the engine enters it: wildcards (0xDD from the third byte on) in a
// wildcard record, which also skips NOPs in the object from its third byte on.
struct PairRecord {
  std::vector<u8> bytes;
  bool wildcard;
  u32 freeBytes() const {
    u32 m = 0;
    for (std::size_t j = 2; wildcard && j < bytes.size(); ++j)
      if (bytes[j] == 0xDD) m |= 1u << j;
    return m;
  }
};

void addPairTable(sigfilter::Filter& f, const PairRecord& r) {
  const u16 pair = static_cast<u16>(r.bytes[0] | r.bytes[1] << 8);
  const bool third = r.bytes.size() > 2 && !(r.freeBytes() & 4);
  const bool fourth = r.bytes.size() > 3 && !(r.freeBytes() & 8);
  if (third && fourth) {
    f.addPairBoth(pair, r.bytes[2], r.bytes[3]);
  } else if (third) {
    f.addPairThird(pair, r.bytes[2]);
  } else if (fourth) {
    f.addPairFourth(pair, r.bytes[3]);
  } else {
    f.addPairAny(pair);
  }
}

// Whether r matches the object at s: wildcards take any byte, a wildcard record skips a NOP that
// its byte does not take from its third byte on.
bool matchesAt(const PairRecord& r, const u8* s, const u8* end) {
  std::size_t j = 0;
  for (const u8* p = s; j < r.bytes.size() && p < end; ++p) {
    if (r.bytes[j] == *p || (r.freeBytes() >> j & 1)) {
      ++j;
    } else if (!(r.wildcard && j >= 2 && *p == sigfilter::kNopByte)) {
      return false;
    }
  }
  return j == r.bytes.size();
}

}  // namespace

// With more pair-level records than classes take, they enter groups by a window for each offset
// of a group. Records with wildcards at every offset of the first windows (so that every window
// and none is chosen), short ones and ones with NOPs of their own, planted at every offset of a
// group with NOPs before and inside their windows and wildcards that take a NOP, are candidates
// on every path, and the fast paths give the scalar bits.
TEST(SignatureFilter, GroupsLetEveryRecordThrough) {
  std::mt19937 rng(71);
  std::vector<PairRecord> records;
  for (int i = 0; i < 600; ++i) {
    PairRecord r{std::vector<u8>(2 + rng() % 31), i % 3 != 0};
    for (auto& b : r.bytes) b = static_cast<u8>(rng());
    if (r.wildcard && r.bytes.size() > 2) {
      // A wildcard at each offset of the first 20 bytes in turn, and up to two more.
      const std::size_t at = 2 + static_cast<std::size_t>(i) % 18;
      if (at < r.bytes.size()) r.bytes[at] = 0xDD;
      for (u32 n = rng() % 3; n > 0; --n) r.bytes[2 + rng() % (r.bytes.size() - 2)] = 0xDD;
    }
    // A NOP of the record's own now and then, the object's NOP taking it.
    if (rng() % 4 == 0) r.bytes[rng() % r.bytes.size()] = sigfilter::kNopByte;
    records.push_back(r);
  }
  // Mostly random bytes with a NOP now and then; over the records, runs of one value.
  std::vector<u8> data(1 << 16);
  for (auto& b : data) b = static_cast<u8>(rng() % 48 ? rng() : sigfilter::kNopByte);
  std::vector<std::size_t> planted;
  for (std::size_t at = 64; at + 80 < data.size() && planted.size() < 2400; at += 23 + rng() % 5) {
    const PairRecord& r = records[planted.size() % records.size()];
    std::vector<u8> bytes;
    for (std::size_t j = 0; j < r.bytes.size(); ++j) {
      // NOPs before any byte from the third on, in and before the windows.
      if (r.wildcard && j >= 2 && rng() % 6 == 0) bytes.insert(bytes.end(), 1 + rng() % 2, 0x90);
      // A wildcard takes a NOP now and then.
      const u8 any = rng() % 4 ? static_cast<u8>(rng()) : sigfilter::kNopByte;
      bytes.push_back(r.freeBytes() >> j & 1 ? any : r.bytes[j]);
    }
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    planted.push_back(at);
  }

  std::fill(data.begin() + 30000, data.begin() + 30100, sigfilter::kNopByte);
  std::fill(data.begin() + 40000, data.begin() + 40100, 0x00);

  sigfilter::Filter f;
  f.reset(0);
  f.setGroups(records.size());
  std::vector<const PairRecord*> windowless;
  for (const auto& r : records) {
    addPairTable(f, r);
    if (!f.addGroup(r.bytes.data(), static_cast<u32>(r.bytes.size()), r.freeBytes()))
      windowless.push_back(&r);
  }
  // Short records and ones with wildcards in every window go into classes: one lane, which the
  // AVX-512 form looks up along with the groups, and two, which it looks up on their own.
  ASSERT_GT(windowless.size(), 10u);
  for (u32 lanes : {1u, 2u}) {
    SCOPED_TRACE("class lanes " + std::to_string(lanes));
    f.setClassLanes(lanes);
    for (std::size_t k = 0; k < windowless.size(); ++k) {
      const PairRecord& r = *windowless[k];
      u8 head[4] = {};
      std::copy_n(r.bytes.begin(), std::min<std::size_t>(4, r.bytes.size()), head);
      u32 freeBytes =
          (r.freeBytes() & 12) | (r.bytes.size() < 3 ? 4 : 0) | (r.bytes.size() < 4 ? 8 : 0);
      f.addClass(static_cast<u32>(k * 8 * f.classLanes() / windowless.size()), head, freeBytes);
    }
    f.finish();

    const u8* end = data.data() + data.size();
    std::size_t checked = 0;
    for (std::size_t i = 0; i < planted.size(); ++i) {
      const u8* s = &data[planted[i]];
      const PairRecord& r = records[i % records.size()];
      if (!matchesAt(r, s, end)) continue;  // a later plant overwrote it
      ++checked;
      // At every offset of a block (and so of a group).
      for (std::size_t back : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                               std::size_t{rng() % 64}}) {
        for (auto path :
             {sigfilter::Path::kScalar, sigfilter::Path::kAvx2, sigfilter::Path::kAvx512}) {
          if (!sigfilter::pathSupported(path)) continue;
          ASSERT_TRUE(f.block(path, s - back, end).pair >> back & 1)
              << sigfilter::pathName(path) << " record " << i % records.size() << " at "
              << planted[i];
        }
      }
    }
    EXPECT_GT(checked, planted.size() / 2);
    for (auto path : {sigfilter::Path::kAvx2, sigfilter::Path::kAvx512}) {
      if (!sigfilter::pathSupported(path)) continue;
      for (std::size_t p = 0; p + sigfilter::kBlockReach <= data.size(); p += 1 + p % 3) {
        const auto fast = f.block(path, &data[p], end);
        ASSERT_EQ(fast.pair, f.blockScalar(&data[p], sigfilter::kBlock, end).pair)
            << sigfilter::pathName(path) << " at " << p;
      }
      // Whole chunks, whose groups reach into the next block.
      std::vector<sigfilter::Filter::Bits> chunk(16), one(16);
      for (std::size_t p = 0; p + 16 * sigfilter::kBlock + sigfilter::kBlockReach <= data.size();
           p += 16 * sigfilter::kBlock + 5) {
        f.blocks(path, &data[p], 16, end, chunk.data());
        f.blocks(sigfilter::Path::kScalar, &data[p], 16, end, one.data());
        for (std::size_t k = 0; k < 16; ++k) ASSERT_EQ(chunk[k].pair, one[k].pair) << p << " " << k;
      }
    }
  }
}
