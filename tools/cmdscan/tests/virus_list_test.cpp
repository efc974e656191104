// The shared virus list as QnScan32 reads it: version texts, sorting without regard to case,
// duplicates, entry letters, the filter, and lists whose header claims more than they hold.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tools/cmdscan/tests/scanner_fakes.h"

using namespace scantest;

TEST(VirusListMap, TextsSortingAndFilter) {
  CVirusListMap map;
  map.Adopt(virusList({{"beta", 0x02},
                       {"Alpha", 0x01 | 0x04, 0x02},
                       {"ABC", 0x10},
                       {"Abc", 0x08},
                       {"beta", 0x02},
                       {"Mac", 0, 0x08},
                       {"Both", 0x01, 0x08}}));
  EXPECT_EQ(map.VersionLine(texts()(kTextDefinitions)), "Virus definitions 1.2.3 of 14.12.2026");
  EXPECT_EQ(map.FormatQdfAge("%s/%s/%s"), "14/12/2026");

  const auto records = map.SortedRecords();
  std::vector<std::string> entries;
  for (const auto& r : records) entries.push_back(CVirusListMap::EntryText(r));
  // "ABC" and "Abc" differ in case and both stay, side by side; the second "beta" goes.
  EXPECT_EQ(entries, (std::vector<std::string>{"..B.. ABC", "..B.. Abc", "C..RW Alpha",
                                               ".E... beta", "C.... Both", "M.... Mac"}));
  EXPECT_EQ(CVirusListMap::Filter(records, "*").size(), 6u);
  EXPECT_EQ(CVirusListMap::Filter(records, "a*"),
            (std::vector<std::string>{"..B.. ABC", "..B.. Abc", "C..RW Alpha"}));
  // Without wildcards only an equal name (upper-cased) matches.
  EXPECT_EQ(CVirusListMap::Filter(records, "bet"), std::vector<std::string>{});
  EXPECT_EQ(CVirusListMap::Filter(records, "BETA"), std::vector<std::string>{".E... beta"});
}

TEST(VirusListMap, HeaderClaimingMoreThanTheBytesHold) {
  std::vector<u8> bytes = virusList({{"one"}, {"two"}});
  plat::storeLe16(bytes.data() + kVirusListCount, 60000);
  CVirusListMap map;
  map.Adopt(bytes);
  EXPECT_EQ(map.count(), 2u);
  EXPECT_EQ(map.SortedRecords().size(), 2u);
  map.Adopt(std::vector<u8>(100));
  EXPECT_EQ(map.count(), 0u);
  EXPECT_TRUE(map.SortedRecords().empty());
}

TEST(VirusListMap, NoServerNoList) {
  char tmpl[] = "/tmp/qnscanrunXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  ::setenv("QUARN32_RUNTIME_DIR", tmpl, 1);
  CVirusListMap map;
  EXPECT_EQ(map.Map(), 2u);
  ::unsetenv("QUARN32_RUNTIME_DIR");
  std::filesystem::remove_all(tmpl);
}
