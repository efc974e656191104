/*
 * Tests the steps that definition data goes through and the checks made on program files. Small
 * byte arrays with hand-worked results cover decoding, run-length decompression, file type
 * detection and header arithmetic. The module tests work on a scratch folder, where an external
 * tool chain builds a real module whose resources and version numbers are then read back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/pe_resource.h"
#include "core/product_constants.h"
#include "core/qncore.h"
#include "core/tests/scratch_dir.h"
#include "platform/win/win_error.h"

namespace {

namespace fs = std::filesystem;

// Rotates left by one bit: 0x81 shifts to 0x102, the top bit returns as 1, and the cast keeps
// 0x03.
u8 rotl1(u8 b) { return static_cast<u8>(b << 1 | b >> 7); }
// The array's last element is left out of the cycle, so the key starts again after sizeof - 1
// bytes.
u8 key(size_t i) { return static_cast<u8>(qn::kQdfDecodeKey[i % (sizeof(qn::kQdfDecodeKey) - 1)]); }

TEST(DecodeQdf, CounterAndKeyRules) {
  // Start value 0xFFFF: only the rotation and the key; the key runs past its end and wraps.
  std::vector<u8> b(25, 0x81);
  orxDecodeQdf(b.data(), static_cast<u32>(b.size()), 0xFFFF);
  for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], rotl1(0x81) ^ key(i)) << i;

  // Counter applied after its increment: 1, 2, ... for a start of 0.
  u8 c[3] = {0x10, 0x20, 0x30};
  orxDecodeQdf(c, 3, 0);
  EXPECT_EQ(c[0], rotl1(0x10) ^ key(0) ^ 1);
  EXPECT_EQ(c[2], rotl1(0x30) ^ key(2) ^ 3);

  // A counter reaching 0xFFFF stops being applied; the key restarts with every call.
  u8 d[2] = {0x10, 0x20};
  orxDecodeQdf(d, 2, 0xFFFD);
  // The counter goes from 0xFFFD to 0xFFFE before the first byte, and only its low byte 0xFE is
  // mixed in. At the second byte it is 0xFFFF, which leaves just the rotation and the key.
  EXPECT_EQ(d[0], rotl1(0x10) ^ key(0) ^ 0xFE);
  EXPECT_EQ(d[1], rotl1(0x20) ^ key(1));

  u8 e = 0x5A;
  // With length 0 the byte must stay as it was.
  orxDecodeQdf(&e, 0, 0);
  EXPECT_EQ(e, 0x5A);
}

TEST(DecompressQdf, RunsLiteralsAndBothEnds) {
  // A byte from 0xC0 up is a run: its low six bits are the length and the next byte is the one
  // repeated, so C3 41 gives AAA. Lower bytes stand for themselves. The result counts codes, not
  // bytes: C3 41 42 is 2 codes but 4 bytes of output. After an error, written still tells how many
  // bytes came out before the failing code.
  struct Case {
    std::vector<u8> in;
    u32 capacity;
    u32 codes;
    std::string out;
    u32 lastError;
  } cases[] = {
      {{0xC3, 0x41, 0x42}, 16, 2, "AAAB", 0},
      {{0xC0, 0x41, 0xBF}, 16, 2, "\xBF", 0},          // empty run, highest literal
      {{0xFF, 0x7A}, 63, 1, std::string(63, 'z'), 0},  // longest run fills capacity exactly
      {{}, 0, 0, "", 0},
      {{0x41, 0xC5}, 16, QDF_DECOMPRESS_ERROR, "A", 13},        // run cut off by the input's end
      {{0x41, 0xC5, 0x42}, 4, QDF_DECOMPRESS_ERROR, "A", 234},  // output would overflow
      {{0x41, 0x42}, 1, QDF_DECOMPRESS_ERROR, "A", 234},
  };
  for (const Case& c : cases) {
    // The extra bytes of 0xEE behind the capacity reveal a write past the end.
    std::vector<u8> out(c.capacity + 8, 0xEE);
    u32 written = 0xDEAD;
    // A stale error of 99 shows that success sets the last error to 0 instead of leaving it alone.
    plat::setLastError(99);
    u32 codes = orxDecompressQdf(out.data(), c.capacity, c.in.data(), static_cast<u32>(c.in.size()),
                                 &written);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(plat::getLastError(), c.lastError);
    ASSERT_EQ(written, c.out.size());
    EXPECT_EQ(std::string(out.begin(), out.begin() + written), c.out);
    EXPECT_EQ(out[c.capacity], 0xEE) << "wrote past the capacity";
  }
}

class QdfFileTest : public ::testing::Test {
 protected:
  // Must be declared before dir_, which is initialised from its path.
  qntest::ScratchDir scratch_;
  fs::path dir_{scratch_.path()};
  // The variable would otherwise keep naming a folder that is removed along with the fixture.
  void TearDown() override { ::unsetenv("Quarn32_ROPath"); }
};

TEST_F(QdfFileTest, MissingDefinitionsGiveFileNotFound) {
  ::setenv("Quarn32_ROPath", dir_.c_str(), 1);
  u8 header[QDF_HEADER_SIZE];
  EXPECT_EQ(orxReadQDFHeader(header, sizeof header), plat::kErrFileNotFound);
  // The definitions are missing here too, so this result shows that a bad size is reported ahead
  // of a missing file.
  EXPECT_EQ(orxReadQDFHeader(header, 3), plat::kErrInvalidParameter);
}

// A module made by the mingw binutils, not by our own writer.
TEST_F(QdfFileTest, ReadsModuleBuiltByWindres) {
  std::string script =
      std::string(std::getenv("QN_SOURCE_DIR")) + "/core/tests/make_windres_module.sh";
  ASSERT_EQ(std::system((script + " " + dir_.string() + " >/dev/null 2>&1").c_str()), 0);
  std::string dll = (dir_ / "windres.dll").string();

  qn::PeDataFile module;
  ASSERT_EQ(module.load(dll), 0u);
  std::span<const u8> data;
  ASSERT_EQ(module.find("res_qdf", u16{127}, &data), 0u);  // type names ignore case
  EXPECT_EQ(std::string(data.begin(), data.end()), "windres-qdf-data");
  // A known type with an unknown name and an unknown type give different errors. The type may be a
  // text or a number, and the number 127 does not match the text type.
  EXPECT_EQ(module.find("RES_QDF", u16{128}, &data), qn::kErrResourceNameNotFound);
  EXPECT_EQ(module.find(u16{127}, u16{127}, &data), qn::kErrResourceTypeNotFound);

  u32 hi = 0, lo = 0;
  ASSERT_EQ(aGetVersionNumber(dll.c_str(), 1, &hi, &lo), 0u);
  EXPECT_EQ(hi, 0x00010002u);
  EXPECT_EQ(lo, 0x00030004u);
  ASSERT_EQ(aGetVersionNumber(dll.c_str(), 0, &hi, nullptr), 0u);
  EXPECT_EQ(hi, 0x00050006u);

  std::string script2 = (dir_ / "module.rc").string();  // a text file is no module
  EXPECT_EQ(aGetVersionNumber(script2.c_str(), 1, &hi, &lo), qn::kErrBadExeFormat);
  EXPECT_EQ(aGetVersionNumber((dir_ / "none.dll").c_str(), 1, &hi, &lo), plat::kErrFileNotFound);
}

TEST(BinType, NamesAndSignatures) {
  const char mz[8] = {'M', 'Z', 0, 0, 0, 0, 0, 0};
  const char zm[8] = {'Z', 'M', 1, 2, 3, 4, 5, 6};
  const char ole[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
  const char ole0[8] = {'\x0E', '\x11', '\xFC', '\x0D', '\xD0', '\xCF', '\x11', '\xE0'};
  const char text[8] = {'h', 'e', 'l', 'l', 'o', ' ', ' ', ' '};
  // The signature goes before the name: an MZ head makes img.html a program, and a compound head
  // overrides .exe. The extension decides only for a head without a known signature, ignores case
  // and is taken from the last path part, so dir.exe/file has none.
  struct {
    const char* name;
    const char* head;
    u32 type;
  } cases[] = {
      {"/x/prog.exe", mz, BINTYPE_MZ},     {"prog.COM", mz, BINTYPE_COM_MZ},
      {"prog.com", zm, BINTYPE_COM_MZ},    {"PROG.EXE", text, BINTYPE_EXE_NO_MZ},
      {"a.sys", text, BINTYPE_EXEC_EXT},   {"a.Bat", text, BINTYPE_EXEC_EXT},
      {"a.cmd", text, BINTYPE_EXEC_EXT},   {"a.com", text, BINTYPE_EXEC_EXT},
      {"page.HTML", text, BINTYPE_DATA},   {"dir.exe/file", text, BINTYPE_DATA},
      {"noext", text, BINTYPE_DATA},       {"doc.exe", ole, BINTYPE_COMPOUND},
      {"old.doc", ole0, BINTYPE_COMPOUND}, {"img.html", mz, BINTYPE_MZ},
  };
  for (const auto& c : cases) EXPECT_EQ(orxGetBinType(c.name, c.head), c.type) << c.name;
}

TEST(BinType, ImageSizeAndEntries) {
  // Bytes 4-5 count pages of 512 bytes and bytes 2-3 the bytes used in the last one, where 0 means
  // a full page: 3 * 512 = 1536, and with 100 it is 2 * 512 + 100 = 1124.
  u8 h[32] = {'M', 'Z', 0, 0, 3, 0};
  EXPECT_EQ(orxGetImageSize(h), 1536u);
  h[2] = 100;
  EXPECT_EQ(orxGetImageSize(h), 1124u);

  // MZ: 2 header paragraphs, CS = 0xFFFF (-1), IP = 0x0100: entry (2 - 1) * 16 + 0x100.
  h[8] = 2;
  h[20] = 0x00, h[21] = 0x01, h[22] = 0xFF, h[23] = 0xFF;
  u32 size, start, entry;
  EXPECT_NE(orxGetImageBasic(BINTYPE_MZ, h, &size, &start, &entry), 0u);
  EXPECT_EQ(size, 1124u);
  // CS fills the upper half and IP the lower half.
  EXPECT_EQ(start, 0xFFFF0100u);
  EXPECT_EQ(entry, 0x110u);

  // The entry is the offset after the jump plus its operand, kept to 16 bits: E9 10 00 gives 3 +
  // 0x10 = 0x13, and E8 FE FF gives 3 + 0xFFFE, which wraps to 1. A one-byte instruction in front
  // moves everything by one, so 90 EB 05 gives 1 + 2 + 5 = 8. A short jump as the very first byte
  // is not accepted.
  struct {
    std::vector<u8> head;
    u32 result;
    u32 entry;
  } coms[] = {
      {{0xE9, 0x10, 0x00}, 1, 0x13},
      {{0xE8, 0xFE, 0xFF}, 1, 0x1},  // 16-bit wrap
      {{0x90, 0xEB, 0x05}, 1, 8},
      {{0x0E, 0xE9, 0x00, 0x01}, 1, 0x104},
      {{0xFD, 0xE8, 0xFD, 0xFF}, 1, 0x1},
      {{0x90, 0x90, 0x05, 0x00}, 1, 0},  // table byte without a following jump
      {{0xB8, 0xE9, 0x00, 0x01}, 0, 0},  // mov ax: not a one-byte instruction
      {{0xEB, 0x10, 0x00}, 0, 0},
  };
  for (const auto& c : coms) {
    std::vector<u8> head(c.head);
    // Pads the short samples with zeros to the eight bytes that the other heads in these tests
    // have at least.
    head.resize(8, 0);
    EXPECT_EQ(orxGetImageBasic(BINTYPE_DATA, head.data(), &size, &start, &entry) != 0,
              c.result != 0);
    EXPECT_EQ(entry, c.entry) << int(c.head[0]) << " " << int(c.head[1]);
    // Such heads carry no size or start address, so both stay all ones even when an entry is
    // found.
    EXPECT_EQ(size, 0xFFFFFFFFu);
    EXPECT_EQ(start, 0xFFFFFFFFu);
  }
}

}  // namespace
