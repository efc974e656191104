#include "engine/comm/comm_server.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/security/user_record.h"
#include "platform/win/byte_order.h"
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
// Records held for a session while its login answer is not on its way yet or another thread hands
// its records on; more than this means the client does not keep up.
constexpr size_t kMaxHeldRecords = 4096;
// A client with this many answers on their way sends its next request only once some have gone.
constexpr u32 kBackPressureRecords = 256;
constexpr u32 kBackPressureWaitMs = 15000;
// A scan that has this many records waiting for its client (on their way or held) waits until
// the client has taken all but kResultsResume of them, well before the transport's per-client
// limit, past which the client would be logged out.
constexpr size_t kResultsWait = 512;
constexpr size_t kResultsResume = 256;
// Scan records handed to the transport at once: few enough that the waits above stay meaningful.
constexpr size_t kResultsTogether = 64;

// Set while the thread runs a handler: such a thread never waits for a client, as every other
// client's records would wait with it.
thread_local bool tHandling = false;
// The distributions a handler asks for while it runs; they go out right after its answer, before
// the lock lets the next request in, so a client hears of a change before the answer to its next
// request (as if they had waited in the incoming store ahead of that request).
thread_local std::vector<MessageRecord>* tNotices = nullptr;
struct Handling {
  explicit Handling(std::vector<MessageRecord>& notices) {
    tHandling = true;
    tNotices = &notices;
  }
  ~Handling() {
    tHandling = false;
    tNotices = nullptr;
  }
};
// The longest delay a client may ask for its logout.
constexpr u32 kMaxLogoutDelaySeconds = 60;

// Ids only the server itself makes; refused from the wire, also wrapped in a distribution.
bool serverOnlyId(u32 id) {
  return id == MSG_TASK_SAVE || id == MSG_STOP_CLIENTS || id == MSG_SESSION_CLOSED ||
         id == MSG_SECURITY_SAVE;
}

bool sameConnection(const CallerIdentity& a, const CallerIdentity& b) {
  return a.kind == b.kind && a.connection == b.connection;
}

bool isLoopback(u32 ipv4) { return (ipv4 & 0xFF) == 127; }

// Sessions a peer (a local uid, a TCP address) may hold at once without having proved who it is:
// guest sessions and refused logins whose answer is on its way. Each holds a callback connection,
// so the bound keeps one unauthenticated peer from taking the server's descriptors.
constexpr u32 kMaxUnprovenPerPeer = 32;

bool samePeer(const CallerIdentity& a, const CallerIdentity& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == CallerIdentity::Kind::Local) return a.uid == b.uid;
  if (a.kind == CallerIdentity::Kind::Tcp) return a.ipv4 == b.ipv4;
  return true;
}

// Who the caller is for the password back-off: its uid, or its address.
std::string peerName(const CallerIdentity& c) {
  switch (c.kind) {
    case CallerIdentity::Kind::Local:
      return "uid " + std::to_string(c.uid);
    case CallerIdentity::Kind::Tcp: {
      const u8* a = reinterpret_cast<const u8*>(&c.ipv4);
      return "ip " + std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
             std::to_string(a[2]) + "." + std::to_string(a[3]);
    }
    case CallerIdentity::Kind::Internal:
      break;
  }
  return "server";
}

std::string idText(const std::array<u8, kIdentitySize>& id, u32 off) {
  const char* p = reinterpret_cast<const char*>(id.data() + off);
  const void* nul = std::memchr(p, 0, 32);
  return std::string(p, nul ? static_cast<const char*>(nul) - p : 32);
}

}  // namespace

CommServer::CommServer(CommHost& host, Transport& transport)
    : host_(host), transport_(transport), delayed_({}, [&host] { return host.now(); }) {}

CommServer::~CommServer() { stop(); }

u32 CommServer::start() {
  // A server killed with clients connected left its count behind; no client is ours yet.
  host_.resetClientCount();
  running_ = true;
  accepting_ = true;
  supervisorRunning_ = true;
  supervisor_ = std::thread([this] { supervisorLoop(); });
  delay_ = std::thread([this] { delayLoop(); });
  dispatcher_ = std::thread([this] { dispatcherLoop(); });
  u32 rc = transport_.listen(
      [this](const u8* data, u32 size, const CallerIdentity& caller) {
        return fromWire(data, size, caller);
      },
      [this](const CallerIdentity& caller) { connectionClosed(caller); });
  if (rc != 0) {
    stop();
    return rc;
  }
  listening_ = true;
  return 0;
}

bool CommServer::drained() const {
  return incoming_.Count() == 0 && dispatching_ == 0 && inflight_ == 0;
}

void CommServer::stop() {
  accepting_ = false;
  {
    // Requests held back for a slow client's answers go on at once.
    std::shared_lock lock(sessionsMutex_);
    for (const auto& s : sessions_) {
      std::lock_guard sl(s->mu);
      s->drained.notify_all();
    }
  }
  if (listening_) {
    transport_.stopListening();
    listening_ = false;
  }
  if (running_) {
    // Let the records already queued (the stop notices above all) reach the clients first.
    std::unique_lock lock(waitMutex_);
    auto until = std::chrono::steady_clock::now() + 3s;
    while (!drained() && std::chrono::steady_clock::now() < until) drainCv_.wait_for(lock, 10ms);
  }
  {
    std::lock_guard lock(waitMutex_);
    running_ = false;
    supervisorRunning_ = false;
  }
  supervisorCv_.notify_all();
  delayCv_.notify_all();
  incoming_.Event()->set();
  for (std::thread* t : {&delay_, &dispatcher_, &supervisor_})
    if (t->joinable()) t->join();
  std::vector<u32> handles;
  {
    std::shared_lock lock(sessionsMutex_);
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
      handles.push_back((*it)->handle);
  }
  for (u32 h : handles) removeSession(h, false);
  transport_.stopDelivering();
  ownSession_ = 0;
  host_.setLocalSession(0);
}

u32 CommServer::ownLogin() {
  MessageRecord rec{};
  rec.setBodySize(kMessageBodySize);
  rec.body = MessageBody::request(MSG_LOGIN, kLoginUsedLength, kOwnLoginTag);
  rec.body.setSession(kOwnLoginTag);
  return login(rec);
}

void CommServer::wakeDelayPump() {
  {
    std::lock_guard lock(waitMutex_);
    delayKick_ = true;
  }
  delayCv_.notify_all();
}

u32 CommServer::queueMessage(const MessageRecord& record) {
  MessageRecord r = record;
  u32 id = r.body.id();
  if (id == MSG_DISTRIBUTE) r.setFlags(r.flags() | MSGF_ALL_SESSIONS);
  // A client's logout may ask for a delay; a logout notice on its way out never waits.
  if (id == MSG_LOGOUT && r.body.param() != 0 && !(r.flags() & MSGF_OUTGOING)) {
    u32 seconds = r.body.param();
    r.body.setParam(0);
    u32 rc = delayed_.Put(r.data(), seconds);
    wakeDelayPump();
    return rc;
  }
  if (r.flags() & MSGF_OUTGOING) {
    deliver(r);
    return 0;
  }
  if (id == MSG_DISTRIBUTE && tNotices && !(r.flags() & MSGF_SERVER_STOP)) {
    tNotices->push_back(r);
    return 0;
  }
  return incoming_.Put(r.data(), kMessageRecordSize);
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
  r.setFlags(flags | MSGF_PUT_OFF);
  r.body = body;
  u32 rc = delayed_.Put(r.data(), seconds);
  wakeDelayPump();
  return rc;
}

void CommServer::waitForClient(const MessageBody& body) {
  SessionRef s = tHandling ? nullptr : find(body.session());
  if (!s) return;
  std::unique_lock lock(s->mu);
  auto behind = [&] { return s->inflight + s->held.size(); };
  if (behind() >= kResultsWait) {
    // A client that stops answering is logged out after the transport's time-out, which ends
    // the wait; the limit only keeps a scan from waiting for ever on a mistake.
    s->drained.wait_for(lock, std::chrono::milliseconds(kBackPressureWaitMs),
                        [&] { return s->gone || !accepting_ || behind() <= kResultsResume; });
  }
}

u32 CommServer::postResult(const MessageBody& body) {
  waitForClient(body);
  return postServerMessage(body, MSGF_OUTGOING);
}

void CommServer::postResults(std::span<const MessageBody> bodies) {
  while (!bodies.empty()) {
    const std::span<const MessageBody> part =
        bodies.first(std::min(bodies.size(), kResultsTogether));
    bodies = bodies.subspan(part.size());
    // Every wait comes before the part is posted: nothing is held back while a client catches up.
    for (const MessageBody& body : part) waitForClient(body);
    transport_.together([&] {
      for (const MessageBody& body : part) postServerMessage(body, MSGF_OUTGOING);
    });
  }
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
  if (id == MSG_DISTRIBUTE) {
    // Every session gets a copy: a client may tell the others only what clients tell each other
    // (a change of settings), never pass for the server (a result, a task's state, the logout of
    // the stop), and its copies answer no call another client waits for.
    if (rec.body.param() != MSG_CONFIG_CHANGED) return plat::kErrAccessDenied;
    rec.body.setTag(0);
  }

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
    std::shared_lock lock(sessionsMutex_);
    const Session* s = findLocked(rec.body.session());
    if (!s || s->pending || !sameConnection(s->owner, caller)) return RC_NOT_LOGGED_IN;
  }
  if (id == MSG_LOGOUT && rec.body.param() != 0) {
    // A session may outlive its connection only until its logout is due, so the delay is bounded.
    rec.body.setParam(std::min(rec.body.param(), kMaxLogoutDelaySeconds));
    if (SessionRef s = find(rec.body.session())) {
      std::lock_guard lock(s->mu);
      s->logoutDue = true;
    }
    return queueMessage(rec);
  }
  return submit(rec);
}

void CommServer::connectionClosed(const CallerIdentity& caller) {
  std::vector<u32> ended;
  {
    std::shared_lock lock(sessionsMutex_);
    for (const auto& s : sessions_) {
      if (!sameConnection(s->owner, caller)) continue;
      std::lock_guard sl(s->mu);
      // A refusal on its way still reaches the client (a connection cut at its login time may
      // end just after the call that was refused); its one delivery ends the session.
      if (s->pending && s->inflight > 0) continue;
      if (!s->logoutDue) ended.push_back(s->handle);
    }
  }
  for (u32 h : ended) removeSession(h, true);
}

// ---- threads ----

u32 CommServer::submit(MessageRecord& rec) {
  // A client that sends faster than it takes its answers waits here, on its own connection, until
  // its callback has caught up (or the delivery time-out has passed, after which the transport
  // gives up on it). Other clients are not held up. A logout has no answer and ends the backlog,
  // so it never waits.
  SessionRef s = rec.body.id() == MSG_LOGOUT ? nullptr : find(rec.body.session());
  if (s) {
    std::unique_lock lock(s->mu);
    s->drained.wait_for(lock, std::chrono::milliseconds(kBackPressureWaitMs), [&] {
      return s->gone || s->inflight < kBackPressureRecords || !accepting_;
    });
  }
  // Handled here, on the transport's thread: records of one connection arrive one call after the
  // other, so none overtakes an earlier one of its session, and the lock keeps handlers apart.
  // The answer takes its place in its session's order under the lock, so whatever the handler
  // queued for later follows it, and is handed on after, so clients are answered in parallel.
  dispatching_++;
  SessionRef answerTo;
  const bool isLogin = rec.body.id() == MSG_LOGIN || rec.body.id() == MSG_LOGIN_EX;
  {
    std::lock_guard lock(dispatchMutex_);
    std::vector<MessageRecord> notices;
    {
      Handling handling(notices);
      if (dispatchOne(rec)) answerTo = enterAnswer(rec);
    }
    distributeAll(notices);
  }
  if (answerTo) flushDelivery(answerTo, rec);
  if (--dispatching_ == 0) drainCv_.notify_all();
  // A login that made no session has nobody to answer through: the call itself says why.
  if (isLogin && rec.body.session() == 0 && rec.body.status() != 0) return rec.body.status();
  return 0;
}

void CommServer::dispatcherLoop() {
  auto event = incoming_.Event();
  while (running_) {
    // The time-out only bounds the wait when a stop and a put race; puts wake the thread.
    if (!event->wait(500)) continue;
    MessageRecord rec;
    for (;;) {
      dispatching_++;
      bool taken;
      SessionRef answerTo;
      {
        std::lock_guard lock(dispatchMutex_);
        std::vector<MessageRecord> notices;
        bool serverStop = false;
        u32 id = 0;
        {
          Handling handling(notices);
          taken = running_ && incoming_.Take(rec.data()) == 0;
          serverStop = taken && (rec.flags() & MSGF_SERVER_STOP);
          id = rec.body.id();
          if (taken && answerWaits(rec))
            putOffAgain(rec);
          else if (taken && dispatchOne(rec))
            answerTo = enterAnswer(rec);
        }
        distributeAll(notices);
        if (serverStop) stopNoticeHandled(id);
      }
      if (answerTo) flushDelivery(answerTo, rec);
      dispatching_--;
      if (!taken) break;
    }
    drainCv_.notify_all();
  }
}

bool CommServer::answerWaits(const MessageRecord& rec) const {
  // Many put-off requests can come due at once (a container's member actions done together), and
  // nothing else holds their answers back: a client far behind would otherwise see its queue
  // overflow and be logged out with most of them lost.
  if (!(rec.flags() & MSGF_PUT_OFF) || (rec.flags() & MSGF_NO_REPLY)) return false;
  SessionRef s = find(rec.body.session());
  if (!s) return false;
  std::lock_guard lock(s->mu);
  return !s->gone && s->inflight + s->held.size() >= kResultsWait;
}

void CommServer::putOffAgain(const MessageRecord& rec) {
  if (delayed_.Put(rec.data(), 1) == 0) wakeDelayPump();
}

void CommServer::stopNoticeHandled(u32 id) {
  if (id == MSG_STOP_CLIENTS) {
    // The stop notice's handler queued its copies for the sessions; the logout notice goes after
    // them, so every client hears of the stop before its session ends.
    MessageRecord logoutNotice{};
    logoutNotice.setBodySize(kMessageBodySize);
    logoutNotice.setFlags(MSGF_NO_REPLY | MSGF_SERVER_STOP | MSGF_ALL_SESSIONS);
    logoutNotice.body = MessageBody::request(MSG_DISTRIBUTE, 32);
    logoutNotice.body.setParam(MSG_LOGOUT);
    incoming_.Put(logoutNotice.data(), kMessageRecordSize);
  } else if (id == MSG_DISTRIBUTE) {
    {
      std::lock_guard lock(waitMutex_);
      ++stopNoticesSent_;
    }
    supervisorCv_.notify_all();
  }
}

bool CommServer::dispatchOne(MessageRecord& rec) {
  if (rec.flags() & MSGF_OUTGOING) return false;
  u32 id = rec.body.id();
  bool noReply = rec.flags() & MSGF_NO_REPLY;
  bool needsSession =
      !(id == MSG_LOGIN || id == MSG_DISTRIBUTE || id == MSG_LOGIN_EX || id == MSG_TASK_SAVE ||
        id == MSG_SESSION_CLOSED || id == MSG_SECURITY_SAVE || noReply);
  u32 status;
  try {
    bool known = true;
    if (needsSession) {
      std::shared_lock lock(sessionsMutex_);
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
  return !(id == MSG_LOGOUT || id == MSG_DISTRIBUTE || id == MSG_TASK_SAVE ||
           id == MSG_SESSION_CLOSED || id == MSG_SECURITY_SAVE || noReply);
}

CommServer::SessionRef CommServer::enterAnswer(MessageRecord& rec) {
  rec.setFlags(rec.flags() | MSGF_OUTGOING);
  try {
    return enterDelivery(rec);
  } catch (...) {
    return nullptr;
  }
}

void CommServer::deliver(const MessageRecord& rec) {
  if (rec.body.id() == MSG_DISTRIBUTE) {
    distribute(rec);
    return;
  }
  if (SessionRef s = enterDelivery(rec)) flushDelivery(s, rec);
}

CommServer::SessionRef CommServer::enterDelivery(const MessageRecord& rec) {
  u32 id = rec.body.id();
  SessionRef s = find(rec.body.session());
  if (!s || s->key == 0) return nullptr;  // unknown, or the server's own session (no callback)
  bool loginAnswer = id == MSG_LOGIN || id == MSG_LOGIN_EX;
  // A refused login's session carries its answer and nothing else.
  if (s->pending && !loginAnswer) return nullptr;
  bool overflow = false;
  {
    std::lock_guard lock(s->mu);
    if (s->gone) return nullptr;
    // Another thread is handing this session's records on, or its login answer has not gone
    // yet: the record waits its turn.
    if (!s->flushing && (!s->answerDue || loginAnswer)) {
      s->flushing = true;
      if (loginAnswer) s->answerDue = false;
      return s;
    }
    overflow = s->held.size() >= kMaxHeldRecords;
    if (!overflow) s->held.push_back(rec);
  }
  if (overflow) removeSession(s->handle, !s->pending);
  return nullptr;
}

void CommServer::flushDelivery(const SessionRef& s, const MessageRecord& first) {
  // The transport is called without any lock held, as its completions may end the session.
  u32 rc = send(*s, first);
  for (;;) {
    MessageRecord next;
    {
      std::lock_guard lock(s->mu);
      if (rc != 0 || s->gone || s->held.empty()) {
        s->flushing = false;
        break;
      }
      next = s->held.front();
      s->held.pop_front();
    }
    rc = send(*s, next);
  }
  // Nothing more could be queued for the client: it is gone or does not keep up.
  if (rc != 0) removeSession(s->handle, !s->pending);
}

u32 CommServer::send(Session& s, const MessageRecord& rec) {
  {
    std::lock_guard lock(s.mu);
    if (s.gone) return RC_PEER_UNREACHABLE;
    ++s.inflight;
    ++inflight_;
  }
  u32 handle = s.handle, key = s.key;
  u32 rc = transport_.post(key, rec.data(),
                           [this, handle, key](u32 status) { delivered(handle, key, status); });
  if (rc != 0) {
    std::lock_guard lock(s.mu);
    if (!s.gone) {
      --s.inflight;
      if (--inflight_ == 0) drainCv_.notify_all();
    }
  }
  return rc;
}

void CommServer::delivered(u32 handle, u32 key, u32 status) {
  SessionRef s = find(handle);
  if (!s || s->key != key) return;  // the session ended, and its deliveries with it
  bool wake;
  {
    std::lock_guard lock(s->mu);
    if (s->gone) return;
    --s->inflight;
    if (--inflight_ == 0) drainCv_.notify_all();
    // Only when a waiter may go on: a client far behind wakes nobody per record.
    wake = s->inflight < kBackPressureRecords || s->inflight + s->held.size() <= kResultsResume;
  }
  if (wake) s->drained.notify_all();
  if (s->pending)
    removeSession(handle, false);  // one delivery attempt, whatever came of it
  else if (status == RC_PEER_UNREACHABLE)
    removeSession(handle, true);
}

void CommServer::supervisorLoop() {
  std::unique_lock lock(waitMutex_);
  while (supervisorRunning_) {
    // The stop bits live in the shared record, written by other processes: they are looked at
    // every 500 ms.
    supervisorCv_.wait_for(lock, 500ms, [this] { return !supervisorRunning_; });
    if (!supervisorRunning_) break;
    lock.unlock();
    u32 f = host_.flags();
    lock.lock();
    if (f & (kFlagStopClientsRequest | kFlagStopServerRequest)) {
      const u64 due = ++stopNoticesPosted_;
      lock.unlock();
      host_.changeFlags(0, kFlagStopClientsRequest);
      // The logout notice follows once this one is handled (stopNoticeHandled).
      MessageBody stopClients = MessageBody::request(MSG_STOP_CLIENTS, 36);
      stopClients.setSubCommand(host_.computerId());
      postServerMessage(stopClients, MSGF_NO_REPLY | MSGF_SERVER_STOP);
      lock.lock();
      if (f & kFlagStopServerRequest) {
        // On the quit the main thread stops the tasks server, which hands the stop notice on:
        // both notices are on their way to the sessions first. The limit only keeps a stuck
        // handler from holding the stop up for ever.
        supervisorCv_.wait_for(lock, 10s,
                               [&] { return stopNoticesSent_ >= due || !supervisorRunning_; });
        lock.unlock();
        host_.changeFlags(0, kFlagStopServerRequest);
        host_.postQuit();
        return;
      }
    }
  }
}

void CommServer::delayLoop() {
  std::unique_lock lock(waitMutex_);
  while (running_) {
    delayKick_ = false;
    lock.unlock();
    MessageRecord rec;
    u32 rc;
    while ((rc = delayed_.Take(rec.data())) == 0) queueMessage(rec);
    lock.lock();
    if (!running_) break;
    if (delayKick_) continue;
    if (rc == plat::kErrAccessDenied) {
      // Entries wait, none due: due times are whole seconds, so look again when the next
      // second of the calendar clock begins.
      auto now = std::chrono::system_clock::now().time_since_epoch();
      auto toNext = 1000ms - std::chrono::duration_cast<std::chrono::milliseconds>(now) % 1000ms;
      delayCv_.wait_for(lock, toNext + 5ms, [this] { return delayKick_ || !running_; });
    } else {
      delayCv_.wait(lock, [this] { return delayKick_ || !running_; });
    }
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

void CommServer::distributeAll(const std::vector<MessageRecord>& notices) {
  for (const MessageRecord& n : notices) {
    try {
      distribute(n);
    } catch (...) {
      // A notice that cannot be handed on is lost, as a failed put would lose it.
    }
  }
}

void CommServer::distribute(const MessageRecord& rec) {
  u32 wrapped = rec.body.param();
  if (wrapped == 0 || wrapped == kOwnLoginTag) return;
  std::vector<u32> targets;
  {
    std::shared_lock lock(sessionsMutex_);
    for (const auto& s : sessions_)
      if (!s->pending) targets.push_back(s->handle);
  }
  MessageRecord copy{};
  copy.setBodySize(kMessageBodySize);
  copy.setFlags(MSGF_OUTGOING);
  copy.body = rec.body;
  copy.body.setId(wrapped);
  for (u32 h : targets) {
    copy.body.setSession(h);
    deliver(copy);
  }
}

bool CommServer::trustedPeer(const CallerIdentity& c) {
  // The server's own account and root may stop or replace the server anyway.
  return c.kind == CallerIdentity::Kind::Internal ||
         (c.kind == CallerIdentity::Kind::Local && (c.uid == 0 || c.uid == ::geteuid()));
}

u32 CommServer::callbackOwner(const CallerIdentity& c) {
  return c.kind == CallerIdentity::Kind::Local ? c.uid : kAnyCallbackOwner;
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
  // Until a session is made the answer goes to none (never to a session the request named).
  if (!own) rec.body.setSession(0);
  auto ref = std::make_shared<Session>();
  Session& s = *ref;
  s.owner = caller;
  u32 status = 0;
  if (id == MSG_LOGIN_EX) {
    s.linked = rec.body.param();
    rec.body.setParam(0);
    bool taken = false;
    {
      // Taking over an identity needs no password, so only the same local user may do it, or a
      // module running inside this server (the resident monitor acting for its task's client).
      std::shared_lock lock(sessionsMutex_);
      const Session* l = findLocked(s.linked);
      const bool local = caller.kind == CallerIdentity::Kind::Local;
      const bool ownProcess = local && caller.pid == static_cast<i32>(::getpid());
      if (l && !l->pending &&
          (ownProcess ||
           (local && l->owner.kind == CallerIdentity::Kind::Local && l->owner.uid == caller.uid &&
            std::memcmp(l->identity.data() + kIdDomain, body + kLoginNetDomain, 32) == 0 &&
            std::memcmp(l->identity.data() + kIdNetUser, body + kLoginNetUser, 32) == 0))) {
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

  if (id == MSG_LOGIN) {
    bool valid = false;
    if (own) {
      valid = loginCheck_ && loginCheck_(body, true, false, peerName(caller));
      status = 0;
    } else {
      status = checkClientLogin(body, caller, valid);
    }
    plat::storeLe32(body + kLoginValid, valid ? 1 : 0);
    std::memcpy(s.identity.data(), body + kIdentityInBody, kIdentitySize);
    if (own) std::memset(s.identity.data() + kIdPeer, 0, kPeerAddressSize);
  }

  s.pending = status != 0;
  if (status != 0 && status != RC_BAD_LOGIN && status != RC_ACCESS_DENIED) return status;
  s.unproven = s.pending || (plat::loadLe32(s.identity.data() + kIdFlags) & security::kAccGuest);
  if (s.unproven && !trustedPeer(caller)) {
    std::shared_lock lock(sessionsMutex_);
    u32 held = 0;
    for (const auto& other : sessions_)
      if (other->unproven && samePeer(other->owner, caller)) ++held;
    if (held >= kMaxUnprovenPerPeer) return plat::kErrBusy;
  }
  if (!own) {
    PeerAddress peer;
    std::memcpy(peer.bytes, body + kLoginPeerAddress, kPeerAddressSize);
    u32 rc = transport_.bind(peer, callbackOwner(caller), s.key);
    if (rc != 0) return rc;
  }
  if (s.pending) {
    // A refused login keeps nothing of the identity it asked for.
    s.identity.fill(0);
    std::memcpy(s.identity.data() + kIdPeer, body + kLoginPeerAddress, kPeerAddressSize);
  }
  enterNewSession(ref);
  rec.body.setSession(s.handle);
  // The server's own session is no client: counting it would keep a stop waiting for no client.
  if (!s.pending && !own) {
    host_.addClientCount(1);
    transport_.loggedIn(caller);
  }
  if (own) {
    ownSession_ = s.handle;
    host_.setLocalSession(s.handle);
  }
  rec.body.setU32(kLoginDefinitionsTime, host_.definitionsTime());
  host_.osVersion(body + kLoginOsVersion);
  rec.body.setU32(kLoginServerVersion, 3);
  rec.body.setU32(kLoginServerBuild, 225);
  return status;
}

u32 CommServer::checkClientLogin(u8* body, const CallerIdentity& caller, bool& valid) const {
  valid = loginCheck_ && loginCheck_(body, false, !isLocalCaller(caller), peerName(caller));
  const u32 flags = plat::loadLe32(body + kIdentityInBody + kIdFlags);
  const bool mayLogIn = (flags & 0x10000001) || (flags & 0x2) || isLocalCaller(caller);
  // A refused login is a bad login from anywhere; the remote right is told only to a login that
  // got through.
  if (!valid) return RC_BAD_LOGIN;
  return mayLogIn ? 0 : RC_ACCESS_DENIED;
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
  SessionRef ref;
  {
    std::unique_lock lock(sessionsMutex_);
    auto found = byHandle_.find(handle);
    if (found == byHandle_.end()) return false;
    ref = found->second;
    byHandle_.erase(found);
    std::erase(sessions_, ref);
    if (!ref->pending) --fullSessions_;
  }
  Session& s = *ref;
  {
    std::lock_guard lock(s.mu);
    s.gone = true;
    s.held.clear();
    inflight_ -= static_cast<int>(s.inflight);
    s.inflight = 0;
  }
  s.drained.notify_all();
  drainCv_.notify_all();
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

u32 CommServer::enterNewSession(const SessionRef& ref) {
  auto enter = [&](u32 h) {
    ref->handle = h;
    sessions_.push_back(ref);
    byHandle_[h] = ref;
    if (!ref->pending) ++fullSessions_;
    return h;
  };
  const u32 high = u32(host_.computerCrc16()) << 16;
  for (u32 tries = 0; tries < 0x20000; ++tries) {
    const u32 h = high | (host_.newHandle() & 0xFFFF);
    if (h == 0 || h == kOwnLoginTag) continue;
    // Asked outside the lock: the question may take other servers' locks, which are held while
    // they ask about sessions.
    if (handleHeld_ && handleHeld_(h)) continue;
    std::unique_lock lock(sessionsMutex_);
    if (!findLocked(h)) return enter(h);
  }
  // Unreachable in practice: 65534 sessions at once.
  std::unique_lock lock(sessionsMutex_);
  return enter(0);
}

CommServer::SessionRef CommServer::find(u32 handle) const {
  std::shared_lock lock(sessionsMutex_);
  auto it = byHandle_.find(handle);
  return it == byHandle_.end() ? nullptr : it->second;
}

const CommServer::Session* CommServer::findLocked(u32 handle) const {
  auto it = byHandle_.find(handle);
  return it == byHandle_.end() ? nullptr : it->second.get();
}
CommServer::Session* CommServer::findLocked(u32 handle) {
  auto it = byHandle_.find(handle);
  return it == byHandle_.end() ? nullptr : it->second.get();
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
  std::shared_lock lock(sessionsMutex_);
  const Session* s = findLocked(handle);
  if (!s || s->pending) return false;
  std::memcpy(out192, s->identity.data(), kIdentitySize);
  return true;
}

bool CommServer::exists(u32 handle) const {
  std::shared_lock lock(sessionsMutex_);
  const Session* s = findLocked(handle);
  return s && !s->pending;
}

bool CommServer::setTemporaryRights(u32 handle, bool on) {
  std::unique_lock lock(sessionsMutex_);
  Session* s = findLocked(handle);
  if (!s) return false;
  u32 flags = plat::loadLe32(s->identity.data() + kIdFlags);
  flags = on ? (flags | 0x10000000u) : (flags & ~0x10000000u);
  plat::storeLe32(s->identity.data() + kIdFlags, flags);
  return true;
}

bool CommServer::sameUser(u32 a, u32 b, bool withLinked) const {
  if (a == b) return true;
  std::shared_lock lock(sessionsMutex_);
  const Session* sa = findLocked(a);
  const Session* sb = findLocked(b);
  if (!sa || !sb) return false;
  auto same = [this](const Session& x, const Session& y) {
    return plat::asciiIEquals(idText(x.identity, kIdUser), idText(y.identity, kIdUser)) &&
           plat::asciiIEquals(idText(x.identity, kIdGroup), idText(y.identity, kIdGroup)) &&
           fsIdentityLocked(&x) == fsIdentityLocked(&y);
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
  std::shared_lock lock(sessionsMutex_);
  const Session* s = findLocked(handle);
  return s ? s->linked : 0;
}

bool CommServer::peerAddress(u32 handle, u32& out) const {
  std::shared_lock lock(sessionsMutex_);
  const Session* s = findLocked(handle);
  if (!s) return false;
  out = plat::loadLe32(s->identity.data() + kIdPeer + 4);
  return true;
}

bool CommServer::IsRemoteSession(u32 handle) const {
  std::shared_lock lock(sessionsMutex_);
  const Session* s = findLocked(handle);
  return s && !isLocalCaller(s->owner);
}

u32 CommServer::sessionCount() const { return fullSessions_; }

std::optional<plat::FsIdentity> CommServer::fsIdentity(u32 handle) const {
  std::shared_lock lock(sessionsMutex_);
  return fsIdentityLocked(findLocked(handle));
}

std::optional<plat::FsIdentity> CommServer::fsIdentityLocked(const Session* s) const {
  if (!s || s->pending) return remoteFs_;
  if (s->owner.kind == CallerIdentity::Kind::Internal ||
      (plat::loadLe32(s->identity.data() + kIdFlags) & security::kAccAdminMask))
    return std::nullopt;
  if (s->owner.kind != CallerIdentity::Kind::Local) return remoteFs_;
  if (s->owner.uid == 0) return std::nullopt;
  if (s->owner.uid == 0xFFFFFFFFu || s->owner.gid == 0xFFFFFFFFu) return remoteFs_;
  return plat::FsIdentity{s->owner.uid, s->owner.gid, s->owner.groups};
}

void CommServer::setRemoteFsIdentity(plat::FsIdentity identity) {
  std::unique_lock lock(sessionsMutex_);
  remoteFs_ = std::move(identity);
}

}  // namespace qn::comm
