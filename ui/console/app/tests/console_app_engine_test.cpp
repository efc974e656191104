// The QnConsole program on a private QnEngine: the tasks of its command line run once the start-up
// login is done, a second start hands its words over and ends at once, the hand-over refuses
// another account, and the console closes when its server stops its clients.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "core/server_control.h"
#include "outside/shared/single_instance.h"
#include "platform/win/runtime_dir.h"
#include "ui/console/tests/console_engine_fixture.h"

extern char** environ;

namespace {

using consoletest::eventually;
using consoletest::keepLists;
using consoletest::readAll;
using consoletest::fs::path;

class ConsoleProgramEngine : public consoletest::ConsoleTaskEngine {
 protected:
  void TearDown() override {
    // Only a console a failed test left running is ended by a signal.
    for (pid_t pid : consoles_) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    consoletest::ConsoleTaskEngine::TearDown();
  }

  pid_t startConsole(std::vector<std::string> args) {
    const std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnConsole";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    consoles_.push_back(pid);
    return pid;
  }

  // Waits for the process to end: its exit code, or -1 when it runs on.
  int exitCode(pid_t pid) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return -1;
    consoles_.erase(std::find(consoles_.begin(), consoles_.end(), pid));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // A task that writes "ended <name>" into the record when a run of it ends.
  void makeRecordedTask(u32 session, const std::string& name) {
    _STask* rec = makeTask(session, {{"TaskName", name},
                                     {"FlagsScan", "00000001"},
                                     {"FlagsArea", "00000000"},
                                     {"InclAreas", (root_ / "data").string() + "+"},
                                     {"RunStop", recorder_.string() + " ended %3"}});
    ASSERT_NE(rec, nullptr);
    comRefTask(rec, -1);
  }

  path recorder_, record_;
  std::vector<pid_t> consoles_;
};

TEST_F(ConsoleProgramEngine, RunsItsTasksAndThoseOfASecondStart) {
  ASSERT_EQ(comInitialize(COM_LOCAL_LOGIN | COM_LIST_TASKS, keepLists), 0u);
  const u32 session = comGetLocal();
  ASSERT_NE(session, 0u);
  consoletest::fs::create_directories(root_ / "data");
  std::ofstream(root_ / "data" / "a.com") << "MZ ok";
  recorder_ = root_ / "recorder.sh";
  record_ = root_ / "recorded.txt";
  std::ofstream(recorder_) << "#!/bin/sh\necho \"$@\" >> '" << record_.string() << "'\n";
  consoletest::fs::permissions(recorder_, consoletest::fs::perms::owner_all);
  for (const char* name : {"first", "second", "third"})
    ASSERT_NO_FATAL_FAILURE(makeRecordedTask(session, name));
  comRelease(0);

  const pid_t console = startConsole({"first", "-min"});
  ASSERT_TRUE(eventually([&] { return readAll(record_) == "ended first\n"; })) << readAll(record_);

  // A second start hands its two words over and ends; the running console runs both.
  const pid_t second = startConsole({"second", "third"});
  EXPECT_EQ(exitCode(second), 0);
  EXPECT_TRUE(eventually([&] {
    const std::string r = readAll(record_);
    return r.find("ended second\n") != std::string::npos &&
           r.find("ended third\n") != std::string::npos;
  })) << readAll(record_);

  // Another account cannot reach the running console's socket (as root only: it needs a second
  // account). Everything the child uses is made before the fork.
  if (::geteuid() == 0) {
    std::string socketPath;
    ASSERT_TRUE(plat::objectPath("QnConsole.0.instance.sock", socketPath));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const pid_t other = ::fork();
    if (other == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ::_exit(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  }
  // The console is still up and ran nothing more.
  EXPECT_EQ(::waitpid(console, nullptr, WNOHANG), 0);
  EXPECT_EQ(readAll(record_).find("ended first\n", 1), std::string::npos) << readAll(record_);

  // The server asks its clients to stop: the console closes the normal way, although the end
  // notices of its three runs are still open over it.
  ASSERT_EQ(orxStopClients(), 0u);
  EXPECT_EQ(exitCode(console), 0);
}

}  // namespace
