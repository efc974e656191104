#include "engine/scan/file_types.h"

#include <gtest/gtest.h>

#include "engine/scan/deleted_list.h"
#include "platform/win/byte_order.h"

namespace {

TEST(FileTypePatterns, PlainAndWildcardEntries) {
  FileTypePatterns p;
  p.build("EXE\tcom\tdo?\tdoc\t*x");
  EXPECT_EQ(p.plain(), ".exe.com.doc.");
  EXPECT_EQ(p.wildcards(), (std::vector<std::string>{"do?", "*x"}));
  struct Case {
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"/data/A.EXE", true},       {"A.EXE", false},  // no folder part
      {"/data/x.dot", true},       {"/data/x.tx", true},       {"/data/x.txt", false},
      {"/data/noext", false},      {"/data/x.", false},        {"/a.zip\\inner.COM", true},
      {"/data.exe/readme", false}, {"/data/x.exe.gz", false},
  };
  for (const Case& c : cases) EXPECT_EQ(p.matches(c.name), c.matches) << c.name;
  FileTypePatterns none;
  none.build("");
  EXPECT_FALSE(none.matches("/data/a.exe"));
}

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

  for (size_t cut = 1; cut < second.size(); ++cut)  // a record cut short is not read
    EXPECT_EQ(parseDeletedList(std::span(bytes.data(), bytes.size() - cut)).size(), 1u);
  for (u32 length : {0u, 260u, 0xFFFFFFF8u}) {
    auto bad = record("/a", 2, 7);
    const auto worse = record("/cc", length, 1);
    bad.insert(bad.end(), worse.begin(), worse.end());
    EXPECT_EQ(parseDeletedList(bad).size(), 1u) << length;
  }
}

}  // namespace
