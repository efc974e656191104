/*
 * Starts real programs through aExecuteAndWait and checks what comes back: the exit code, the
 * arguments the program saw, the pump calls during the wait and the process handle. The code
 * variable is set to a value no program returns before the calls that must not write it. Where a
 * test asks for the process information, it owns the handle and closes it itself.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/qncore.h"
#include "core/tests/scratch_dir.h"
#include "platform/win/process.h"

namespace {

// Kept per thread, so the test sees only the calls made on its own waiting thread.
thread_local int tPumped = 0;
void countPump() { ++tPumped; }

TEST(ExecuteAndWait, ExitCodesAndFailure) {
  u32 code = 12345;
  EXPECT_TRUE(aExecuteAndWait("/bin/sh -c \"exit 7\"", &code, nullptr, true, false));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(aExecuteAndWait("true", &code, nullptr, true, false));  // found on PATH
  EXPECT_EQ(code, 0u);
  // "$$" reaches /bin/sh unchanged and becomes its own process id. A program ended by a signal
  // reports 128 plus the signal number, here 137.
  EXPECT_TRUE(aExecuteAndWait("/bin/sh -c \"kill -9 $$\"", &code, nullptr, true, false));
  EXPECT_EQ(code, 128u + 9);

  code = 12345;
  EXPECT_FALSE(aExecuteAndWait("/nonexistent/program arg", &code, nullptr, true, false));
  EXPECT_EQ(code, 12345u);  // untouched
  EXPECT_FALSE(aExecuteAndWait("   ", &code, nullptr, true, false));
  EXPECT_FALSE(aExecuteAndWait(nullptr, &code, nullptr, true, false));
  EXPECT_EQ(code, 12345u);
}

TEST(ExecuteAndWait, ArgumentsReachTheProgramUnchangedAndNoShellRuns) {
  qntest::ScratchDir dir;
  std::string out = (dir / "argv.txt"), marker = (dir / "marker");
  // Python writes the arguments it got, joined with "|". If a shell ran the line, ";" or "$("
  // would create the marker file; instead they have to arrive as plain words, and \" as a quote
  // inside its argument.
  std::string line =
      "/usr/bin/python3 -c \"import sys; open(sys.argv[1],'w').write('|'.join("
      "sys.argv[2:]))\" " +
      out + " \"a b\" c\\\"d ; touch " + marker + " $(touch " + marker + ")";
  u32 code = 1;
  ASSERT_TRUE(aExecuteAndWait(line.c_str(), &code, nullptr, true, false));
  EXPECT_EQ(code, 0u);
  auto text = qntest::readFile(out);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "a b|c\"d|;|touch|" + marker + "|$(touch|" + marker + ")");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ExecuteAndWait, PumpsWhileWaiting) {
  plat::setThreadPumpHook(&countPump);
  tPumped = 0;
  u32 code = 1;
  // The program runs for 0.6 seconds, long enough for at least one pump call while waiting.
  EXPECT_TRUE(aExecuteAndWait("sleep 0.6", &code, nullptr, true, true));
  EXPECT_EQ(code, 0u);
  EXPECT_GE(tPumped, 1);
  // Removes the hook, so later tests on this thread do not call it.
  plat::setThreadPumpHook(nullptr);
}

TEST(ExecuteAndWait, ProcessInformationWithoutWait) {
  QnProcessInformation info{};
  u32 code = 12345;
  ASSERT_TRUE(aExecuteAndWait("/bin/sh -c \"exit 3\"", &code, &info, false, false));
  EXPECT_EQ(code, 12345u);  // no wait: no exit code
  ASSERT_GE(info.hProcess, 0);
  EXPECT_GT(info.dwProcessId, 0u);
  // The caller owns the pidfd and reaps through it.
  u32 exitCode = 0;
  // Nobody has waited for the process yet, so its exit code is still to be collected through the
  // handle.
  ASSERT_EQ(plat::reapProcess(info.hProcess, exitCode), 0u);
  EXPECT_EQ(exitCode, 3u);
  plat::closeProcessHandle(info.hProcess);

  ASSERT_TRUE(aExecuteAndWait("/bin/sh -c \"exit 4\"", &code, &info, true, false));
  EXPECT_EQ(code, 4u);
  // Waiting collects the exit code but does not close the handle when the caller asked for it.
  EXPECT_GE(info.hProcess, 0);  // left open for the caller
  plat::closeProcessHandle(info.hProcess);
}

}  // namespace
