#include "engine/rpc_transport.h"

#include <map>
#include <mutex>

#include "core/threads.h"
#include "platform/rpc/client.h"
#include "platform/rpc/ndr.h"
#include "platform/rpc/rpc_status.h"
#include "platform/rpc/server.h"
#include "protocol/message.h"
#include "protocol/result_codes.h"

namespace qn::engine {

using plat::rpc::NdrReader;
using plat::rpc::NdrWriter;

const plat::rpc::SyntaxId& serverMessageInterface() {
  static const plat::rpc::SyntaxId s{plat::rpc::Uuid::of("ca0da6ba-5d18-11d2-b2d7-00805f85320a"), 1,
                                     0};
  return s;
}
const plat::rpc::SyntaxId& clientCallbackInterface() {
  static const plat::rpc::SyntaxId s{plat::rpc::Uuid::of("c988230a-5d18-11d2-b2d7-00805f85320a"), 1,
                                     0};
  return s;
}

void encodeDeliverMessage(const u8* record, u16 maxCount, u16 actualCount, std::vector<u8>& out) {
  NdrWriter w(out);
  w.u32v(maxCount);
  w.u32v(0);
  w.u32v(actualCount);
  w.bytes({record, actualCount});
  w.align(2);
  w.u16v(maxCount);
  w.u16v(actualCount);
}

bool decodeDeliverMessage(std::span<const u8> in, bool bigEndian, std::span<const u8>& record) {
  NdrReader r(in, bigEndian);
  u32 max = 0, offset = 0, actual = 0;
  if (!r.u32v(max) || !r.u32v(offset) || !r.u32v(actual)) return false;
  if (offset != 0 || actual > max || actual > kMessageRecordSize) return false;
  if (!r.bytes(actual, record)) return false;
  u16 max2 = 0, actual2 = 0;
  if (!r.align(2) || !r.u16v(max2) || !r.u16v(actual2)) return false;
  return max2 == max && actual2 == actual;
}

namespace {

class RpcTransport : public comm::Transport {
 public:
  ~RpcTransport() override { stopListening(); }

  u32 listen(Sink sink) override {
    sink_ = std::move(sink);
    plat::rpc::Interface iface;
    iface.syntax = serverMessageInterface();
    iface.opCount = 2;
    iface.dispatch = [this](const plat::rpc::CallContext& call, std::span<const u8> in,
                            std::vector<u8>& out) { return serve(call, in, out); };
    u32 rc = server_.registerInterface(std::move(iface));
    if (rc == 0) rc = server_.listenLocal(kServerLocalEndpoint);
    return rc;
  }

  u32 listenTcp() override {
    u16 port = 0;
    u32 rc = server_.listenTcp(0, &port);
    if (rc != 0) return rc;
    // The endpoint mapper lets clients find the dynamic port; without it they need the port.
    server_.serveEndpointMapper();
    return 0;
  }

  void stopListening() override { server_.stop(); }

  u32 bind(const PeerAddress& peer, u32& key) override {
    plat::rpc::BindingSpec spec;
    if (peer.isLocal()) {
      spec.transport = plat::rpc::Transport::Local;
      spec.endpoint = peer.localEndpointName();
    } else {
      spec.transport = plat::rpc::Transport::Tcp;
      spec.host = peer.dotted();
      if (peer.port()) spec.endpoint = std::to_string(peer.port());
    }
    plat::rpc::ClientOptions opt;
    opt.callTimeoutMs = 10000;
    std::lock_guard lock(mutex_);
    key = ++lastKey_;
    if (key == 0) key = ++lastKey_;
    bindings_[key] = std::make_shared<plat::rpc::Binding>(spec, opt);
    return 0;
  }

  void unbind(u32 key) override {
    std::lock_guard lock(mutex_);
    bindings_.erase(key);
  }

  u32 deliver(u32 key, const u8* record, u32) override {
    std::shared_ptr<plat::rpc::Binding> b;
    {
      std::lock_guard lock(mutex_);
      auto it = bindings_.find(key);
      if (it == bindings_.end()) return 87;
      b = it->second;
    }
    std::vector<u8> in, out;
    encodeDeliverMessage(record, kMessageRecordSize, kMessageRecordSize, in);
    u32 rc = b->call(clientCallbackInterface(), 0, in, out);
    if (rc != 0) return plat::rpc::isPeerUnreachable(rc) ? RC_PEER_UNREACHABLE : RC_EXCEPTION;
    if (out.size() < 4) return RC_EXCEPTION;
    return plat::loadLe32(out.data());
  }

 private:
  u32 serve(const plat::rpc::CallContext& call, std::span<const u8> in, std::vector<u8>& out) {
    NdrWriter w(out);
    if (call.opnum == 1) {  // CheckServer
      NdrReader r(in, call.bigEndian);
      u32 a = 0, b = 0;
      if (!r.u32v(a) || !r.u32v(b)) return plat::rpc::kRpcBadStubData;
      u32 running = 0, stale = 0;
      u32 rc = tCheckThreads(&running, &stale);
      w.u32v(running);
      w.u32v(stale);
      w.u32v(rc);
      return 0;
    }
    std::span<const u8> record;
    if (!decodeDeliverMessage(in, call.bigEndian, record)) return plat::rpc::kRpcBadStubData;
    comm::CallerIdentity caller;
    caller.connection = call.peer.connectionId;
    if (call.peer.transport == plat::rpc::Transport::Local) {
      caller.kind = comm::CallerIdentity::Kind::Local;
      caller.uid = call.peer.uid;
    } else {
      caller.kind = comm::CallerIdentity::Kind::Tcp;
      caller.ipv4 = call.peer.peerAddress;
    }
    w.u32v(sink_ ? sink_(record.data(), u32(record.size()), caller) : 50);
    return 0;
  }

  plat::rpc::Server server_;
  Sink sink_;
  std::mutex mutex_;
  std::map<u32, std::shared_ptr<plat::rpc::Binding>> bindings_;
  u32 lastKey_ = 0;
};

}  // namespace

std::unique_ptr<comm::Transport> makeRpcTransport() { return std::make_unique<RpcTransport>(); }

}  // namespace qn::engine
