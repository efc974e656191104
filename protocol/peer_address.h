// PeerAddress: where a peer receives messages. 16 bytes: u16 reserved, u16 TCP port (host order;
// 0 = ask the endpoint mapper), u32 IPv4 address in network byte order or the number of a local
// endpoint (upper 16 bits zero), 8 reserved bytes.
#pragma once
#include <cstring>
#include <string>

#include "platform/win/byte_order.h"
#include "platform/win/types.h"

inline constexpr u32 kPeerAddressSize = 16;
// Local endpoint name of the scanning server.
inline constexpr const char* kServerLocalEndpoint = "[quarn32]";

struct PeerAddress {
  u8 bytes[kPeerAddressSize];

  static constexpr u32 kPortOffset = 2;
  static constexpr u32 kAddressOffset = 4;

  static PeerAddress local(u32 endpointNumber) {
    PeerAddress a{};
    a.setAddress(endpointNumber & 0xFFFFu);
    return a;
  }
  // ipv4: the 4 address bytes in network order read as a little-endian word (in_addr.s_addr on
  // this machine).
  static PeerAddress tcp(u32 ipv4, u16 port) {
    PeerAddress a{};
    a.setAddress(ipv4);
    a.setPort(port);
    return a;
  }

  u16 port() const { return plat::loadLe16(bytes + kPortOffset); }
  void setPort(u16 v) { plat::storeLe16(bytes + kPortOffset, v); }
  u32 address() const { return plat::loadLe32(bytes + kAddressOffset); }
  void setAddress(u32 v) { plat::storeLe32(bytes + kAddressOffset, v); }

  // Bytes 6 and 7 both zero: a local endpoint (10.1.0.0 counts as local, as peers expect).
  bool isLocal() const { return bytes[6] == 0 && bytes[7] == 0; }
  // Dotted form of a TCP peer's address.
  std::string dotted() const {
    return std::to_string(bytes[4]) + "." + std::to_string(bytes[5]) + "." +
           std::to_string(bytes[6]) + "." + std::to_string(bytes[7]);
  }
  // Name of a local peer's callback endpoint: its owner's uid and its number, so one user's
  // endpoints never take the names of another's.
  std::string localEndpointName(u32 owner) const {
    return std::to_string(owner) + "." + std::to_string(address());
  }
};
static_assert(sizeof(PeerAddress) == kPeerAddressSize);
