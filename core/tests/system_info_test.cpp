#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/qncore.h"
#include "core/tests/test_env.h"
#include "platform/win/tests/child_process.h"

namespace {

using SystemInfoTest = qn_test::IsolatedCoreTest;

TEST_F(SystemInfoTest, SystemTestsReadTheRecord) {
  EXPECT_FALSE(aIsNT());
  EXPECT_STREQ(aGetComputer(), "");
  EXPECT_EQ(aGetTimeZoneInfo(), nullptr);
  ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
  // This machine counts as the newest NT the suite knows.
  EXPECT_TRUE(aIsNT());
  EXPECT_TRUE(aIsWin4());
  EXPECT_TRUE(aIsNTValidSP());
  EXPECT_TRUE(aIsNT2000());
  EXPECT_FALSE(aIs95() || aIs98() || aIs95OSR2() || aIs98SE());
  EXPECT_EQ(aIsOSAdmin(), geteuid() == 0);
  globalServerCfg->dwOSFlags = OsFlag::Win98 | OsFlag::Win98SE | OsFlag::NTServer | OsFlag::Orx;
  EXPECT_TRUE(aIs98() && aIs98SE() && aIsNTServer() && aIsOrx());
  EXPECT_FALSE(aIsNT());
  EXPECT_STREQ(aGetComputer(), globalServerCfg->szComputer);
  EXPECT_STREQ(aGetNetUser(), globalServerCfg->szNetUser);
  EXPECT_STREQ(aGetNetDomain(), globalServerCfg->szNetDomain);
  std::memset(globalServerCfg->szNetUser, 'u', 32);  // no terminating zero in the record
  EXPECT_EQ(std::string(aGetNetUser()), std::string(31, 'u'));
  EXPECT_EQ(aGetTimeZoneInfo(), &globalServerCfg->tziLocal);
  EXPECT_NE(std::string(aGetComputer()), "");
}

TEST_F(SystemInfoTest, ExpandSymbolicPath) {
  setenv("QN_EXPAND_TEST", "/opt/x", 1);
  const std::string rw = dir_ + "/rw";
  const std::string ro = orxGetROFolder();
  struct Case {
    const char* path;
    std::string out;
    u32 result;
  };
  const Case cases[] = {
      {"SYS\\drivers", "/usr/lib/drivers", 0},
      {"win\\system.ini", "/etc/system.ini", 0},
      {"rw\\a\\b.dat", rw + "/a/b.dat", 0},
      {"Ro\\", ro + "/", 0},
      {"rwx\\a", "rwx\\a", 5},
      {"$QN_EXPAND_TEST/f", "/opt/x/f", 8},
      {"%QN_EXPAND_TEST%\\f", "/opt/x\\f", 8},
      {"", "", 0},
  };
  char out[260];
  for (const Case& c : cases) {
    EXPECT_EQ(aExpandSymbolicPath(out, c.path), c.result) << c.path;
    EXPECT_EQ(out, c.out) << c.path;
  }
  // An expansion that does not fit is cut; the result tells its full length.
  setenv("QN_EXPAND_TEST", std::string(300, 'a').c_str(), 1);
  EXPECT_EQ(aExpandSymbolicPath(out, "$QN_EXPAND_TEST"), 300u);
  EXPECT_EQ(std::string(out).size(), 259u);
  unsetenv("QN_EXPAND_TEST");

  // The temp folder's name is fixed once per process: ask in a child, so no other test sees it.
  qn_test::Child child([](qn_test::Child&) {
    char tmp[260];
    if (aExpandSymbolicPath(tmp, "TMP\\a.tmp") != 0) return 1;
    return std::string(tmp) == qn::tempFolderName() + "/a.tmp" ? 0 : 2;
  });
  EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace
