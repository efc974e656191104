/*
 * Tests the suite's thread layer: starting threads by kind, stopping them, finding stale ones, and
 * the plain threads that have no kind. Small procedures stand in for real work: one loops until
 * its run flag clears, one counts its calls, and others let an exception escape. The registry of
 * running threads, the live counts and the clock are shared by the process, so each test that
 * starts registered threads ends or waits for them before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/qncore.h"
#include "core/tests/scratch_dir.h"
#include "platform/win/win_error.h"

namespace qn {
// Declared by hand here, so the signature must match the definition in the core.
size_t threadRegistrySize();
}

namespace {

using namespace std::chrono_literals;

// Polls the run flag, so it ends within about a millisecond of the flag being cleared.
u32 runUntilStopped(SThreadStart* s) {
  while (s->run->load()) std::this_thread::sleep_for(1ms);
  return 7;
}

// The counter is a local of the calling test, which must therefore wait for the thread before it
// returns.
u32 returnsAtOnce(SThreadStart* s) {
  static_cast<std::atomic<int>*>(s->parameter)->fetch_add(1);
  return 3;
}

u32 throws(SThreadStart*) { throw std::runtime_error("escaped"); }

void waitEnded(QNTHREAD h) { ASSERT_EQ(plat::waitThread(h, 60000), plat::kWaitObject0); }

TEST(Threads, BadKindOrProcedureGives87AndStartsNothing) {
  // The value 0x3 joins two bits, and a start needs exactly one known kind. The last entry has a
  // valid kind and fails on its null procedure alone.
  struct {
    u32 kind;
    ThreadProc proc;
  } cases[] = {{0x2, runUntilStopped},
               {0x800, runUntilStopped},
               {0, runUntilStopped},
               {0x3, runUntilStopped},
               {THREAD_KIND_CHECK_EXIT, nullptr}};
  for (auto& c : cases) {
    plat::setLastError(0);
    EXPECT_EQ(tBeginThread(c.proc, c.kind, nullptr, 0, 0), 0u) << c.kind;
    EXPECT_EQ(plat::getLastError(), plat::kErrInvalidParameter) << c.kind;
  }
  EXPECT_EQ(qn::threadRegistrySize(), 0u);
  // Started at 1 so that the zeros below must have been written by the call.
  u32 running = 1, stale = 1;
  EXPECT_EQ(tCheckThreads(&running, &stale), 0u);
  EXPECT_EQ(running, 0u);
  EXPECT_EQ(stale, 0u);
}

TEST(Threads, StartStopAndLogLines) {
  qntest::ScratchDir dir;
  // Sends the start and stop lines to LastInit.log in the scratch folder. The log is closed before
  // it is read back below.
  qn::initLogOpen(dir.path(), "", true);
  QNTHREAD a =
      tBeginThread(runUntilStopped, THREAD_KIND_STANDARD_SCAN, nullptr, 0, THREAD_FLAG_WAIT_START);
  QNTHREAD b = tBeginThread(throws, THREAD_KIND_STANDARD_SCAN_2, nullptr, 0, 0);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(plat::getLastError(), 0u);
  waitEnded(b);
  u32 code = 99;
  ASSERT_TRUE(plat::threadExitCode(b, code));
  EXPECT_EQ(code, 0u);  // the escaping exception ends the thread normally

  u32 running = 0, stale = 0;
  tCheckThreads(&running, &stale);
  EXPECT_EQ(running, THREAD_KIND_STANDARD_SCAN);
  EXPECT_EQ(ThreadKindTable[0].live.load(), 1u);

  // tEndThread zeroes the handle it is given, so a copy is needed to wait on the thread
  // afterwards.
  QNTHREAD copy = a;
  EXPECT_EQ(tEndThread(&a, 5000), 0u);
  EXPECT_EQ(a, 0u);
  waitEnded(copy);
  EXPECT_EQ(ThreadKindTable[0].live.load(), 0u);
  // Ending a thread that is gone returns at once.
  QNTHREAD again = copy;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(tEndThread(&again, 5000), 0u);
  EXPECT_EQ(again, 0u);
  // Far below the 5000 ms limit, which shows that no waiting took place.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  QNTHREAD none = 0;
  EXPECT_EQ(tEndThread(&none, 100), 0u);
  EXPECT_EQ(tEndThread(nullptr, 100), 0u);
  qnscfgCloseInitFile();

  std::string log = qntest::readFile(dir / "LastInit.log");
  // Both kinds share one display name in the log, so each line must occur twice: once for the
  // stopped thread and once for the one that threw.
  for (const char* line : {"Thread Standard Scanning Thread started with ID ",
                           "Thread Standard Scanning Thread stopped with ID "}) {
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << line;
    EXPECT_NE(log.find(line, first + 1), std::string::npos) << "both kinds log " << line;
  }
  EXPECT_EQ(log.find("EXCEPTION"), std::string::npos);
  EXPECT_EQ(qn::threadRegistrySize(), 0u);
}

// Atomic because the clock may be read on other threads while the test moves it.
std::atomic<u32> gFakeNow{100000};
u32 fakeClock() { return gFakeNow.load(); }

TEST(Threads, WatchedThreadTurnsStaleAfter3000Seconds) {
  qn::setThreadClock(fakeClock);
  gFakeNow = 100000;
  QNTHREAD watched = tBeginThread(runUntilStopped, THREAD_KIND_MESSAGES_INPUT, nullptr, 0,
                                  THREAD_FLAG_WATCHED | THREAD_FLAG_WAIT_START);
  QNTHREAD plain = tBeginThread(runUntilStopped, THREAD_KIND_MESSAGES_OUTPUT, nullptr, 0,
                                THREAD_FLAG_WAIT_START);
  ASSERT_NE(watched, 0u);
  ASSERT_NE(plain, 0u);
  // Both threads start at 100000. An age of exactly 3000 is still fine and 3001 is stale, and that
  // applies just to the thread started with the watched flag.
  struct {
    u32 now;
    u32 stale;
  } steps[] = {{100000, 0}, {103000, 0}, {103001, THREAD_KIND_MESSAGES_INPUT}};
  for (auto& s : steps) {
    gFakeNow = s.now;
    u32 running = 0, stale = 0;
    tCheckThreads(&running, &stale);
    EXPECT_EQ(running, THREAD_KIND_MESSAGES_INPUT | THREAD_KIND_MESSAGES_OUTPUT) << s.now;
    EXPECT_EQ(stale, s.stale) << s.now;
  }
  tEndThread(&watched, 5000);
  tEndThread(&plain, 5000);
  // Removes the fake clock, which would otherwise stay in force for later tests.
  qn::setThreadClock(nullptr);
}

TEST(Threads, SuspendedThreadWaitsForResume) {
  std::atomic<int> calls{0};
  // Both flags together must not block: the call returns although the procedure has not run yet.
  QNTHREAD h = tBeginThread(returnsAtOnce, THREAD_KIND_TEST_FILES, &calls, 0,
                            THREAD_FLAG_SUSPENDED | THREAD_FLAG_WAIT_START);
  ASSERT_NE(h, 0u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.load(), 0);
  plat::resumeThread(h);
  waitEnded(h);
  EXPECT_EQ(calls.load(), 1);
  u32 code = 0;
  ASSERT_TRUE(plat::threadExitCode(h, code));
  EXPECT_EQ(code, 3u);
}

TEST(Threads, ThousandShortThreadsLeaveNoRecord) {
  std::atomic<int> calls{0};
  std::vector<QNTHREAD> handles;
  for (int i = 0; i < 1000; ++i) {
    QNTHREAD h = tBeginThread(returnsAtOnce, THREAD_KIND_FIND_FILES, &calls, 0, 0);
    ASSERT_NE(h, 0u) << i;
    handles.push_back(h);
  }
  for (QNTHREAD h : handles) waitEnded(h);
  EXPECT_EQ(calls.load(), 1000);
  // The handles are still open here, so a record goes away when its thread ends and not when its
  // handle is closed.
  EXPECT_EQ(qn::threadRegistrySize(), 0u);
  u32 running = 1, stale = 1;
  tCheckThreads(&running, &stale);
  EXPECT_EQ(running, 0u);
  for (QNTHREAD h : handles) plat::closeThreadHandle(h);
}

u32 plainProc(void* p) {
  // Throws a plain int, so the thread layer must also catch what does not derive from
  // std::exception. The exit code is then 0.
  if (!p) throw 1;
  static_cast<std::atomic<int>*>(p)->store(42);
  return 5;
}

TEST(Threads, PlainThreads) {
  plat::setLastError(0);
  EXPECT_EQ(aBeginThread(nullptr, nullptr, 0, 0), 0u);
  EXPECT_EQ(plat::getLastError(), plat::kErrInvalidParameter);

  std::atomic<int> seen{0};
  struct {
    void* param;
    u32 flags;
    u32 code;
  } cases[] = {{&seen, 0, 5}, {nullptr, 0, 0}, {&seen, THREAD_FLAG_SUSPENDED, 5}};
  for (auto& c : cases) {
    QNTHREAD h = aBeginThread(plainProc, c.param, 0, c.flags);
    ASSERT_NE(h, 0u);
    if (c.flags & THREAD_FLAG_SUSPENDED) {
      // A timeout shows that the thread is still held; it can end only after the resume below.
      EXPECT_EQ(plat::waitThread(h, 50), plat::kWaitTimeout);
      plat::resumeThread(h);
    }
    waitEnded(h);
    u32 code = 99;
    ASSERT_TRUE(plat::threadExitCode(h, code));
    EXPECT_EQ(code, c.code);
    plat::closeThreadHandle(h);
  }
  EXPECT_EQ(seen.load(), 42);
}

TEST(Threads, DuplicateString) {
  char* d = DuplicateString("", 3);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[0], 0);
  std::free(d);
  // A count of 0 still copies the whole text. The copy belongs to the caller, who releases it with
  // free.
  d = DuplicateString("abc", 0);
  EXPECT_STREQ(d, "abc");
  std::free(d);
  EXPECT_EQ(DuplicateString(nullptr, 5), nullptr);
}

}  // namespace
