#include "engine/engines/signature_engine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <utility>

#include "core/bintype.h"
#include "core/le_bytes.h"
#include "core/qdf.h"
#include "core/qdf_layout.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace q = qn::qdf;

namespace {

constexpr u8 kNop = 0x90;
constexpr u8 kMaskBytes[4] = {static_cast<u8>(kSignatureMask), static_cast<u8>(kSignatureMask >> 8),
                              static_cast<u8>(kSignatureMask >> 16), 0};
// Keys of the long-key table are kept XORed with this, so that it holds no plain signature bytes;
// likewise the third and fourth bytes in the pair entries.
constexpr u64 kKeyMask = 0xC3A55A3C0FF0965Aull;
constexpr u8 kPairByteMask = 0x6B;
constexpr u64 kSlotMul = 0xD6E8FEB86659FD93ull;
// The tag of a used long-key slot (never 0, which marks an empty slot).
inline u16 slotTag(u64 h) { return static_cast<u16>(h >> 8) | 1; }
// Bits of the map of the keys in use: up to 8 a slot, at most 32 KiB.
constexpr u32 kMaxKeyMapBits = 18;
// A checksum record's prefix: 16 bytes, the last word of which the scan reaches 14 bytes after
// the record's start.
constexpr std::size_t kPrefix = q::kChecksumPrefix;
constexpr std::size_t kLongKey = 8;  // bytes of the long-key table's keys

// The mask byte of signature position j in a signature of `length` bytes.
inline u8 maskAt(u32 j, u32 length) { return j < (length & ~3u) ? kMaskBytes[j & 3] : 0; }

inline u8 plainAt(const SignatureEngine::Record& r, u32 j) {
  return static_cast<u8>(r.signature[j] ^ maskAt(j, r.length));
}

inline u64 load64(const u8* p) {
  u64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Clears memory in a way the compiler may not drop.
void secureZero(void* p, std::size_t n) {
  volatile u8* v = static_cast<volatile u8*>(p);
  while (n--) *v++ = 0;
}

template <typename T>
void wipeVector(std::vector<T>& v) {
  if (!v.empty()) secureZero(v.data(), v.size() * sizeof(T));
  std::vector<T>().swap(v);
}

// Compares a record's masked signature with the object's bytes at s (exact).
inline bool exactEqual(const SignatureEngine::Record& r, const u8* s) {
  const u32 length = r.length;
  for (u32 j = 0; j < length; ++j) {
    if (plainAt(r, j) != s[j]) return false;
  }
  return true;
}

// The wildcard walk: 0xDD in the signature matches any byte; a NOP in the object after the
// second signature byte is skipped. Never reads at or past `end`. `reach` receives one past the
// furthest object position the outcome depended on.
inline bool wildcardEqual(const SignatureEngine::Record& r, const u8* s, const u8* end,
                          const u8** reach) {
  const u32 length = r.length;
  u32 j = 0;
  const u8* p = s;
  bool ok = true;
  while (j < length) {
    if (p >= end) {
      ok = false;
      ++p;  // the object's end decided
      break;
    }
    const u8 sb = plainAt(r, j);
    if (sb == *p || sb == q::kWildcardByte) {
      ++j;
      ++p;
    } else if (*p == kNop && j >= 2) {
      ++p;
    } else {
      ok = false;
      ++p;
      break;
    }
  }
  if (p > *reach) *reach = p;
  return ok;
}

// Enters a short or wildcard first-byte record into the filter's pair level, under the bytes it
// fixes among its third and fourth (a wildcard byte fixes nothing; NOPs a wildcard record skips
// there are let through by the filter itself).
void addPairKeys(sigfilter::Filter& filter, const SignatureEngine::Record& r) {
  const u32 length = r.length;
  const u16 pair = static_cast<u16>(plainAt(r, 0) | plainAt(r, 1) << 8);
  const bool wildcard = r.flags & q::kFlagWildcard;
  const u8 b2 = length > 2 ? plainAt(r, 2) : 0;
  const u8 b3 = length > 3 ? plainAt(r, 3) : 0;
  const bool third = length > 2 && !(wildcard && b2 == q::kWildcardByte);
  const bool fourth = length > 3 && !(wildcard && b3 == q::kWildcardByte);
  if (third && fourth) {
    filter.addPairBoth(pair, b2, b3);
  } else if (third) {
    filter.addPairThird(pair, b2);
  } else if (fourth) {
    filter.addPairFourth(pair, b3);
  } else {
    filter.addPairAny(pair);
  }
}

// Deals the pair level's records into the filter's class buckets when they are few enough.
// Records that free the same bytes and start alike share a bucket, so that its classes stay
// narrow.
void addClasses(sigfilter::Filter& filter, const std::vector<SignatureEngine::Record>& records,
                const std::vector<u32>& pairRecords) {
  const u32 lanes = sigfilter::classLanesFor(pairRecords.size());
  if (lanes == 0) return;
  filter.setClassLanes(lanes);
  struct Entry {
    u32 freeBytes;
    u8 head[sigfilter::kClassBytes];
  };
  std::vector<Entry> entries;
  entries.reserve(pairRecords.size());
  for (u32 i : pairRecords) {
    const SignatureEngine::Record& r = records[i];
    Entry e{0, {}};
    for (u32 j = 0; j < sigfilter::kClassBytes; ++j) {
      const u8 b = j < r.length ? plainAt(r, j) : 0;
      if (j >= 2 && (j >= r.length || ((r.flags & q::kFlagWildcard) && b == q::kWildcardByte))) {
        e.freeBytes |= 1u << j;
      } else {
        e.head[j] = b;
      }
    }
    entries.push_back(e);
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.freeBytes, a.head[0], a.head[1]) <
           std::tie(b.freeBytes, b.head[0], b.head[1]);
  });
  const std::size_t buckets = std::size_t{8} * lanes;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    filter.addClass(static_cast<u32>(k * buckets / entries.size()), entries[k].head,
                    entries[k].freeBytes);
  }
  secureZero(entries.data(), entries.size() * sizeof(Entry));
}

// Few records go into byte classes alone, which turn positions away without table lookups.
// More are entered into the filter's groups, and the ones without a window for every offset of a
// group into classes; where those are too many for classes, the pair level goes without both.
void addGroups(sigfilter::Filter& filter, const std::vector<SignatureEngine::Record>& records,
               const std::vector<u32>& pairRecords) {
  if (sigfilter::classLanesFor(pairRecords.size()) != 0) {
    addClasses(filter, records, pairRecords);
    return;
  }
  std::vector<u32> windowless;
  filter.setGroups(pairRecords.size());
  for (u32 i : pairRecords) {
    const SignatureEngine::Record& r = records[i];
    const bool wildcard = r.flags & q::kFlagWildcard;
    u8 bytes[sizeof r.signature];
    u32 freeBytes = 0;
    for (u32 j = 0; j < r.length; ++j) {
      bytes[j] = plainAt(r, j);
      if (wildcard && j >= 2 && bytes[j] == q::kWildcardByte) freeBytes |= 1u << j;
    }
    if (!filter.addGroup(bytes, r.length, freeBytes)) windowless.push_back(i);
    secureZero(bytes, sizeof bytes);
  }
  if (windowless.empty() || sigfilter::classLanesFor(windowless.size()) != 0) {
    addClasses(filter, records, windowless);
    return;
  }
  filter.setGroups(0);
}

}  // namespace

void maskSignature(u8* signature, u32 length) {
  for (u32 j = 0; j < (length & ~3u); ++j) signature[j] ^= kMaskBytes[j & 3];
}

struct SignatureEngine::Caches {
  bool firstByteValid = false;
  bool checksumValid = false;
  u8 firstByte[32];
  u8 checksum[32];
};

// One window being scanned.
struct SignatureEngine::Scan {
  const u8* start;
  const u8* windowEnd;
  // One past the last byte the window's word loop reads: a checksum prefix must end by it.
  const u8* wordEnd;
  const u8* viewEnd;
  const u8* kinds;  // the object's kind table
  u32 flags;
};

SignatureEngine::~SignatureEngine() { wipe(); }

void SignatureEngine::wipe() {
  wipeVector(kindTables_);
  wipeVector(checksums_);
  wipeVector(records_);
  filter_.wipe();
  wipeVector(longSlots_);
  wipeVector(longTags_);
  wipeVector(keyMap_);
  wipeVector(longEntries_);
  wipeVector(pairEntries_);
  wipeVector(pairSecond_);
  wipeVector(pairStart_);
  longSlotBits_ = 0;
  keyMapBits_ = 0;
  firstByteCount_ = 0;
}

std::span<const u8> SignatureEngine::recordMemory() const {
  return {reinterpret_cast<const u8*>(records_.data()), records_.size() * sizeof(Record)};
}

bool SignatureEngine::usePath(sigfilter::Path path) {
  if (!sigfilter::pathSupported(path)) return false;
  path_ = path;
  return true;
}

u32 SignatureEngine::loadFile(const std::string& path) {
  qn::QdfResource resource;
  if (const u32 rc = resource.load(path); rc != 0) return rc;
  return load(resource.data());
}

u32 SignatureEngine::load(std::span<const u8> res) {
  wipe();
  try {
    constexpr u32 kBad = plat::kErrInvalidData;
    if (res.size() < 4) return kBad;
    const u32 headerLength = qn::le::rd32(res.data()) >> 16;
    if (headerLength < q::kHdrSegments || res.size() - 4 < headerLength) return kBad;
    std::vector<u8> header(res.begin() + 4, res.begin() + 4 + headerLength);
    orxDecodeQdf(header.data(), headerLength, 0);
    const u8* h = header.data();
    using qn::le::rd16;
    using qn::le::rd32;
    if (rd16(h + q::kHdrRecordSize) != q::kRecordSize) return kBad;
    major_ = rd16(h + q::kHdrMajor);
    minor_ = rd16(h + q::kHdrMinor);
    dosDate_ = rd16(h + q::kHdrDosDate);
    const u32 n1 = rd16(h + q::kHdrFirstByteCount);
    const u32 n2 = rd16(h + q::kHdrChecksumCount);
    const u32 triples = rd16(h + q::kHdrTripleCount);
    const u32 pairs = rd16(h + q::kHdrPairCount);
    if (q::kHdrSegments + 6 * triples + 4 * pairs > headerLength) return kBad;

    std::size_t pos = 4 + headerLength;
    auto take = [&](u64 n, const u8** at) {
      if (n > res.size() - pos) return false;
      *at = res.data() + pos;
      pos += n;
      return true;
    };
    auto unpack = [&](u32 packedLength, std::vector<u8>* out, u32 size) {
      const u8* in;
      if (!take(packedLength, &in)) return false;
      out->assign(size, 0);
      u32 written = 0;
      const u32 codes = orxDecompressQdf(out->data(), size, in, packedLength, &written);
      return codes != QDF_DECOMPRESS_ERROR && written == size;
    };
    std::vector<u8> pairTable;
    if (!unpack(rd32(h + q::kHdrKindPacked), &kindTables_, q::kKindTables * q::kKindTableSize) ||
        !unpack(rd32(h + q::kHdrPairPacked), &pairTable, q::kPairTableSize)) {
      wipe();
      return kBad;
    }
    u64 segments = 0;
    for (u32 i = 0; i < 3 * triples + 2 * pairs; ++i) segments += rd16(h + q::kHdrSegments + 2 * i);
    const u8* at;
    if (!take(segments, &at) || rd32(h + q::kHdrChecksumBytes) != 2 * n2 || !take(2u * n2, &at)) {
      wipe();
      return kBad;
    }
    checksums_.resize(n2);
    for (u32 i = 0; i < n2; ++i) checksums_[i] = rd16(at + 2 * i);
    const u8* recs;
    if (!take(u64{n1 + n2} * q::kRecordSize, &recs)) {
      wipe();
      return kBad;
    }

    records_.resize(n1 + n2);
    firstByteCount_ = n1;
    // The first two signature bytes of every first-byte record, used or not, as the file holds
    // them: they all mark the start of the checksum chain.
    std::vector<u16> firstPairs(n1);
    u8 raw[q::kRecordSize];
    for (u32 i = 0; i < n1 + n2; ++i) {
      std::memcpy(raw, recs + std::size_t{i} * q::kRecordSize, q::kRecordSize);
      orxDecodeQdf(raw, q::kRecordSize, static_cast<u16>(i < n1 ? i : i - n1));
      Record& r = records_[i];
      r.flags = raw[q::kRecFlags];
      r.attr2 = raw[q::kRecAttr2] & ~0x10;
      const u32 length = raw[q::kRecLength];
      // A used record needs its first two bytes (the pair it is found by), or its whole 16-byte
      // prefix for a checksum record; an unused one is never compared.
      const u32 minimum = i < n1 ? 2 : q::kChecksumPrefix;
      if (length > q::kMaxSignature || (!(r.flags & q::kFlagUnused) && length < minimum)) {
        secureZero(raw, sizeof raw);
        wipe();
        return kBad;
      }
      if (i < n1) firstPairs[i] = qn::le::rd16(raw + q::kRecSignature);
      r.length = static_cast<u8>(length);
      std::memcpy(r.signature, raw + q::kRecSignature, length);
      std::memcpy(r.name, raw + q::kRecName, q::kMaxName);
      r.name[q::kMaxName] = 0;
      maskSignature(r.signature, length);
    }
    secureZero(raw, sizeof raw);
    buildIndex(pairTable, firstPairs);
    wipeVector(pairTable);
    wipeVector(firstPairs);
    return 0;
  } catch (const std::bad_alloc&) {
    wipe();
    return plat::kErrNotEnoughMemory;
  }
}

void SignatureEngine::buildIndex(std::vector<u8>& pairTable, const std::vector<u16>& firstPairs) {
  const u32 n1 = firstByteCount_;
  const u32 n2 = static_cast<u32>(records_.size()) - n1;
  for (u16 p : firstPairs) pairTable[p] |= 1;

  // Long records; the rest of the first-byte records go by pair.
  std::vector<u32> longRecords;
  std::vector<u32> pairRecords;
  for (u32 i = 0; i < n1; ++i) {
    const Record& r = records_[i];
    if (r.flags & q::kFlagUnused) continue;
    if (!(r.flags & q::kFlagWildcard) && r.length >= sigfilter::kLongRecord) {
      longRecords.push_back(i);
    } else {
      pairRecords.push_back(i);
    }
  }
  // A checksum record can only ever be found where the definitions' checksum array and pair table
  // let its own prefix through; the others are left out of the index.
  for (u32 c = 0; c < n2; ++c) {
    const Record& r = records_[n1 + c];
    if (r.flags & q::kFlagUnused) continue;
    u8 prefix[kPrefix];
    for (u32 j = 0; j < kPrefix; ++j) prefix[j] = plainAt(r, j);
    bool reachable = q::checksum16(prefix) == checksums_[c];
    for (u32 k = 0; k < 8 && reachable; ++k) {
      reachable = pairTable[prefix[2 * k] | prefix[2 * k + 1] << 8] & (1u << k);
    }
    if (reachable) longRecords.push_back(n1 + c);
    secureZero(prefix, sizeof prefix);
  }

  filter_.reset(longRecords.size());
  std::vector<std::pair<u64, u32>> longKeys;  // masked first 8 bytes, record
  longKeys.reserve(longRecords.size());
  for (u32 i : longRecords) {
    u8 head[sigfilter::kLongRecord];
    for (u32 j = 0; j < sizeof head; ++j) head[j] = plainAt(records_[i], j);
    filter_.addLong(head);
    longKeys.emplace_back(load64(head) ^ kKeyMask, i);
    secureZero(head, sizeof head);
  }
  std::sort(longKeys.begin(), longKeys.end());
  std::size_t distinct = 0;
  for (std::size_t k = 0; k < longKeys.size(); ++k) {
    if (k == 0 || longKeys[k].first != longKeys[k - 1].first) ++distinct;
  }
  longSlotBits_ = 1;
  while ((std::size_t{1} << longSlotBits_) < 2 * distinct) ++longSlotBits_;
  longSlots_.assign(distinct ? std::size_t{1} << longSlotBits_ : 0, LongSlot{0, 0, 0});
  longTags_.assign(longSlots_.size(), 0);
  keyMapBits_ = std::min(longSlotBits_ + 3, kMaxKeyMapBits);
  keyMap_.assign(distinct ? ((std::size_t{1} << keyMapBits_) + 63) / 64 : 0, 0);
  longEntries_.resize(longKeys.size());
  for (std::size_t k = 0; k < longKeys.size();) {
    const u64 key = longKeys[k].first;
    const u64 plain = key ^ kKeyMask;
    const u64 h = plain * kSlotMul;
    std::size_t slot = static_cast<std::size_t>(h >> (64 - longSlotBits_));
    while (longTags_[slot]) slot = (slot + 1) & (longSlots_.size() - 1);
    longTags_[slot] = slotTag(h);
    const std::size_t bit = static_cast<std::size_t>(h >> (64 - keyMapBits_));
    keyMap_[bit / 64] |= u64{1} << (bit % 64);
    LongSlot& s = longSlots_[slot];
    s.key = key;
    s.first = static_cast<u32>(k);
    for (; k < longKeys.size() && longKeys[k].first == key; ++k) {
      longEntries_[k] = longKeys[k].second;
      ++s.count;
    }
  }
  wipeVector(longKeys);

  // Pair level, ordered by the first two bytes and then by index (the order of the tests).
  for (u32 i : pairRecords) addPairKeys(filter_, records_[i]);
  addGroups(filter_, records_, pairRecords);
  filter_.finish();
  auto plainPair = [&](u32 i) {
    return std::pair{plainAt(records_[i], 0), plainAt(records_[i], 1)};
  };
  std::stable_sort(pairRecords.begin(), pairRecords.end(),
                   [&](u32 a, u32 b) { return plainPair(a) < plainPair(b); });
  pairEntries_.resize(pairRecords.size());
  pairSecond_.resize(pairRecords.size());
  pairStart_.assign(257, 0);
  for (std::size_t k = 0; k < pairRecords.size(); ++k) {
    const Record& r = records_[pairRecords[k]];
    const auto [b0, b1] = plainPair(pairRecords[k]);
    PairEntry& e = pairEntries_[k];
    e.record = static_cast<u16>(pairRecords[k]);
    e.second = b1;
    pairSecond_[k] = b1;
    e.flags = r.flags;
    e.length = r.length;
    e.third = static_cast<u8>((r.length > 2 ? plainAt(r, 2) : 0) ^ kPairByteMask);
    e.fourth = static_cast<u8>((r.length > 3 ? plainAt(r, 3) : 0) ^ kPairByteMask);
    e.spare = 0;
    ++pairStart_[b0 + 1u];
  }
  for (u32 b = 0; b < 256; ++b) pairStart_[b + 1] += pairStart_[b];
}

void SignatureEngine::writeDetection(const Record& r, ScanResultBlock* result) const {
  result->attributes = r.flags | u32{static_cast<u8>(r.attr2 & 7)} << 8;
  std::memset(result->data, 0, sizeof result->data);
  std::memcpy(result->data, r.name, std::min(sizeof result->data - 1, std::strlen(r.name)));
}

const SignatureEngine::LongSlot* SignatureEngine::findLong(const u8* s) const {
  if (longSlots_.empty()) return nullptr;
  const u64 plain = load64(s);
  const u64 h = plain * kSlotMul;
  // Most positions the filter lets through start no long record: the key map, small enough to
  // stay in the cache, turns nearly all of them away, and the tag array most of the rest, without
  // touching the slots.
  const std::size_t bit = static_cast<std::size_t>(h >> (64 - keyMapBits_));
  if (!(keyMap_[bit / 64] >> (bit % 64) & 1)) return nullptr;
  const u16 tag = slotTag(h);
  const std::size_t wrap = longSlots_.size() - 1;
  for (std::size_t slot = static_cast<std::size_t>(h >> (64 - longSlotBits_));;
       slot = (slot + 1) & wrap) {
    const u16 t = longTags_[slot];
    if (!t) return nullptr;
    if (t == tag && longSlots_[slot].key == (plain ^ kKeyMask)) return &longSlots_[slot];
  }
}

// Whether the object's third and fourth bytes at s leave the entry's record possible; the
// record's own bytes decide the rest.
bool SignatureEngine::pairEntryFits(const PairEntry& e, const u8* s, const u8* viewEnd) {
  if (e.length <= 2) return true;
  const u8 third = e.third ^ kPairByteMask, fourth = e.fourth ^ kPairByteMask;
  if (!(e.flags & q::kFlagWildcard)) return s[2] == third && (e.length <= 3 || s[3] == fourth);
  if (third == q::kWildcardByte || s[2] == third) {
    // The third signature byte took s[2]; the fourth takes s[3] or skips a NOP there.
    return e.length <= 3 || fourth == q::kWildcardByte || s[3] == fourth || s[3] == kNop;
  }
  // s[2] can only be a skipped NOP; the third signature byte then takes s[3] or skips another.
  return s[2] == kNop && s + 3 < viewEnd && (s[3] == third || s[3] == kNop);
}

// Whether an entry's record can still match at s: it applies to the object, fits the window and
// the object's third and fourth bytes leave it possible.
bool SignatureEngine::pairEntryPossible(const PairEntry& e, const Scan& sc, const u8* s) const {
  return (e.flags & sc.flags & kScanKindMask) &&
         e.length <= static_cast<std::size_t>(sc.windowEnd - s) && pairEntryFits(e, s, sc.viewEnd);
}

// The first-byte records that match at s, first in index order wins. Records must fit in the
// window; a wildcard walk that skips NOPs may run on to the end of the object. `slot` is the
// long-key slot of the bytes at s, if any; `pair` tells whether the filter's pair level let s
// through. The comparison cache is only consulted where some record is left to compare.
const SignatureEngine::Record* SignatureEngine::firstByteTest(const Scan& sc, const u8* s,
                                                              const LongSlot* slot, bool pair,
                                                              Caches& caches) const {
  const std::size_t room = static_cast<std::size_t>(sc.windowEnd - s);
  const bool longWork = slot && longEntries_[slot->first] < firstByteCount_;
  const PairEntry* e = nullptr;
  const PairEntry* end = nullptr;
  if (pair) {
    // The entries of the first byte are ordered by the second: the first one with s[1].
    const u32 from = pairStart_[s[0]], to = pairStart_[s[0] + 1u];
    const void* at = std::memchr(pairSecond_.data() + from, s[1], to - from);
    if (at) {
      e = pairEntries_.data() + (static_cast<const u8*>(at) - pairSecond_.data());
      end = pairEntries_.data() + to;
      while (e != end && e->second == s[1] && !pairEntryPossible(*e, sc, s)) ++e;
      if (e == end || e->second != s[1]) e = end = nullptr;
    }
  }
  if (!longWork && !e) return nullptr;
  const bool full = room >= 32;
  if (full && caches.firstByteValid && std::memcmp(s, caches.firstByte, 32) == 0) return nullptr;
  u32 best = std::numeric_limits<u32>::max();
  if (longWork) {
    for (u32 k = slot->first; k < slot->first + slot->count; ++k) {
      const u32 i = longEntries_[k];
      if (i >= firstByteCount_) break;
      const Record& r = records_[i];
      if ((r.flags & sc.flags & kScanKindMask) && r.length <= room && exactEqual(r, s)) {
        best = i;
        break;
      }
    }
  }
  const u8* reach = s;
  for (; e != end && e->second == s[1] && e->record < best; ++e) {
    if (!pairEntryPossible(*e, sc, s)) continue;
    const Record& r = records_[e->record];
    const bool match =
        e->flags & q::kFlagWildcard ? wildcardEqual(r, s, sc.viewEnd, &reach) : exactEqual(r, s);
    if (match) {
      best = e->record;
      break;
    }
  }
  if (best != std::numeric_limits<u32>::max()) return &records_[best];
  // Only remember the position when its outcome depended on no byte beyond the 32 kept.
  if (full && reach <= s + 32) {
    std::memcpy(caches.firstByte, s, 32);
    caches.firstByteValid = true;
  }
  return nullptr;
}

// The checksum records whose prefix stands at s (their first 8 bytes are `slot`'s key), first in
// checksum-array order wins. Their tail may lie beyond the window, never beyond the object.
const SignatureEngine::Record* SignatureEngine::checksumTest(const Scan& sc, const u8* s,
                                                             const LongSlot& slot,
                                                             Caches& caches) const {
  // Entries run by index: checksum records come last.
  if (longEntries_[slot.first + slot.count - 1] < firstByteCount_) return nullptr;
  const std::size_t room = static_cast<std::size_t>(sc.viewEnd - s);
  const bool full = room >= 32;
  if (full && caches.checksumValid && std::memcmp(s, caches.checksum, 32) == 0) return nullptr;
  for (u32 k = slot.first; k < slot.first + slot.count; ++k) {
    const u32 i = longEntries_[k];
    if (i < firstByteCount_) continue;
    const Record& r = records_[i];
    if ((r.flags & sc.flags & kScanKindMask) && r.length <= room && exactEqual(r, s)) return &r;
  }
  if (full) {
    std::memcpy(caches.checksum, s, 32);
    caches.checksumValid = true;
  }
  return nullptr;
}

// The tests run in the order of the window's word loop: at each word position t, first the
// checksum test of the prefix ending there (starting at t - 14), then the first-byte test at t.
// In units of half positions, a first-byte record at offset x is reached at 2x + 1 and a checksum
// record at 2(x + 14); the filter hands out candidates by ascending offset, so a checksum
// detection waits until no first-byte detection can still come before it.
u32 SignatureEngine::scanWindow(const u8* start, std::size_t length, const u8* viewEnd, u32 flags,
                                ScanResultBlock* result, Caches& caches,
                                const ObjectView* object) const {
  if (!(flags & 0xFF & kScanKindMask)) flags |= kScanAllKinds;
  u32 table;
  if (flags & kScanAllKinds) {
    table = q::kKindAll;
    flags |= kScanKindMask;
  } else if (flags & 0x4) {
    table = q::kKindMemory;
  } else if (flags & 0x18) {
    table = q::kKindSystemArea;
  } else if ((flags & 0x3) == 0x3) {
    table = q::kKindDocuments;
  } else if (flags & 0x1) {
    table = q::kKindExecByName;
  } else if (flags & 0x2) {
    table = q::kKindExecImage;
  } else {
    table = q::kKindAll;
  }
  if (length < 2) return 0;
  // The loop reads words at every offset below 2 * (length / 2): for an even length the last
  // one takes a byte past the window, where the object has one.
  const Scan sc{start,
                start + length,
                std::min(start + 2 * (length / 2) + 1, viewEnd),
                viewEnd,
                kindTables_.data() + table * q::kKindTableSize,
                flags};
  const u8* last = start + length - 1;  // first-byte records need two bytes of the window
  const Record* pending = nullptr;
  std::size_t pendingAt = 0;
  // The filter works out a chunk of blocks at a time, so that their table lookups overlap; a
  // page's worth keeps its calls and their set-up few.
  constexpr std::size_t kChunk = 64;
  sigfilter::Filter::Bits bits[kChunk];
  bool settled = false;
  const u8* nextRelease = start + 2 * kScanReleaseStep;
  for (const u8* chunk = start; chunk < last && !settled; chunk += kChunk * sigfilter::kBlock) {
    if (object && chunk >= nextRelease) {
      object->releaseBefore(chunk - kScanReleaseStep);
      // The rest of a file cut under the scan reads as zeros: nothing left to find there.
      if (object->wasCut()) return 0;
      nextRelease = chunk + kScanReleaseStep;
    }
    const std::size_t blocks = std::min<std::size_t>(
        kChunk,
        (static_cast<std::size_t>(last - chunk) + sigfilter::kBlock - 1) / sigfilter::kBlock);
    filter_.blocks(path_, chunk, blocks, viewEnd, bits);
    for (std::size_t b = 0; b < blocks && !settled; ++b) {
      const u8* p = chunk + b * sigfilter::kBlock;
      u64 mask = bits[b].longKey | bits[b].pair;
      const std::size_t n = static_cast<std::size_t>(last - p);
      if (n < sigfilter::kBlock) mask &= (u64{1} << n) - 1;
      while (mask) {
        const int i = std::countr_zero(mask);
        mask &= mask - 1;
        const u8* s = p + i;
        const std::size_t at = 2 * static_cast<std::size_t>(s - start);
        if (pending && at + 1 > pendingAt) break;
        // Every checksum record and every long first-byte record is in the long level.
        const LongSlot* slot = bits[b].longKey >> i & 1 ? findLong(s) : nullptr;
        if (const Record* r = firstByteTest(sc, s, slot, bits[b].pair >> i & 1, caches)) {
          writeDetection(*r, result);
          return RC_VIRUS_FOUND;
        }
        if (!pending && slot && s + kPrefix <= sc.wordEnd && sc.kinds[*s]) {
          pending = checksumTest(sc, s, *slot, caches);
          pendingAt = at + 2 * (kPrefix - 2);
        }
      }
      settled =
          pending && 2 * static_cast<std::size_t>(p + sigfilter::kBlock - start) + 1 > pendingAt;
    }
  }
  if (!pending) return 0;
  writeDetection(*pending, result);
  return RC_VIRUS_FOUND;
}

int SignatureEngine::windows(const ObjectView& object, u32 flags, Window out[3]) {
  const std::size_t size = object.size();
  if (size == 0) return 0;
  if (size <= kScanWholeLimit || (flags & kScanWholeObject)) {
    out[0] = {0, size};
    return 1;
  }
  // Windows keep their old placement: the end window stops short of the last four bytes of an
  // object whose size is a multiple of the page size.
  const std::size_t margin = size % 4096 == 0 ? 4 : 0;
  int n = 0;
  out[n++] = {0, kScanWindow};
  out[n++] = {size - margin - kScanWindow, kScanWindow};
  const u32 type = object.binaryType & ~BINTYPE_BY_NAME;
  if (type != BINTYPE_DATA && type != BINTYPE_EXEC_EXT && type != BINTYPE_COMPOUND) {
    const u32 image = orxGetImageSize(object.viewBase);
    if (image > kScanWindow && image < size) out[n++] = {image - kScanWindow, kScanWindow};
  }
  return n;
}

u32 SignatureEngine::scan(const ObjectView& object, ScanResultBlock* result, u32 flags) const {
  if (!filter_.hasLong() && !filter_.hasPair()) return 0;
  const u32 type = object.binaryType & ~BINTYPE_BY_NAME;
  if (!(flags & kScanAllKinds)) {
    if (object.objectFlags & kObjectMemory) {
      flags |= 0x4;
    } else if (object.objectFlags & (kObjectMbr | kObjectBoot)) {
      flags |= 0x18;
    } else if ((object.binaryType & BINTYPE_BY_NAME) || type == BINTYPE_DATA ||
               type == BINTYPE_COMPOUND) {
      flags |= 0x3;
    } else if (type == BINTYPE_EXEC_EXT) {
      flags |= 0x1;
    } else {
      flags |= 0x2;
    }
  }
  Window w[3];
  const int n = windows(object, flags, w);
  Caches caches;
  u32 rc = 0;
  for (int i = 0; i < n && rc == 0; ++i) {
    rc = scanWindow(object.viewBase + w[i].offset, w[i].length, object.viewEnd, flags, result,
                    caches, &object);
  }
  if (rc == RC_VIRUS_FOUND) result->engine = kEngineStandard;
  return rc;
}

u32 SignatureEngine::listViruses(u32 count, SVirusInfo* out) const {
  const u32 n = std::min<u32>(count, virusCount());
  for (u32 i = 0; i < n; ++i) {
    const Record& r = records_[i];
    out[i].attribute1 = r.flags;
    out[i].attribute2 = r.attr2;
    std::memset(out[i].name, 0, sizeof out[i].name);
    std::memcpy(out[i].name, r.name, std::strlen(r.name));
  }
  return 0;
}

u32 SignatureEngine::dataTime() const {
  std::tm tm{};
  tm.tm_mday = dosDate_ & 0x1F;
  tm.tm_mon = ((dosDate_ >> 5) & 0x0F) - 1;
  tm.tm_year = (dosDate_ >> 9) + 80;
  tm.tm_isdst = 0;
  const std::time_t t = std::mktime(&tm);
  return t < 0 ? 0 : static_cast<u32>(t);
}

u32 SignatureEngine::dataVersion() const { return u32{major_} << 16 | minor_; }

// Entry points for the engine table.
namespace {

std::mutex gEngineLock;
std::shared_ptr<const SignatureEngine> gEngine;
std::string gDefinitionsFile;
const u8 gSessionToken = 0;

// A scan keeps the engine alive for its whole call, even if the table closes it meanwhile.
std::shared_ptr<const SignatureEngine> engine() {
  std::lock_guard<std::mutex> guard(gEngineLock);
  return gEngine;
}

u32 opInit() {
  std::lock_guard<std::mutex> guard(gEngineLock);
  if (gEngine) return plat::kErrNotEnoughMemory;
  auto e = std::make_shared<SignatureEngine>();
  if (const u32 rc = e->loadFile(gDefinitionsFile); rc != 0) return rc;
  gEngine = std::move(e);
  return 0;
}

u32 opClose() {
  std::lock_guard<std::mutex> guard(gEngineLock);
  gEngine.reset();
  return 0;
}

u32 opOpenSession(EngineHandle* handle) {
  *handle = reinterpret_cast<EngineHandle>(&gSessionToken);
  return 0;
}

u32 opCloseSession(EngineHandle) { return 0; }

// The records stay masked; see the class comment.
u32 opToggleMask() { return 0; }

u32 opScan(const ObjectView& object, ScanResultBlock* result, EngineHandle, u32 flags) {
  const auto e = engine();
  return e ? e->scan(object, result, flags) : 0;
}

u32 opVirusCount(u32* count) {
  const auto e = engine();
  *count = e ? e->virusCount() : 0;
  return 0;
}

u32 opListViruses(u32 count, SVirusInfo* out) {
  const auto e = engine();
  return e ? e->listViruses(count, out) : plat::kErrNotSupported;
}

u32 opDataTime(u32* time) {
  const auto e = engine();
  *time = e ? e->dataTime() : 0;
  return 0;
}

u32 opDataVersion(u32* version) {
  const auto e = engine();
  *version = e ? e->dataVersion() : 0;
  return 0;
}

EngineOps makeOps() {
  EngineOps ops;
  ops.EngineInit = opInit;
  ops.EngineClose = opClose;
  ops.EngineOpenSession = opOpenSession;
  ops.EngineCloseSession = opCloseSession;
  ops.EngineToggleMask = opToggleMask;
  ops.EngineToggleMask2 = opToggleMask;
  ops.EngineScan = opScan;
  ops.EngineGetVirusCount = opVirusCount;
  ops.EngineListViruses = opListViruses;
  ops.EngineGetDataTime = opDataTime;
  ops.EngineGetDataVersion = opDataVersion;
  return ops;
}

}  // namespace

const EngineOps& signatureEngineOps() {
  static const EngineOps ops = makeOps();
  return ops;
}

void signatureEngineSetDefinitionsFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(gEngineLock);
  gDefinitionsFile = path;
}

EngineSetup signatureEngineSetup(const std::string& path) {
  signatureEngineSetDefinitionsFile(path);
  EngineSetup setup;
  setup.engines[kEngineStandard] = &signatureEngineOps();
  setup.definitionsPresent = [path] {
    qn::QdfResource resource;
    return resource.load(path) == 0;
  };
  return setup;
}
