// The verdict broker: one verdict question and one notice at a time between the interception layer
// (callers of ask/callGui, on the threads whose operations wait) and the registered resident
// monitor (a connection of the "QNRXKER" device). A question waits a bounded time to be fetched
// and then a bounded time for its answer; two time-outs in a row take the link down until the
// monitor registers again. A monitor that went silent but is still connected is asked to register
// again (kSignalRelink) at once and then at most every relinkMs while questions come, so one that
// was only stopped or overloaded takes the link up again by itself. Every answer carries the
// sequence number of its question, so a late answer is dropped instead of being taken for the
// next question. Where the device can hand a question straight to the monitor (Delivery), the
// question travels with its wake-up and counts as fetched once the monitor has read it.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "Kernel/rxker/frame.h"
#include "Kernel/rxker/qnrx_records.h"

namespace qnrx {

// Time as the broker sees it. wait() blocks on cv (lock held on entry and return) for at most ms;
// it may return early, the broker re-checks.
class BrokerClock {
 public:
  virtual ~BrokerClock() = default;
  virtual u64 nowMs() = 0;
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, u64 ms) = 0;
};

BrokerClock& steadyBrokerClock();

struct BrokerSettings {
  u32 fetchTimeoutMs = 3000;    // for the monitor to fetch a question or notice
  u32 answerTimeoutMs = 60000;  // for its answer once fetched; then handled as a time-out
  u32 relinkMs = 1000;          // least time between two requests to register again
  // While the link is down because a monitor went silent or was lost (not because it released
  // itself), questions are answered "refuse" and notices "deny" instead of letting all pass.
  bool failClosed = false;
};

// Why the link changed, for the log: once per change.
enum class LinkChange { kUp, kTimedOut, kLost, kReleased };

struct Question {
  u32 owner = 0;
  u32 mode = QNRX_MODE_TEST_FILE;
  u32 value = 0;
  u32 value2 = 0;
  std::string name;   // full names; the fixed fields hold them only when they fit
  std::string name2;  // empty: the name again
  bool boot = false;  // boot modes: drive and sector instead of names
  u8 drive = 0;
  std::span<const u8> sector;  // 512 bytes
  int fileFd = -1;             // the opened file, handed to the monitor with the question
  std::string program;         // the program whose operation is asked about ("" unknown)
  bool afterWrite = false;     // asked after the file was written and closed
  u32 user = kNoUser;          // the owner of the process that did it, when known
  // Called with the monitor's answer on the thread that receives it, before ask returns, so the
  // held operation can be let go without waking the asker first. It runs under the broker's lock
  // and must not call the broker. Not called when ask answers without the monitor.
  std::function<void(const u8* answer)> onAnswer;
};

// A device that can carry a question to the monitor itself: push sends it (the frame the monitor
// would fetch, with the open file) without waiting for room, true when sent; taken tells whether
// the monitor has read everything sent to it so far.
struct Delivery {
  std::function<bool(u64 peer, const Frame& question, int fileFd)> push;
  std::function<bool(u64 peer)> taken;
};

class Broker {
 public:
  // signal(peer, kSignalRequest or kSignalNotice) wakes the monitor; it must not block for long.
  // beep(high) gives the time-out warning.
  using Signal = std::function<void(u64 peer, u32 what)>;
  using Beep = std::function<void(bool high)>;
  using Changed = std::function<void(LinkChange what, bool failClosed)>;
  Broker(BrokerClock& clock, BrokerSettings settings, Signal signal, Beep beep,
         Changed changed = nullptr, Delivery delivery = {});

  // --- the monitor's side; peer is its connection id (nonzero) -----------------------------
  // Register (request events nonzero) or release; notice events likewise. Status.
  u32 registerPeer(u64 peer, bool requestEvent, bool noticeEvent);
  // The monitor's connection closed: as a release, and waiting callers are let go with zeros.
  void peerLost(u64 peer);
  // Reply frames for the GET codes (block, names, flags, sequence) and the open file (-1 none,
  // owned by the caller). Status in the frame.
  Frame getRequest(u64 peer, int& fileFd);
  Frame getGuiData(u64 peer);
  u32 setAnswer(u64 peer, u32 sequence, std::span<const u8> answer);
  u32 setGuiAnswer(u64 peer, u32 sequence, std::span<const u8> reply);

  // --- the interception layer's side ----------------------------------------------------------
  // 1 when the monitor answered (answer, if given, gets its 596 bytes), 0 when nobody was asked or
  // the question timed out (answer all zero). Failing closed, a link that is down answers 1 with
  // the verdict "refuse".
  u32 ask(const Question& q, u8* answer);
  // The reply word of a notice (block, 1040 bytes, gets the reply), 0 when none could be given.
  // fullName: the whole name when the block's field could not hold it.
  u32 callGui(u8* block, const std::string& fullName = {}, u32 user = kNoUser);

  // Wakes waiters so they look at the clock again (a test clock calls this when it moves).
  void clockMoved();
  bool linkDown() const;
  bool timeoutMark() const;

 private:
  bool waitFor(std::unique_lock<std::mutex>& lock, u64 ms, const std::function<bool()>& done);
  void timedOut();               // under mu_
  void release(LinkChange why);  // under mu_
  void setDown(LinkChange why);  // under mu_
  void freeSlot();               // under mu_
  // Down after a silent or lost monitor: what the configured policy applies to.
  bool unprotected() const { return linkDown_ && armed_; }  // under mu_
  // Asks a silent monitor that is still connected to register again, at most every relinkMs;
  // unlocks mu_ first.
  void relinkAndUnlock(std::unique_lock<std::mutex>& lock);

  BrokerClock& clock_;
  const BrokerSettings settings_;
  Signal signal_;
  Beep beep_;
  Changed changed_;
  Delivery delivery_;

  std::mutex noticeLock_;                // one notice at a time
  mutable std::mutex mu_;                // everything below
  std::condition_variable cv_;
  u64 peer_ = 0;
  bool requestRegistered_ = false, noticeRegistered_ = false;
  bool linkDown_ = true, timeoutMark_ = false;
  bool armed_ = false;  // a monitor registered and has not released itself since
  u64 relinkAskedMs_ = 0;
  bool relinkAsked_ = false;
  u64 generation_ = 0;  // moves on every release, so waiters notice a lost monitor

  u32 sequence_ = 0;
  // The one question's slot: taken by an asker, freed by its answer or by the asker.
  bool slotTaken_ = false;
  bool reqPending_ = false, reqFetched_ = false;
  bool reqPushed_ = false;  // handed to the monitor with its wake-up: it may answer unfetched
  Frame request_;
  int requestFd_ = -1;  // the asker's descriptor; valid only while reqPending_
  const std::function<void(const u8*)>* onAnswer_ = nullptr;  // likewise
  u8* answerTo_ = nullptr;                                    // likewise: the asker's buffer

  bool noticePending_ = false, noticeFetched_ = false, noticeAnswered_ = false;
  Frame notice_;
  u8 reply_[kGuiBlockSize] = {};
};

}  // namespace qnrx
