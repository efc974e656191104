/*
 * Loads prebuilt fixture libraries through ResourceModule and checks the texts and version read
 * from them, then which files are refused and with which code. Each test works on copies in its
 * own temporary folder, because one test loosens the modes of both file and folder. The load
 * helper joins that folder to a name and applies the standard trust rules unless the test passes
 * its own.
 */
#include "platform/res/resource_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class ResourceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qn_resXXXXXX";
    // mkdtemp replaces the X's in place, so tmpl must be a writable array, and it makes the folder
    // with mode 0700.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::copy_file(std::string(QN_RES_FIXTURES) + "/QnFixture.so", dir_ + "/QnFixture.so");
    fs::copy_file(std::string(QN_RES_FIXTURES) + "/QnOtherVersion.so", dir_ + "/QnOtherVersion.so");
  }
  void TearDown() override { fs::remove_all(dir_); }

  u32 load(const std::string& name, std::unique_ptr<plat::ResourceModule>& m,
           const plat::ModuleTrust& trust = plat::ModuleTrust::standard()) {
    return plat::ResourceModule::load(dir_ + "/" + name, trust, m);
  }

  std::string dir_;
};

TEST_F(ResourceModuleTest, LoadsStringsMessagesAndVersion) {
  std::unique_ptr<plat::ResourceModule> m;
  ASSERT_EQ(load("QnFixture.so", m), 0u);
  EXPECT_EQ(m->string(1), "first");
  EXPECT_EQ(m->string(2), "Tab\tsplit");
  EXPECT_TRUE(m->hasString(70));
  EXPECT_EQ(m->string(70), "");
  // A missing text and an empty one both read as "", so hasString is what tells 3 from 70.
  EXPECT_FALSE(m->hasString(3));
  EXPECT_EQ(m->string(3), "");

  char buf[4];
  // Four bytes hold three characters and the terminator; the result counts the characters only.
  EXPECT_EQ(m->loadString(1, buf, sizeof buf), 3);  // cut like LoadString
  EXPECT_STREQ(buf, "fir");
  // An absent id still terminates the buffer, so "fir" from the call before does not linger.
  EXPECT_EQ(m->loadString(3, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");

  std::vector<std::string_view> ins = {"QnConsole"};
  EXPECT_EQ(m->message(0x42002800u, ins), "Application QnConsole started\r\n");
  EXPECT_EQ(m->message(0x42002801u, ins), "");

  plat::ResVersion v;
  ASSERT_TRUE(m->version(v));
  EXPECT_EQ(v.file[3], 4);
  EXPECT_EQ(v.product[0], 5);
  ASSERT_NE(v.find("InternalName"), nullptr);
  EXPECT_EQ(*v.find("InternalName"), "QnFixture");
}

TEST_F(ResourceModuleTest, RefusesWhatIsNotASafeModule) {
  const std::string other = dir_ + "/not_a_module.so";
  {
    FILE* f = std::fopen(other.c_str(), "w");
    std::fputs("text", f);
    std::fclose(f);
  }
  fs::create_symlink(dir_ + "/QnFixture.so", dir_ + "/link.so");
  fs::create_directory(dir_ + "/sub");
  struct Case {
    const char* what;
    std::string name;
    u32 expected;
  };
  // The link points at a good module, so the 5 comes from the link itself and not from its target.
  const Case cases[] = {
      {"missing file", "QnMissing.so", 2},
      {"missing folder", "nowhere/QnFixture.so", 3},
      {"a link", "link.so", 5},
      {"a folder", "sub", 5},
      {"not a shared object", "not_a_module.so", 193},
      {"another image version", "QnOtherVersion.so", 193},
  };
  for (const Case& c : cases) {
    std::unique_ptr<plat::ResourceModule> m;
    EXPECT_EQ(load(c.name, m), c.expected) << c.what;
    EXPECT_EQ(m, nullptr) << c.what;
  }
}

TEST_F(ResourceModuleTest, RefusesFilesOthersCouldHaveChanged) {
  std::unique_ptr<plat::ResourceModule> m;
  const std::string file = dir_ + "/QnFixture.so";
  // S_IWGRP turns 0755 into 0775 and S_IWOTH turns it into 0757. The file's mode is put back
  // before the folder's is loosened, so each refusal has a single cause.
  for (mode_t bad : {S_IWGRP, S_IWOTH}) {
    ::chmod(file.c_str(), 0755 | bad);
    EXPECT_EQ(load("QnFixture.so", m), 5u) << "file mode " << std::oct << bad;
    ::chmod(file.c_str(), 0755);
    ::chmod(dir_.c_str(), 0755 | bad);
    EXPECT_EQ(load("QnFixture.so", m), 5u) << "folder mode " << std::oct << bad;
    ::chmod(dir_.c_str(), 0700);
  }
  // An owner that is not trusted.
  plat::ModuleTrust someoneElse;
  // The copies belong to the running user, so listing only the next user id makes ownership the
  // one rule that fails.
  someoneElse.owners = {::geteuid() + 1};
  EXPECT_EQ(load("QnFixture.so", m, someoneElse), 5u);
  // Unchecked, as a tool reading its own output does.
  plat::ModuleTrust unchecked;
  unchecked.check = false;
  ::chmod(file.c_str(), 0777);
  EXPECT_EQ(load("QnFixture.so", m, unchecked), 0u);
  // m still holds the first module at this call, so loading into an occupied pointer is covered
  // too.
  ASSERT_EQ(load("QnFixture.so", m, unchecked), 0u);
  EXPECT_EQ(m->string(1), "first");
}

}  // namespace
