/*
 * Pins exact results of the text helpers and the Windows error mapping, mostly through small
 * tables of input and expected output. Conversions are checked both for the text they give and for
 * the flag that says whether the input was valid. The last two tests cover the errno table and the
 * last error, which each thread holds for itself.
 */
#include "platform/win/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/win/win_error.h"

namespace {

TEST(Text, AsciiCasingLeavesNonAsciiAlone) {
  EXPECT_EQ(plat::asciiUpper("abc\xc3\xa9xyz"), "ABC\xc3\xa9XYZ");
  EXPECT_EQ(plat::asciiLower("[Server]Key_1"), "[server]key_1");
  EXPECT_TRUE(plat::asciiIEquals("Quarn32.INI", "quarn32.ini"));
  // Only the sign counts: both sides fold to lower case, then 'c' is below 'd'.
  EXPECT_LT(plat::asciiICompare("abc", "ABD"), 0);
  EXPECT_EQ(plat::asciiICompare("abc", "ABC"), 0);
  EXPECT_GT(plat::asciiICompare("abcd", "ABC"), 0);
}

TEST(Text, Utf8Utf16RoundTrip) {
  // Characters of one, two, three and four UTF-8 bytes, and the empty text.
  const std::string samples[] = {"", "plain", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac",
                                 "\xf0\x9f\x98\x80 smile"};
  for (const auto& s : samples) {
    std::u16string w;
    std::string back;
    EXPECT_TRUE(plat::utf8ToUtf16(s, w));
    EXPECT_TRUE(plat::utf16ToUtf8(w, back));
    EXPECT_EQ(back, s);
  }
  std::u16string w;
  plat::utf8ToUtf16("\xf0\x9f\x98\x80", w);
  EXPECT_EQ(w.size(), 2u);  // surrogate pair
}

TEST(Text, InvalidUtf8IsReplaced) {
  // In order: a lead byte cut short, an overlong slash, the surrogate U+D800, a byte that UTF-8
  // never uses, and 0x110000, one past the last code point.
  const char* bad[] = {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xff", "\xf4\x90\x80\x80"};
  for (const char* b : bad) {
    std::u16string w;
    EXPECT_FALSE(plat::utf8ToUtf16(b, w)) << b;
    ASSERT_FALSE(w.empty());
    // Just the first unit is compared, as one bad sequence may give several replacements.
    EXPECT_EQ(w[0], u'\xFFFD');
  }
}

TEST(Text, CopyTruncated) {
  char buf[4];
  EXPECT_EQ(plat::copyTruncated(buf, sizeof buf, "abcdef"), 3u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(plat::copyTruncated(buf, 0, "x"), 0u);
}

TEST(Text, EscapeControlsLeavesNoControlByte) {
  // Literals are split after some \x escapes because a hex escape swallows every hex digit that
  // follows, such as the 2 of "2J". The explicit length 7 keeps the zero byte inside the text.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain/name ä.com", "plain/name ä.com"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"x\x1b[31mred\x7f", "x\\x1b[31mred\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\xc2\\x9b2J"},        // C1 control in UTF-8
      {"tail\xc2", "tail\\xc2"},  // a cut sequence is no UTF-8
      {"raw\x9b"
       "2J",
       "raw\\x9b2J"},                             // a C1 byte on its own
      {"bad\xff\xc0\xaf", "bad\\xff\\xc0\\xaf"},  // never UTF-8, and an overlong slash
      {"gnp.\xe2\x80\xae"
       "com",
       "gnp.\\u202ecom"},  // the right-to-left override
      {"\xe2\x80\x8b\xf0\x9f\x98\x80", "\xe2\x80\x8b\xf0\x9f\x98\x80"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::escapeControls(c.in), c.out) << c.in;
}

TEST(WinError, ErrnoTable) {
  struct {
    int err;
    u32 code;
  } cases[] = {{ENOENT, 2},   {EACCES, 5},       {ENOMEM, 8},     {EBUSY, 32}, {EINVAL, 87},
               {EEXIST, 183}, {ETIMEDOUT, 1460}, {ENOMEDIUM, 21}, {EROFS, 19}, {ENOSPC, 112},
               {0, 0}};
  for (auto& c : cases) EXPECT_EQ(plat::win32FromErrno(c.err), c.code) << c.err;
  // The same errno gives 183 in the general table, but 80 when a file is created.
  EXPECT_EQ(plat::win32FromErrnoFileCreate(EEXIST), 80u);
}

TEST(WinError, LastErrorIsPerThread) {
  plat::setLastError(5);
  u32 other = 1;
  std::thread t([&] { other = plat::getLastError(); });
  t.join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(plat::getLastError(), 5u);
  errno = ENOENT;
  // The code is both returned and stored as this thread's last error.
  EXPECT_EQ(plat::lastErrorFromErrno(), 2u);
  EXPECT_EQ(plat::getLastError(), 2u);
}

}  // namespace
