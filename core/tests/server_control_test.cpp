#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/qncore.h"
#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(StampFile, NameSizeAndStamp) {
  qntest::ScratchDir dir;
  struct {
    std::string data;
    std::string stamp;
  } cases[] = {{dir / "orx32s.dat", dir / "orx32s.tm"},
               {dir / "noext", dir / "noext.tm"},
               {dir / "a.b.dat", dir / "a.b.tm"}};
  for (auto& c : cases) EXPECT_EQ(qn::stampFileName(c.data), c.stamp);

  const time_t when = 0x12345678;
  ASSERT_EQ(orxCreateStampFile((dir / "file.dat").c_str(), &when), 0u);
  const std::string stamp = qntest::readFile(dir / "file.tm");
  ASSERT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp.substr(16), std::string("\x78\x56\x34\x12", 4));
  EXPECT_EQ(aCheckDataFileValidity((dir / "file.tm").c_str()), 0u);
  const time_t before = time(nullptr);
  ASSERT_EQ(orxCreateStampFile((dir / "file.dat").c_str(), nullptr), 0u);
  const std::string now = qntest::readFile(dir / "file.tm");
  u32 t = 0;
  for (int i = 0; i < 4; ++i) t |= static_cast<u32>(static_cast<u8>(now[16 + i])) << (8 * i);
  EXPECT_GE(t, static_cast<u32>(before));
  EXPECT_EQ(orxCreateStampFile((dir / "no/such/file.dat").c_str(), nullptr) != 0, true);
}

std::atomic<u32> gNow{1000};
std::atomic<int> gCallbacks{0};
std::atomic<int> gHandled{0};

TEST(IdleLoop, CallbackAtMostEveryPeriodAndQuitEndsTheLoop) {
  qn::ServerControlTimings t;
  t.now = [] { return gNow.load(); };
  t.idlePauseMs = 20;
  qn::setServerControlTimings(&t);
  std::atomic<u32> loopThread{0};
  std::atomic<u32> result{99};
  std::thread loop([&] {
    plat::ensureMessageQueue();
    loopThread = plat::currentThreadId();
    QnMessageWindow window{[](void*, const plat::ThreadMessage& m) {
                             if (m.message == plat::kWmUser) ++gHandled;
                           },
                           nullptr};
    result = orxEnterIdleLoop([] { ++gCallbacks; }, &window);
    plat::destroyMessageQueue();
  });
  while (!loopThread) std::this_thread::yield();
  // The idle thread runs at the lowest priority: on a loaded machine it may wait long for its turn.
  auto waitFor = [](int n) {
    qn::test::pollUntil([&] { return gCallbacks.load() >= n; }, qn::test::kWaitDeadline);
    return gCallbacks.load();
  };
  // The first pass runs the callback (never run before); then nothing until 15 s have passed.
  EXPECT_EQ(waitFor(1), 1);
  gNow = 1014;
  std::this_thread::sleep_for(200ms);  // several idle passes
  EXPECT_EQ(gCallbacks.load(), 1);
  gNow = 1015;
  EXPECT_EQ(waitFor(2), 2);
  // Work postpones the callback. The clock never passes a due time before the work is marked:
  // the idle thread may look at any moment.
  gNow = 1029;
  orxWorkBit();
  gNow = 1043;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gCallbacks.load(), 2);
  gNow = 1044;
  EXPECT_EQ(waitFor(3), 3);

  u32 running = 0, stale = 0;
  tCheckThreads(&running, &stale);
  EXPECT_TRUE(running & THREAD_KIND_IDLE_PROCESSING);
  plat::postThreadMessage(loopThread, plat::kWmUser, 0, 0);
  plat::postThreadMessage(loopThread, plat::kWmQuit, 0, 0);
  loop.join();
  EXPECT_EQ(result.load(), 0u);
  EXPECT_EQ(gHandled.load(), 1);
  tCheckThreads(&running, &stale);
  EXPECT_FALSE(running & THREAD_KIND_IDLE_PROCESSING);
  qn::setServerControlTimings(nullptr);
}

}  // namespace
