#include "outside/Qnrx32/rpc_endpoints.h"

#include "protocol/qnrx_login.h"

#include <algorithm>

#include "platform/win/win_error.h"

namespace qnrx32 {

using namespace qnrx::rpc;

namespace {

// A monitor has few remote peers; a peer holding every slot cannot keep a new one out, as the
// oldest connection without a login makes room.
constexpr u32 kTcpConnections = 64, kTcpConnectionsPerPeer = 16;

u32 peerAddressOf(const plat::rpc::PeerIdentity& peer) {
  return peer.transport == plat::rpc::Transport::Tcp ? peer.peerAddress : 0;
}

}  // namespace

RpcEndpoints::RpcEndpoints(Serve serve, LoginCheck check)
    : serve_(std::move(serve)), check_(std::move(check)) {}

RpcEndpoints::~RpcEndpoints() { stop(); }

u32 RpcEndpoints::startLocal(const std::string& endpoint) {
  local_.registerInterface(makeQnrxRpcInterface(serve_));
  // A login on the local endpoint is checked and answered; its peers are served without one.
  if (check_)
    local_.registerInterface(
        makeQnrxLoginInterface([this](const LoginRequest& in, const plat::rpc::PeerIdentity& peer) {
          const u32 rc = check_(in.user, in.group, in.digest.data(), peerAddressOf(peer));
          return rc == kQnrxLoginAdministrator ? 0 : rc;
        }));
  return local_.listenLocal(endpoint);
}

u32 RpcEndpoints::startTcp(const TcpSettings& settings) {
  if (!check_) return plat::kErrNotSupported;
  std::lock_guard<std::mutex> lock(mu_);
  if (tcp_) return 0;
  if (stopped_) return plat::kErrNotReady;
  plat::rpc::ServerConfig config;
  config.loginTimeoutMs = std::max(settings.loginTimeoutMs, 1);
  config.idleTimeoutMs = settings.idleTimeoutMs;
  config.maxConnections = kTcpConnections;
  config.maxConnectionsPerPeer = kTcpConnectionsPerPeer;
  config.maxCallSize = kMaxBlockSize + 4096;
  auto server = std::make_unique<plat::rpc::Server>(config);
  plat::rpc::Server* raw = server.get();
  server->setConnectionClosedHandler([this](const plat::rpc::PeerIdentity& peer) {
    std::lock_guard<std::mutex> lock(mu_);
    loggedIn_.erase(peer.connectionId);
    administrators_.erase(peer.connectionId);
  });
  server->registerInterface(makeQnrxRpcInterface(
      serve_, [this](const plat::rpc::PeerIdentity& peer) { return loggedIn(peer.connectionId); },
      [this](const plat::rpc::PeerIdentity& peer) { return administrator(peer.connectionId); }));
  server->registerInterface(makeQnrxLoginInterface(
      [this, raw](const LoginRequest& in, const plat::rpc::PeerIdentity& peer) {
        const u32 rc = check_(in.user, in.group, in.digest.data(), peerAddressOf(peer));
        // A refused login leaves an earlier accepted one on the connection as it was; an accepted
        // one replaces it.
        if (rc == 0 || rc == kQnrxLoginAdministrator) {
          {
            std::lock_guard<std::mutex> lock(mu_);
            loggedIn_.insert(peer.connectionId);
            if (rc == kQnrxLoginAdministrator)
              administrators_.insert(peer.connectionId);
            else
              administrators_.erase(peer.connectionId);
          }
          raw->markLoggedIn(peer.connectionId);
          return 0u;
        }
        return rc;
      }));
  u16 port = 0;
  if (u32 rc = server->listenTcp(0, &port, settings.loopbackOnly)) return rc;
  server->announceTcpEndpoints();
  tcp_ = std::move(server);
  tcpPort_ = port;
  return 0;
}

bool RpcEndpoints::tcpRuns() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tcp_ != nullptr;
}

u16 RpcEndpoints::tcpPort() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tcpPort_;
}

bool RpcEndpoints::administrator(u64 connection) const {
  std::lock_guard<std::mutex> lock(mu_);
  return administrators_.contains(connection);
}

bool RpcEndpoints::loggedIn(u64 connection) const {
  std::lock_guard<std::mutex> lock(mu_);
  return loggedIn_.contains(connection);
}

void RpcEndpoints::stop() {
  std::unique_ptr<plat::rpc::Server> tcp;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    tcp = std::move(tcp_);
    tcpPort_ = 0;
  }
  // Stopped outside the lock: its connections' threads take it as they end.
  if (tcp) tcp->stop();
  local_.stop();
}

}  // namespace qnrx32
