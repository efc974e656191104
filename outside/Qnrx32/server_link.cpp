/*
 * Turns the callback-driven QnLink into blocking calls. A caller sends a request under a fresh tag
 * and sleeps on cv_; the incoming body passes from delivered() through current to take(), which
 * fills the waiter with that tag. With a server feed set, feeding and counting go straight to its
 * functions, while its results still arrive through delivered(). Waiters, tags and the logout
 * queue share mu_, which is released around the sends.
 */
#include "outside/Qnrx32/server_link.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "client/link/qnlink.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace qnrx32 {
namespace {

constexpr u32 kAnswerWaitMs = 20000;
// QnLink is handed a plain function without a context, so delivered() finds the object through
// this pointer; hence one LinkServer at a time.
std::atomic<LinkServer*> current{nullptr};
QnrxServerFeed serverFeed{};

}  // namespace

// A feed lacking either feed or results is dropped whole, its count and engines included. The copy
// is made without a lock, so it must not run beside calls that read serverFeed.
void setServerFeed(const QnrxServerFeed* feed) {
  serverFeed = feed && feed->feed && feed->results ? *feed : QnrxServerFeed{};
}

u32 serverEngines() { return serverFeed.engines ? serverFeed.engines() : 0; }

u32 LinkServer::start() {
  if (u32 rc = clnStart(delivered)) return rc;
  current = this;
  stopping_ = false;
  logouts_ = std::thread([this] { logoutLoop(); });
  return 0;
}

// The order matters: the logout thread first drains its queue, which needs QnLink still running,
// then QnLink stops, and current is cleared last so bodies delivered until then still find their
// object.
void LinkServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (logouts_.joinable()) logouts_.join();
  clnStop();
  current = nullptr;
}

void LinkServer::logoutLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // stopping_ alone does not end the loop: sessions still queued are logged out first.
    cv_.wait(lock, [this] { return stopping_ || !leaving_.empty(); });
    if (leaving_.empty()) return;  // stopping, nothing left
    const u32 session = leaving_.front();
    leaving_.pop_front();
    // Unlocked for the logout call, so leave() can queue and take() can deliver meanwhile.
    lock.unlock();
    clnLogout(0, session, 0);
    lock.lock();
  }
}

u32 LinkServer::delivered(void* body) {
  if (LinkServer* s = current.load()) s->take(*static_cast<const MessageBody*>(body));
  return 0;
}

void LinkServer::take(const MessageBody& body) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = waiters_.find(body.tag());
  // Late answers find no waiter and are dropped. wanted runs under mu_ and no more once done is
  // set, so it may write its caller's locals but must not take mu_ itself.
  if (it == waiters_.end() || it->second->done || !it->second->wanted(body)) return;
  it->second->body = body;
  it->second->done = true;
  // All are woken because the waiters and the logout thread share cv_; each rechecks its own
  // condition.
  cv_.notify_all();
}

u32 LinkServer::exchange(const std::function<u32(u32 tag)>& send,
                         std::function<bool(const MessageBody&)> wanted, u32 timeoutMs,
                         MessageBody& out) {
  // The map points to this stack object, so it must be erased under mu_ before returning. It is
  // registered before the send, as the answer may come before send returns.
  Waiter w;
  w.wanted = std::move(wanted);
  u32 tag;
  {
    std::lock_guard<std::mutex> lock(mu_);
    tag = ++nextTag_;
    waiters_[tag] = &w;
  }
  u32 rc = send(tag);
  std::unique_lock<std::mutex> lock(mu_);
  if (rc == 0 && !cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return w.done; }))
    rc = plat::kErrWaitTimeout;
  waiters_.erase(tag);
  if (rc == 0) out = w.body;
  return rc;
}

u32 LinkServer::join(u32 session, u32& joined) {
  joined = 0;
  MessageBody answer;
  u32 rc =
      exchange([&](u32 tag) { return clnLoginEx(tag, session); },
               [](const MessageBody& b) { return b.id() == MSG_LOGIN_EX; }, kAnswerWaitMs, answer);
  // rc ends as the link's error or, once answered, the server's status; a success that names no
  // session is turned into access denied below.
  if (rc == 0 && (rc = answer.status()) == 0) joined = answer.session();
  if (rc) return rc;
  if (!joined) return plat::kErrAccessDenied;
  // Fed in this process, the results of the joined session come here directly.
  if (serverFeed.results)
    serverFeed.results(joined, [](const void* body) { delivered(const_cast<void*>(body)); });
  return 0;
}

void LinkServer::leave(u32 joined) {
  if (!joined) return;
  if (serverFeed.results) serverFeed.results(joined, nullptr);
  {
    std::lock_guard<std::mutex> lock(mu_);
    leaving_.push_back(joined);
  }
  cv_.notify_all();
}

u32 LinkServer::count(u32 session, u32 task, u64 objects, u64 bytes) {
  if (!serverFeed.count) return plat::kErrNotSupported;
  // Clamped, not cut: 5,000,000,000 objects are reported as 4,294,967,295, where a bare cast would
  // give 705,032,704.
  return serverFeed.count(session, task, static_cast<u32>(std::min<u64>(objects, 0xFFFFFFFFu)),
                          bytes);
}

u32 LinkServer::property(u32 session, u32 task, const std::string& name, std::string& value) {
  value.clear();
  MessageBody answer;
  u32 rc = exchange([&](u32 tag) { return clnGetProperty(tag, session, task, name.c_str()); },
                    [](const MessageBody& b) { return b.id() == MSG_TASK_PROPERTY; }, kAnswerWaitMs,
                    answer);
  if (rc == 0 && (rc = answer.status()) == 0)
    value = std::string(answer.text(kPropertyValue, kPropertyValueSize));
  return rc;
}

u32 LinkServer::feed(u32 session, u32 task, const std::string& name, u32 timeoutMs, Finding& found,
                     int fd) {
  MessageBody answer;
  // The feed's own answer says 32 when the object was taken; its results come separately: one
  // per member of a container, then the object's own, after them. The verdict is the worst of
  // them all: any infected member makes the whole object infected (written on the delivery
  // thread under mu_, read here after the exchange).
  bool infected = false;
  u32 rc = exchange(
      [&](u32 tag) {
        // The server's own feed answers at once: 0 when the object was taken, as the answer's 32.
        return serverFeed.feed ? serverFeed.feed(session, task, name.c_str(), tag, fd)
                               : clnFeedTask(tag, session, task, name.c_str());
      },
      [&infected, &found](const MessageBody& b) {
        // Status 0 or 32 means taken, so the wait goes on for results; another status ends it and
        // becomes the return value.
        if (b.id() == MSG_TASK_OP)
          return b.status() != 0 && b.status() != plat::kErrSharingViolation;
        if (b.id() != MSG_OBJECT_RESULT) return false;
        // The first infected result fills found and later ones leave it alone, so the virus name
        // and the values for fileAction() belong together.
        if (b.status() == RC_VIRUS_FOUND && !infected) {
          infected = true;
          found.virus = std::string(b.text(kResultVirusName, kResultVirusNameSize));
          found.value316 = b.u32At(kResultValue316);
          found.value320 = b.u32At(kResultValue320);
          found.value376 = b.u32At(kResultValue376);
        }
        // A member's result keeps the wait going; the object's own ends it. With an infected
        // member followed by a clean result for the container, feed() still returns
        // RC_VIRUS_FOUND.
        return (b.u32At(kResultFlags) & kResultMember) == 0;
      },
      timeoutMs, answer);
  // A member found infected before a time-out is enough to refuse.
  return infected ? RC_VIRUS_FOUND : rc ? rc : answer.status();
}

u32 LinkServer::fileAction(u32 session, u32 task, const std::string& name, const Finding& found,
                           FileAction action, u32 flags, const std::string& target) {
  MessageBody answer;
  u32 rc = exchange(
      [&](u32 tag) {
        switch (action) {
          case FileAction::kDelete:
            return clnFileDelete(tag, session, name.c_str(), flags, found.value376, task);
          case FileAction::kMove:
            return clnFileMove(tag, session, name.c_str(), target.c_str(), flags, found.value376,
                               task);
          case FileAction::kRepair:
            break;
        }
        // Macros alone only when the object holds both code and macros and the task says so.
        const bool both = (found.value316 & 0x1800u) == 0x1800u;
        // Both bits of 0x1800 must be set: value316 0x1800 with flag 0x10000 gives 0x10000, while
        // value316 0x0800 gives 0x4000 whatever the flags.
        const u32 repair = both && (flags & 0x10000u) ? 0x10000u : 0x4000u;
        return clnFileRepair(tag, session, name.c_str(), "", repair, found.value320, found.value316,
                             found.value376, task);
      },
      [](const MessageBody& b) { return b.id() == MSG_FILE_ACTION; }, kAnswerWaitMs, answer);
  return rc ? rc : answer.status();
}

}  // namespace qnrx32
