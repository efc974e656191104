// Pooled threads: a body runs on a kernel thread an earlier body ended on, each with a handle of
// its own, and always with its caller's nice value, also in a forked child.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>

#include "child_process.h"
#include "platform/win/thread.h"

namespace {

struct Ran {
  u32 tid = 0;
  int nice = 0;
};

int niceOf(u32 tid) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }

// Runs a pooled body to its end; what it saw of its thread.
Ran runPooled(u32 code = 0, int raiseNiceBy = 0) {
  Ran ran;
  const plat::ThreadHandle h = plat::createPooledThread(
      [&ran, code, raiseNiceBy] {
        ran.tid = static_cast<u32>(::syscall(SYS_gettid));
        ran.nice = niceOf(ran.tid);
        if (raiseNiceBy)
          ::setpriority(PRIO_PROCESS, static_cast<id_t>(ran.tid), ran.nice + raiseNiceBy);
        return code;
      },
      false);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(plat::waitThread(h, plat::kInfinite), plat::kWaitObject0);
  u32 exit = 0;
  EXPECT_TRUE(plat::threadExitCode(h, exit));
  EXPECT_EQ(exit, code);
  plat::closeThreadHandle(h);
  return ran;
}

// A thread goes back to the pool just after its body's end is seen, so reuse is waited for.
template <class Body>
bool untilReused(Body body) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline)
    if (body()) return true;
  return false;
}

TEST(PooledThread, RunsOnAThreadAnEarlierBodyEndedOnWithItsOwnHandleAndExitCode) {
  std::set<u32> seen;
  u32 code = 1;
  EXPECT_TRUE(untilReused([&] {
    const Ran ran = runPooled(++code);
    return !seen.insert(ran.tid).second;
  }));
  const u32 own = static_cast<u32>(::syscall(SYS_gettid));
  EXPECT_EQ(seen.count(own), 0u);

  // A handle keeps its own body's end once its thread runs another.
  std::atomic<bool> release{false};
  const plat::ThreadHandle first = plat::createPooledThread([] { return 41u; }, false);
  ASSERT_EQ(plat::waitThread(first, plat::kInfinite), plat::kWaitObject0);
  const plat::ThreadHandle second = plat::createPooledThread(
      [&release] {
        while (!release) std::this_thread::yield();
        return 42u;
      },
      false);
  EXPECT_NE(first, second);
  u32 exit = 0;
  EXPECT_TRUE(plat::threadExitCode(first, exit));
  EXPECT_EQ(exit, 41u);
  EXPECT_EQ(plat::waitThread(second, 10), plat::kWaitTimeout);
  release = true;
  EXPECT_EQ(plat::waitThread(second, plat::kInfinite), plat::kWaitObject0);
  EXPECT_TRUE(plat::threadExitCode(second, exit));
  EXPECT_EQ(exit, 42u);
  plat::closeThreadHandle(first);
  plat::closeThreadHandle(second);
}

TEST(PooledThread, EveryBodyStartsWithItsCallersNiceValue) {
  const int mine = niceOf(static_cast<u32>(::syscall(SYS_gettid)));
  if (mine > 15) GTEST_SKIP() << "no room to lower the priority";
  // A body that lowers its thread's priority; later bodies may land on that thread (when the pool
  // can give the priority back) or not, but none may start with it.
  const Ran lowered = runPooled(0, 3);
  EXPECT_EQ(lowered.nice, mine);
  int runs = 0;
  bool onLowered = false;
  untilReused([&] {
    const Ran ran = runPooled();
    EXPECT_EQ(ran.nice, mine) << "on " << ran.tid;
    onLowered = onLowered || ran.tid == lowered.tid;
    return onLowered || ++runs == 50;
  });
}

TEST(PooledThread, AForkedChildStartsBodiesThoughItsParentHasThreadsWaiting) {
  runPooled();
  runPooled();  // at least one thread of this process waits in the pool now
  qn_test::Child child([](qn_test::Child&) {
    std::atomic<bool> ran{false};
    const plat::ThreadHandle h = plat::createPooledThread(
        [&ran] {
          ran = true;
          return 0u;
        },
        false);
    return h && plat::waitThread(h, 20000) == plat::kWaitObject0 && ran ? 0 : 1;
  });
  EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace
