// Named worker threads: every thread of the suite's programs is started under a kind from
// ThreadKindTable, registered in the process's CThreads registry while it runs, and stopped
// cooperatively: the procedure polls its run byte and returns. No thread is ever killed; a thread
// that does not end within the stop's time-out is left running on its own and logged.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/export.h"
#include "core/object_locked.h"
#include "platform/win/thread.h"

using QNTHREAD = plat::ThreadHandle;  // 0 = no thread

inline constexpr u32 THREAD_FLAG_SUSPENDED = 2;
inline constexpr u32 THREAD_FLAG_WAIT_START = 4;
inline constexpr u32 THREAD_FLAG_WATCHED = 16;
// The thread may be one of the process's waiting pooled threads (plat::createPooledThread).
inline constexpr u32 THREAD_FLAG_POOLED = 32;

inline constexpr u32 THREAD_KIND_STANDARD_SCAN = 0x10000;
inline constexpr u32 THREAD_KIND_STANDARD_SCAN_2 = 0x20000;
inline constexpr u32 THREAD_KIND_RESIDENT_SCAN = 0x40000;
inline constexpr u32 THREAD_KIND_CHECK_DATABASE = 0x1;
inline constexpr u32 THREAD_KIND_SCAN_SYSTEM_AREAS = 0x4;
inline constexpr u32 THREAD_KIND_MESSAGES_INPUT = 0x10;
inline constexpr u32 THREAD_KIND_MESSAGES_OUTPUT = 0x20;
inline constexpr u32 THREAD_KIND_REMOTE_CONNECTIONS = 0x40;
inline constexpr u32 THREAD_KIND_CHECK_ENGINES = 0x100;
inline constexpr u32 THREAD_KIND_I_AM_HERE = 0x200;
inline constexpr u32 THREAD_KIND_IDLE_PROCESSING = 0x400;
inline constexpr u32 THREAD_KIND_UPDATE_CONNECTION = 0x1000;
inline constexpr u32 THREAD_KIND_FIND_FILES = 0x4000;
inline constexpr u32 THREAD_KIND_TEST_FILES = 0x8000;
inline constexpr u32 THREAD_KIND_CHECK_EXIT = 0x8;
inline constexpr u32 THREAD_KIND_MESSAGES_DELAY = 0x100000;
inline constexpr u32 THREAD_KIND_LOCAL_CONNECTION = 0x200000;
inline constexpr u32 THREAD_KIND_WRITE_LOG = 0x80000;
inline constexpr u32 THREAD_KIND_INTERNET_GET_FILE = 0x20000000;
inline constexpr u32 THREAD_KIND_UNPACK_ZIP_IN_ZIP = 0x40000000;
inline constexpr u32 THREAD_KIND_NON_KERNEL = 0x80000000;

// A watched thread whose alive time is older than this many seconds is reported stale.
inline constexpr u32 kThreadStaleSeconds = 3000;
// Longest wait of tBeginThread for a THREAD_FLAG_WAIT_START thread to reach its procedure.
inline constexpr u32 kThreadStartWaitMs = 5000;

struct ThreadKindRow {
  u32 kind;
  std::atomic<u32> live;  // threads of this kind running in the process
  const char* name;
};
inline constexpr int kThreadKindCount = 21;
QN_API ThreadKindRow ThreadKindTable[kThreadKindCount];

// Handed to a thread procedure for its whole life. The procedure polls *run and returns when it
// reads 0; it stores time() into *alive after every pass of its work.
struct SThreadStart {
  void* parameter;
  std::atomic<u8>* run;
  std::atomic<u32>* alive;
};

using ThreadProc = u32 (*)(SThreadStart*);
using PlainThreadProc = u32 (*)(void*);

// Handle of the new thread, or 0 with the last error: 87 unknown kind or null procedure, 8 no
// memory, the creation error, 5 when THREAD_FLAG_WAIT_START was asked and the procedure was not
// reached within 5000 ms (the thread then runs on and cleans up after itself).
QN_API QNTHREAD tBeginThread(ThreadProc procedure, u32 kind, void* parameter, int priority,
                             u32 flags);
// Clears the thread's run byte and waits up to timeoutMs for it to end; always 0, *thread becomes
// 0.
QN_API u32 tEndThread(QNTHREAD* thread, u32 timeoutMs);
// Clears the thread's run byte without waiting; 0.
QN_API u32 tEndThread1(QNTHREAD thread);
// running: the kinds with live threads; stale: the kinds of watched threads that stopped reporting.
QN_API u32 tCheckThreads(u32* running, u32* stale);
// Plain thread without registry entry; only THREAD_FLAG_SUSPENDED of flags counts. 0 on failure
// (last error 87 for a null procedure).
QN_API QNTHREAD aBeginThread(PlainThreadProc procedure, void* parameter, int priority, u32 flags);

QN_API u32 CreateThreadRegistry();
QN_API void FreeThreadRegistry();

// Manual-reset event, not signalled at creation.
class ThreadStartEvent {
 public:
  void Set();
  // True when set within timeoutMs.
  bool Wait(u32 timeoutMs);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

struct ThreadRecord {
  u32 flags = 0;
  int priority = 0;
  void* parameter = nullptr;
  QNTHREAD thread = 0;
  ThreadProc procedure = nullptr;
  std::atomic<u32> aliveTime{0};
  std::atomic<u8> run{0};
  ThreadKindRow* kindRow = nullptr;
  // Start event: set just before the procedure is called. Shared, so that tBeginThread can wait
  // on it even when a short thread has already freed its record.
  std::shared_ptr<ThreadStartEvent> startEvent;
};

// The process's registry of running tBeginThread threads.
class CThreads : public CObjectLocked {
 public:
  void Add(ThreadRecord* record);
  // Removes and frees the record of that thread; nothing when there is none.
  void Remove(QNTHREAD thread);
  // Clears the run byte; waits (outside the lock) up to timeoutMs when not 0. True when the
  // thread has ended or had no record.
  // kindName, when given, receives the thread's kind name (null without a record).
  bool Stop(QNTHREAD thread, u32 timeoutMs, const char** kindName = nullptr);
  void Check(u32* running, u32* stale);
  size_t Size();

 private:
  std::vector<ThreadRecord*> records_;
};

namespace qn {
// Clock of the stale test; tests inject one. nullptr restores time().
using ThreadClock = u32 (*)();
void setThreadClock(ThreadClock clock);
u32 threadClockNow();
}  // namespace qn
