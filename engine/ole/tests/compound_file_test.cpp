/*
 * Tests the compound-document reader and MacroRemove on documents built at run time. The fixture
 * hands a JSON description to a Python writer, loads the result into a byte vector and opens it
 * through CMFile, so that edits land in that vector and can be inspected afterwards. The reader
 * tests cover both kinds of stream storage, the limit on open streams, a FAT too large for the
 * header's list, and damaged headers and chains. The removal tests build Word and Excel streams by
 * hand or add macro storages to LibreOffice files, then check the outcome with our own reader and,
 * for most of them, with olefile as a second opinion.
 */
#include "engine/ole/compound_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/tests/scratch_dir.h"
#include "platform/win/byte_order.h"

namespace {

using namespace qn::ole;

// Iterating as unsigned char keeps the table index in range for bytes from 0x80 up, which a signed
// char would make negative. The letter m, 0x6D, becomes "6d".
std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {d[c >> 4], d[c & 15]};
  return out;
}

// Each test gets its own scratch directory, where the helpers keep the description, the built
// document and the copy given to olefile.
class Compound : public ::testing::Test {
 protected:
  // Writes a document with the independent fixture writer; streams: path → JSON value text.
  std::vector<u8> make(const std::vector<std::pair<std::string, std::string>>& streams) {
    // The values arrive as finished JSON and go in unquoted, while the paths are quoted here
    // without escaping, so a path must not contain quotes or backslashes. One stream A holding
    // "aaaa" gives {"streams": {"A": "61616161"}}.
    std::string json = "{\"streams\": {";
    for (size_t i = 0; i < streams.size(); ++i)
      json += (i ? ", " : "") + std::string("\"") + streams[i].first + "\": " + streams[i].second;
    json += "}}";
    qntest::writeFile(dir / "spec.json", json);
    int status = -1;
    // The slash binds tighter than the plus, so each path is formed before it joins the command.
    // The redirection rides along in the last path's text and brings the script's error output
    // into the failure message.
    std::string out = qntest::runCapture("/usr/bin/python3 " + qntest::sourceDir() +
                                             "/engine/ole/tests/make_compound.py " + dir / "doc" +
                                             " " + dir / "spec.json 2>&1",
                                         &status);
    // A fatal ASSERT needs a function returning void, so a failed build is only recorded here and
    // the test goes on with whatever was read.
    EXPECT_EQ(status, 0) << out;
    std::string data = qntest::readFile(dir / "doc");
    return std::vector<u8>(data.begin(), data.end());
  }
  static std::string bytes(const std::string& s) { return "\"" + hex(s) + "\""; }
  // Describes a large stream by its unit and total size instead of spelling out every byte, which
  // keeps the description small even for megabytes of content.
  static std::string repeated(const std::string& unit, size_t size) {
    return "{\"repeat\": \"" + hex(unit) + "\", \"size\": " + std::to_string(size) + "}";
  }
  // olefile's view of the document (stream paths), to check a written file still opens.
  std::string olefileListing(const std::vector<u8>& doc) {
    qntest::writeFile(dir / "check", std::string(doc.begin(), doc.end()));
    int status = -1;
    std::string out = qntest::runCapture(
        "/usr/bin/python3 -c \"import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
        "print(sorted('/'.join(p) for p in o.listdir(streams=True, storages=True)))\" " +
            dir / "check 2>&1",
        &status);
    // A failure comes back as text without a stream list. A check that some name is absent could
    // pass on that text, so callers also check that another name is present.
    return status == 0 ? out : "error: " + out;
  }
  std::string readAll(Stream* s) {
    // Reads from the current position and expects the full size, so the stream must be non-null
    // and still at its start.
    std::string out(s->Size(), '\0');
    u32 done = 0;
    EXPECT_TRUE(s->Read(out.data(), static_cast<u32>(out.size()), &done));
    EXPECT_EQ(done, out.size());
    return out;
  }
  qntest::ScratchDir dir;
};

TEST_F(Compound, StreamsStoragesAndLimits) {
  std::string small(4095, 's'), large(5000, 'L');
  // The factor 7 makes neighbouring 64-byte mini sectors start with different bytes: 0, then 64 *
  // 7 mod 256 = 192, then 128. Mixing up two neighbours would therefore show. At 4095 bytes the
  // stream is one short of the 4096 cutoff, while the 5000 of the other lie above it.
  for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<char>(i * 7);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13);
  auto doc = make({{"Small", bytes(small)},
                   {"Large", bytes(large)},
                   {"Macros/VBA/dir", bytes("module")},
                   {"Other", bytes("x")}});
  CMFile file;
  ASSERT_TRUE(file.Open(doc.data(), doc.size()));
  CompoundDocument d;
  ASSERT_TRUE(d.CompoundOpen(&file)) << d.Error();
  Stream* s = d.CompoundOpenStream("Small");  // mini stream
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(readAll(s), small);
  // Ten back from the end is byte 4085, so a request for 16 bytes succeeds with a short count.
  s->Seek(10, 2);
  char tail[16];
  u32 done = 0;
  EXPECT_TRUE(s->Read(tail, sizeof tail, &done));
  EXPECT_EQ(done, 10u);                                      // clamped to the size
  EXPECT_EQ(readAll(d.CompoundOpenStream("large")), large);  // a-z compare as A-Z
  u32 entry;
  EXPECT_TRUE(d.CompoundFindEntry("MACROS", kEntryStorage, &entry));
  // The name exists but belongs to a storage, so a search restricted to streams must miss it.
  EXPECT_FALSE(d.CompoundFindEntry("Macros", kEntryStream, &entry));
  // Names have to match whole; a prefix is not enough.
  EXPECT_FALSE(d.CompoundFindEntry("Macro", 0, &entry));
  // Streams never grow.
  EXPECT_FALSE(s->Write("12345678901", 11, &done));
  // Twenty streams at once, not twenty-one.
  int opened = 2;
  while (d.CompoundOpenStream("Other")) ++opened;
  // The count starts at 2 because Small and Large are still open. Eighteen opens of Other fill the
  // table and the next returns null.
  EXPECT_EQ(opened, 20);
  // Storages are entered one level at a time, each looked up under the current one, so the second
  // name is found inside Macros.
  ASSERT_TRUE(d.CompoundEnterStorage("Macros"));
  ASSERT_TRUE(d.CompoundEnterStorage("vba"));
  // All twenty places are taken, so one has to be released before the next stream can be opened.
  d.CompoundCloseStream(s);
  Stream* dirStream = d.CompoundOpenStream("dir");
  ASSERT_NE(dirStream, nullptr);
  EXPECT_EQ(readAll(dirStream), "module");
}

TEST_F(Compound, LargeDocumentReadThroughTheDifat) {
  // More than 109 FAT sectors: the FAT's sector list continues in DIFAT sectors.
  const size_t size = 8u << 20;
  // With 512-byte sectors, 8 MiB takes 16384 of them. A FAT sector holds 128 entries, so the
  // stream alone needs 128 FAT sectors, more than the 109 the header can list.
  auto doc = make({{"Big", repeated("0123456789abcdefg", size)}});
  // Offset 44 of the header holds the number of FAT sectors; this confirms that the built file
  // really goes past the header's list.
  EXPECT_GT(plat::loadLe32(doc.data() + 44), 109u);
  CMFile file;
  ASSERT_TRUE(file.Open(doc.data(), doc.size()));
  CompoundDocument d;
  ASSERT_TRUE(d.CompoundOpen(&file)) << d.Error();
  Stream* s = d.CompoundOpenStream("Big");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Size(), size);
  // The tail lies in the last sector, so a freshly opened stream has to follow its whole chain to
  // get there.
  s->Seek(17, 2);
  char tail[17];
  u32 done = 0;
  ASSERT_TRUE(s->Read(tail, 17, &done));
  const std::string unit = "0123456789abcdefg";
  std::string want;
  // The unit has 17 bytes and the size leaves remainder 9 when divided by 17, so the expected tail
  // starts at index 9: "9abcdefg012345678".
  for (size_t i = size - 17; i < size; ++i) want += unit[i % unit.size()];
  EXPECT_EQ(std::string(tail, 17), want);
}

TEST_F(Compound, HostileDocuments) {
  // One stream is small enough for the mini stream and the other needs regular sectors.
  auto base = make({{"A", bytes("aaaa")}, {"B", bytes(std::string(5000, 'b'))}});
  struct Case {
    const char* name;
    void (*mutate)(std::vector<u8>&);
    bool opens;
  } cases[] = {
      {"signature", [](std::vector<u8>& d) { d[0] = 0; }, false},
      {"sector shift 10", [](std::vector<u8>& d) { plat::storeLe16(d.data() + 30, 10); }, false},
      {"mini shift 5", [](std::vector<u8>& d) { plat::storeLe16(d.data() + 32, 5); }, false},
      {"directory past the end", [](std::vector<u8>& d) { plat::storeLe32(d.data() + 48, 100000); },
       false},
      {"cut to the header", [](std::vector<u8>& d) { d.resize(512); }, false},
      {"FAT sector count lies",
       [](std::vector<u8>& d) { plat::storeLe32(d.data() + 44, 0xFFFFFFF0u); }, true},
  };
  // Every case damages its own copy, so the changes do not add up.
  for (const auto& c : cases) {
    auto doc = base;
    c.mutate(doc);
    CMFile file;
    // Wrapping the bytes must succeed even for a damaged document; refusing it is the job of
    // CompoundOpen.
    ASSERT_TRUE(file.Open(doc.data(), doc.size()));
    CompoundDocument d;
    EXPECT_EQ(d.CompoundOpen(&file), c.opens) << c.name;
    // For a refused document the second attempt has to leave a non-zero error code. It also runs
    // CompoundOpen again on an object that has been used before.
    EXPECT_NE(d.CompoundOpen(&file) ? 0u : d.Error(), c.opens ? 1u : 0u) << c.name;
  }
  // A directory tree whose link points back at itself ends the search; a stream whose chain
  // loops ends its read.
  auto doc = base;
  CMFile file;
  ASSERT_TRUE(file.Open(doc.data(), doc.size()));
  CompoundDocument d;
  ASSERT_TRUE(d.CompoundOpen(&file));
  Stream* b = d.CompoundOpenStream("B");
  ASSERT_NE(b, nullptr);
  const u32 start = plat::loadLe32(doc.data() + 512 + 0);  // not used: find B's start below
  (void)start;
  // Make every FAT entry of the first FAT sector name the next entry's own number, i.e. loop.
  const u32 fatSector = plat::loadLe32(doc.data() + 76);
  // Flipping the lowest bit pairs the entries: 6 leads to 7 and 7 back to 6, so a chain entering
  // this FAT sector circles between two sectors and never meets an end mark.
  for (u32 i = 0; i < 128; ++i) plat::storeLe32(doc.data() + 512 + fatSector * 512 + 4 * i, i ^ 1);
  // A new document object reads the altered FAT from the bytes, with none of the sectors the first
  // one may have cached.
  CompoundDocument d2;
  CMFile file2;
  ASSERT_TRUE(file2.Open(doc.data(), doc.size()));
  // The directory has a chain in the same FAT, so a refusal to open is accepted as well. What
  // matters is that every call returns.
  if (d2.CompoundOpen(&file2)) {
    Stream* s = d2.CompoundOpenStream("B");
    if (s) {
      std::string buf(5000, '\0');
      u32 done = 0;
      s->Read(buf.data(), 5000, &done);
      // 5000 bytes need ten sectors of 512 and a looping pair has only two, so a full count would
      // mean that the same sectors had been delivered repeatedly.
      EXPECT_LT(done, 5000u);
    }
  }
}

// A Word document: the FIB's magic and flags, the macro table's place and length.
std::string wordFib(u16 flags, u32 cmdsAt, u32 cmdsLength) {
  // Everything not set below stays zero, including the word at offset 8 that would point to a
  // further document, so MacroRemove is free to clear the template bit.
  std::string fib(1024, '\0');
  auto* p = reinterpret_cast<u8*>(fib.data());
  plat::storeLe16(p, 0xA5EC);
  plat::storeLe16(p + 10, flags);
  plat::storeLe32(p + 346, cmdsAt);
  plat::storeLe32(p + 350, cmdsLength);
  return fib;
}

TEST_F(Compound, WordMacrosRemoved) {
  // Flag 0x200 selects the 1Table stream and 0x1 is the template bit. The macro table is said to
  // lie at byte 10 with length 20, inside the 64 bytes of T.
  auto doc = make({{"WordDocument", bytes(wordFib(0x200 | 0x1, 10, 20))},
                   {"1Table", bytes(std::string(64, 'T'))},
                   {"Macros/VBA/dir", bytes("module")},
                   {"Macros/PROJECT", bytes("project")},
                   {"Data", bytes("d")}});
  ASSERT_EQ(MacroRemove(doc.data(), doc.size()), 0);
  // MacroRemove worked through its own document object, so the result is opened afresh from the
  // same bytes.
  CMFile file;
  ASSERT_TRUE(file.Open(doc.data(), doc.size()));
  CompoundDocument d;
  ASSERT_TRUE(d.CompoundOpen(&file));
  u32 entry;
  EXPECT_FALSE(d.CompoundFindEntry("Macros", 0, &entry));
  EXPECT_TRUE(d.CompoundFindEntry("Data", kEntryStream, &entry));
  std::string table = readAll(d.CompoundOpenStream("1Table"));
  EXPECT_EQ(table.substr(10, 2), "\xFF\x40");
  std::string fib = readAll(d.CompoundOpenStream("WordDocument"));
  EXPECT_EQ(plat::loadLe32(reinterpret_cast<const u8*>(fib.data()) + 350), 2u);
  // 0x201 without the template bit is 0x200; the table selection must survive.
  EXPECT_EQ(plat::loadLe16(reinterpret_cast<const u8*>(fib.data()) + 10), 0x200);
  std::string listing = olefileListing(doc);
  EXPECT_EQ(listing.find("Macros"), std::string::npos) << listing;
  // Shows that olefile could still read the file, which gives the absence check above its meaning.
  EXPECT_NE(listing.find("WordDocument"), std::string::npos) << listing;

  // Encrypted: left exactly as it was.
  auto enc = make({{"WordDocument", bytes(wordFib(0x100, 10, 20))}, {"Macros/x", bytes("m")}});
  auto before = enc;
  // This file has no 0Table stream, so going on past the encryption flag would end in -1 instead
  // of -2.
  EXPECT_EQ(MacroRemove(enc.data(), enc.size()), -2);
  EXPECT_EQ(enc, before);
  // Not a document at all.
  std::vector<u8> junk(4096, 1);
  EXPECT_EQ(MacroRemove(junk.data(), junk.size()), -1);
}

// Puts a record together from a type word, a length word and the data, as the Excel walk expects.
// The length is cut to 16 bits, so the data must stay below 65536 bytes. An empty record of type
// 10 is 0A 00 00 00.
std::string record(u16 type, const std::string& data) {
  std::string r(4, '\0');
  plat::storeLe16(reinterpret_cast<u8*>(r.data()), type);
  plat::storeLe16(reinterpret_cast<u8*>(r.data()) + 2, static_cast<u16>(data.size()));
  return r + data;
}

// Writes each value low byte first, so 0x600 becomes 00 06.
std::string u16s(std::initializer_list<u16> v) {
  std::string s;
  for (u16 x : v) s += {static_cast<char>(x & 0xFF), static_cast<char>(x >> 8)};
  return s;
}

TEST_F(Compound, ExcelModuleSheetsAndProjectRemoved) {
  // Globals: BOF, BOUNDSHEET (module sheet), OBPROJ, EOF; then the module sheet's substream.
  std::string globals = record(0x0809, u16s({0x600, 5, 0, 0}));
  // The BOF record takes 4 + 8 bytes, so the sheet's entry starts at 12.
  const size_t boundAt = globals.size();
  std::string sheetPlaceholder = record(133, std::string(4, '\0') + u16s({0x0600}) +
                                                 "\x03"
                                                 "Mod");
  globals += sheetPlaceholder + record(211, "") + record(10, "");
  // The records take 12, 14, 4 and 4 bytes, which puts the module sheet at 34. Its entry was built
  // with a zero position because this sum was not known yet.
  const u32 sheetAt = static_cast<u32>(globals.size());
  // Four bytes replace four, so nothing shifts and the position stays right. They are copied in
  // the machine's own order, which must be little-endian to match the record.
  globals.replace(boundAt + 4, 4, std::string(reinterpret_cast<const char*>(&sheetAt), 4));
  // The 6 in the second word marks a module sheet. The window record is filled with 0xAA so that
  // zeroing it can be seen.
  std::string sheet = record(0x0809, u16s({0x600, 6, 0, 0})) +
                      record(574, std::string(10, '\xAA')) + record(10, "");
  std::string book = globals + sheet;
  auto doc = make({{"Workbook", bytes(book)}, {"_VBA_PROJECT_CUR/VBA/dir", bytes("m")}});
  ASSERT_EQ(MacroRemove(doc.data(), doc.size()), 0);
  CMFile file;
  ASSERT_TRUE(file.Open(doc.data(), doc.size()));
  CompoundDocument d;
  ASSERT_TRUE(d.CompoundOpen(&file));
  u32 entry;
  EXPECT_FALSE(d.CompoundFindEntry("_VBA_PROJECT_CUR", 0, &entry));
  std::string after = readAll(d.CompoundOpenStream("Workbook"));
  auto at = [&](size_t off) {
    return plat::loadLe16(reinterpret_cast<const u8*>(after.data()) + off);
  };
  EXPECT_EQ(at(boundAt + 8), 2u);                         // the sheet record's option word
  // The entry's 14 bytes end at 26, where the project marker starts.
  EXPECT_EQ(at(boundAt + sheetPlaceholder.size()), 34u);  // the project marker's new type
  EXPECT_EQ(at(sheetAt + 6), 0x10u);                      // a worksheet now
  // The sheet's BOF takes 12 bytes and the window record's header 4, so its data covers bytes 50
  // to 59.
  EXPECT_EQ(after.substr(sheetAt + 12 + 4, 10), std::string(10, '\0'));

  // A password-protected workbook is left alone.
  auto locked = make({{"Workbook", bytes(record(0x0809, u16s({0x600, 5, 0, 0})) + record(47, "pw") +
                                         record(10, ""))},
                      {"_VBA_PROJECT_CUR/x", bytes("m")}});
  // The result comes from the last of the three steps, since there is neither a WordDocument nor a
  // Book stream; record 47 stops the walk before EOF.
  EXPECT_EQ(MacroRemove(locked.data(), locked.size()), -2);
}

}  // namespace

namespace {

// A document made by LibreOffice, rewritten by the fixture writer with extra streams added.
std::vector<u8> withAdded(const std::string& scratch, const std::string& fixture,
                          const std::string& addedPython) {
  const std::string out = scratch + "/with_added";
  // The added streams are pasted in as Python source, so the argument must be a dictionary
  // expression. On equal paths the added stream replaces the one from the fixture.
  const std::string script =
      "import sys, olefile\n"
      "sys.path.insert(0, sys.argv[1])\n"
      "from make_compound import build\n"
      "o = olefile.OleFileIO(sys.argv[2])\n"
      "streams = {'/'.join(p): o.openstream(p).read() for p in o.listdir()}\n"
      "streams.update(" + addedPython + ")\n"
      "open(sys.argv[3], 'wb').write(build(streams))\n";
  qntest::writeFile(scratch + "/add.py", script);
  int status = -1;
  const std::string log = qntest::runCapture(
      "/usr/bin/python3 " + scratch + "/add.py " + qntest::sourceDir() + "/engine/ole/tests " +
          qntest::sourceDir() + "/engine/ole/tests/fixtures/" + fixture + " " + out + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << log;
  const std::string data = qntest::readFile(out);
  return std::vector<u8>(data.begin(), data.end());
}

}  // namespace

TEST_F(Compound, LibreOfficeDocumentsWithMacrosAdded) {
  struct Case {
    const char* fixture;
    const char* added;
    const char* project;
    const char* kept;
  } cases[] = {
      {"lo_word97.doc", "{'Macros/VBA/dir': b'd' * 300, 'Macros/PROJECT': b'p' * 5000}", "Macros",
       "WordDocument"},
      // Large enough that the FAT's sector list continues in the DIFAT.
      {"lo_excel97.xls",
       "{'_VBA_PROJECT_CUR/VBA/dir': b'd' * 100, 'Padding': bytes(range(256)) * 32768}",
       "_VBA_PROJECT_CUR", "Workbook"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto doc = withAdded(dir.path(), c.fixture, c.added);
    std::string before = olefileListing(doc);
    // The project has to be visible before the removal, or its absence afterwards would prove
    // nothing.
    ASSERT_NE(before.find(c.project), std::string::npos) << before;
    ASSERT_EQ(MacroRemove(doc.data(), doc.size()), 0);
    std::string after = olefileListing(doc);
    EXPECT_EQ(after.find(c.project), std::string::npos) << after;
    EXPECT_NE(after.find(c.kept), std::string::npos) << after;
  }
  // LibreOffice's own documents have nothing to remove and open unchanged in our reader.
  for (const char* name : {"lo_word97.doc", "lo_excel97.xls"}) {
    const std::string data =
        qntest::readFile(qntest::sourceDir() + "/engine/ole/tests/fixtures/" + name);
    std::vector<u8> doc(data.begin(), data.end());
    CMFile file;
    ASSERT_TRUE(file.Open(doc.data(), doc.size()));
    CompoundDocument d;
    ASSERT_TRUE(d.CompoundOpen(&file)) << name;
    u32 entry;
    // The fourth letter tells the fixtures apart: w in lo_word97.doc, e in lo_excel97.xls.
    EXPECT_TRUE(d.CompoundFindEntry(name[3] == 'w' ? "WordDocument" : "Workbook", kEntryStream,
                                    &entry));
  }
}
