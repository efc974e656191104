#include "platform/win/process_list.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/win/win_error.h"

namespace plat {
namespace {

bool parsePid(const char* name, pid_t& pid) {
  if (!*name) return false;
  long v = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 0x3FFFFFFF) return false;
  }
  pid = static_cast<pid_t>(v);
  return pid > 0;
}

}  // namespace

ProcessList::~ProcessList() {
  for (auto& p : processes_) closeOne(p);
}

void ProcessList::closeOne(ListedProcess& p) {
  if (p.pidfd >= 0) ::close(p.pidfd);
  p.pidfd = -1;
}

u32 ProcessList::collect() {
  for (auto& p : processes_) closeOne(p);
  processes_.clear();
  DIR* dir = ::opendir("/proc");
  if (!dir) return lastErrorFromErrno();
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(dir)) {
    pid_t pid;
    if (!parsePid(e->d_name, pid) || pid == self) continue;
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;  // ended meanwhile, or not ours to see
    char buf[4096];
    std::string link = std::string("/proc/") + e->d_name + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
      ::close(fd);
      continue;  // kernel thread, or no right to read it
    }
    ListedProcess p;
    p.pid = pid;
    p.exe.assign(buf, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (p.exe.size() > kDeleted.size() && p.exe.ends_with(kDeleted)) {
      p.exe.resize(p.exe.size() - kDeleted.size());
      p.exeDeleted = true;
    }
    p.pidfd = fd;
    // The pid may have been reused between the open and the read: the pidfd still names the
    // process that was opened; it is only kept when that one still runs.
    if (::syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) != 0) {
      ::close(fd);
      continue;
    }
    processes_.push_back(std::move(p));
  }
  ::closedir(dir);
  return 0;
}

u32 signalProcess(int pidfd, int sig) {
  if (::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0 || errno == ESRCH) return 0;
  return lastErrorFromErrno();
}

}  // namespace plat
