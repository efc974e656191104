/*
 * Keeps a list of open bindings under numeric keys and makes calls through them. Bind prepares the
 * binding, and with a pipeline its channel too, before it takes the lock to choose a key and add
 * the entry. The calls copy the shared references under a shared lock and release it before any
 * traffic, so a slow peer does not block the list. Unbind likewise takes the entry out first and
 * closes it afterwards.
 */
#include "protocol/rpc/rpc_client.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "platform/rpc/rpc_status.h"
#include "platform/win/win_error.h"
#include "protocol/rpc/message_rpc.h"

CRpcClient::CRpcClient() : CRpcClient(Options{}) {}

CRpcClient::CRpcClient(Options options) : options_(std::move(options)) {}

CRpcClient::~CRpcClient() {
  // Takes no lock, so no other thread may still be using the cache. A channel exists just where a
  // pipeline was set, which makes the dereference valid.
  for (auto& e : entries_)
    if (e.channel) options_.pipeline->close(e.channel);
}

// The caller must hold entriesMutex_, shared or exclusive, for as long as it uses the pointer:
// adding or erasing an entry can move the others.
CRpcClient::Entry* CRpcClient::findLocked(u32 key) {
  for (auto& e : entries_) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

u32 CRpcClient::Bind(const PeerAddress& peer, bool toServer, u32& key, u32 owner) {
  key = 0;
  std::string text;
  if (!peer.isLocal()) {
    if (options_.tcpipInitialized && !options_.tcpipInitialized()) return plat::kErrNotSupported;
    text = plat::rpc::composeStringBinding(plat::rpc::Transport::Tcp, peer.dotted(),
                                           peer.port() ? std::to_string(peer.port()) : "");
  } else {
    // Settles the default owner before it is used, so the endpoint name and the uid demanded of
    // the peer below are the same account's.
    if (!toServer && owner == plat::rpc::kAnyPeerUid) owner = ::geteuid();
    text = plat::rpc::composeStringBinding(
        plat::rpc::Transport::Local, "",
        toServer ? kServerLocalEndpoint : peer.localEndpointName(owner));
  }
  plat::rpc::BindingSpec spec;
  if (!plat::rpc::parseStringBinding(text, spec)) return plat::rpc::kRpcInvalidStringBinding;
  // The parser sees just the text, so the uid has to be set on its result.
  if (peer.isLocal() && !toServer) spec.peerUid = owner;
  Entry e;
  e.stringBinding = text;
  e.toServer = toServer;
  try {
    e.binding = std::make_shared<plat::rpc::Binding>(spec, options_.rpc);
    if (options_.pipeline) {
      // Must be the same choice of interface as in Deliver, as both reach the same peer.
      e.channel = options_.pipeline->open(spec, toServer ? qn::msgrpc::ServerMessageInterface()
                                                         : qn::msgrpc::ClientCallbackInterface());
    }
  } catch (...) {
    // Nothing has been added yet, so a failure here leaves the list unchanged and key 0.
    return plat::kErrNotSupported;
  }
  std::unique_lock lock(entriesMutex_);
  // Key 0 means no binding, and a key in use is passed over: a counter at 0xFFFFFFFF wraps to 0,
  // is rejected, and 1 is tried next. newHandle runs under the exclusive lock, so it must not call
  // back into this cache.
  do {
    e.key = options_.newHandle ? options_.newHandle() : ++counter_;
  } while (e.key == 0 || findLocked(e.key));
  key = e.key;
  entries_.push_back(std::move(e));
  return 0;
}

u32 CRpcClient::Unbind(u32 key) {
  std::shared_ptr<plat::rpc::Binding> dropped;  // closed outside the lock
  plat::rpc::ChannelRef channel;
  {
    std::unique_lock lock(entriesMutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.key == key; });
    if (it != entries_.end()) {
      dropped = std::move(it->binding);
      channel = std::move(it->channel);
      entries_.erase(it);
    }
  }
  // Runs after the lock is released, so other keys need not wait for the close.
  if (channel) options_.pipeline->close(channel);
  return 0;
}

std::shared_ptr<plat::rpc::Binding> CRpcClient::Lookup(u32 key) {
  std::shared_lock lock(entriesMutex_);
  Entry* e = findLocked(key);
  return e ? e->binding : nullptr;
}

std::string CRpcClient::StringBinding(u32 key) {
  std::shared_lock lock(entriesMutex_);
  Entry* e = findLocked(key);
  return e ? e->stringBinding : std::string();
}

// The binding's reference is copied, so the call can finish even if the key is unbound meanwhile.
// record must hold at least actual bytes.
u32 CRpcClient::Deliver(u32 key, const u8* record, u32 actual, const plat::rpc::CallWatch* watch) {
  std::shared_ptr<plat::rpc::Binding> b;
  bool toServer = false;
  {
    std::shared_lock lock(entriesMutex_);
    Entry* e = findLocked(key);
    if (!e) return plat::kErrInvalidParameter;
    b = e->binding;
    toServer = e->toServer;
  }
  if (!record) return plat::kErrInvalidParameter;
  return qn::msgrpc::callDeliverMessage(
      *b, toServer ? qn::msgrpc::ServerMessageInterface() : qn::msgrpc::ClientCallbackInterface(),
      std::span<const u8>(record, actual), watch);
}

u32 CRpcClient::Post(u32 key, const u8* record, u32 actual, std::function<void(u32)> done) {
  plat::rpc::ChannelRef channel;
  {
    std::shared_lock lock(entriesMutex_);
    Entry* e = findLocked(key);
    // An empty channel also means a cache without pipeline, so past this point options_.pipeline
    // is set. On either 87 here done is not called.
    if (!e || !e->channel) return plat::kErrInvalidParameter;
    channel = e->channel;
  }
  if (!record) return plat::kErrInvalidParameter;
  return qn::msgrpc::postDeliverMessage(*options_.pipeline, channel,
                                        std::span<const u8>(record, actual), std::move(done));
}

u32 CRpcClient::Check(u32 key, u32& a, u32& b, const plat::rpc::CallWatch* watch) {
  auto binding = Lookup(key);
  if (!binding) return plat::kErrInvalidParameter;
  return qn::msgrpc::callCheckServer(*binding, a, b, watch);
}
