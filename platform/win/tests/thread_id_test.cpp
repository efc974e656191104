// The thread id is the kernel's, in every thread, and a forked child does not keep its parent's.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "child_process.h"
#include "platform/win/thread.h"

namespace {

u32 kernelId() { return static_cast<u32>(::syscall(SYS_gettid)); }

TEST(ThreadId, IsTheKernelsIdInEachThreadAndInAForkedChild) {
  const u32 mine = plat::currentThreadId();
  EXPECT_EQ(mine, kernelId());
  EXPECT_EQ(plat::currentThreadId(), mine);
  u32 other = 0, otherKernel = 0;
  std::thread([&] {
    other = plat::currentThreadId();
    otherKernel = kernelId();
  }).join();
  EXPECT_EQ(other, otherKernel);
  EXPECT_NE(other, mine);

  qn_test::Child child([&](qn_test::Child&) {
    return plat::currentThreadId() == kernelId() && plat::currentThreadId() != mine ? 0 : 1;
  });
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  child.pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
