/*
 * Checks how the suite's temp folder is chosen, created and kept private, and how temp file names
 * are reserved in it. The folder rules and the file names are tested directly on scratch folders.
 * The choice between TMP, TEMP and the RW folder is tested in child processes, where changes to
 * the environment and the resolved folders cannot reach the parent.
 */
#include "core/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/folders.h"
#include "platform/win/tests/test_support.h"

namespace {

using plat_test::TempDir;

// Uses lstat so that a link reports its own mode and not its target's. On failure the zeroed
// structure gives mode 0.
mode_t modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

TEST(TempFolder, PrivateFolderRules) {
  TempDir dir;
  std::string d = dir.file("_Quarn32.tm~");
  // Without the create flag a missing folder gives 3 and is not made.
  EXPECT_EQ(qn::ensurePrivateFolder(d, false), 3u);
  EXPECT_EQ(qn::ensurePrivateFolder(d, true), 0u);
  EXPECT_EQ(modeOf(d) & 0777, 0700u);
  ::chmod(d.c_str(), 0777);
  EXPECT_EQ(qn::ensurePrivateFolder(d, false), 0u);  // ours: tightened again
  EXPECT_EQ(modeOf(d) & 0777, 0700u);

  // A link planted under the name is refused, and not followed.
  std::string target = dir.file("elsewhere");
  // The mkdir mode is reduced by the umask, so chmod sets the full 0777 that is compared below.
  ASSERT_EQ(::mkdir(target.c_str(), 0777), 0);
  ::chmod(target.c_str(), 0777);
  std::string link = dir.file("linked");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(qn::ensurePrivateFolder(link, true), 5u);
  // Had the call followed the link, the target would have been tightened to 0700.
  EXPECT_EQ(modeOf(target) & 0777, 0777u);
  std::string file = dir.file("plainfile");
  plat_test::writeText(file, "x");
  EXPECT_EQ(qn::ensurePrivateFolder(file, true), 5u);
}

TEST(TempFolder, NamesAreCreatedExclusivelyAndDistinct) {
  TempDir dir;
  char a[260], b[260];
  ASSERT_EQ(aCreateTempNameEx(a, "orxlong", dir.path().c_str()), 0u);
  ASSERT_EQ(aCreateTempNameEx(b, "orx", dir.path().c_str()), 0u);
  EXPECT_STRNE(a, b);
  std::string na(a);
  EXPECT_EQ(na.rfind(dir.path() + "/orx", 0), 0u);
  EXPECT_EQ(na.substr(na.size() - 4), ".tmp");
  EXPECT_EQ(modeOf(na) & 0777, 0600u);  // reserved by its own file, readable by us only
  EXPECT_NE(aCreateTempNameEx(a, "orx", dir.file("missing").c_str()), 0u);
  // The buffer still held the first name, so a failed call must empty it.
  EXPECT_STREQ(a, "");
  // A prefix with a slash could lead into another folder and is refused.
  EXPECT_EQ(aCreateTempNameEx(a, "a/b", dir.path().c_str()), 87u);
}

TEST(TempFolder, SuiteFolderFromTmpTempOrRw) {
  // The folder's name is fixed once per process, so each case runs in a child of its own.
  TempDir dir;
  // A null leaves the variable unset and "" sets it empty; both make the choice move on, from TMP
  // to TEMP and then to the RW folder.
  struct Case {
    const char* tmp;
    const char* temp;
    std::string want;
  } cases[] = {
      {"A", "B", dir.file("A/_Quarn32.tm~")},
      {nullptr, "B", dir.file("B/_Quarn32.tm~")},
      {"", nullptr, dir.file("rw/_Quarn32.tm~")},
  };
  for (auto& c : cases) {
    EXPECT_TRUE(plat_test::runChildren(1, [&](int) {
      auto set = [&](const char* name, const char* v) {
        v ? ::setenv(name, (dir.path() + "/" + v).c_str(), 1) : ::unsetenv(name);
        // For "" the line above has set the bare folder path, which is replaced here by a truly
        // empty value.
        if (v && !*v) ::setenv(name, "", 1);
      };
      set("TMP", c.tmp);
      set("TEMP", c.temp);
      ::setenv("Quarn32_RWPath", dir.file("rw").c_str(), 1);
      qn::reloadProcessFolders();  // the parent resolved its folders already
      // Creates just the parent, so the suite folder itself is still missing for the first call
      // below.
      std::string parent = c.want.substr(0, c.want.rfind('/'));
      ::mkdir(parent.c_str(), 0755);
      char path[260] = "junk";
      // The path is filled in even when the result is 3, so the caller learns the name of a folder
      // that does not exist yet.
      if (aCreateTempPath(path, false) != 3 || c.want != path) return false;  // named, missing
      if (aCreateTempPath(path, true) != 0 || c.want != path) return false;
      char name[260];
      return aCreateTempName(name, "orx") == 0 && std::string(name).rfind(c.want + "/orx", 0) == 0;
    })) << c.want;
  }
}

}  // namespace
