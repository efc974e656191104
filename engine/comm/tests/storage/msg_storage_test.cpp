#include "engine/comm/msg_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using qn::comm::CMsgStorage;
using qn::comm::CMsgStorageDelay;

MessageRecord recordWithTag(u32 tag) {
  return MessageRecord::wrap(MessageBody::request(2, 32, tag), 0);
}

TEST(CMsgStorage, FifoAndTheEventProtocol) {
  bool ending = false;
  CMsgStorage s([&] { return ending; });
  auto ev = s.Event();
  MessageRecord out;
  EXPECT_FALSE(ev->isSet());
  EXPECT_EQ(s.Take(&out), 18u);
  for (u32 i = 1; i <= 3; ++i) {
    auto r = recordWithTag(i);
    ASSERT_EQ(s.Put(&r, kMessageRecordSize), 0u);
  }
  EXPECT_TRUE(ev->isSet());
  for (u32 i = 1; i <= 3; ++i) {
    ASSERT_EQ(s.Take(&out), 0u);
    EXPECT_EQ(out.body.tag(), i);
    EXPECT_TRUE(ev->isSet());  // only a take that finds the store empty resets it
  }
  EXPECT_EQ(s.Take(&out), 18u);
  EXPECT_FALSE(ev->isSet());
  // While the session ends the event stays set, so the taker keeps polling.
  auto r = recordWithTag(9);
  s.Put(&r, kMessageRecordSize);
  ending = true;
  s.Take(&out);
  EXPECT_EQ(s.Take(&out), 18u);
  EXPECT_TRUE(ev->isSet());
  EXPECT_EQ(s.Put(nullptr, kMessageRecordSize), 87u);
}

TEST(CMsgStorage, AlwaysExactlyOneRecordIsCopied) {
  CMsgStorage s;
  // A short record is zero-padded, a longer buffer is cut: never more or fewer than 1600 bytes.
  std::vector<u8> shortRec(20, 0xAB);
  std::vector<u8> longRec(kMessageRecordSize + 100, 0xCD);
  ASSERT_EQ(s.Put(shortRec.data(), 20), 0u);
  ASSERT_EQ(s.Put(longRec.data(), static_cast<u32>(longRec.size())), 0u);
  std::vector<u8> out(kMessageRecordSize + 8, 0x11);
  ASSERT_EQ(s.Take(out.data()), 0u);
  EXPECT_EQ(out[19], 0xAB);
  EXPECT_EQ(out[20], 0);
  EXPECT_EQ(out[kMessageRecordSize - 1], 0);
  EXPECT_EQ(out[kMessageRecordSize], 0x11);  // nothing written past the record
  ASSERT_EQ(s.Take(out.data()), 0u);
  EXPECT_EQ(out[kMessageRecordSize - 1], 0xCD);
  EXPECT_EQ(out[kMessageRecordSize], 0x11);
}

TEST(CMsgStorage, ManyProducersOneTakerLoseNothing) {
  CMsgStorage s;
  auto ev = s.Event();
  constexpr u32 kProducers = 4, kEach = 500;
  std::vector<std::thread> producers;
  for (u32 p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (u32 i = 0; i < kEach; ++i) {
        auto r = recordWithTag(p << 16 | i);
        s.Put(&r, kMessageRecordSize);
      }
    });
  }
  std::vector<u32> next(kProducers, 0);
  u32 taken = 0;
  MessageRecord out;
  while (taken < kProducers * kEach) {
    ASSERT_TRUE(ev->wait(10000));
    while (s.Take(&out) == 0) {
      u32 p = out.body.tag() >> 16;
      ASSERT_EQ(out.body.tag() & 0xFFFF, next[p]++);  // each producer's order is kept
      ++taken;
    }
  }
  for (auto& t : producers) t.join();
}

TEST(CMsgStorage, DestroyingWakesTheWaitingTaker) {
  auto s = std::make_unique<CMsgStorage>();
  auto ev = s->Event();
  std::atomic<bool> woke{false};
  std::atomic<bool> started{false};
  std::thread taker([&] {
    started = true;
    woke = ev->wait(10000);
  });
  while (!started) std::this_thread::yield();
  s.reset();  // the taker waits now, or is about to: it must not sit out its time-out
  taker.join();
  EXPECT_TRUE(woke);
}

TEST(CMsgStorageDelay, EntriesBecomeDueInPutOrder) {
  u32 now = 1000;
  CMsgStorageDelay d({}, [&] { return now; });
  auto ev = d.Event();
  MessageRecord out;
  EXPECT_EQ(d.Take(&out), 259u);
  auto logout = recordWithTag(1);
  auto soon = recordWithTag(2);
  auto later = recordWithTag(3);
  ASSERT_EQ(d.Put(&logout, 3), 0u);  // due at 1003
  ASSERT_EQ(d.Put(&soon, 1), 0u);    // due at 1001
  ASSERT_EQ(d.Put(&later, 3), 0u);   // due at 1003
  EXPECT_TRUE(ev->isSet());
  EXPECT_EQ(d.Take(&out), 5u);  // none due yet
  EXPECT_TRUE(ev->isSet());
  now = 1002;
  ASSERT_EQ(d.Take(&out), 0u);  // the shorter delay put later goes first once due
  EXPECT_EQ(out.body.tag(), 2u);
  EXPECT_EQ(d.Take(&out), 5u);  // the delayed logout is not due at t + 2
  now = 1003;
  ASSERT_EQ(d.Take(&out), 0u);
  EXPECT_EQ(out.body.tag(), 1u);
  ASSERT_EQ(d.Take(&out), 0u);
  EXPECT_EQ(out.body.tag(), 3u);
  EXPECT_EQ(d.Take(&out), 259u);
  EXPECT_FALSE(ev->isSet());
  // The 32-bit clock may wrap between put and take.
  now = 0xFFFFFFFFu;
  ASSERT_EQ(d.Put(&logout, 2), 0u);
  EXPECT_EQ(d.Take(&out), 5u);
  now = 1;
  EXPECT_EQ(d.Take(&out), 0u);
}

}  // namespace
