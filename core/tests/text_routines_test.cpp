/*
 * Checks the text helpers: hex in both directions, UTF-8 to UTF-16 and back, character tests, time
 * texts and error texts. Most tests run a table of inputs or prefill the output buffer, so that
 * the exact extent of what a call writes can be seen. The calls share no state, and the tests can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/qncore.h"

namespace {

TEST(HexText, BytesToText) {
  const u8 bytes[] = {0x0A, 0xFF};
  char out[8] = "xxxxxxx";
  aHexFromBin(bytes, 2, out);
  EXPECT_STREQ(out, "0aff");
  aA2S(bytes, 2, out);
  EXPECT_STREQ(out, "0AFF");
  aA2S(bytes, 0, out);
  EXPECT_STREQ(out, "");
  // A negative count is treated like zero and still writes the terminator.
  aA2S(bytes, -3, out);
  EXPECT_STREQ(out, "");
  aHexFromBin(bytes, 0, out);
  EXPECT_STREQ(out, "");
}

TEST(HexText, DigitValues) {
  struct {
    char c;
    u8 value;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'A', 10}, {'a', 10},  {'F', 15},
      {'f', 15}, {'G', 16}, {'z', 35}, {'/', 0xFF}};  // letters past F and others: unchecked
  // Letters count on from A = 10 without regard to case, so z gives 10 + 25 = 35; a caller has to
  // reject values above 15 itself.
  for (auto& c : cases) EXPECT_EQ(aC2B(c.c), c.value) << c.c;
}

TEST(HexText, TextToBytes) {
  u8 out[4];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(aS2A("0aFf1", out, 4), 2u);  // an odd digit is ignored
  // The two bytes behind the converted pairs turn from 0xEE to zero: the rest of the buffer is
  // cleared.
  const u8 expect1[] = {0x0A, 0xFF, 0, 0};
  EXPECT_EQ(std::memcmp(out, expect1, 4), 0);
  EXPECT_EQ(aS2A("01020304", out, 2), 2u);  // the smaller of size and pairs
  EXPECT_EQ(out[1], 2);

  std::memset(out, 0xEE, sizeof out);
  aHexToBin(out, 3, "a0b1c2d3");
  // The count is in bytes, so three pairs are converted and the fourth byte keeps its 0xEE.
  const u8 expect2[] = {0xA0, 0xB1, 0xC2, 0xEE};
  EXPECT_EQ(std::memcmp(out, expect2, 4), 0);
  // A text shorter than the count is not read past its end.
  aHexToBin(out, 4, "ff");
  const u8 expect3[] = {0xFF, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, expect3, 4), 0);
}

TEST(HexText, ReadsHexNumbers) {
  // Leading blanks, a sign and 0x are accepted, and reading stops at the first character that is
  // no hex digit. "-1" wraps to all bits set, and a text without digits gives 0.
  struct {
    const char* text;
    u32 value;
  } cases[] = {
      {"1f", 0x1F},
      {"  0x1F", 0x1F},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"100000000", 0xFFFFFFFF},  // overflow: all bits set
      {"12zz", 0x12},
      {"", 0},
      {"zz", 0},
      {"-1", 0xFFFFFFFF},
      {"+a", 10},
      {"0x", 0},
  };
  for (auto& c : cases) EXPECT_EQ(aatox(c.text), c.value) << c.text;
}

TEST(TextConversions, Utf8AndUtf16) {
  const char* text = "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC";  // "Grüß €"
  char16_t wide[16];
  int n = aA2U(text, wide, 16);
  // Six UTF-16 units and the terminator. The count includes the terminator in both directions; the
  // way back gives 10 bytes + 1 = 11.
  EXPECT_EQ(n, 7);
  EXPECT_EQ(std::u16string(wide), u"Gr\u00FC\u00DF \u20AC");
  // A null buffer of size 0 asks for the needed size.
  EXPECT_EQ(aA2U(text, nullptr, 0), 7);
  char back[16];
  EXPECT_EQ(aU2A(wide, back, 16), static_cast<int>(std::strlen(text)) + 1);
  EXPECT_STREQ(back, text);
  EXPECT_EQ(aU2A(wide, back, 4), 0);  // too small: nothing, an empty text
  EXPECT_STREQ(back, "");
}

TEST(TextTests, ReplaceAndDifferentChar) {
  char path[] = "a/b/c";
  aReplaceCharacter(path, '/', '\\');
  EXPECT_STREQ(path, "a\\b\\c");

  // The result is true when the text has a character outside the set. An empty text or an empty
  // set gives false, a null on either side true.
  struct {
    const char* text;
    const char* set;
    bool result;
  } cases[] = {
      {"0123", "0123456789", false},
      {"01x3", "0123456789", true},
      {"", "abc", false},
      {"abc", "", false},
      {nullptr, "abc", true},
      {"abc", nullptr, true},
  };
  for (auto& c : cases) EXPECT_EQ(aExistDifferentChar(c.text, c.set), c.result);
}

TEST(TextTests, TimeText) {
  struct {
    time_t t;
    const char* text;
  } cases[] = {
      {0, "Thu Jan  1 00:00:00 1970"},
      {741390548, "Tue Jun 29 21:49:08 1993"},
      {253402300799, "Fri Dec 31 23:59:59 9999"},
      {253402300800, ""},  // year 10000 does not fit the 24 characters
  };
  for (auto& c : cases) {
    char out[25] = "x";
    aConvertTimeToString(&c.t, out, false);
    EXPECT_STREQ(out, c.text);
  }
  time_t now = 1700000000;
  char local[25];
  aConvertTimeToString(&now, local, true);
  // The local text depends on the machine's time zone, so only its length is fixed.
  EXPECT_EQ(std::strlen(local), 24u);
}

TEST(TextTests, ErrorTexts) {
  char out[128];
  EXPECT_EQ(aGetWin32ErrorString(2, out, sizeof out), 0u);
  EXPECT_STREQ(out, "The file was not found.");
  EXPECT_EQ(aGetWin32ErrorString(13, out, sizeof out), 0u);
  // A code without a text gives 317, a buffer too small for the text 122, and a null buffer 87.
  EXPECT_EQ(aGetWin32ErrorString(123456, out, sizeof out), 317u);
  EXPECT_EQ(aGetWin32ErrorString(2, out, 5), 122u);
  EXPECT_EQ(aGetWin32ErrorString(2, nullptr, 5), 87u);
}

}  // namespace
