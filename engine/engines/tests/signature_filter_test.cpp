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
