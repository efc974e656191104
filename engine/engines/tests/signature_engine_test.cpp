#include "engine/engines/signature_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "bench/scan_driver.h"
#include "engine/engines/tests/engine_test_util.h"
#include "engine/engines/tests/reference_matcher.h"
#include "protocol/result_codes.h"

using namespace enginetest;

namespace {

const std::vector<u8> kFirstSig = hex("4a7be2191c05d3aa6e0f8812c4b7d951");
const std::vector<u8> kChecksumSig = hex("e3a1055c9b7f20d46a18cc3e01f7b2849d6e53a0c7112f88");

struct Loaded {
  TempDir dir;
  SignatureEngine engine;
};

std::unique_ptr<Loaded> load(const qdfbuild::Definitions& defs) {
  auto l = std::make_unique<Loaded>();
  EXPECT_EQ(l->engine.loadFile(writeDefinitions(l->dir, defs)), 0u);
  return l;
}

qdfbuild::Definitions twoRecords(u8 flags = 0x1F) {
  qdfbuild::Definitions defs;
  defs.firstByte.push_back(record("First.A", kFirstSig, flags));
  defs.checksum.push_back(record("Checksum.B", kChecksumSig, flags));
  return defs;
}

std::vector<u8> plant(std::vector<u8> bytes, std::size_t at, const std::vector<u8>& sig) {
  std::copy(sig.begin(), sig.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

std::vector<sigfilter::Path> supportedPaths() {
  std::vector<sigfilter::Path> out;
  for (auto p : {sigfilter::Path::kScalar, sigfilter::Path::kAvx2, sigfilter::Path::kAvx512})
    if (sigfilter::pathSupported(p)) out.push_back(p);
  return out;
}

// Scans on every filter path this processor runs; they must agree. The first path's result.
u32 scan(SignatureEngine& e, const HeapObject& o, u32 flags, ScanResultBlock* r) {
  const sigfilter::Path saved = e.path();
  u32 first = 0;
  bool have = false;
  for (sigfilter::Path p : supportedPaths()) {
    e.usePath(p);
    ScanResultBlock b;
    const u32 rc = e.scan(o.view, &b, flags);
    if (!have) {
      first = rc;
      *r = b;
      have = true;
      continue;
    }
    EXPECT_EQ(rc, first) << sigfilter::pathName(p);
    EXPECT_STREQ(b.data, r->data) << sigfilter::pathName(p);
    EXPECT_EQ(b.attributes, r->attributes) << sigfilter::pathName(p);
  }
  e.usePath(saved);
  return first;
}

}  // namespace

// Both record groups are found at even and odd offsets (the checksum prefix through either chain),
// including right at the start and flush with the end of the object.
TEST(SignatureEngine, FindsBothRecordKindsAtEveryAlignment) {
  auto l = load(twoRecords());
  const std::vector<u8> base = randomBytes(1000, 1);
  for (const auto& [sig, name] : {std::pair{kFirstSig, "First.A"}, {kChecksumSig, "Checksum.B"}}) {
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{37},
                           std::size_t{501}, 1000 - sig.size()}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(at));
      HeapObject o(plant(base, at, sig));
      ScanResultBlock r;
      ASSERT_EQ(scan(l->engine, o, 0, &r), RC_VIRUS_FOUND);
      EXPECT_STREQ(r.data, name);
      EXPECT_EQ(r.engine, 0);
      EXPECT_EQ(r.attributes, 0x1Fu);
    }
  }
  HeapObject clean(base);
  ScanResultBlock r;
  EXPECT_EQ(scan(l->engine, clean, 0, &r), 0u);
}

// A record whose bytes would run past the window's end never matches and is never read there.
TEST(SignatureEngine, RecordRunningPastTheEndDoesNotMatch) {
  qdfbuild::Definitions defs;
  const std::vector<u8> longSig = randomBytes(32, 7);
  defs.checksum.push_back(record("Long.Checksum", longSig));
  std::vector<u8> firstLong = randomBytes(32, 8);
  defs.firstByte.push_back(record("Long.First", firstLong));
  auto l = load(defs);
  for (const auto& sig : {longSig, firstLong}) {
    // Only the first 20 bytes fit: the checksum prefix lies wholly inside the object.
    std::vector<u8> bytes = randomBytes(1000, 2);
    std::copy(sig.begin(), sig.begin() + 20, bytes.end() - 20);
    HeapObject cut(bytes);
    ScanResultBlock r;
    EXPECT_EQ(scan(l->engine, cut, 0, &r), 0u);
    HeapObject whole(plant(randomBytes(1000, 2), 1000 - 32, sig));
    EXPECT_EQ(scan(l->engine, whole, 0, &r), RC_VIRUS_FOUND);
  }
}

// Wildcard positions (0xDD) match any byte; NOPs in the object are skipped after the second
// signature byte only; a plain record takes 0xDD literally.
TEST(SignatureEngine, WildcardAndNopSkipping) {
  qdfbuild::Definitions defs;
  defs.firstByte.push_back(record("Wild", hex("e8005b81ddeb55aa"), 0x5F));
  defs.firstByte.push_back(record("Plain", hex("c3010203dd050607"), 0x1F));
  auto l = load(defs);
  const struct {
    const char* bytes;
    const char* found;
  } cases[] = {
      {"e8005b81ddeb55aa", "Wild"},
      {"e8005b8133eb55aa", "Wild"},
      {"e8009090905b8133eb55aa", "Wild"},
      {"e8005b813390eb9055aa", "Wild"},
      {"e890005b8133eb55aa", ""},  // NOP before the second signature byte
      {"e8005b418133eb55aa", ""},  // another byte inserted
      {"e8005b8133eb55", ""},      // cut short by the end of the object
      {"c3010203dd050607", "Plain"},
      {"c301020333050607", ""},  // a plain record has no wildcards
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<u8> bytes = randomBytes(64, 3);
    const std::vector<u8> tail = hex(c.bytes);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    HeapObject o(bytes);
    ScanResultBlock r;
    const u32 rc = scan(l->engine, o, 0, &r);
    if (*c.found) {
      EXPECT_EQ(rc, RC_VIRUS_FOUND);
      EXPECT_STREQ(r.data, c.found);
    } else {
      EXPECT_EQ(rc, 0u);
    }
  }
}

// Large objects are scanned in 8 KiB windows: at the start, at the end (short of the last four
// bytes of a page-multiple object) and, for images, before the image's end. Whole objects are
// scanned to their last byte.
TEST(SignatureEngine, WindowPlacement) {
  qdfbuild::Definitions defs;
  defs.firstByte.push_back(record("Placed", kFirstSig));
  auto l = load(defs);
  std::vector<u8> exe = randomBytes(40000, 4);
  exe[0] = 'M', exe[1] = 'Z', exe[2] = 0, exe[3] = 0, exe[4] = 40, exe[5] = 0;  // image 20480
  const std::vector<u8> data40960 = randomBytes(40960, 5);
  const std::vector<u8> data8192 = randomBytes(8192, 6);
  const std::size_t n = kFirstSig.size();
  const struct {
    const std::vector<u8>* bytes;
    u32 type;
    std::size_t at;
    bool found;
  } cases[] = {
      {&exe, BINTYPE_MZ, 100, true},
      {&exe, BINTYPE_MZ, 8192 - n, true},
      {&exe, BINTYPE_MZ, 8192 - n + 1, false},
      {&exe, BINTYPE_MZ, 10000, false},
      {&exe, BINTYPE_MZ, 12287, false},
      {&exe, BINTYPE_MZ, 12288, true},
      {&exe, BINTYPE_MZ, 20480 - n, true},
      {&exe, BINTYPE_MZ, 20480 - n + 1, false},
      {&exe, BINTYPE_MZ, 31807, false},
      {&exe, BINTYPE_MZ, 31808, true},
      {&exe, BINTYPE_MZ, 40000 - n, true},
      {&exe, BINTYPE_DATA, 12288, false},
      {&data40960, BINTYPE_DATA, 32763, false},
      {&data40960, BINTYPE_DATA, 32764, true},
      {&data40960, BINTYPE_DATA, 40956 - n, true},
      {&data40960, BINTYPE_DATA, 40956 - n + 1, false},
      {&data8192, BINTYPE_DATA, 0, true},
      {&data8192, BINTYPE_DATA, 8192 - n, true},  // scanned whole, to its last byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.bytes->size()) + " at " + std::to_string(c.at));
    HeapObject o(plant(*c.bytes, c.at, kFirstSig), c.type);
    ScanResultBlock r;
    EXPECT_EQ(scan(l->engine, o, 0, &r), c.found ? RC_VIRUS_FOUND : 0u);
  }
  HeapObject middle(plant(data40960, 20000, kFirstSig));
  ScanResultBlock r;
  EXPECT_EQ(scan(l->engine, middle, 0, &r), 0u);
  EXPECT_EQ(scan(l->engine, middle, kScanWholeObject, &r), RC_VIRUS_FOUND);
  HeapObject end(plant(data40960, 40960 - n, kFirstSig));
  EXPECT_EQ(scan(l->engine, end, 0, &r), 0u);
  EXPECT_EQ(scan(l->engine, end, kScanWholeObject, &r), RC_VIRUS_FOUND);
}

// A record applies to the kinds of objects its flags name, unless the all-kinds flag is given.
TEST(SignatureEngine, ObjectKinds) {
  const struct {
    u8 recordFlags;
    u32 objectFlags;
    u32 type;
    u32 engineFlags;
    bool found;
  } cases[] = {
      {0x04, 0, BINTYPE_DATA, 0, false},
      {0x04, 0, BINTYPE_DATA, kScanAllKinds, true},
      {0x04, kObjectMemory | kObjectVirtual, BINTYPE_DATA, 0, true},
      {0x04, kObjectMbr | kObjectVirtual, BINTYPE_DATA, 0, false},
      {0x08, kObjectBoot | kObjectVirtual, BINTYPE_DATA, 0, true},
      {0x02, 0, BINTYPE_MZ, 0, true},
      {0x02, 0, BINTYPE_EXEC_EXT, 0, false},
      {0x01, 0, BINTYPE_EXEC_EXT, 0, true},
      {0x01, 0, BINTYPE_DATA, 0, true},  // documents and other files: kinds 1 and 2
      {0x01, 0, BINTYPE_BY_NAME | BINTYPE_MZ, 0, true},
      {0x1F, 0, BINTYPE_DATA, 0x1, true},                    // caller-given kind
      {0x80 | 0x1F, 0, BINTYPE_DATA, kScanAllKinds, false},  // record not used
  };
  for (const auto& c : cases) {
    auto l = load(twoRecords(c.recordFlags));
    for (const auto& sig : {kFirstSig, kChecksumSig}) {
      SCOPED_TRACE("record flags " + std::to_string(c.recordFlags) + " object " +
                   std::to_string(c.objectFlags) + " type " + std::to_string(c.type) + " sig " +
                   std::to_string(sig.size()));
      HeapObject o(plant(randomBytes(512, 9), 200, sig), c.type, c.objectFlags);
      ScanResultBlock r;
      EXPECT_EQ(scan(l->engine, o, c.engineFlags, &r), c.found ? RC_VIRUS_FOUND : 0u);
    }
  }
}

namespace {

// Filler bytes that start no record of the tables below.
std::vector<u8> filler(std::size_t n, u32 seed) {
  std::vector<u8> out = randomBytes(n, seed);
  for (auto& b : out) b = static_cast<u8>(0x30 | (b & 0x0F));
  return out;
}

std::vector<u8> concat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<u8> slice(const std::vector<u8>& v, std::size_t from, std::size_t to) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from),
          v.begin() + static_cast<std::ptrdiff_t>(to)};
}

}  // namespace

// One set of records of every form, and objects that test the comparison rules on them: where a
// record may start and end, wildcards and NOPs, records shorter than the long key, which record a
// position reports, window ends and the ends of page-multiple objects. Every case also runs
// through the reference matcher and on every filter path.
TEST(SignatureEngine, RecordTable) {
  const std::vector<u8> longFirst = hex("a17be2191c05d3aa6e0f8812");
  const std::vector<u8> sumA = hex("b3a1055c9b7f20d46a18cc3e01f7b2849d6e53a0c7112f88");
  const std::vector<u8> sumB = concat({slice(sumA, 0, 16), hex("01020304")});
  const std::vector<u8> sumC = hex("c6d1e2f30415263748596a7b8c9dae1f2a3b4c5d");
  const std::vector<u8> sumD = hex("c7e1d2c3b4a5968778695a4b3c2d1e0f11223344");
  const std::vector<u8> orderA = hex("d17766554433221100ffeeddccbbaa9988776655");
  const std::vector<u8> orderB = slice(orderA, 0, 10);
  const std::vector<u8> sumWild = hex("d2dd0102dd0304050607080910111213dd1415");
  qdfbuild::Definitions defs;
  defs.firstByte = {
      record("Long.First", longFirst),
      record("Four", hex("c35a17e4")),
      record("Three", hex("c4710b")),
      record("Two", hex("c5f2")),
      record("Wild.Third", hex("e800dd8144eb55aa"), 0x5F),
      record("Wild.Fourth", hex("e9015bdd44eb55aa"), 0x5F),
      record("Wild.Both", hex("ea025b81ddeb55aa1122"), 0x5F),
      record("Wild.Short", hex("eb03dd"), 0x5F),
      record("Order.A", orderA),
      record("Order.B", orderB),
      record("Mix.Pair", hex("f0f1dd0304"), 0x5F),
      record("Mix.Long", hex("f0f1020304050607"), 0x1F),
      record("Inner.C", slice(sumC, 13, 17)),
      record("Inner.D", slice(sumD, 14, 18)),
  };
  defs.checksum = {
      // clang-format off
      record("Sum.A", sumA),
      record("Sum.B", sumB),
      record("Sum.Short", slice(sumA, 0, 16)),
      record("Sum.C", sumC),
      record("Sum.D", sumD),
      record("Sum.Wildflag", sumWild, 0x5F),
      // clang-format on
  };
  SignatureEngine engine;
  ASSERT_EQ(engine.load(buildResource(defs)), 0u);
  const ReferenceMatcher reference(defs);

  struct Plant {
    std::size_t at;
    std::vector<u8> bytes;
  };
  const struct {
    const char* what;
    std::size_t size;
    std::vector<Plant> plants;
    u32 flags;
    const char* found;
  } cases[] = {
      // clang-format off
      {"long key at the start", 1000, {{0, longFirst}}, 0, "Long.First"},
      {"long key at an odd offset", 1000, {{37, longFirst}}, 0, "Long.First"},
      {"checksum at the start", 1000, {{0, sumA}}, 0, "Sum.A"},
      {"checksum at an odd offset", 1000, {{501, sumA}}, 0, "Sum.A"},
      {"checksum one byte short", 1000, {{501, slice(sumA, 0, 23)}}, 0, "Sum.Short"},
      {"four bytes", 1000, {{100, hex("c35a17e4")}}, 0, "Four"},
      {"three bytes", 1000, {{101, hex("c4710b")}}, 0, "Three"},
      {"three bytes, last differs", 1000, {{101, hex("c4710c")}}, 0, ""},
      {"two bytes", 1000, {{102, hex("c5f2")}}, 0, "Two"},
      {"two bytes at the very end", 1000, {{998, hex("c5f2")}}, 0, "Two"},
      {"wildcard third byte", 1000, {{9, hex("e8007781 44eb55aa")}}, 0, "Wild.Third"},
      {"wildcard third byte takes a NOP", 1000, {{9, hex("e8009081 44eb55aa")}}, 0, "Wild.Third"},
      {"NOPs after the wildcard", 1000, {{9, hex("e8007790 908144eb 55aa")}}, 0, "Wild.Third"},
      {"NOP before the second byte", 1000, {{9, hex("e8900077 8144eb55 aa")}}, 0, ""},
      {"wildcard fourth byte", 1000, {{9, hex("e9015b77 44eb55aa")}}, 0, "Wild.Fourth"},
      {"NOP before the third byte", 1000, {{9, hex("e901905b 7744eb55 aa")}}, 0, "Wild.Fourth"},
      {"NOPs before the third byte", 1000,
       {{9, hex("ea029090 5b8133eb 55aa1122")}}, 0, "Wild.Both"},
      {"one NOP before the third byte", 1000, {{9, hex("ea02905b 8133eb55 aa1122")}}, 0,
       "Wild.Both"},
      {"one NOP before the fourth byte", 1000, {{9, hex("ea025b90 8133eb55 aa1122")}}, 0,
       "Wild.Both"},
      {"NOP before the fourth byte after a wildcard third", 1000,
       {{9, hex("e8007790 8144eb55 aa")}}, 0, "Wild.Third"},
      {"a NOP run that fails late does not hide the same run matching", 1000,
       {{100, concat({hex("ea02"), std::vector<u8>(30, 0x90), hex("5b8133eb55aa1123")})},
        {300, concat({hex("ea02"), std::vector<u8>(30, 0x90), hex("5b8133eb55aa1122")})}},
       0, "Wild.Both"},
      {"wildcard record, last byte differs", 1000,
       {{9, hex("ea025b81 33eb55aa 1123")}}, 0, ""},
      {"three-byte wildcard record", 1000, {{500, hex("eb0377")}}, 0, "Wild.Short"},
      {"three-byte wildcard record cut by the end", 1000, {{998, hex("eb03")}}, 0, ""},
      {"wildcard walk cut by the end", 1000, {{992, hex("e8007781 9044eb55")}}, 0, ""},
      {"checksum records compare 0xDD exactly", 1000, {{40, sumWild}}, 0, "Sum.Wildflag"},
      {"checksum records have no wildcards", 1000,
       {{40, concat({hex("d277"), slice(sumWild, 2, sumWild.size())})}}, 0, ""},
      {"first of two first-byte records", 1000, {{64, orderA}}, 0, "Order.A"},
      {"second first-byte record alone", 1000, {{64, concat({orderB, hex("00")})}}, 0, "Order.B"},
      {"first of three checksum records", 1000, {{64, sumA}}, 0, "Sum.A"},
      {"second checksum record", 1000, {{64, sumB}}, 0, "Sum.B"},
      {"pair-level record before a long-key record", 1000,
       {{64, hex("f0f10203 04050607")}}, 0, "Mix.Pair"},
      {"first-byte record 13 bytes into a checksum prefix", 1000, {{300, sumC}}, 0, "Inner.C"},
      {"first-byte record 14 bytes into a checksum prefix", 1000, {{300, sumD}}, 0, "Sum.D"},
      {"the same at odd offsets", 1000, {{301, sumC}, {601, sumD}}, 0, "Inner.C"},
      {"a later checksum prefix loses", 1000, {{301, sumD}, {330, sumC}}, 0, "Sum.D"},
      {"inner record alone", 1000, {{301, slice(sumD, 14, 18)}}, 0, "Inner.D"},
      // Windows of a 40000-byte object: [0, 8192) and [31808, 40000).
      {"record ending at the window's end", 40000, {{8180, longFirst}}, 0, "Long.First"},
      {"record crossing the window's end", 40000, {{8181, longFirst}}, 0, ""},
      {"checksum tail past the window", 40000, {{8176, sumA}}, 0, "Sum.A"},
      {"checksum prefix one byte past the window", 40000, {{8177, sumA}}, 0, "Sum.A"},
      {"checksum prefix two bytes past the window", 40000, {{8178, sumA}}, 0, ""},
      {"NOPs carry a wildcard walk past the window", 40000,
       {{8182, hex("ea025b90 9081 33eb55aa1122")}}, 0, "Wild.Both"},
      {"wildcard record longer than the window's rest", 40000,
       {{8183, hex("ea025b81 33eb55aa 1122")}}, 0, ""},
      {"record before the end window", 40000, {{31807, longFirst}}, 0, ""},
      {"record at the end window's start", 40000, {{31808, longFirst}}, 0, "Long.First"},
      {"record at the end", 40000, {{40000 - 12, longFirst}}, 0, "Long.First"},
      {"checksum at the end", 40000, {{40000 - 24, sumA}}, 0, "Sum.A"},
      {"checksum cut by the end, a shorter one fits", 40000, {{40000 - 20, slice(sumA, 0, 20)}},
       0, "Sum.Short"},
      {"checksum cut by the end", 40000, {{40000 - 15, slice(sumA, 0, 15)}}, 0, ""},
      {"whole scan finds the middle", 40000, {{20000, sumA}}, kScanWholeObject, "Sum.A"},
      // Objects whose size is a multiple of the page size.
      {"page-sized object, record at its end", 4096, {{4096 - 12, longFirst}}, 0, "Long.First"},
      {"page-sized object, checksum at its end", 4096, {{4096 - 24, sumA}}, 0, "Sum.A"},
      {"page-sized object, short record at its end", 4096, {{4092, hex("c35a17e4")}}, 0, "Four"},
      {"page-sized object, two bytes at its end", 4096, {{4094, hex("c5f2")}}, 0, "Two"},
      {"16 KiB object, checksum at its end", 16384, {{16384 - 24, sumA}}, 0, "Sum.A"},
      {"40 KiB windowed, end window's last byte", 40960, {{40956 - 12, longFirst}}, 0,
       "Long.First"},
      {"40 KiB windowed, the last four bytes", 40960, {{40960 - 12, longFirst}}, 0, ""},
      {"40 KiB windowed, end window's start", 40960, {{32764, longFirst}}, 0, "Long.First"},
      {"40 KiB windowed, before the end window", 40960, {{32763, longFirst}}, 0, ""},
      {"40 KiB whole, record at its end", 40960, {{40960 - 12, longFirst}}, kScanWholeObject,
       "Long.First"},
      {"1 MiB whole, checksum at its end", 1 << 20, {{(1 << 20) - 24, sumA}}, kScanWholeObject,
       "Sum.A"},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> bytes = filler(c.size, static_cast<u32>(c.size));
    for (const auto& p : c.plants) {
      ASSERT_LE(p.at + p.bytes.size(), bytes.size());
      std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p.at));
    }
    HeapObject o(bytes);
    ScanResultBlock r;
    const u32 rc = scan(engine, o, c.flags, &r);
    std::string name;
    u32 attributes = 0;
    EXPECT_EQ(reference.scan(o.view, c.flags, &name, &attributes), *c.found ? RC_VIRUS_FOUND : 0u);
    EXPECT_EQ(name, c.found);
    EXPECT_EQ(rc, *c.found ? RC_VIRUS_FOUND : 0u);
    EXPECT_STREQ(r.data, *c.found ? c.found : "");
  }
}

namespace {

// Random records built to collide: shared prefixes and pairs, first-byte records inside checksum
// prefixes, wildcard and short records, records of limited kinds and unused ones. One byte in
// `wildEvery` of a wildcard record from its third on is a wildcard.
qdfbuild::Definitions collidingDefinitions(std::mt19937& rng, int firstByte = 200,
                                           u32 wildEvery = 5) {
  auto byte = [&] { return static_cast<u8>(rng()); };
  auto bytes = [&](std::size_t n) {
    std::vector<u8> v(n);
    for (auto& b : v) b = byte();
    return v;
  };
  auto flags = [&]() -> u8 {
    switch (rng() % 10) {
      case 0:
        return 0x80 | 0x1F;
      case 1:
        return static_cast<u8>(1u << (rng() % 5));
      default:
        return 0x1F;
    }
  };
  qdfbuild::Definitions defs;
  std::vector<std::vector<u8>> pool;
  for (int i = 0; i < 160; ++i) {
    std::vector<u8> sig = bytes(16 + rng() % 17);
    if (!pool.empty() && rng() % 3 == 0) {
      const auto& other = pool[rng() % pool.size()];
      const std::size_t keep = std::min({other.size(), sig.size(), std::size_t{8 + rng() % 12}});
      std::copy(other.begin(), other.begin() + static_cast<std::ptrdiff_t>(keep), sig.begin());
    }
    pool.push_back(sig);
    defs.checksum.push_back(record("S" + std::to_string(i), sig, flags(), byte()));
  }
  for (int i = 0; i < firstByte; ++i) {
    std::vector<u8> sig;
    const u32 kind = rng() % 5;
    if (kind == 0) {
      // A piece of a checksum record, so that both kinds meet at nearby positions.
      const auto& other = pool[rng() % pool.size()];
      const std::size_t from = rng() % 16;
      const std::size_t n = std::min(other.size() - from, std::size_t{2 + rng() % 12});
      sig = slice(other, from, from + n);
    } else {
      sig = bytes(2 + rng() % 31);
    }
    if (sig.size() < 2) sig.push_back(byte());
    u8 f = flags();
    if (kind >= 3) {
      f |= 0x40;
      for (std::size_t j = 2; j < sig.size(); ++j)
        if (rng() % wildEvery == 0) sig[j] = 0xDD;
    }
    if (i % 7 == 0 && !defs.firstByte.empty()) {
      // Same first two bytes as an earlier record.
      const auto& other = defs.firstByte[rng() % defs.firstByte.size()].signature;
      sig[0] = other[0];
      sig[1] = other[1];
    }
    defs.firstByte.push_back(record("F" + std::to_string(i), sig, f, byte()));
  }
  return defs;
}

// Puts a record into an object: as it is, with a wildcard position or NOPs filled in, or damaged.
void plantRecord(std::vector<u8>& bytes, std::size_t at, const qdfbuild::Record& r,
                 std::mt19937& rng) {
  std::vector<u8> sig;
  for (std::size_t j = 0; j < r.signature.size(); ++j) {
    u8 b = r.signature[j];
    if ((r.flags & 0x40) && j >= 2 && rng() % 4 == 0) {
      for (u32 n = rng() % 3; n > 0; --n) sig.push_back(0x90);
    }
    if ((r.flags & 0x40) && b == 0xDD) b = static_cast<u8>(rng());
    sig.push_back(b);
  }
  if (rng() % 6 == 0) sig[rng() % sig.size()] ^= 1;
  for (std::size_t j = 0; j < sig.size() && at + j < bytes.size(); ++j) bytes[at + j] = sig[j];
}

// Scans random objects with planted, damaged and overlapping records, near window and object
// ends as well, on every filter path, and compares with the reference matcher.
void agreesWithReference(SignatureEngine& engine, const ReferenceMatcher& reference,
                         const qdfbuild::Definitions& defs, std::mt19937& rng) {
  const std::size_t sizes[] = {3,     17,    100,   4095,  4096,  8192,  12288, 16383, 16384,
                               16385, 20000, 24576, 40000, 40960, 65536, 65537, 99999};
  const u32 engineFlags[] = {0, 0, kScanWholeObject, kScanAllKinds, 0x1, 0x2, 0x4};
  std::size_t found = 0;
  const int kObjects = 600;
  for (int n = 0; n < kObjects; ++n) {
    const std::size_t size = sizes[rng() % std::size(sizes)];
    std::vector<u8> bytes = rng() % 4 ? filler(size, static_cast<u32>(rng()))
                                      : randomBytes(size, static_cast<u32>(rng()));
    u32 type = BINTYPE_DATA;
    if (size > 64 && rng() % 3 == 0) {
      type = BINTYPE_MZ;
      const u32 pages = 1 + rng() % static_cast<u32>(size / 512 + 2);
      bytes[0] = 'M', bytes[1] = 'Z', bytes[2] = 0, bytes[3] = 0;
      bytes[4] = static_cast<u8>(pages), bytes[5] = static_cast<u8>(pages >> 8);
    }
    std::vector<std::size_t> spots = {0, 8192, size - std::min<std::size_t>(size, 8196)};
    if (type == BINTYPE_MZ) spots.push_back(orxGetImageSize(bytes.data()));
    for (u32 k = rng() % 5; k > 0; --k) {
      const bool checksum = rng() % 2;
      const auto& list = checksum ? defs.checksum : defs.firstByte;
      const auto& r = list[rng() % list.size()];
      std::size_t at;
      if (rng() % 2) {
        at = rng() % size;
      } else {
        // Near a window edge or an object end: a few bytes before or after it.
        const std::size_t edge = rng() % 2 ? spots[rng() % spots.size()] : size;
        at = edge - std::min(edge, r.signature.size()) + rng() % 5;
        at = std::min(at + (rng() % 2 ? 0 : rng() % 3), size ? size - 1 : 0);
      }
      if (size) plantRecord(bytes, at, r, rng);
    }
    const u32 objectFlags = rng() % 8 == 0 ? kObjectMemory | kObjectVirtual : 0;
    const u32 flags = engineFlags[rng() % std::size(engineFlags)];
    HeapObject o(bytes, type, objectFlags);
    SCOPED_TRACE("object " + std::to_string(n) + " size " + std::to_string(size));
    std::string name;
    u32 attributes = 0;
    const u32 expected = reference.scan(o.view, flags, &name, &attributes);
    ScanResultBlock r;
    ASSERT_EQ(scan(engine, o, flags, &r), expected);
    if (expected) {
      ++found;
      ASSERT_EQ(std::string(r.data), name);
      ASSERT_EQ(r.attributes, attributes);
    }
  }
  // The objects exercise both outcomes.
  EXPECT_GT(found, kObjects / 5u);
  EXPECT_LT(found, kObjects * 4u / 5);
}

}  // namespace

// Random objects with planted, damaged and overlapping records give the reference matcher's
// result on every filter path, including where records meet window ends and object ends. The
// pair level has few records (byte classes), then more than classes take (groups; the planted
// wildcard records carry NOPs at every offset of their windows).
TEST(SignatureEngine, AgreesWithTheReferenceMatcher) {
  for (const int firstByte : {200, 700}) {
    SCOPED_TRACE(std::to_string(firstByte) + " first-byte records");
    std::mt19937 rng(firstByte == 200 ? 20261214 : 71);
    qdfbuild::Definitions defs = collidingDefinitions(rng, firstByte, firstByte > 200 ? 8 : 5);
    // One checksum record whose array entry does not fit it: it can never be found.
    std::vector<u16> sums;
    for (const auto& r : defs.checksum) sums.push_back(qn::qdf::checksum16(r.signature.data()));
    sums[5] ^= 0x1234;
    SignatureEngine engine;
    ASSERT_EQ(engine.load(buildResource(defs, sums)), 0u);
    EXPECT_EQ(engine.filter().hasGroups(), firstByte > 200);
    agreesWithReference(engine, ReferenceMatcher(defs, sums), defs, rng);
  }
}

// More than 255 records that share a first byte are all kept and found.
TEST(SignatureEngine, ManyRecordsWithOneFirstByte) {
  qdfbuild::Definitions defs;
  for (u32 i = 0; i < 300; ++i) {
    std::vector<u8> sig = randomBytes(12, 100 + i);
    sig[0] = 0x4D;
    defs.firstByte.push_back(record("Many." + std::to_string(i), sig));
  }
  auto l = load(defs);
  EXPECT_EQ(l->engine.virusCount(), 300u);
  for (u32 i : {0u, 255u, 256u, 299u}) {
    HeapObject o(plant(randomBytes(300, 11), 101, defs.firstByte[i].signature));
    ScanResultBlock r;
    ASSERT_EQ(scan(l->engine, o, 0, &r), RC_VIRUS_FOUND) << i;
    EXPECT_EQ(std::string(r.data), "Many." + std::to_string(i));
  }
}

// The list holds at most the engine's records, with both attribute bytes (the second with bit 4
// cleared); a detection carries the same bytes.
TEST(SignatureEngine, ListAndDetectionAttributes) {
  qdfbuild::Definitions defs;
  defs.major = 3;
  defs.minor = 7;
  defs.date = "14.12.2026";
  defs.firstByte.push_back(record("Alpha", kFirstSig, 0x1F, 0x15));
  defs.checksum.push_back(record("A.Name.Of.Exactly.28.Chars.X", kChecksumSig, 0x03, 0x02));
  auto l = load(defs);
  std::vector<SVirusInfo> list(5);
  for (auto& v : list) std::memset(&v, 0xEE, sizeof v);
  EXPECT_EQ(l->engine.listViruses(100, list.data()), 0u);
  EXPECT_STREQ(list[0].name, "Alpha");
  EXPECT_EQ(list[0].attribute1, 0x1F);
  EXPECT_EQ(list[0].attribute2, 0x05);
  EXPECT_STREQ(list[1].name, "A.Name.Of.Exactly.28.Chars.X");
  EXPECT_EQ(list[1].attribute1, 0x03);
  EXPECT_EQ(list[2].attribute1, 0xEE);  // untouched past the engine's two records

  HeapObject o(plant(randomBytes(100, 12), 10, kFirstSig));
  ScanResultBlock r;
  ASSERT_EQ(scan(l->engine, o, 0, &r), RC_VIRUS_FOUND);
  EXPECT_EQ(r.attributes, 0x1Fu | 0x5u << 8);

  EXPECT_EQ(l->engine.dataVersion(), 0x30007u);
  std::tm tm{};
  tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 14, tm.tm_isdst = 0;
  EXPECT_EQ(l->engine.dataTime(), static_cast<u32>(std::mktime(&tm)));
}

// Signatures never lie in plain form in the process's memory; the mask restores when applied
// twice and leaves a trailing partial group alone.
TEST(SignatureEngine, SignaturesStayMasked) {
  auto l = load(twoRecords());
  const auto memory = l->engine.recordMemory();
  for (const auto& sig : {kFirstSig, kChecksumSig}) {
    EXPECT_EQ(std::search(memory.begin(), memory.end(), sig.begin(), sig.begin() + 8),
              memory.end());
  }
  std::vector<u8> sig = randomBytes(11, 13);
  std::vector<u8> masked = sig;
  maskSignature(masked.data(), 11);
  EXPECT_NE(masked, sig);
  EXPECT_TRUE(std::equal(sig.begin() + 8, sig.end(), masked.begin() + 8));
  maskSignature(masked.data(), 11);
  EXPECT_EQ(masked, sig);
}

// A damaged or cut resource is refused with 13 and leaves an engine that finds nothing.
TEST(SignatureEngine, DamagedResourceIsRefused) {
  std::vector<u8> resource;
  ASSERT_EQ(qdfbuild::buildResource(twoRecords(), &resource), "");
  SignatureEngine e;
  ASSERT_EQ(e.load(resource), 0u);
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{40}, std::size_t{300},
                          resource.size() / 2, resource.size() - 1}) {
    EXPECT_EQ(e.load(std::span<const u8>(resource.data(), cut)), 13u) << cut;
  }
  HeapObject o(plant(randomBytes(100, 14), 10, kFirstSig));
  ScanResultBlock r;
  EXPECT_EQ(scan(e, o, 0, &r), 0u);
  EXPECT_EQ(e.virusCount(), 0u);
}

// The default definitions of the build find the anti-virus test file, alone and inside longer
// files, scanned through the driver's mapped object view.
TEST(SignatureEngine, DefaultDefinitionsFindTheTestFile) {
  const char* bin = std::getenv("QN_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::vector<u8> test = eicar();
  ASSERT_EQ(test.size(), 68u);

  TempDir dir;
  {
    // Without a definitions file the engine is not set up and the caller learns why.
    EngineTable none;
    bool missing = false;
    EXPECT_EQ(none.EnginesStart(signatureEngineSetup(dir.file("none.qdf")), &missing), 0u);
    EXPECT_TRUE(missing);
    EXPECT_FALSE(none.hasEngine(kEngineStandard));
  }
  const EngineSetup setup = signatureEngineSetup(std::string(bin) + "/Quarn32.qdf");
  EngineTable table;
  ASSERT_EQ(table.EnginesStart(setup), 0u);
  ASSERT_TRUE(table.hasEngine(kEngineStandard));
  u32 session = 0;
  ASSERT_EQ(table.EngineSessionOpen(&session, 1), 0u);

  std::vector<u8> small = randomBytes(10000, 15);
  std::copy(test.begin(), test.end(), small.begin() + 4097);
  std::vector<u8> large = randomBytes(1 << 20, 16);
  std::copy(test.begin(), test.end(), large.end() - 3001);
  const struct {
    const char* name;
    std::vector<u8> bytes;
    u32 expected;
  } files[] = {
      {"eicar.com", test, RC_VIRUS_FOUND},
      {"inside.bin", small, RC_VIRUS_FOUND},
      {"large.bin", large, RC_VIRUS_FOUND},
      {"clean.bin", randomBytes(10000, 17), 0},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    writeFile(dir.file(f.name), f.bytes);
    ScanResultBlock r;
    EXPECT_EQ(scandriver::scanFile(table, session, dir.file(f.name), 0, &r), f.expected);
    if (f.expected) {
      EXPECT_STREQ(r.data, "EICAR-Test-File");
    }
  }
  EXPECT_EQ(table.EngineSessionClose(session), 0u);
  table.EnginesStop();
  signatureEngineSetDefinitionsFile("");
}
