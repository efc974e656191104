// A raw client of the scanning server on the RPC runtime, for tests: a callback endpoint that
// keeps what the server delivers, and helpers that send records and build logins.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "engine/security/user_record.h"
#include "platform/rpc/client.h"
#include "platform/rpc/ndr.h"
#include "platform/rpc/server.h"
#include "protocol/login_body.h"
#include "protocol/rpc/message_rpc.h"

namespace rawclient {

using namespace std::chrono_literals;

// A client process's callback side: serves ClientCallbackInterface and keeps what arrives.
class CallbackServer {
 public:
  explicit CallbackServer(bool tcp) : server(leasable()) {
    server.registerInterface(qn::msgrpc::makeClientCallbackInterface(
        [this](const MessageRecord& r, u32, const plat::rpc::PeerIdentity&) {
          {
            std::lock_guard l(m);
            got.push_back(r);
          }
          cv.notify_all();
          return 0u;
        }));
    if (tcp) {
      server.listenTcp(0, &port, true);
      address = PeerAddress::tcp(htonl(INADDR_LOOPBACK), port);
    } else {
      static std::atomic<u32> next{4000 + u32(::getpid() % 1000) * 10};
      u32 n = ++next;
      server.listenLocal(PeerAddress::local(n).localEndpointName(::geteuid()));
      address = PeerAddress::local(n);
    }
  }
  // The server's threads push into got: they end before it goes.
  ~CallbackServer() { server.stop(); }
  bool next(MessageRecord& out) {
    std::unique_lock l(m);
    if (!cv.wait_for(l, 30s, [&] { return !got.empty(); })) return false;
    out = got.front();
    got.pop_front();
    return true;
  }
  static plat::rpc::ServerConfig leasable() {
    plat::rpc::ServerConfig c;
    c.leasable = true;
    return c;
  }
  plat::rpc::Server server;
  PeerAddress address{};
  u16 port = 0;
  std::mutex m;
  std::condition_variable cv;
  std::deque<MessageRecord> got;
};

// The server's endpoint: the local one, or TCP on this computer through the endpoint mapper.
inline plat::rpc::BindingSpec serverSpec(bool tcp) {
  plat::rpc::BindingSpec spec;
  if (tcp) {
    spec.transport = plat::rpc::Transport::Tcp;
    spec.host = "127.0.0.1";
  } else {
    spec.endpoint = kServerLocalEndpoint;
  }
  return spec;
}

// Sends a record with DeliverMessage; answers the server's status for the call.
inline u32 send(plat::rpc::Binding& b, const MessageRecord& r) {
  return qn::msgrpc::callDeliverMessage(b, qn::msgrpc::ServerMessageInterface(),
                                        {r.data(), kMessageRecordSize});
}

// Sends a request whose answer comes to cb, serving cb on this thread meanwhile as the client
// libraries do; the answer is then usually there for cb.next() without a thread hand-over.
inline u32 sendServing(plat::rpc::Binding& b, const MessageRecord& r, CallbackServer& cb) {
  plat::rpc::ServeLease lease(cb.server);
  return send(b, r);
}

inline MessageRecord loginRecord(const char* user, const char* pw, const PeerAddress& cb) {
  MessageRecord r = MessageRecord::wrap(MessageBody{}, 0);
  LoginBody lb(r.body);
  lb.init(false, 0, 7, 42);
  lb.setUserName(user);
  lb.setPeerAddress(cb);
  qn::security::passwordDigest(pw, r.body.bytes + kLoginPasswordDigest);
  return r;
}

}  // namespace rawclient
