// Starting programs: a Windows-style command line split into an argv vector, posix_spawn (never a
// shell) and waits on a pidfd. A started child must be reaped by whoever holds its pidfd.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace plat {

// Splits a command line as the Windows C run-time does: white space separates arguments, double
// quotes group, 2n backslashes before a quote give n backslashes and toggle quoting, 2n+1 give n
// backslashes and a literal quote, other backslashes are literal; "" inside quotes is a literal
// quote. The program name (first argument) ends at its closing quote or first white space and
// takes backslashes literally.
std::vector<std::string> splitCommandLine(std::string_view line);

struct SpawnedProcess {
  pid_t pid = -1;
  int pidfd = -1;  // owned by the caller
};

// Starts argv[0] (searched on PATH when it has no slash) with the caller's environment, folder and
// inheritable descriptors, and opens a pidfd for it (spawn.h has the pid-only form with extra
// environment and an output file, on which this one builds). Returns 0 or the Win32 error of the start; the child is not
// reaped.
u32 spawnWithPidfd(const std::vector<std::string>& argv, SpawnedProcess& out);

// Waits up to timeoutMs (-1: no limit) for the process behind pidfd to end. 0 when it ended,
// kErrWaitTimeout when it still runs, else the Win32 error.
u32 waitProcessEnd(int pidfd, int timeoutMs);

// Reaps an ended (or, blocking, a running) child and gives its exit code; a child killed by a
// signal gives 128 + the signal number, as a shell reports it. 0 or the Win32 error.
u32 reapProcess(int pidfd, u32& exitCode);

// Closes a pidfd (the process itself is not touched).
void closeProcessHandle(int pidfd);

// Per-thread message pump: a waiting routine that is asked to pump calls this hook between its
// wait slices, so the thread's own queued messages are handled. No hook: nothing is pumped.
using PumpHook = void (*)();
void setThreadPumpHook(PumpHook hook);
PumpHook threadPumpHook();

}  // namespace plat
