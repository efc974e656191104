/*
 * Passes messages through per-thread queues, first from one thread to another and then within a
 * single thread. getMessage() returns 1 for an ordinary message and 0 for quit, whose wParam
 * carries the exit code.
 */
#include "platform/win/msg_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win/thread.h"
#include "platform/win/win_error.h"

namespace {

TEST(MessageQueue, PostGetQuitAcrossThreads) {
  std::atomic<u32> tid{0};
  std::atomic<int> sum{0};
  std::atomic<int> exitCode{-1};
  std::thread consumer([&] {
    // The queue must exist before tid is published, because the main thread starts posting as soon
    // as it sees a nonzero id.
    plat::ensureMessageQueue();
    tid = plat::currentThreadId();
    plat::ThreadMessage m;
    while (plat::getMessage(m) == 1) sum += static_cast<int>(m.wParam) * static_cast<int>(m.lParam);
    exitCode = static_cast<int>(m.wParam);
    plat::destroyMessageQueue();
  });
  while (!tid) std::this_thread::yield();
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(plat::postThreadMessage(tid, plat::kWmUser, i, 2));
  EXPECT_TRUE(plat::postThreadMessage(tid, plat::kWmQuit, 7, 0));
  consumer.join();
  // Each message adds i * 2, so 1 to 10 give 2 * 55 = 110.
  EXPECT_EQ(sum.load(), 110);
  EXPECT_EQ(exitCode.load(), 7);
  // The queue went with its thread.
  plat::setLastError(0);
  EXPECT_FALSE(plat::postThreadMessage(tid, plat::kWmUser, 0, 0));
  EXPECT_EQ(plat::getLastError(), plat::kErrInvalidThreadId);
}

TEST(MessageQueue, OwnQuitAndTimeout) {
  plat::ThreadMessage m;
  // Running out of time gives -1, distinct from the 0 that means quit.
  EXPECT_EQ(plat::getMessageTimeout(m, 20), -1);
  plat::postThreadMessage(plat::currentThreadId(), plat::kWmUser + 1, 0, 0);
  plat::postQuitMessage(3);
  EXPECT_EQ(plat::getMessage(m), 1);
  EXPECT_EQ(m.message, plat::kWmUser + 1);
  EXPECT_EQ(plat::getMessage(m), 0);
  EXPECT_EQ(m.wParam, 3u);
  plat::destroyMessageQueue();
}

}  // namespace
