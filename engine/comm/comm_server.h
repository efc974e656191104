// The communication server: client sessions, the routing of every message record between the
// transport, the class handlers and the clients, and the stop requests of the shared record.
//
// Threads: class handlers run one record at a time under the dispatch lock, on the transport
// thread that received the record (which saves two hand-overs per request) or, for records the
// server makes itself, on the dispatcher thread that empties the incoming store. Answers and
// notices go straight to their session's queue in the transport, which delivers them in order
// without letting a slow client hold up the others. The supervisor watches the stop bits; the
// delay pump feeds due records back. Every session belongs to the transport connection that
// logged it in, and a record is accepted from the wire only for a session of its own connection.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/comm/comm_host.h"
#include "engine/comm/msg_storage.h"
#include "engine/comm/transport.h"
#include "platform/win/fs_identity.h"
#include "protocol/message.h"

namespace qn::comm {

// Handler of one message class; answers the status for body word 2 and may change the record.
using ClassHandler = std::function<u32(MessageRecord&)>;
using ClassHandlerTable = std::array<ClassHandler, 6>;
// Login check of the security server on a login body; fills body 32..223. ownLogin: the server's
// own account; remote: the caller is neither on this computer's AF_UNIX endpoint nor on loopback;
// peer: who the caller is (its uid or address), for the password back-off.
using LoginCheck =
    std::function<bool(u8* body, bool ownLogin, bool remote, const std::string& peer)>;

inline constexpr u32 kIdentitySize = 192;
inline constexpr u32 kOwnLoginTag = 0xFFFFFFFEu;

// Identity block places.
inline constexpr u32 kIdUser = 0, kIdGroup = 32, kIdDomain = 64, kIdNetUser = 96,
                     kIdOwnerHash = 128, kIdGroupHash = 144, kIdRights = 160, kIdFlags = 172,
                     kIdPeer = 176;

class CommServer {
 public:
  CommServer(CommHost& host, Transport& transport);
  ~CommServer();
  CommServer(const CommServer&) = delete;
  CommServer& operator=(const CommServer&) = delete;

  // Handlers must be set before start() and not change afterwards.
  void setHandlers(const ClassHandlerTable& table) { handlers_ = table; }
  void setLoginCheck(LoginCheck check) { loginCheck_ = std::move(check); }
  // Whether something of an ended session still goes by its handle (a run that goes on without
  // its client, findings reported to it): such a handle is not given to a new session, which
  // would receive that run's results and act on those findings. Called with no lock held.
  void setHandleHeld(std::function<bool(u32)> held) { handleHeld_ = std::move(held); }

  // Starts the threads and the transport's listening. 0, or the transport's error (everything
  // made is taken down again).
  u32 start();
  // Ends every session, stops listening and ends the threads. Idempotent.
  void stop();
  // The server's own session (no callback); 0 when it exists afterwards.
  u32 ownLogin();
  // The check of a client's login body from caller, as a login message gets it: fills the body's
  // identity (32..223) and valid; 0 accepted, RC_BAD_LOGIN, or RC_ACCESS_DENIED for an account
  // that may not log in from where the caller is.
  u32 checkClientLogin(u8* body, const CallerIdentity& caller, bool& valid) const;

  // The one routing entry for records made inside the server.
  u32 queueMessage(const MessageRecord& record);
  u32 postServerMessage(const MessageBody& body, u32 flags);
  u32 postDelayedMessage(const MessageBody& body, u32 flags, u32 seconds);
  // A scan's record for the client of its session (body dword 5), posted as an outgoing notice.
  // While that client is far behind, the caller waits until it has caught up, so a scan goes at
  // its client's pace instead of the client being logged out for falling behind. A handler's
  // thread never waits.
  u32 postResult(const MessageBody& body);
  // Records of scans as postResult posts them, handed to the transport a few dozen at a time.
  void postResults(std::span<const MessageBody> bodies);
  // Entry for records from the transport: checks them against the caller's connection before
  // queueing; answers the status the sender's call returns.
  u32 fromWire(const u8* data, u32 size, const CallerIdentity& caller);

  // A transport connection ended: the sessions it logged in end with it, except one whose delayed
  // logout is still to come and a refused login whose answer is on its way.
  void connectionClosed(const CallerIdentity& caller);

  // Handler of class 0.
  u32 handleCommunication(MessageRecord& record);
  // TCP/IP start: 0, 50 when TCP is not enabled, or the failing step's error.
  u32 startTcp();

  // Session services (copies; callable from any thread).
  bool identity(u32 handle, u8* out192) const;
  bool exists(u32 handle) const;
  bool setTemporaryRights(u32 handle, bool on);
  // Two sessions of one account are the same user only when they also reach files with the same
  // rights: another local user logged in under the same account (the guest, as everyone is by
  // default, or the server's own session) acts for another person.
  bool sameUser(u32 a, u32 b, bool withLinked) const;
  u32 linkedSession(u32 handle) const;
  // The server's own session (its login at start), 0 before it and after the stop.
  u32 ownSession() const { return ownSession_; }
  bool peerAddress(u32 handle, u32& out) const;
  bool IsRemoteSession(u32 handle) const;
  u32 sessionCount() const;

  // The file-system identity the server takes when it touches files for a session: none (the
  // server's own) for its own session, the suite's administrators and a local peer running as
  // root; the peer's uid and groups for another local session; the remote account's for a TCP
  // session and for a handle that is no session (it may have ended meanwhile).
  std::optional<plat::FsIdentity> fsIdentity(u32 handle) const;
  // The account TCP sessions act as; until set, uid and gid 65534 without groups.
  void setRemoteFsIdentity(plat::FsIdentity identity);

 private:
  // A scan's thread waits while the client of the body's session is far behind (postResult).
  void waitForClient(const MessageBody& body);
  struct Session;
  std::optional<plat::FsIdentity> fsIdentityLocked(const Session* s) const;
  struct Session {
    u32 handle = 0;
    bool pending = true;
    u32 key = 0;  // callback binding, 0 for the own session
    u32 linked = 0;
    std::array<u8, kIdentitySize> identity{};
    CallerIdentity owner;
    // A guest's session or a refused login: nothing proved who the peer is.
    bool unproven = false;
    // Delivery state, under mu. Records for a new session wait until its login answer is on its
    // way, so the answer is always the first thing the client receives.
    std::mutex mu;
    bool answerDue = true;
    bool logoutDue = false;  // a delayed logout waits in the delayed store
    bool flushing = false;   // a thread is handing records to the transport
    bool gone = false;
    u32 inflight = 0;                 // records handed on whose delivery has not ended
    std::condition_variable drained;  // inflight went down
    std::deque<MessageRecord> held;
  };
  using SessionRef = std::shared_ptr<Session>;

  void dispatcherLoop();
  // A put-off request whose client is far behind: its answer would only pile up, so it is put off
  // another second.
  bool answerWaits(const MessageRecord& rec) const;
  void putOffAgain(const MessageRecord& rec);
  void supervisorLoop();
  void delayLoop();
  // Handles a record from the wire on the caller's thread, then sends its answer.
  u32 submit(MessageRecord& rec);
  // Runs the record's handler (under dispatchMutex_); true when the record is to be answered.
  bool dispatchOne(MessageRecord& rec);
  // After the dispatcher handled a record of the server's stop sequence (MSGF_SERVER_STOP).
  void stopNoticeHandled(u32 id);
  // Makes the handled record its own answer and takes its place in the session's order.
  SessionRef enterAnswer(MessageRecord& rec);
  // Sends an outgoing record to its session (or every session for a distribution).
  void deliver(const MessageRecord& rec);
  // Takes the record's place in its session's delivery order: the session when the caller is to
  // hand it on with flushDelivery(), null when it waits behind another thread's records (which
  // will hand it on) or goes nowhere.
  SessionRef enterDelivery(const MessageRecord& rec);
  void flushDelivery(const SessionRef& s, const MessageRecord& first);
  u32 send(Session& s, const MessageRecord& rec);
  void delivered(u32 handle, u32 key, u32 status);
  void distributeAll(const std::vector<MessageRecord>& notices);
  void distribute(const MessageRecord& rec);
  u32 login(MessageRecord& rec);
  void logout(MessageRecord& rec);
  // Removes a session; counted sessions decrease the client count. False when unknown.
  bool removeSession(u32 handle, bool announce);
  // A free handle, entered with its session under the lock; 0 when none is found.
  u32 enterNewSession(const SessionRef& ref);
  SessionRef find(u32 handle) const;
  const Session* findLocked(u32 handle) const;
  Session* findLocked(u32 handle);
  bool isLocalCaller(const CallerIdentity& c) const;
  // A peer not held to the limits of unproven sessions.
  static bool trustedPeer(const CallerIdentity& c);
  // The uid the caller's callback endpoint must belong to.
  static u32 callbackOwner(const CallerIdentity& c);
  bool takeTicket(u32 ticket, CallerIdentity& out);
  void wakeDelayPump();
  bool drained() const;

  CommHost& host_;
  Transport& transport_;
  ClassHandlerTable handlers_;
  LoginCheck loginCheck_;
  std::function<bool(u32)> handleHeld_;

  plat::FsIdentity remoteFs_{65534, 65534, {}};  // set before start
  mutable std::shared_mutex sessionsMutex_;
  std::vector<SessionRef> sessions_;  // login order
  std::unordered_map<u32, SessionRef> byHandle_;
  std::atomic<u32> fullSessions_{0};
  std::atomic<u32> ownSession_{0};

  std::mutex ticketsMutex_;
  std::map<u32, CallerIdentity> tickets_;  // callers of logins waiting in the incoming store
  u32 nextTicket_ = 1;

  std::mutex dispatchMutex_;  // one handler at a time, in arrival order
  CMsgStorage incoming_;
  CMsgStorageDelay delayed_;
  std::atomic<bool> running_{false};
  std::atomic<bool> accepting_{false};  // cleared first at stop
  std::atomic<bool> supervisorRunning_{false};
  std::atomic<int> dispatching_{0};
  std::atomic<int> inflight_{0};  // deliveries posted and not yet ended
  std::mutex waitMutex_;          // the condition variables below
  std::condition_variable drainCv_, supervisorCv_, delayCv_;
  bool delayKick_ = false;
  // Stop sequences begun, and those whose logout notice has been handed to the sessions.
  u64 stopNoticesPosted_ = 0, stopNoticesSent_ = 0;
  bool listening_ = false;
  std::thread dispatcher_, supervisor_, delay_;
};

}  // namespace qn::comm
