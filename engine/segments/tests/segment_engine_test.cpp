/*
 * Runs the polymorphic and macro engines on small assembled test segments. Each test describes its
 * segments as Seg values; the fixture turns them into definitions source, has the builder write a
 * file, points both engines at it and calls EngineInit. Objects are then scanned through engine
 * sessions, or repaired as files on disk, and return codes, detection names and file contents are
 * compared. The definitions path and the limits are shared by the engines, so a test sets them
 * before the calls that depend on them.
 */
#include "engine/segments/segment_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/scratch_dir.h"
#include "engine/info/repair_request.h"
#include "engine/scan/tests/scan_test_env.h"
#include "protocol/result_codes.h"
#include "tools/qdfbuild/qdf_source.h"

namespace {

using namespace qn::seg;

// The two bytes differ, so a wrong byte order shows: the block stores 0x23 and then 0x01, and a
// swapped read would give 0x2301.
constexpr u16 kAttributes = 0x0123;

// The loop variable is unsigned because a plain char of 0x80 or more may be negative and would
// index before the digit table. "OK" becomes "4f4b".
std::string hexOf(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {d[c >> 4], d[c & 15]};
  return out;
}

// A segment's data block: the parameter record's room, the name list, the detection record at
// 128 and "OK" at 200 (what the test segments expect).
std::string dataPart(const std::vector<std::string>& names, const std::string& detection) {
  // The name list starts at offset 32 with two 0xFF bytes and ends with four. Each entry is two
  // attribute bytes, the name and four zero bytes, so "Poly.A" takes 12.
  std::string d(32, '\0');
  d += "\xFF\xFF";
  for (const std::string& n : names) d += std::string("\x07\x21", 2) + n + std::string(4, '\0');
  d += "\xFF\xFF\xFF\xFF";
  // This pads the list up to the detection record, but would also cut a longer one: markers and
  // entries together must fit in the 96 bytes from 32 to 128.
  d.resize(128, '\0');
  d += std::string{static_cast<char>(kAttributes & 0xFF), static_cast<char>(kAttributes >> 8)};
  // The name and its zero byte must fit between 130 and 200, or the next resize cuts them; that
  // leaves 69 characters.
  d += detection + '\0';
  d.resize(200, '\0');
  d += "OK";
  d.resize(256, '\0');
  return d;
}

struct Seg {
  std::string code;  // name of the assembled test segment
  std::vector<std::string> names = {};
  std::string detection = "Test.Found";
};

// The view only points into the string, so the string must stay alive and unchanged until the scan
// has returned.
ObjectView viewOf(const std::string& bytes, u32 objectFlags = 0, u32 entry = 0xFFFFFFFFu) {
  ObjectView v;
  v.viewBase = reinterpret_cast<const u8*>(bytes.data());
  v.viewEnd = v.viewBase + bytes.size();
  v.objectFlags = objectFlags;
  v.imageEntry = entry;
  return v;
}

class Segments : public scantest::ScanEnv {
 protected:
  // Both engines are closed whichever of them the test used, and the default limits are put back,
  // since a short limit left from one test would end the segments of the next.
  void TearDown() override {
    polymorphicEngineOps().EngineClose();
    macroEngineOps().EngineClose();
    setSegmentLimits({});
    ScanEnv::TearDown();
  }

  // Definitions with these triples and pairs, written by the definitions builder.
  std::string definitions(const std::vector<Seg>& triples, const std::vector<Seg>& pairs) {
    std::string source = "version 1 0\n";
    for (const Seg& s : triples)
      source += "triple " + hexOf(dataPart(s.names, s.detection)) + " - @" + s.code + ".bin\n";
    for (const Seg& s : pairs)
      source += "pair " + hexOf(dataPart(s.names, s.detection)) + " @" + s.code + ".bin\n";
    qdfbuild::Definitions defs;
    EXPECT_EQ(qdfbuild::parseSource(source, QN_TEST_SEGMENTS_DIR, &defs), "");
    // The counter gives each set of definitions its own file, so a test that loads several never
    // writes over an earlier one.
    const std::string path = dir / ("defs" + std::to_string(++count_) + ".qdf");
    EXPECT_EQ(qdfbuild::writeDefinitionsFile(defs, path), "");
    segmentEnginesSetDefinitionsFile(path);
    return path;
  }
  // Polymorphic engine over file segments 0 and 1 and the boot segment.
  void polymorphic(const Seg& file0, const Seg& file1, const Seg& boot) {
    definitions({file0, file1}, {boot});
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
    // the failure recorded.
    ASSERT_EQ(polymorphicEngineOps().EngineInit(), 0u);
  }
  // Macro engine over three segments (triples 2-4 of the definitions).
  void macro(const Seg& s0, const Seg& s1, const Seg& s2) {
    // The first two triples belong to the polymorphic engine. Fillers take their places so that s0
    // lands at index 2, where the macro engine's segments begin.
    const Seg none{"nothing"};
    definitions({none, none, s0, s1, s2}, {none});
    ASSERT_EQ(macroEngineOps().EngineInit(), 0u);
  }
  // Each call opens a session of its own, so nothing a segment stores in its data block carries
  // over to the next scan. The result is reset first, so a name or number left from an earlier
  // scan cannot satisfy a check.
  u32 scan(const EngineOps& ops, const ObjectView& v, u32 flags = 0) {
    EngineHandle h = 0;
    EXPECT_EQ(ops.EngineOpenSession(&h), 0u);
    result = ScanResultBlock{};
    const u32 rc = ops.EngineScan(v, &result, h, flags);
    ops.EngineCloseSession(h);
    return rc;
  }

  qntest::ScratchDir dir;
  int count_ = 0;
  ScanResultBlock result;
};

// The upper half of an engine number is the segment's index, counted from 0: 0x10002 names file
// segment 1 and 0x20002 the boot segment, which follows the two file segments. A scan that finds
// nothing leaves -1 and an empty name.
TEST_F(Segments, PolymorphicScansAndEngineNumbers) {
  polymorphic({"nothing", {"Poly.A", "Poly.B"}}, {"find", {"Poly.C"}, "Test.Evil"},
              {"boot", {}, "Test.Boot"});
  const EngineOps& ops = polymorphicEngineOps();
  const std::string evil = "EVIL and more", boot = "BOOT sector", clean = "nothing here";
  struct Case {
    const char* what;
    const std::string& bytes;
    u32 objectFlags, flags;
    u32 rc;
    i32 engine;
    const char* name;
  } cases[] = {
      {"file segment 1 finds it", evil, 0, 0, RC_VIRUS_FOUND, 0x10002, "Test.Evil"},
      {"clean file", clean, 0, 0, 0, -1, ""},
      {"boot sector: only the boot segment", boot, kObjectBoot, 0, RC_VIRUS_FOUND, 0x20002,
       "Test.Boot"},
      {"boot sector: file segments not run", evil, kObjectBoot, 0, 0, -1, ""},
      {"master boot record with all kinds: files first", evil, kObjectMbr, 0x40000,
       RC_VIRUS_FOUND, 0x10002, "Test.Evil"},
      {"file with all kinds: the boot segment after the files", boot, 0, 0x40000, RC_VIRUS_FOUND,
       0x20002, "Test.Boot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scan(ops, viewOf(c.bytes, c.objectFlags), c.flags), c.rc);
    EXPECT_EQ(result.engine, c.engine);
    EXPECT_STREQ(result.data, c.name);
    if (c.rc == RC_VIRUS_FOUND) EXPECT_EQ(result.attributes, kAttributes);
  }
  // The start position is the object's entry offset.
  const std::string later = "xxxxEVIL";
  // "EVIL" stands at offset 4 and is found only when the entry says so. The second scan gives no
  // entry and finds nothing, which shows that the segment looks at its start position and does not
  // search the object.
  EXPECT_EQ(scan(ops, viewOf(later, 0, 4)), RC_VIRUS_FOUND);
  EXPECT_EQ(scan(ops, viewOf(later)), 0u);

  u32 count = 0;
  ASSERT_EQ(ops.EngineGetVirusCount(&count), 0u);
  // This has to be an ASSERT, as the array below has room for exactly three entries. The names
  // follow segment order: two from file segment 0, then one from file segment 1.
  ASSERT_EQ(count, 3u);
  SVirusInfo list[3] = {};
  ASSERT_EQ(ops.EngineListViruses(3, list), 0u);
  EXPECT_STREQ(list[0].name, "Poly.A");
  EXPECT_STREQ(list[2].name, "Poly.C");
  EXPECT_EQ(list[2].attribute1, 0x07);
  EXPECT_EQ(list[2].attribute2, 0x21);
}

TEST_F(Segments, FaultsLimitsAndUnreadableObjects) {
  // The time limit is set far higher than 200000 instructions should need, so that the looping
  // segment is ended by the instruction count and not by the clock.
  setSegmentLimits({200000, 30'000'000});
  const std::string bytes = "some object";
  struct Case {
    const char* code;
    bool macroEngine;
    u32 objectFlags;
    u32 rc;
  } cases[] = {
      {"fault", false, 0, RC_SEGMENT_EXCEPTION},
      {"loop", false, 0, RC_SEGMENT_EXCEPTION},  // instruction limit
      {"stray", false, 0, RC_SEGMENT_EXCEPTION},
      {"badrecord", false, 0, RC_SEGMENT_EXCEPTION},
      {"unreadable", false, 0, RC_SEGMENT_UNREADABLE},
      {"fault", false, kObjectBoot, RC_BOOT_SEGMENT_EXCEPTION},
      {"unreadable", false, kObjectBoot, RC_BOOT_SEGMENT_UNREADABLE},
      {"unreadable", true, 0, RC_DOCUMENT_UNREADABLE},
      {"fault", true, 0, RC_EXCEPTION},
      {"loop", true, 0, RC_EXCEPTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + (c.macroEngine ? " macro" : " polymorphic") +
                 (c.objectFlags ? " boot" : ""));
    if (c.macroEngine) {
      macro({c.code}, {"nothing"}, {"nothing"});
      EXPECT_EQ(scan(macroEngineOps(), viewOf(bytes, c.objectFlags)), c.rc);
      macroEngineOps().EngineClose();
    } else {
      // The segment under test goes into the boot slot or the first file slot, depending on the
      // object. The other slots hold "nothing", so the return code can come only from the segment
      // under test.
      const Seg code{c.code}, none{"nothing"};
      if (c.objectFlags)
        polymorphic(none, none, code);
      else
        polymorphic(code, none, none);
      EXPECT_EQ(scan(polymorphicEngineOps(), viewOf(bytes, c.objectFlags)), c.rc);
      polymorphicEngineOps().EngineClose();
    }
  }
  // The time limit ends a loop too.
  setSegmentLimits({0, 200'000});
  // Here the instruction count is 0 and the time is 200 milliseconds, so the clock is what has to
  // end the loop.
  macro({"loop"}, {"nothing"}, {"nothing"});
  EXPECT_EQ(scan(macroEngineOps(), viewOf(bytes)), RC_EXCEPTION);
  // Boot sectors are left to the polymorphic engine unless all kinds are asked for.
  macro({"unreadable"}, {"nothing"}, {"nothing"});
  // This segment returns an error whenever it runs, so 0 proves it was skipped. The engine was not
  // closed after the looping segment, so the next check also needs EngineInit to have replaced
  // that one: the old segment would give RC_EXCEPTION.
  EXPECT_EQ(scan(macroEngineOps(), viewOf(bytes, kObjectBoot)), 0u);
  EXPECT_EQ(scan(macroEngineOps(), viewOf(bytes, kObjectBoot), 0x40000), RC_DOCUMENT_UNREADABLE);
}

TEST_F(Segments, EachSessionHasItsOwnData) {
  // The counter segment reports on the second call that sees the same data block. With the calls
  // interleaved as a, b, a, a, b, a block shared by the sessions would already report on b's first
  // scan.
  macro({"nothing"}, {"counter", {}, "Test.Second"}, {"nothing"});
  const EngineOps& ops = macroEngineOps();
  EngineHandle a = 0, b = 0;
  ASSERT_EQ(ops.EngineOpenSession(&a), 0u);
  ASSERT_EQ(ops.EngineOpenSession(&b), 0u);
  const std::string bytes = "object";
  ScanResultBlock r;
  EXPECT_EQ(ops.EngineScan(viewOf(bytes), &r, a, 0), 0u);
  EXPECT_EQ(ops.EngineScan(viewOf(bytes), &r, b, 0), 0u);
  EXPECT_EQ(ops.EngineScan(viewOf(bytes), &r, a, 0), RC_VIRUS_FOUND);  // a's second call
  EXPECT_EQ(r.engine, 0x10002);
  EXPECT_STREQ(r.data, "Test.Second");
  EXPECT_EQ(ops.EngineScan(viewOf(bytes), &r, a, 0), 0u);
  EXPECT_EQ(ops.EngineScan(viewOf(bytes), &r, b, 0), RC_VIRUS_FOUND);  // b's second call
  ops.EngineCloseSession(a);
  ops.EngineCloseSession(b);
}

// A Word document with a macro storage (flags 0x100: encrypted).
std::string wordDocument(const std::string& scratch, u16 flags) {
  // The document is built by a short Python script on top of make_compound from the ole tests. Its
  // arguments are that folder, the output path and the flags, which go little-endian into the word
  // at offset 10 of the WordDocument stream.
  const std::string script = scratch + "/word.py";
  scantest::writeBytes(
      script,
      "import sys, struct\n"
      "sys.path.insert(0, sys.argv[1])\n"
      "from make_compound import build\n"
      "fib = bytearray(1024)\n"
      "struct.pack_into('<HH', fib, 0, 0xA5EC, 0)\n"
      "struct.pack_into('<H', fib, 10, int(sys.argv[3]))\n"
      "open(sys.argv[2], 'wb').write(build({'WordDocument': bytes(fib), "
      "'Macros/VBA/dir': b'm' * 100, 'Data': b'd'}))\n");
  const std::string out = scratch + "/word.doc";
  int status = -1;
  // Error output is captured as well, so a failing script shows its Python message in the check
  // below.
  const std::string log = qntest::runCapture("/usr/bin/python3 " + script + " " +
                                                 scantest::sourceDir() + "/engine/ole/tests " +
                                                 out + " " + std::to_string(flags) + " 2>&1",
                                             &status);
  EXPECT_EQ(status, 0) << log;
  return scantest::readBytes(out);
}

TEST_F(Segments, MacroRepairs) {
  macro({"repair", {}, "Test.WriteRefused"}, {"nothing"}, {"nothing"});
  const EngineOps& ops = macroEngineOps();
  // Scans see the object read-only: the segment's write is refused.
  const std::string bytes = "0123456789";
  EXPECT_EQ(scan(ops, viewOf(bytes)), RC_VIRUS_FOUND);
  EXPECT_STREQ(result.data, "Test.WriteRefused");

  globalServerCfg->dwMinTestFileSize = 0;  // the small test objects are repaired too
  // The request is taken by value because EngineRepair gets a pointer to it, which keeps the table
  // entry as written. The object is cleared before the caller reads the file back.
  auto repair = [&](const std::string& path, RepairRequest request) {
    ScanObject o;
    EXPECT_EQ(ScanObjectFill(&o, path.c_str(), false, 0, 0, false, false, nullptr, 0), 0u);
    const u32 rc = ops.EngineRepair(&o, &request);
    ScanObjectClear(&o);
    return rc;
  };
  // The segment writes its mode as a little-endian word and then "OK", so mode 0x4000 gives the
  // bytes 00 40 4F 4B. The explicit length 4 is needed because the string starts with a zero byte.
  // The case without a change starts with exactly the bytes the segment would write, so the repair
  // leaves the file as it was and counts as failed.
  struct Case {
    const char* what;
    RepairRequest request;
    std::string before;
    u32 rc;
    std::string after;
  } cases[] = {
      {"mode 0x4000", {0x4000, 2, 0}, "0123456789", 0, std::string("\x00\x40OK", 4) + "456789"},
      {"mode 0x8000", {0x10000, 2, 0x1000}, "0123456789", 0,
       std::string("\x00\x80OK", 4) + "456789"},
      {"no change is a failure", {0, 2, 0}, std::string("\x00\x00OK", 4) + "456789",
       RC_REPAIR_FAILED, std::string("\x00\x00OK", 4) + "456789"},
      {"segment 3 does not exist", {0x4000, 0x30002, 0}, "0123456789", 87, "0123456789"},
      {"not this engine", {0x4000, 0x10001, 0}, "0123456789", 87, "0123456789"},
      {"not a document", {0, 0x20002, 0}, "0123456789", RC_REPAIR_FAILED, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = file("repair.bin", c.before);
    EXPECT_EQ(repair(path, c.request), c.rc);
    // The contents are compared for refused requests too: an unknown segment or another engine's
    // number must leave the file untouched.
    EXPECT_EQ(scantest::readBytes(path), c.after);
  }
  // Segment 2 removes the macros of compound documents.
  const std::string doc = file("word.doc", wordDocument(dir.path(), 0));
  EXPECT_EQ(repair(doc, {0, 0x20002, 0}), RC_REPAIRED);
  // Compound files store entry names in UTF-16, hence the zero after each letter. The length 12
  // keeps those zeros in the search string, which would otherwise end after "M".
  EXPECT_EQ(scantest::readBytes(doc).find(std::string("M\0a\0c\0r\0o\0s\0", 12)),
            std::string::npos);
  const std::string encrypted = file("enc.doc", wordDocument(dir.path(), 0x100));
  EXPECT_EQ(repair(encrypted, {0, 0x20002, 0}), RC_DOCUMENT_ENCRYPTED);
}

TEST_F(Segments, DefinitionsWithoutSegments) {
  // With no file to open, the test asks only for some error; the exact code 13 is expected further
  // down, where a file exists but does not hold what the engines need.
  segmentEnginesSetDefinitionsFile(dir / "missing.qdf");
  EXPECT_NE(polymorphicEngineOps().EngineInit(), 0u);
  EXPECT_NE(macroEngineOps().EngineInit(), 0u);
  definitions({{"nothing"}, {"nothing"}}, {});  // no boot segment, only two triples
  // The polymorphic engine lacks its boot pair, and the macro engine lacks triples 2 to 4. After
  // the failed init a session must not open either.
  EXPECT_EQ(polymorphicEngineOps().EngineInit(), 13u);
  EXPECT_EQ(macroEngineOps().EngineInit(), 13u);
  EngineHandle h = 0;
  EXPECT_NE(macroEngineOps().EngineOpenSession(&h), 0u);
  // Code the emulator cannot take is refused when the definitions are loaded.
  definitions({{"nothing"}, {"farjump"}}, {{"nothing"}});
  // The segment counts are right for this engine here, so 13 can come only from the check of the
  // code itself, before any scan has run it.
  EXPECT_EQ(polymorphicEngineOps().EngineInit(), 13u);
}

}  // namespace
