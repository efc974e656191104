// For QnScan32's end-to-end tests: runs a program of the build (stdin from /dev/null, stdout and
// stderr into a file, killed and the test failed when it outlives its deadline), and a fixture
// with a QnEngine in a private root that QnScan32 logs in to.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/folders.h"
#include "core/tests/scratch_dir.h"
#include "engine/tests/server_root.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/tests/engine_autologin.h"

extern char** environ;

namespace scantest {

struct Result {
  int code = -1;
  std::string out;
};

// ownGroup: the program leads a process group of its own, as a terminal's foreground job does.
inline pid_t spawnProgram(const std::vector<std::string>& argv, const std::string& outFile,
                          bool ownGroup = false) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Waits for the program's end; past the deadline it is killed and the test fails.
inline Result waitProgram(pid_t pid, const std::string& outFile, std::chrono::seconds limit) {
  Result r;
  if (pid <= 0) return r;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end within " << limit.count() << " s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = qntest::readFile(outFile);
  return r;
}

inline Result runProgram(const std::vector<std::string>& argv, const std::string& outFile,
                         std::chrono::seconds limit = std::chrono::seconds(120)) {
  return waitProgram(spawnProgram(argv, outFile), outFile, limit);
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Built here so that no file of the repository carries it.
inline std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-") + "ANTIVIRUS-TEST-FILE!$H+H*";
}

// QnScan32 logs in with the user's stored credentials: the administrator's empty password.
class EngineRun : public ::testing::Test {
 protected:
  explicit EngineRun(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    root_ = servertest::makeServerRoot(prefix_, "");
    qn::reloadProcessFolders();
    bin_ = std::getenv("QN_BIN_DIR");
    ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server_));
  }
  void TearDown() override {
    comFreeLibrary();
    sclFreeLibrary();
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    std::filesystem::remove_all(root_);
  }
  Result scan(std::vector<std::string> args) {
    args.insert(args.begin(), bin_ + "/QnScan32");
    return runProgram(args, (root_ / "out.txt").string());
  }

  const char* prefix_;
  std::filesystem::path root_;
  std::string bin_;
  pid_t server_ = -1;
};

}  // namespace scantest
