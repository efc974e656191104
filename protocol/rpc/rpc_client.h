// CRpcClient: the cache of bindings to peers, used by the server for its callbacks to clients and
// by the client library for its server connections. Entries are keyed by computer-wide unique
// handles; a lookup hands out a shared reference so a call runs outside the cache's lock and an
// unbind during a call is safe. Lookups share the lock; binds and unbinds take it alone.
#pragma once
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/object_locked.h"
#include "platform/rpc/call_pipeline.h"
#include "platform/rpc/client.h"
#include "platform/win/types.h"
#include "protocol/peer_address.h"

class CRpcClient : public CObjectLocked {
 public:
  struct Options {
    // New keys; unique on the computer (the shared record's handle counter). Null: a counter of
    // this process.
    std::function<u32()> newHandle;
    // Whether TCP/IP support is started; network peers need it. Null: started.
    std::function<bool()> tcpipInitialized;
    plat::rpc::ClientOptions rpc;
    // With a pipeline every binding also gets a channel of it, for Post.
    std::shared_ptr<plat::rpc::CallPipeline> pipeline;
  };

  CRpcClient();
  explicit CRpcClient(Options options);
  ~CRpcClient() override;

  // Makes a binding to peer: a network peer (upper 16 address bits set) over "ncacn_ip_tcp" at its
  // dotted address and port (port 0: through the endpoint mapper), else a local peer over
  // "ncalrpc" at "[quarn32]" (toServer) or at the decimal endpoint number. Answers 0 and the key;
  // 50 for a network peer without TCP/IP; an RPC error unchanged (key 0). A local callback
  // endpoint is the one of owner (a uid; kAnyPeerUid: this account's) and is called only while a
  // process of that uid answers on it.
  u32 Bind(const PeerAddress& peer, bool toServer, u32& key, u32 owner = plat::rpc::kAnyPeerUid);
  // Drops the entry; unknown keys are ignored. 0.
  u32 Unbind(u32 key);
  // The binding of key, or null.
  std::shared_ptr<plat::rpc::Binding> Lookup(u32 key);
  // The string binding of key ("" when unknown).
  std::string StringBinding(u32 key);

  // Calls DeliverMessage of the peer's interface (the server's for a binding made toServer, the
  // client callback otherwise) with actual bytes of the record. 87 for an unknown key, else as
  // qn::msgrpc::callDeliverMessage (RC_PEER_UNREACHABLE, RC_EXCEPTION or the peer's status).
  u32 Deliver(u32 key, const u8* record, u32 actual, const plat::rpc::CallWatch* watch = nullptr);
  // Queues DeliverMessage on the binding's pipeline channel: records of one key reach the peer
  // in the order they were posted, and a slow peer holds up no other key. 0; 87 for an unknown key
  // or a cache without pipeline; else as qn::msgrpc::postDeliverMessage. done runs on a pipeline
  // thread, unless the key is unbound first.
  u32 Post(u32 key, const u8* record, u32 actual, std::function<void(u32 status)> done);
  // CheckServer over a binding to a server; 87 for an unknown key.
  u32 Check(u32 key, u32& a, u32& b, const plat::rpc::CallWatch* watch = nullptr);

 private:
  struct Entry {
    std::string stringBinding;
    std::shared_ptr<plat::rpc::Binding> binding;
    plat::rpc::ChannelRef channel;
    u32 key = 0;
    bool toServer = false;
  };
  Entry* findLocked(u32 key);

  Options options_;
  // Guards the entries: calls look bindings up at once, changes are rare.
  std::shared_mutex entriesMutex_;
  std::vector<Entry> entries_;
  u32 counter_ = 0;
};
