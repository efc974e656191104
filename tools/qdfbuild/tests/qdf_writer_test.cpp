/*
 * Round-trip tests for the definitions writer: each output is decoded again with the engines' own
 * readers and compared with the definitions that went in. The fixture points the readers at a
 * scratch folder, so a test writes a definitions file there and then opens it with no path
 * argument. The central helper walks a resource in its stored order, and every offset depends on
 * the lengths read before it. The remaining tests feed faulty headers, source texts and
 * definitions and expect a particular error.
 */
#include "tools/qdfbuild/qdf_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/le_bytes.h"
#include "core/qdf_layout.h"
#include "core/qncore.h"
#include "core/tests/scratch_dir.h"
#include "tools/qdfbuild/qdf_source.h"

namespace {

namespace fs = std::filesystem;
namespace q = qn::qdf;
using qn::le::rd16;
using qn::le::rd32;

using Bytes = std::vector<u8>;
Bytes readAll(const std::filesystem::path& p) {
  std::string s = qntest::readFile(p.string());
  return Bytes(s.begin(), s.end());
}

// The readers take no path, so SetUp names the scratch folder in the environment and TearDown
// clears it again to keep later tests from seeing a folder that is gone.
class QdfWriterTest : public ::testing::Test {
 protected:
  qntest::ScratchDir scratch_;
  // Built from scratch_, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path dir_{scratch_.path()};
  void SetUp() override { ::setenv("Quarn32_ROPath", dir_.c_str(), 1); }
  void TearDown() override { ::unsetenv("Quarn32_ROPath"); }
  std::string qdfPath() const { return (dir_ / QDF_FILE_NAME).string(); }
};

// Walks a definitions resource the way the engines read it and checks it against `defs`.
void expectReadsBack(std::span<const u8> r, const qdfbuild::Definitions& defs,
                     const std::vector<qdfbuild::Record>& firstSorted) {
  ASSERT_GE(r.size(), 4u);
  // The header length is the upper half of the first little-endian word, that is bytes 2 and 3 of
  // the resource.
  u32 h = rd32(r, 0) >> 16;
  ASSERT_EQ(h, q::kHeaderLength);
  // Decoding works in place, so the header is copied out and the resource stays as written.
  std::vector<u8> hdr(r.begin() + 4, r.begin() + 4 + h);
  orxDecodeQdf(hdr.data(), h, 0);
  EXPECT_EQ(rd16(hdr.data() + q::kHdrRecordSize), q::kRecordSize);
  u32 n1 = rd16(hdr.data() + q::kHdrFirstByteCount), n2 = rd16(hdr.data() + q::kHdrChecksumCount);
  ASSERT_EQ(n1, defs.firstByte.size());
  ASSERT_EQ(n2, defs.checksum.size());
  // From here pos is the single cursor over the body: packed kind table, packed pair table,
  // segments, checksum words, then records. Each step must advance it by exactly the stored size
  // or everything after it is read from the wrong place.
  size_t pos = 4 + h;

  std::vector<u8> kinds(q::kKindTables * q::kKindTableSize), pairs(q::kPairTableSize);
  u32 kp = rd32(hdr.data() + q::kHdrKindPacked), pp = rd32(hdr.data() + q::kHdrPairPacked);
  u32 written = 0;
  ASSERT_NE(orxDecompressQdf(kinds.data(), static_cast<u32>(kinds.size()), &r[pos], kp, &written),
            QDF_DECOMPRESS_ERROR);
  // Unpacking must fill the whole table; a short result would leave zeros that look like real
  // entries.
  EXPECT_EQ(written, kinds.size());
  pos += kp;
  ASSERT_NE(orxDecompressQdf(pairs.data(), static_cast<u32>(pairs.size()), &r[pos], pp, &written),
            QDF_DECOMPRESS_ERROR);
  EXPECT_EQ(written, pairs.size());
  pos += pp;

  u32 t = rd16(hdr.data() + q::kHdrTripleCount), p = rd16(hdr.data() + q::kHdrPairCount);
  ASSERT_EQ(t, defs.triples.size());
  ASSERT_EQ(p, defs.pairs.size());
  u32 d = q::kHdrSegments;
  // Checks the next segment part. Its length is the next 16-bit word in the header (cursor d) and
  // its bytes are next in the body (cursor pos), so the calls must follow the order in which the
  // parts were written.
  auto part = [&](const std::vector<u8>& want, u16 counter) {
    u32 len = rd16(hdr.data() + d);
    d += 2;
    ASSERT_EQ(len, want.size());
    std::vector<u8> got(r.begin() + pos, r.begin() + pos + len);
    orxDecodeQdf(got.data(), len, counter);
    EXPECT_EQ(got, want);
    pos += len;
  };
  // A triple has three length words and a pair two. The extra part is enciphered with start value
  // 0xFFFF, the other parts with 0.
  for (const auto& s : defs.triples) {
    part(s.data, 0);
    part(s.extra, 0xFFFF);
    part(s.code, 0);
  }
  for (const auto& s : defs.pairs) {
    part(s.data, 0);
    part(s.code, 0);
  }

  // One 16-bit checksum per checksum record, hence two bytes each.
  ASSERT_EQ(rd32(hdr.data() + q::kHdrChecksumBytes), 2 * n2);
  for (u32 i = 0; i < n2; ++i) {
    const auto& sig = defs.checksum[i].signature;
    EXPECT_EQ(rd16(&r[pos + 2 * i]), q::checksum16(sig.data()));
    EXPECT_NE(kinds[q::kKindAll * 256 + sig[0]], 0);
    // The table is indexed by two neighbouring signature bytes, low byte first, and bit k stands
    // for the pair at offset 2k. With a signature starting F0 F1, k = 0 tests bit 0 of entry
    // 0xF1F0. The eight pairs cover the first 16 bytes, so a signature must be at least that long.
    for (u32 k = 0; k < 8; ++k) EXPECT_TRUE(pairs[sig[2 * k] | sig[2 * k + 1] << 8] & (1u << k));
  }
  pos += 2 * n2;

  // An exact match, so bytes left over after the last record fail as well as missing ones.
  ASSERT_EQ(r.size(), pos + q::kRecordSize * (n1 + n2));
  // Each record is enciphered on its own, with its index as the start value. The index restarts at
  // 0 for the checksum records, as the two loops below show.
  auto record = [&](const qdfbuild::Record& want, u16 index) {
    std::vector<u8> rec(r.begin() + pos, r.begin() + pos + q::kRecordSize);
    orxDecodeQdf(rec.data(), q::kRecordSize, index);
    EXPECT_EQ(rec[q::kRecFlags], want.flags);
    EXPECT_EQ(rec[q::kRecAttr2], want.attr2);
    ASSERT_EQ(rec[q::kRecLength], want.signature.size());
    EXPECT_TRUE(
        std::equal(want.signature.begin(), want.signature.end(), rec.begin() + q::kRecSignature));
    // Reads the name up to its zero byte, so this also checks that the stored name is terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[q::kRecName])), want.name);
    pos += q::kRecordSize;
  };
  for (u32 i = 0; i < n1; ++i) record(firstSorted[i], static_cast<u16>(i));
  for (u32 i = 0; i < n2; ++i) record(defs.checksum[i], static_cast<u16>(i));
}

TEST_F(QdfWriterTest, DefaultDefinitionsReadBackExactly) {
  std::string src = std::string(std::getenv("QN_SOURCE_DIR")) + "/defs/quarn32.qdfsrc";
  std::ifstream in(src);
  std::string text(std::istreambuf_iterator<char>(in), {});
  qdfbuild::Definitions defs;
  ASSERT_EQ(qdfbuild::parseSource(text, "", &defs), "");
  ASSERT_EQ(defs.firstByte.size(), 1u);
  EXPECT_EQ(defs.firstByte[0].name, "EICAR-Test-File");
  ASSERT_EQ(qdfbuild::writeDefinitionsFile(defs, qdfPath()), "");

  u8 header[QDF_HEADER_SIZE];
  // Returns the four leading bytes as well, so header fields lie 4 bytes further on than their
  // offsets in the decoded header.
  ASSERT_EQ(orxReadQDFHeader(header, sizeof header), 0u);
  EXPECT_EQ(rd16(header + 4), 1u);
  EXPECT_EQ(rd16(header + 6), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header + 8), 10), "14.12.2026");
  // DOS date packing: years since 1980 from bit 9, month from bit 5, day in the low five bits.
  // Here 46, 12 and 14 give 0x5D8E.
  EXPECT_EQ(rd16(header + 4 + q::kHdrDosDate), (2026 - 1980) << 9 | 12 << 5 | 14);
  EXPECT_EQ(rd16(header + 22), 2u);  // virus-list entries

  qn::QdfResource res;
  ASSERT_EQ(res.load(), 0u);
  // A single first-byte record is already in sorted order, so the source list serves as the
  // expected one.
  expectReadsBack(res.data(), defs, defs.firstByte);

  // The file the build put into the program folder is the same.
  fs::path built = fs::path(std::getenv("QN_BIN_DIR")) / QDF_FILE_NAME;
  EXPECT_EQ(readAll(built), readAll(qdfPath()));
}

TEST_F(QdfWriterTest, RecordsSegmentsAndOrderReadBack) {
  qdfbuild::Definitions defs;
  defs.major = 7;
  defs.minor = 0x0203;
  defs.date = "29.02.2024";
  // The first bytes are E9, 0E, E9 and C0, out of order and with one value twice, so both the
  // sorting and the order within a group are tested. The record with flag 0x80 must be written
  // too.
  defs.firstByte = {{0x02, 1, "Zeta", {0xE9, 0x00, 0x01, 0x02}},
                    {0x41, 0, "Alpha.Wild", {0x0E, 0x1F, 0xDD, 0xDD, 0xB4}},
                    {0x02, 2, "Zeta.B", {0xE9, 0x00, 0x05, 0x06}},
                    {0x82, 0, "Gone", {0xC0, 0xC1, 0xC2, 0xC3}}};
  std::vector<u8> sig(32);
  // The sum wraps in a byte: i = 15 gives 0xFF and i = 16 gives 0x00.
  for (u32 i = 0; i < 32; ++i) sig[i] = static_cast<u8>(0xF0 + i);
  // The 28-character name is the longest accepted; 29 is refused in the bad-definitions test
  // below. The second signature is the first half of the first, so both records share a first byte
  // and differ in their kinds.
  defs.checksum = {{0x18, 4, std::string(28, 'N'), sig},
                   {0x04, 0, "Mem", {sig.begin(), sig.begin() + 16}}};
  // Empty parts are allowed: they have a zero length word and take no bytes in the body.
  defs.triples = {{{1, 2, 3}, {4, 5}, {0xC3}}, {{}, {}, {0x90, 0xC3}}};
  defs.pairs = {{{0xAA, 0xBB}, {}, {0xCC}}};
  std::vector<u8> r;
  ASSERT_EQ(qdfbuild::buildResource(defs, &r), "");
  // First-byte records come out grouped by first byte, in source order within a group.
  std::vector<qdfbuild::Record> sorted = {defs.firstByte[1], defs.firstByte[3], defs.firstByte[0],
                                          defs.firstByte[2]};
  expectReadsBack(r, defs, sorted);

  // The checksum records' kinds reach only their own tables.
  std::vector<u8> kinds(1536);
  std::vector<u8> hdr(r.begin() + 4, r.begin() + 4 + q::kHeaderLength);
  orxDecodeQdf(hdr.data(), q::kHeaderLength, 0);
  u32 kp = rd32(hdr.data() + q::kHdrKindPacked);
  ASSERT_NE(orxDecompressQdf(kinds.data(), 1536, &r[4 + q::kHeaderLength], kp, nullptr),
            QDF_DECOMPRESS_ERROR);
  // Entry = kind table times 256 plus the first signature byte, which is 0xF0 for both checksum
  // records.
  EXPECT_EQ(kinds[q::kKindSystemArea * 256 + 0xF0], 1);
  EXPECT_EQ(kinds[q::kKindMemory * 256 + 0xF0], 1);
  EXPECT_EQ(kinds[q::kKindExecImage * 256 + 0xF0], 0);
  EXPECT_EQ(kinds[q::kKindDocuments * 256 + 0xF0], 0);
}

// Has the Python library pefile extract the resource, so the module layout is checked by a reader
// that shares no code with the writer.
TEST_F(QdfWriterTest, PefileReadsOurModule) {
  qdfbuild::Definitions defs;
  defs.firstByte = {{0x1F, 0, "One", {1, 2, 3, 4}}};
  ASSERT_EQ(qdfbuild::writeDefinitionsFile(defs, qdfPath()), "");
  std::vector<u8> want;
  ASSERT_EQ(qdfbuild::buildResource(defs, &want), "");
  std::string script =
      std::string(std::getenv("QN_SOURCE_DIR")) + "/tools/qdfbuild/tests/pefile_extract.py";
  fs::path out = dir_ / "extracted.bin";
  std::string cmd =
      "/usr/bin/python3 " + script + " " + qdfPath() + " " + out.string() + " RES_QDF 127";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(readAll(out), want);
}

TEST_F(QdfWriterTest, HeaderLongerThanTheBufferIsRefused) {
  std::vector<u8> res(4 + 300, 0x11);
  // 0x012C little-endian is 300, so with the four leading bytes a caller needs a buffer of 304.
  res[0] = 1, res[1] = 0, res[2] = 0x2C, res[3] = 0x01;  // length word 300
  std::vector<u8> module = qdfbuild::buildPeModule(QDF_RESOURCE_TYPE, QDF_RESOURCE_ID, res);
  qntest::writeFile(qdfPath(), std::string(module.begin(), module.end()));
  // Eight spare bytes filled with 0xEE follow the largest buffer used; a changed one shows a write
  // past the given size.
  std::vector<u8> header(304 + 8, 0xEE);
  EXPECT_EQ(orxReadQDFHeader(header.data(), QDF_HEADER_SIZE), 234u);
  EXPECT_EQ(header[QDF_HEADER_SIZE], 0xEE);
  EXPECT_EQ(orxReadQDFHeader(header.data(), 304), 0u);
  EXPECT_EQ(header[304], 0xEE);

  // A length word beyond the resource itself is damaged data, not a read past it.
  res.resize(100);
  module = qdfbuild::buildPeModule(QDF_RESOURCE_TYPE, QDF_RESOURCE_ID, res);
  qntest::writeFile(qdfPath(), std::string(module.begin(), module.end()));
  EXPECT_EQ(orxReadQDFHeader(header.data(), 304), 13u);
  // Wrong resource id: the loader's error.
  module = qdfbuild::buildPeModule(QDF_RESOURCE_TYPE, 126, res);
  qntest::writeFile(qdfPath(), std::string(module.begin(), module.end()));
  EXPECT_EQ(orxReadQDFHeader(header.data(), 304), qn::kErrResourceNameNotFound);
}

TEST(QdfCoding, EncipherAndPackInvertTheReaders) {
  // A fixed seed keeps the test data the same on every run.
  std::mt19937 rng(7);
  for (u16 counter : {u16{0}, u16{1234}, u16{0xFFFE}, u16{0xFFFF}}) {
    std::vector<u8> plain(100);
    for (auto& b : plain) b = static_cast<u8>(rng());
    std::vector<u8> c(plain);
    qdfbuild::encipher(c.data(), c.size(), counter);
    // Without this, an encipher and a decoder that both did nothing would pass.
    EXPECT_NE(c, plain);
    orxDecodeQdf(c.data(), static_cast<u32>(c.size()), counter);
    EXPECT_EQ(c, plain) << counter;
  }
  std::vector<std::vector<u8>> samples = {
      {}, {0xC0}, {0xFF, 0xFF}, std::vector<u8>(200, 0xC5), std::vector<u8>(64, 0), {1, 2, 2, 3}};
  for (const auto& s : samples) {
    std::vector<u8> packed = qdfbuild::pack(s);
    std::vector<u8> out(s.size());
    u32 written = 0;
    ASSERT_NE(orxDecompressQdf(out.data(), static_cast<u32>(out.size()), packed.data(),
                               static_cast<u32>(packed.size()), &written),
              QDF_DECOMPRESS_ERROR);
    EXPECT_EQ(written, s.size());
    EXPECT_EQ(out, s);
  }
}

TEST(QdfSource, ErrorsNameTheLine) {
  struct {
    const char* text;
    const char* error;  // substring; "" = accepted
  } cases[] = {
      {"version 1 2\n# c\nfirst 0x1f 0 \"Two words\" 01 02 03 04\n", ""},
      {"\n\nbogus 1\n", "line 3: unknown statement"},
      {"first 0x1f 0 X 0102030\n", "bad hex"},
      {"first 0x100 0 X 01020304\n", "bad flags"},
      {"first 0x1f 0 \"X 01020304\n", "unterminated"},
      {"triple 01 - @missing.bin\n", "cannot read"},
      {"pair 01\n", "pair <data> <code>"},
  };
  for (const auto& c : cases) {
    qdfbuild::Definitions defs;
    // The folder does not exist, so the @missing.bin case is sure to fail on reading.
    std::string e = qdfbuild::parseSource(c.text, "/nonexistent", &defs);
    // Accepted texts need their own branch: an empty string is found in every string, so the
    // substring test would pass on any error.
    if (*c.error == 0)
      EXPECT_EQ(e, "") << c.text;
    else
      EXPECT_NE(e.find(c.error), std::string::npos) << c.text << " -> " << e;
  }

  // Changes one thing in default definitions, so each case has a single reason to be refused.
  auto with = [](auto change) {
    qdfbuild::Definitions d;
    change(d);
    return d;
  };
  // Sizes just outside the limits: 3 and 15 signature bytes, where the tests above accept 4 and
  // 16, and a name of 29 characters. The other cases are a month 13 and 34 triples.
  struct {
    qdfbuild::Definitions defs;
    const char* error;
  } bad[] = {
      {with([](auto& d) {
         d.firstByte = {{0x1F, 0, "Short", {1, 2, 3}}};
       }),
       "signature"},
      {with([](auto& d) {
         d.checksum = {{0x1F, 0, "Short", std::vector<u8>(15, 1)}};
       }),
       "signature"},
      {with([](auto& d) {
         d.firstByte = {{0x1F, 0, std::string(29, 'n'), {1, 2, 3, 4}}};
       }),
       "name"},
      {with([](auto& d) { d.date = "31.13.2020"; }), "date"},
      {with([](auto& d) { d.triples.resize(34); }), "segments"},
  };
  for (const auto& b : bad) {
    std::vector<u8> r;
    std::string e = qdfbuild::buildResource(b.defs, &r);
    EXPECT_NE(e.find(b.error), std::string::npos) << e;
  }
}

}  // namespace
