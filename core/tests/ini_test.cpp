/*
 * Checks reading, writing and converting ini files whose section names, keys and values may be
 * stored as hex text of a ciphered block. A block is made up of a 2-byte key, the scrambled text
 * with its end zero and a 16-byte MD5 digest, and a block that fails its checks reads as missing.
 * The same text gives the same block each time, so a test can search a file for the ciphered form
 * of a name. The [Encryption] section stays plain, so its switch can be read in either mode.
 */
#include "core/ini.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/checksums.h"
#include "core/md5.h"
#include "platform/win/profile.h"
#include "platform/win/tests/test_support.h"

namespace {

using plat_test::readText;
using plat_test::TempDir;
using plat_test::writeText;

std::string cipher(const std::string& t) {
  std::string h;
  EXPECT_TRUE(qn::iniEncipher(t, h));
  return h;
}

// Reads into a buffer of 600 and also checks that the returned count equals the length of the
// text, without its zero.
std::string getS(const std::string& f, bool ciphered, const char* s, const char* k,
                 const char* def = "DEF") {
  char buf[600];
  u32 n = qn::iniGetString(f, ciphered, s, k, def, buf, sizeof buf);
  EXPECT_EQ(n, std::strlen(buf));
  return buf;
}

TEST(IniCipher, BlockLayout) {
  std::string h = cipher("Server");
  // Six letters and a zero make 7 bytes; the key and the digest add 18, and each byte takes two
  // hex digits.
  ASSERT_EQ(h.size(), 50u);  // 2 * (7 + 18)
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(h, cipher("Server"));
  EXPECT_NE(h, cipher("SERVER"));
  u32 key = aSimpleCipherStartEx("Server");
  char keyHex[16];
  // The key is stored low byte first.
  std::snprintf(keyHex, sizeof keyHex, "%02x%02x", key & 0xFF, key >> 8);
  EXPECT_EQ(h.substr(0, 4), keyHex);
  // Key, scrambled text with its zero, MD5 of the two.
  u8 block[25];
  for (int i = 0; i < 25; ++i)
    block[i] = static_cast<u8>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  u8 digest[16];
  // The digest covers the first 9 bytes, the key and the scrambled text, so it can be checked
  // without deciphering.
  aGenerateHash128(block, 9, digest);
  EXPECT_EQ(0, std::memcmp(digest, block + 9, 16));
  aSimpleCipher(block + 2, 7, key);
  EXPECT_STREQ(reinterpret_cast<char*>(block + 2), "Server");
}

TEST(IniCipher, DecipherRejectsDamage) {
  std::string good = cipher("value");
  std::string text;
  ASSERT_TRUE(qn::iniDecipher(good, text));
  EXPECT_EQ(text, "value");
  // Hex digits are accepted in either case, although enciphering writes small letters.
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(qn::iniDecipher(upper, text));
  // The last digit belongs to the digest, so this damages the check value and not the text.
  std::string lastDigit = good;
  lastDigit.back() = lastDigit.back() == '0' ? '1' : '0';
  std::string notHex = good;
  notHex[10] = 'g';
  EXPECT_FALSE(qn::iniDecipher(lastDigit, text));
  EXPECT_FALSE(qn::iniDecipher(notHex, text));
  // 36 digits are 18 bytes, just enough for a key and a digest with no text between them.
  EXPECT_FALSE(qn::iniDecipher(good.substr(0, 36), text));
  EXPECT_FALSE(qn::iniDecipher(std::string(2210, 'a'), text));
  EXPECT_FALSE(qn::iniEncipher(std::string(1086, 'x'), text));
  // 1085 characters are the longest text: 2 * (1085 + 1 + 18) gives 2208 digits. The 2210 digits
  // refused above are one byte more than that.
  EXPECT_TRUE(qn::iniEncipher(std::string(1085, 'x'), text));
  EXPECT_EQ(text.size(), 2208u);
  std::string back;
  EXPECT_TRUE(qn::iniDecipher(text, back));
  EXPECT_EQ(back, std::string(1085, 'x'));
  // A block that passes its digest but holds no end zero is damaged, not copied past its end.
  u8 block[20] = {1, 0};
  std::memset(block + 2, 'A', 2);
  // The digest is right for the four bytes before it, so the missing zero is the only reason left
  // to refuse the block.
  aGenerateHash128(block, 4, block + 4);
  std::string noZero;
  for (u8 b : block) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    noZero += two;
  }
  EXPECT_FALSE(qn::iniDecipher(noZero, text));
}

TEST(Ini, PlainReads) {
  TempDir dir;
  std::string f = dir.file("Quarn32.ini");
  writeText(f, "[Server]\r\nEmpty=\r\nNum=12ab\r\nLetters=abc\r\nNeg=-5\r\nName=srv\r\n");
  EXPECT_EQ(getS(f, false, "Server", "Missing"), "DEF");
  // An empty value counts as missing, for strings and for numbers alike, so the default is
  // returned.
  EXPECT_EQ(getS(f, false, "Server", "Empty"), "DEF");
  EXPECT_EQ(getS(f, false, "server", "NAME"), "srv");
  struct {
    const char* key;
    // Digits are read up to the first other character, so 12ab gives 12. Text with no leading
    // digits gives 0, not the default of 9.
    int want;
  } ints[] = {{"Num", 12}, {"Letters", 0}, {"Neg", -5}, {"Empty", 9}, {"Missing", 9}};
  for (auto& c : ints) EXPECT_EQ(qn::iniGetInt(f, false, "Server", c.key, 9), c.want) << c.key;
  // Room for three characters and the zero: abc just fits, and a longer default is cut to def.
  char small[4];
  EXPECT_EQ(qn::iniGetString(f, false, "Server", "Letters", "", small, sizeof small), 3u);
  EXPECT_EQ(qn::iniGetString(f, false, "Server", "Missing", "defaultlong", small, sizeof small),
            3u);
  EXPECT_STREQ(small, "def");
}

TEST(Ini, CipheredReadWrite) {
  TempDir dir;
  std::string f = dir.file("Quarn32.ini");
  writeText(f, "[Encryption]\r\nEnabled=1\r\n[Server]\r\nPlain=hand made\r\n");
  ASSERT_TRUE(qn::iniWriteString(f, true, "Server", "Name", "value"));
  EXPECT_EQ(getS(f, true, "Server", "Name"), "value");
  EXPECT_EQ(getS(f, true, "SERVER", "Name"), "DEF");  // names keep their case in the cipher
  // An entry added by hand in plain text is not found in ciphered mode.
  EXPECT_EQ(getS(f, true, "Server", "Plain"), "DEF");
  EXPECT_EQ(qn::iniGetInt(f, true, "Encryption", "Enabled", 0), 1);  // always plain
  std::string text = readText(f);
  EXPECT_EQ(text.find("Name"), std::string::npos);
  EXPECT_NE(text.find(cipher("Server")), std::string::npos);

  // A value whose ciphered form would not fit the read buffer is refused, not stored.
  EXPECT_TRUE(qn::iniWriteString(f, true, "Server", "Long", std::string(240, 'v').c_str()));
  EXPECT_EQ(getS(f, true, "Server", "Long"), std::string(240, 'v'));
  // 240 characters take 2 * (240 + 1 + 18) = 518 digits and are accepted; 241 would take 520. The
  // refusal must leave the earlier value in place.
  EXPECT_FALSE(qn::iniWriteString(f, true, "Server", "Long", std::string(241, 'v').c_str()));
  EXPECT_EQ(getS(f, true, "Server", "Long"), std::string(240, 'v'));

  // One changed hex digit in the stored value reads as missing.
  std::string valueHex = cipher("value");
  auto at = text.find(valueHex);
  ASSERT_NE(at, std::string::npos);
  // Read again because the Long entry was written after the first copy was taken; saving the old
  // copy would lose it.
  text = readText(f);
  at = text.find(valueHex);
  // Digit 20 is in byte 10. For value the key and the scrambled text take bytes 0 to 7, so this
  // falls in the digest.
  text[at + 20] = text[at + 20] == 'f' ? 'e' : 'f';
  writeText(f, text);
  EXPECT_EQ(getS(f, true, "Server", "Name"), "DEF");
  EXPECT_EQ(qn::iniGetInt(f, true, "Server", "Name", 4), 4);
}

TEST(Ini, ConvertOnThenOffRestoresEverything) {
  TempDir dir;
  std::string f = dir.file("Quarn32.ini");
  // Holds a quoted value, an empty one and keys out of alphabetical order, details a careless
  // conversion would lose. The way back must restore them byte for byte.
  const std::string original =
      "[Encryption]\r\nEnabled=0\r\n[Server]\r\nB=2\r\nA=\"quoted\"\r\nEmpty=\r\n"
      "[Client]\r\nz=last\r\nLocale=en\r\n";
  writeText(f, original);
  ASSERT_EQ(qn::iniConvert(f, true), 0u);
  std::string ciphered = readText(f);
  EXPECT_EQ(ciphered.find("Server"), std::string::npos);
  EXPECT_EQ(getS(f, true, "Server", "A"), "quoted");
  EXPECT_EQ(getS(f, true, "Client", "z"), "last");
  ASSERT_EQ(qn::iniConvert(f, true), 0u);  // already ciphered: nothing written
  EXPECT_EQ(readText(f), ciphered);
  ASSERT_EQ(qn::iniConvert(f, false), 0u);
  EXPECT_EQ(readText(f), original);
}

TEST(Ini, ConvertFailuresLeaveTheFile) {
  TempDir dir;
  std::string f = dir.file("Quarn32.ini");
  // A hand-made entry in a ciphered file fails its digest: converting to plain stops with 13.
  std::string damaged = "[Encryption]\r\nEnabled=1\r\n[" + cipher("S") + "]\r\nhand=made\r\n";
  writeText(f, damaged);
  EXPECT_EQ(qn::iniConvert(f, false), 13u);
  EXPECT_EQ(readText(f), damaged);
  // A value too long for the ciphered form stops the conversion with 234.
  std::string longValue = "[S]\r\nk=" + std::string(300, 'x') + "\r\n";
  writeText(f, longValue);
  EXPECT_EQ(qn::iniConvert(f, true), 234u);
  EXPECT_EQ(readText(f), longValue);
}

TEST(Ini, TwoProcessesWritingCipheredLoseNothing) {
  TempDir dir;
  std::string f = dir.file("Quarn32.ini");
  writeText(f, "[Encryption]\r\nEnabled=1\r\n");
  constexpr int kWrites = 40;
  // Each child writes its own 40 keys to the same file. A write has to read the file and store it
  // again as one step, or one child would overwrite what the other has just added; such a key
  // would read as -1 below.
  ASSERT_TRUE(plat_test::runChildren(2, [&](int p) {
    bool ok = true;
    for (int i = 0; i < kWrites; ++i) {
      std::string key = "p" + std::to_string(p) + "k" + std::to_string(i);
      // A failed write is remembered while the loop goes on, so it still shows in the child's
      // result.
      ok &= qn::iniWriteString(f, true, "S", key.c_str(), std::to_string(i).c_str());
    }
    return ok;
  }));
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kWrites; ++i) {
      std::string key = "p" + std::to_string(p) + "k" + std::to_string(i);
      EXPECT_EQ(qn::iniGetInt(f, true, "S", key.c_str(), -1), i) << key;
    }
}

TEST(IniExports, DecryptStringBoundsAndPlainCopy) {
  std::string h = cipher("abc");
  char out[200];
  // The block for abc has 2 * (4 + 18) = 44 digits. A length of 40, tried next, cuts the last two
  // bytes off the digest.
  EXPECT_TRUE(qnscfgDecryptString(out, h.c_str(), static_cast<u32>(h.size()), true));
  EXPECT_STREQ(out, "abc");
  // inLength shorter than the text: only that much is read, and the cut block is damaged.
  EXPECT_FALSE(qnscfgDecryptString(out, h.c_str(), 40, true));
  // inLength longer than the text: reading stops at its zero.
  EXPECT_TRUE(qnscfgDecryptString(out, h.c_str(), 2000, true));
  EXPECT_STREQ(out, "abc");
}

}  // namespace
