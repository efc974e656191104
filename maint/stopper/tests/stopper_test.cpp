/*
 * Runs the stopper's exports against real child processes. The fixture copies the sleep binary
 * under chosen names into a private program folder or one beside it, and points the registry
 * lookup at the private folder through an environment variable. The stopper judges a process by
 * the file it runs, so start waits until /proc shows the new image before a test asks anything.
 * TearDown kills and reaps what the tests started.
 */
#include "maint/stopper/stopper.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "platform/win/module.h"
#include "platform/win/spawn.h"

namespace {

namespace fs = std::filesystem;

// Copies of `sleep` under the suite's names, inside and outside a private program folder.
class Stopper : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "prog");
    fs::create_directories(dir / "other");
    // ROPath in this hive names the private folder, so Load does not fall back to the folder of
    // the module under test.
    qntest::writeFile(dir / "machine.reg",
                      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Orlex Software\\Quarn32]\n"
                      "\"ROPath\"=\"" +
                          dir / "prog" + "\"\n");
    ::setenv("QUARN32_MACHINE_HIVE", (dir / "machine.reg").c_str(), 1);
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::unsetenv("QUARN32_MACHINE_HIVE");
  }
  std::string program(const std::string& where, const std::string& name) {
    std::string path = dir / (where + "/" + name);
    fs::copy_file(sleepPath(), path, fs::copy_options::overwrite_existing);
    // Sets mode 0755 outright, whatever mode the copied file came with.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path;
  }
  // Starts path (through a shell that ignores SIGTERM when asked) and waits until it runs it.
  pid_t start(const std::string& path, bool ignoreTerm = false) {
    // An ignored signal stays ignored across exec, so the trap still holds in the program that
    // replaces the shell. The path is the first word after the script and therefore arrives as $0.
    std::vector<std::string> argv =
        ignoreTerm
            ? std::vector<std::string>{"/bin/sh", "-c", "trap '' TERM; exec \"$0\" 600", path}
            : std::vector<std::string>{path, "600"};
    pid_t pid = -1;
    EXPECT_EQ(plat::spawnProcess(argv, {}, pid), 0u);
    // Recorded before the wait, so TearDown also ends a child that never reached its image.
    children_.push_back(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      // Before exec the link still names another file, which the stopper would not count. A failed
      // read gives an empty path and the loop goes on.
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == path) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid;
  }
  // True when the child ended within the deadline.
  static bool ended(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // waitpid returns the pid once and reaps the child with it. A second call for the same child
      // would run to the deadline and return false.
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  static std::string sleepPath() {
    for (const char* p : {"/usr/bin/sleep", "/bin/sleep"})
      if (fs::exists(p)) return p;
    return "sleep";
  }
  qntest::ScratchDir dir;
  std::vector<pid_t> children_;
};

TEST_F(Stopper, OnlyTheSuitesProgramsInItsFolderAreStopped) {
  EXPECT_EQ(recIsQuarn32Running(), 0u);
  // Two decoys: a suite name in the wrong folder and a foreign name in the right one. Neither may
  // count, now or after the stop.
  pid_t outside = start(program("other", "QnEngine"));
  pid_t foreign = start(program("prog", "NotOurs"));
  EXPECT_EQ(recIsQuarn32Running(), 0u);
  EXPECT_EQ(recIsEngineRunning(), 0u);

  pid_t scan = start(program("prog", "QnScan32"));
  EXPECT_EQ(recIsQuarn32Running(), kRecRunning);
  EXPECT_EQ(recIsEngineRunning(), 0u);
  pid_t engine = start(program("prog", "QnEngine"), /*ignoreTerm=*/true);
  std::string console = program("prog", "QnConsole");
  pid_t deleted = start(console);
  // Linux appends " (deleted)" to the /proc link of a running program whose file is gone; the
  // process must still be recognised by its name.
  fs::remove(console);
  EXPECT_EQ(recIsEngineRunning(), kRecRunning);

  // QnEngine ignores SIGTERM, so this call uses up the whole 5 s before it turns to SIGKILL.
  EXPECT_EQ(recStopQuarn32Processes(), 0u);
  EXPECT_TRUE(ended(scan));
  EXPECT_TRUE(ended(engine));  // ignored SIGTERM, ended by SIGKILL
  EXPECT_TRUE(ended(deleted));
  // A result of 0 means that the child exists and has not ended.
  EXPECT_EQ(::waitpid(outside, nullptr, WNOHANG), 0);
  EXPECT_EQ(::waitpid(foreign, nullptr, WNOHANG), 0);
  EXPECT_EQ(recIsQuarn32Running(), 0u);
}

TEST_F(Stopper, SoftStopRunsSupportFromTheProgramFolder) {
  // A stand-in QnSupport that records its arguments.
  std::string support = dir / "prog/QnSupport";
  qntest::writeFile(support, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/called\"\n");
  fs::permissions(support, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  // Nothing from the table runs, so the call does not wait for the script and may return before it
  // has written its file.
  EXPECT_EQ(recStopQuarn32Softly(), 0u);
  // The shell makes the file before echo writes into it: wait for the whole line.
  qn::test::pollUntil([&] { return qntest::readFile(dir / "prog/called") == "kill\n"; },
                      std::chrono::seconds(20));
  EXPECT_EQ(qntest::readFile(dir / "prog/called"), "kill\n");

  // One that others may write is not run.
  fs::remove(dir / "prog/called");
  // Mode 0755 becomes 0757, which the check before the start refuses.
  fs::permissions(support, fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(recStopQuarn32Softly(), 0u);
  EXPECT_FALSE(fs::exists(dir / "prog/called"));
}

}  // namespace

namespace {

// The deinstall helper binds the stopper at run time under its decorated name.
TEST_F(Stopper, BoundByTheDecoratedNameLikeTheDeinstallHelper) {
  // QN_BIN_DIR has to be set, since a null pointer cannot become a std::string.
  plat::Module module(std::string(std::getenv("QN_BIN_DIR")) + "/QnStopper.so");
  ASSERT_TRUE(module.loaded());
  auto stop = reinterpret_cast<u32 (*)()>(module.symbol("_recStopQuarn32Processes@0"));
  ASSERT_NE(stop, nullptr);
  // One child ends on SIGTERM and the other needs SIGKILL, so both steps run through the loaded
  // library.
  pid_t refresh = start(program("prog", "QnRefresh"));
  pid_t engine = start(program("prog", "QnEngine"), /*ignoreTerm=*/true);
  stop();
  EXPECT_TRUE(ended(refresh));
  EXPECT_TRUE(ended(engine));
}

}  // namespace
