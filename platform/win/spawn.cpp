/*
 * Starts child programs through posix_spawn and collects their exit codes. spawnProcess() does the
 * starting for the others here, and waitProcess() and processRunning() both rest on reap(), which
 * asks waitpid once whether the child has ended. An exit code can be collected only once, and a
 * child started with spawnProcess() stays a zombie until its caller waits for it.
 */
#include "platform/win/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/win/named_object.h"
#include "platform/win/win_error.h"

extern char** environ;

namespace plat {

u32 spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 pid_t& pid, const std::string& stdoutPath, ChildStreams streams) {
  if (argv.empty()) return kErrInvalidParameter;
  std::vector<std::string> env;
  // Inherited entries named in extraEnv are dropped before the extras are appended: A=1 and B=2
  // with the extra B=3 give A=1, B=3.
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (auto& x : extraEnv)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // These arrays point into the strings of argv and env, so neither may change before the spawn;
  // posix_spawn needs the closing null in both.
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (streams == ChildStreams::kNull) {
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (stdoutPath.empty())
      ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (!stdoutPath.empty())
    ::posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A bare program name is searched on PATH; a name with a slash is taken as it is.
  bool search = argv[0].find('/') == std::string::npos;
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  if (streams == ChildStreams::kNull) ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // posix_spawn returns the error number itself and does not report through errno.
  int rc =
      search
          ? ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data())
          : ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return win32FromErrno(rc);
  return 0;
}

static bool reap(pid_t pid, int options, u32& exitCode) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, options);
  } while (r < 0 && errno == EINTR);
  // Zero comes only with WNOHANG and means the child is still running.
  if (r == 0) return false;
  if (r < 0) {
    exitCode = 0;
    return true;  // not our child (or already reaped): it is gone for us
  }
  // An exit with 3 gives 3; a child ended by SIGKILL (9) gives 128 + 9 = 137.
  exitCode = WIFEXITED(status) ? static_cast<u32>(WEXITSTATUS(status))
                               : 128u + static_cast<u32>(WTERMSIG(status));
  return true;
}

bool waitProcess(pid_t pid, u32 timeoutMs, u32& exitCode) {
  if (timeoutMs == kInfinite) return reap(pid, 0, exitCode);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Checked before the deadline, so a timeout of 0 still asks once and a child that ends during
    // the last sleep is not missed.
    if (reap(pid, WNOHANG, exitCode)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool processRunning(pid_t pid) {
  u32 code;
  return !reap(pid, WNOHANG, code);
}

u32 spawnDetached(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  u32 rc = spawnProcess(argv, {}, pid);
  if (rc != 0) return rc;
  // Someone must wait for the child or it stays a zombie while the caller lives; the thread holds
  // only a copy of the pid, so it can outlast this call.
  std::thread([pid] {
    u32 code = 0;
    waitProcess(pid, kInfinite, code);
  }).detach();
  return 0;
}

}  // namespace plat

namespace plat {

u32 runProcess(const std::vector<std::string>& argv, u32 timeoutMs, const std::string& stdoutPath,
               u32& exitCode) {
  exitCode = 0;
  pid_t pid = 0;
  if (u32 rc = spawnProcess(argv, {}, pid, stdoutPath)) return rc;
  if (waitProcess(pid, timeoutMs, exitCode)) return 0;
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this wait needs no limit; it reaps the child, and exitCode is set
  // even though a timeout is returned.
  waitProcess(pid, kInfinite, exitCode);
  return kErrWaitTimeout;
}

}  // namespace plat
