/*
 * Asks the kernel about a peer through short-lived sockets, with no RPC exchange. One function
 * connects to a local endpoint and reads its owner's credentials; the other finds the source
 * address chosen for a destination.
 */
#include "platform/rpc/peer_probe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/rpc/socket.h"

namespace plat::rpc {

bool localEndpointOwner(const std::string& endpoint, i32& pid, u32& uid) {
  std::string path;
  if (!localEndpointPath(endpoint, path)) return false;
  Fd fd;
  if (connectLocal(path, deadlineIn(2000), fd) != 0) return false;
  ucred cred{};
  socklen_t len = sizeof cred;
  // pid and uid are written only after this succeeds, so on false the caller's values are
  // unchanged.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  pid = cred.pid;
  uid = cred.uid;
  return true;
}

u32 localAddressToward(u32 ipv4) {
  // A connected datagram socket makes the kernel choose the route and source address without
  // sending anything.
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = ipv4;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 0;
  sockaddr_in me{};
  socklen_t len = sizeof me;
  // After connect the socket's own name holds the chosen source address, already in network byte
  // order.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&me), &len) != 0) return 0;
  return me.sin_addr.s_addr;
}

}  // namespace plat::rpc
