#include "client/sync/msg_processing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/tests/poll_until.h"
#include "protocol/message.h"

namespace {

constexpr u32 kSize = 16;

// Collects the first word of every payload the processing thread hands over.
struct Sink {
  static std::mutex mutex;
  static std::vector<u32> seen;
  static std::atomic<bool> gate;  // while false the callback blocks, so messages pile up
  static std::atomic<int> entered;
  static u32 callback(void* payload, u32) {
    ++entered;
    while (!gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> g(mutex);
    seen.push_back(plat::loadLe32(static_cast<u8*>(payload)));
    return 0;
  }
  static void reset(bool open) {
    std::lock_guard<std::mutex> g(mutex);
    seen.clear();
    entered = 0;
    gate = open;
  }
  static size_t count() {
    std::lock_guard<std::mutex> g(mutex);
    return seen.size();
  }
};
std::mutex Sink::mutex;
std::vector<u32> Sink::seen;
std::atomic<bool> Sink::gate{true};
std::atomic<int> Sink::entered{0};

bool waitFor(size_t n) {
  return qn::test::pollUntil([n] { return Sink::count() >= n; }, std::chrono::seconds(30),
                             std::chrono::milliseconds(1));
}

void add(CMsgProcessing& q, u32 value) {
  u8 buf[kSize] = {};
  plat::storeLe32(buf, value);
  ASSERT_NE(q.AddMessage(buf), nullptr);
}

TEST(MsgProcessing, OrderKeptAcrossPermanentAndExtraRecords) {
  Sink::reset(false);
  CMsgProcessing q;
  q.SetCleanInterval(20);
  ASSERT_EQ(q.Initialize(&Sink::callback, kSize), 0u);
  // The processing thread holds one message in its callback; 100 more fill the ring and the
  // rest need extra records.
  for (u32 i = 0; i < 250; ++i) add(q, i);
  EXPECT_GT(q.GetExtraRecordCount(), 0u);
  Sink::gate = true;
  ASSERT_TRUE(waitFor(250));
  for (u32 i = 0; i < 250; ++i) EXPECT_EQ(Sink::seen[i], i);
  // The cleaning thread returns the emptied extra records.
  EXPECT_TRUE(qn::test::pollUntil([&] { return q.GetExtraRecordCount() == 0; },
                                  std::chrono::seconds(30), std::chrono::milliseconds(1)));
  add(q, 7);
  ASSERT_TRUE(waitFor(251));
  EXPECT_EQ(Sink::seen.back(), 7u);
}

TEST(MsgProcessing, RingWithoutThreadsFillsFlushesAndRefusesWhenUninitialised) {
  CMsgProcessing none;
  ASSERT_EQ(none.Initialize(nullptr, kSize), 0u);
  EXPECT_EQ(none.AddMessage("0123456789abcdef"), CMsgProcessing::kNotInitialised);

  // The processing thread holds the first message while the rest fill the ring and spill into
  // extra records; the flush drops exactly the queued ones and leaves the held one alone.
  Sink::reset(false);
  CMsgProcessing q;
  ASSERT_EQ(q.Initialize(&Sink::callback, kSize), 0u);
  add(q, 0);
  ASSERT_TRUE(qn::test::pollUntil([] { return Sink::entered > 0; }, std::chrono::seconds(30),
                                  std::chrono::milliseconds(1)));
  ASSERT_EQ(Sink::entered, 1);
  for (u32 i = 1; i < 120; ++i) add(q, i);
  EXPECT_GT(q.GetExtraRecordCount(), 0u);
  q.FlushMessages();
  EXPECT_EQ(q.GetMessageCount(), 0u);
  Sink::gate = true;
  add(q, 500);
  ASSERT_TRUE(waitFor(2));
  EXPECT_EQ(Sink::seen, (std::vector<u32>{0, 500}));
  EXPECT_EQ(q.GetMessageCount(), 0u);
}

TEST(MsgProcessing, ManyProducers) {
  Sink::reset(true);
  CMsgProcessing q;
  ASSERT_EQ(q.Initialize(&Sink::callback, kSize), 0u);
  std::vector<std::thread> producers;
  for (u32 t = 0; t < 8; ++t)
    producers.emplace_back([&q, t] {
      for (u32 i = 0; i < 2000; ++i) add(q, t << 16 | i);
    });
  for (auto& p : producers) p.join();
  ASSERT_TRUE(waitFor(16000));
  // Per producer, arrival order is kept.
  std::vector<u32> last(8, 0);
  std::vector<bool> any(8, false);
  for (u32 v : Sink::seen) {
    u32 t = v >> 16, i = v & 0xFFFF;
    if (any[t]) {
      EXPECT_GT(i, last[t]);
    }
    any[t] = true;
    last[t] = i;
  }
}

TEST(MsgProcessing, MessagesOneByOneWakeTheThreadWhateverThePause) {
  // The processing thread first waits a little unwoken after each message, then asks to be woken:
  // messages that come during the first wait, at its end or after it all arrive.
  Sink::reset(true);
  CMsgProcessing q;
  ASSERT_EQ(q.Initialize(&Sink::callback, kSize), 0u);
  using Clock = std::chrono::steady_clock;
  for (u32 i = 0; i < 600; ++i) {
    // Pauses of 0 to 480 us between a message's arrival and the next.
    auto next = Clock::now() + std::chrono::microseconds((i % 13) * 40);
    while (Clock::now() < next) std::this_thread::yield();
    add(q, i);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Sink::count() <= i && Clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(Sink::count(), i + 1u) << "message " << i << " was not handed over";
  }
}

struct SynchroFixture : ::testing::Test {
  CSynchroMsgProcessing q;
  void SetUp() override {
    Sink::reset(true);
    ASSERT_EQ(q.Initialize(&Sink::callback, kMessageBodySize, 200), 0u);
  }
  static MessageBody answer(u32 tag, u32 status) {
    MessageBody b = MessageBody::request(0x20100, 308, tag);
    b.setU32(kBodyStatus, status);
    return b;
  }
};

TEST_F(SynchroFixture, AnswerReachesWaiterAndQueueUnlessWaiterOnly) {
  _RAW_SYNCHRO* s = q.AddSynchro(nullptr);
  ASSERT_NE(s, nullptr);
  std::thread t([&] {
    MessageBody b = answer(s->id, 77);
    q.AddMessage(s->id, b.bytes);
  });
  auto* reply = static_cast<u8*>(q.GetSynchroResult(s, 1));
  t.join();
  EXPECT_EQ(plat::loadLe32(reply + kBodyStatus), 77u);
  q.RemSynchro(s);
  ASSERT_TRUE(waitFor(1));

  _RAW_SYNCHRO* w = q.AddSynchro(nullptr);
  w->flags |= RAW_SYNCHRO_WAITER_ONLY;
  MessageBody b = answer(w->id, 5);
  EXPECT_EQ(q.AddMessage(w->id, b.bytes), nullptr);
  EXPECT_EQ(plat::loadLe32(static_cast<u8*>(q.GetSynchroResult(w, 1)) + kBodyStatus), 5u);
  q.RemSynchro(w);

  // An unknown tag goes only to the queue.
  MessageBody u = answer(0xABCDEF, 9);
  EXPECT_NE(q.AddMessage(0xABCDEF, u.bytes), nullptr);
  ASSERT_TRUE(waitFor(2));
}

TEST_F(SynchroFixture, ReusedRecordTimesOutWith1460NotThePreviousAnswer) {
  _RAW_SYNCHRO* s = q.AddSynchro(nullptr);
  MessageBody b = answer(s->id, 42);
  q.AddMessage(s->id, b.bytes);
  EXPECT_EQ(plat::loadLe32(static_cast<u8*>(q.GetSynchroResult(s, 1)) + kBodyStatus), 42u);
  q.RemSynchro(s);
  // The same record comes back from the free list; nobody answers this time.
  _RAW_SYNCHRO* again = q.AddSynchro(nullptr);
  EXPECT_EQ(again, s);
  EXPECT_EQ(plat::loadLe32(static_cast<u8*>(q.GetSynchroResult(again, 1)) + kBodyStatus), 1460u);
  q.RemSynchro(again);
}

TEST_F(SynchroFixture, FilterAndIdWrap) {
  q.SetSynchroRange(10, 12);
  _RAW_SYNCHRO* a = q.AddSynchro(nullptr);
  _RAW_SYNCHRO* b = q.AddSynchro(nullptr);
  _RAW_SYNCHRO* c = q.AddSynchro(nullptr);
  EXPECT_EQ(a->id, 10u);
  EXPECT_EQ(b->id, 11u);
  EXPECT_EQ(c->id, 10u);  // wrapped
  q.RemSynchro(c);
  q.RemSynchro(b);
  q.RemSynchro(a);

  q.SetSynchroRange(100, 200);
  _RAW_SYNCHRO* f = q.AddSynchro(
      [](void* body) { return plat::loadLe32(static_cast<u8*>(body) + kBodyStatus) == 1; });
  MessageBody no = answer(f->id, 0), yes = answer(f->id, 1);
  q.AddMessage(f->id, no.bytes);
  q.AddMessage(f->id, yes.bytes);
  EXPECT_EQ(plat::loadLe32(static_cast<u8*>(q.GetSynchroResult(f, 1)) + kBodyStatus), 1u);
  q.RemSynchro(f);
  // What the filter turns away reaches the queue even for a record whose answer does not.
  ASSERT_TRUE(waitFor(2));
  _RAW_SYNCHRO* g = q.AddSynchro(
      [](void* body) { return plat::loadLe32(static_cast<u8*>(body) + kBodyStatus) == 1; });
  g->flags |= RAW_SYNCHRO_WAITER_ONLY;
  EXPECT_NE(q.AddMessage(g->id, no.bytes), nullptr);
  EXPECT_EQ(q.AddMessage(g->id, yes.bytes), nullptr);
  ASSERT_TRUE(waitFor(3));
  q.RemSynchro(g);
  // More waiters than the ten made up front.
  std::vector<_RAW_SYNCHRO*> many;
  for (int i = 0; i < 25; ++i) many.push_back(q.AddSynchro(nullptr));
  for (auto* r : many) ASSERT_NE(r, nullptr);
  q.FreeThreadSynchro(plat::currentThreadId());
}

}  // namespace
