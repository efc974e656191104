#include "engine/rpc_transport.h"

#include "core/threads.h"
#include "platform/rpc/server.h"
#include "protocol/rpc/message_rpc.h"
#include "protocol/rpc/rpc_client.h"

namespace qn::engine {
namespace {

constexpr int kCallbackTimeoutMs = 10000;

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

CRpcClient::Options callbackOptions() {
  CRpcClient::Options o;
  o.rpc.callTimeoutMs = kCallbackTimeoutMs;
  return o;
}

class RpcTransport : public comm::Transport {
 public:
  RpcTransport() : callbacks_(callbackOptions()) {}
  ~RpcTransport() override { stopListening(); }

  u32 listen(Sink sink) override {
    sink_ = std::move(sink);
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
  u32 deliver(u32 key, const u8* record, u32) override {
    return callbacks_.Deliver(key, record, kMessageRecordSize);
  }

 private:
  plat::rpc::Server server_;
  CRpcClient callbacks_;
  Sink sink_;
};

}  // namespace

std::unique_ptr<comm::Transport> makeRpcTransport() { return std::make_unique<RpcTransport>(); }

}  // namespace qn::engine
