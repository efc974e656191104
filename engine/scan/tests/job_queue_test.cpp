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

// One walker and four scan threads with short waits: every object put is taken exactly once,
// the queue never holds more than its limit, and every taker learns of the end of the walk.
TEST_F(JobQueueTest, ProducerAndConsumersLoseNothing) {
  constexpr size_t kLimit = 16;
  constexpr int kObjects = 20000;
  CBasicFiles files(false, nullptr);
  JobQueue queue(files, kLimit);
  std::atomic<size_t> mostWaiting{0};
  std::thread walker([&] {
    const plat::FindData data = fileData();
    for (int i = 0; i < kObjects; ++i) {
      const std::string name = "/stress/" + std::to_string(i);
      ASSERT_EQ(queue.put(name.c_str(), &data, 1, 2, 0, false, true), 0u);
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
  EXPECT_LE(mostWaiting.load(), kLimit);
  EXPECT_EQ(queue.puts(), static_cast<u64>(kObjects));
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
