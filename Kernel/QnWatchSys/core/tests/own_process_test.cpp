#include "Kernel/QnWatchSys/core/own_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/win/process.h"
#include "platform/win/process_list.h"
#include "platform/win/tests/test_support.h"

namespace qnwatch {
namespace {

struct Running {
  plat::SpawnedProcess p;
  explicit Running(const std::string& program) { plat::spawnWithPidfd({program, "60"}, p); }
  ~Running() {
    if (p.pidfd < 0) return;
    plat::signalProcess(p.pidfd, SIGKILL);
    u32 code;
    plat::reapProcess(p.pidfd, code);
    plat::closeProcessHandle(p.pidfd);
  }
};

TEST(OwnProcess, OnlyTheInstalledFileCounts) {
  plat_test::TempDir dir;
  const std::string ro = dir.file("ro"), other = dir.file("other");
  std::filesystem::create_directories(ro);
  std::filesystem::create_directories(other);
  for (const auto& folder : {ro, other}) {
    std::filesystem::copy_file("/bin/sleep", folder + "/QnScan32");
    ::chmod((folder + "/QnScan32").c_str(), 0755);
  }
  OwnProcesses own(ro, static_cast<u32>(::geteuid()));
  Running installed(ro + "/QnScan32"), copy(other + "/QnScan32"), stranger("/bin/sleep");
  ASSERT_GE(installed.p.pidfd, 0);
  ASSERT_GE(copy.p.pidfd, 0);
  const Exemption expected = ::geteuid() == 0 ? Exemption::kFull : Exemption::kNoticesOnly;
  EXPECT_EQ(own.QnWatchIsOwnProcess(installed.p.pid, installed.p.pidfd), expected);
  // Same name, same bytes, another file: not ours.
  EXPECT_EQ(own.QnWatchIsOwnProcess(copy.p.pid, copy.p.pidfd), Exemption::kNone);
  EXPECT_EQ(own.QnWatchIsOwnProcess(stranger.p.pid, stranger.p.pidfd), Exemption::kNone);
  // The look at the running file alone never rules the installed program out.
  EXPECT_TRUE(own.mayBeOwn(installed.p.pid));
  EXPECT_FALSE(own.mayBeOwn(copy.p.pid));
  EXPECT_FALSE(own.mayBeOwn(stranger.p.pid));
  EXPECT_FALSE(OwnProcesses("").mayBeOwn(installed.p.pid));
  // An installed file others may replace proves nothing.
  ::chmod((ro + "/QnScan32").c_str(), 0775);
  EXPECT_EQ(own.QnWatchIsOwnProcess(installed.p.pid, installed.p.pidfd), Exemption::kNone);
  // Nor does one that belongs to another account than the trusted one.
  ::chmod((ro + "/QnScan32").c_str(), 0755);
  OwnProcesses otherOwner(ro, static_cast<u32>(::geteuid()) + 1);
  EXPECT_EQ(otherOwner.QnWatchIsOwnProcess(installed.p.pid, installed.p.pidfd), Exemption::kNone);
}

}  // namespace
}  // namespace qnwatch
