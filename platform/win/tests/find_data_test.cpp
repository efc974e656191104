#include "platform/win/find_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

  ASSERT_EQ(plat::findFileData((dir.path() + "/").c_str(), d), 0u);
  EXPECT_EQ(d.attributes, plat::kFileAttributeDirectory);
  EXPECT_EQ(d.size(), 0u);

  EXPECT_EQ(plat::fileAttributes(dir.file(".hidden").c_str()), plat::kFileAttributeArchive |
                                                                   plat::kFileAttributeHidden |
                                                                   plat::kFileAttributeReadOnly);
  EXPECT_EQ(plat::findFileData(dir.file("none").c_str(), d), plat::kErrFileNotFound);
  EXPECT_EQ(plat::getLastError(), plat::kErrFileNotFound);
  EXPECT_EQ(plat::fileAttributes(dir.file("none").c_str()), plat::kInvalidFileAttributes);
  EXPECT_EQ(plat::fileAttributes(""), plat::kInvalidFileAttributes);
}

TEST(FindData, FileTimeEpoch) {
  EXPECT_EQ(plat::fileTimeFromUnix(0, 0).value(), 116444736000000000ull);
  EXPECT_EQ(plat::fileTimeFromUnix(1, 500).value(), 116444736000000000ull + 10000000 + 5);
}

}  // namespace
