// QnShared's root storage (a private folder tree of safe names) and the client flags word.
#include "outside/shared/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "outside/shared/qnshared.h"
#include "outside/shared/tests/private_env.h"

namespace fs = std::filesystem;

namespace {

// Checks the storage tree on a real file system, and two small functions without one. The fixture
// points the program's folders and hives into a new temporary folder before any storage call, so
// the user's own storage is never touched. The root storage then appears as cfg/storage, beside
// the private user hive, where the test can inspect and alter it directly.
class RootStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array, because mkdtemp writes the final name over the X characters.
    char tmpl[] = "/tmp/qn_storageXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    qn::shared::testing::enterPrivateEnvironment(root_);
  }
  void TearDown() override {
    qn::shared::testing::leavePrivateEnvironment();
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(RootStorage, AFolderTreeOnlyItsUserMayEnter) {
  QnStorage* root = nullptr;
  ASSERT_EQ(comGetRootStorage(&root), 0u);
  const fs::path folder = root_ / "cfg" / "storage";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  QnStorage* users = nullptr;
  EXPECT_EQ(comOpenStorage(root, "Users", false, &users), 2u);
  ASSERT_EQ(comOpenStorage(root, "Users", true, &users), 0u);
  QnStorage* child = nullptr;
  // Made before "a", so the sorted list below cannot be mere creation order.
  ASSERT_EQ(comOpenStorage(users, "b", true, &child), 0u);
  comCloseStorage(child);
  ASSERT_EQ(comOpenStorage(users, "a", true, &child), 0u);
  comCloseStorage(child);
  std::vector<std::string> names;
  ASSERT_EQ(comEnumElements(users, &names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

  // child still holds an old pointer here, so the null check shows that a refused name clears it.
  for (const char* bad : {"", ".", "..", "a/b", "../cfg"}) {
    EXPECT_EQ(comOpenStorage(users, bad, true, &child), 123u) << bad;
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(comDestroyElement(users, bad), 123u) << bad;
  }
  // One byte over the 255 limit.
  EXPECT_EQ(comOpenStorage(users, std::string(256, 'n').c_str(), true, &child), 123u);

  // Destroying a link takes the link away, never what it points to.
  fs::create_directories(root_ / "elsewhere");
  std::ofstream(root_ / "elsewhere" / "keep") << "x";
  fs::create_directory_symlink(root_ / "elsewhere", folder / "Users" / "link");
  EXPECT_EQ(comOpenStorage(users, "link", false, &child), 2u) << "a link is no storage";
  EXPECT_EQ(comDestroyElement(users, "link"), 0u);
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "keep"));
  EXPECT_EQ(comDestroyElement(users, "a"), 0u);
  EXPECT_EQ(comDestroyElement(users, "a"), 2u);
  ASSERT_EQ(comEnumElements(users, &names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"b"}));
  comCloseStorage(users);
  comFreeRootStorage(root);

  // A root others may enter is not used.
  fs::permissions(folder, fs::perms(0755));
  // root still holds the freed pointer; the refusal must overwrite it with null.
  EXPECT_EQ(comGetRootStorage(&root), 5u);
  EXPECT_EQ(root, nullptr);
}

TEST(SettingsSection, NamesTheUserAndDomainWithPlainCharactersOnly) {
  EXPECT_EQ(qn::shared::settingsSection("ann", "ACME"), "ann_ACME");
  // The bracket, the newline and the space each become '_'. A bracket or newline left in would
  // break the section's header line in the INI file.
  EXPECT_EQ(qn::shared::settingsSection("a]n\nn", "x y"), "a_n_n_x_y");
}

TEST(ClientFlags, SetThenCleared) {
  // The word persists between calls: the first argument is set, then the second cleared, and the
  // new word returned. This expects it to start at 0, and the last call clears all 32 bits again.
  EXPECT_EQ(comModifyClientFlags(COM_HANDING_OVER | COM_CLOSING, 0),
            COM_HANDING_OVER | COM_CLOSING);
  EXPECT_EQ(comModifyClientFlags(0x1, COM_CLOSING), COM_HANDING_OVER | 0x1);
  EXPECT_EQ(comModifyClientFlags(0, 0xFFFFFFFF), 0u);
}

}  // namespace
