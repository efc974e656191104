#include "engine/rpc_transport.h"

#include <sys/resource.h>

#include <algorithm>

#include "core/ini.h"
#include "core/threads.h"
#include "platform/rpc/call_pipeline.h"
#include "platform/rpc/server.h"
#include "protocol/rpc/message_rpc.h"
#include "protocol/rpc/rpc_client.h"

namespace qn::engine {
namespace {

// Records waiting for one client; a client that falls this far behind is logged out. Its own
// requests wait once a quarter of this is queued and scans once half of it is, so only notices
// the server makes itself can fill the rest.
constexpr u32 kMaxQueuedPerClient = 1024;

comm::CallerIdentity callerOf(const plat::rpc::PeerIdentity& peer) {
  comm::CallerIdentity c;
  c.connection = peer.connectionId;
  if (peer.transport == plat::rpc::Transport::Local) {
    c.kind = comm::CallerIdentity::Kind::Local;
    c.uid = peer.uid;
    c.gid = peer.gid;
    c.groups = peer.groups;
    c.pid = peer.pid;
  } else {
    c.kind = comm::CallerIdentity::Kind::Tcp;
    c.ipv4 = peer.peerAddress;
  }
  return c;
}

CRpcClient::Options callbackOptions(u32 timeoutMs) {
  CRpcClient::Options o;
  o.rpc.callTimeoutMs = static_cast<int>(timeoutMs);
  plat::rpc::PipelineOptions p;
  p.rpc = o.rpc;
  p.rpc.maxResponseSize = 4096;  // a status word
  p.maxQueued = kMaxQueuedPerClient;
  o.pipeline = std::make_shared<plat::rpc::CallPipeline>(p);
  return o;
}

// Limits of each listener. Three listeners (local, TCP, endpoint mapper) and a callback connection
// per session share the descriptors, so the limits follow the process's descriptor limit.
plat::rpc::ServerConfig serverConfig(const RpcTransportOptions& o) {
  plat::rpc::ServerConfig c;
  rlimit lim{};
  u64 fds = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 1024;
  c.maxConnections = static_cast<u32>(std::clamp<u64>(fds / 4, 16, 1024));
  c.maxConnectionsPerPeer = std::max<u32>(c.maxConnections / 4, 4);
  c.idleTimeoutMs = static_cast<int>(o.idleTimeoutMs);
  c.loginTimeoutMs = static_cast<int>(o.loginTimeoutMs);
  c.maxCallSize = 64u << 10;  // a message record is 1600 bytes
  c.maxPendingBytes = 16u << 20;
  return c;
}

class RpcTransport : public comm::Transport {
 public:
  explicit RpcTransport(const RpcTransportOptions& o)
      : server_(serverConfig(o)), options_(callbackOptions(o.callbackTimeoutMs)) {}
  ~RpcTransport() override {
    stopListening();
    stopDelivering();
  }

  u32 listen(Sink sink, Closed closed) override {
    closed_ = std::move(closed);
    sink_ = std::move(sink);
    server_.setConnectionClosedHandler([this](const plat::rpc::PeerIdentity& peer) {
      if (closed_) closed_(callerOf(peer));
    });
    u32 rc = server_.registerInterface(msgrpc::makeServerMessageInterface(
        [this](const MessageRecord& r, u32 actual, const plat::rpc::PeerIdentity& peer) {
          return sink_(r.data(), actual, callerOf(peer));
        },
        [](u32& running, u32& stale, const plat::rpc::PeerIdentity&) {
          return tCheckThreads(&running, &stale);
        }));
    if (rc == 0) rc = server_.listenLocal(kServerLocalEndpoint);
    return rc;
  }

  u32 listenTcp() override {
    // Clients find the dynamic port through the endpoint mapper: without it there is no TCP.
    u32 rc = server_.serveEndpointMapper();
    if (rc != 0) return rc;
    u16 port = 0;
    return server_.listenTcp(0, &port);
  }

  void stopListening() override { server_.stop(); }

  u32 bind(const PeerAddress& peer, u32 owner, u32& key) override {
    return callbacks_.Bind(peer, false, key, owner);
  }
  void unbind(u32 key) override { callbacks_.Unbind(key); }
  u32 post(u32 key, const u8* record, Delivered done) override {
    return callbacks_.Post(key, record, kMessageRecordSize, std::move(done));
  }
  void together(const std::function<void()>& posts) override {
    plat::rpc::CallPipeline::Batch batch;
    posts();
  }
  void stopDelivering() override { pipeline_->stop(); }
  void loggedIn(const comm::CallerIdentity& caller) override {
    server_.markLoggedIn(caller.connection);
  }

 private:
  plat::rpc::Server server_;
  CRpcClient::Options options_;
  std::shared_ptr<plat::rpc::CallPipeline> pipeline_ = options_.pipeline;
  CRpcClient callbacks_{options_};
  Sink sink_;
  Closed closed_;
};

}  // namespace

std::unique_ptr<comm::Transport> makeRpcTransport() {
  RpcTransportOptions o;
  const qn::ConnectionTimeouts t = qn::connectionTimeouts();
  o.idleTimeoutMs = t.idleMs;
  o.loginTimeoutMs = t.loginMs;
  return makeRpcTransportWith(o);
}

std::unique_ptr<comm::Transport> makeRpcTransportWith(const RpcTransportOptions& options) {
  return std::make_unique<RpcTransport>(options);
}

}  // namespace qn::engine
