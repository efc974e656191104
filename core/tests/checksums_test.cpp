#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "core/product_constants.h"
#include "core/qncore.h"

namespace {

TEST(Crc32, MatchesZlibIdentity) {
  std::string samples[] = {"a", "123456789", std::string(1000, 'x'), "The quick brown fox"};
  for (auto& m : samples) {
    auto z = crc32(~qn::kCrc32Initial & 0xFFFFFFFFu, reinterpret_cast<const Bytef*>(m.data()),
                   static_cast<uInt>(m.size()));
    EXPECT_EQ(aGenerateCRC(m.data(), static_cast<u32>(m.size())), ~static_cast<u32>(z)) << m;
  }
  EXPECT_EQ(aGenerateCRC("abc", 0), 0u);
  EXPECT_EQ(aGenerateCRCString("123456789", -1), aGenerateCRCString("123456789", 9));
  EXPECT_EQ(aGenerateCRCString("", -1), 0u);
}

TEST(Crc16, ByteEntersAfterTableStep) {
  EXPECT_EQ(aGenerateCRC16("\x31", 1), 0x31u);
  // With two zero bytes appended the result is the common CRC-16/XMODEM (binascii.crc_hqx).
  EXPECT_EQ(aGenerateCRC16("123456789\0\0", 11), 0x31C3u);
}

TEST(Md5, Rfc1321Vectors) {
  struct {
    const char* in;
    const char* hex;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (auto& c : cases) {
    u8 d[16];
    char hex[33];
    aGenerateHash128(c.in, static_cast<u32>(std::strlen(c.in)), d);
    aConvertHash128toString(d, hex);
    EXPECT_STREQ(hex, c.hex) << c.in;
  }
}

TEST(Scrambler, KeysAndWrap) {
  EXPECT_EQ(aSimpleCipherStartEx("Server"), aSimpleCipherStartEx("SERVER"));
  for (int i = 0; i < 1000; ++i) EXPECT_LT(aSimpleCipherStart(), 5119u);
  u8 buf[3] = {0, 0, 0};
  ASSERT_EQ(aSimpleCipher(buf, 3, 5118), 0u);
  EXPECT_EQ(buf[0], qn::kScramblerPad[5118]);
  EXPECT_EQ(buf[1], qn::kScramblerPad[5119]);
  EXPECT_EQ(buf[2], qn::kScramblerPad[0]);
  ASSERT_EQ(aSimpleCipher(buf, 3, 5118), 0u);
  EXPECT_EQ(buf[0] | buf[1] | buf[2], 0);
  EXPECT_EQ(aSimpleCipher(nullptr, 4, 0), 87u);
  EXPECT_EQ(aSimpleCipher(nullptr, 0, 0), 0u);
}

TEST(Password, ComparesAllSixteenBytes) {
  u8 a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  u8 b[16];
  std::memcpy(b, a, 16);
  EXPECT_TRUE(orxValidatePassword(a, b));
  b[15] ^= 1;
  EXPECT_FALSE(orxValidatePassword(a, b));
}

}  // namespace
