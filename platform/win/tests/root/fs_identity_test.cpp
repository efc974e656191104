// A thread's file-system identity: what it can open inside a scope, and that other threads, the
// nested process identity and the end of the scope are not touched by it.
#include "platform/win/fs_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "platform/win/profile.h"
#include "platform/win/thread.h"

namespace {

namespace fs = std::filesystem;

bool canRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

class FsIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!plat::fsIdentityChangeable()) GTEST_SKIP() << "needs root to take other identities";
    char tmpl[] = "/tmp/qn_fsidXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    secret_ = dir_ + "/secret";
    std::ofstream(secret_) << "root only";
    ::chmod(secret_.c_str(), 0600);
    shared_ = dir_ + "/group";
    std::ofstream(shared_) << "group readable";
    ASSERT_EQ(::chown(shared_.c_str(), 0, kGroup), 0);
    ::chmod(shared_.c_str(), 0640);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  static constexpr u32 kUser = 61001, kGroup = 61010;
  std::string dir_, secret_, shared_;
};

TEST_F(FsIdentityTest, ThreadTakesTheIdentityAndGivesItBack) {
  const plat::FsIdentity user{kUser, kUser, {}}, member{kUser, kUser, {kGroup}};
  struct Case {
    const plat::FsIdentity* id;
    bool secret, shared;
  } cases[] = {{&user, false, false}, {&member, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id->groups.size());
    std::latch inScope(1), checked(1);
    bool secret = true, shared = true, inherited = true, nested = false, after = false;
    std::thread t([&] {
      {
        plat::FsIdentityScope as(*c.id);
        ASSERT_TRUE(as.ok());
        secret = canRead(secret_);
        shared = canRead(shared_);
        std::thread([&] { inherited = canRead(secret_); }).join();
        {
          plat::FsIdentityScope own(std::nullopt);
          nested = canRead(secret_);
        }
        EXPECT_EQ(canRead(secret_), secret);  // the nested scope gave the user's back
        inScope.count_down();
        checked.wait();
      }
      after = canRead(secret_);
    });
    inScope.wait();
    EXPECT_TRUE(canRead(secret_));  // other threads keep the process's rights meanwhile
    checked.count_down();
    t.join();
    EXPECT_EQ(secret, c.secret);
    EXPECT_EQ(shared, c.shared);
    EXPECT_FALSE(inherited);
    EXPECT_TRUE(nested);
    EXPECT_TRUE(after);
  }
  EXPECT_TRUE(canRead(secret_));
}

// A pooled thread comes from the pool only to a caller with the process's identity, and goes back
// to it only with that identity.
TEST_F(FsIdentityTest, PooledThreadsNeverCarryAnIdentityToAnotherBody) {
  const plat::FsIdentity user{kUser, kUser, {}};
  auto pooled = [](auto body) {
    const plat::ThreadHandle h = plat::createPooledThread(
        [&body] {
          body();
          return 0u;
        },
        false);
    EXPECT_EQ(plat::waitThread(h, plat::kInfinite), plat::kWaitObject0);
    plat::closeThreadHandle(h);
  };
  pooled([] {});  // one waits in the pool now
  bool inherited = true;
  {
    plat::FsIdentityScope as(user);
    ASSERT_TRUE(as.ok());
    pooled([&] { inherited = canRead(secret_); });
  }
  EXPECT_FALSE(inherited);

  // A body that leaves its thread with the user's identity (a scope it never closes).
  alignas(plat::FsIdentityScope) static unsigned char left[sizeof(plat::FsIdentityScope)];
  pooled([&] { new (left) plat::FsIdentityScope(user); });
  for (int i = 0; i < 50; ++i) {
    bool readable = false;
    pooled([&] { readable = canRead(secret_); });
    ASSERT_TRUE(readable) << "run " << i;
  }
}

// A settings file that root read is cached; a thread with another identity gets from the cache
// only what it may open itself.
TEST_F(FsIdentityTest, ParsedFilesAreAnsweredOnlyToWhoMayReadThem) {
  const std::string secretIni = dir_ + "/secret.ini", groupIni = dir_ + "/group.ini";
  std::ofstream(secretIni) << "[S]\nK=root\n";
  ::chmod(secretIni.c_str(), 0600);
  std::ofstream(groupIni) << "[S]\nK=group\n";
  ASSERT_EQ(::chown(groupIni.c_str(), 0, kGroup), 0);
  ::chmod(groupIni.c_str(), 0640);
  auto value = [](const std::string& file) {
    char out[32] = {};
    plat::getPrivateProfileString("S", "K", "", out, sizeof out, file.c_str());
    return std::string(out);
  };
  ASSERT_EQ(value(secretIni), "root");
  ASSERT_EQ(value(groupIni), "group");
  {
    plat::FsIdentityScope as(plat::FsIdentity{kUser, kUser, {kGroup}});
    ASSERT_TRUE(as.ok());
    EXPECT_EQ(value(secretIni), "");
    EXPECT_EQ(value(groupIni), "group");
  }
  EXPECT_EQ(value(secretIni), "root");
}

TEST(FsIdentityAccount, LooksUpAccounts) {
  auto root = plat::accountFsIdentity("root");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->uid, 0u);
  EXPECT_EQ(root->gid, 0u);
  EXPECT_FALSE(plat::accountFsIdentity("no such account here"));
}

}  // namespace
