/*
 * Scans generated and stored documents with the VBA engine and checks the return code, the
 * detection name and the session record. The fixture class turns generator options or a stored
 * file into bytes, and its scan helper hands them to vbaScan with a session that lives as long as
 * the test. One test drives a table of generator options; another goes through the engine's
 * function table in the order open session, scan, close session. Generated cases need
 * /usr/bin/python3 and the source tree at run time.
 */
#include "engine/ole/vba_engine.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/tests/scratch_dir.h"
#include "protocol/result_codes.h"

namespace {

using namespace qn::ole;

class Vba : public ::testing::Test {
 protected:
  // A PowerPoint document from the independent fixture writer.
  std::vector<u8> make(const std::string& options) {
    // Starting at -1 makes the check below fail if no exit status is ever stored.
    int status = -1;
    const std::string out = qntest::runCapture(
        "cd " + qntest::sourceDir() + "/engine/ole/tests && /usr/bin/python3 make_ppt.py " +
            dir / "doc.ppt" + " " + options + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    // The bytes are copied out of the file, so a later call in the same test can reuse the path.
    const std::string data = qntest::readFile(dir / "doc.ppt");
    return std::vector<u8>(data.begin(), data.end());
  }
  static std::vector<u8> fixture(const std::string& name) {
    const std::string data =
        qntest::readFile(qntest::sourceDir() + "/engine/ole/tests/fixtures/" + name);
    return std::vector<u8>(data.begin(), data.end());
  }
  u32 scan(const std::vector<u8>& doc) {
    // A fresh block means an empty name after the scan proves that this scan wrote none. The
    // session is not reset here, so the tests depend on vbaScan clearing it.
    result = ScanResultBlock{};
    return vbaScan(doc.data(), doc.size(), session, &result);
  }
  qntest::ScratchDir dir;
  VbaSession session;
  ScanResultBlock result;
};

TEST_F(Vba, IdentifierHash) {
  // The product exceeds 32 bits and wraps, just as the u32 arithmetic inside the hash does.
  const u32 a = 0x0DEADBEEu * 37u + 65u;
  EXPECT_EQ(vbaIdentifierHash("A"), static_cast<u16>(a % 65599));
  EXPECT_EQ(vbaIdentifierHash("a"), vbaIdentifierHash("A"));  // upper-cased
  EXPECT_EQ(vbaIdentifierHash("a\x01"), vbaIdentifierHash("A_"));  // unprintable: '_'
}

TEST_F(Vba, DetectionsInProjects) {
  struct Case {
    const char* options;
    u32 rc;
    const char* name;
  } cases[] = {
      {"--pattern vic", RC_VIRUS_FOUND, "MP97:Vic family"},
      {"--pattern tristate", RC_VIRUS_FOUND, "MO97:Tristate family"},
      {"--pattern master", RC_VIRUS_FOUND, "MP97:Master family"},
      {"--pattern shape", RC_VIRUS_FOUND, "MP97:Shape family"},
      // 8-bit names; an older edit that maps the document elsewhere must not win.
      {"--pattern master --narrow --two-edits", RC_VIRUS_FOUND, "MP97:Master family"},
      // The sequence straddles a flush of the full procedure buffer.
      {"--pattern shape --filler 487", RC_VIRUS_FOUND, "MP97:Shape family"},
      {"--pattern vic --big-module", RC_VIRUS_FOUND, "MP97:Vic family"},
      {"--pattern none", 0, ""},
      // Half the sequence in each of two procedures, or after the procedure's end.
      {"--pattern vic --split-procedures", 0, ""},
      {"--pattern vic --outside", 0, ""},
      {"--no-vba", 0, ""},
      {"--bad-zlib", 0, ""},  // an inflate error means no project
      {"--declared-size 67108865", RC_DOCUMENT_UNREADABLE, ""},
      {"--persist-beyond", RC_DOCUMENT_UNREADABLE, ""},
      {"--edit-cycle", RC_DOCUMENT_UNREADABLE, ""},
  };
  // The size 67108865 in the table is one more than kVbaMaxProject, 64 << 20 = 67108864, so it is
  // the smallest declared size that gets refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto doc = make(c.options);
    EXPECT_EQ(scan(doc), c.rc);
    EXPECT_STREQ(result.data, c.name);
    if (c.rc == RC_VIRUS_FOUND) {
      // attribute1 0x03 is the low byte and attribute2 0x28 the next: 0x03 | 0x28 << 8 = 0x2803.
      EXPECT_EQ(result.attributes, 0x2803u);
      EXPECT_EQ(result.engine, 5);
    }
    EXPECT_EQ(session.found, c.rc == RC_VIRUS_FOUND ? 1u : 0u);
  }
}

TEST_F(Vba, OtherDocumentsAndFiles) {
  EXPECT_EQ(scan(fixture("lo_word97.doc")), 0u);
  EXPECT_EQ(scan(fixture("lo_excel97.xls")), 0u);
  // A PowerPoint document without macros (LibreOffice's, stored compressed).
  gzFile gz = gzopen(
      (qntest::sourceDir() + "/engine/ole/tests/fixtures/lo_powerpoint97.ppt.gz").c_str(), "rb");
  ASSERT_NE(gz, nullptr);
  std::vector<u8> ppt(1 << 20);
  // gzread returns -1 on error, so n must be checked before it is cast to an unsigned size for the
  // resize.
  const int n = gzread(gz, ppt.data(), static_cast<unsigned>(ppt.size()));
  gzclose(gz);
  ASSERT_GT(n, 0);
  ppt.resize(static_cast<size_t>(n));
  EXPECT_EQ(scan(ppt), 0u);
  std::vector<u8> text(2048, 'x');
  EXPECT_EQ(scan(text), RC_NO_DECISION);

  // A detection then a clean scan: the session record does not carry over.
  ASSERT_EQ(scan(make("--pattern vic")), RC_VIRUS_FOUND);
  EXPECT_EQ(scan(ppt), 0u);
  EXPECT_EQ(session.found, 0u);
}

TEST_F(Vba, EngineEntries) {
  const EngineOps& ops = vbaEngineOps();
  EXPECT_EQ(ops.EngineInit(), 0u);
  u32 count = 0;
  ASSERT_EQ(ops.EngineGetVirusCount(&count), 0u);
  ASSERT_EQ(count, 4u);
  // Zeroed so that an entry the listing does not reach still reads as an empty name.
  SVirusInfo list[4] = {};
  ASSERT_EQ(ops.EngineListViruses(2, list), 0u);
  EXPECT_STREQ(list[0].name, "MP97:Vic family");
  EXPECT_STREQ(list[1].name, "MO97:Tristate family");
  EXPECT_EQ(list[1].attribute1, 0x03);
  EXPECT_EQ(list[1].attribute2, 0x28);
  EXPECT_STREQ(list[2].name, "");  // only the requested count
  EXPECT_EQ(ops.EngineRepair(nullptr, nullptr), 50u);

  EngineHandle h = 0;
  ASSERT_EQ(ops.EngineOpenSession(&h), 0u);
  auto doc = make("--pattern vic");
  ObjectView view;
  // The view only points into doc, which must stay alive and unresized until the last scan.
  view.viewBase = doc.data();
  view.viewEnd = doc.data() + doc.size();
  ScanResultBlock r;
  EXPECT_EQ(ops.EngineScan(view, &r, h, 0), RC_VIRUS_FOUND);
  // Same bytes and same session as the detection above: the flag alone turns the result into 0.
  view.objectFlags = kObjectVirtual;
  EXPECT_EQ(ops.EngineScan(view, &r, h, 0), 0u);
  EXPECT_EQ(ops.EngineCloseSession(h), 0u);
  EXPECT_EQ(ops.EngineClose(), 0u);
}

}  // namespace
