#include "platform/win/guarded_mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/win/tests/test_support.h"

namespace {

class Fd {
 public:
  explicit Fd(const std::string& path, int flags) : fd_(::open(path.c_str(), flags)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

TEST(GuardedMapping, FileCutWhileMappedReadsZerosAndReportsIt) {
  plat_test::TempDir dir;
  const long page = sysconf(_SC_PAGESIZE);
  const std::string path = dir.file("f");
  plat_test::writeText(path, std::string(4 * page, 'x'));
  Fd fd(path, O_RDWR);
  plat::GuardedMapping m;
  ASSERT_EQ(m.map(fd.get(), 4 * page, false), 0u);
  EXPECT_EQ(m.data()[2 * page], 'x');
  EXPECT_FALSE(m.faulted());
  ASSERT_EQ(::ftruncate(fd.get(), page), 0);
  EXPECT_EQ(m.data()[0], 'x');
  // The first fault covers its page and every later one; a page between the cut and it
  // faults on its own.
  for (const long at : {2 * page + 5, 4 * page - 1, 3 * page, page + 1}) {
    volatile u8 beyond = m.data()[at];
    EXPECT_EQ(beyond, 0) << at;
  }
  EXPECT_EQ(m.data()[page - 1], 'x');
  EXPECT_TRUE(m.faulted());
  m.unmap();
  EXPECT_FALSE(m.faulted());

  // A writable mapping of the same file: writes past the cut go nowhere and the file keeps its
  // size.
  ASSERT_EQ(::ftruncate(fd.get(), 2 * page), 0);
  ASSERT_EQ(m.map(fd.get(), 2 * page, true), 0u);
  m.writableData()[0] = 'y';
  ASSERT_EQ(::ftruncate(fd.get(), page / 2), 0);
  m.writableData()[page + 1] = 'z';
  EXPECT_TRUE(m.faulted());
  m.unmap();
  EXPECT_EQ(plat_test::readText(path), "y" + std::string(page / 2 - 1, 'x'));
}

TEST(GuardedMapping, SizeZeroAndManyMappings) {
  plat_test::TempDir dir;
  plat_test::writeText(dir.file("f"), "abc");
  Fd fd(dir.file("f"), O_RDONLY);
  plat::GuardedMapping empty;
  EXPECT_EQ(empty.map(fd.get(), 0, false), 87u);
  std::vector<plat::GuardedMapping> maps(64);
  for (auto& m : maps) ASSERT_EQ(m.map(fd.get(), 3, false), 0u);
  for (auto& m : maps) EXPECT_EQ(m.data()[2], 'c');
}

TEST(GuardedMappingDeathTest, OtherBusErrorsStillEndTheProcess) {
  plat_test::TempDir dir;
  plat_test::writeText(dir.file("f"), "abc");
  Fd fd(dir.file("f"), O_RDONLY);
  plat::GuardedMapping m;
  ASSERT_EQ(m.map(fd.get(), 3, false), 0u);  // the handler is installed
  EXPECT_DEATH(raise(SIGBUS), "");
}

}  // namespace
