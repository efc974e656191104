#include "platform/win/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/win/tests/test_support.h"

namespace {

TEST(File, CreateNewOnlyInsideItsFolder) {
  plat_test::TempDir dir;
  plat_test::writeText(dir.file("taken"), "old");
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("link").c_str()), 0);
  plat::File f;
  EXPECT_EQ(f.createNewIn(dir.path(), "taken", 0640), 80u);
  EXPECT_EQ(f.createNewIn(dir.path(), "link", 0640), 80u);  // never through a link
  for (const char* bad : {"", ".", "..", "a/b", "../x"})
    EXPECT_EQ(f.createNewIn(dir.path(), bad, 0640), 123u) << bad;
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
  EXPECT_EQ(plat_test::readText(dir.file("taken")), "old");

  ASSERT_EQ(f.createNewIn(dir.path(), "new", 0640), 0u);
  ASSERT_EQ(f.write("hello", 5), 0u);
  f.close();
  EXPECT_EQ(plat_test::readText(dir.file("new")), "hello");
}

TEST(File, ReadsExactlyOrReportsAShortFile) {
  plat_test::TempDir dir;
  plat_test::writeText(dir.file("f"), "0123456789");
  plat::File f;
  ASSERT_EQ(f.openExisting(dir.file("f"), false), 0u);
  u64 size = 0;
  bool regular = false;
  ASSERT_EQ(f.status(size, regular), 0u);
  EXPECT_EQ(size, 10u);
  EXPECT_TRUE(regular);
  char buf[8] = {};
  ASSERT_EQ(f.readAt(2, buf, 4), 0u);
  EXPECT_EQ(std::string(buf, 4), "2345");
  EXPECT_EQ(f.readAt(8, buf, 4), 30u);
  EXPECT_EQ(f.openExisting(dir.file("none"), false), 2u);
  EXPECT_FALSE(f.isOpen());
}

// Only a regular file is opened: a pipe, a device or a folder a name leads to (through a link
// too) is turned away without being opened at all, so that no open of theirs acts.
TEST(File, OpensNothingButARegularFile) {
  plat_test::TempDir dir;
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(pipe.c_str(), dir.file("link").c_str()), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, pipe.c_str(), IN_OPEN), 0);
  plat::File f;
  for (const std::string& name : {pipe, dir.file("link"), std::string("/dev/null"), dir.path()})
    for (const bool writable : {false, true}) {
      EXPECT_EQ(f.openExisting(name, writable), writable && name == dir.path() ? 267u : 5u) << name;
      EXPECT_FALSE(f.isOpen());
    }
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the pipe was opened";
  ::close(watch);
}

// A name reopenName() gave reaches the open file even once its name leads elsewhere, and closing
// what it opened leaves that file open; other names (and digits the kernel would not take) are
// opened as paths.
TEST(File, OpensForReadingTheFileANameOfItsDescriptorStandsFor) {
  plat_test::TempDir dir;
  plat_test::writeText(dir.file("f"), "first");
  plat::File held;
  ASSERT_EQ(held.openExisting(dir.file("f"), false), 0u);
  ASSERT_EQ(::unlink(dir.file("f").c_str()), 0);
  plat_test::writeText(dir.file("f"), "second");
  char buf[8] = {};
  plat::File again;
  ASSERT_EQ(again.openForReading(held.reopenName()), 0u);
  EXPECT_EQ(again.readOnce(0, buf, sizeof buf), 5u);
  EXPECT_EQ(std::string(buf, 5), "first");
  again.close();
  EXPECT_EQ(held.readOnce(0, buf, sizeof buf), 5u) << "the first descriptor stays open";
  ASSERT_EQ(again.openForReading(dir.file("f")), 0u);
  EXPECT_EQ(again.readOnce(0, buf, sizeof buf), 6u);
  EXPECT_EQ(std::string(buf, 6), "second");
  EXPECT_EQ(again.readOnce(6, buf, sizeof buf), 0u);
  for (const std::string& odd : {std::string("/proc/self/fd/0") + std::to_string(held.fd()),
                                 std::string("/proc/self/fd/") + std::to_string(held.fd()) + "x"})
    EXPECT_NE(again.openForReading(odd), 0u) << odd;
}

// Bytes held for a descriptor answer that thread's reads of it, through any File over it and the
// name of the descriptor, and its size; other threads, and this one once they are let go, read the
// file.
TEST(File, HeldBytesAnswerTheHoldingThreadsReadsOfThatDescriptorOnly) {
  plat_test::TempDir dir;
  plat_test::writeText(dir.file("f"), "on disk, longer");
  plat_test::writeText(dir.file("g"), "other");
  plat::File file, other;
  ASSERT_EQ(file.openExisting(dir.file("f"), false), 0u);
  ASSERT_EQ(other.openExisting(dir.file("g"), false), 0u);
  char buf[32] = {};
  {
    const std::string held = "held";
    plat::HeldFileBytes bytes(file.fd(), held.data(), held.size());
    plat::File named;
    ASSERT_EQ(named.openForReading(file.reopenName()), 0u);
    for (const plat::File* f : {&file, &named}) {
      EXPECT_EQ(f->size(), 4u);
      EXPECT_EQ(f->readOnce(0, buf, sizeof buf), 4u);
      EXPECT_EQ(std::string(buf, 4), "held");
      EXPECT_EQ(f->readSome(2, buf, sizeof buf), 2u);
      EXPECT_EQ(std::string(buf, 2), "ld");
      EXPECT_EQ(f->readOnce(4, buf, sizeof buf), 0u);
      EXPECT_EQ(f->readAt(1, buf, 3), 0u);
      EXPECT_EQ(f->readAt(1, buf, 4), 30u);  // past the held end, as past a file's
      EXPECT_EQ(f->readInMemory(0, buf, sizeof buf, false), 4);
    }
    EXPECT_EQ(other.readOnce(0, buf, sizeof buf), 5u);
    size_t elsewhere = 0;
    std::thread([&] { elsewhere = file.readOnce(0, buf, sizeof buf); }).join();
    EXPECT_EQ(elsewhere, 15u);
    EXPECT_EQ(std::string(buf, 7), "on disk");
  }
  EXPECT_EQ(file.readOnce(0, buf, sizeof buf), 15u);
  EXPECT_EQ(file.size(), 15u);
}

TEST(File, UpdatesInPlaceOneOpenerAtATime) {
  plat_test::TempDir dir;
  plat_test::writeText(dir.file("f"), "0123456789");
  plat::File a, b;
  ASSERT_EQ(a.openForUpdate(dir.file("f")), 0u);
  EXPECT_EQ(b.openForUpdate(dir.file("f")), 32u);
  EXPECT_EQ(b.openForUpdate(dir.path()), 267u);  // a folder
  ASSERT_EQ(a.writeAt(3, "xy", 2), 0u);
  ASSERT_EQ(a.sync(), 0u);
  char buf[16] = {};
  EXPECT_EQ(a.readSome(8, buf, sizeof buf), 2u);
  a.close();
  EXPECT_EQ(plat_test::readText(dir.file("f")), "012xy56789");
  EXPECT_EQ(b.openForUpdate(dir.file("f")), 0u);

  // A borrowed descriptor stays open when the File goes.
  { plat::File borrowed = plat::File::borrow(b.fd()); }
  EXPECT_EQ(b.readSome(0, buf, 3), 3u);
}

TEST(File, CreateForWritingEmptiesButNeverFollowsLinks) {
  plat_test::TempDir dir;
  plat_test::writeText(dir.file("f"), "old content");
  ASSERT_EQ(::symlink(dir.file("f").c_str(), dir.file("link").c_str()), 0);
  plat::File f;
  EXPECT_NE(f.createForWriting(dir.file("link")), 0u);
  ASSERT_EQ(f.createForWriting(dir.file("f")), 0u);
  ASSERT_EQ(f.write("new", 3), 0u);
  f.close();
  EXPECT_EQ(plat_test::readText(dir.file("f")), "new");
}

TEST(File, OnlyTheKernelsOwnLocalFileSystemsCountAsNeverWaitingOnOthers) {
  const struct {
    unsigned long type;
    bool local;
  } cases[] = {
      {EXT4_SUPER_MAGIC, true},
      {TMPFS_MAGIC, true},
      {XFS_SUPER_MAGIC, true},
      {0x65735546ul, false},
      {NFS_SUPER_MAGIC, false},
      {0xFF534D42ul, false},  // fuse, cifs
      {OVERLAYFS_SUPER_MAGIC, false},
      {PROC_SUPER_MAGIC, false},
      {0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::localKernelFileSystem(c.type), c.local) << c.type;
  EXPECT_FALSE(plat::pathOnLocalKernelFileSystems("/proc/self/status"));
  EXPECT_FALSE(plat::pathOnLocalKernelFileSystems("relative/name"));
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(plat::onLocalKernelFileSystem(fd));
  ::close(fd);
}

}  // namespace
