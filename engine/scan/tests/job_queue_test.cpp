#include "engine/scan/job_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "engine/scan/tests/scan_test_env.h"

namespace {

using scantest::ScanEnv;

plat::FindData fileData() {
  plat::FindData d{};
  d.attributes = plat::kFileAttributeArchive;
  d.setSize(100);
  return d;
}

class JobQueueTest : public ScanEnv {};

// One walker, putting one object at a time or several filled ones together, and four scan
// threads with short waits: every object put is taken exactly once, the queue never holds more
// than its limit (and a batch beyond it), and every taker learns of the end of the walk.
class JobQueueBatches : public JobQueueTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(JobQueueBatches, ProducerAndConsumersLoseNothing) {
  constexpr size_t kLimit = 16;
  constexpr int kObjects = 20000;
  const size_t batchSize = GetParam();
  CBasicFiles files(false, nullptr);
  JobQueue queue(files, kLimit);
  std::atomic<size_t> mostWaiting{0};
  std::thread walker([&] {
    const plat::FindData data = fileData();
    std::vector<ScanObject> batch;
    for (int i = 0; i < kObjects; ++i) {
      const std::string name = "/stress/" + std::to_string(i);
      if (batchSize == 1) {
        ASSERT_EQ(queue.put(name.c_str(), &data, 1, 2, 0, false, true), 0u);
      } else {
        batch.emplace_back();
        ASSERT_EQ(CBasicFiles::fill(batch.back(), name.c_str(), &data, 1, 2, 0, false, true), 0u);
        if (batch.size() == batchSize || i + 1 == kObjects) {
          ASSERT_EQ(queue.putFilled(batch), 0u);
          ASSERT_TRUE(batch.empty());
        }
      }
      size_t now = queue.waiting(), seen = mostWaiting.load();
      while (now > seen && !mostWaiting.compare_exchange_weak(seen, now)) {
      }
    }
    queue.walkEnded();
  });
  std::vector<std::vector<std::string>> taken(4);
  std::vector<std::thread> scanners;
  for (auto& mine : taken)
    scanners.emplace_back([&queue, &mine] {
      for (;;) {
        ScanObject o;
        u64 sequence = 0;
        const JobQueue::Take t = queue.take(o, 1, sequence);
        if (t == JobQueue::Take::Done) return;
        if (t != JobQueue::Take::Object) continue;
        mine.push_back(o.name);
        queue.finished(sequence);
      }
    });
  walker.join();
  for (auto& t : scanners) t.join();
  std::set<std::string> all;
  size_t count = 0;
  for (const auto& mine : taken) {
    count += mine.size();
    all.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(count, static_cast<size_t>(kObjects));
  EXPECT_EQ(all.size(), static_cast<size_t>(kObjects));
  EXPECT_LE(mostWaiting.load(), kLimit + batchSize - 1);
  EXPECT_EQ(queue.puts(), static_cast<u64>(kObjects));
}

INSTANTIATE_TEST_SUITE_P(OneOrSeveral, JobQueueBatches, ::testing::Values(1, 7));

// Objects put together wake a taker that waits without end, and come out in their order; a
// cancelled queue takes none of them.
TEST_F(JobQueueTest, ObjectsPutTogetherWakeAWaitingTaker) {
  CBasicFiles files(false, nullptr);
  JobQueue queue(files, 4);
  const plat::FindData data = fileData();
  std::vector<std::string> taken;
  std::atomic<size_t> count{0};
  std::thread taker([&] {
    for (;;) {
      ScanObject o;
      u64 sequence = 0;
      const JobQueue::Take t = queue.take(o, 0xFFFFFFFFu, sequence);
      if (t != JobQueue::Take::Object) return;
      taken.push_back(o.name);
      queue.finished(sequence);
      if (++count == 4) return;
    }
  });
  // Once the first is taken, the taker is back waiting for the next.
  ASSERT_EQ(queue.put("/b/first", &data, 1, 2, 0, false, true), 0u);
  while (count.load() == 0) std::this_thread::yield();
  std::vector<ScanObject> batch(3);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(CBasicFiles::fill(batch[i], ("/b/" + std::to_string(i)).c_str(), &data, 1, 2, 0,
                                false, true),
              0u);
  ASSERT_EQ(queue.putFilled(batch), 0u);
  taker.join();
  EXPECT_EQ(taken, (std::vector<std::string>{"/b/first", "/b/0", "/b/1", "/b/2"}));

  batch.resize(1);
  ASSERT_EQ(CBasicFiles::fill(batch[0], "/b/late", &data, 1, 2, 0, false, true), 0u);
  queue.cancel();
  EXPECT_EQ(queue.putFilled(batch), 1223u);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(queue.waiting(), 0u);
}

// A put into a full queue waits until an object is taken or the queue is cancelled; a repeated
// system area that the queue drops does not count as waiting; a container waits for what was
// taken before it.
TEST_F(JobQueueTest, FullQueueRepeatsAndOrder) {
  disks_[0] = image("disk0.img", std::string(512, 'd'));
  CBasicFiles files(false, nullptr);
  JobQueue queue(files, 2);
  const plat::FindData data = fileData();
  ASSERT_EQ(queue.put("/q/a", &data, 1, 2, 0, false, true), 0u);
  ASSERT_EQ(queue.put("*MBR0", nullptr, 1, 2, 0, false, true), 0u);
  ASSERT_EQ(queue.waiting(), 2u);
  std::atomic<bool> putDone{false};
  std::thread putter([&] {
    EXPECT_EQ(queue.put("/q/b", &data, 1, 2, 0, false, true), 0u);
    putDone = true;
  });
  ScanObject first, second;
  u64 s1 = 0, s2 = 0;
  ASSERT_EQ(queue.take(first, 1000, s1), JobQueue::Take::Object);
  putter.join();
  EXPECT_TRUE(putDone);
  ASSERT_EQ(queue.take(second, 1000, s2), JobQueue::Take::Object);
  EXPECT_STREQ(second.name, "*MBR0");
  EXPECT_EQ(queue.lastTaken(), "*MBR0");

  // The second object waits for the first one only.
  std::atomic<bool> released{false};
  std::thread container([&] {
    queue.waitEarlier(s2);
    released = true;
  });
  queue.finished(s1);
  container.join();
  EXPECT_TRUE(released);
  queue.finished(s2);

  // A repeated master boot record is dropped: nothing more waits than before.
  EXPECT_EQ(queue.put("*MBR0", nullptr, 1, 2, 0, false, true), 0u);
  EXPECT_EQ(queue.waiting(), 1u);
  EXPECT_EQ(queue.puts(), 3u);
  ASSERT_EQ(queue.put("/q/c", &data, 1, 2, 0, false, true), 0u);

  std::thread blocked([&] { EXPECT_EQ(queue.put("/q/d", &data, 1, 2, 0, false, true), 1223u); });
  queue.cancel();
  blocked.join();
  ScanObject rest;
  EXPECT_EQ(queue.take(rest, 1000, s1), JobQueue::Take::Cancelled);
}

}  // namespace
