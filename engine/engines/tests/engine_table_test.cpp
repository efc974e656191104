/*
 * Drives the engine table with scripted engines and checks what it passes on, stores and returns.
 * Each slot has a global record that sets the results its callbacks give and counts the calls
 * reaching it; tests script the records, call the table and compare both sides. Most tests follow
 * the order the table needs: start the engines, open a session, scan, close the session. The last
 * test uses the real signature engine instead, with scanning threads running against one that
 * keeps masking the records.
 */
#include "engine/engines/engine_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "engine/engines/signature_engine.h"
#include "engine/engines/tests/engine_test_util.h"
#include "protocol/result_codes.h"

using namespace enginetest;

namespace {

// Scriptable fake engines, one per slot.
struct Fake {
  // The result fields are handed back as they are by the callbacks; with the defaults every engine
  // succeeds and finds nothing.
  u32 initResult = 0;
  u32 openResult = 0;
  u32 scanResult = 0;
  bool scanThrows = false;
  u32 countResult = 0;
  u32 count = 0;
  int closes = 0, sessionCloses = 0, toggles = 0, scans = 0, repairs = 0;
};
Fake gFake[kEngineSlots];

// S is fixed at compile time, so the callbacks need no captures and still reach their own slot's
// record in gFake.
template <int S>
EngineOps fakeOps() {
  EngineOps ops;
  ops.EngineInit = [] { return gFake[S].initResult; };
  ops.EngineClose = [] {
    ++gFake[S].closes;
    return u32{0};
  };
  // The handle carries the slot number, slot 3 giving 103, so the close and scan callbacks can
  // tell when the table mixes up two engines' handles. It is written even when the scripted result
  // is a failure.
  ops.EngineOpenSession = [](EngineHandle* h) {
    *h = 100 + S;
    return gFake[S].openResult;
  };
  ops.EngineCloseSession = [](EngineHandle h) {
    EXPECT_EQ(h, EngineHandle{100 + S});
    ++gFake[S].sessionCloses;
    return u32{0};
  };
  ops.EngineToggleMask = [] {
    ++gFake[S].toggles;
    return u32{0};
  };
  // The call is counted before the throw, and scanThrows takes precedence over scanResult.
  ops.EngineScan = [](const ObjectView&, ScanResultBlock*, EngineHandle h, u32) -> u32 {
    EXPECT_EQ(h, EngineHandle{100 + S});
    ++gFake[S].scans;
    if (gFake[S].scanThrows) throw std::runtime_error("engine fault");
    return gFake[S].scanResult;
  };
  ops.EngineRepair = [](ScanObject*, RepairRequest*) {
    ++gFake[S].repairs;
    return u32{0};
  };
  // The count is written even along with a failing result, so the caller has to go by the result
  // and not by the number.
  ops.EngineGetVirusCount = [](u32* n) {
    *n = gFake[S].count;
    return gFake[S].countResult;
  };
  // Writes exactly as many entries as asked for and knows nothing of the array's size, so the
  // limit has to come from the table. Only attribute1 is filled here.
  ops.EngineListViruses = [](u32 count, SVirusInfo* out) {
    for (u32 i = 0; i < count; ++i) out[i].attribute1 = static_cast<u8>(S);
    return u32{0};
  };
  return ops;
}

// Setups hold pointers to these entries, so they live as long as the program.
const EngineOps kOps[kEngineSlots] = {fakeOps<0>(), fakeOps<1>(), fakeOps<2>(),
                                      fakeOps<3>(), fakeOps<4>(), fakeOps<5>()};

// Offers an engine for every slot, slot 4 included, so a slot that stays empty was left out by the
// table. The flag is captured by value because the callback outlives this call.
EngineSetup fakeSetup(bool definitions = true, bool skipIntegrity = false) {
  EngineSetup s;
  for (u32 i = 0; i < kEngineSlots; ++i) s.engines[i] = &kOps[i];
  s.definitionsPresent = [definitions] { return definitions; };
  s.skipIntegrity = skipIntegrity;
  return s;
}

class EngineTableTest : public ::testing::Test {
 protected:
  // The records are global and keep their counts from one test to the next. Some tests also call
  // this inside a loop, which clears the fakes but leaves the table and its sessions alone.
  void SetUp() override {
    for (auto& f : gFake) f = Fake{};
  }
  EngineTable table;
};

// Bit i stands for slot i: with slots 0, 1, 2, 3 and 5 filled the result is 1 + 2 + 4 + 8 + 32 =
// 0x2F.
u32 slotMask(const EngineTable& t) {
  u32 m = 0;
  for (u32 i = 0; i < kEngineSlots; ++i) m |= t.hasEngine(i) ? 1u << i : 0;
  return m;
}

}  // namespace

TEST_F(EngineTableTest, StartFillsTheSlots) {
  // Against the full 0x2F, missing definitions leave only slot 3 (0x08), skipping integrity
  // removes just that slot (0x27), both together leave nothing, and a failure in slot 1 clears bit
  // 1 (0x2D).
  const struct {
    bool definitions;
    bool skipIntegrity;
    int failingSlot;
    u32 slots;
  } cases[] = {
      {true, false, -1, 0x2F},  // slot 4 always stays empty
      {false, false, -1, 0x08}, {true, true, -1, 0x27},
      {false, true, -1, 0x00},  {true, false, 1, 0x2D},  // a failed set-up empties the slot
  };
  for (const auto& c : cases) {
    SetUp();
    if (c.failingSlot >= 0) gFake[c.failingSlot].initResult = 2;
    EngineSetup setup = fakeSetup(c.definitions, c.skipIntegrity);
    std::vector<std::pair<std::string, u32>> log;
    setup.initLog = [&](const char* name, u32 rc) { log.emplace_back(name, rc); };
    bool missing = false;
    // The start succeeds even when an engine fails to set up or definitions are missing; the
    // latter is reported through the flag alone.
    EXPECT_EQ(table.EnginesStart(setup, &missing), 0u);
    EXPECT_EQ(missing, !c.definitions);
    EXPECT_EQ(slotMask(table), c.slots);
    // Slot 4 is not logged, so entry 4 belongs to slot 5. A failed engine still gets its entry,
    // with its result.
    if (c.definitions && !c.skipIntegrity) {
      ASSERT_EQ(log.size(), 5u);
      EXPECT_EQ(log[0].first, "Standard viruses Engine");
      EXPECT_EQ(log[1].second, c.failingSlot == 1 ? 2u : 0u);
      EXPECT_EQ(log[4].first, "VBA viruses Engine");
    }
    table.EnginesStop();
    EXPECT_EQ(slotMask(table), 0u);
    // An engine that was never set up must not be closed either.
    EXPECT_EQ(gFake[0].closes, c.definitions ? 1 : 0);
  }
}

// Result rules of the fan-out: 0 and "not for this engine" go on, "no decision" counts as 0,
// anything else ends it; an engine's exception becomes RC_EXCEPTION.
TEST_F(EngineTableTest, FanOutResultRules) {
  const u32 X = 0xFFFFFFFF;  // the engine throws
  const u32 N = RC_NOT_FOR_ENGINE;
  // In the second case slot 0's "no decision" is stored as 0, slot 1's answer is kept, and slot
  // 3's find ends the scan, so slot 5 is never asked.
  const struct {
    u32 results[kEngineSlots];
    u32 expected;
    u32 stored[kEngineSlots];
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, 0, {0, 0, 0, 0, N, 0}},
      {{RC_NO_DECISION, N, 0, RC_VIRUS_FOUND, 0, 0},
       RC_VIRUS_FOUND,
       {0, N, 0, RC_VIRUS_FOUND, N, N}},
      {{0, RC_CHANGED, 0, 0, 0, 0}, RC_CHANGED, {0, RC_CHANGED, N, N, N, N}},
      {{X, 0, 0, 0, 0, 0}, RC_EXCEPTION, {RC_EXCEPTION, N, N, N, N, N}},
      {{0, 0, 5, 0, 0, 0}, 5u, {0, 0, 5, N, N, N}},
  };
  ASSERT_EQ(table.EnginesStart(fakeSetup()), 0u);
  u32 session = 0;
  ASSERT_EQ(table.EngineSessionOpen(&session, 0x3F), 0u);
  for (const auto& c : cases) {
    for (u32 i = 0; i < kEngineSlots; ++i) {
      gFake[i].scanThrows = c.results[i] == X;
      gFake[i].scanResult = c.results[i];
    }
    ScanResultBlock r;
    // Filled beforehand so that slots the fan-out never reaches can be recognised by their
    // unchanged value.
    for (u32& v : r.engineResults) v = N;
    EXPECT_EQ(table.EnginesScanObject(ObjectView{}, &r, session, 0), c.expected);
    for (u32 i = 0; i < kEngineSlots; ++i) EXPECT_EQ(r.engineResults[i], c.stored[i]) << i;
  }
  // Unknown sessions and sessions without handles.
  ScanResultBlock r;
  EXPECT_EQ(table.EnginesScanObject(ObjectView{}, &r, session + 1, 0), 87u);
  u32 none = 0;
  ASSERT_EQ(table.EngineSessionOpen(&none, 0x10), 0u);  // emulation slot only: no handles
  // Every fake would now report a virus, so a result of 0 shows that no engine was called.
  for (auto& f : gFake) f.scanResult = RC_VIRUS_FOUND;
  EXPECT_EQ(table.EnginesScanObject(ObjectView{}, &r, none, 0), 0u);
}

// With the compound-only flag the macro and VBA engines see compound documents only.
TEST_F(EngineTableTest, CompoundOnlyFlagSkipsMacroEngines) {
  ASSERT_EQ(table.EnginesStart(fakeSetup()), 0u);
  u32 session = 0;
  ASSERT_EQ(table.EngineSessionOpen(&session, 0x3F), 0u);
  // The last type has a further bit set beside the compound one, so the table cannot simply
  // compare for equality.
  for (u32 type : {BINTYPE_DATA, BINTYPE_COMPOUND, BINTYPE_COMPOUND | BINTYPE_BY_NAME}) {
    SetUp();
    ObjectView o;
    o.binaryType = type;
    ScanResultBlock r;
    EXPECT_EQ(table.EnginesScanObject(o, &r, session, kEngineFlagCompoundOnlyMacro), 0u);
    const bool called = type != BINTYPE_DATA;
    EXPECT_EQ(gFake[2].scans, called ? 1 : 0);
    EXPECT_EQ(gFake[5].scans, called ? 1 : 0);
    EXPECT_EQ(r.engineResults[2], called ? 0u : RC_NOT_FOR_ENGINE);
    EXPECT_EQ(gFake[0].scans, 1);
  }
}

TEST_F(EngineTableTest, SessionOpenAndClose) {
  ASSERT_EQ(table.EnginesStart(fakeSetup()), 0u);
  // Slots are opened in ascending order, so a failure in slot 3 comes after 0, 1 and 2 have
  // handles and before slot 5 is tried.
  gFake[3].openResult = 8;
  u32 number = 77;
  EXPECT_EQ(table.EngineSessionOpen(&number, 0x3F), 8u);
  // A failed open overwrites the caller's old 77 with 0, which is not a valid session number.
  EXPECT_EQ(number, 0u);
  // The handles of the lower slots were closed again, nothing was recorded or toggled.
  EXPECT_EQ(gFake[0].sessionCloses + gFake[1].sessionCloses + gFake[2].sessionCloses, 3);
  EXPECT_EQ(gFake[5].sessionCloses, 0);
  EXPECT_EQ(table.sessionCount(), 0u);
  EXPECT_EQ(gFake[0].toggles, 0);
  gFake[3].openResult = 0;
  ASSERT_EQ(table.EngineSessionOpen(&number, 0x21), 0u);
  EXPECT_EQ(number, 2u);  // the failed attempt used number 1
  EXPECT_EQ(table.EngineSessionClose(number + 1), 87u);
  EXPECT_EQ(table.EngineSessionClose(0), 87u);
  EXPECT_EQ(table.EngineSessionClose(number), 0u);
  EXPECT_EQ(gFake[5].sessionCloses, 1);
  EXPECT_EQ(gFake[1].sessionCloses, 1);  // only from the failed attempt
  EXPECT_EQ(table.EngineSessionClose(number), 87u);
}

// The first session unmasks, the last one masks again; memory reads mask for their duration,
// overlapping reads toggle once each way, and afterwards the hold keeps the records unmasked.
TEST_F(EngineTableTest, MaskingProtocol) {
  ASSERT_EQ(table.EnginesStart(fakeSetup()), 0u);
  // The count of slot 0 stands for the masking state: each change of state adds one.
  int& toggles = gFake[0].toggles;
  u32 a = 0, b = 0;
  ASSERT_EQ(table.EngineSessionOpen(&a, 1), 0u);
  EXPECT_TRUE(table.unmasked());
  ASSERT_EQ(table.EngineSessionOpen(&b, 1), 0u);
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(table.EngineSessionClose(a), 0u);
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(table.EngineSessionClose(b), 0u);
  EXPECT_EQ(toggles, 2);
  EXPECT_FALSE(table.unmasked());
  ScanResultBlock r;
  EXPECT_EQ(table.EnginesScanObject(ObjectView{}, &r, a, 0), 87u);  // masked: no session open

  ASSERT_EQ(table.EngineSessionOpen(&a, 1), 0u);
  EXPECT_EQ(toggles, 3);
  {
    MemoryReadMaskGuard outer(table);
    EXPECT_FALSE(table.unmasked());
    {
      MemoryReadMaskGuard inner(table);
      EXPECT_FALSE(table.unmasked());
    }
    EXPECT_FALSE(table.unmasked());                 // the outer read still runs
    ASSERT_EQ(table.EngineSessionOpen(&b, 1), 0u);  // held: no toggle
    EXPECT_FALSE(table.unmasked());
  }
  // The count was 3 before the reads; the outer one masks (4) and its end unmasks (5), while the
  // inner read and the session opened meanwhile add nothing.
  EXPECT_EQ(toggles, 5);
  EXPECT_TRUE(table.unmasked());
  EXPECT_TRUE(table.held());
  EXPECT_EQ(table.EngineSessionClose(b), 0u);
  EXPECT_EQ(table.EngineSessionClose(a), 0u);
  EXPECT_TRUE(table.unmasked());  // held: the last close leaves the records unmasked
  EXPECT_EQ(toggles, 5);
  EXPECT_EQ(table.EngineMaskControl(false, false), 0u);  // ignored while held
  EXPECT_TRUE(table.unmasked());

  // A scan that finds the state masked and held waits for the read to end and releases the hold.
  ASSERT_EQ(table.EngineSessionOpen(&a, 1), 0u);
  // Starts at a value the scan does not return here, so a 1 means that it has not finished.
  std::atomic<u32> scanResult{1};
  std::thread scanner;
  {
    // The thread is joined only after this scope: the scan waits for the read to end, so joining
    // inside would block forever.
    MemoryReadMaskGuard read(table);
    scanner = std::thread([&] { scanResult = table.EnginesScanObject(ObjectView{}, &r, a, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(scanResult.load(), 1u);
  }
  scanner.join();
  EXPECT_EQ(scanResult.load(), 0u);
  EXPECT_FALSE(table.held());
  EXPECT_EQ(table.EngineSessionClose(a), 0u);
  EXPECT_FALSE(table.unmasked());
  // Three more since the 5 above: the read masks (6), its end unmasks (7), and the last close
  // masks again (8) because the hold is gone.
  EXPECT_EQ(toggles, 8);
}

TEST_F(EngineTableTest, VirusCountAndList) {
  gFake[0].count = 2;
  gFake[1].count = 4;
  gFake[1].countResult = 5;  // cannot count: lists nothing either
  gFake[2].count = 3;
  gFake[5].count = 1;
  ASSERT_EQ(table.EnginesStart(fakeSetup()), 0u);
  u32 total = 0;
  EXPECT_EQ(table.EnginesVirusCount(&total), 0u);
  // 2 + 3 + 1 from slots 0, 2 and 5; the 4 of slot 1 is left out because its call failed.
  EXPECT_EQ(total, 6u);
  std::vector<SVirusInfo> list(total + 1);
  u32 filled = 0;
  EXPECT_EQ(table.EnginesListViruses(list.data(), total, &filled), 0u);
  EXPECT_EQ(filled, 6u);
  // Entries come in slot order, and the index starts again from 0 for each engine.
  const u32 engines[] = {0, 0, 2, 2, 2, 5};
  const u32 indexes[] = {0, 1, 0, 1, 2, 0};
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_EQ(list[i].engine, engines[i]);
    EXPECT_EQ(list[i].index, indexes[i]);
    EXPECT_EQ(list[i].attribute1, engines[i]);
  }
  // An engine whose count grew meanwhile never writes past the caller's array.
  gFake[5].count = 10;
  EXPECT_EQ(table.EnginesListViruses(list.data(), total, &filled), 0u);
  EXPECT_EQ(filled, 6u);
}

TEST_F(EngineTableTest, Forwarders) {
  ASSERT_EQ(table.EnginesStart(fakeSetup(false, true)), 0u);  // nothing set up
  u32 v = 0;
  EXPECT_EQ(table.EnginesDataTime(&v), 50u);
  EXPECT_EQ(table.EnginesDataVersion(&v), 50u);
  EXPECT_EQ(table.EnginesDbSize(&v), 50u);
  EXPECT_EQ(table.EnginesIgnoreChange("x"), 50u);
  EXPECT_EQ(table.EnginesAcceptChange("x"), 50u);
  EXPECT_FALSE(table.EnginesIsKnown("x"));
  EXPECT_EQ(table.EnginesRepair(nullptr, nullptr, 2), 50u);
  table.EnginesStop();

  ASSERT_EQ(table.EnginesStart(fakeSetup()), 0u);
  EXPECT_EQ(table.EnginesRepair(nullptr, nullptr, 2), 0u);
  EXPECT_EQ(table.EnginesRepair(nullptr, nullptr, 5), 0u);  // other engines: integrity engine
  EXPECT_EQ(table.EnginesRepair(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(table.EnginesRepair(nullptr, nullptr, 0x20002), 0u);  // segment 2 of the macro engine
  // Slot 2 gets the calls for 2 and 0x20002, whose low 16 bits are 2; slot 3 gets those for 5 and
  // 0.
  EXPECT_EQ(gFake[2].repairs, 2);
  EXPECT_EQ(gFake[3].repairs, 2);
  u32 session = 0;
  ASSERT_EQ(table.EngineSessionOpen(&session, 0x08), 0u);
  char list[260];
  EXPECT_EQ(table.EnginesScanDeleted("/", session, list, nullptr, nullptr), 50u);  // no entry
  // An unknown session gives 87 and not 50, so the session is checked before the engine's missing
  // entry.
  EXPECT_EQ(table.EnginesScanDeleted("/", session + 1, list, nullptr, nullptr), 87u);
}

// Scans from several threads keep finding the signature while sessions open and close and memory
// reads mask and unmask the records. Also built under ThreadSanitizer (see README.md).
TEST(EngineTableConcurrency, ScansDuringMaskingToggles) {
  TempDir dir;
  qdfbuild::Definitions defs;
  const std::vector<u8> first = hex("4a7be2191c05d3aa6e0f8812c4b7d951");
  const std::vector<u8> sum = hex("e3a1055c9b7f20d46a18cc3e01f7b2849d6e53a0c7112f88");
  defs.firstByte.push_back(record("First.A", first));
  defs.checksum.push_back(record("Checksum.B", sum));
  const EngineSetup setup = signatureEngineSetup(writeDefinitions(dir, defs));
  EngineTable table;
  ASSERT_EQ(table.EnginesStart(setup), 0u);

  std::vector<u8> bytes = randomBytes(20000, 21);
  // The 24 bytes lie at 15001 to 15024, well inside the object, so each scan has to find this
  // record and report its name.
  std::copy(sum.begin(), sum.end(), bytes.begin() + 15001);
  HeapObject object(bytes);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> scanners;
  for (int t = 0; t < 4; ++t) {
    scanners.emplace_back([&] {
      u32 session = 0;
      if (table.EngineSessionOpen(&session, 1) != 0) {
        // Threads count failures in an atomic, which the main thread checks once after all have
        // been joined.
        ++wrong;
        return;
      }
      for (int i = 0; i < 300; ++i) {
        ScanResultBlock r;
        if (table.EnginesScanObject(object.view, &r, session, kScanWholeObject) != RC_VIRUS_FOUND ||
            std::string(r.data) != "Checksum.B")
          ++wrong;
      }
      table.EngineSessionClose(session);
    });
  }
  std::thread toggler([&] {
    while (!stop) {
      // The session is opened while the read is masking, so this keeps exercising the held state
      // against the running scans.
      MemoryReadMaskGuard read(table);
      u32 s = 0;
      if (table.EngineSessionOpen(&s, 1) == 0) table.EngineSessionClose(s);
    }
  });
  // Stop is set only after the scanners are done, so masking goes on for as long as any of them
  // scans.
  for (auto& t : scanners) t.join();
  stop = true;
  toggler.join();
  EXPECT_EQ(wrong.load(), 0);
  table.EnginesStop();
  signatureEngineSetDefinitionsFile("");
}
