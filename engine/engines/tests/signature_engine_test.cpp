#include "engine/engines/signature_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench/scan_driver.h"
#include "engine/engines/tests/engine_test_util.h"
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

u32 scan(const SignatureEngine& e, const HeapObject& o, u32 flags, ScanResultBlock* r) {
  *r = ScanResultBlock{};
  return e.scan(o.view, r, flags);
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
// bytes of a page-multiple object) and, for images, before the image's end.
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
      {&data8192, BINTYPE_DATA, 8188 - n, true},
      {&data8192, BINTYPE_DATA, 8188 - n + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.bytes->size()) + " at " + std::to_string(c.at));
    HeapObject o(plant(*c.bytes, c.at, kFirstSig), c.type);
    ScanResultBlock r;
    EXPECT_EQ(scan(l->engine, o, 0, &r), c.found ? RC_VIRUS_FOUND : 0u);
  }
  // The whole-object flag scans everything but the page-multiple margin.
  HeapObject middle(plant(data40960, 20000, kFirstSig));
  ScanResultBlock r;
  EXPECT_EQ(scan(l->engine, middle, 0, &r), 0u);
  EXPECT_EQ(scan(l->engine, middle, kScanWholeObject, &r), RC_VIRUS_FOUND);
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
