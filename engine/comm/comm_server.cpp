#include "engine/comm/comm_server.h"

#include <cstring>

#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/login_body.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace qn::comm {
namespace {

using namespace std::chrono_literals;

constexpr u32 kLoginValid = 240;
constexpr u32 kLoginDefinitionsTime = 244;
constexpr u32 kLoginOsVersion = 248;
constexpr u32 kLoginServerVersion = 396;
constexpr u32 kLoginServerBuild = 400;
constexpr u32 kIdentityInBody = 32;

// Ids only the server itself makes; refused from the wire, also wrapped in a distribution.
bool serverOnlyId(u32 id) {
  return id == MSG_TASK_SAVE || id == MSG_STOP_CLIENTS || id == MSG_SESSION_CLOSED ||
         id == MSG_SECURITY_SAVE;
}

bool sameConnection(const CallerIdentity& a, const CallerIdentity& b) {
  return a.kind == b.kind && a.connection == b.connection;
}

bool isLoopback(u32 ipv4) { return (ipv4 & 0xFF) == 127; }

std::string idText(const std::array<u8, kIdentitySize>& id, u32 off) {
  const char* p = reinterpret_cast<const char*>(id.data() + off);
  const void* nul = std::memchr(p, 0, 32);
  return std::string(p, nul ? static_cast<const char*>(nul) - p : 32);
}

}  // namespace

CommServer::CommServer(CommHost& host, Transport& transport) : host_(host), transport_(transport) {}

CommServer::~CommServer() { stop(); }

u32 CommServer::start() {
  running_ = true;
  supervisorRunning_ = true;
  supervisor_ = std::thread([this] { supervisorLoop(); });
  delay_ = std::thread([this] { delayLoop(); });
  dispatcher_ = std::thread([this] { dispatcherLoop(); });
  delivery_ = std::thread([this] { deliveryLoop(); });
  u32 rc = transport_.listen([this](const u8* data, u32 size, const CallerIdentity& caller) {
    return fromWire(data, size, caller);
  });
  if (rc != 0) {
    stop();
    return rc;
  }
  listening_ = true;
  return 0;
}

void CommServer::stop() {
  if (listening_) {
    transport_.stopListening();
    listening_ = false;
  }
  // Let the notices already queued (the stop notices above all) reach the clients first.
  for (int i = 0; i < 300 && running_; ++i) {
    if (incoming_.Count() == 0 && outgoing_.Count() == 0 && busy_ == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  running_ = false;
  supervisorRunning_ = false;
  for (std::thread* t : {&delay_, &dispatcher_, &delivery_, &supervisor_})
    if (t->joinable()) t->join();
  std::vector<u32> handles;
  {
    std::lock_guard lock(sessionsMutex_);
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) handles.push_back(it->handle);
  }
  for (u32 h : handles) removeSession(h, false);
  host_.setLocalSession(0);
}

u32 CommServer::ownLogin() {
  MessageRecord rec{};
  rec.setBodySize(kMessageBodySize);
  rec.body = MessageBody::request(MSG_LOGIN, kLoginUsedLength, kOwnLoginTag);
  rec.body.setSession(kOwnLoginTag);
  return login(rec);
}

u32 CommServer::queueMessage(const MessageRecord& record) {
  MessageRecord r = record;
  u32 id = r.body.id();
  if (id == MSG_DISTRIBUTE) r.setFlags(r.flags() | MSGF_ALL_SESSIONS);
  // A client's logout may ask for a delay; a logout notice on its way out never waits.
  if (id == MSG_LOGOUT && r.body.param() != 0 && !(r.flags() & MSGF_OUTGOING)) {
    u32 seconds = r.body.param();
    r.body.setParam(0);
    return delayed_.Put(r.data(), seconds);
  }
  return (r.flags() & MSGF_OUTGOING) ? outgoing_.Put(r.data(), kMessageRecordSize)
                                     : incoming_.Put(r.data(), kMessageRecordSize);
}

u32 CommServer::postServerMessage(const MessageBody& body, u32 flags) {
  MessageRecord r{};
  r.setBodySize(kMessageBodySize);
  r.setFlags(flags);
  r.body = body;
  return queueMessage(r);
}

u32 CommServer::postDelayedMessage(const MessageBody& body, u32 flags, u32 seconds) {
  MessageRecord r{};
  r.setBodySize(kMessageBodySize);
  r.setFlags(flags);
  r.body = body;
  return delayed_.Put(r.data(), seconds);
}

bool CommServer::takeTicket(u32 ticket, CallerIdentity& out) {
  std::lock_guard lock(ticketsMutex_);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return false;
  out = it->second;
  tickets_.erase(it);
  return true;
}

u32 CommServer::fromWire(const u8* data, u32 size, const CallerIdentity& caller) {
  // A shorter record is padded with zeros; nothing longer than a record is taken.
  if (!data || size < kMessageHeaderSize + 32 || size > kMessageRecordSize ||
      caller.kind == CallerIdentity::Kind::Internal)
    return plat::kErrInvalidParameter;
  MessageRecord rec{};
  std::memcpy(rec.data(), data, size);
  rec.clearServerOnlyFlags();
  rec.setBodySize(kMessageBodySize);
  plat::storeLe32(rec.header + MessageRecord::kReservedOffset, 0);
  u32 id = rec.body.id();
  if (serverOnlyId(id)) return plat::kErrAccessDenied;
  if (id == MSG_DISTRIBUTE && serverOnlyId(rec.body.param())) return plat::kErrAccessDenied;

  if (id == MSG_LOGIN || id == MSG_LOGIN_EX) {
    // The callback address must lie on the caller's own side of the transport: a local caller
    // names a local endpoint, a TCP caller its own address.
    PeerAddress peer = LoginBody(rec.body).peerAddress();
    bool ok = caller.kind == CallerIdentity::Kind::Local
                  ? peer.isLocal()
                  : (!peer.isLocal() && peer.address() == caller.ipv4);
    if (!ok) return plat::kErrInvalidParameter;
    std::lock_guard lock(ticketsMutex_);
    if (tickets_.size() > 4096) tickets_.erase(tickets_.begin());  // logins never handled
    u32 ticket = nextTicket_++;
    if (nextTicket_ == 0) nextTicket_ = 1;
    tickets_[ticket] = caller;
    plat::storeLe32(rec.header + MessageRecord::kReservedOffset, ticket);
  } else {
    std::lock_guard lock(sessionsMutex_);
    const Session* s = findLocked(rec.body.session());
    if (!s || s->pending || !sameConnection(s->owner, caller)) return RC_NOT_LOGGED_IN;
  }
  return queueMessage(rec);
}

// ---- threads ----

void CommServer::dispatcherLoop() {
  auto event = incoming_.Event();
  while (running_) {
    if (!event->wait(500)) continue;
    MessageRecord rec;
    for (;;) {
      busy_++;
      bool taken = running_ && incoming_.Take(rec.data()) == 0;
      if (taken) dispatchOne(rec);
      busy_--;
      if (!taken) break;
    }
  }
}

void CommServer::dispatchOne(MessageRecord& rec) {
  if (rec.flags() & MSGF_OUTGOING) return;
  u32 id = rec.body.id();
  bool noReply = rec.flags() & MSGF_NO_REPLY;
  bool needsSession =
      !(id == MSG_LOGIN || id == MSG_DISTRIBUTE || id == MSG_LOGIN_EX || id == MSG_TASK_SAVE ||
        id == MSG_SESSION_CLOSED || id == MSG_SECURITY_SAVE || noReply);
  u32 status;
  try {
    bool known = true;
    if (needsSession) {
      std::lock_guard lock(sessionsMutex_);
      const Session* s = findLocked(rec.body.session());
      known = s && !s->pending;
    }
    if (!known) {
      status = RC_NOT_LOGGED_IN;
    } else {
      u32 cls = messageClass(id);
      status = (cls < handlers_.size() && handlers_[cls]) ? handlers_[cls](rec)
                                                          : plat::kErrInvalidParameter;
    }
  } catch (...) {
    status = RC_EXCEPTION;
  }
  rec.body.setStatus(status);
  id = rec.body.id();
  if (id == MSG_LOGOUT || id == MSG_DISTRIBUTE || id == MSG_TASK_SAVE || id == MSG_SESSION_CLOSED ||
      id == MSG_SECURITY_SAVE || noReply)
    return;
  rec.setFlags(rec.flags() | MSGF_OUTGOING);
  queueMessage(rec);
}

void CommServer::deliveryLoop() {
  auto event = outgoing_.Event();
  while (running_) {
    if (!event->wait(500)) continue;
    MessageRecord rec;
    for (;;) {
      busy_++;
      bool taken = running_ && outgoing_.Take(rec.data()) == 0;
      if (taken) {
        try {
          deliverOne(rec);
        } catch (...) {
        }
      }
      busy_--;
      if (!taken) break;
    }
  }
}

void CommServer::deliverOne(MessageRecord& rec) {
  if (!(rec.flags() & MSGF_OUTGOING)) return;
  u32 id = rec.body.id();
  if (id == MSG_DISTRIBUTE) {
    distribute(rec);
    return;
  }
  u32 handle = rec.body.session();
  u32 key = 0;
  bool pending = false;
  {
    std::lock_guard lock(sessionsMutex_);
    const Session* s = findLocked(handle);
    if (!s) return;
    key = s->key;
    pending = s->pending;
  }
  if (key == 0) return;  // the server's own session has no callback
  // A refused login's session carries its answer and nothing else.
  if (pending && id != MSG_LOGIN && id != MSG_LOGIN_EX) return;
  u32 status = transport_.deliver(key, rec.data(), kDeliveryTimeoutMs);
  if (pending)
    removeSession(handle, false);  // one delivery attempt, whatever came of it
  else if (status == RC_PEER_UNREACHABLE)
    removeSession(handle, true);
}

void CommServer::supervisorLoop() {
  while (supervisorRunning_) {
    for (int i = 0; i < 5 && supervisorRunning_; ++i) std::this_thread::sleep_for(100ms);
    if (!supervisorRunning_) break;
    u32 f = host_.flags();
    if (f & (kFlagStopClientsRequest | kFlagStopServerRequest)) {
      host_.changeFlags(0, kFlagStopClientsRequest);
      MessageBody stopClients = MessageBody::request(MSG_STOP_CLIENTS, 36);
      stopClients.setSubCommand(host_.computerId());
      postServerMessage(stopClients, MSGF_NO_REPLY | MSGF_SERVER_STOP);
      MessageBody logoutNotice = MessageBody::request(MSG_DISTRIBUTE, 32);
      logoutNotice.setParam(MSG_LOGOUT);
      postServerMessage(logoutNotice, MSGF_NO_REPLY);
    }
    if (f & kFlagStopServerRequest) {
      host_.changeFlags(0, kFlagStopServerRequest);
      host_.postQuit();
      return;
    }
  }
}

void CommServer::delayLoop() {
  auto event = delayed_.Event();
  while (running_) {
    if (!event->wait(500)) continue;
    MessageRecord rec;
    u32 rc = 0;
    while (running_ && (rc = delayed_.Take(rec.data())) == 0) queueMessage(rec);
    if (rc == 5) std::this_thread::sleep_for(250ms);  // waiting entries, none due yet
  }
}

// ---- class 0 ----

u32 CommServer::handleCommunication(MessageRecord& rec) {
  switch (rec.body.id()) {
    case MSG_LOGIN:
    case MSG_LOGIN_EX:
      return login(rec);
    case MSG_LOGOUT:
      logout(rec);
      return 0;
    case MSG_DISTRIBUTE:
      distribute(rec);
      return plat::kErrInvalidParameter;  // never answered
    case MSG_LOGIN_INFO:
      rec.body.setU32(kBodyData, sessionCount());
      rec.body.setU32(kBodyData + 4, host_.residentContext());
      return 0;
    case MSG_START_TCPIP:
      return startTcp();
    default:
      return RC_UNKNOWN_MESSAGE;
  }
}

void CommServer::distribute(const MessageRecord& rec) {
  u32 wrapped = rec.body.param();
  if (wrapped == 0 || wrapped == kOwnLoginTag) return;
  std::vector<u32> targets;
  {
    std::lock_guard lock(sessionsMutex_);
    for (const auto& s : sessions_)
      if (!s.pending) targets.push_back(s.handle);
  }
  MessageBody copy = rec.body;
  copy.setId(wrapped);
  for (u32 h : targets) {
    copy.setSession(h);
    postServerMessage(copy, MSGF_OUTGOING);
  }
}

bool CommServer::isLocalCaller(const CallerIdentity& c) const {
  switch (c.kind) {
    case CallerIdentity::Kind::Internal:
    case CallerIdentity::Kind::Local:
      return true;
    case CallerIdentity::Kind::Tcp:
      return isLoopback(c.ipv4) || (c.ipv4 != 0 && c.ipv4 == host_.addrLocal());
  }
  return false;
}

u32 CommServer::login(MessageRecord& rec) {
  u32 id = rec.body.id();
  CallerIdentity caller;
  u32 ticket = plat::loadLe32(rec.header + MessageRecord::kReservedOffset);
  plat::storeLe32(rec.header + MessageRecord::kReservedOffset, 0);
  bool fromWire = ticket != 0 && takeTicket(ticket, caller);
  if (ticket != 0 && !fromWire) return plat::kErrInvalidParameter;
  // Only a login made inside the server is the own login, whatever tag a client writes.
  bool own = !fromWire && id == MSG_LOGIN && rec.body.tag() == kOwnLoginTag;
  if (!fromWire && !own) return plat::kErrInvalidParameter;

  u8* body = rec.body.bytes;
  Session s;
  s.owner = caller;
  u32 status = 0;
  if (id == MSG_LOGIN_EX) {
    s.linked = rec.body.param();
    rec.body.setParam(0);
    bool taken = false;
    {
      // Taking over an identity needs no password, so only the same local user may do it.
      std::lock_guard lock(sessionsMutex_);
      const Session* l = findLocked(s.linked);
      if (l && !l->pending && caller.kind == CallerIdentity::Kind::Local &&
          l->owner.kind == CallerIdentity::Kind::Local && l->owner.uid == caller.uid &&
          std::memcmp(l->identity.data() + kIdDomain, body + kLoginNetDomain, 32) == 0 &&
          std::memcmp(l->identity.data() + kIdNetUser, body + kLoginNetUser, 32) == 0) {
        s.identity = l->identity;
        taken = true;
      }
    }
    std::memcpy(s.identity.data() + kIdPeer, body + kLoginPeerAddress, kPeerAddressSize);
    if (taken) {
      std::memcpy(body + kIdentityInBody, s.identity.data(), kIdentitySize);
      plat::storeLe32(body + kLoginValid, 1);
      u32 flags = plat::loadLe32(s.identity.data() + kIdFlags);
      status = ((flags & 0x10000003) || isLocalCaller(caller)) ? 0 : RC_ACCESS_DENIED;
    } else {
      s.identity.fill(0);
      std::memcpy(s.identity.data() + kIdPeer, body + kLoginPeerAddress, kPeerAddressSize);
      std::memset(body + kIdentityInBody, 0, kLoginPeerAddress - kIdentityInBody);
      status = RC_BAD_LOGIN;
    }
  }

  if (!own) {
    PeerAddress peer;
    std::memcpy(peer.bytes, body + kLoginPeerAddress, kPeerAddressSize);
    u32 rc = transport_.bind(peer, s.key);
    if (rc != 0) return rc;
  }

  if (id == MSG_LOGIN) {
    bool valid = loginCheck_ && loginCheck_(body, own);
    plat::storeLe32(body + kLoginValid, valid ? 1 : 0);
    std::memcpy(s.identity.data(), body + kIdentityInBody, kIdentitySize);
    if (own) {
      std::memset(s.identity.data() + kIdPeer, 0, kPeerAddressSize);
      status = 0;
    } else {
      u32 flags = plat::loadLe32(s.identity.data() + kIdFlags);
      bool mayLogIn = (flags & 0x10000001) || (flags & 0x2) || isLocalCaller(caller);
      status = mayLogIn ? (valid ? 0 : RC_BAD_LOGIN) : RC_ACCESS_DENIED;
    }
  }

  s.pending = status != 0;
  if (status != 0 && status != RC_BAD_LOGIN && status != RC_ACCESS_DENIED) {
    if (s.key) transport_.unbind(s.key);
    return status;
  }
  if (s.pending) {
    // A refused login keeps nothing of the identity it asked for.
    s.identity.fill(0);
    std::memcpy(s.identity.data() + kIdPeer, body + kLoginPeerAddress, kPeerAddressSize);
  }
  {
    std::lock_guard lock(sessionsMutex_);
    s.handle = newSessionHandle();
    sessions_.push_back(s);
  }
  rec.body.setSession(s.handle);
  // The server's own session is no client: counting it would keep a stop waiting for no client.
  if (!s.pending && !own) host_.addClientCount(1);
  if (own) host_.setLocalSession(s.handle);
  rec.body.setU32(kLoginDefinitionsTime, host_.definitionsTime());
  host_.osVersion(body + kLoginOsVersion);
  rec.body.setU32(kLoginServerVersion, 3);
  rec.body.setU32(kLoginServerBuild, 225);
  return status;
}

void CommServer::logout(MessageRecord& rec) {
  u32 handle = rec.body.session();
  if (!removeSession(handle, false)) return;
  MessageBody closed = MessageBody::request(MSG_SESSION_CLOSED, 32);
  closed.setSession(handle);
  rec.body = closed;
  incoming_.Put(rec.data(), kMessageRecordSize);
}

bool CommServer::removeSession(u32 handle, bool announce) {
  Session s;
  {
    std::lock_guard lock(sessionsMutex_);
    auto it = sessions_.begin();
    while (it != sessions_.end() && it->handle != handle) ++it;
    if (it == sessions_.end()) return false;
    s = *it;
    sessions_.erase(it);
  }
  if (s.key) transport_.unbind(s.key);
  if (!s.pending && s.key) host_.addClientCount(-1);
  if (announce && !s.pending) {
    MessageRecord closed{};
    closed.setBodySize(kMessageBodySize);
    closed.body = MessageBody::request(MSG_SESSION_CLOSED, 32);
    closed.body.setSession(handle);
    incoming_.Put(closed.data(), kMessageRecordSize);
  }
  return true;
}

u32 CommServer::newSessionHandle() {
  u32 high = u32(host_.computerCrc16()) << 16;
  for (u32 tries = 0; tries < 0x20000; ++tries) {
    u32 h = high | (host_.newHandle() & 0xFFFF);
    if (h == 0 || h == kOwnLoginTag || findLocked(h)) continue;
    return h;
  }
  return 0;  // unreachable in practice: 65534 sessions at once
}

const CommServer::Session* CommServer::findLocked(u32 handle) const {
  for (const auto& s : sessions_)
    if (s.handle == handle) return &s;
  return nullptr;
}
CommServer::Session* CommServer::findLocked(u32 handle) {
  for (auto& s : sessions_)
    if (s.handle == handle) return &s;
  return nullptr;
}

u32 CommServer::startTcp() {
  u32 f = host_.flags();
  if (f & kFlagTCPIPInitialized) return 0;
  if (!(f & kFlagUseIPProtocol)) return plat::kErrNotSupported;
  char name[129] = {};
  u32 ipv4 = 0;
  u32 rc = host_.hostAddress(name, sizeof name, ipv4);
  if (rc != 0) return rc;
  rc = transport_.listenTcp();
  if (rc != 0) return rc;
  host_.setHostAddress(name, ipv4);
  host_.changeFlags(kFlagTCPIPInitialized, 0);
  return 0;
}

// ---- session services ----

bool CommServer::identity(u32 handle, u8* out192) const {
  std::lock_guard lock(sessionsMutex_);
  const Session* s = findLocked(handle);
  if (!s || s->pending) return false;
  std::memcpy(out192, s->identity.data(), kIdentitySize);
  return true;
}

bool CommServer::exists(u32 handle) const {
  std::lock_guard lock(sessionsMutex_);
  const Session* s = findLocked(handle);
  return s && !s->pending;
}

bool CommServer::setTemporaryRights(u32 handle, bool on) {
  std::lock_guard lock(sessionsMutex_);
  Session* s = findLocked(handle);
  if (!s) return false;
  u32 flags = plat::loadLe32(s->identity.data() + kIdFlags);
  flags = on ? (flags | 0x10000000u) : (flags & ~0x10000000u);
  plat::storeLe32(s->identity.data() + kIdFlags, flags);
  return true;
}

bool CommServer::sameUser(u32 a, u32 b, bool withLinked) const {
  if (a == b) return true;
  std::lock_guard lock(sessionsMutex_);
  const Session* sa = findLocked(a);
  const Session* sb = findLocked(b);
  if (!sa || !sb) return false;
  auto same = [](const Session& x, const Session& y) {
    return plat::asciiIEquals(idText(x.identity, kIdUser), idText(y.identity, kIdUser)) &&
           plat::asciiIEquals(idText(x.identity, kIdGroup), idText(y.identity, kIdGroup));
  };
  if (same(*sa, *sb)) return true;
  if (withLinked && sa->linked) {
    if (sa->linked == b) return true;
    const Session* l = findLocked(sa->linked);
    if (l && same(*l, *sb)) return true;
  }
  return false;
}

u32 CommServer::linkedSession(u32 handle) const {
  std::lock_guard lock(sessionsMutex_);
  const Session* s = findLocked(handle);
  return s ? s->linked : 0;
}

bool CommServer::peerAddress(u32 handle, u32& out) const {
  std::lock_guard lock(sessionsMutex_);
  const Session* s = findLocked(handle);
  if (!s) return false;
  out = plat::loadLe32(s->identity.data() + kIdPeer + 4);
  return true;
}

bool CommServer::IsRemoteSession(u32 handle) const {
  std::lock_guard lock(sessionsMutex_);
  const Session* s = findLocked(handle);
  return s && !isLocalCaller(s->owner);
}

u32 CommServer::sessionCount() const {
  std::lock_guard lock(sessionsMutex_);
  u32 n = 0;
  for (const auto& s : sessions_) n += s.pending ? 0 : 1;
  return n;
}

}  // namespace qn::comm
