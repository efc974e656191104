/*
 * Describes a running process from /proc while a pidfd pins down which process is meant.
 * processImage checks the pidfd before and after its reads by pid, so a pid that changed hands in
 * between yields false. The caller opens the pidfd first, with openProcessHandle, and nothing here
 * closes it.
 */
#include "platform/win/process_image.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace plat {

bool fileIdentity(const std::string& path, FileIdentity& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.owner = st.st_uid;
  out.mode = st.st_mode;
  out.changeSec = st.st_ctim.tv_sec;
  out.changeNsec = st.st_ctim.tv_nsec;
  return true;
}

int openProcessHandle(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool processHandleRunning(int pidfd) {
  if (pidfd < 0) return false;
  // A pidfd turns readable when its process ends.
  pollfd p{pidfd, POLLIN, 0};
  // With a zero timeout poll returns at once: 0 means no event, so still running; 1 (ended) and -1
  // (failure) both give false.
  return ::poll(&p, 1, 0) == 0;
}

bool processImage(pid_t pid, int pidfd, ProcessImage& out) {
  const std::string base = "/proc/" + std::to_string(pid);
  if (!processHandleRunning(pidfd) || !fileIdentity(base + "/exe", out.exe)) return false;
  std::ifstream status(base + "/status");
  std::string line;
  bool gotUid = false;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream in(line.substr(4));
      gotUid = static_cast<bool>(in >> out.uid >> out.euid);
      break;
    }
  }
  std::ifstream comm(base + "/comm");
  std::getline(comm, out.comm);
  // The pid may have been taken by another process while we read: only the pidfd's one counts.
  return gotUid && processHandleRunning(pidfd);
}

}  // namespace plat
