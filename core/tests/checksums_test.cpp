/*
 * Compares the core's CRC-32, CRC-16, MD5, scrambler, password comparison and file stamp with
 * outside implementations (zlib, md5sum, a Python script) and with fixed expected values. Sample
 * data comes from a seeded generator, so a failing length or offset fails again with the same
 * bytes. The Stamp fixture crosses the two sides: a file stamped by the core is checked by the
 * script and the other way round, and then single bits are changed to see that the check refuses
 * the file.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "core/product_constants.h"
#include "core/qncore.h"
#include "core/tests/scratch_dir.h"

namespace {

// Deterministic pseudo-random bytes.
std::string sampleBytes(size_t n, unsigned seed) {
  std::string v(n, '\0');
  for (auto& b : v) {
    // A linear congruential step; unsigned arithmetic wraps, so the sequence is the same on each
    // run. The byte is taken from bit 16 upward because the low bits of such a generator repeat
    // after short periods.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<char>(seed >> 16);
  }
  return v;
}

TEST(Crc32, MatchesZlibIdentity) {
  std::string samples[] = {"a", "123456789", std::string(1000, 'x'), "The quick brown fox"};
  for (auto& m : samples) {
    // zlib inverts the CRC on entry and again on return. Passing the inverse of kCrc32Initial
    // starts its register at that value, and inverting z undoes the last step.
    auto z = crc32(~qn::kCrc32Initial & 0xFFFFFFFFu, reinterpret_cast<const Bytef*>(m.data()),
                   static_cast<uInt>(m.size()));
    EXPECT_EQ(aGenerateCRC(m.data(), static_cast<u32>(m.size())), ~static_cast<u32>(z)) << m;
  }
  EXPECT_EQ(aGenerateCRC("abc", 0), 0u);
  // A length of -1 makes the function measure the string itself.
  EXPECT_EQ(aGenerateCRCString("123456789", -1), aGenerateCRCString("123456789", 9));
  EXPECT_EQ(aGenerateCRCString("", -1), 0u);
}

// Lengths and alignments that reach every path: bytes before and after the wide loops, the
// carry-less folding and its 16-byte tail.
TEST(Crc32, AllLengthsAndAlignmentsMatchZlib) {
  std::string data = sampleBytes(70000, 9);
  auto check = [&](size_t offset, size_t len) {
    auto* p = reinterpret_cast<const Bytef*>(data.data() + offset);
    auto z = crc32(~qn::kCrc32Initial & 0xFFFFFFFFu, p, static_cast<uInt>(len));
    // For no bytes zlib hands back its starting value, which inverted would be kCrc32Initial,
    // while aGenerateCRC returns 0; hence the separate case.
    EXPECT_EQ(aGenerateCRC(p, static_cast<u32>(len)), len ? ~static_cast<u32>(z) : 0u)
        << offset << "+" << len;
  };
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t len = 0; len < 300; ++len) check(offset, len);
  // Offset 3 keeps the start misaligned, and 3 + 69990 still ends inside the 70000 bytes.
  for (size_t len : {1023u, 4096u, 65536u, 69990u}) check(3, len);
}

TEST(Crc16, ByteEntersAfterTableStep) {
  // The byte is shifted in at the low end and has not passed through the table yet, so a single
  // byte comes out as itself. Two more bytes are needed to push it through, which is why the
  // comparisons with the common CRC append two zeros.
  EXPECT_EQ(aGenerateCRC16("\x31", 1), 0x31u);
  // With two zero bytes appended the result is the common CRC-16/XMODEM (binascii.crc_hqx).
  EXPECT_EQ(aGenerateCRC16("123456789\0\0", 11), 0x31C3u);
}

// With two zero bytes appended our CRC-16 is binascii.crc_hqx(m, 0).
TEST(Crc16, MatchesPythonCrcHqx) {
  qntest::ScratchDir dir;
  for (size_t len : {1u, 2u, 255u, 4097u}) {
    auto data = sampleBytes(len, static_cast<unsigned>(len));
    std::string name = (dir / "crc16.bin");
    qntest::writeFile(name, data);
    std::string out = qntest::runCapture("/usr/bin/python3 '" + qntest::sourceDir() +
                                         "/core/tests/stamp_tool.py" + "' crc16 '" + name + "'");
    // Added only after the file was written: the script gets the plain data, and our CRC needs the
    // two zeros to reach the same value.
    data.push_back(0);
    data.push_back(0);
    EXPECT_EQ(aGenerateCRC16(data.data(), static_cast<u32>(data.size())), std::stoul(out)) << len;
  }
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
    // 32 digits and the terminator.
    char hex[33];
    aGenerateHash128(c.in, static_cast<u32>(std::strlen(c.in)), d);
    aConvertHash128toString(d, hex);
    EXPECT_STREQ(hex, c.hex) << c.in;
  }
}

TEST(Md5, MatchesMd5sumOfAFile) {
  qntest::ScratchDir dir;
  std::string name = (dir / "md5.bin");
  auto data = sampleBytes(100000, 7);
  qntest::writeFile(name, data);
  std::string out = qntest::runCapture("md5sum '" + name + "'");
  u8 d[16];
  char hex[33];
  aGenerateHash128(data.data(), static_cast<u32>(data.size()), d);
  aHexFromBin(d, 16, hex);
  // md5sum prints the digest first and the file name after it, so the first 32 characters are
  // compared. aHexFromBin has to give lower case here, unlike aConvertHash128toString above.
  EXPECT_EQ(out.substr(0, 32), hex);
}

TEST(Scrambler, KeysAndWrap) {
  EXPECT_EQ(aSimpleCipherStartEx("Server"), aSimpleCipherStartEx("SERVER"));
  for (int i = 0; i < 1000; ++i) EXPECT_LT(aSimpleCipherStart(), 5119u);
  // A zero buffer shows the pad bytes themselves after the XOR. Three bytes from position 5118 use
  // pad bytes 5118, 5119 and then 0, so the position wraps at 5120.
  u8 buf[3] = {0, 0, 0};
  ASSERT_EQ(aSimpleCipher(buf, 3, 5118), 0u);
  EXPECT_EQ(buf[0], qn::kScramblerPad[5118]);
  EXPECT_EQ(buf[1], qn::kScramblerPad[5119]);
  EXPECT_EQ(buf[2], qn::kScramblerPad[0]);
  // The same call from the same position undoes the first one, so the buffer is zero again.
  ASSERT_EQ(aSimpleCipher(buf, 3, 5118), 0u);
  EXPECT_EQ(buf[0] | buf[1] | buf[2], 0);
  // A null buffer is an error (87) only when there are bytes to process.
  EXPECT_EQ(aSimpleCipher(nullptr, 4, 0), 87u);
  EXPECT_EQ(aSimpleCipher(nullptr, 0, 0), 0u);
}

TEST(Password, ComparesAllSixteenBytes) {
  u8 a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  u8 b[16];
  std::memcpy(b, a, 16);
  EXPECT_TRUE(orxValidatePassword(a, b));
  // Only the last byte differs, so a comparison that stopped early would still report a match.
  b[15] ^= 1;
  EXPECT_FALSE(orxValidatePassword(a, b));
}

class Stamp : public ::testing::Test {
 protected:
  std::string tool(const std::string& cmd, const std::string& name) {
    int status = -1;
    qntest::runCapture("/usr/bin/python3 '" + qntest::sourceDir() + "/core/tests/stamp_tool.py" +
                           "' " + cmd + " '" + name + "'",
                       &status);
    // runCapture gives a wait status, from which the exit code is taken. If the status stayed at
    // -1 the result is "255", which none of the tests expects.
    return std::to_string(WEXITSTATUS(status));
  }
  qntest::ScratchDir dir;
};

TEST_F(Stamp, AgreesWithIndependentScriptBothWays) {
  std::string ours = (dir / "ours.dat"), theirs = (dir / "theirs.dat");
  qntest::writeFile(ours, sampleBytes(5000, 1));
  qntest::writeFile(theirs, sampleBytes(5000, 2));
  ASSERT_EQ(aWriteDataFileValidity(ours.c_str()), 0u);
  EXPECT_EQ(tool("check", ours), "0");
  ASSERT_EQ(tool("write", theirs), "0");
  EXPECT_EQ(aCheckDataFileValidity(theirs.c_str()), 0u);
  // A damaged file is refused by both.
  auto bytes = qntest::readFile(ours);
  // Flips one bit well inside the data; both sides have to answer 13.
  bytes[4000] ^= 0x40;
  qntest::writeFile(ours, bytes);
  EXPECT_EQ(aCheckDataFileValidity(ours.c_str()), 13u);
  EXPECT_EQ(tool("check", ours), "13");
}

TEST_F(Stamp, ChangesAndSizes) {
  std::string name = (dir / "stamped.dat");
  auto original = sampleBytes(300, 3);
  qntest::writeFile(name, original);
  ASSERT_EQ(aWriteDataFileValidity(name.c_str()), 0u);
  auto stamped = qntest::readFile(name);
  // Stamping again hashes with the stamp zeroed, so it does not change.
  ASSERT_EQ(aWriteDataFileValidity(name.c_str()), 0u);
  EXPECT_EQ(qntest::readFile(name), stamped);
  EXPECT_EQ(aCheckDataFileValidity(name.c_str()), 0u);

  struct {
    size_t offset;
    // Offsets 0 and 15 are the ends of the first 16 bytes, 16 is the first byte after them and 299
    // the last of the file.
    u32 expected;
  } changes[] = {{100, 13}, {0, 13}, {15, 13}, {16, 13}, {299, 13}};
  for (auto& c : changes) {
    // Starts from the stamped bytes each time, so just one bit differs in every case.
    auto bytes = stamped;
    bytes[c.offset] ^= 1;
    qntest::writeFile(name, bytes);
    EXPECT_EQ(aCheckDataFileValidity(name.c_str()), c.expected) << c.offset;
  }

  std::string small = (dir / "small.dat");
  // A file of 10 bytes that was never stamped is accepted with 0, not refused with 13. A missing
  // file gives 2 from both functions.
  qntest::writeFile(small, sampleBytes(10, 4));
  EXPECT_EQ(aCheckDataFileValidity(small.c_str()), 0u);
  EXPECT_EQ(aCheckDataFileValidity((dir / "missing").c_str()), 2u);
  EXPECT_EQ(aWriteDataFileValidity((dir / "missing").c_str()), 2u);
}

}  // namespace
