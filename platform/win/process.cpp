/*
 * Splits Windows command lines into arguments and follows child processes through pidfds.
 * spawnWithPidfd() starts a child, waitProcessEnd() waits without reaping it, reapProcess()
 * collects its exit code, and closeProcessHandle() releases the descriptor, which reaping leaves
 * open. The pump hook is kept separately for each thread.
 */
#include "platform/win/process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/spawn.h"
#include "platform/win/win_error.h"


namespace plat {
namespace {

thread_local PumpHook tPumpHook = nullptr;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0, n = line.size();
  while (i < n && isBlank(line[i])) ++i;
  if (i == n) return args;

  // Program name: quotes group, backslashes are path separators.
  std::string prog;
  // A backslash escapes nothing here, so a quoted program path may end in one. Text directly after
  // the closing quote starts the next argument.
  if (line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') prog += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !isBlank(line[i])) prog += line[i++];
  }
  args.push_back(std::move(prog));

  for (;;) {
    while (i < n && isBlank(line[i])) ++i;
    if (i == n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !isBlank(line[i]))) {
      if (line[i] == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          // Before a quote each pair of backslashes gives one: three and a quote yield one
          // backslash and a literal quote, two yield one backslash and a quote that opens or
          // closes quoting.
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
          // An even count leaves the quote to the quote rule below.
        } else {
          arg.append(slashes, '\\');
        }
      } else if (line[i] == '"') {
        // A doubled quote inside quotes is one literal quote and quoting goes on: "a""b c" is the
        // single argument a"b c.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

u32 spawnWithPidfd(const std::vector<std::string>& argv, SpawnedProcess& out) {
  if (argv.empty() || argv[0].empty()) return kErrFileNotFound;
  pid_t pid = -1;
  if (u32 rc = spawnProcess(argv, {}, pid)) return rc;
  // The child is ours and unreaped, so its pid cannot be reused before the pidfd is open.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    // Saved first, since waitpid may overwrite errno; the wait then reaps the child so that no
    // zombie remains.
    u32 err = win32FromErrno(errno);
    int status;
    ::waitpid(pid, &status, 0);
    return err;
  }
  out.pid = pid;
  out.pidfd = fd;
  return 0;
}

u32 waitProcessEnd(int pidfd, int timeoutMs) {
  // A pidfd becomes readable when its process ends, and polling leaves the exit status in place
  // for reapProcess().
  pollfd p{pidfd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r > 0) return 0;
    if (r == 0) return kErrWaitTimeout;
    if (errno != EINTR) return win32FromErrno(errno);
  }
}

u32 reapProcess(int pidfd, u32& exitCode) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) == 0)
      break;
    if (errno != EINTR) return win32FromErrno(errno);
  }
  // For a process ended by a signal si_status is the signal number, so SIGKILL (9) gives 137, as
  // in a shell.
  exitCode = info.si_code == CLD_EXITED ? static_cast<u32>(info.si_status)
                                        : 128u + static_cast<u32>(info.si_status);
  return 0;
}

void closeProcessHandle(int pidfd) {
  if (pidfd >= 0) ::close(pidfd);
}

void setThreadPumpHook(PumpHook hook) { tPumpHook = hook; }
PumpHook threadPumpHook() { return tPumpHook; }

}  // namespace plat
