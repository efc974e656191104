#include "engine/engines/signature_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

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

// The mask byte of signature position j in a signature of `length` bytes.
inline u8 maskAt(u32 j, u32 length) { return j < (length & ~3u) ? kMaskBytes[j & 3] : 0; }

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
    if (static_cast<u8>(r.signature[j] ^ maskAt(j, length)) != s[j]) return false;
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
      ++p;  // the window's end decided
      break;
    }
    const u8 sb = static_cast<u8>(r.signature[j] ^ maskAt(j, length));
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

SignatureEngine::~SignatureEngine() { wipe(); }

void SignatureEngine::wipe() {
  wipeVector(kindTables_);
  wipeVector(pairTable_);
  wipeVector(pairBitmap_);
  wipeVector(checksums_);
  wipeVector(records_);
  wipeVector(fbOrder_);
  wipeVector(fbSecond_);
  wipeVector(fbStart_);
  wipeVector(csOrder_);
  firstByteCount_ = 0;
}

std::span<const u8> SignatureEngine::recordMemory() const {
  return {reinterpret_cast<const u8*>(records_.data()), records_.size() * sizeof(Record)};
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
    if (!unpack(rd32(h + q::kHdrKindPacked), &kindTables_, q::kKindTables * q::kKindTableSize) ||
        !unpack(rd32(h + q::kHdrPairPacked), &pairTable_, q::kPairTableSize)) {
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
        wipe();
        return kBad;
      }
      r.length = static_cast<u8>(length);
      std::memcpy(r.signature, raw + q::kRecSignature, length);
      std::memcpy(r.name, raw + q::kRecName, q::kMaxName);
      r.name[q::kMaxName] = 0;
      maskSignature(r.signature, length);
    }
    secureZero(raw, sizeof raw);

    // First-byte index, ordered by the first two bytes.
    pairBitmap_.assign(q::kPairTableSize / 64, 0);
    fbStart_.assign(257, 0);
    fbOrder_.clear();
    for (u32 i = 0; i < n1; ++i) {
      const Record& r = records_[i];
      if (r.flags & q::kFlagUnused) continue;
      fbOrder_.push_back(i);
    }
    auto plainPair = [&](u32 i) {
      const Record& r = records_[i];
      return static_cast<u16>((r.signature[0] ^ maskAt(0, r.length)) |
                              (r.signature[1] ^ maskAt(1, r.length)) << 8);
    };
    std::stable_sort(fbOrder_.begin(), fbOrder_.end(), [&](u32 a, u32 b) {
      const u16 pa = plainPair(a), pb = plainPair(b);
      return (pa & 0xFF) != (pb & 0xFF) ? (pa & 0xFF) < (pb & 0xFF) : (pa >> 8) < (pb >> 8);
    });
    fbSecond_.resize(fbOrder_.size());
    for (std::size_t k = 0; k < fbOrder_.size(); ++k) {
      const u16 w = plainPair(fbOrder_[k]);
      fbSecond_[k] = static_cast<u8>(w >> 8);
      ++fbStart_[(w & 0xFF) + 1];
      pairTable_[w] |= 1;
      pairBitmap_[w >> 6] |= u64{1} << (w & 63);
    }
    for (u32 b = 0; b < 256; ++b) fbStart_[b + 1] += fbStart_[b];

    csOrder_.resize(n2);
    for (u32 c = 0; c < n2; ++c) csOrder_[c] = c;
    std::stable_sort(csOrder_.begin(), csOrder_.end(),
                     [&](u32 a, u32 b) { return checksums_[a] < checksums_[b]; });
    return 0;
  } catch (const std::bad_alloc&) {
    wipe();
    return plat::kErrNotEnoughMemory;
  }
}

void SignatureEngine::writeDetection(const Record& r, ScanResultBlock* result) const {
  result->attributes = r.flags | u32{static_cast<u8>(r.attr2 & 7)} << 8;
  std::memset(result->data, 0, sizeof result->data);
  std::memcpy(result->data, r.name, std::min(sizeof result->data - 1, std::strlen(r.name)));
}

u32 SignatureEngine::checksumTest(const u8* s, const u8* end, u32 flags, ScanResultBlock* result,
                                  Caches& caches) const {
  const bool full = end - s >= 32;
  if (full && caches.checksumValid && std::memcmp(s, caches.checksum, 32) == 0) return 0;
  const u16 sum = q::checksum16(s);
  auto it = std::lower_bound(csOrder_.begin(), csOrder_.end(), sum,
                             [&](u32 c, u16 v) { return checksums_[c] < v; });
  for (; it != csOrder_.end() && checksums_[*it] == sum; ++it) {
    const Record& r = records_[firstByteCount_ + *it];
    if ((r.flags & q::kFlagUnused) || !(r.flags & flags & kScanKindMask)) continue;
    // A record that would run past the window's end does not match.
    if (r.length > end - s) continue;
    if (exactEqual(r, s)) {
      writeDetection(r, result);
      return RC_VIRUS_FOUND;
    }
  }
  if (full) {
    std::memcpy(caches.checksum, s, 32);
    caches.checksumValid = true;
  }
  return 0;
}

u32 SignatureEngine::firstByteTest(const u8* s, const u8* end, u32 flags, ScanResultBlock* result,
                                   Caches& caches) const {
  const bool full = end - s >= 32;
  if (full && caches.firstByteValid && std::memcmp(s, caches.firstByte, 32) == 0) return 0;
  const u8 b1 = s[1];
  const u8* reach = s;
  for (u32 k = fbStart_[s[0]], stop = fbStart_[s[0] + 1]; k < stop; ++k) {
    if (fbSecond_[k] != b1) {
      if (fbSecond_[k] > b1) break;
      continue;
    }
    const Record& r = records_[fbOrder_[k]];
    if (!(r.flags & flags & kScanKindMask) || r.length > end - s) continue;
    bool match;
    if (r.flags & q::kFlagWildcard) {
      match = wildcardEqual(r, s, end, &reach);
    } else {
      match = exactEqual(r, s);
    }
    if (match) {
      writeDetection(r, result);
      return RC_VIRUS_FOUND;
    }
  }
  // Only remember the position when its outcome depended on no byte beyond the 32 kept.
  if (full && reach <= s + 32) {
    std::memcpy(caches.firstByte, s, 32);
    caches.firstByteValid = true;
  }
  return 0;
}

u32 SignatureEngine::scanWindow(const u8* start, std::size_t length, u32 flags,
                                ScanResultBlock* result, Caches& caches) const {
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
  const u8* kinds = kindTables_.data() + table * q::kKindTableSize;
  const u8* pairs = pairTable_.data();
  const u64* bitmap = pairBitmap_.data();
  const u8* end = start + length;
  const u8* evenEnd = start + (length & ~std::size_t{1});
  auto firstByteCandidate = [&](u16 w) { return (bitmap[w >> 6] >> (w & 63)) & 1; };

  u32 even = 0, odd = 0;
  for (const u8* q = start; q < evenEnd; q += 2) {
    u16 w = qn::le::rd16(q);
    u32 m = (even | 1) & pairs[w];
    if (m & 0x80 && kinds[q[-14]]) {
      if (u32 rc = checksumTest(q - 14, end, flags, result, caches)) return rc;
    }
    if (firstByteCandidate(w)) {
      if (u32 rc = firstByteTest(q, end, flags, result, caches)) return rc;
    }
    even = (m << 1) & 0xFF;
    // The odd word at q + 1 must lie wholly inside the window.
    if (q + 2 >= end) break;
    w = qn::le::rd16(q + 1);
    m = (odd | 1) & pairs[w];
    if (m & 0x80 && kinds[q[-13]]) {
      if (u32 rc = checksumTest(q - 13, end, flags, result, caches)) return rc;
    }
    if (firstByteCandidate(w)) {
      if (u32 rc = firstByteTest(q + 1, end, flags, result, caches)) return rc;
    }
    odd = (m << 1) & 0xFF;
  }
  return 0;
}

u32 SignatureEngine::scan(const ObjectView& object, ScanResultBlock* result, u32 flags) const {
  if (records_.empty() && pairTable_.empty()) return 0;
  const std::size_t size = object.size();
  const u8* base = object.viewBase;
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
  if (size <= kScanWholeLimit) flags |= kScanWholeObject;
  Caches caches;
  // The window ends short of a page-multiple object's end, as it always has; windows are placed
  // from that end.
  const std::size_t margin = size % 4096 == 0 ? 4 : 0;
  if (size <= margin) return 0;
  u32 rc;
  if (flags & kScanWholeObject) {
    rc = scanWindow(base, size - margin, flags, result, caches);
  } else {
    rc = scanWindow(base, kScanWindow, flags, result, caches);
    if (rc == 0)
      rc = scanWindow(base + size - margin - kScanWindow, kScanWindow, flags, result, caches);
    if (rc == 0 && type != BINTYPE_DATA && type != BINTYPE_EXEC_EXT && type != BINTYPE_COMPOUND) {
      const u32 image = orxGetImageSize(base);
      if (image > kScanWindow && image < size) {
        rc = scanWindow(base + image - kScanWindow, kScanWindow, flags, result, caches);
      }
    }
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
