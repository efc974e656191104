// The link core: the process's connections to servers, its callback endpoint and the exports that
// start, stop, log in, log out and send.
//
// Lock order: the stock's lock before a connection's lock. Deliveries run on the callback
// server's threads; they take the stock's lock only for lookups.
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/link/core_seam.h"
#include "client/link/link_internal.h"
#include "client/link/qnlink.h"
#include "core/checksums.h"
#include "core/object_locked.h"
#include "platform/rpc/peer_probe.h"
#include "platform/rpc/rpc_status.h"
#include "platform/rpc/server.h"
#include "platform/win/win_error.h"
#include "protocol/login_body.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "protocol/rpc/message_rpc.h"
#include "protocol/rpc/rpc_client.h"

namespace {

using namespace std::chrono_literals;

// The server a connection logged in to, as the transport identifies its deliveries: the serving
// process of the local endpoint, or the server's address on TCP.
struct ServerIdentity {
  bool known = false;
  bool tcp = false;
  i32 pid = -1;
  u32 ipv4 = 0;
};

bool isLoopback(u32 ipv4) { return (ntohl(ipv4) >> 24) == 127; }

class CClient : public CObjectLocked {
 public:
  u32 Login(u32 tag, const u32* serverAddress, const char* user, const char* group,
            const char* password, bool loginEx, u32 value);
  u32 Logout(bool send);
  u32 Send(const MessageBody& body);
  bool Sent(const plat::rpc::PeerIdentity& caller) const;
  // Asks the server whether it still answers; a server that cannot be reached, or stays silent,
  // is lost. Passed over while a request is under way: the request watches the server itself.
  void Probe();
  // The same within timeoutMs on a connection of its own, so that a server that stopped
  // answering (not only one that went away) is lost: 0, or RC_PEER_UNREACHABLE.
  u32 ProbeWithin(int timeoutMs);
  // The server cannot be reached: the connection ends and the host hears a MSG_LOGOUT of it.
  void Lost(const MessageBody& last, u32 key);

  std::atomic<u32> m_bindingKey{0};
  std::atomic<u32> m_session{0};
  std::atomic<u32> m_localHandle{0};
  u32 m_logoutDelay = 0;
  ServerIdentity m_server;
  // What the connection logged in with (not for a login by value): the monitor of the server's
  // computer takes the same login. Wiped when the connection goes.
  std::string m_user, m_group;
  std::array<u8, kLoginDigestSize> m_digest{};
  bool m_credentials = false;
  ~CClient() override { m_digest.fill(0); }
  bool Credentials(std::string& user, std::string& group, u8* digest) {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!m_credentials) return false;
    user = m_user;
    group = m_group;
    std::memcpy(digest, m_digest.data(), kLoginDigestSize);
    return true;
  }
};

class CClientStock : public CObjectLocked {
 public:
  u32 Login(u32 tag, const u32* serverAddress, const char* user, const char* group,
            const char* password, bool loginEx, u32 value);
  u32 Logout(u32 session, u32 delay);
  u32 Send(u32 session, MessageBody& body);
  u32 CheckServer(u32 session, u32& a, u32& b);
  u32 Credentials(u32 session, std::string& user, std::string& group, u8* digest);
  u32 ProbeWithin(u32 session, int timeoutMs);
  // Probes every logged-in connection (the watch thread).
  void ProbeAll();
  bool TakeSession(const MessageBody& body);
  bool Trusts(const plat::rpc::PeerIdentity& caller);
  void LogoutAll();

 private:
  std::shared_ptr<CClient> Find(u32 session);
  void Remove(const std::shared_ptr<CClient>& c);

  std::vector<std::shared_ptr<CClient>> m_list;
};

// Process-wide state. The stock and the binding cache live from clnStart to clnStop; the callback
// server is stopped before either goes, so no delivery outlives them.
struct LinkState {
  std::mutex startMutex;  // clnStart, clnStop, the TCP endpoint
  std::atomic<bool> started{false};
  std::atomic<bool> accepting{false};  // cleared first at stop: deliveries then answer 50
  std::atomic<ClnHostCallback> callback{nullptr};
  std::shared_ptr<CClientStock> stock;
  std::shared_ptr<CRpcClient> cache;
  std::unique_ptr<plat::rpc::Server> server;
  PeerAddress local{};
  std::atomic<u16> tcpPort{0};
  qn::link::Sender sender;  // tests
  std::mutex senderMutex;
  // The watch thread: a server killed while no request is under way sends nothing more, so its
  // clients would wait for its notices for ever.
  std::thread watch;
  std::mutex watchMutex;
  std::condition_variable watchWake;
  bool watchStop = false;

  // A process that ends without clnStop: the watch thread ends before the state it reads.
  ~LinkState() {
    {
      std::lock_guard<std::mutex> w(watchMutex);
      watchStop = true;
    }
    watchWake.notify_all();
    if (watch.joinable()) watch.join();
  }
};

LinkState& linkState() {
  static LinkState s;
  return s;
}

std::shared_ptr<CClientStock> stock() { return std::atomic_load(&linkState().stock); }
std::shared_ptr<CRpcClient> cache() { return std::atomic_load(&linkState().cache); }

u32 drawEndpointNumber() {
  static std::minstd_rand gen(static_cast<u32>(std::time(nullptr)) ^
                              (static_cast<u32>(::getpid()) << 8));
  u32 n;
  do {
    n = gen() % 32768;
  } while (n == 0);
  return n;
}

bool isLoginId(u32 id) { return id == MSG_LOGIN || id == MSG_LOGIN_EX; }

// A call to a server that has waited this long for its answer asks, on a connection of its own,
// whether the server still answers, and again as long as it waits: a server stopped (not dead)
// keeps the connection open and says nothing until the call's time-out.
constexpr int kCallWatchMs = 2000;
// How long that question may take before the server counts as lost. The server answers it on the
// new connection's own thread, whatever its other threads are busy with, so this is ample even
// on a loaded machine.
constexpr int kWatchAnswerMs = 4000;

// Whether the server behind key answers within timeoutMs, asked on a connection of its own.
bool serverAnswers(u32 key, int timeoutMs) {
  auto rpc = cache();
  auto binding = rpc ? rpc->Lookup(key) : nullptr;
  if (!binding) return false;
  plat::rpc::ClientOptions options;
  options.connectTimeoutMs = timeoutMs;
  options.callTimeoutMs = timeoutMs;
  plat::rpc::Binding quick(binding->spec(), options);
  u32 a = 0, b = 0;
  return qn::msgrpc::callCheckServer(quick, a, b) != RC_PEER_UNREACHABLE;
}

plat::rpc::CallWatch serverWatch(u32 key) {
  return {kCallWatchMs, [key] { return serverAnswers(key, kWatchAnswerMs); }};
}

// --- CClient -------------------------------------------------------------------------------

u32 CClient::Login(u32 tag, const u32* serverAddress, const char* user, const char* group,
                   const char* password, bool loginEx, u32 value) {
  m_localHandle = qn::link::newLocalHandle();
  if (m_bindingKey) return 0;
  auto rpc = cache();
  if (!rpc) return RC_CLIENT_NOT_STARTED;
  const u32 own = qn::link::ownAddress();
  const bool thisComputer = !serverAddress || *serverAddress == htonl(INADDR_LOOPBACK) ||
                            (own != 0 && *serverAddress == own) || (*serverAddress >> 16) == 0;
  PeerAddress target{};
  PeerAddress mine{};
  if (thisComputer) {
    target = linkState().local;
    mine = linkState().local;
    i32 pid = -1;
    u32 uid = 0;
    if (plat::rpc::localEndpointOwner(kServerLocalEndpoint, pid, uid)) {
      m_server = {true, false, pid, 0};
    }
  } else {
    // A remote server calls back over TCP at the address it sees this computer by: the source
    // address of a connection to it.
    if (u32 r = qn::link::makeTcpEndpoint()) return r;
    u32 me = plat::rpc::localAddressToward(*serverAddress);
    if (me == 0) return plat::rpc::kRpcServerUnavailable;
    target = PeerAddress::tcp(*serverAddress, 0);
    mine = PeerAddress::tcp(me, linkState().tcpPort.load());
    m_server = {true, true, -1, *serverAddress};
  }
  u32 key = 0;
  if (u32 r = rpc->Bind(target, true, key)) return r;
  m_bindingKey = key;

  MessageBody body{};
  LoginBody lb(body);
  lb.init(loginEx, value, m_localHandle, tag);
  if (!loginEx) {
    if (user) lb.setUserName(user);
    if (group) lb.setGroupName(group);
  }
  lb.setNetDomain(qn::link::netDomain());
  lb.setNetUser(qn::link::netUser());
  lb.setPeerAddress(mine);
  if (!loginEx) {
    u8 digest[kLoginDigestSize] = {};
    if (password && *password) {
      aGenerateHash128(password, static_cast<u32>(std::strlen(password)), digest);
    } else {
      const u8 zeros[kLoginDigestSize] = {};
      aGenerateHash128(zeros, sizeof zeros, digest);
    }
    lb.setPasswordDigest(digest);
    {
      std::lock_guard<std::recursive_mutex> lock(m_cs);
      m_user = user ? user : "";
      m_group = group ? group : "";
      std::memcpy(m_digest.data(), digest, kLoginDigestSize);
      m_credentials = true;
    }
    std::fill(std::begin(digest), std::end(digest), u8{0});
  }
  return Send(body);
}

bool CClient::Sent(const plat::rpc::PeerIdentity& caller) const {
  if (!m_server.known) return false;
  if (caller.transport == plat::rpc::Transport::Local) {
    return !m_server.tcp && caller.pid == m_server.pid;
  }
  if (!m_server.tcp) return false;
  // A server on this computer may answer from any loopback address.
  return caller.peerAddress == m_server.ipv4 ||
         (isLoopback(caller.peerAddress) && isLoopback(m_server.ipv4));
}

u32 CClient::Send(const MessageBody& body) {
  const u32 key = m_bindingKey;
  if (!key) return plat::kErrInvalidParameter;
  auto rpc = cache();
  if (!rpc) return plat::kErrAccessDenied;
  MessageRecord record = MessageRecord::wrap(body, qn::link::ownAddress());
  record.body.setSession(m_session);
  u32 r;
  {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    try {
      const plat::rpc::CallWatch watch = serverWatch(key);
      r = rpc->Deliver(key, record.data(), kMessageRecordSize, &watch);
    } catch (...) {
      r = RC_EXCEPTION;
    }
  }
  if (r == RC_PEER_UNREACHABLE && !isLoginId(body.id())) Lost(record.body, key);
  return r;
}

void CClient::Lost(const MessageBody& last, u32 key) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (linkState().server) {
      if (m_bindingKey != key) return;  // another call saw it first and said so
      if (auto rpc = cache()) rpc->Unbind(key);
      m_bindingKey = 0;
      m_session = 0;
    }
  }
  if (ClnHostCallback cb = linkState().callback.load()) {
    MessageBody gone = last;  // d5 still names the lost session
    gone.setId(MSG_LOGOUT);
    gone.setUsedLength(32);
    cb(gone.bytes);
  }
}

void CClient::Probe() {
  const u32 key = m_bindingKey;
  const u32 session = m_session;
  if (!key || !session) return;
  auto rpc = cache();
  if (!rpc) return;
  u32 r;
  {
    // A request under way watches the server itself; a look now would only wait behind it.
    std::unique_lock<std::recursive_mutex> lock(m_cs, std::try_to_lock);
    if (!lock.owns_lock()) return;
    u32 a = 0, b = 0;
    const plat::rpc::CallWatch watch = serverWatch(key);
    r = rpc->Check(key, a, b, &watch);
  }
  if (r != RC_PEER_UNREACHABLE) return;
  MessageBody last{};
  last.setSession(session);
  Lost(last, key);
}

u32 CClient::ProbeWithin(int timeoutMs) {
  const u32 key = m_bindingKey;
  const u32 session = m_session;
  if (!key || !session) return RC_PEER_UNREACHABLE;
  if (serverAnswers(key, timeoutMs)) return 0;
  MessageBody last{};
  last.setSession(session);
  Lost(last, key);
  return RC_PEER_UNREACHABLE;
}

u32 CClient::Logout(bool send) {
  if (!m_bindingKey || !linkState().server) return 0;
  if (send) {
    MessageBody body = MessageBody::request(MSG_LOGOUT, 32);
    body.setParam(m_logoutDelay);
    if (u32 r = Send(body)) return r;
  }
  if (auto rpc = cache()) rpc->Unbind(m_bindingKey);
  m_bindingKey = 0;
  m_session = 0;
  return 0;
}

// --- CClientStock --------------------------------------------------------------------------

std::shared_ptr<CClient> CClientStock::Find(u32 session) {
  if (session == 0) return nullptr;  // the session of no connection, or of one not answered yet
  std::lock_guard<std::recursive_mutex> lock(m_cs);
  for (auto& c : m_list) {
    if (c->m_session == session) return c;
  }
  return nullptr;
}

void CClientStock::Remove(const std::shared_ptr<CClient>& c) {
  std::lock_guard<std::recursive_mutex> lock(m_cs);
  m_list.erase(std::remove(m_list.begin(), m_list.end(), c), m_list.end());
}

u32 CClientStock::Login(u32 tag, const u32* serverAddress, const char* user, const char* group,
                        const char* password, bool loginEx, u32 value) {
  std::shared_ptr<CClient> c;
  try {
    c = std::make_shared<CClient>();
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
  // Listed before the login leaves, so its answer always finds the connection.
  {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    m_list.push_back(c);
  }
  u32 r = c->Login(tag, serverAddress, user, group, password, loginEx, value);
  if (r != 0) {
    if (c->m_bindingKey) {
      if (auto rpc = cache()) rpc->Unbind(c->m_bindingKey);
    }
    Remove(c);
  }
  return r;
}

u32 CClientStock::Logout(u32 session, u32 delay) {
  auto c = Find(session);
  if (!c) return plat::kErrInvalidParameter;
  c->m_logoutDelay = delay;
  c->Logout(true);
  if (c->m_bindingKey) {
    if (auto rpc = cache()) rpc->Unbind(c->m_bindingKey);
  }
  Remove(c);
  return 0;
}

u32 CClientStock::Send(u32 session, MessageBody& body) {
  auto c = Find(session);
  if (!c) return plat::kErrInvalidParameter;
  u32 r = c->Send(body);
  if (!c->m_bindingKey) Remove(c);  // the server is gone; the connection with it
  return r;
}

u32 CClientStock::Credentials(u32 session, std::string& user, std::string& group, u8* digest) {
  auto c = Find(session);
  return c && c->Credentials(user, group, digest) ? 0 : plat::kErrFileNotFound;
}

u32 CClientStock::CheckServer(u32 session, u32& a, u32& b) {
  auto c = Find(session);
  if (!c || !c->m_bindingKey) return plat::kErrInvalidParameter;
  auto rpc = cache();
  if (!rpc) return plat::kErrAccessDenied;
  const u32 key = c->m_bindingKey;
  const plat::rpc::CallWatch watch = serverWatch(key);
  return rpc->Check(key, a, b, &watch);
}

u32 CClientStock::ProbeWithin(u32 session, int timeoutMs) {
  auto c = Find(session);
  if (!c) return RC_PEER_UNREACHABLE;
  const u32 r = c->ProbeWithin(timeoutMs);
  if (!c->m_bindingKey) Remove(c);
  return r;
}

void CClientStock::ProbeAll() {
  std::vector<std::shared_ptr<CClient>> list;
  {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    list = m_list;
  }
  for (auto& c : list) c->Probe();
}

bool CClientStock::TakeSession(const MessageBody& body) {
  // The connection is listed, with its local handle, before its login leaves.
  std::lock_guard<std::recursive_mutex> lock(m_cs);
  for (auto& c : m_list) {
    if (c->m_localHandle == body.handle()) {
      c->m_session = body.session();
      return true;
    }
  }
  return false;
}

bool CClientStock::Trusts(const plat::rpc::PeerIdentity& caller) {
  std::lock_guard<std::recursive_mutex> lock(m_cs);
  return std::any_of(m_list.begin(), m_list.end(),
                     [&](const std::shared_ptr<CClient>& c) { return c->Sent(caller); });
}

void CClientStock::LogoutAll() {
  std::vector<std::shared_ptr<CClient>> list;
  {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    list.swap(m_list);
  }
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    (*it)->m_logoutDelay = 0;
    (*it)->Logout(true);  // the callback server is gone: no logout message leaves
  }
}

// --- Callback side -------------------------------------------------------------------------

// Every delivery to the callback interface: the login answer names its connection's session; the
// body then goes to the host callback, whose result goes back to the server.
u32 ClientMessageEntry(const u8* data, u32 length) {
  MessageRecord record{};
  record.body.setU32(kBodyOne, 1);
  std::memcpy(record.data(), data, std::min(length, kMessageRecordSize));
  auto s = stock();
  if (!s) return plat::kErrNotSupported;
  if (isLoginId(record.body.id()) && !s->TakeSession(record.body)) {
    return plat::kErrInvalidParameter;
  }
  ClnHostCallback cb = linkState().callback.load();
  return cb ? cb(record.body.bytes) : 0;
}

u32 onDelivery(const MessageRecord& record, u32 actual, const plat::rpc::PeerIdentity& caller) {
  if (!linkState().accepting.load()) return plat::kErrNotSupported;
  auto s = stock();
  if (!s) return plat::kErrNotSupported;
  // Only the servers this process logged in to may deliver.
  if (!s->Trusts(caller)) return plat::kErrAccessDenied;
  try {
    return ClientMessageEntry(record.data(), actual);
  } catch (...) {
    return RC_EXCEPTION;
  }
}

// How often the watch thread asks each server whether it still answers: a client notices a
// killed server within about this time even while it only waits for notices.
constexpr auto kWatchInterval = 2s;

void watchServers() {
  LinkState& L = linkState();
  std::unique_lock<std::mutex> w(L.watchMutex);
  while (!L.watchWake.wait_for(w, kWatchInterval, [&] { return L.watchStop; })) {
    w.unlock();
    try {
      if (auto s = stock()) s->ProbeAll();
    } catch (...) {
    }
    w.lock();
  }
}

u32 makeLocalEndpoint(plat::rpc::Server& server, PeerAddress& local) {
  // Names another user holds in the shared runtime directory are passed over; a bounded number
  // of draws, so names taken on purpose cannot keep the client looping.
  for (int tries = 0;; ++tries) {
    u32 n = drawEndpointNumber();
    u32 r = server.listenLocal(PeerAddress::local(n).localEndpointName(::geteuid()));
    if (r == 0) {
      local = PeerAddress::local(n);
      return 0;
    }
    if (r != plat::rpc::kRpcDuplicateEndpoint || tries >= 256) return r;
  }
}

}  // namespace

namespace qn::link {

u32 sendToSession(u32 session, MessageBody& body) {
  {
    std::lock_guard<std::mutex> l(linkState().senderMutex);
    if (linkState().sender) return linkState().sender(session, body);
  }
  auto s = stock();
  if (!s) return plat::kErrInvalidParameter;
  return s->Send(session, body);
}

u32 probeSession(u32 session, int timeoutMs) {
  auto s = stock();
  return s ? s->ProbeWithin(session, timeoutMs) : RC_PEER_UNREACHABLE;
}

void setSender(Sender sender) {
  std::lock_guard<std::mutex> l(linkState().senderMutex);
  linkState().sender = std::move(sender);
}

u32 deliverToCallback(const MessageRecord& record, u32 actualCount,
                      const plat::rpc::PeerIdentity& caller) {
  return onDelivery(record, actualCount, caller);
}

std::unique_ptr<plat::rpc::ServeLease> leaseCallbacks() {
  // Under the start lock the server cannot go; a stop waits for the lease to end.
  std::lock_guard<std::mutex> l(linkState().startMutex);
  if (!linkState().server) return nullptr;
  return std::make_unique<plat::rpc::ServeLease>(*linkState().server);
}

u32 makeTcpEndpoint() {
  std::lock_guard<std::mutex> l(linkState().startMutex);
  if (!linkState().server) return RC_CLIENT_NOT_STARTED;
  if (linkState().tcpPort.load()) return 0;
  u16 port = 0;
  if (u32 r = linkState().server->listenTcp(0, &port, false)) return r;
  linkState().tcpPort = port;
  return 0;
}

}  // namespace qn::link

QN_API u32 clnStart(ClnHostCallback callback) {
  try {
    LinkState& L = linkState();
    std::lock_guard<std::mutex> l(L.startMutex);
    if (L.started) return 0;
    if (!callback) return plat::kErrInvalidParameter;
    std::shared_ptr<CClientStock> s;
    std::shared_ptr<CRpcClient> rpc;
    std::unique_ptr<plat::rpc::Server> server;
    try {
      s = std::make_shared<CClientStock>();
      CRpcClient::Options opt;
      opt.newHandle = [] { return qn::link::newLocalHandle(); };
      rpc = std::make_shared<CRpcClient>(std::move(opt));
      plat::rpc::ServerConfig config;
      config.leasable = true;  // a waiting caller serves the answers to its requests itself
      server = std::make_unique<plat::rpc::Server>(config);
    } catch (...) {
      return plat::kErrNotEnoughMemory;
    }
    if (u32 r = server->registerInterface(qn::msgrpc::makeClientCallbackInterface(onDelivery))) {
      return r;
    }
    PeerAddress local{};
    if (u32 r = makeLocalEndpoint(*server, local)) return r;
    L.local = local;
    std::atomic_store(&L.stock, s);
    std::atomic_store(&L.cache, rpc);
    L.callback = callback;
    L.server = std::move(server);
    L.accepting = true;
    L.started = true;
    {
      std::lock_guard<std::mutex> w(L.watchMutex);
      L.watchStop = false;
    }
    L.watch = std::thread(watchServers);
    return 0;
  } catch (...) {
    return RC_EXCEPTION;
  }
}

QN_API u32 clnStop() {
  try {
    LinkState& L = linkState();
    std::unique_ptr<plat::rpc::Server> server;
    std::thread watch;
    {
      std::lock_guard<std::mutex> l(L.startMutex);
      if (!L.started) return 0;
      L.accepting = false;
      server = std::move(L.server);
      L.tcpPort = 0;
      {
        std::lock_guard<std::mutex> w(L.watchMutex);
        L.watchStop = true;
      }
      L.watchWake.notify_all();
      watch = std::move(L.watch);
    }
    if (watch.joinable()) watch.join();
    if (server) server->stop();  // waits for deliveries under way
    server.reset();
    L.callback = nullptr;
    if (auto s = std::atomic_exchange(&L.stock, std::shared_ptr<CClientStock>())) s->LogoutAll();
    std::atomic_store(&L.cache, std::shared_ptr<CRpcClient>());
    L.started = false;
    return 0;
  } catch (...) {
    return RC_EXCEPTION;
  }
}

QN_API u32 clnLogin(u32 tag, const u32* serverAddress, const char* user, const char* group,
                    const char* password) {
  try {
    auto s = stock();
    if (!s) return RC_CLIENT_NOT_STARTED;
    return s->Login(tag, serverAddress, user, group, password, false, 0);
  } catch (...) {
    return RC_EXCEPTION;
  }
}

QN_API u32 clnLoginEx(u32 tag, u32 value) {
  try {
    auto s = stock();
    if (!s) return RC_CLIENT_NOT_STARTED;
    return s->Login(tag, nullptr, nullptr, nullptr, nullptr, true, value);
  } catch (...) {
    return RC_EXCEPTION;
  }
}

QN_API u32 clnLogout(u32, u32 session, u32 delaySeconds) {
  try {
    auto s = stock();
    if (!s) return plat::kErrInvalidParameter;
    return s->Logout(session, delaySeconds);
  } catch (...) {
    return RC_EXCEPTION;
  }
}

QN_API u32 clnServerCheck(u32 session, u32* first, u32* second) {
  try {
    if (!first || !second) return plat::kErrInvalidParameter;
    auto s = stock();
    if (!s) return plat::kErrAccessDenied;
    return s->CheckServer(session, *first, *second);
  } catch (...) {
    return RC_EXCEPTION;
  }
}

QN_API u32 clnSessionCredentials(u32 session, char* user, u32 userSize, char* group,
                                 u32 groupSize, u8* digest) {
  try {
    if (!user || !group || !digest || userSize == 0 || groupSize == 0)
      return plat::kErrInvalidParameter;
    auto s = stock();
    if (!s) return plat::kErrFileNotFound;
    std::string u, g;
    if (u32 rc = s->Credentials(session, u, g, digest)) return rc;
    if (u.size() >= userSize || g.size() >= groupSize) {
      std::memset(digest, 0, kLoginDigestSize);
      return plat::kErrInsufficientBuffer;
    }
    std::memcpy(user, u.c_str(), u.size() + 1);
    std::memcpy(group, g.c_str(), g.size() + 1);
    return 0;
  } catch (...) {
    return RC_EXCEPTION;
  }
}

QN_API u32 clnStartServer() {
  try {
    return qn::link::startServer();
  } catch (...) {
    return RC_EXCEPTION;
  }
}

QN_API u32 clnStopServer(bool wait, u32 timeoutMs) {
  try {
    return qn::link::stopServer(wait, timeoutMs);
  } catch (...) {
    return RC_EXCEPTION;
  }
}

QN_API u32 clnSendMessage(u32 session, void* body) {
  try {
    if (!body) return plat::kErrInvalidParameter;
    return qn::link::sendToSession(session, *static_cast<MessageBody*>(body));
  } catch (...) {
    return RC_EXCEPTION;
  }
}

u32 qn::link::localEndpointNumber() { return linkState().local.address(); }
