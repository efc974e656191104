/*
 * Feeds hand-built bytes and names to the content classifier, the file type patterns and the
 * deleted-list parser, and compares the answers. zipBytes and record lay out just enough of each
 * format for a parser to recognise it. The tests share no state, so they can run in any order.
 */
#include "engine/scan/file_types.h"

#include <gtest/gtest.h>

#include "engine/scan/deleted_list.h"
#include "platform/win/byte_order.h"

namespace {

// A ZIP whose first local header names `first`, ending in a directory that names `listed`.
std::string zipBytes(const std::string& first, const std::string& listed = "") {
  std::string z("PK\x03\x04", 4);
  z += std::string(22, '\0');
  // The signature and 22 zeros end at offset 26, where the little-endian name length sits. Only
  // its low byte is set, so `first` must stay under 256 characters.
  z += static_cast<char>(first.size());
  z += '\0';
  z += std::string(2, '\0');
  z += first + "member bytes";
  // 4 + 42 bytes make up the fixed 46-byte directory header, so `listed` starts where an entry's
  // name does.
  z += std::string("PK\x01\x02", 4) + std::string(42, '\0') + listed;
  return z;
}

TEST(ContentKind, FromTheBytesWhateverTheName) {
  const struct {
    const char* what;
    // Zero bytes must survive, hence the explicit lengths. "\x7F" stands apart from "ELF" because
    // the hex escape would otherwise swallow the E.
    std::string bytes;
    ContentKind kind;
  } cases[] = {
      {"ELF",
       std::string("\x7F"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(50, '\0'),
       ContentKind::kProgram},
      {"script", "#!/bin/sh\necho hi\n", ContentKind::kProgram},
      {"PE", "MZ\x90" + std::string(60, '\0') + "PE", ContentKind::kProgram},
      {"OLE2", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(60, '\0'),
       ContentKind::kDocument},
      {"OOXML", zipBytes("[Content_Types].xml"), ContentKind::kDocument},
      {"OOXML listed later", zipBytes("word/document.xml"), ContentKind::kDocument},
      {"OOXML by its directory", zipBytes("a.xml", "[Content_Types].xml"), ContentKind::kDocument},
      {"OpenDocument", zipBytes("mimetype"), ContentKind::kDocument},
      {"PDF", "%PDF-1.7\n%\xE2\xE3\n1 0 obj", ContentKind::kDocument},
      {"PDF after junk", std::string(300, ' ') + "%PDF-1.4", ContentKind::kDocument},
      {"ZIP", zipBytes("eicar.com"), ContentKind::kArchive},
      {"text", "just some words about #! and MZ\n", ContentKind::kOther},
      {"PDF too late", std::string(2000, ' ') + "%PDF-1.4", ContentKind::kOther},
      {"short", "#", ContentKind::kOther},
      {"empty", "", ContentKind::kOther},
  };
  for (const auto& c : cases)
    EXPECT_EQ(contentKindOf(reinterpret_cast<const u8*>(c.bytes.data()), c.bytes.size()), c.kind)
        << c.what;
  // Unlike the empty case above, the pointer itself is null here.
  EXPECT_EQ(contentKindOf(nullptr, 0), ContentKind::kOther);
}

TEST(FileTypePatterns, PlainAndWildcardEntries) {
  FileTypePatterns p;
  p.build("EXE\tcom\tdo?\tdoc\t*x");
  EXPECT_EQ(p.plain(), ".exe.com.doc.");
  EXPECT_EQ(p.wildcards(), (std::vector<std::string>{"do?", "*x"}));
  struct Case {
    const char* name;
    bool matches;
  };
  // Only the part after the last dot of the last name counts: x.tx fits *x, x.txt fits nothing,
  // and x.exe.gz is judged as gz.
  const Case cases[] = {
      {"/data/A.EXE", true},       {"A.EXE", false},  // no folder part
      {"/data/x.dot", true},       {"/data/x.tx", true},      {"/data/x.txt", false},
      {"/data/noext", false},      {"/data/x.", false},       {"/a.zip\\inner.COM", true},
      {"/data.exe/readme", false}, {"/data/x.exe.gz", false},
  };
  for (const Case& c : cases) EXPECT_EQ(p.matches(c.name), c.matches) << c.name;
  FileTypePatterns none;
  none.build("");
  EXPECT_FALSE(none.matches("/data/a.exe"));
}

// `length` is written as given, not taken from `name`, so a test can make it lie. record("/a", 2,
// 7) gives 4 + 2 + 4 = 10 bytes.
std::vector<u8> record(const std::string& name, u32 length, u32 value) {
  std::vector<u8> r(8 + name.size());
  plat::storeLe32(r.data(), length);
  std::copy(name.begin(), name.end(), r.begin() + 4);
  plat::storeLe32(r.data() + 4 + name.size(), value);
  return r;
}

TEST(DeletedList, WholeRecordsUntilTheFirstBadOne) {
  std::vector<u8> bytes = record("/a", 2, 7);
  const auto second = record("/bb", 3, 9);
  bytes.insert(bytes.end(), second.begin(), second.end());
  auto list = parseDeletedList(bytes);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "/bb");
  EXPECT_EQ(list[1].value, 9u);

  // The second record has 11 bytes, so cuts of 1 to 10 leave part of it; a cut of 11 would end
  // cleanly after the first.
  for (size_t cut = 1; cut < second.size(); ++cut)  // a record cut short is not read
    EXPECT_EQ(parseDeletedList(std::span(bytes.data(), bytes.size() - cut)).size(), 1u);
  // An empty name, one running past the 11-byte record, and a length that wraps to 0 in 32 bits
  // once the 8 bytes around the name are added.
  for (u32 length : {0u, 260u, 0xFFFFFFF8u}) {
    auto bad = record("/a", 2, 7);
    const auto worse = record("/cc", length, 1);
    bad.insert(bad.end(), worse.begin(), worse.end());
    EXPECT_EQ(parseDeletedList(bad).size(), 1u) << length;
  }
}

}  // namespace
