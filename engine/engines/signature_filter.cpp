#include "engine/engines/signature_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace sigfilter {
namespace {

constexpr u32 kMinLongBits = 10;
constexpr u32 kMaxLongBits = 18;  // 1 MiB
constexpr u32 kPairWords = 65536;
// Eight words an entry keep the group words sparse, so that few random keys pass their check
// bits. The largest definitions get fewer: a table of 256 KiB leaves room in the second-level
// cache for the long level's and the pair table's, which costs less than the extra passes.
constexpr u32 kMinGroupBits = 12;
constexpr u32 kMaxGroupBits = 16;  // 256 KiB
constexpr std::size_t kGroupWordsPerEntry = 8;

inline u64 load64(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline u32 load16(const u8* p) { return static_cast<u32>(p[0] | p[1] << 8); }
inline u32 load32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// Whether the kBlockReach bytes from p all have one value: every position of the block then
// looks at the same bytes.
inline bool oneByteRun(const u8* p) {
  const u64 run = p[0] * 0x0101010101010101ull;
  for (std::size_t i = 0; i < kBlockReach; i += 8)
    if (load64(p + i) != run) return false;
  return true;
}
inline u32 rotr(u32 v, u32 n) { return (v >> n) | (v << ((32 - n) & 31)); }

// The positions of the group before `key` (the 8 bytes after the group's last position) that
// may start a long record.
inline u64 longProbe(const u32* words, u32 bits, u64 key) {
  const u64 h = longHash(key);
  const u32 w = words[h >> (64 - bits)];
  if (!((w >> longBitA(h)) & (w >> longBitB(h)) & (w >> longBitC(h)) & (w >> longBitE(h)) &
        (w >> longBitF(h)) & 1))
    return 0;
  return rotr(w, longBitD(h)) & 0xFF;
}

// Whether some record has the pair: where the pair table is asked at a few positions only, its
// 256 KiB are mostly out of the cache by then, and this map of 8 KiB, which stays in it, turns
// nearly all of those positions away first.
inline bool pairUsed(const u64* used, u32 pair) { return used[pair >> 6] >> (pair & 63) & 1; }

inline u32 pairProbe(u32 word, u32 b2, u32 b3) {
  if (b2 == kNopByte || b3 == kNopByte) return word != 0;
  const u32 both = (word >> pairBitBoth1(b2, b3)) & (word >> pairBitBoth2(b2, b3));
  return (both | (word >> pairBitThird(b2)) | (word >> pairBitFourth(b3))) & 1;
}

// The group word of the key k, 0 where its check bits are not all set.
inline u32 groupProbeKey(const u32* words, u32 bits, u32 k) {
  const u32 h = groupHash(k);
  const u32 w = words[h >> (32 - bits)];
  const u32 check = groupCheck(h, bits);
  return (w & check) == check ? w & 0xFFFF : 0;
}

// Byte shuffle that puts the 4 bytes at position k into dword lane k.
struct alignas(64) Shuffles {
  u8 a512[64];
  u8 a256[32];
  u8 iota[64];
  Shuffles() {
    for (int k = 0; k < 64; ++k) iota[k] = static_cast<u8>(k);
    for (int k = 0; k < 16; ++k)
      for (int j = 0; j < 4; ++j) a512[4 * k + j] = static_cast<u8>(k + j);
    // AVX2 shuffles stay inside each 16-byte half; both halves hold the same 16 bytes.
    for (int k = 0; k < 8; ++k)
      for (int j = 0; j < 4; ++j) a256[4 * k + j] = static_cast<u8>(k + j);
  }
};
const Shuffles kShuffles;

#define QN_AVX2 __attribute__((target("avx2,bmi2"), always_inline)) inline
#define QN_AVX512                                                                          \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx512dq,avx512vl,bmi2"), \
                 always_inline)) inline
QN_AVX2 __m256i sr(__m256i v, int n) { return _mm256_srli_epi32(v, n); }
QN_AVX2 __m256i x(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
QN_AVX512 __m512i sr(__m512i v, int n) { return _mm512_srli_epi32(v, n); }
QN_AVX512 __m512i x3(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi32(a, b, c, 0x96);
}

// The long bits of `count` blocks from p, then their pair bits: the table lookups of many blocks
// are under way at once.
__attribute__((target("avx2,bmi2"))) void longAvx2(const Filter::View& t, const u8* p,
                                                   std::size_t count, Filter::Bits* out) {
  const __m256i mulLo = _mm256_set1_epi64x(static_cast<u32>(kLongMul));
  const __m256i mulHi = _mm256_set1_epi64x(static_cast<long long>(kLongMul >> 32));
  const __m128i wordShift = _mm_cvtsi32_si128(static_cast<int>(64 - t.longBits));
  const __m256i low5 = _mm256_set1_epi64x(31);
  const __m256i low8 = _mm256_set1_epi64x(0xFF);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i thirtyTwo = _mm256_set1_epi64x(32);
  for (std::size_t n = 0; n < 2 * count; ++n) {
    const u8* q = p + 32 * n;  // half a block
    const __m256i key = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 7));
    // The low 64 bits of key * kLongMul from 32-bit products.
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(key, mulHi),
                                           _mm256_mul_epu32(_mm256_srli_epi64(key, 32), mulLo));
    const __m256i h = _mm256_add_epi64(_mm256_mul_epu32(key, mulLo), _mm256_slli_epi64(cross, 32));
    const __m256i w = _mm256_cvtepu32_epi64(_mm256_i64gather_epi32(
        reinterpret_cast<const int*>(t.longWords), _mm256_srl_epi64(h, wordShift), 4));
    const __m256i a = _mm256_and_si256(_mm256_srli_epi64(h, 36), low5);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi64(h, 31), low5);
    const __m256i c = _mm256_and_si256(_mm256_srli_epi64(h, 26), low5);
    const __m256i e = _mm256_and_si256(_mm256_srli_epi64(h, 21), low5);
    const __m256i d = _mm256_and_si256(_mm256_srli_epi64(h, 16), low5);
    const __m256i f = _mm256_and_si256(_mm256_srli_epi64(h, 41), low5);
    const __m256i pass = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_and_si256(_mm256_srlv_epi64(w, a), _mm256_srlv_epi64(w, b)),
            _mm256_and_si256(_mm256_and_si256(_mm256_srlv_epi64(w, c), _mm256_srlv_epi64(w, e)),
                             _mm256_srlv_epi64(w, f))),
        one);
    // The word rotated right by d within its 32 bits, as far as the low 8 bits go.
    const __m256i rot = _mm256_or_si256(_mm256_srlv_epi64(w, d),
                                        _mm256_sllv_epi64(w, _mm256_sub_epi64(thirtyTwo, d)));
    const __m256i groups = _mm256_and_si256(_mm256_and_si256(rot, low8),
                                            _mm256_sub_epi64(_mm256_setzero_si256(), pass));
    alignas(32) u64 lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), groups);
    for (int i = 0; i < 4; ++i) out[n / 2].longKey |= lanes[i] << (8 * (4 * (n % 2) + i));
  }
}

__attribute__((target("avx2,bmi2"))) void pairAvx2(const Filter::View& t, const u8* p,
                                                   std::size_t count, Filter::Bits* out) {
  const __m256i shuf = _mm256_load_si256(reinterpret_cast<const __m256i*>(kShuffles.a256));
  const __m256i low3 = _mm256_set1_epi32(7);
  const __m256i low8 = _mm256_set1_epi32(0xFF);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i nopByte = _mm256_set1_epi32(kNopByte);
  const __m256i base8 = _mm256_set1_epi32(8);
  const __m256i base16 = _mm256_set1_epi32(16);
  const __m256i base24 = _mm256_set1_epi32(24);
  for (std::size_t n = 0; n < 8 * count; ++n) {
    const __m256i v =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * n)));
    const __m256i a = _mm256_shuffle_epi8(v, shuf);
    const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.pairWords),
                                             _mm256_and_si256(a, low16), 4);
    const __m256i b2 = _mm256_and_si256(sr(a, 16), low8);
    const __m256i b3 = sr(a, 24);
    const __m256i a1 = _mm256_and_si256(x(b2, sr(b3, 3)), low3);
    const __m256i a2 = _mm256_or_si256(_mm256_and_si256(x(b3, sr(b2, 3)), low3), base8);
    const __m256i i1 =
        _mm256_or_si256(_mm256_and_si256(x(b2, x(sr(b2, 3), sr(b2, 6))), low3), base16);
    const __m256i i2 =
        _mm256_or_si256(_mm256_and_si256(x(b3, x(sr(b3, 3), sr(b3, 6))), low3), base24);
    const __m256i both = _mm256_and_si256(_mm256_srlv_epi32(w, a1), _mm256_srlv_epi32(w, a2));
    const __m256i bits = _mm256_slli_epi32(
        _mm256_or_si256(both, _mm256_or_si256(_mm256_srlv_epi32(w, i1), _mm256_srlv_epi32(w, i2))),
        31);
    // A NOP as third or fourth byte lets the position through when its pair has a record.
    const __m256i nop =
        _mm256_or_si256(_mm256_cmpeq_epi32(b2, nopByte), _mm256_cmpeq_epi32(b3, nopByte));
    const __m256i any =
        _mm256_xor_si256(_mm256_cmpeq_epi32(w, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
    const __m256i hit = _mm256_blendv_epi8(bits, any, nop);
    out[n / 8].pair |= static_cast<u64>(_mm256_movemask_ps(_mm256_castsi256_ps(hit)))
                       << (8 * (n % 8));
  }
}

// GCC 12's AVX-512 intrinsics start their unused pass-through operands from an uninitialised
// value, which it then warns about where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx512dq,avx512vl,bmi2"))) void
longAvx512(const Filter::View& t, const u8* p, std::size_t count, Filter::Bits* out) {
  const __m512i mul = _mm512_set1_epi64(static_cast<long long>(kLongMul));
  const __m128i wordShift = _mm_cvtsi32_si128(static_cast<int>(32 - t.longBits));
  const __m512i low5 = _mm512_set1_epi32(31);
  const __m512i one = _mm512_set1_epi32(1);
  constexpr int kAnd3 = 0x80;
  // Dword k of the two blocks' hashes (the first block's in 0 to 7): the high half of its hash,
  // which the word's index is taken from, and its bits 16 to 47 (16-bit words 1 and 2).
  const __m512i highHalves =
      _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
  const __m512i middles =
      _mm512_set_epi16(62, 61, 58, 57, 54, 53, 50, 49, 46, 45, 42, 41, 38, 37, 34, 33, 30, 29, 26,
                       25, 22, 21, 18, 17, 14, 13, 10, 9, 6, 5, 2, 1);
  // Two blocks at a time: their 16 keys take one gather of 32-bit words.
  for (std::size_t n = 0; n < count; n += 2) {
    const u8* q = p + kBlock * n + 7;
    const __m512i h0 = _mm512_mullo_epi64(_mm512_loadu_si512(q), mul);
    const __m512i h1 = n + 1 < count ? _mm512_mullo_epi64(_mm512_loadu_si512(q + kBlock), mul)
                                     : _mm512_setzero_si512();
    const __m512i index =
        _mm512_srl_epi32(_mm512_permutex2var_epi32(h0, highHalves, h1), wordShift);
    const __m512i bits = _mm512_permutex2var_epi16(h0, middles, h1);
    const __m512i w = _mm512_i32gather_epi32(index, t.longWords, 4);
    const __m512i a = _mm512_and_si512(_mm512_srli_epi32(bits, 20), low5);
    const __m512i b = _mm512_and_si512(_mm512_srli_epi32(bits, 15), low5);
    const __m512i c = _mm512_and_si512(_mm512_srli_epi32(bits, 10), low5);
    const __m512i e = _mm512_and_si512(_mm512_srli_epi32(bits, 5), low5);
    const __m512i f = _mm512_and_si512(_mm512_srli_epi32(bits, 25), low5);
    const __mmask16 pass = _mm512_test_epi32_mask(
        _mm512_ternarylogic_epi32(
            _mm512_srlv_epi32(w, a), _mm512_srlv_epi32(w, b),
            _mm512_ternarylogic_epi32(_mm512_srlv_epi32(w, c), _mm512_srlv_epi32(w, e),
                                      _mm512_srlv_epi32(w, f), kAnd3),
            kAnd3),
        one);
    // rorv takes the rotation modulo 32: the low 5 bits of `bits` are d.
    const __m512i groups = _mm512_maskz_rorv_epi32(pass, w, bits);
    const __m128i bytes = _mm512_cvtepi32_epi8(groups);
    out[n].longKey = static_cast<u64>(_mm_cvtsi128_si64(bytes));
    if (n + 1 < count) out[n + 1].longKey = static_cast<u64>(_mm_extract_epi64(bytes, 1));
  }
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx512dq,avx512vl,bmi2"))) void
pairAvx512(const Filter::View& t, const u8* p, std::size_t count, Filter::Bits* out) {
  const __m512i shuf = _mm512_load_si512(kShuffles.a512);
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i low3 = _mm512_set1_epi32(7);
  const __m512i low8 = _mm512_set1_epi32(0xFF);
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i nopByte = _mm512_set1_epi32(kNopByte);
  const __m512i base8 = _mm512_set1_epi32(8);
  const __m512i base16 = _mm512_set1_epi32(16);
  const __m512i base24 = _mm512_set1_epi32(24);
  constexpr int kAndOr = 0xEA;  // (a & b) | c
  for (std::size_t n = 0; n < 4 * count; ++n) {
    const __m512i v =
        _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * n)));
    const __m512i a = _mm512_permutexvar_epi8(shuf, v);
    const __m512i w = _mm512_i32gather_epi32(_mm512_and_si512(a, low16), t.pairWords, 4);
    const __m512i b2 = _mm512_and_si512(sr(a, 16), low8);
    const __m512i b3 = sr(a, 24);
    const __m512i a1 = _mm512_and_si512(_mm512_xor_si512(b2, sr(b3, 3)), low3);
    const __m512i a2 =
        _mm512_or_si512(_mm512_and_si512(_mm512_xor_si512(b3, sr(b2, 3)), low3), base8);
    const __m512i i1 =
        _mm512_or_si512(_mm512_and_si512(x3(b2, sr(b2, 3), sr(b2, 6)), low3), base16);
    const __m512i i2 =
        _mm512_or_si512(_mm512_and_si512(x3(b3, sr(b3, 3), sr(b3, 6)), low3), base24);
    const __m512i single = _mm512_or_si512(_mm512_srlv_epi32(w, i1), _mm512_srlv_epi32(w, i2));
    const __m512i bits = _mm512_ternarylogic_epi32(_mm512_srlv_epi32(w, a1),
                                                   _mm512_srlv_epi32(w, a2), single, kAndOr);
    // A NOP as third or fourth byte lets the position through when its pair has a record.
    const __mmask16 nop =
        _mm512_cmpeq_epi32_mask(b2, nopByte) | _mm512_cmpeq_epi32_mask(b3, nopByte);
    const __mmask16 hit =
        (_mm512_test_epi32_mask(bits, one) & ~nop) | (_mm512_test_epi32_mask(w, w) & nop);
    out[n / 4].pair |= static_cast<u64>(hit) << (16 * (n % 4));
  }
}

// The group level's words for 16 keys (the lanes in `lanes`), with the ones whose check bits
// fail cleared to 0.
QN_AVX512 __m512i groupWords(const Filter::View& t, __m512i keys, __mmask16 lanes) {
  const __m512i hash = _mm512_mullo_epi32(keys, _mm512_set1_epi32(static_cast<int>(kGroupMul)));
  const __m512i index =
      _mm512_srl_epi32(hash, _mm_cvtsi32_si128(static_cast<int>(32 - t.groupBits)));
  const __m512i w =
      _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, index, t.groupWords, 4);
  const __m512i h = _mm512_sll_epi32(hash, _mm_cvtsi32_si128(static_cast<int>(t.groupBits)));
  const __m512i base = _mm512_set1_epi32(16);
  const __m512i c1 = _mm512_add_epi32(_mm512_srli_epi32(h, 28), base);
  const __m512i c2 =
      _mm512_add_epi32(_mm512_and_si512(_mm512_srli_epi32(h, 24), _mm512_set1_epi32(15)), base);
  const __mmask16 ok = _mm512_test_epi32_mask(
      _mm512_and_si512(_mm512_srlv_epi32(w, c1), _mm512_srlv_epi32(w, c2)), _mm512_set1_epi32(1));
  return _mm512_maskz_and_epi32(ok, w, _mm512_set1_epi32(0xFFFF));
}

// A block's bytes with the NOPs left out (those up to kBlockReach on): the keys of its groups in
// what is left, the ones that are all there, and which of its positions are not NOPs.
struct Compacted {
  __m512i keys;   // keys 0 to 15
  __m512i extra;  // keys 16 to 18 in lanes 0 to 2
  u32 complete;   // bit t: key t is all there
  u64 keep;       // the block's positions that are not NOPs
};
QN_AVX512 Compacted compactBlock(const u8* b) {
  const __m512i nopByte = _mm512_set1_epi8(static_cast<char>(kNopByte));
  const __m512i iota = _mm512_loadu_si512(kShuffles.iota);
  const __m512i v0 = _mm512_loadu_si512(b);
  const __m512i v1 =
      _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + kBlock)));
  static_assert(kBlockReach == kBlock + 32);
  const u64 keep = _mm512_cmpneq_epi8_mask(v0, nopByte);
  const u64 keep1 = _mm512_cmpneq_epi8_mask(v1, nopByte) & 0xFFFFFFFFu;
  const u32 n0 = static_cast<u32>(std::popcount(keep));
  const u32 n = n0 + static_cast<u32>(std::popcount(keep1));
  const __m512i c0 = _mm512_maskz_compress_epi8(keep, v0);
  const __m512i c1 = _mm512_maskz_compress_epi8(keep1, v1);
  // Byte i of lo is compacted byte i, of hi byte 64 + i (as far as there are any).
  const __m512i shift = _mm512_set1_epi8(static_cast<char>(kBlock - n0));
  const __mmask64 past = _mm512_cmpge_epu8_mask(iota, _mm512_set1_epi8(static_cast<char>(n0)));
  const __m512i lo =
      _mm512_permutex2var_epi8(c0, _mm512_mask_add_epi8(iota, past, iota, shift), c1);
  const __m512i hi = _mm512_permutexvar_epi8(_mm512_add_epi8(iota, shift), c1);
  const __m512i from3 = _mm512_add_epi8(iota, _mm512_set1_epi8(3));
  const u32 keys = n >= 7 ? (n - 3) / 4 : 0;
  return {_mm512_permutex2var_epi8(lo, from3, hi), _mm512_permutexvar_epi8(from3, hi),
          _bzhi_u32(~0u, std::min(keys, kGroupKeys)), keep};
}

// One byte-class table (256 entries of bucket bits) looked up for the 64 bytes of v; `high`
// holds their top bits.
QN_AVX512 __m512i classLookup(const u8* table, __m512i v, __mmask64 high) {
  const __m512i lo =
      _mm512_permutex2var_epi8(_mm512_loadu_si512(table), v, _mm512_loadu_si512(table + 64));
  const __m512i hi =
      _mm512_permutex2var_epi8(_mm512_loadu_si512(table + 128), v, _mm512_loadu_si512(table + 192));
  return _mm512_mask_blend_epi8(high, lo, hi);
}

// One lane's tables held in registers.
struct ClassTables {
  __m512i part[kClassBytes][4];
};
QN_AVX512 ClassTables loadClassTables(const u8* table) {
  ClassTables t;
  for (std::size_t j = 0; j < kClassBytes; ++j)
    for (std::size_t k = 0; k < 4; ++k) t.part[j][k] = _mm512_loadu_si512(table + 256 * j + 64 * k);
  return t;
}
QN_AVX512 __m512i classLookup(const ClassTables& t, std::size_t j, __m512i v, __mmask64 high) {
  const __m512i lo = _mm512_permutex2var_epi8(t.part[j][0], v, t.part[j][1]);
  const __m512i hi = _mm512_permutex2var_epi8(t.part[j][2], v, t.part[j][3]);
  return _mm512_mask_blend_epi8(high, lo, hi);
}

// The bytes a block's positions look up: the four from each position, their top bits, and the
// positions whose third or fourth byte is a NOP (which frees both).
struct ClassBlock {
  __m512i v[kClassBytes];
  __mmask64 high[kClassBytes];
  __m512i freeTail;
};
QN_AVX512 ClassBlock loadClassBlock(const u8* q) {
  const __m512i nopByte = _mm512_set1_epi8(static_cast<char>(kNopByte));
  ClassBlock b;
  for (std::size_t j = 0; j < kClassBytes; ++j) {
    b.v[j] = _mm512_loadu_si512(q + j);
    b.high[j] = _mm512_movepi8_mask(b.v[j]);
  }
  b.freeTail = _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(b.v[2], nopByte) |
                                _mm512_cmpeq_epi8_mask(b.v[3], nopByte));
  return b;
}

// The byte-class bits of the block at q with one lane's tables in registers.
QN_AVX512 u64 classBits(const ClassTables& tables, const u8* q) {
  constexpr int kAndOr = 0xEA;  // (a & b) | c
  const ClassBlock b = loadClassBlock(q);
  __m512i c[kClassBytes];
  for (std::size_t j = 0; j < kClassBytes; ++j) c[j] = classLookup(tables, j, b.v[j], b.high[j]);
  const __m512i tail = _mm512_ternarylogic_epi32(c[2], c[3], b.freeTail, kAndOr);
  return _mm512_test_epi8_mask(_mm512_and_si512(c[0], c[1]), tail);
}

// The pair bits of `count` blocks from p with the group level: one probe per group of the bytes
// left once the NOPs are out, each position taking its bit for each o from the group o positions
// on, and the pair table asked where one passed or the classes let it through. With kClasses the
// classes (one lane) are looked up here, between the probes: that arithmetic then runs while the
// gathers, which bound this loop, are under way. Else their bits are already in out[].pair.
template <bool kClasses>
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx512dq,avx512vl,bmi2"))) void
groupAvx512(const Filter::View& t, const u8* p, std::size_t count, Filter::Bits* out) {
  constexpr int kOr3 = 0xFE;
  ClassTables tables;
  if (kClasses) tables = loadClassTables(t.classes);
  // Blocks are taken kChunk at a time, each step for all of them before the next: the keys, so
  // that no gather waits on the bytes being put together, the probes, and the pair table behind
  // them, whose branches then hold none of the probes up.
  constexpr std::size_t kChunk = 16;
  const __m512i nopByte = _mm512_set1_epi8(static_cast<char>(kNopByte));
  const __m512i all = _mm512_set1_epi32(0xFFFF);
  for (std::size_t n0 = 0; n0 < count; n0 += kChunk) {
    const std::size_t chunk = std::min(kChunk, count - n0);
    const u8* q = p + kBlock * n0;
    // Keys 0 to 15 of each block, then keys 16 to 18 of all blocks one after the other.
    alignas(64) u32 keys[kChunk][16];
    alignas(64) u32 extra[3 * kChunk + 16];
    u64 keep[kChunk];
    u32 complete[kChunk];
    // Most blocks have no NOP in the bytes their keys read: those are taken as they stand.
    u32 withNops = 0;
    for (std::size_t n = 0; n < chunk; ++n) {
      const u8* b = q + kBlock * n;
      _mm512_store_si512(keys[n], _mm512_loadu_si512(b + 3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(extra + 3 * n),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * 16 + 3)));
      keep[n] = ~u64{0};
      complete[n] = (1u << kGroupKeys) - 1;
      static_assert(kBlock + 15 == 4 * kGroupKeys + 3);
      const bool nops =
          _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(b), nopByte) |
          (_mm_cmpeq_epi8_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + kBlock)),
                               _mm512_castsi512_si128(nopByte)) &
           0x7FFF);
      withNops |= static_cast<u32>(nops) << n;
    }
    for (u32 rest = withNops; rest; rest &= rest - 1) {
      const std::size_t n = static_cast<std::size_t>(std::countr_zero(rest));
      const Compacted c = compactBlock(q + kBlock * n);
      _mm512_store_si512(keys[n], c.keys);
      _mm_mask_storeu_epi32(extra + 3 * n, 0x7, _mm512_castsi512_si128(c.extra));
      keep[n] = c.keep;
      complete[n] = c.complete;
    }
    alignas(64) u32 words[kChunk][16];
    for (std::size_t n = 0; n < chunk; ++n) {
      _mm512_store_si512(words[n],
                         _mm512_mask_mov_epi32(groupWords(t, _mm512_load_si512(keys[n]), 0xFFFF),
                                               static_cast<__mmask16>(~complete[n]), all));
      if (kClasses) out[n0 + n].pair = classBits(tables, q + kBlock * n);
    }
    alignas(64) u32 extraWords[3 * kChunk + 16];
    for (std::size_t k = 0; k < 3 * chunk; k += 16) {
      _mm512_store_si512(extraWords + k, groupWords(t, _mm512_load_si512(extra + k),
                                                    _bzhi_u32(0xFFFF, 3 * chunk - k)));
    }
    u64 groups[kChunk];
    const __m512i spreadLanes =
        _mm512_broadcast_i32x4(_mm_set_epi32(0x0C0C0C0C, 0x08080808, 0x04040404, 0x00000000));
    for (std::size_t n = 0; n < chunk; ++n) {
      const __m512i w = _mm512_load_si512(words[n]);
      const __m512i e =
          _mm512_mask_mov_epi32(_mm512_maskz_loadu_epi32(0x7, extraWords + 3 * n),
                                static_cast<__mmask16>(~(complete[n] >> 16) & 7), all);
      const __m512i far =
          _mm512_ternarylogic_epi32(_mm512_srli_epi32(_mm512_alignr_epi32(e, w, 1), 4),
                                    _mm512_srli_epi32(_mm512_alignr_epi32(e, w, 2), 8),
                                    _mm512_srli_epi32(_mm512_alignr_epi32(e, w, 3), 12), kOr3);
      // Lane k's low byte holds the bits of positions 4k to 4k + 3: spread it over their bytes,
      // then deal the bits back to the positions that are not NOPs.
      const __m512i spread = _mm512_shuffle_epi8(_mm512_or_si512(w, far), spreadLanes);
      groups[n] = _pdep_u64(_mm512_test_epi8_mask(spread, _mm512_set1_epi32(0x08040201)), keep[n]);
    }
    for (std::size_t n = 0; n < chunk; ++n) {
      const u8* b = q + kBlock * n;
      u64 pass = 0;
      for (u64 rest = out[n0 + n].pair | groups[n]; rest; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        const u8* s = b + i;
        const u32 pair = load16(s);
        if (pairUsed(t.pairUsed, pair))
          pass |= static_cast<u64>(pairProbe(t.pairWords[pair], s[2], s[3])) << i;
      }
      out[n0 + n].pair = pass;
    }
  }
}

// The byte-class bits of `count` blocks from p.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx512dq,avx512vl,bmi2"))) void
classAvx512(const Filter::View& t, const u8* p, std::size_t count, Filter::Bits* out) {
  constexpr int kAndOr = 0xEA;  // (a & b) | c
  constexpr int kOrAnd = 0xF8;  // a | (b & c)
  if (t.classLanes == 1) {
    // The common case of few records: the one lane's tables stay in registers.
    const ClassTables tables = loadClassTables(t.classes);
    for (std::size_t n = 0; n < count; ++n) out[n].pair = classBits(tables, p + kBlock * n);
    return;
  }
  for (std::size_t n = 0; n < count; ++n) {
    const ClassBlock b = loadClassBlock(p + kBlock * n);
    __m512i any = _mm512_setzero_si512();
    for (u32 lane = 0; lane < t.classLanes; ++lane) {
      const u8* table = t.classes + std::size_t{lane} * kClassBytes * 256;
      __m512i c[kClassBytes];
      for (std::size_t j = 0; j < kClassBytes; ++j)
        c[j] = classLookup(table + 256 * j, b.v[j], b.high[j]);
      const __m512i tail = _mm512_ternarylogic_epi32(c[2], c[3], b.freeTail, kAndOr);
      any = _mm512_ternarylogic_epi32(any, c[0], _mm512_and_si512(c[1], tail), kOrAnd);
    }
    out[n].pair = _mm512_test_epi8_mask(any, any);
  }
}
#pragma GCC diagnostic pop
#undef QN_AVX2
#undef QN_AVX512

}  // namespace

Path bestPath() {
  static const Path best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("bmi2"))
      return Path::kAvx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) return Path::kAvx2;
    return Path::kScalar;
  }();
  return best;
}

bool pathSupported(Path path) { return static_cast<u8>(path) <= static_cast<u8>(bestPath()); }

const char* pathName(Path path) {
  switch (path) {
    case Path::kAvx512:
      return "avx512";
    case Path::kAvx2:
      return "avx2";
    default:
      return "scalar";
  }
}

u32 classLanesFor(std::size_t records) {
  // About 16 records a bucket keep false passes near a few positions in a thousand; beyond 2
  // lanes (measured with AVX-512 on Zen 5) the lookups and the pair probes behind them cost
  // more than the pair table's gathers.
  constexpr std::size_t kPerLane = 128;
  constexpr u32 kMaxLanes = 2;
  const std::size_t lanes = (records + kPerLane - 1) / kPerLane;
  return lanes <= kMaxLanes ? static_cast<u32>(lanes) : 0;
}

void Filter::setClassLanes(u32 lanes) {
  classes_.assign(std::size_t{lanes} * kClassBytes * 256, 0);
  classLanes_ = lanes;
}

void Filter::addClass(u32 bucket, const u8* head, u32 freeBytes) {
  u8* table = classes_.data() + std::size_t{bucket / 8} * kClassBytes * 256;
  const u8 bit = static_cast<u8>(1u << (bucket % 8));
  for (std::size_t j = 0; j < kClassBytes; ++j, table += 256) {
    if (freeBytes >> j & 1) {
      for (std::size_t b = 0; b < 256; ++b) table[b] |= bit;
    } else {
      table[head[j]] |= bit;
    }
  }
}

bool Filter::classPass(const u8* s, bool tail) const {
  for (u32 lane = 0; lane < classLanes_; ++lane) {
    const u8* t = classes_.data() + std::size_t{lane} * kClassBytes * 256;
    u32 m = t[s[0]] & t[256 + s[1]];
    if (tail) m &= t[512 + s[2]] & t[768 + s[3]];
    if (m) return true;
  }
  return classLanes_ == 0;
}

u32 Filter::groupProbe(const u8* key) const {
  return groupProbeKey(group_.data(), groupBits_, load32(key));
}

u64 Filter::groupBlock(const u8* p, const u8* readEnd) const {
  u8 c[kBlockReach];
  const std::size_t avail = std::min<std::size_t>(kBlockReach, readEnd - p);
  const u8* bytes = p;
  u32 n = static_cast<u32>(avail);
  u64 keep = ~u64{0};
  if (std::memchr(p, kNopByte, std::min<std::size_t>(avail, 4 * kGroupKeys + 3))) {
    bytes = c;
    n = 0;
    keep = 0;
    for (std::size_t i = 0; i < avail; ++i) {
      if (p[i] == kNopByte) continue;
      if (i < kBlock) keep |= u64{1} << i;
      c[n++] = p[i];
    }
  } else if (avail < kBlock) {
    keep = (u64{1} << avail) - 1;
  }
  u32 words[kGroupKeys];
  for (u32 t = 0; t < kGroupKeys; ++t)
    words[t] = 4 * t + 7 <= n ? groupProbe(bytes + 4 * t + 3) : 0xFFFF;
  // Bits of the positions left once the NOPs are out, then dealt back to where they stand.
  u64 bits = 0;
  for (u32 t = 0; t < kBlock / kPairGroup; ++t) {
    const u32 g = words[t] | words[t + 1] >> 4 | words[t + 2] >> 8 | words[t + 3] >> 12;
    bits |= u64{g & 15} << (4 * t);
  }
  if (keep == ~u64{0}) return bits;
  u64 out = 0;
  for (; keep; keep &= keep - 1, bits >>= 1) out |= (bits & 1) * (keep & -keep);
  return out;
}

void Filter::setGroups(std::size_t records) {
  std::vector<u32>().swap(group_);
  groupBits_ = 0;
  if (records == 0) return;
  groupBits_ = kMinGroupBits;
  while (groupBits_ < kMaxGroupBits &&
         (std::size_t{1} << groupBits_) < kGroupWordsPerEntry * kPairGroup * records)
    ++groupBits_;
  group_.assign(std::size_t{1} << groupBits_, 0);
}

bool Filter::addGroup(const u8* bytes, u32 length, u32 freeBytes) {
  // The record as it stands among the object's bytes once their NOPs are left out: from the
  // third byte on, its own NOPs are gone (they take the object's), and so is each wildcard that
  // took a NOP. Every such form enters; a record starting with a NOP has none.
  constexpr u32 kMaxWildcards = 6;
  if (length < 2 || length > 32 || bytes[0] == kNopByte || bytes[1] == kNopByte) return false;
  u8 body[32];
  u32 bodyFree = 0;
  u32 size = 0;
  u32 wild[kMaxWildcards];
  u32 wilds = 0;
  for (u32 j = 0; j < length; ++j) {
    const bool free = freeBytes >> j & 1;
    if (j >= 2 && !free && bytes[j] == kNopByte) continue;
    if (free) {
      if (wilds == kMaxWildcards) return false;
      wild[wilds++] = size;
      bodyFree |= 1u << size;
    }
    body[size++] = bytes[j];
  }
  struct Entry {
    u32 key;
    u32 bit;
  };
  Entry entries[(1u << kMaxWildcards) * kPairGroup];
  u32 count = 0;
  for (u32 gone = 0; gone < (1u << wilds); ++gone) {
    u8 form[32];
    u32 formFree = 0;
    u32 formSize = 0;
    for (u32 j = 0, w = 0; j < size; ++j) {
      const bool isWild = w < wilds && wild[w] == j;
      if (isWild && (gone >> w++ & 1)) continue;
      if (bodyFree >> j & 1) formFree |= 1u << formSize;
      form[formSize++] = body[j];
    }
    // For each offset d of a group, the first o whose 4 bytes from 4o + 3 - d are in the form
    // and fixed: the probe of the group o on finds them.
    for (u32 d = 0; d < kPairGroup; ++d) {
      u32 o = 0;
      while (o < kGroupOffsets && 4 * o + 7 - d <= formSize && (formFree >> (4 * o + 3 - d) & 15))
        ++o;
      if (o == kGroupOffsets || 4 * o + 7 - d > formSize) return false;
      entries[count++] = {load32(form + 4 * o + 3 - d), 1u << (4 * o + d)};
    }
  }
  for (u32 k = 0; k < count; ++k) {
    const Entry& e = entries[k];
    const u32 h = groupHash(e.key);
    group_[h >> (32 - groupBits_)] |= groupCheck(h, groupBits_) | e.bit;
  }
  return true;
}

bool Filter::pairBit(const u8* s, u32 w) const {
  return pairProbe(w, s[2], s[3]) && classPass(s, s[2] != kNopByte && s[3] != kNopByte);
}

void Filter::reset(std::size_t longRecords) {
  wipe();
  if (longRecords == 0) return;
  // Each record enters under kGroup keys. Up to one key a word; the largest definitions get
  // about one and a half, so that the table stays within 1 MiB and the second-level cache: false
  // candidates then stay near one position in a thousand.
  longBits_ = kMinLongBits;
  while (longBits_ < kMaxLongBits && (std::size_t{1} << longBits_) < kGroup * longRecords)
    ++longBits_;
  long_.assign(std::size_t{1} << longBits_, 0);
}

void Filter::addLong(const u8* head) {
  for (u32 j = 0; j < kGroup; ++j) {
    const u64 h = longHash(load64(head + (kGroup - 1 - j)));
    long_[h >> (64 - longBits_)] |= 1u << longBitA(h) | 1u << longBitB(h) | 1u << longBitC(h) |
                                    1u << longBitE(h) | 1u << longBitF(h) |
                                    1u << ((longBitD(h) + j) & 31);
  }
}

void Filter::pairWord(u16 pair, u32 bits) {
  if (pair_.empty()) {
    pair_.assign(kPairWords, 0);
    pairUsed_.assign(kPairWords / 64, 0);
  }
  pair_[pair] |= bits;
  pairUsed_[pair / 64] |= u64{1} << (pair % 64);
}

void Filter::addPairBoth(u16 pair, u8 b2, u8 b3) {
  pairWord(pair, 1u << pairBitBoth1(b2, b3) | 1u << pairBitBoth2(b2, b3));
}
void Filter::addPairThird(u16 pair, u8 b2) { pairWord(pair, 1u << pairBitThird(b2)); }
void Filter::addPairFourth(u16 pair, u8 b3) { pairWord(pair, 1u << pairBitFourth(b3)); }
void Filter::addPairAny(u16 pair) { pairWord(pair, ~0u); }

void Filter::wipe() {
  std::vector<u32>().swap(long_);
  std::vector<u32>().swap(pair_);
  std::vector<u64>().swap(pairUsed_);
  std::vector<u8>().swap(classes_);
  classLanes_ = 0;
  longBits_ = 0;
  setGroups(0);
  std::vector<u64>().swap(runPairs_);
}

Filter::View Filter::view() const {
  View v{};
  v.longWords = long_.empty() ? nullptr : long_.data();
  v.longBits = longBits_;
  v.pairWords = pair_.empty() ? nullptr : pair_.data();
  v.pairUsed = pairUsed_.empty() ? nullptr : pairUsed_.data();
  v.classes = classLanes_ ? classes_.data() : nullptr;
  v.classLanes = classLanes_;
  v.groupWords = group_.empty() ? nullptr : group_.data();
  v.groupBits = groupBits_;
  return v;
}

Filter::Bits Filter::blockScalar(const u8* p, std::size_t count, const u8* readEnd) const {
  Bits out{0, 0};
  if (!long_.empty()) {
    // A long record starting in a group reaches the group's key; past the readable bytes none
    // can start.
    for (std::size_t g = 0;
         g < count && readEnd - (p + g) >= static_cast<std::ptrdiff_t>(kLongRecord); g += kGroup) {
      out.longKey |= longProbe(long_.data(), longBits_, load64(p + g + kGroup - 1)) << g;
    }
  }
  if (!pair_.empty()) {
    const u64 groups = group_.empty() ? 0 : groupBlock(p, readEnd);
    for (std::size_t i = 0; i < count; ++i) {
      const u8* s = p + i;
      const std::size_t avail = static_cast<std::size_t>(readEnd - s);
      if (avail < 2) break;
      const u32 w = pair_[load16(s)];
      // Without the two bytes after the pair, any record of the pair may still fit.
      const bool tail = avail >= 4 && s[2] != kNopByte && s[3] != kNopByte;
      if (!(avail >= 4 ? pairProbe(w, s[2], s[3]) : w != 0)) continue;
      const bool bit = group_.empty() ? classPass(s, tail)
                                      : (groups >> i & 1) || (classLanes_ && classPass(s, tail));
      out.pair |= static_cast<u64>(bit) << i;
    }
  }
  return out;
}

Filter::Bits Filter::runBits(u8 c) const {
  const u64 run = c * 0x0101010101010101ull;
  Bits out{0, 0};
  if (!long_.empty()) out.longKey = longProbe(long_.data(), longBits_, run) * 0x0101010101010101ull;
  if (!runPairs_.empty()) {
    out.pair = runPairs_[c];
  } else if (!pair_.empty()) {
    out.pair = runPairBits(c);
  }
  return out;
}

u64 Filter::runPairBits(u8 c) const {
  u8 bytes[kBlockReach];
  std::memset(bytes, c, sizeof bytes);
  const u32 w = pair_[c | c << 8];
  if (group_.empty()) return w && pairBit(bytes, w) ? ~u64{0} : 0;
  return blockScalar(bytes, kBlock, bytes + kBlockReach).pair;
}

void Filter::finish() {
  std::vector<u64>().swap(runPairs_);
  if (group_.empty()) return;
  runPairs_.resize(256);
  for (u32 c = 0; c < 256; ++c) runPairs_[c] = runPairBits(static_cast<u8>(c));
}

void Filter::blocks(Path path, const u8* p, std::size_t count, const u8* readEnd, Bits* out) const {
  std::size_t fast = 0;
  if (path != Path::kScalar && readEnd - p >= static_cast<std::ptrdiff_t>(kBlockReach)) {
    fast = std::min(count, static_cast<std::size_t>(readEnd - p - kBlockReach) / kBlock + 1);
  }
  // The next chunk's bytes are asked for now: the big tables keep the processor's own prefetch
  // of the object from running far enough ahead.
  const std::size_t readable = readEnd > p ? static_cast<std::size_t>(readEnd - p) : 0;
  for (std::size_t at = kBlock * count; at < std::min(readable, 2 * kBlock * count); at += kBlock)
    __builtin_prefetch(p + at);
  const View v = view();
  for (std::size_t n = 0; n < fast;) {
    // Runs of one byte value (zero-filled pages, padding) take one probe a block.
    if (oneByteRun(p + kBlock * n)) {
      out[n] = runBits(p[kBlock * n]);
      ++n;
      continue;
    }
    std::size_t end = n + 1;
    while (end < fast && !oneByteRun(p + kBlock * end)) ++end;
    for (std::size_t k = n; k < end; ++k) out[k] = Bits{0, 0};
    const u8* from = p + kBlock * n;
    // Where the pair table is not looked up first, it is asked behind the other half of the
    // pair bit (the groups or the classes) where that passed; else the other half behind it.
    bool tableFirst = false;
    if (path == Path::kAvx512) {
      if (v.longWords) longAvx512(v, from, end - n, out + n);
      // One lane of classes behind the groups is looked up along with them.
      const bool classesInGroups = v.groupWords && v.classLanes == 1;
      if (v.classes && !classesInGroups) classAvx512(v, from, end - n, out + n);
      if (classesInGroups) {
        groupAvx512<true>(v, from, end - n, out + n);
      } else if (v.groupWords) {
        groupAvx512<false>(v, from, end - n, out + n);
      } else if (!v.classes && v.pairWords) {
        pairAvx512(v, from, end - n, out + n);
        tableFirst = true;
      }
    } else {
      if (v.longWords) longAvx2(v, from, end - n, out + n);
      if (v.pairWords) pairAvx2(v, from, end - n, out + n);
      tableFirst = true;
    }
    if ((v.classes || v.groupWords) && !(path == Path::kAvx512 && v.groupWords)) {
      for (std::size_t k = n; k < end; ++k) {
        const u8* b = p + kBlock * k;
        if (!out[k].pair) continue;
        const u64 groups = tableFirst && v.groupWords ? groupBlock(b, readEnd) : 0;
        for (u64 m = out[k].pair; m; m &= m - 1) {
          const int i = std::countr_zero(m);
          const u8* s = b + i;
          const bool tail = s[2] != kNopByte && s[3] != kNopByte;
          bool pass;
          if (!tableFirst) {
            const u32 pair = load16(s);
            pass = pairUsed(v.pairUsed, pair) && pairProbe(pair_[pair], s[2], s[3]) != 0;
          } else if (v.groupWords) {
            pass = (groups >> i & 1) || (classLanes_ && classPass(s, tail));
          } else {
            pass = classPass(s, tail);
          }
          if (!pass) out[k].pair &= ~(u64{1} << i);
        }
      }
    }
    n = end;
  }
  for (std::size_t n = fast; n < count; ++n) {
    const u8* b = p + kBlock * n;
    out[n] = b < readEnd ? blockScalar(b, std::min<std::size_t>(kBlock, readEnd - b), readEnd)
                         : Bits{0, 0};
  }
}

Filter::Bits Filter::block(Path path, const u8* p, const u8* readEnd) const {
  Bits out;
  blocks(path, p, 1, readEnd, &out);
  return out;
}

}  // namespace sigfilter
