/*
 * Checks the PDU and endpoint mapper codecs against frames written out byte by byte, then by round
 * trips and by damaged input. The literal frames catch an error that encoder and decoder share,
 * which a round trip alone would let pass. The damaged frames start from a valid encoding and
 * change one thing, so that a refusal can be traced to that change. The two syntax constants are
 * reused in bind frames and, cut to 18 bytes, in towers.
 */
#include "platform/rpc/pdu.h"

#include <gtest/gtest.h>

#include "platform/rpc/epm.h"

namespace {

using namespace plat::rpc;

using Bytes = std::vector<u8>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const SyntaxId kIface{Uuid::of("ca0da6ba-5d18-11d2-b2d7-00805f85320a"), 1, 0};
// The first three uuid fields are little-endian on the wire, so ca0da6ba becomes ba a6 0d ca; the
// last eight bytes keep their text order. The version follows as 01 00 00 00, major 1 before minor
// 0.
const Bytes kIfaceBytes = {0xba, 0xa6, 0x0d, 0xca, 0x18, 0x5d, 0xd2, 0x11, 0xb2, 0xd7,
                           0x00, 0x80, 0x5f, 0x85, 0x32, 0x0a, 0x01, 0x00, 0x00, 0x00};
const Bytes kNdrBytes = {0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11, 0x9f, 0xe8,
                         0x08, 0x00, 0x2b, 0x10, 0x48, 0x60, 0x02, 0x00, 0x00, 0x00};

TEST(Uuid, TextAndWireForms) {
  Uuid u;
  ASSERT_TRUE(Uuid::parse("CA0DA6BA-5D18-11D2-B2D7-00805F85320A", u));
  EXPECT_EQ(Bytes(u.bytes.begin(), u.bytes.end()),
            Bytes(kIfaceBytes.begin(), kIfaceBytes.begin() + 16));
  EXPECT_EQ(u.str(), "ca0da6ba-5d18-11d2-b2d7-00805f85320a");
  // In turn: empty, one digit short, an underscore in place of a dash, and a last digit that is
  // not hexadecimal.
  for (const char* bad :
       {"", "ca0da6ba-5d18-11d2-b2d7-00805f85320", "ca0da6ba_5d18-11d2-b2d7-00805f85320a",
        "ca0da6ba-5d18-11d2-b2d7-00805f85320g"}) {
    EXPECT_FALSE(Uuid::parse(bad, u)) << bad;
  }
  u16 bits = 0;
  // The uuid's fourth group, 0300, carries the flags: bytes 03 00 read little-endian give 3.
  EXPECT_TRUE(isFeatureNegotiation({Uuid::of("6cb71c2c-9812-4540-0300-000000000000"), 1, 0}, bits));
  EXPECT_EQ(bits, 3);
  EXPECT_FALSE(isFeatureNegotiation(ndrSyntax(), bits));
}

TEST(Pdu, GoldenFrames) {
  BindPdu b;
  b.contexts.push_back({0, kIface, {ndrSyntax()}});
  // The length 72 is 16 bytes of header, 16 of bindBody and 20 for each of the two syntaxes.
  const Bytes bindHeader = {5, 0, 11, 3, 0x10, 0, 0, 0, 72, 0, 0, 0, 1, 0, 0, 0};
  // d0 16 is 0x16d0, or 5840, the fragment size that BindPdu has by default, once for sending and
  // once for receiving.
  const Bytes bindBody = {0xd0, 0x16, 0xd0, 0x16, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(encodeBind(PType::Bind, 1, b), cat({bindHeader, bindBody, kIfaceBytes, kNdrBytes}));
  Bytes alterHeader = bindHeader;
  alterHeader[2] = 14;
  EXPECT_EQ(encodeBind(PType::AlterContext, 1, b),
            cat({alterHeader, bindBody, kIfaceBytes, kNdrBytes}));

  BindAckPdu a;
  a.assocGroup = 0x1000;
  // Five digits and the terminating zero give length 6. With the 2-byte length that makes 8, so
  // the result list follows without padding.
  a.secondaryAddress = "49152";
  a.results.push_back({kAcceptance, 0, ndrSyntax()});
  EXPECT_EQ(encodeBindAck(PType::BindAck, 1, a),
            cat({{5, 0, 12, 3, 0x10, 0, 0, 0, 60, 0, 0, 0, 1, 0, 0, 0},
                 {0xd0, 0x16, 0xd0, 0x16, 0, 0x10, 0, 0, 6, 0, '4', '9', '1', '5', '2', 0},
                 {1, 0, 0, 0, 0, 0, 0, 0},
                 kNdrBytes}));
  // Without a secondary address the result list is aligned after the 2-byte length.
  a.secondaryAddress.clear();
  // A result without a transfer syntax still takes its full 24 bytes, the last 20 of them zero.
  // The frame is 16 + 12 + 8 + 20 = 56 bytes long.
  a.results = {{kNegotiateAck, 2, {}}};
  EXPECT_EQ(encodeBindAck(PType::AlterContextResp, 4, a),
            cat({{5, 0, 15, 3, 0x10, 0, 0, 0, 56, 0, 0, 0, 4, 0, 0, 0},
                 {0xd0, 0x16, 0xd0, 0x16, 0, 0x10, 0, 0, 0, 0, 0, 0},
                 {1, 0, 0, 0, 3, 0, 2, 0},
                 Bytes(20, 0)}));

  // The body is the reason 4, one supported version, 5.0, and three bytes of padding: 8 bytes
  // after the header, 24 in all.
  EXPECT_EQ(encodeBindNak(9, kNakProtocolVersionNotSupported),
            (Bytes{5, 0, 13, 3, 0x10, 0, 0, 0, 24, 0, 0, 0, 9, 0, 0, 0, 4, 0, 1, 5, 0, 0, 0, 0}));

  const Bytes stub = {1, 2, 3, 4, 5, 6, 7, 8};
  RequestPdu q;
  q.allocHint = 8;
  q.opnum = 1;
  q.stub = stub;
  EXPECT_EQ(
      encodeRequest(2, kFirstFrag | kLastFrag, q),
      cat({{5, 0, 0, 3, 0x10, 0, 0, 0, 32, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 1, 0}, stub}));
  ResponsePdu p;
  p.allocHint = 4;
  p.stub = std::span<const u8>(stub).first(4);
  // Only the first-fragment flag is passed, so the flags byte is 1 where the request above has 3.
  EXPECT_EQ(encodeResponse(2, kFirstFrag, p),
            (Bytes{5, 0, 2, 1, 0x10, 0, 0, 0, 28, 0, 0, 0, 2, 0,
                   0, 0, 4, 0, 0,    0, 0, 0, 0,  0, 1, 2, 3, 4}));
  FaultPdu f;
  f.status = kBadStubData;
  // The flags byte 0x23 is first and last, 3, plus 0x20 for did-not-execute. The status f7 06 00
  // 00 is 0x6f7 in little-endian order, and the last four bytes are reserved.
  EXPECT_EQ(encodeFault(2, kFirstFrag | kLastFrag | kDidNotExecute, f),
            (Bytes{5, 0, 3, 0x23, 0x10, 0, 0, 0, 32,   0, 0, 0, 2, 0, 0, 0,
                   0, 0, 0, 0,    0,    0, 0, 0, 0xf7, 6, 0, 0, 0, 0, 0, 0}));
}

TEST(Pdu, DecodeWhatWasEncoded) {
  BindPdu b;
  // This and the group 77 differ from the defaults seen in the golden frame, so a decoder that
  // skipped these fields would fail.
  b.maxXmit = 1432;
  b.assocGroup = 77;
  // Two transfer syntaxes here make the second context start later, so its id comes out right only
  // if the decoder steps over the whole list.
  b.contexts.push_back({0, kIface, {ndr64Syntax(), ndrSyntax()}});
  b.contexts.push_back({1, kIface, {{Uuid::of("6cb71c2c-9812-4540-0300-000000000000"), 1, 0}}});
  BindPdu d;
  ASSERT_TRUE(decodeBind(encodeBind(PType::Bind, 3, b), d));
  EXPECT_EQ(d.maxXmit, 1432);
  EXPECT_EQ(d.assocGroup, 77u);
  ASSERT_EQ(d.contexts.size(), 2u);
  EXPECT_EQ(d.contexts[0].transfers, b.contexts[0].transfers);
  EXPECT_EQ(d.contexts[1].contextId, 1);

  BindAckPdu a, ad;
  a.secondaryAddress = "[quarn32]";
  a.results = {{kProviderRejection, kAbstractSyntaxNotSupported, {}}};
  ASSERT_TRUE(decodeBindAck(encodeBindAck(PType::BindAck, 3, a), ad));
  EXPECT_EQ(ad.secondaryAddress, "[quarn32]");
  EXPECT_EQ(ad.results[0].reason, kAbstractSyntaxNotSupported);

  // A request with an object uuid and an authentication trailer (skipped, not taken as stub).
  const Bytes stub = {9, 9, 9, 9};
  RequestPdu q;
  q.opnum = 3;
  q.object = kIface.uuid;
  q.stub = stub;
  Bytes frame = encodeRequest(5, kFirstFrag | kLastFrag, q);
  frame.insert(frame.end(), {0x0a, 2, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB});  // auth verifier, 2 bytes
  // The trailer was added by hand, so the header is patched to match. The fragment length becomes
  // 44 + 10 = 54, while the authentication length counts only the 2 value bytes and not the 8
  // before them.
  frame[8] = static_cast<u8>(frame.size());
  frame[10] = 2;
  RequestPdu qd;
  ASSERT_TRUE(decodeRequest(frame, qd));
  ASSERT_TRUE(qd.object.has_value());
  EXPECT_EQ(*qd.object, kIface.uuid);
  EXPECT_EQ(Bytes(qd.stub.begin(), qd.stub.end()), stub);
}

TEST(Pdu, MalformedFramesAreRefused) {
  BindPdu b;
  b.contexts.push_back({0, kIface, {ndrSyntax(), ndrSyntax()}});
  const Bytes bind = encodeBind(PType::Bind, 1, b);
  struct Case {
    const char* what;
    Bytes frame;
  };
  std::vector<Case> cases;
  // The whole frame has 92 bytes. The cuts leave nothing, part of the header, the header alone, a
  // body ending just after the context count, an interface uuid without its version, and a last
  // syntax one byte short.
  for (size_t cut : {size_t{0}, size_t{10}, size_t{16}, size_t{27}, size_t{48}, bind.size() - 1}) {
    Bytes t(bind.begin(), bind.begin() + static_cast<std::ptrdiff_t>(cut));
    if (t.size() >= 10) t[8] = static_cast<u8>(t.size());  // consistent length, body cut short
    cases.push_back({"truncated bind", t});
  }
  Bytes lie = bind;
  lie[8] = static_cast<u8>(lie.size() + 4);  // length names bytes that are not there
  cases.push_back({"length past the frame", lie});
  Bytes many = bind;
  // Offset 24 is the context count, 8 bytes into the body; offset 30, changed below, is the first
  // context's count of transfer syntaxes.
  many[24] = 200;  // 200 contexts announced
  cases.push_back({"context count past the frame", many});
  Bytes syntaxes = bind;
  syntaxes[30] = 255;  // 255 transfer syntaxes announced
  cases.push_back({"transfer count past the frame", syntaxes});
  Bytes auth = bind;
  auth[10] = 200;  // authentication trailer longer than the body
  cases.push_back({"auth length past the frame", auth});
  for (const auto& c : cases) {
    BindPdu d;
    EXPECT_FALSE(decodeBind(c.frame, d)) << c.what << " " << c.frame.size();
  }
  // Decoders of the other PDUs refuse every truncation of a valid frame too.
  FaultPdu f;
  Bytes fault = encodeFault(1, 3, f);
  // The status ends at byte 28 of the 32, so each cut from 0 to 27 loses something the decoder
  // needs.
  for (size_t cut = 0; cut < kHeaderSize + 12; ++cut) {  // the reserved last word is not needed
    Bytes t(fault.begin(), fault.begin() + static_cast<std::ptrdiff_t>(cut));
    if (t.size() >= 10) t[8] = static_cast<u8>(t.size());
    FaultPdu fd;
    EXPECT_FALSE(decodeFault(t, fd)) << cut;
  }
}

TEST(Epm, GoldenTowerAndStubs) {
  TcpTower t{kIface, ndrSyntax(), 49152, 0x0100007F};
  // The tower has five floors, each with two counted parts. The 19 is one protocol byte, the uuid
  // and the major version; the minor version stands in the second part. Counts are little-endian,
  // but port 49152 is written big-endian as c0 00.
  Bytes tower = cat({{5, 0, 19, 0, 0x0d},
                     Bytes(kIfaceBytes.begin(), kIfaceBytes.begin() + 18),
                     {2, 0, 0, 0, 19, 0, 0x0d},
                     Bytes(kNdrBytes.begin(), kNdrBytes.begin() + 18),
                     {2, 0, 0,    0,    1, 0, 0x0b, 2, 0, 0,   0, 1, 0, 0x07,
                      2, 0, 0xc0, 0x00, 1, 0, 0x09, 4, 0, 127, 0, 0, 1}});
  EXPECT_EQ(encodeTcpTower(t), tower);
  TcpTower d;
  ASSERT_TRUE(decodeTcpTower(tower, d));
  EXPECT_EQ(d.iface, kIface);
  EXPECT_EQ(d.port, 49152);
  EXPECT_EQ(d.address, 0x0100007Fu);

  const u8 len = static_cast<u8>(tower.size());
  ASSERT_EQ(len, 75);  // the octets end 1 byte short of the next 4-byte boundary
  Bytes request = cat({{0, 0, 0, 0, 1, 0, 0, 0, len, 0, 0, 0, len, 0, 0, 0},
                       tower,
                       {0},
                       Bytes(20, 0),
                       {4, 0, 0, 0}});
  EXPECT_EQ(encodeEptMapRequest(tower, 4), request);
  EptMapRequest rq;
  ASSERT_TRUE(decodeEptMapRequest(request, false, rq));
  EXPECT_EQ(rq.tower, tower);
  EXPECT_EQ(rq.maxTowers, 4u);

  // The array's maximum count 4 repeats the limit passed in, while the tower count and the actual
  // count are 1.
  Bytes response = cat({Bytes(20, 0),
                        {1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0},
                        {len, 0, 0, 0, len, 0, 0, 0},
                        tower,
                        {0},
                        {0, 0, 0, 0}});
  EXPECT_EQ(encodeEptMapResponse({tower}, 4, 0), response);
  std::vector<Bytes> towers;
  // Starting from 1 shows that the decoder really writes the status 0.
  u32 status = 1;
  ASSERT_TRUE(decodeEptMapResponse(response, false, towers, status));
  EXPECT_EQ(towers, std::vector<Bytes>{tower});
  EXPECT_EQ(status, 0u);
  // A tower bigger than any real one is refused before it is copied.
  Bytes huge = request;
  // Both copies of the length become 0xFFFF, 65535, so a mismatch between them cannot be the
  // reason for the refusal.
  huge[8] = huge[12] = 0xFF;
  huge[9] = huge[13] = 0xFF;
  EXPECT_FALSE(decodeEptMapRequest(huge, false, rq));
}

}  // namespace
