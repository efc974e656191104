// Received ICMP packets, as from a datagram and from a raw socket.
#include <cstddef>
#include <cstdint>

#include "platform/win/icmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::icmpIsEchoReply(data, size, false, 0x1234, 1);
  plat::icmpIsEchoReply(data, size, true, 0x1234, 1);
  return 0;
}
