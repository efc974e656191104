// ICMP echo over IPv4: an unprivileged ICMP datagram socket where the kernel allows it
// (net.ipv4.ping_group_range), else a raw socket (needs CAP_NET_RAW).
#pragma once
#include <memory>
#include <string>

#include "platform/win/types.h"

namespace plat {

class IcmpEcho {
 public:
  // Null with the last error set when neither kind of socket can be made.
  static std::unique_ptr<IcmpEcho> open();
  ~IcmpEcho();
  IcmpEcho(const IcmpEcho&) = delete;
  IcmpEcho& operator=(const IcmpEcho&) = delete;

  // Sends one echo request with the payload to the address (IPv4, network order) and waits up to
  // timeoutMs for its reply. True when the matching reply came.
  bool send(u32 address, const void* payload, size_t size, u32 timeoutMs);

 private:
  IcmpEcho(int fd, bool raw) : fd_(fd), raw_(raw) {}
  int fd_;
  bool raw_;
  u16 id_ = 0;
  u16 seq_ = 0;
};

// True when a received packet is the echo reply with this sequence number (and, from a raw socket,
// which delivers the IP header too, this identifier). Any length is safe.
bool icmpIsEchoReply(const u8* packet, size_t length, bool raw, u16 id, u16 seq);

// IPv4 address (network order) of a dotted text or, failing that, the first address the name
// resolves to. False when there is none.
bool resolveIpv4(const std::string& host, u32& address);

}  // namespace plat
