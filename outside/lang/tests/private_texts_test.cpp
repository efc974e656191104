// What the programs rely on in the private language modules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/res/resource_module.h"

namespace {

// QN_BIN_DIR must be set, as a std::string cannot be built from the null getenv gives otherwise. A
// failed load does not end the test here, so each caller asserts on the pointer.
std::unique_ptr<plat::ResourceModule> load(const char* name) {
  std::unique_ptr<plat::ResourceModule> m;
  EXPECT_EQ(plat::ResourceModule::load(std::string(std::getenv("QN_BIN_DIR")) + "/" + name,
                                       plat::ModuleTrust::standard(), m),
            0u);
  return m;
}

TEST(QnLangSC, OptionLettersAreDistinctWhereTheyAreCompared) {
  auto m = load("QnLangSC.so");
  ASSERT_NE(m, nullptr);
  const std::string letters = m->string(41106);
  // The highest position used below is 28, so 29 letters keep each index in range.
  ASSERT_GE(letters.size(), 29u);
  // Letters must differ only within a group: positions 2 and 12 may share one, positions 2 and 3
  // may not.
  const std::vector<std::vector<int>> compared = {
      {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 24, 25, 26, 27, 28},  // options
      {12, 13, 14, 15, 16, 17, 18, 19},                          // file types
      {0, 1, 21, 22, 23},                                        // repair answers
  };
  for (const auto& group : compared) {
    std::set<char> seen;
    for (int p : group) {
      const char c = letters[static_cast<size_t>(p)];
      EXPECT_TRUE(c >= 'A' && c <= 'Z') << p;
      EXPECT_NE(c, '?');
      // insert() gives false in second when this group already had the letter.
      EXPECT_TRUE(seen.insert(c).second) << "letter " << c << " at " << p << " repeats";
    }
  }
  for (u32 id = 41100; id <= 41151; ++id) EXPECT_TRUE(m->hasString(id)) << id;
  for (u32 id = 42000; id <= 42004; ++id) EXPECT_TRUE(m->hasString(id)) << id;
  EXPECT_TRUE(m->hasString(15));
}

TEST(QnLangCfg, HoldsThePageTitles) {
  auto m = load("QnLangCfg.so");
  ASSERT_NE(m, nullptr);
  for (u32 id = 41540; id <= 41556; ++id) EXPECT_FALSE(m->string(id).empty()) << id;
  for (u32 id = 41800; id <= 41810; ++id) EXPECT_FALSE(m->string(id).empty()) << id;
}

}  // namespace
