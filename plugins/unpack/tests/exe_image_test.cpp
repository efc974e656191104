// The EXE pack's recognition, decompressors and rebuilt files, on memory: every format packed by
// the test packers must come back byte for byte, and hostile streams must fail cleanly.
#include "plugins/unpack/exe_image.h"

#include <gtest/gtest.h>

#include <random>

#include "protocol/result_codes.h"
#include "testing/exe_encoders.h"

namespace exetest {
namespace {

using unpack::MemorySource;
using namespace unpack::exe;
using namespace std::string_literals;

u32 unpackBytes(const std::string& file, Unpacked& out) {
  return unpackProgram(MemorySource(file), out);
}

int rowOf(const std::string& file) {
  ExecutableImage image;
  MemorySource source(file);
  if (!readExecutableImage(source, image)) return -2;
  return findSignature(source, image);
}

u16 wordAt(const std::string& s, size_t at) {
  return static_cast<u16>(static_cast<u8>(s[at]) | static_cast<u8>(s[at + 1]) << 8);
}

// Text with repeats near and far, a long run, and bytes of every value.
std::string sample() {
  std::string s = "MZ-free sample: the quick brown fox jumps over the lazy dog. ";
  for (int i = 0; i < 40; ++i) s += "line " + std::to_string(i * 37 % 11) + " of the lazy dog\r\n";
  s.append(300, 'A');
  std::mt19937 rng(7);
  std::string noise;
  for (int i = 0; i < 3000; ++i) noise.push_back(static_cast<char>(rng()));
  s += noise;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  s += noise.substr(0, 700);  // a far match, past 2 KiB back
  s += std::string(2, '\xD5') + "end";
  return s;
}

TEST(ExecutableImage, HeaderArithmetic) {
  struct Case {
    const char* what;
    std::string bytes;
    bool usable;
    ImageKind kind;
    u32 entry, headerSize, imageSize;
  };
  auto mz = [](u16 magic, u16 cblp, u16 cp, u16 cparhdr, u16 ip, u16 cs, size_t size) {
    std::string s(size, '\0');
    putWord(s, 0, magic);
    putWord(s, 2, cblp);
    putWord(s, 4, cp);
    putWord(s, 8, cparhdr);
    putWord(s, 20, ip);
    putWord(s, 22, cs);
    return s;
  };
  const Case cases[] = {
      {"short file", std::string(20, 'x'), true, ImageKind::Com, 0, 0, 20},
      {"short MZ", "MZ", true, ImageKind::Com, 0, 0, 2},
      {"largest COM", std::string(65277, 'x'), true, ImageKind::Com, 0, 0, 65277},
      {"COM too large", std::string(65278, 'x'), false, ImageKind::Com, 0, 0, 0},
      {"last page full", mz(0x5A4D, 0, 3, 2, 0x10, 1, 64), true, ImageKind::Exe, 0x20, 32, 1504},
      {"partial page", mz(0x5A4D, 100, 3, 4, 0, 0, 64), true, ImageKind::Exe, 0, 64, 1060},
      {"ZM", mz(0x4D5A, 0, 1, 2, 5, 0, 64), true, ImageKind::Exe, 5, 32, 480},
      {"entry masked to 20 bits", mz(0x5A4D, 0, 1, 2, 0x10, 0xFFFF, 64), true, ImageKind::Exe, 0,
       32, 480},
      {"entry beyond image", mz(0x5A4D, 0, 1, 2, 0, 0x20, 64), false, ImageKind::Exe, 0, 0, 0},
      {"header beyond pages", mz(0x5A4D, 0, 1, 0x40, 0, 0, 64), true, ImageKind::Exe, 0, 1024,
       0xFFFFFE00},
  };
  for (const Case& c : cases) {
    ExecutableImage image;
    const bool usable = readExecutableImage(MemorySource(c.bytes), image);
    EXPECT_EQ(usable, c.usable) << c.what;
    if (!usable || !c.usable) continue;
    EXPECT_EQ(image.kind, c.kind) << c.what;
    EXPECT_EQ(image.entry, c.entry) << c.what;
    EXPECT_EQ(image.headerSize, c.headerSize) << c.what;
    EXPECT_EQ(image.imageSize, c.imageSize) << c.what;
  }
}

// A file that only `row` should match: its signature where the row looks, in an image large
// enough to hold it.
std::string stubFor(int row, u8 wildcard) {
  const auto& r = signatureRow(row);
  const u32 entry = r.entryMin;
  std::string image(std::max<u32>(r.dataStart, r.signatureOffset + r.length + 1) + 16, '\0');
  putSignature(image, entry - r.entryMin + r.signatureOffset, row, wildcard);
  const bool com =
      r.method == kPkliteTiny || r.method == kIce || (r.method == kDiet && r.variant <= 2);
  return com ? image : mzFile(image, entry);
}

TEST(SignatureTable, EveryRowIsFoundFirstWhateverItsWildcardsHold) {
  for (int row = 0; row < kSignatureRows; ++row) {
    EXPECT_EQ(rowOf(stubFor(row, 0x00)), row) << row;
    EXPECT_EQ(rowOf(stubFor(row, 0xDD)), row) << row;
    EXPECT_EQ(rowOf(stubFor(row, 0xA7)), row) << row;
  }
}

TEST(SignatureTable, MismatchesAndPlacement) {
  // The first byte is compared exactly, even in rows with wildcards.
  std::string tiny = stubFor(0, 0);
  tiny[0] = '\xDD';
  EXPECT_EQ(rowOf(tiny), -1);
  // A fixed byte after the first must match.
  std::string small = stubFor(2, 0);
  small[32 + 26 + 5] ^= 1;
  EXPECT_EQ(rowOf(small), -1);
  // The signature must end before the image does.
  const auto& ice = signatureRow(23);
  std::string exact(ice.length, '\0');
  putSignature(exact, 0, 23);
  EXPECT_EQ(rowOf(exact), -1);  // also: a 20-byte COM image no row can match
  EXPECT_EQ(rowOf(exact + '\0'), 23);
  // LZEXE needs its entry at least the row's minimum past the packer's segment start.
  std::string lz = lzexeFile(24, lzexeStream({}), {});
  EXPECT_EQ(rowOf(lz), 24);
  putWord(lz, 20, 0);  // entry 0, segment 0: below the minimum of 18
  putWord(lz, 22, 0);
  EXPECT_EQ(rowOf(lz), -1);
}

TEST(ImageWriter, ExeHeaderArithmetic) {
  struct Case {
    size_t relocations, image;
    u16 cparhdr, cblp, cp;
  };
  const Case cases[] = {
      {0, 0, 2, 32, 1},  {1, 0, 2, 32, 1},  {2, 0, 3, 48, 1},    {5, 0, 3, 48, 1},
      {0, 480, 2, 0, 1}, {0, 481, 2, 1, 2}, {3, 1000, 3, 24, 3}, {0, 65536, 2, 32, 129},
  };
  for (const Case& c : cases) {
    Unpacked p;
    p.exe = true;
    p.image.assign(c.image, '\x90');
    for (size_t i = 0; i < c.relocations; ++i) {
      p.relocations += std::string{static_cast<char>(i), 0, 0x10, 0};
    }
    p.ss = 0x1234;
    p.sp = 0x200;
    p.cs = 0x20;
    p.ip = 0x100;
    const std::string out = writeProgram(p);
    EXPECT_EQ(wordAt(out, 0), 0x5A4D);
    EXPECT_EQ(wordAt(out, 2), c.cblp) << c.relocations << "/" << c.image;
    EXPECT_EQ(wordAt(out, 4), c.cp) << c.relocations << "/" << c.image;
    EXPECT_EQ(wordAt(out, 6), c.relocations);
    EXPECT_EQ(wordAt(out, 8), c.cparhdr) << c.relocations;
    EXPECT_EQ(wordAt(out, 14), 0x1234);
    EXPECT_EQ(wordAt(out, 16), 0x200);
    EXPECT_EQ(wordAt(out, 20), 0x100);
    EXPECT_EQ(wordAt(out, 22), 0x20);
    EXPECT_EQ(wordAt(out, 24), 0x1C);  // where the table really starts
    ASSERT_EQ(out.size(), c.cparhdr * 16u + c.image);
    EXPECT_EQ(out.substr(wordAt(out, 24), p.relocations.size()), p.relocations);
    EXPECT_EQ(out.substr(c.cparhdr * 16u), p.image);
    // The rebuilt header describes itself: reading it back gives the same image.
    ExecutableImage back;
    readExecutableImage(MemorySource(out), back);
    EXPECT_EQ(back.imageSize, c.image);
    EXPECT_EQ(back.entry, 0x300u);
  }
  Unpacked com;
  com.image = "\xB4\x4C\xCD\x21";
  EXPECT_EQ(writeProgram(com), com.image);
}

void expectRoundTrip(const std::string& packed, const std::string& data, bool exe,
                     const char* what) {
  Unpacked out;
  ASSERT_EQ(unpackBytes(packed, out), 0u) << what;
  EXPECT_EQ(out.exe, exe) << what;
  EXPECT_TRUE(out.image == data) << what << ": " << out.image.size() << " of " << data.size();
}

// The relocation entries and start registers that an EXE stream carried.
void expectProgramFrame(const std::string& packed, const std::vector<Reloc>& relocs,
                        const u16 (&regs)[4], const char* what) {
  Unpacked out;
  ASSERT_EQ(unpackBytes(packed, out), 0u) << what;
  std::string want;
  for (const Reloc& x : relocs) {
    putWord(want, want.size(), x.offset);
    putWord(want, want.size(), x.segment);
  }
  EXPECT_EQ(out.relocations, want) << what;
  EXPECT_EQ(out.ss, regs[0]) << what;
  EXPECT_EQ(out.sp, regs[1]) << what;
  EXPECT_EQ(out.cs, regs[2]) << what;
  EXPECT_EQ(out.ip, regs[3]) << what;
}

// Tokens written by hand after a block of random literals, with the bytes they stand for.
struct Script {
  Script(size_t literals, unsigned seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < literals; ++i) {
      want.push_back(static_cast<char>(rng()));
      tokens.push_back(lit(static_cast<u8>(want.back())));
    }
  }
  void add(u32 d, u32 n) {
    tokens.push_back(match(d, n));
    for (u32 k = 0; k < n; ++k) want.push_back(want[want.size() - d]);
  }
  void mark() { tokens.push_back(segment()); }
  std::vector<Token> tokens;
  std::string want;
};

TEST(Pklite, EveryUnpackableRowRoundTrips) {
  const std::string data = sample();
  const std::vector<Reloc> plain = {{0x10, 0x0000}, {0x22, 0x0000}, {0x4, 0x0123}};
  const std::vector<Reloc> extra = {{0x10, 0x0000}, {0x2, 0x0FFF}, {0x30, 0x2FFD}};
  for (int row = 0; row <= 22; ++row) {
    const auto& r = signatureRow(row);
    if (r.method == kNotUnpackable) continue;
    const auto& relocs = r.variant ? extra : plain;
    const std::string packed = pklitePack(data, row, relocs, 0x300, 0x400, 0x12, 0x34);
    ASSERT_EQ(rowOf(packed), row);
    expectRoundTrip(packed, data, r.method != kPkliteTiny, r.version);
    if (r.method != kPkliteTiny)
      expectProgramFrame(packed, relocs, {0x300, 0x400, 0x12, 0x34}, r.version);
  }
}

TEST(Pklite, EveryLengthAndDistanceCode) {
  for (int row : {0, 2, 8, 13, 21}) {  // tiny, small, large, and both with extra compression
    const int method = signatureRow(row).method;
    const int variant = static_cast<int>(signatureRow(row).variant);
    Script script(9000, 3);
    // Every length up to the longest, each at a distance with a different high byte.
    const u32 maxLen = method == kPkliteLarge ? 278 : 264;
    for (u32 n = 2; n <= maxLen; ++n) script.add(n == 2 ? 255 : 1 + (n * 263) % 8191, n);
    if (method == kPkliteLarge) script.mark();
    script.add(1, 3);
    expectRoundTrip(pkliteFile(row, pkliteStream(script.tokens, method, variant)), script.want,
                    method != kPkliteTiny, signatureRow(row).version);
  }
}

TEST(Pklite, LongLengthByte0xFEIsALengthOnlyWithoutTheLargeCode) {
  // Length 264 is written as the long-length byte 0xFE in the tiny and small codes.
  std::vector<Token> tokens = {lit('x'), match(1, 264), lit('y')};
  const std::string want = std::string(265, 'x') + "y";
  expectRoundTrip(pkliteFile(0, pkliteStream(tokens, 1, 0)), want, false, "tiny");
  expectRoundTrip(pkliteFile(2, pkliteStream(tokens, 2, 0)), want, true, "small");
  // In the large code the same byte is a segment change.
  BitWriter w;
  w.bit(0);
  w.byte('x');
  w.bit(1);
  w.code("011100");
  w.byte(0xFE);
  w.bit(0);
  w.byte('y');
  w.bit(1);
  w.code("011100");
  w.byte(0xFF);
  w.byte(0);
  for (int i = 0; i < 4; ++i) w.word(0);
  expectRoundTrip(pkliteFile(8, w.finish()), "xy", true, "large");
}

TEST(Pklite, BadDistancesFail) {
  struct Case {
    const char* what;
    std::vector<Token> tokens;
  };
  const Case cases[] = {
      {"distance 0", {lit('a'), lit('b'), match(0, 3)}},
      {"distance 0, length 2", {lit('a'), match(0, 2)}},
      {"before the start", {lit('a'), lit('b'), match(3, 3)}},
      {"first token", {match(1, 2)}},
      {"far before the start", {lit('a'), match(8000, 5)}},
  };
  for (int row : {0, 2, 8}) {
    const int method = signatureRow(row).method;
    for (const Case& c : cases) {
      Unpacked out;
      EXPECT_EQ(unpackBytes(pkliteFile(row, pkliteStream(c.tokens, method, 0)), out),
                RC_UNPACK_FAILED)
          << c.what << " row " << row;
    }
  }
}

TEST(Pklite, TruncatedAndNotUnpackableFail) {
  const std::string packed = pklitePack(sample(), 9, {{1, 2}}, 1, 2, 3, 4);
  for (size_t cut : {packed.size() - 1, packed.size() - 8, packed.size() / 2, size_t{700}}) {
    std::string shortened = packed.substr(0, cut);
    putWord(shortened, 2, cut % 512);  // keep the header's image size honest
    putWord(shortened, 4, cut / 512 + (cut % 512 ? 1 : 0));
    Unpacked out;
    EXPECT_EQ(unpackBytes(shortened, out), RC_UNPACK_FAILED) << cut;
    EXPECT_EQ(unpackBytes(packed.substr(0, cut), out), RC_UNPACK_FAILED) << cut;
  }
  for (int row : {17, 22}) {
    Unpacked out;
    ASSERT_EQ(rowOf(stubFor(row, 0)), row);
    EXPECT_EQ(unpackBytes(stubFor(row, 0), out), RC_UNPACK_FAILED);
  }
}

TEST(Bounds, ImageCappedAtOneMebibyte) {
  auto packed = [](size_t total) {
    std::vector<Token> tokens = {lit('z')};
    size_t n = 1;
    while (n < total) {
      const u32 len = static_cast<u32>(std::min<size_t>(264, total - n));
      tokens.push_back(len == 1 ? lit('z') : match(1, len));
      n += len;
    }
    return pkliteFile(0, pkliteStream(tokens, 1, 0));
  };
  Unpacked out;
  ASSERT_EQ(unpackBytes(packed(kMaxImageBytes), out), 0u);
  EXPECT_EQ(out.image.size(), kMaxImageBytes);
  EXPECT_EQ(unpackBytes(packed(kMaxImageBytes + 1), out), RC_UNPACK_FAILED);
  // The same bound for a format whose lengths come from a byte (LZEXE) and one with runs (Ice).
  std::vector<Token> lz = {lit('q')};
  for (size_t n = 1; n <= kMaxImageBytes; n += 256) lz.push_back(match(1, 256));
  EXPECT_EQ(unpackBytes(lzexeFile(25, lzexeStream(lz), {}), out), RC_UNPACK_FAILED);
  std::string runs;
  for (int i = 0; i < 4200; ++i) runs += std::string("\xD5\x41\xFF", 3);
  EXPECT_EQ(unpackBytes(iceFile(runs + "end"), out), RC_UNPACK_FAILED);
}

TEST(Bounds, RelocationTableCapped) {
  auto withRelocs = [](size_t count) {
    std::vector<Reloc> relocs;
    for (size_t i = 0; i < count; ++i)
      relocs.push_back({static_cast<u16>(i), static_cast<u16>(i / 0x8000)});
    return pklitePack("data", 2, relocs);
  };
  Unpacked out;
  ASSERT_EQ(unpackBytes(withRelocs(0xFFFF), out), 0u);
  EXPECT_EQ(out.relocations.size(), kMaxRelocationBytes);
  EXPECT_EQ(unpackBytes(withRelocs(0x10000), out), RC_UNPACK_FAILED);
}

TEST(Lzexe, BothVersionsRoundTripWithTheirRelocationTables) {
  const std::string data = sample();
  const std::vector<Reloc> v90 = {{0x10, 0x0000}, {0x1234, 0x0000}, {0x8, 0x3000}, {0x2, 0xF000}};
  const std::vector<Reloc> v91 = {
      {0x1, 0x0000}, {0xE, 0x0010}, {0x3, 0x0011}, {0x5, 0x2000}, {0x0, 0x9000}};
  for (int row : {24, 25}) {
    const auto& relocs = row == 24 ? v90 : v91;
    const std::string packed = lzexePack(data, row, relocs, 0x50, 0x60, 0x70, 0x80);
    ASSERT_EQ(rowOf(packed), row);
    expectRoundTrip(packed, data, true, signatureRow(row).version);
    expectProgramFrame(packed, relocs, {0x50, 0x60, 0x70, 0x80}, signatureRow(row).version);
  }
}

TEST(Lzexe, MatchFormsSegmentMarksAndBadDistances) {
  Script script(8500, 5);
  for (u32 n = 2; n <= 5; ++n) script.add(256, n);     // short form, farthest
  for (u32 n = 3; n <= 9; ++n) script.add(8192, n);    // long form, length in the word
  for (u32 n : {10u, 100u, 256u}) script.add(257, n);  // long form, length byte
  script.mark();
  script.add(1, 2);
  expectRoundTrip(lzexeFile(24, lzexeStream(script.tokens), {}), script.want, true, "codes");

  Unpacked out;
  EXPECT_EQ(unpackBytes(lzexeFile(24, lzexeStream({lit('a'), match(2, 2)}), {}), out),
            RC_UNPACK_FAILED);
  // A 0.91 table whose span word is 0 steps the address on without an entry of its own.
  std::string table;
  table += '\x10';
  table += '\0';
  putWord(table, table.size(), 0);
  table += '\x01';
  table += '\0';
  putWord(table, table.size(), 1);
  ASSERT_EQ(unpackBytes(lzexeFile(25, lzexeStream({lit('a')}), {}, 0, 0, 0, 0, &table), out), 0u);
  std::string want91;
  putWord(want91, 0, 0x0);
  putWord(want91, 2, 0x1);
  putWord(want91, 4, 0x1);
  putWord(want91, 6, 0x1000);
  EXPECT_EQ(out.relocations, want91);
}

TEST(Diet, EveryVariantRoundTrips) {
  const std::string data = sample();
  for (int row = 26; row <= 31; ++row) {
    const std::string packed = dietPack(data, row);
    ASSERT_EQ(rowOf(packed), row);
    expectRoundTrip(packed, data, signatureRow(row).variant >= 3, signatureRow(row).version);
    Unpacked out;
    ASSERT_EQ(unpackBytes(packed, out), 0u);
    EXPECT_TRUE(out.relocations.empty());
    EXPECT_EQ(out.cs | out.ip | out.ss | out.sp, 0);
  }
}

TEST(Diet, DistanceStepsAfterLongMatchesAndSegmentMarks) {
  Script script(9000, 11);
  // Length 2 at both of its forms' ends, then every step count of the high byte, each after a
  // match of 256 or more.
  for (u32 d : {2u, 256u, 257u, 2304u}) script.add(d, 2);
  for (u32 d : {1u, 512u, 513u, 1024u, 1025u, 2048u, 2049u, 4096u, 4097u, 8192u}) {
    script.add(300, 272);
    script.add(d, 5);
  }
  for (u32 n = 3; n <= 17; ++n) script.add(700 + n, n);
  script.mark();
  script.add(3, 3);
  expectRoundTrip(dietFile(29, dietStream(script.tokens, 4)), script.want, true, "exe");
  script.tokens.erase(script.tokens.end() - 2);  // COM variants have no segment marks
  expectRoundTrip(dietFile(27, dietStream(script.tokens, 2)), script.want, false, "com");

  Unpacked out;
  EXPECT_EQ(unpackBytes(dietFile(26, dietStream({lit('a'), match(5, 3)}, 1)), out),
            RC_UNPACK_FAILED);
  // A packed size running past the file fails.
  std::string big = dietFile(28, dietStream({lit('a')}, 3));
  big[32 + 2] = 1;
  EXPECT_EQ(unpackBytes(big, out), RC_UNPACK_FAILED);
}

TEST(Ice, RunsEscapesAndTheLastThreeBytes) {
  expectRoundTrip(icePack(sample()), sample(), false, "sample");
  struct Case {
    std::string encoded, decoded;
  };
  const Case cases[] = {
      {"ab\xD5"
       "x\x02"
       "c"s,
       "abxxxc"s},
      {"\xD5\xD5\x00"
       "q"s,
       "\xD5q"s},
      {"abc\xD5"
       "x\x02"s,
       "abc\xD5x\x02"s},  // 0xD5 with two bytes after it is a literal
      {"ab\xD5"
       "x"s,
       "ab\xD5x"s},
      {"a\xD5"s, "a\xD5"s},
      {""s, ""s},
  };
  for (const Case& c : cases) {
    Unpacked out;
    ASSERT_EQ(unpackBytes(iceFile(c.encoded), out), 0u);
    EXPECT_EQ(out.image, c.decoded);
    EXPECT_FALSE(out.exe);
  }
  // More encoded bytes than the words decode to.
  std::string file = iceFile("abc");
  putWord(file, 6, 52 + 400);
  Unpacked out;
  EXPECT_EQ(unpackBytes(file, out), RC_UNPACK_FAILED);
}

}  // namespace
}  // namespace exetest
