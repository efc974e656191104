#include <gtest/gtest.h>

#include <string>

#include "core/qncore.h"

namespace {

TEST(Wildcards, MatchingRules) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "", true},
      {"*", "anything.exe", true},
      {"*.exe", "SETUP.EXE", true},  // ASCII case is ignored
      {"*.EXE", "setup.exe", true},
      {"*.txt", "a.txt.txt", false},  // first occurrence only, no backtracking
      {"*.txt", "a.txt", true},
      {"*.?", "a.", false},  // "?" needs a character
      {"*.?", "a.b", true},
      {"?", "", false},
      {"?", "a", true},
      {"??", "a", false},
      {"a?c", "abc", true},
      {"a?c", "abbc", false},
      {"*?", "", true},    // "?" right after "*" is swallowed by it
      {"*?x", "x", true},  // likewise in the middle
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"", "", true},
      {"", "a", false},
      {"a*", "a", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXcYb", false},
      {"*ab", "aab", true},
      {"*ab*", "xxabyy", true},
      {"*a*b", "ab_b", false},  // the run "b" is taken at its first place, then the end must follow
      {"\xC3\x84*", "\xC3\xA4x", false},  // only ASCII letters are folded
      {"\xC3\x84*", "\xC3\x84x", true},
      {"*.TXT", "A.TxT", true},
  };
  for (auto& c : cases)
    EXPECT_EQ(aMatchesWildcards(c.pattern, c.name), c.match)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
  EXPECT_FALSE(aMatchesWildcards(nullptr, "a"));
  EXPECT_FALSE(aMatchesWildcards("a", nullptr));
}

TEST(Wildcards, LiteralRunsAreCutAt129) {
  // A run of 130 after "*": the first 129 are searched, the 130th must follow directly.
  std::string run(129, 'r');
  std::string pattern = "*" + run + "s";
  EXPECT_TRUE(aMatchesWildcards(pattern.c_str(), ("x" + run + "s").c_str()));
  // The 129-character run is found at its first place; the name goes on with another "r", not
  // "s", and no later place is tried.
  EXPECT_FALSE(aMatchesWildcards(pattern.c_str(), ("x" + run + "rs").c_str()));
  // Without the cut the whole run would be searched and this would match.
  std::string longRun(130, 'r');
  EXPECT_FALSE(aMatchesWildcards(("*" + longRun).c_str(), ("x" + longRun + "r").c_str()));
}

TEST(Wildcards, LongNamesAreMatchedWhole) {
  // Past the classic 260 characters nothing is cut off, so a difference there still counts.
  std::string a(300, 'a');
  EXPECT_TRUE(aMatchesWildcards(a.c_str(), a.c_str()));
  EXPECT_FALSE(aMatchesWildcards(a.c_str(), (a + "b").c_str()));
  EXPECT_TRUE(aMatchesWildcards("*.exe", (a + ".exe").c_str()));
  EXPECT_FALSE(aMatchesWildcards("*.exe", (a + ".ex").c_str()));
}

TEST(Wildcards, ManyStarsOnALongNameStayFast) {
  // A backtracking matcher needs exponential time here; this one walks the name once per star.
  std::string name(200000, 'a');
  EXPECT_FALSE(aMatchesWildcards("*a*a*a*a*a*a*a*a*a*a*b", name.c_str()));
  EXPECT_TRUE(aMatchesWildcards("*a*a*a*a*a*a*a*a*a*a*", name.c_str()));
}

}  // namespace
