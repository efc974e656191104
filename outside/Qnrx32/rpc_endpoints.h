// The monitor's RPC interface on its endpoints: the local one ("Qnrx"), whose peers are served as
// the transport tells who they are, and TCP while the suite's TCP is on, whose peers are served
// only on a connection that logged in with an account the scanning server accepts. The TCP port is
// dynamic, named by the process's endpoint mapper (the scanning server's).
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/rpc/server.h"
#include "rxrpc/qnrx_stubs.h"

namespace qnrx32 {

// The server's check of a login: names, password digest and the peer's IPv4 address
// (in_addr.s_addr; 0 for a local peer). 0 accepted, else the refusal.
using LoginCheck = std::function<u32(const std::string& user, const std::string& group,
                                     const u8* digest, u32 peerAddress)>;

struct TcpSettings {
  int loginTimeoutMs = 30000;  // a connection without an accepted login is cut after this
  int idleTimeoutMs = 30000;   // for a new connection's first byte, and within a call
  bool loopbackOnly = false;
};

class RpcEndpoints {
 public:
  RpcEndpoints(qnrx::rpc::Serve serve, LoginCheck check);
  ~RpcEndpoints();  // stops
  RpcEndpoints(const RpcEndpoints&) = delete;
  RpcEndpoints& operator=(const RpcEndpoints&) = delete;

  // Serves the local endpoint. 0 or the runtime's error.
  u32 startLocal(const std::string& endpoint = qnrx::rpc::kLocalEndpoint);
  // Serves TCP on a dynamic port and names it to the process's endpoint mappers; 0 when it runs
  // (also when it already did), 50 without a login check, else the runtime's error.
  u32 startTcp(const TcpSettings& settings);
  bool tcpRuns() const;
  // The TCP port; 0 when TCP is not served.
  u16 tcpPort() const;
  void stop();

 private:
  bool loggedIn(u64 connection) const;
  bool administrator(u64 connection) const;

  qnrx::rpc::Serve serve_;
  LoginCheck check_;
  plat::rpc::Server local_;
  mutable std::mutex mu_;
  std::unique_ptr<plat::rpc::Server> tcp_;  // under mu_
  u16 tcpPort_ = 0;                         // under mu_
  std::set<u64> loggedIn_;                  // connections of tcp_ with an accepted login
  std::set<u64> administrators_;            // those of them that logged in as administrators
  bool stopped_ = false;
};

}  // namespace qnrx32
