// The client side of the RPC runtime: a binding names a peer by string binding and keeps one
// connection to it, opened at the first call and reused by later calls.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rpc/server.h"
#include "platform/rpc/socket.h"
#include "platform/rpc/uuid.h"
#include "platform/win/types.h"

namespace plat::rpc {

struct ClientOptions {
  int connectTimeoutMs = 5000;
  int callTimeoutMs = 30000;  // sending the request and receiving the whole answer
  u16 maxFrag = 5840;
  u32 maxResponseSize = 1u << 20;
  u16 epmPort = 0;  // 0: endpointMapperPort()
};

// "ncalrpc:[endpoint]" or "ncacn_ip_tcp:host[port]"; without a port the endpoint mapper on the host
// is asked. The endpoint is the text between the first '[' and the last ']', so "[quarn32]" is
// written "ncalrpc:[[quarn32]]".
struct BindingSpec {
  Transport transport = Transport::Local;
  std::string host;
  std::string endpoint;
  // A local peer must run as this uid (kAnyPeerUid: this account or root, see connectLocal).
  u32 peerUid = kAnyPeerUid;
};
bool parseStringBinding(std::string_view text, BindingSpec& out);
std::string composeStringBinding(Transport transport, std::string_view host,
                                 std::string_view endpoint);

// How a call that waits long for its answer finds out that its peer is gone before its time-out: a
// peer stopped (not dead) keeps the connection open and says nothing.
struct CallWatch {
  // How long the call waits for its answer before it asks, and again between askings.
  int everyMs = 2000;
  // Whether the peer still answers; asked on the calling thread, so it must not use the binding
  // of the call.
  std::function<bool()> peerAlive;
};

// The status a caller gets for a fault PDU's status.
u32 statusOfFault(u32 faultStatus);

class Binding {
 public:
  explicit Binding(BindingSpec spec, ClientOptions options = {});
  ~Binding();
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

  // Calls opnum of iface with the request stub; the answer's stub goes to out. Answers 0; a fault
  // as its status (kRpcProcnumOutOfRange, kRpcUnknownIf, kRpcBadStubData, or the peer's number);
  // kRpcServerUnavailable when the peer could not be reached; kRpcCallFailed when the connection
  // broke during the call; kRpcCallTimeout when the answer did not come in time;
  // kRpcEndpointNotRegistered when the endpoint mapper does not know the interface. A failed call
  // drops the connection; the next call opens a new one. Calls on one binding are serialised.
  // With a watch, a peer that it finds gone while the call waits fails the call as a broken
  // connection (kRpcCallFailed) at once.
  u32 call(const SyntaxId& iface, u16 opnum, std::span<const u8> in, std::vector<u8>& out,
           const CallWatch* watch = nullptr);

  // Drops the connection.
  void close();
  const BindingSpec& spec() const { return spec_; }

 private:
  u32 callLocked(const SyntaxId& iface, u16 opnum, std::span<const u8> in, std::vector<u8>& out);
  u32 connectLocked(const SyntaxId& iface);
  u32 contextLocked(const SyntaxId& iface, u16& contextId);
  u32 exchangeLocked(u32 callId, std::vector<u8>& frame);
  u32 receiveLocked(u32 callId, std::vector<u8>& frame, Deadline until);

  BindingSpec spec_;
  ClientOptions opt_;
  std::mutex mu_;
  Fd fd_;
  PduReader reader_;
  std::vector<SyntaxId> contexts_;  // context id = index
  u16 xmitFrag_ = 0;
  u32 nextCallId_ = 1;
  u16 port_ = 0;  // TCP port, resolved once
  Deadline deadline_{};
  const CallWatch* watch_ = nullptr;  // of the call under way
  bool refusedFirstWrite_ = false;  // the peer refused the call's first write: it saw nothing
};

// Asks the endpoint mapper at host:epmPort for the TCP port of iface.
u32 lookupTcpPort(const std::string& host, u16 epmPort, const SyntaxId& iface,
                  const ClientOptions& options, u16& port);

}  // namespace plat::rpc
