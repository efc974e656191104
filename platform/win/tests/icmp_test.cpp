#include "platform/win/icmp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Icmp, EchoReplyMatching) {
  const std::vector<u8> reply = {0, 0, 0, 0, 0x12, 0x34, 0, 7, 'x'};
  std::vector<u8> ip = {0x45, 0, 0, 29, 0, 0, 0, 0, 64, 1, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
  std::vector<u8> raw = ip;
  raw.insert(raw.end(), reply.begin(), reply.end());
  struct {
    std::vector<u8> packet;
    bool raw;
    u16 id, seq;
    bool match;
  } cases[] = {
      {reply, false, 0x9999, 7, true},  // the kernel owns the id of a datagram socket
      {reply, false, 0x1234, 8, false},
      {raw, true, 0x1234, 7, true},
      {raw, true, 0x1235, 7, false},
      {reply, true, 0x1234, 7, false},  // no IP header in front
      {std::vector<u8>(reply.begin(), reply.begin() + 7), false, 0x1234, 7, false},
      {{8, 0, 0, 0, 0x12, 0x34, 0, 7}, false, 0x1234, 7, false},  // a request, not a reply
      {{}, true, 0, 0, false},
  };
  for (auto& c : cases)
    EXPECT_EQ(plat::icmpIsEchoReply(c.packet.data(), c.packet.size(), c.raw, c.id, c.seq), c.match);
}

}  // namespace
