// A TCP port for a server a test starts: below the ephemeral range, so no outgoing connection of
// another test takes it first, and reserved for the whole test process against every other test
// that picks its ports here, so two tests running at once never draw the same one between the
// pick and the server's listen. The engine's impacket login check takes part in the reservation.
#pragma once
#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

namespace qn::test {

// The reservation is an abstract local socket named after the port, bound by the first process to
// claim it; the kernel lets it go with the process, so a test that crashes leaves nothing behind.
inline bool reserveTestPort(uint16_t port) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string name = "qn-test-port-" + std::to_string(port);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open until the process ends
}

// A port this process holds from now on, on which nothing listens at the moment of the pick.
inline uint16_t freePort() {
  static std::atomic<uint32_t> draw{uint32_t(::getpid()) * 7919u};
  for (;;) {
    const auto port = static_cast<uint16_t>(10000 + draw.fetch_add(7) % 22000);
    if (!reserveTestPort(port)) continue;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
}

}  // namespace qn::test
