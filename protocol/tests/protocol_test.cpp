#include "protocol/protocol.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Bytes of a record built through the accessors, compared with the layout peers expect.
TEST(MessageRecord, WireLayoutIsLittleEndianAtFixedOffsets) {
  MessageBody b = MessageBody::request(MSG_TASK_OP, 308, 0x11223344);
  b.setSession(0x0A0B0C0D);
  b.setHandle(7);
  b.setSubCommand(TASK_OP_EXEC_START | 0x0100);
  MessageRecord r = MessageRecord::wrap(b, 0x0100007F);  // 127.0.0.1
  r.setFlags(MSGF_OUTGOING);

  const u8 expected[] = {
      0x30, 0x06, 0, 0, 0,    0,    0,    0x40, 127, 0, 0, 1, 0,    0,    0,    0,     // header
      0x00, 0x01, 2, 0, 0,    0,    0,    0,    0,   0, 0, 0, 0x34, 0x01, 0,    0,     // d0..d3
      1,    0,    0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 7,   0, 0, 0, 0x44, 0x33, 0x22, 0x11,  // d4..d7
      10,   1,    0, 0,                                                                // d8
  };
  ASSERT_EQ(std::vector<u8>(r.data(), r.data() + sizeof expected),
            std::vector<u8>(expected, expected + sizeof expected));
  for (size_t i = sizeof expected; i < kMessageRecordSize; ++i) ASSERT_EQ(r.data()[i], 0) << i;
}

TEST(MessageRecord, ClearingServerFlagsKeepsOthers) {
  MessageRecord r{};
  r.setFlags(0xFFFFFFFFu);
  r.clearServerOnlyFlags();
  EXPECT_EQ(r.flags() & (MSGF_ALL_SESSIONS | MSGF_OUTGOING | MSGF_NO_REPLY | MSGF_SERVER_STOP |
                         MSGF_PUT_OFF),
            0u);
  EXPECT_EQ(r.flags(), 0xFFFFFFFFu & ~0xDC000000u);
}

TEST(MessageBody, TextFieldsStayInsideTheirWidth) {
  MessageBody b{};
  // A field without NUL reads as its whole width, never beyond.
  std::memset(b.bytes + 32, 'x', 40);
  EXPECT_EQ(b.text(32, 32).size(), 32u);
  // Near the end of the body the field is cut to the body.
  std::memset(b.bytes + kMessageBodySize - 4, 'y', 4);
  EXPECT_EQ(b.text(kMessageBodySize - 4, 260), "yyyy");
  EXPECT_EQ(b.text(kMessageBodySize, 10), "");
  // Writing cuts to width - 1 and zeroes the rest of the field.
  EXPECT_FALSE(b.setText(32, 8, "abcdefghij"));
  EXPECT_EQ(b.text(32, 8), "abcdefg");
  EXPECT_EQ(b.bytes[39], 0);
  EXPECT_EQ(b.bytes[40], 'x');  // next field untouched
  EXPECT_TRUE(b.setText(32, 8, "ab"));
  EXPECT_EQ(b.bytes[34], 0);
  EXPECT_EQ(b.bytes[38], 0);
}

TEST(MessageIds, TableIsConsistent) {
  std::set<u32> ids;
  for (const auto& m : kMessageTable) {
    EXPECT_TRUE(ids.insert(m.id).second) << m.name;
    EXPECT_LE(m.usedLength, kMessageBodySize) << m.name;
    u32 cls = messageClass(m.id);
    bool local = m.id >= MSG_LOCAL_FIRST && m.id != MSG_CONFIG_CHANGED;
    EXPECT_TRUE(cls == 0 || cls == 2 || cls == 3 || cls == 5 || local || m.id == MSG_CONFIG_CHANGED)
        << m.name;
    if (local || m.id == MSG_CONFIG_CHANGED) {
      EXPECT_EQ(m.usedLength, kMessageBodySize) << m.name;
    }
  }
  EXPECT_EQ(messageUsedLength(MSG_LOGIN), 404u);
  EXPECT_EQ(messageUsedLength(MSG_TASK_OP), 308u);
  EXPECT_EQ(messageUsedLength(4), 0u);  // communication type 4 does not exist
  EXPECT_EQ(findMessageInfo(4), nullptr);
  // The provider word of MSG_TASK_OP ends the used length exactly.
  EXPECT_EQ(kTaskOpProvider + 4, messageUsedLength(MSG_TASK_OP));
  EXPECT_EQ(kFileActionValue564 + 4, messageUsedLength(MSG_FILE_ACTION));
  EXPECT_EQ(kPropertyValue + kPropertyValueSize, messageUsedLength(MSG_TASK_PROPERTY));
  EXPECT_EQ(kProfileValue + kProfileValueSize, messageUsedLength(MSG_PROFILE_GET));
  EXPECT_EQ(kLoginAnswerServerBuild + 4, messageUsedLength(MSG_LOGIN));
}

TEST(PeerAddress, LocalOrTcpByUpperHalfOfTheAddress) {
  struct Case {
    u8 a, b, c, d;
    bool local;
  } cases[] = {
      {5, 0, 0, 0, true},       // endpoint number 5
      {10, 1, 0, 0, true},      // 10.1.0.0 is taken as a local endpoint number
      {127, 0, 0, 1, false},    // loopback is a TCP peer
      {0, 0, 0, 1, false},      // only byte 7 set
      {192, 168, 1, 0, false},  // byte 6 set
  };
  for (const auto& c : cases) {
    PeerAddress p{};
    p.bytes[4] = c.a;
    p.bytes[5] = c.b;
    p.bytes[6] = c.c;
    p.bytes[7] = c.d;
    EXPECT_EQ(p.isLocal(), c.local) << p.dotted();
  }
  PeerAddress t = PeerAddress::tcp(0x0100007F, 49152);
  const u8 expected[16] = {0, 0, 0x00, 0xC0, 127, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(t.bytes, expected, 16));
  EXPECT_EQ(t.dotted(), "127.0.0.1");
  EXPECT_EQ(PeerAddress::local(12345).localEndpointName(1000), "1000.12345");
  EXPECT_TRUE(PeerAddress::local(12345).isLocal());
}

TEST(LoginBody, FieldsAtTheirOffsets) {
  MessageBody b{};
  std::memset(b.bytes, 0xEE, sizeof b.bytes);  // init must clear everything
  LoginBody login(b);
  login.init(false, 99, 0xCAFE, 42);
  EXPECT_TRUE(login.setUserName("Administrator"));
  EXPECT_FALSE(login.setGroupName(std::string(40, 'g')));  // cut to 31
  login.setNetDomain("WORKGROUP");
  login.setNetUser("alice");
  login.setPeerAddress(PeerAddress::local(777));
  u8 digest[16];
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<u8>(i + 1);
  login.setPasswordDigest(digest);

  EXPECT_EQ(b.id(), MSG_LOGIN);
  EXPECT_EQ(b.param(), 0u);  // the caller's value goes only into MSG_LOGIN_EX
  EXPECT_EQ(b.usedLength(), 404u);
  EXPECT_EQ(b.word(4), 1u);
  EXPECT_EQ(b.session(), 0u);
  EXPECT_EQ(b.handle(), 0xCAFEu);
  EXPECT_EQ(b.tag(), 42u);
  EXPECT_EQ(0, std::memcmp(b.bytes + 32, "Administrator\0", 14));
  EXPECT_EQ(login.groupName(), std::string(31, 'g'));
  EXPECT_EQ(b.bytes[64 + 31], 0);
  EXPECT_EQ(0, std::memcmp(b.bytes + 96, "WORKGROUP", 9));
  EXPECT_EQ(0, std::memcmp(b.bytes + 128, "alice", 5));
  EXPECT_EQ(plat::loadLe32(b.bytes + 212), 777u);
  EXPECT_EQ(b.bytes[224], 1);
  EXPECT_EQ(b.bytes[239], 16);
  for (u32 i = 240; i < kMessageBodySize; ++i) ASSERT_EQ(b.bytes[i], 0) << i;
  for (u32 i = 160; i < 208; ++i) ASSERT_EQ(b.bytes[i], 0) << i;

  login.init(true, 99, 1, 2);
  EXPECT_EQ(b.id(), MSG_LOGIN_EX);
  EXPECT_EQ(b.param(), 99u);
}

}  // namespace
