/*
 * Pings an IPv4 host: a request is built by hand, sent over one socket, and incoming packets are
 * read until the matching reply or the deadline. open() settles the kind of socket, and that
 * choice decides how icmpIsEchoReply reads a packet, since a raw socket puts the IP header in
 * front. Each send takes the next sequence number, so a late reply to the request before is not
 * taken for the current one. Addresses stay in network order from resolveIpv4 to send.
 */
#include "platform/win/icmp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/win/win_error.h"

namespace plat {
namespace {

// The largest echo payload an IPv4 datagram can carry (65535 - 20 IP - 8 ICMP).
constexpr size_t kMaxEchoPayload = 65507;

// Internet checksum over big-endian words, an odd last byte counting as the high half of a word.
// Carries are folded back in before the complement: the header 08 00 00 00 12 34 00 01 sums to
// 0x1A35 and gives 0xE5CA.
u16 checksum(const u8* p, size_t n) {
  u32 sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<u32>(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += static_cast<u32>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<u16>(~sum);
}

}  // namespace

std::unique_ptr<IcmpEcho> IcmpEcho::open() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  bool raw = false;
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (fd < 0) {
    lastErrorFromErrno();
    return nullptr;
  }
  std::unique_ptr<IcmpEcho> e(new IcmpEcho(fd, raw));
  e->id_ = static_cast<u16>(::getpid());
  return e;
}

IcmpEcho::~IcmpEcho() { ::close(fd_); }

bool IcmpEcho::send(u32 address, const void* payload, size_t size, u32 timeoutMs) {
  if (size > kMaxEchoPayload) return false;
  const u16 seq = ++seq_;
  // The vector starts zeroed, so the checksum field at bytes 2 and 3 counts as zero while the sum
  // is taken.
  std::vector<u8> pkt(8 + size);
  pkt[0] = ICMP_ECHO;
  pkt[4] = static_cast<u8>(id_ >> 8);
  pkt[5] = static_cast<u8>(id_);
  pkt[6] = static_cast<u8>(seq >> 8);
  pkt[7] = static_cast<u8>(seq);
  std::memcpy(pkt.data() + 8, payload, size);
  u16 sum = checksum(pkt.data(), pkt.size());
  pkt[2] = static_cast<u8>(sum >> 8);
  pkt[3] = static_cast<u8>(sum);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  if (::sendto(fd_, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    return false;

  // One fixed deadline for the whole wait: packets that do not match cannot extend it. With a
  // timeout of 0 the request goes out but no reply is read.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    // A longer reply is cut to this size, which is enough since only the headers are compared.
    u8 buf[1500];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0 || from.sin_addr.s_addr != address) continue;
    if (icmpIsEchoReply(buf, static_cast<size_t>(n), raw_, id_, seq)) return true;
  }
}

bool icmpIsEchoReply(const u8* packet, size_t length, bool raw, u16 id, u16 seq) {
  const u8* icmp = packet;
  if (raw) {
    if (length < 1) return false;
    // The low nibble counts 4-byte words: 0x45 gives 5 * 4 = 20, so the ICMP header starts at byte
    // 20.
    size_t ihl = static_cast<size_t>(packet[0] & 0x0F) * 4;
    if (ihl < 20 || length < ihl + 8) return false;
    icmp += ihl;
    length -= ihl;
  }
  if (length < 8 || icmp[0] != ICMP_ECHOREPLY) return false;
  u16 rseq = static_cast<u16>(icmp[6] << 8 | icmp[7]);
  u16 rid = static_cast<u16>(icmp[4] << 8 | icmp[5]);
  // A datagram socket's identifier is chosen by the kernel, which also filters the replies.
  return rseq == seq && (!raw || rid == id);
}

bool resolveIpv4(const std::string& host, u32& address) {
  in_addr a{};
  if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
    address = a.s_addr;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  address = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(res);
  return true;
}

}  // namespace plat
