#include "engine/rpc_transport.h"

#include "core/threads.h"
#include "platform/rpc/server.h"
#include "protocol/rpc/message_rpc.h"
#include "protocol/rpc/rpc_client.h"

namespace qn::engine {
namespace {

// Records waiting for one client; a client that falls this far behind is logged out. Its own
// requests wait once a quarter of this is queued, so only records the server makes itself (notices,
// scan results) can fill the rest.
constexpr u32 kMaxQueuedPerClient = 1024;

comm::CallerIdentity callerOf(const plat::rpc::PeerIdentity& peer) {
  comm::CallerIdentity c;
  c.connection = peer.connectionId;
  if (peer.transport == plat::rpc::Transport::Local) {
    c.kind = comm::CallerIdentity::Kind::Local;
    c.uid = peer.uid;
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

class RpcTransport : public comm::Transport {
 public:
  explicit RpcTransport(u32 callbackTimeoutMs) : options_(callbackOptions(callbackTimeoutMs)) {}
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
    u16 port = 0;
    u32 rc = server_.listenTcp(0, &port);
    if (rc != 0) return rc;
    // The endpoint mapper lets clients find the dynamic port; clients that know it need none.
    server_.serveEndpointMapper();
    return 0;
  }

  void stopListening() override { server_.stop(); }

  u32 bind(const PeerAddress& peer, u32& key) override { return callbacks_.Bind(peer, false, key); }
  void unbind(u32 key) override { callbacks_.Unbind(key); }
  u32 post(u32 key, const u8* record, Delivered done) override {
    return callbacks_.Post(key, record, kMessageRecordSize, std::move(done));
  }
  void stopDelivering() override { pipeline_->stop(); }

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
  return std::make_unique<RpcTransport>(kCallbackTimeoutMs);
}

std::unique_ptr<comm::Transport> makeRpcTransportWithTimeout(u32 callbackTimeoutMs) {
  return std::make_unique<RpcTransport>(callbackTimeoutMs);
}

}  // namespace qn::engine
