/*
 * Drives a Broker directly, with no socket, while the test thread plays the monitor. Questions and
 * notices block their caller, so they are asked on other threads; the broker's callbacks record
 * wake-ups, beeps and link changes under a mutex, and the test waits for a wake-up, fetches the
 * frame and answers it by its sequence number. Deadlines are crossed by moving a fake clock. The
 * waits of 20 real seconds are there so that a hang becomes a failure, and do not measure broker
 * time.
 */
#include "Kernel/rxker/broker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include "Kernel/rxker/tests/fake_clock.h"
#include "platform/win/byte_order.h"
#include "platform/win/packet_socket.h"

namespace qnrx {
namespace {

using qnrx_test::FakeClock;
using qnrx_test::runClockUntilDone;

// Two arbitrary peer numbers: the one that registers first, and another that tries to act in its
// place.
constexpr u64 kMonitor = 7, kStranger = 9;

// Holds one broker with a fetch limit of 3000 ms and an answer limit of 60000 ms, and fail-closed
// left at its default. The callbacks may run on an asking thread, so signals, beeps and changes
// are guarded by mu.
class BrokerTable : public ::testing::Test {
 protected:
  BrokerTable()
      : broker(
            clock, BrokerSettings{3000, 60000},
            [this](u64 peer, u32 what) {
              std::lock_guard<std::mutex> l(mu);
              signals.push_back({peer, what});
              cv.notify_all();
            },
            [this](bool high) {
              std::lock_guard<std::mutex> l(mu);
              beeps.push_back(high);
            },
            [this](LinkChange what, bool) {
              std::lock_guard<std::mutex> l(mu);
              changes.push_back(what);
            }) {}

  // Every question asked this way writes into the fixture's one answer buffer, so have one in
  // flight at a time and read answer only after get has returned. The future comes from
  // std::async, so destroying it also waits for the question to end.
  std::future<u32> askAsync(std::string name = "/srv/a.com", std::string name2 = {}) {
    return std::async(std::launch::async, [this, name, name2] {
      Question q;
      q.owner = 0x1234;
      q.name = name;
      q.name2 = name2;
      return broker.ask(q, answer);
    });
  }
  // Waits for the broker's wake-up of the monitor.
  bool signalled(u32 what) {
    // Takes exactly one signal off the front, even when it is the wrong kind, so a test must
    // consume signals in the order the broker sends them. Those left over stay queued, which lets
    // a test check afterwards that there were no extra ones.
    std::unique_lock<std::mutex> l(mu);
    bool got = cv.wait_for(l, std::chrono::seconds(20), [&] { return !signals.empty(); });
    if (!got) return false;
    auto s = signals.front();
    signals.pop_front();
    return s.first == kMonitor && s.second == what;
  }
  // Empties the list as it returns it, so each check covers just the beeps since the previous one.
  std::vector<bool> takeBeeps() {
    std::lock_guard<std::mutex> l(mu);
    return std::exchange(beeps, {});
  }
  // The marker in the last byte shows that all 596 bytes of the answer travel, not only the
  // verdict in the first four.
  std::vector<u8> verdict(u32 v) {
    std::vector<u8> a(kAnswerSize);
    plat::storeLe32(a.data(), v);
    a[kAnswerSize - 1] = 0x5A;
    return a;
  }
  // Lets the pending question time out at fetch.
  u32 timeOut() {
    // The signal is consumed but getRequest is not called, so the 3000 ms fetch limit ends the
    // question, not the 60000 ms answer limit.
    auto f = askAsync();
    EXPECT_TRUE(signalled(kSignalRequest));
    EXPECT_GE(runClockUntilDone(clock, broker, f, 500), 3000);
    return f.get();
  }

  // Must stay declared before broker: members are built in declaration order, and the broker's
  // constructor is handed this clock.
  FakeClock clock;
  Broker broker;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<u64, u32>> signals;
  std::vector<bool> beeps;
  std::vector<LinkChange> changes;
  u8 answer[kAnswerSize];
};

// The fake clock is not moved here, so an ask that waited for a deadline would hang and fail the
// test. With nobody registered it must return 0 at once, without a beep or a wake-up.
TEST_F(BrokerTable, UnregisteredAsksNobody) {
  auto f = askAsync();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(f.get(), 0u);
  EXPECT_TRUE(takeBeeps().empty());
  EXPECT_TRUE(signals.empty());
}

TEST_F(BrokerTable, AnsweredQuestionCarriesTheAnswerAndBothNames) {
  // Only the first name is given, yet the block must carry it in both name fields. The result 1
  // says that the monitor was reached; its verdict is read separately from the answer buffer, and
  // the two are equal here only because the monitor refused.
  ASSERT_EQ(broker.registerPeer(kMonitor, true, true), kStatusSuccess);
  auto f = askAsync();
  ASSERT_TRUE(signalled(kSignalRequest));
  int fd;
  Frame req = broker.getRequest(kMonitor, fd);
  ASSERT_EQ(req.status, kStatusSuccess);
  ASSERT_EQ(req.block.size(), kRequestSize);
  EXPECT_EQ(plat::loadLe32(&req.block[kReqOwner]), 0x1234u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&req.block[kReqName]), "/srv/a.com");
  EXPECT_STREQ(reinterpret_cast<const char*>(&req.block[kReqName2]), "/srv/a.com");
  EXPECT_EQ(broker.setAnswer(kMonitor, req.sequence, verdict(1)), kStatusSuccess);
  EXPECT_EQ(f.get(), 1u);
  EXPECT_EQ(plat::loadLe32(answer), 1u);
  EXPECT_EQ(answer[kAnswerSize - 1], 0x5A);
}

TEST_F(BrokerTable, TheAnswerHookRunsOnTheAnsweringThreadOnlyForItsOwnAnswer) {
  ASSERT_EQ(broker.registerPeer(kMonitor, true, true), kStatusSuccess);
  // Written by the hook, which runs inside setAnswer, so the entry is already there when setAnswer
  // returns and carries this thread's id.
  std::vector<std::pair<std::thread::id, u32>> heard;  // under mu
  auto ask = [&] {
    return std::async(std::launch::async, [&] {
      Question q;
      q.name = "/srv/a.doc";
      q.onAnswer = [&](const u8* a) {
        std::lock_guard<std::mutex> l(mu);
        heard.push_back({std::this_thread::get_id(), plat::loadLe32(a)});
      };
      return broker.ask(q, answer);
    });
  };
  auto f = ask();
  ASSERT_TRUE(signalled(kSignalRequest));
  int fd;
  Frame req = broker.getRequest(kMonitor, fd);
  // A late answer to an earlier question is dropped unheard.
  EXPECT_EQ(broker.setAnswer(kMonitor, req.sequence - 1, verdict(0)), kStatusInvalidDeviceRequest);
  EXPECT_EQ(broker.setAnswer(kMonitor, req.sequence, verdict(1)), kStatusSuccess);
  {
    std::lock_guard<std::mutex> l(mu);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, std::this_thread::get_id());
    EXPECT_EQ(heard[0].second, 1u);
  }
  EXPECT_EQ(f.get(), 1u);
  // A question that times out hears nothing, nor does its answer once late.
  auto g = ask();
  ASSERT_TRUE(signalled(kSignalRequest));
  EXPECT_GE(runClockUntilDone(clock, broker, g, 500), 3000);
  EXPECT_EQ(g.get(), 0u);
  // The second question was never fetched, so its number is worked out as the first one's plus
  // one.
  EXPECT_EQ(broker.setAnswer(kMonitor, req.sequence + 1, verdict(0)), kStatusInvalidDeviceRequest);
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(BrokerTable, AskersOnManyThreadsEachGetTheAnswerToTheirOwnQuestion) {
  // The slot is free again at the answer, before its asker wakes: answers must not cross.
  ASSERT_EQ(broker.registerPeer(kMonitor, true, true), kStatusSuccess);
  // Three askers with 100 questions each make 300, and the monitor loop runs exactly that often.
  // If a question were lost or signalled twice, the loop would fail or time out.
  constexpr int kThreads = 3, kEach = 100;
  std::thread monitor([&] {
    for (int i = 0; i < kThreads * kEach; ++i) {
      ASSERT_TRUE(signalled(kSignalRequest));
      int fd;
      Frame req = broker.getRequest(kMonitor, fd);
      ASSERT_EQ(req.status, kStatusSuccess);
      // Drops the five characters of "/srv/" to get the question's number back. The verdict is
      // derived from it: question 250 must be answered with 250 % 3 = 1, so an answer that went to
      // the wrong asker usually shows.
      const u32 k = static_cast<u32>(std::stoul(req.name.substr(5)));
      ASSERT_EQ(broker.setAnswer(kMonitor, req.sequence, verdict(k % 3)), kStatusSuccess);
    }
  });
  std::vector<std::future<int>> askers;
  for (int t = 0; t < kThreads; ++t)
    askers.push_back(std::async(std::launch::async, [&, t] {
      int wrong = 0;
      for (int i = 0; i < kEach; ++i) {
        // Numbers do not overlap between threads: thread 2 at i = 50 asks question 250, and its
        // range is 200 to 299.
        const u32 k = static_cast<u32>(t * kEach + i);
        Question q;
        q.name = "/srv/" + std::to_string(k);
        // A buffer for each question, because the fixture's shared one would be overwritten by the
        // other askers.
        u8 mine[kAnswerSize];
        if (broker.ask(q, mine) != 1 || plat::loadLe32(mine) != k % 3) ++wrong;
      }
      return wrong;
    }));
  for (auto& a : askers) EXPECT_EQ(a.get(), 0);
  monitor.join();
}

TEST_F(BrokerTable, TwoTimeOutsInARowTakeTheLinkDown) {
  broker.registerPeer(kMonitor, true, false);
  EXPECT_EQ(timeOut(), 0u);
  // False is the beep of a first time-out, true that of the second in a row, which also takes the
  // link down.
  EXPECT_EQ(takeBeeps(), std::vector<bool>{false});
  EXPECT_FALSE(broker.linkDown());
  EXPECT_EQ(timeOut(), 0u);
  EXPECT_EQ(takeBeeps(), std::vector<bool>{true});
  EXPECT_TRUE(broker.linkDown());
  // The silent monitor is asked at once to register again.
  ASSERT_TRUE(signalled(kSignalRelink));
  // Down: asks nobody, at once, until the monitor registers again; asks it again to register
  // once the retry time has passed, not on every question.
  for (int i = 0; i < 3; ++i) {
    auto f = askAsync();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(f.get(), 0u);
  }
  // The three questions above took no fake time, so they fell inside the retry time and sent
  // nothing. After 1000 ms one more question brings a single new request to register; the empty
  // queue checked below proves that the earlier ones added none.
  clock.advance(1000);
  EXPECT_EQ(askAsync().get(), 0u);
  ASSERT_TRUE(signalled(kSignalRelink));
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_TRUE(signals.empty());
  }
  // Registering again is what ends the down state: it clears both the link-down flag and the
  // time-out mark, so the next time-out counts as a first one.
  broker.registerPeer(kMonitor, true, false);
  EXPECT_FALSE(broker.linkDown());
  EXPECT_FALSE(broker.timeoutMark());
  // Logged once per change.
  EXPECT_EQ(changes,
            (std::vector<LinkChange>{LinkChange::kUp, LinkChange::kTimedOut, LinkChange::kUp}));
  // Back up: questions flow again.
  auto f = askAsync();
  ASSERT_TRUE(signalled(kSignalRequest));
  int fd;
  Frame req = broker.getRequest(kMonitor, fd);
  broker.setAnswer(kMonitor, req.sequence, verdict(1));
  EXPECT_EQ(f.get(), 1u);
}

// While the link is up another peer is refused, but once two time-outs have taken it down whoever
// registers first gets it. The old monitor is then the stranger and is refused in turn.
TEST_F(BrokerTable, ASilentMonitorsLinkMayBeTakenOverByAnother) {
  broker.registerPeer(kMonitor, true, false);
  EXPECT_EQ(broker.registerPeer(kStranger, true, false), kStatusAccessDenied);
  timeOut();
  timeOut();
  ASSERT_TRUE(signalled(kSignalRelink));
  EXPECT_EQ(broker.registerPeer(kStranger, true, false), kStatusSuccess);
  EXPECT_FALSE(broker.linkDown());
  EXPECT_EQ(broker.registerPeer(kMonitor, true, false), kStatusAccessDenied);
}

// A device that hands questions over: the monitor answers without fetching; whether it read them
// decides, at the fetch deadline, between a time-out and a wait for the answer.
TEST(BrokerDelivery, PushedQuestionsAreAnsweredUnfetchedAndStillTimeOut) {
  enum Monitor { kAnswers, kNeverReads, kReadsButNeverAnswers, kPushFails };
  struct Case {
    Monitor monitor;
    u32 result;
    long long atLeastMs, belowMs;  // fake time the question took
    bool signalled;                // woken to fetch instead
  } cases[] = {
      {kAnswers, 1, 0, 1, false},
      {kNeverReads, 0, 3000, 60000, false},
      {kReadsButNeverAnswers, 0, 60000, 63000, false},
      {kPushFails, 1, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.monitor);
    qnrx_test::FakeClock clock;
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Frame> pushed;
    // The start value -2 is neither a descriptor nor the -1 that stands for no file, so a push
    // that brings none would still be noticed.
    int pushedFd = -2, beeps = 0;
    bool signalled = false;
    // The first function hands a question over and returns false when it could not, upon which the
    // broker must wake the monitor to fetch. The second says whether the peer has read what it was
    // sent.
    Delivery delivery{[&](u64 peer, const Frame& q, int fd) {
                        if (peer != kMonitor || c.monitor == kPushFails) return false;
                        std::lock_guard<std::mutex> l(mu);
                        pushed = q;
                        pushedFd = fd;
                        cv.notify_all();
                        return true;
                      },
                      [&](u64) { return c.monitor == kReadsButNeverAnswers; }};
    Broker broker(
        clock, BrokerSettings{3000, 60000},
        [&](u64, u32 what) {
          std::lock_guard<std::mutex> l(mu);
          signalled = signalled || what == kSignalRequest;
          cv.notify_all();
        },
        [&](bool) { ++beeps; }, nullptr, delivery);
    broker.registerPeer(kMonitor, true, false);
    u8 answer[kAnswerSize];
    auto f = std::async(std::launch::async, [&] {
      Question q;
      q.name = "/srv/a.doc";
      // Just a number to recognise at the other end; the delivery above records it and never reads
      // from it.
      q.fileFd = 42;
      return broker.ask(q, answer);
    });
    {
      std::unique_lock<std::mutex> l(mu);
      ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return pushed || signalled; }));
    }
    EXPECT_EQ(signalled, c.signalled);
    std::vector<u8> refuse(kAnswerSize);
    plat::storeLe32(refuse.data(), 1);
    if (c.monitor == kAnswers) {
      ASSERT_TRUE(pushed);
      EXPECT_EQ(pushed->code, IOCTL_QNRXKER_GET_REQUEST);
      EXPECT_EQ(pushed->name, "/srv/a.doc");
      EXPECT_EQ(pushedFd, 42);
      // A wrong sequence number is refused without ending the question, so the right answer below
      // is still accepted.
      EXPECT_EQ(broker.setAnswer(kMonitor, pushed->sequence + 1, refuse),
                kStatusInvalidDeviceRequest);
      EXPECT_EQ(broker.setAnswer(kMonitor, pushed->sequence, refuse), kStatusSuccess);
    } else if (c.monitor == kPushFails) {
      int fd;
      const Frame req = broker.getRequest(kMonitor, fd);
      plat::closeDescriptor(fd);
      EXPECT_EQ(broker.setAnswer(kMonitor, req.sequence, refuse), kStatusSuccess);
    }
    // An answered question ends without fake time passing; stepping the clock while its thread
    // is still on its way out would count a busy machine's delay as broker time.
    long long took = 0;
    if (c.belowMs <= 1) {
      const u64 start = clock.nowMs();
      ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      took = static_cast<long long>(clock.nowMs() - start);
    } else {
      took = runClockUntilDone(clock, broker, f, 500);
    }
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LT(took, c.belowMs);
    EXPECT_EQ(f.get(), c.result);
    EXPECT_EQ(plat::loadLe32(answer), c.result);
    // A time-out gives one beep and an answered question none; the result doubles as the selector
    // because it is 0 exactly in the timed-out cases.
    EXPECT_EQ(beeps, c.result ? 0 : 1);
  }
}

// With failClosed set, a lost monitor makes the broker itself refuse: ask returns 1 with verdict 1
// and a notice gets kReplyDeny. Before a first registration, and after the monitor has released
// the link, the results are 0 as without the setting.
TEST(BrokerPolicy, FailingClosedRefusesWhileAMonitorIsSilentOrLostButNotAfterItsRelease) {
  qnrx_test::FakeClock clock;
  BrokerSettings settings;
  settings.failClosed = true;
  std::vector<std::pair<LinkChange, bool>> changes;
  Broker broker(
      clock, settings, [](u64, u32) {}, nullptr,
      [&](LinkChange what, bool closed) {
        changes.push_back({what, closed});
      });
  // Can ask on the test's own thread, since no monitor is connected at any of these calls and ask
  // returns without waiting.
  auto answered = [&](u32& verdict) {
    Question q;
    q.name = "/srv/a.com";
    u8 a[kAnswerSize];
    const u32 r = broker.ask(q, a);
    verdict = plat::loadLe32(a);
    return r;
  };
  u32 verdict = 0;
  u8 block[kGuiBlockSize] = {};
  // Nobody ever registered: nothing is checked, nothing refused.
  EXPECT_EQ(answered(verdict), 0u);
  EXPECT_EQ(broker.callGui(block), 0u);

  broker.registerPeer(kMonitor, true, true);
  broker.peerLost(kMonitor);
  EXPECT_EQ(answered(verdict), 1u);
  EXPECT_EQ(verdict, 1u);
  EXPECT_EQ(broker.callGui(block), kReplyDeny);

  broker.registerPeer(kMonitor, true, true);
  // A false first flag gives the link up on purpose, unlike peerLost above, and so must lift the
  // refusal. The flag recorded with each change tells whether refusing is in force: true for
  // kLost, false for kReleased.
  broker.registerPeer(kMonitor, false, false);
  EXPECT_EQ(answered(verdict), 0u);
  EXPECT_EQ(verdict, 0u);
  EXPECT_EQ(broker.callGui(block), 0u);
  EXPECT_EQ(changes, (std::vector<std::pair<LinkChange, bool>>{{LinkChange::kUp, false},
                                                               {LinkChange::kLost, true},
                                                               {LinkChange::kUp, false},
                                                               {LinkChange::kReleased, false}}));
}

// Time-out, answer, time-out: were the mark kept across the answer, the last one would count as
// second in a row, beep high and take the link down.
TEST_F(BrokerTable, AnAnswerBetweenTimeOutsClearsTheMark) {
  broker.registerPeer(kMonitor, true, false);
  timeOut();
  auto f = askAsync();
  ASSERT_TRUE(signalled(kSignalRequest));
  int fd;
  Frame req = broker.getRequest(kMonitor, fd);
  broker.setAnswer(kMonitor, req.sequence, verdict(0));
  EXPECT_EQ(f.get(), 1u);
  timeOut();
  EXPECT_EQ(takeBeeps(), (std::vector<bool>{false, false}));
  EXPECT_FALSE(broker.linkDown());
}

// The question had been fetched, so losing the monitor returns 1 with a zero verdict, whereas a
// time-out returns 0. No clock step is needed: peerLost itself must wake the caller.
TEST_F(BrokerTable, MonitorExitMidQuestionReleasesTheCallerWithZeros) {
  broker.registerPeer(kMonitor, true, false);
  auto f = askAsync();
  ASSERT_TRUE(signalled(kSignalRequest));
  int fd;
  ASSERT_EQ(broker.getRequest(kMonitor, fd).status, kStatusSuccess);
  broker.peerLost(kMonitor);
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(f.get(), 1u);
  EXPECT_EQ(plat::loadLe32(answer), 0u);
  EXPECT_TRUE(broker.linkDown());
}

TEST_F(BrokerTable, UnansweredQuestionEndsAfterTheAnswerTimeOutAndItsLateAnswerIsDropped) {
  broker.registerPeer(kMonitor, true, false);
  auto f = askAsync();
  ASSERT_TRUE(signalled(kSignalRequest));
  int fd;
  // Fetching at once satisfies the 3000 ms limit, so the 60000 ms answer limit is the one that
  // ends this question.
  Frame first = broker.getRequest(kMonitor, fd);
  EXPECT_GE(runClockUntilDone(clock, broker, f, 5000), 60000);
  EXPECT_EQ(f.get(), 0u);
  EXPECT_EQ(takeBeeps(), std::vector<bool>{false});
  // Nothing is pending: a fetch gets nothing, the late answer is not kept.
  EXPECT_EQ(broker.getRequest(kMonitor, fd).status, kStatusInvalidDeviceRequest);
  EXPECT_EQ(broker.setAnswer(kMonitor, first.sequence, verdict(1)), kStatusInvalidDeviceRequest);
  // The next question is not answered by the old one's answer.
  auto g = askAsync("/srv/b.com");
  ASSERT_TRUE(signalled(kSignalRequest));
  Frame second = broker.getRequest(kMonitor, fd);
  EXPECT_NE(second.sequence, first.sequence);
  EXPECT_EQ(broker.setAnswer(kMonitor, first.sequence, verdict(1)), kStatusInvalidDeviceRequest);
  EXPECT_EQ(broker.setAnswer(kMonitor, second.sequence, verdict(0)), kStatusSuccess);
  EXPECT_EQ(g.get(), 1u);
  EXPECT_EQ(plat::loadLe32(answer), 0u);
}

TEST_F(BrokerTable, StrangersAndBadSizesAreRefused) {
  broker.registerPeer(kMonitor, true, true);
  EXPECT_EQ(broker.registerPeer(kStranger, true, true), kStatusAccessDenied);
  EXPECT_EQ(broker.registerPeer(kStranger, false, false), kStatusAccessDenied);
  auto f = askAsync();
  ASSERT_TRUE(signalled(kSignalRequest));
  int fd;
  EXPECT_EQ(broker.getRequest(kStranger, fd).status, kStatusAccessDenied);
  EXPECT_EQ(broker.getGuiData(kStranger).status, kStatusAccessDenied);
  Frame req = broker.getRequest(kMonitor, fd);
  EXPECT_EQ(broker.setAnswer(kStranger, req.sequence, verdict(1)), kStatusAccessDenied);
  // An answer four bytes short is rejected but leaves the question pending; the full-size one
  // below still completes it, with verdict 2 passed on unchanged.
  EXPECT_EQ(broker.setAnswer(kMonitor, req.sequence, std::vector<u8>(kAnswerSize - 4)),
            kStatusInvalidParameter);
  EXPECT_EQ(broker.getGuiData(kMonitor).status, kStatusInvalidDeviceRequest);  // no notice
  EXPECT_EQ(broker.setAnswer(kMonitor, req.sequence, verdict(2)), kStatusSuccess);
  EXPECT_EQ(f.get(), 1u);
  EXPECT_EQ(plat::loadLe32(answer), 2u);
}

TEST_F(BrokerTable, LongNamesTravelWholeWithTheirFieldsLeftEmpty) {
  broker.registerPeer(kMonitor, true, false);
  // 5 + 400 + 6 = 411 characters, too long for the 260-byte field. The block's field is left empty
  // and kFrameNameCut set, while the frame's own name carries the whole path; the short second
  // name is unaffected.
  const std::string longName = "/srv/" + std::string(400, 'd') + "/x.com";
  auto f = askAsync(longName, "/short");
  ASSERT_TRUE(signalled(kSignalRequest));
  int fd;
  Frame req = broker.getRequest(kMonitor, fd);
  EXPECT_EQ(req.flags, kFrameNameCut);
  EXPECT_EQ(req.block[kReqName], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&req.block[kReqName2]), "/short");
  EXPECT_EQ(req.name, longName);
  EXPECT_EQ(req.name2, "/short");
  broker.setAnswer(kMonitor, req.sequence, verdict(0));
  f.get();
}

TEST_F(BrokerTable, Notices) {
  u8 block[kGuiBlockSize] = {};
  EXPECT_EQ(broker.callGui(nullptr), 0u);
  broker.registerPeer(kMonitor, true, false);
  EXPECT_EQ(broker.callGui(block), 0u);  // no notice registration: nobody asked
  // The second flag of registerPeer is what signs up for notices; registering again from the same
  // peer adds it without a release first.
  broker.registerPeer(kMonitor, true, true);
  // Eleven bytes are the ten characters of the name and its terminating zero.
  std::memcpy(block + kGuiName, "/srv/x.exe", 11);
  auto f = std::async(std::launch::async, [&] { return broker.callGui(block); });
  ASSERT_TRUE(signalled(kSignalNotice));
  Frame n = broker.getGuiData(kMonitor);
  ASSERT_EQ(n.status, kStatusSuccess);
  EXPECT_EQ(n.name, "/srv/x.exe");
  std::vector<u8> reply(n.block);
  // The reply is the fetched block sent back whole with only its reply word changed; callGui
  // returns that word.
  plat::storeLe32(&reply[kGuiReply], kReplyAllowAndStop);
  EXPECT_EQ(broker.setGuiAnswer(kMonitor, n.sequence + 1, reply), kStatusInvalidDeviceRequest);
  EXPECT_EQ(broker.setGuiAnswer(kMonitor, n.sequence, reply), kStatusSuccess);
  EXPECT_EQ(f.get(), kReplyAllowAndStop);
  // A fetched notice whose monitor goes away ends with a zero reply instead of waiting for ever.
  auto g = std::async(std::launch::async, [&] { return broker.callGui(block); });
  ASSERT_TRUE(signalled(kSignalNotice));
  ASSERT_EQ(broker.getGuiData(kMonitor).status, kStatusSuccess);
  broker.peerLost(kMonitor);
  ASSERT_EQ(g.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(g.get(), 0u);
  // The same block served the first notice, so this also rules out a reply word left over from it.
  EXPECT_EQ(plat::loadLe32(block + kGuiReply), 0u);
}

// Questions and notices share one time-out count: the notice's time-out is the first and beeps
// low, the question's is the second in a row, beeps high and takes the link down.
TEST_F(BrokerTable, NoticeTimeOutsCountLikeQuestionTimeOuts) {
  broker.registerPeer(kMonitor, true, true);
  u8 block[kGuiBlockSize] = {};
  auto f = std::async(std::launch::async, [&] { return broker.callGui(block); });
  ASSERT_TRUE(signalled(kSignalNotice));
  EXPECT_GE(runClockUntilDone(clock, broker, f, 500), 3000);
  EXPECT_EQ(f.get(), 0u);
  EXPECT_EQ(timeOut(), 0u);
  EXPECT_EQ(takeBeeps(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(broker.linkDown());
}

}  // namespace
}  // namespace qnrx
