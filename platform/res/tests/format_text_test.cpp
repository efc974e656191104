/*
 * Checks the formatting functions through tables of texts with their expected results. The
 * formatText cases cover values that do not match their conversion as well as ordinary ones, and
 * the signature cases cover which texts are accepted and what they ask for.
 */
#include "platform/res/format_text.h"

#include <gtest/gtest.h>

namespace {

using plat::FormatArg;
using plat::formatText;

TEST(FormatText, TakesEachValueAsItsConversionAsks) {
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
  };
  // Each row runs on its own. For %hu, 70000 keeps its low 16 bits: 70000 - 65536 = 4464. For %*d
  // the first value, 5, is the width and 42 is the number printed.
  const Case cases[] = {
      {"Quarn32 version %s", {"3.0"}, "Quarn32 version 3.0"},
      {"%s [%c] %s\r\n", {"/x", 'L', "Eicar"}, "/x [L] Eicar\r\n"},
      {"  %3u/%2u  ", {7u, 3u}, "    7/ 3  "},
      {"%u %% memory load", {42u}, "42 % memory load"},
      {"0x%08X:", {0xBEEFu}, "0x0000BEEF:"},
      {"%d", {-5}, "-5"},
      {"%u", {0x100000005ull}, "5"},  // no length: 32 bits
      {"%llu", {0x100000005ull}, "4294967301"},
      {"%ld", {-1}, "-1"},
      {"%hu", {70000u}, "4464"},
      {"%.2s|%-4s|", {"abcdef", "x"}, "ab|x   |"},
      {"%*d", {5, 42}, "   42"},
      {"%d apples", {"many"}, "many apples"},  // a text where a number belongs
      {"%s", {12u}, "12"},                     // a number where a text belongs
      {"%s and %s", {"one"}, "one and %s"},    // a missing value stays as written
      {"%n%p%S", {1, 2, 3}, "%n%p%S"},         // never taken
      {"100%", {}, "100%"},
      {"%99999d", {1}, "%99999d"},  // a width no text needs
  };
  for (const Case& c : cases) {
    // The explicit span selects the overload that takes a list built at run time.
    EXPECT_EQ(formatText(c.format, std::span<const FormatArg>(c.args)), c.expected) << c.format;
  }
}

TEST(FormatText, InsertionsByNumber) {
  std::vector<std::string_view> ins = {"C:/a.com", "Eicar"};
  EXPECT_EQ(plat::formatInsertions("File %1 is infected by virus %2.", ins),
            "File C:/a.com is infected by virus Eicar.");
  // Inserts are picked by number, not by position, and %3 stays as written because only two were
  // given.
  EXPECT_EQ(plat::formatInsertions("%2 in %1, %3!", ins), "Eicar in C:/a.com, %3!");
  EXPECT_EQ(plat::formatInsertions("a%%b%nc%0ignored", ins), "a%b\r\nc");
  EXPECT_EQ(plat::formatInsertions("ends with %", ins), "ends with %");
}

TEST(FormatSignature, ClassifiesTexts) {
  struct Case {
    const char* text;
    bool ok;
    plat::FormatSignature::Kind kind;
    const char* describe;
  };
  using K = plat::FormatSignature::Kind;
  // A star takes a value of its own, so %*d lists two. Repeated insertions count once. A lone % at
  // the end is refused here, although formatText copies it unchanged.
  const Case cases[] = {
      {"Plain text", true, K::kPlain, "no values"},
      {"%u %% memory load", true, K::kPrintf, "%u"},
      {"Found %ld matching viruses ...", true, K::kPrintf, "%ld"},
      {"%s [%c] %s\r\n", true, K::kPrintf, "%s %c %s"},
      {"%*d", true, K::kPrintf, "%*d %d"},
      {"File %1 is infected by virus %2.", true, K::kInsertions, "%1 %2"},
      {"%2 before %1 and %1 again", true, K::kInsertions, "%1 %2"},
      {"Please enter an integer between %1 and %2.", true, K::kInsertions, "%1 %2"},
      {"%1 and %s", false, K::kPlain, ""},
      {"%n", false, K::kPlain, ""},
      {"%S", false, K::kPlain, ""},
      {"%ls", false, K::kPlain, ""},
      {"100%", false, K::kPlain, ""},
  };
  for (const Case& c : cases) {
    plat::FormatSignature s;
    std::string why;
    ASSERT_EQ(plat::formatSignature(c.text, s, &why), c.ok) << c.text << " " << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.text;
      // A refused text must give a reason; its signature is not looked at.
      continue;
    }
    EXPECT_EQ(s.kind, c.kind) << c.text;
    if (c.kind != K::kPlain) {
      EXPECT_EQ(s.describe(), c.describe) << c.text;
    }
  }
  plat::FormatSignature a, b;
  ASSERT_TRUE(plat::formatSignature("%d files", a));
  ASSERT_TRUE(plat::formatSignature("%u files", b));
  EXPECT_NE(a, b);
  // Reusing a also shows that a call replaces the old conversions: a leftover from %d would make
  // the two differ.
  ASSERT_TRUE(plat::formatSignature("%x files", a));
  EXPECT_EQ(a, b);  // same value, other notation
}

}  // namespace
