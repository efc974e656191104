// What a running process is: the file it runs (device and inode, read through /proc and confirmed
// against a pidfd, so a reused pid is never taken for the process), the account it runs as and
// its short command name.
#pragma once
#include <sys/types.h>

#include <string>

#include "platform/win/types.h"

namespace plat {

struct FileIdentity {
  u64 device = 0;
  u64 inode = 0;
  u32 owner = 0;
  u32 mode = 0;  // st_mode
  i64 changeSec = 0, changeNsec = 0;  // st_ctim
};

// The identity of the file at path (links followed). False when it cannot be read.
bool fileIdentity(const std::string& path, FileIdentity& out);

struct ProcessImage {
  FileIdentity exe;
  u32 uid = 0;       // real user id
  u32 euid = 0;      // effective user id
  std::string comm;  // the kernel's 15-character command name
};

// Reads the image of process pid; pidfd (from openProcessHandle) must name the same process, and
// the result is only given when that process still runs after the reads.
bool processImage(pid_t pid, int pidfd, ProcessImage& out);

// A pidfd for pid (close-on-exec), or -1.
int openProcessHandle(pid_t pid);
// Whether the process behind a pidfd still runs (a zombie counts as ended).
bool processHandleRunning(int pidfd);

}  // namespace plat
