#include "Kernel/rxker/broker.h"

#include <chrono>
#include <cstring>

#include "platform/win/byte_order.h"
#include "platform/win/packet_socket.h"

namespace qnrx {
namespace {

class SteadyClock : public BrokerClock {
 public:
  u64 nowMs() override {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
  }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, u64 ms) override {
    cv.wait_for(lock, std::chrono::milliseconds(ms));
  }
};

// Writes a name into its fixed field when it fits with its NUL; otherwise leaves the field empty.
bool putName(std::vector<u8>& block, u32 offset, u32 field, const std::string& name) {
  if (name.size() >= field) return false;
  std::memcpy(block.data() + offset, name.data(), name.size());
  return true;
}

}  // namespace

BrokerClock& steadyBrokerClock() {
  static SteadyClock clock;
  return clock;
}

Broker::Broker(BrokerClock& clock, BrokerSettings settings, Signal signal, Beep beep,
               Changed changed, Delivery delivery)
    : clock_(clock),
      settings_(settings),
      signal_(std::move(signal)),
      beep_(std::move(beep)),
      changed_(std::move(changed)),
      delivery_(std::move(delivery)) {}

bool Broker::waitFor(std::unique_lock<std::mutex>& lock, u64 ms,
                     const std::function<bool()>& done) {
  const u64 deadline = clock_.nowMs() + ms;
  while (!done()) {
    const u64 now = clock_.nowMs();
    if (now >= deadline) return false;
    clock_.wait(lock, cv_, deadline - now);
  }
  return true;
}

void Broker::clockMoved() {
  std::lock_guard<std::mutex> lock(mu_);
  cv_.notify_all();
}

bool Broker::linkDown() const {
  std::lock_guard<std::mutex> lock(mu_);
  return linkDown_;
}

bool Broker::timeoutMark() const {
  std::lock_guard<std::mutex> lock(mu_);
  return timeoutMark_;
}

void Broker::setDown(LinkChange why) {
  if (linkDown_) return;
  linkDown_ = true;
  relinkAsked_ = false;
  if (changed_) changed_(why, settings_.failClosed && armed_);
}

void Broker::timedOut() {
  if (beep_) beep_(timeoutMark_);
  if (timeoutMark_) setDown(LinkChange::kTimedOut);
  timeoutMark_ = true;
}

void Broker::relinkAndUnlock(std::unique_lock<std::mutex>& lock) {
  u64 peer = 0;
  const u64 now = clock_.nowMs();
  if (linkDown_ && armed_ && peer_ != 0 &&
      (!relinkAsked_ || now - relinkAskedMs_ >= settings_.relinkMs)) {
    relinkAsked_ = true;
    relinkAskedMs_ = now;
    peer = peer_;
  }
  lock.unlock();
  if (peer) signal_(peer, kSignalRelink);
}

void Broker::release(LinkChange why) {
  peer_ = 0;
  requestRegistered_ = noticeRegistered_ = false;
  // A monitor that released itself ended its checks; one that was lost did not.
  if (why == LinkChange::kReleased) armed_ = false;
  setDown(why);
  ++generation_;
  std::memset(reply_, 0, sizeof reply_);
  cv_.notify_all();
}

u32 Broker::registerPeer(u64 peer, bool requestEvent, bool noticeEvent) {
  std::lock_guard<std::mutex> lock(mu_);
  // Another monitor holds the link: only a release of its own, its exit, or its silence (the
  // link went down on time-outs) ends that.
  if (peer_ != 0 && peer_ != peer && !(linkDown_ && requestEvent)) return kStatusAccessDenied;
  if (!requestEvent) {
    if (peer_ == peer) release(LinkChange::kReleased);
    return kStatusSuccess;
  }
  if (peer_ != 0 && peer_ != peer) ++generation_;  // the silent one's waiters let go
  peer_ = peer;
  requestRegistered_ = true;
  noticeRegistered_ = noticeEvent;
  armed_ = true;
  timeoutMark_ = false;
  if (linkDown_) {
    linkDown_ = false;
    if (changed_) changed_(LinkChange::kUp, false);
  }
  cv_.notify_all();
  return kStatusSuccess;
}

void Broker::peerLost(u64 peer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (peer != 0 && peer == peer_) release(LinkChange::kLost);
}

u32 Broker::ask(const Question& q, u8* answer) {
  if (answer) std::memset(answer, 0, kAnswerSize);
  // While the link is down nobody is asked: the silent monitor is asked to register again, and
  // the policy decides.
  auto down = [&](std::unique_lock<std::mutex>& lock) -> u32 {
    const bool refuse = settings_.failClosed && unprotected();
    relinkAndUnlock(lock);
    if (!refuse) return 0;
    if (answer) plat::storeLe32(answer, 1);
    return 1;
  };
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (linkDown_ || !requestRegistered_) return down(lock);
  }
  std::unique_lock<std::mutex> lock(mu_);
  // One question at a time; the slot is free again as soon as its answer came.
  cv_.wait(lock, [&] { return !slotTaken_; });
  if (linkDown_ || !requestRegistered_) return down(lock);
  slotTaken_ = true;

  Frame f;
  f.code = IOCTL_QNRXKER_GET_REQUEST;
  f.sequence = ++sequence_;
  f.block.assign(kRequestSize, 0);
  plat::storeLe32(&f.block[kReqOwner], q.owner);
  plat::storeLe32(&f.block[kReqMode], q.mode);
  if (q.boot) {
    plat::storeLe32(&f.block[kReqBootDrive], q.drive);
    std::memcpy(&f.block[kReqBootSector], q.sector.data(),
                std::min<size_t>(q.sector.size(), kBootSectorSize));
  } else {
    plat::storeLe32(&f.block[kReqValue], q.value);
    plat::storeLe32(&f.block[kReqValue2], q.value2);
    const std::string& second = q.name2.empty() ? q.name : q.name2;
    if (!putName(f.block, kReqName, kReqNameField, q.name)) f.flags |= kFrameNameCut;
    if (!putName(f.block, kReqName2, kReqNameField, second)) f.flags |= kFrameName2Cut;
    f.name = q.name;
    f.name2 = second;
  }
  f.program = q.program.substr(0, kMaxFrameName);
  if (q.afterWrite) f.flags |= kFrameAfterWrite;
  f.user = q.user;
  const bool push = delivery_.push && delivery_.taken;
  const u32 sequence = f.sequence;
  u8 own[kAnswerSize] = {};
  request_ = push ? f : std::move(f);
  requestFd_ = q.fileFd;
  onAnswer_ = q.onAnswer ? &q.onAnswer : nullptr;
  answerTo_ = answer ? answer : own;
  reqPending_ = true;
  reqFetched_ = false;
  // Set before the push: the answer can come back before this thread holds the lock again.
  reqPushed_ = push;
  const u64 peer = peer_, generation = generation_;
  const u64 askedMs = clock_.nowMs();
  lock.unlock();
  const bool pushed = push && delivery_.push(peer, f, q.fileFd);
  if (!pushed) signal_(peer, kSignalRequest);
  lock.lock();
  // Only an answer frees the slot while its asker waits: once the slot is free or holds another
  // question, this one was answered (and the slot may not be touched).
  auto answered = [&] { return !slotTaken_ || request_.sequence != sequence; };
  if (!pushed && !answered()) reqPushed_ = false;

  auto lost = [&] { return generation_ != generation; };
  bool fetched;
  if (pushed) {
    // Nothing comes back until the answer; at the fetch deadline the socket tells whether the
    // monitor read the question, so a silent one still times out as soon as before.
    fetched = waitFor(lock, settings_.fetchTimeoutMs,
                      [&] { return answered() || reqFetched_ || lost(); });
    if (!fetched && delivery_.taken(peer)) fetched = reqFetched_ = true;
  } else {
    fetched = waitFor(lock, settings_.fetchTimeoutMs,
                      [&] { return answered() || reqFetched_ || lost(); });
  }
  u32 result = 0;
  if (!fetched) {
    timedOut();
  } else if (answered() || reqFetched_) {
    // A pushed question is taken at once by a monitor that is listening: its answer time counts
    // from the push.
    const u64 waited = pushed ? clock_.nowMs() - askedMs : 0;
    const u64 answerMs =
        settings_.answerTimeoutMs > waited ? settings_.answerTimeoutMs - waited : 0;
    // A lost monitor wakes this wait with a zero answer; the caller hears it was asked.
    if (waitFor(lock, answerMs, [&] { return answered() || lost(); })) {
      timeoutMark_ = false;
      result = 1;
    } else {
      timedOut();
    }
  }
  if (!answered()) freeSlot();
  relinkAndUnlock(lock);
  return result;
}

void Broker::freeSlot() {
  reqPending_ = false;
  reqPushed_ = false;
  requestFd_ = -1;
  onAnswer_ = nullptr;
  answerTo_ = nullptr;
  slotTaken_ = false;
  cv_.notify_all();
}

Frame Broker::getRequest(u64 peer, int& fileFd) {
  fileFd = -1;
  Frame reply;
  reply.code = IOCTL_QNRXKER_GET_REQUEST;
  bool wake = false;
  std::unique_lock<std::mutex> lock(mu_);
  if (peer == 0 || peer != peer_) {
    reply.status = kStatusAccessDenied;
  } else if (!reqPending_) {
    reply.status = kStatusInvalidDeviceRequest;
  } else {
    reply = request_;
    // Duplicated while the asker still waits, so the descriptor is still the one it passed.
    fileFd = plat::duplicateDescriptor(requestFd_);
    reqFetched_ = true;
    wake = true;
  }
  lock.unlock();
  // Woken after the unlock, so the asker does not wake only to wait for the lock.
  if (wake) cv_.notify_all();
  return reply;
}

u32 Broker::setAnswer(u64 peer, u32 sequence, std::span<const u8> answer) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (peer == 0 || peer != peer_) return kStatusAccessDenied;
    if (answer.size() != kAnswerSize) return kStatusInvalidParameter;
    if (!reqPending_ || !(reqFetched_ || reqPushed_) || sequence != request_.sequence)
      return kStatusInvalidDeviceRequest;  // late or unasked: dropped
    // The asker is still inside ask (it holds the slot), so its answer buffer and what the hook
    // uses are still there. The question ends here: the next one need not wait for the asker to
    // wake.
    std::memcpy(answerTo_, answer.data(), kAnswerSize);
    if (onAnswer_) (*onAnswer_)(answerTo_);
    freeSlot();
  }
  cv_.notify_all();
  return kStatusSuccess;
}

u32 Broker::callGui(u8* block, const std::string& fullName, u32 user) {
  if (!block) return 0;
  auto down = [&](std::unique_lock<std::mutex>& lock) -> u32 {
    const bool deny = settings_.failClosed && unprotected();
    relinkAndUnlock(lock);
    if (!deny) return 0;
    plat::storeLe32(block + kGuiReply, kReplyDeny);
    return kReplyDeny;
  };
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (linkDown_ || !noticeRegistered_) return down(lock);
  }
  std::lock_guard<std::mutex> one(noticeLock_);
  std::unique_lock<std::mutex> lock(mu_);
  if (linkDown_ || !noticeRegistered_) return down(lock);
  Frame f;
  f.code = IOCTL_QNRXKER_GET_GUI_DATA;
  f.sequence = ++sequence_;
  f.block.assign(block, block + kGuiBlockSize);
  f.user = user;
  if (!fullName.empty()) {
    f.name = fullName;
    if (fullName.size() >= kGuiNameField) f.flags |= kFrameNameCut;
  } else {
    f.name.assign(reinterpret_cast<const char*>(block + kGuiName),
                  strnlen(reinterpret_cast<const char*>(block + kGuiName), kGuiNameField));
  }
  notice_ = std::move(f);
  std::memset(reply_, 0, sizeof reply_);
  noticePending_ = true;
  noticeFetched_ = noticeAnswered_ = false;
  const u64 peer = peer_, generation = generation_;
  lock.unlock();
  signal_(peer, kSignalNotice);
  lock.lock();

  auto lost = [&] { return generation_ != generation; };
  if (!waitFor(lock, settings_.fetchTimeoutMs, [&] { return noticeFetched_ || lost(); })) {
    timedOut();
  } else if (noticeFetched_) {
    if (waitFor(lock, settings_.answerTimeoutMs, [&] { return noticeAnswered_ || lost(); })) {
      if (!lost()) timeoutMark_ = false;
    } else {
      std::memset(reply_, 0, sizeof reply_);
      timedOut();
    }
  }
  if (lost()) std::memset(reply_, 0, sizeof reply_);
  noticePending_ = false;
  std::memcpy(block, reply_, kGuiBlockSize);
  relinkAndUnlock(lock);
  return plat::loadLe32(block + kGuiReply);
}

Frame Broker::getGuiData(u64 peer) {
  Frame reply;
  reply.code = IOCTL_QNRXKER_GET_GUI_DATA;
  std::lock_guard<std::mutex> lock(mu_);
  if (peer == 0 || peer != peer_) {
    reply.status = kStatusAccessDenied;
  } else if (!noticePending_ || noticeAnswered_) {
    reply.status = kStatusInvalidDeviceRequest;
  } else {
    reply = notice_;
    noticeFetched_ = true;
    cv_.notify_all();
  }
  return reply;
}

u32 Broker::setGuiAnswer(u64 peer, u32 sequence, std::span<const u8> reply) {
  std::lock_guard<std::mutex> lock(mu_);
  if (peer == 0 || peer != peer_) return kStatusAccessDenied;
  if (reply.size() != kGuiBlockSize) return kStatusInvalidParameter;
  if (!noticePending_ || !noticeFetched_ || noticeAnswered_ || sequence != notice_.sequence)
    return kStatusInvalidDeviceRequest;
  std::memcpy(reply_, reply.data(), kGuiBlockSize);
  noticeAnswered_ = true;
  cv_.notify_all();
  return kStatusSuccess;
}

}  // namespace qnrx
