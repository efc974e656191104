/*
 * Checks that Linux files and folders are described as Windows find data: attributes, sizes, times
 * and names, looked up by path or relative to an open folder's descriptor. Each test works in a
 * temporary folder of its own, or on plain numbers. One FindData is refilled by successive
 * lookups, then partly overwritten by hand and stored as bytes, so the order of calls in a test
 * matters.
 */
#include "platform/win/find_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/byte_order.h"
#include "platform/win/tests/test_support.h"
#include "platform/win/win_error.h"

namespace {

TEST(FindData, FilesFoldersAndErrors) {
  plat_test::TempDir dir;
  plat_test::writeText(dir.file("a.txt"), "12345");
  plat_test::writeText(dir.file(".hidden"), "");
  ::chmod(dir.file(".hidden").c_str(), 0444);

  plat::FindData d{};
  ASSERT_EQ(plat::findFileData(dir.file("a.txt").c_str(), d), 0u);
  EXPECT_EQ(d.attributes, plat::kFileAttributeArchive);
  EXPECT_EQ(d.size(), 5u);
  EXPECT_STREQ(d.fileName, "a.txt");
  EXPECT_NE(d.lastWriteTime.value(), 0u);
  EXPECT_NE(d.creationTime.value(), 0u);

  // The trailing slash must not stop the lookup, and a folder reports size 0 whatever stat gives
  // for it.
  ASSERT_EQ(plat::findFileData((dir.path() + "/").c_str(), d), 0u);
  EXPECT_EQ(d.attributes, plat::kFileAttributeDirectory);
  EXPECT_EQ(d.size(), 0u);

  // Attributes add up: the leading dot gives hidden, mode 0444 with no write bit gives read-only,
  // and archive stays set as for a plain file.
  EXPECT_EQ(plat::fileAttributes(dir.file(".hidden").c_str()), plat::kFileAttributeArchive |
                                                                   plat::kFileAttributeHidden |
                                                                   plat::kFileAttributeReadOnly);
  EXPECT_EQ(plat::findFileData(dir.file("none").c_str(), d), plat::kErrFileNotFound);
  EXPECT_EQ(plat::getLastError(), plat::kErrFileNotFound);
  EXPECT_EQ(plat::fileAttributes(dir.file("none").c_str()), plat::kInvalidFileAttributes);
  EXPECT_EQ(plat::fileAttributes(""), plat::kInvalidFileAttributes);
}

TEST(FindData, EntriesOfAnOpenFolderAndTheWireForm) {
  plat_test::TempDir dir;
  plat_test::writeText(dir.file("a.txt"), "12345");
  ::symlink("a.txt", dir.file("link").c_str());
  ::symlink("gone", dir.file("broken").c_str());
  int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  plat::FindData d{};
  ASSERT_EQ(plat::findFileDataAt(folder, "link", d), 0u);
  EXPECT_EQ(d.size(), 5u);  // the target's
  EXPECT_STREQ(d.fileName, "link");
  EXPECT_EQ(plat::findFileDataAt(folder, "broken", d), plat::kErrFileNotFound);
  // Not following the link makes a dangling one visible; its size is the length of its target
  // text, 4 for "gone".
  ASSERT_EQ(plat::findFileDataAt(folder, "broken", d, /*followLinks=*/false), 0u);
  EXPECT_EQ(d.size(), 4u);  // the link's own
  ::close(folder);

  // Every byte differs within a field, so a swapped byte or a shifted offset shows up in the
  // checks below.
  d.attributes = 0x01020304;
  d.creationTime = {0x11121314, 0x15161718};
  d.lastWriteTime = {0x21222324, 0x25262728};
  d.setSize(0x0000000531323334ull);
  u8 wire[320];
  plat::storeFindData(d, wire);
  EXPECT_EQ(plat::loadLe32(wire + 0), 0x01020304u);
  EXPECT_EQ(plat::loadLe32(wire + 4), 0x11121314u);
  EXPECT_EQ(plat::loadLe32(wire + 8), 0x15161718u);
  EXPECT_EQ(plat::loadLe32(wire + 20), 0x21222324u);
  // The size is stored high half first: 0x0000000531323334 gives 5 at offset 28 and 0x31323334 at
  // offset 32.
  EXPECT_EQ(plat::loadLe32(wire + 28), 5u);
  EXPECT_EQ(plat::loadLe32(wire + 32), 0x31323334u);
  // The name is still the one from the last successful lookup, since only the other fields were
  // overwritten.
  EXPECT_STREQ(reinterpret_cast<const char*>(wire + 44), "broken");
}

TEST(FindData, FileTimeEpoch) {
  EXPECT_EQ(plat::fileTimeFromUnix(0, 0).value(), 116444736000000000ull);
  // File times count 100-nanosecond ticks, so one second adds 10000000 and 500 nanoseconds add 5.
  EXPECT_EQ(plat::fileTimeFromUnix(1, 500).value(), 116444736000000000ull + 10000000 + 5);
}

}  // namespace
