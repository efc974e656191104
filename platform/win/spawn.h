// Starting programs: posix_spawn with an argv vector, never through a shell.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/win/types.h"

namespace plat {

// What a child's standard streams are. A child that may outlive its caller (a server a client
// starts) takes kNull: holding the caller's pipe open would keep a reader of the caller's output
// waiting for as long as the child runs. Such a child also gets a session of its own, so that
// the caller's terminal (Ctrl-C, a hang-up) does not end it under its other clients.
enum class ChildStreams { kInherit, kNull };

// Starts argv[0] (searched on PATH when it has no slash) with the arguments; extraEnv entries
// "NAME=value" are added to (or replace in) the caller's environment. 0 and the pid, or the Win32
// error. stdoutPath, when not empty, receives the child's standard output (created or truncated);
// with ChildStreams::kNull the streams it does not name are /dev/null.
u32 spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 pid_t& pid, const std::string& stdoutPath = {},
                 ChildStreams streams = ChildStreams::kInherit);

// Waits up to timeoutMs (kInfinite: no limit) for the child to end and reaps it. True with the
// exit code (128 + signal for a signalled child); false while it runs on.
bool waitProcess(pid_t pid, u32 timeoutMs, u32& exitCode);

// True while the child runs; an ended child is reaped (its code lost).
bool processRunning(pid_t pid);

// Runs argv to its end, or kills it after timeoutMs; stdoutPath as for spawnProcess. 0 with the
// exit code, kErrWaitTimeout when it was killed, or the start error.
u32 runProcess(const std::vector<std::string>& argv, u32 timeoutMs, const std::string& stdoutPath,
               u32& exitCode);

// Starts a program that may run on after the caller (a browser, a mail program); it is reaped on
// a thread of its own when it ends. 0 or the start error.
u32 spawnDetached(const std::vector<std::string>& argv);

}  // namespace plat
