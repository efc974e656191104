// Running a program and waiting for it.
#pragma once
#include <sys/types.h>

#include "core/export.h"

// What the start of a program gives: the process (a pidfd the caller then owns and closes) and
// its id. Processes have no separate thread handle here: hThread is -1 and dwThreadId the pid.
struct QnProcessInformation {
  int hProcess;
  int hThread;
  u32 dwProcessId;
  u32 dwThreadId;
};

// Starts the program of commandLine (split into arguments by Windows quoting rules, never run
// through a shell), with the caller's environment and folder. False when it cannot be started
// (exitCode untouched, last error set). info, when given, receives the process; the caller then
// owns the pidfd and, without wait, must reap the child through it (waitid P_PIDFD). Without wait
// the result is true at once; with wait it waits for the end, in 250 ms slices that call the
// thread's pump hook when pump is set, and stores the exit code when exitCode is given.
QN_API bool aExecuteAndWait(const char* commandLine, u32* exitCode, QnProcessInformation* info,
                            bool wait, bool pump);
