#include "plugins/unpack/mail_codecs.h"

#include <gtest/gtest.h>

#include <random>

#include "plugins/unpack/unpack_limits.h"

namespace unpack {
namespace {

std::string decodeWith(u32 (*decoder)(LineReader&, ByteSink&), const std::string& text) {
  MemorySource source(text);
  LineReader reader(source, 0, kTextLineMax);
  std::string out;
  StringSink sink(out, 1 << 24, RC_UNPACK_FAILED);
  EXPECT_EQ(decoder(reader, sink), 0u);
  return out;
}

std::string randomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Sizes around the line lengths of both encoders (57 and 45 bytes) and their groups of three.
TEST(MailCodecs, EncodersRoundTripThroughTheDecoders) {
  std::mt19937 rng(7);
  for (size_t n : {0, 1, 2, 3, 44, 45, 46, 56, 57, 58, 113, 114, 115, 1000, 4095, 70001}) {
    const std::string data = randomBytes(rng, n);
    const std::string b64 = encodeBase64Lines(data);
    EXPECT_EQ(b64.size(), base64LinesSize(n)) << n;
    EXPECT_EQ(decodeWith(decodeBase64, b64), data) << n;
    const std::string uu = "begin 600 x\r\n" + encodeUuLines(data) + "end\r\n";
    EXPECT_EQ(uu.size(), uuLinesSize(n) + 18) << n;
    EXPECT_EQ(decodeWith(decodeUu, uu), data) << n;
  }
}

TEST(MailCodecs, Base64EndsAtShortLineEqualsSignOrBoundary) {
  struct Case {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"QUJD\r\nREVG\r\nR0g=\r\nSUpL\r\n", "ABCDEFGH"},  // '=' line is the last
      {"QUJDREVG\r\nR0hJ\r\nSktM\r\n", "ABCDEFGHI"},     // a shorter line is the last
      {"QUJD\r\n--boundary\r\nSktM\r\n", "ABC"},         // a boundary line is not data
      {"QU!JD\r\nRE*VG\r\n", "ABCDEF"},                  // characters outside the alphabet
      {"QUJ\r\n", "AB"},                                 // a group without its padding
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeWith(decodeBase64, c.text), c.decoded) << c.text;
}

TEST(MailCodecs, UudecodeSkipsToBeginAndStopsAtEndOrZeroCount) {
  EXPECT_EQ(decodeWith(decodeUu, "text\r\nbegin 644 a\r\n#04)#\r\n`\r\nend\r\n"), "ABC");
  EXPECT_EQ(decodeWith(decodeUu, "end\r\nbegin 644 a\r\n#04)#\r\n"), "");
  // A count larger than the line's characters reads missing characters as zero.
  EXPECT_EQ(decodeWith(decodeUu, "begin 644 a\r\n$04)#\r\nend\r\n"), std::string("ABC\0", 4));
}

TEST(MailCodecs, QuotedPrintableLines) {
  struct Case {
    const char* line;
    const char* out;
    bool hard;
  } cases[] = {
      {"a=3Db=3db\r\n", "a=b=b", true}, {"soft=\r\n", "soft", false}, {"=G1x\n", "\x01x", true},
      {"end=", "end", false},           {"x=A\r\n", "x=A", true},     {"plain", "plain", false},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(decodeQpLine(c.line, out), c.hard) << c.line;
    EXPECT_EQ(out, c.out) << c.line;
  }
}

TEST(MailCodecs, BlankingLaysOutLines) {
  const std::string b = blanking(94);
  ASSERT_EQ(b.size(), 94u);
  EXPECT_EQ(b.substr(0, 78), std::string(78, ' '));
  EXPECT_EQ(b.substr(78, 2), "\r\n");
  EXPECT_EQ(b.substr(80), std::string(14, ' '));
  const std::string long_ = blanking(300);
  EXPECT_EQ(long_.substr(78, 2), "\r\n");
  EXPECT_EQ(long_.substr(80, 77), std::string(77, ' '));
  EXPECT_EQ(long_.substr(157, 2), "\r\n");
  // No line break is started that would not fit.
  EXPECT_EQ(blanking(80), std::string(80, ' '));
  EXPECT_EQ(blanking(0), "");
}

}  // namespace
}  // namespace unpack
