// The server side of the RPC runtime: interfaces registered by syntax, listeners on local (AF_UNIX)
// and TCP endpoints, one thread per connection, and the endpoint mapper for the TCP endpoints.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/rpc/socket.h"
#include "platform/rpc/uuid.h"
#include "platform/win/types.h"

namespace plat::rpc {

enum class Transport { Local, Tcp };

// Who is calling, as the transport tells it. Stubs hand this on with every call so that later
// layers can tie sessions to connections.
struct PeerIdentity {
  Transport transport = Transport::Local;
  u64 connectionId = 0;  // unique per accepted connection in this process
  // Local peers (SO_PEERCRED).
  i32 pid = -1;
  u32 uid = 0xFFFFFFFFu;
  u32 gid = 0xFFFFFFFFu;
  std::vector<u32> groups;  // supplementary groups (SO_PEERGROUPS)
  // TCP peers: addresses as in_addr.s_addr words (network byte order), ports in host order.
  u32 peerAddress = 0;
  u16 peerPort = 0;
  u32 localAddress = 0;
  u16 localPort = 0;
};

struct CallContext {
  const PeerIdentity& peer;
  u16 opnum;
  bool bigEndian;  // integer representation of the stub data
};

// A stub: decodes the request stub, runs the procedure and encodes the response stub. Answers 0, or
// a fault status (kBadStubData for malformed data, ...). Runs on the connection's thread; several
// connections call at once.
using Dispatch =
    std::function<u32(const CallContext& call, std::span<const u8> in, std::vector<u8>& out)>;

struct Interface {
  SyntaxId syntax;
  u16 opCount = 0;
  Dispatch dispatch;
};

struct ServerConfig {
  u16 maxFrag = 5840;               // largest fragment received or sent; at least 1432
  u32 maxCallSize = 1u << 20;       // largest reassembled request stub
  u32 maxPendingBytes = 32u << 20;  // request bytes of all unfinished calls together
  int receiveTimeoutMs = 30000;     // for the rest of a PDU once it has begun
  int idleTimeoutMs = 30000;        // for a new connection's first byte, and between a call's PDUs
  int sendTimeoutMs = 30000;
  // Connections per listener, and of one peer (uid of a local caller, address of a TCP caller)
  // per listener; further connections of a peer at its share are closed at once. A listener that
  // is full makes room for a peer below its share by cutting its oldest connection that is not
  // logged in, so a new client is served whatever the others hold.
  u32 maxConnections = 256;
  u32 maxConnectionsPerPeer = 64;
  // A connection not marked logged in (Server::markLoggedIn) this long after it was accepted is
  // cut, however it keeps itself busy; 0: never.
  int loginTimeoutMs = 0;
  // Connections may be lent to a waiting thread (ServeLease); each then waits in an epoll set of
  // its own, one more descriptor per connection.
  bool leasable = false;
};

// The TCP port of the endpoint mapper: set by setEndpointMapperPort, else $QUARN32_EPM_PORT, else
// 135.
u16 endpointMapperPort();
void setEndpointMapperPort(u16 port);  // 0 goes back to the default

struct ServerConnection;

class Server {
 public:
  explicit Server(ServerConfig config = {});
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Called on the connection's thread when a connection ends, after its last call; set before
  // listening.
  void setConnectionClosedHandler(std::function<void(const PeerIdentity& peer)> handler);

  // Adds an interface; kRpcAlreadyRegistered when one with the same uuid and major version exists.
  u32 registerInterface(Interface iface);
  void unregisterInterface(const SyntaxId& syntax);

  // Serves the local endpoint: an AF_UNIX socket named after it in the runtime directory (created
  // mode 0660). kRpcDuplicateEndpoint when a live server already serves that name (a stale socket
  // file is replaced), kRpcInvalidEndpointFormat for an unusable name.
  u32 listenLocal(const std::string& endpoint);
  // Serves TCP on port (0: a dynamic port); the bound port goes to *boundPort.
  u32 listenTcp(u16 port, u16* boundPort = nullptr, bool loopbackOnly = false);
  // Serves the endpoint mapper on a TCP port (none: endpointMapperPort(); 0: a dynamic port):
  // ept_map answers for every registered interface with this server's TCP endpoints.
  u32 serveEndpointMapper(std::optional<u16> port = std::nullopt, u16* boundPort = nullptr,
                          bool loopbackOnly = false);
  // Every endpoint mapper of this process names this server's TCP endpoints for its interfaces
  // as well, as a mapper names the endpoints registered with it, until stop.
  void announceTcpEndpoints();
  // TCP ports of the listeners, the endpoint mapper's excepted.
  std::vector<u16> tcpPorts() const;
  // Request bytes the unfinished calls of every connection hold now.
  u64 pendingBytes() const;
  // The connection (PeerIdentity::connectionId) carries a logged-in client: the login time-out
  // and the eviction of a full listener pass it by.
  void markLoggedIn(u64 connectionId);

  // Stops listening, ends every connection and waits for their threads. Idempotent.
  void stop();

 private:
  friend class ServeLease;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A thread that waits for calls coming in as the consequence of its own request serves them itself:
// while the lease lives, the leasable server's connections that were idle when it began are taken
// out of their threads' wait, and the calls that come on them are served by this thread whenever
// it waits for the answer of a Binding call or calls serveArrived(). So a call and the callback it
// causes cost no thread hand-over on this side. Calls on one connection are served in the order
// they came, by whichever thread holds it. A connection that is busy or leased to another thread
// stays with its own thread. The handlers run on the leasing thread; a Binding call they make
// waits as usual. End every lease before the server stops.
class ServeLease {
 public:
  explicit ServeLease(Server& server);
  ~ServeLease();  // gives the connections back; what comes later their threads serve
  ServeLease(const ServeLease&) = delete;
  ServeLease& operator=(const ServeLease&) = delete;

  // Serves the calls that have wholly come on the leased connections, without waiting for more.
  void serveArrived();
  // Gives the connections back now; later waits serve nothing.
  void end();
  // Connections leased (a connection busy at the lease's start is not).
  size_t connections() const;
  // Waits until fd is readable or the leased connections have brought calls, which it serves:
  // Readable when fd is, Served when it served calls only (whatever fd awaits may have come
  // meanwhile), Timeout once the deadline has passed.
  enum class Woken { Readable, Served, Timeout };
  Woken wait(int fd, Deadline until);
  // The innermost lease of this thread, while it is not running a handler; else null.
  static ServeLease* current();

 private:
  void serveOne(size_t i);
  void giveBack(size_t i);

  std::shared_ptr<Server::Impl> impl_;
  std::vector<ServerConnection*> conns_;
  ServeLease* outer_ = nullptr;
};

}  // namespace plat::rpc
