// Thread objects: std::thread behind a handle that can be waited on, suspended at its start and
// resumed, as the suite's thread layer expects of a Win32 thread handle. Threads are never killed;
// a thread nobody waits for runs to its end on its own (every thread is detached at creation).
#pragma once
#include <cstdint>
#include <functional>

#include "platform/win/named_object.h"  // wait results and kInfinite
#include "platform/win/types.h"

namespace plat {

// 0 is no thread. Values are never reused within a process, so a stale handle finds nothing.
using ThreadHandle = std::uintptr_t;

// Win32 thread priorities (lowest -2 .. highest 2).
inline constexpr int kThreadPriorityLowest = -2;
inline constexpr int kThreadPriorityNormal = 0;
inline constexpr int kThreadPriorityHighest = 2;

// Starts body on a new thread. With suspended, the body does not run before resumeThread. The
// thread's exit code is body's result. Returns 0 with the last error set when no thread can be
// made.
ThreadHandle createThread(std::function<u32()> body, bool suspended);

// As createThread, for threads started again and again (a scan's workers): the body may run on a
// kernel thread that ran an earlier pooled body and then waited for more work, so that no thread
// is made and no stack freed for it. A thread goes back to the pool only when its body left it
// with the nice value and file-system identity it was made with; a bounded number wait, each at
// most a minute. The body starts with its caller's nice value and identity, as a new thread
// would (a caller holding another identity always gets a new thread). Thread-local variables of
// an earlier body remain: a pooled body leaves nothing in them that the next may not see.
ThreadHandle createPooledThread(std::function<u32()> body, bool suspended);

// Lowers the suspend count of a thread by one; the thread runs when it reaches 0. Returns the
// previous count, or -1 for an unknown handle.
int resumeThread(ThreadHandle h);

// Makes the calling thread (which must have been made by createThread) wait until someone resumes
// it. Does nothing on other threads.
void suspendCurrentThread();

// Waits until the thread has ended: kWaitObject0, or kWaitTimeout. An unknown handle counts as
// ended. timeoutMs kInfinite waits without limit.
u32 waitThread(ThreadHandle h, u32 timeoutMs);

// True and the exit code when the thread has ended; false while it runs or for an unknown handle.
bool threadExitCode(ThreadHandle h, u32& code);

// Forgets the handle. The thread itself runs on; only later waits no longer find it.
void closeThreadHandle(ThreadHandle h);

// The handle of the calling thread when createThread made it, else 0.
ThreadHandle currentThreadHandle();

// Kernel thread id of the calling thread.
u32 currentThreadId();

// Best effort: maps the Win32 priority onto the thread's nice value. Failures are ignored (raising
// a priority above normal needs privileges a process usually lacks).
void setCurrentThreadPriority(int priority);

}  // namespace plat
