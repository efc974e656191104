/*
 * Starts, tracks and stops worker threads. tBeginThread fills a ThreadRecord, creates the thread
 * suspended, registers the record and then resumes the thread; threadWrapper runs the procedure on
 * the new thread and at the end removes the record itself. tEndThread and tEndThread1 ask for the
 * end by clearing the record's run byte, so stopping depends on the procedure polling it.
 * tCheckThreads combines the live count of each kind with the alive times in the records. Records
 * are found by thread handle under the registry's lock.
 */
#include "core/threads.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "core/binlog.h"
#include "core/initlog.h"
#include "platform/win/win_error.h"

// Rows are found by kind, not by position, so their order is free, but a kind must appear once:
// findKind stops at the first match. The live counts change at run time, so the table cannot be
// const.
ThreadKindRow ThreadKindTable[kThreadKindCount] = {
    {THREAD_KIND_STANDARD_SCAN, 0, "Standard Scanning Thread"},
    {THREAD_KIND_STANDARD_SCAN_2, 0, "Standard Scanning Thread"},
    {THREAD_KIND_RESIDENT_SCAN, 0, "Resident Scanning Thread"},
    {THREAD_KIND_CHECK_DATABASE, 0, "Check Database Thread"},
    {THREAD_KIND_SCAN_SYSTEM_AREAS, 0, "Scan System Areas Thread"},
    {THREAD_KIND_MESSAGES_INPUT, 0, "Messages Input Thread"},
    {THREAD_KIND_MESSAGES_OUTPUT, 0, "Messages Output Thread"},
    {THREAD_KIND_REMOTE_CONNECTIONS, 0, "Remote Connections Detecting Thread"},
    {THREAD_KIND_CHECK_ENGINES, 0, "Check Engines Thread"},
    {THREAD_KIND_I_AM_HERE, 0, "I Am Here Signaling Thread"},
    {THREAD_KIND_IDLE_PROCESSING, 0, "Idle Processing Thread"},
    {THREAD_KIND_UPDATE_CONNECTION, 0, "Update Connection Thread"},
    {THREAD_KIND_FIND_FILES, 0, "Find files for processing Thread"},
    {THREAD_KIND_TEST_FILES, 0, "Test files for processing Thread"},
    {THREAD_KIND_CHECK_EXIT, 0, "Check Quarn32 Exit Thread"},
    {THREAD_KIND_MESSAGES_DELAY, 0, "Messages Delay Process Thread"},
    {THREAD_KIND_LOCAL_CONNECTION, 0, "Local Connection Thread"},
    {THREAD_KIND_WRITE_LOG, 0, "Write Log Thread"},
    {THREAD_KIND_INTERNET_GET_FILE, 0, "Internet Get File Thread"},
    {THREAD_KIND_UNPACK_ZIP_IN_ZIP, 0, "Unpack ZIP in ZIP Thread"},
    {THREAD_KIND_NON_KERNEL, 0, "Non Quarn32 Kernel Thread"},
};

namespace qn {
namespace {
std::atomic<ThreadClock> gClock{nullptr};
}
void setThreadClock(ThreadClock clock) { gClock.store(clock); }
u32 threadClockNow() {
  // Loaded once, so a concurrent setThreadClock(nullptr) cannot make the pointer null between the
  // test and the call.
  ThreadClock c = gClock.load();
  return c ? c() : static_cast<u32>(std::time(nullptr));
}
}  // namespace qn

void ThreadStartEvent::Set() {
  {
    // The flag changes under the mutex, so a waiter cannot miss the notification between testing
    // it and going to sleep.
    std::lock_guard lock(m_);
    set_ = true;
  }
  cv_.notify_all();
}

bool ThreadStartEvent::Wait(u32 timeoutMs) {
  std::unique_lock lock(m_);
  // The predicate is also tested before sleeping, so a Set that came first returns at once; a
  // spurious wake-up goes on waiting.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return set_; });
}

namespace {

// The registry lives for the whole process: a thread still running when QnCore is closed must
// still find it to remove its own record.
CThreads& registry() {
  static CThreads* r = new CThreads;
  return *r;
}

ThreadKindRow* findKind(u32 kind) {
  for (auto& row : ThreadKindTable)
    if (row.kind == kind) return &row;
  return nullptr;
}

void freeRecord(ThreadRecord* r) { delete r; }

// Runs on the new thread. Remove frees r near the end, so nothing after that call may touch it;
// name is a local copy that the closing log entries can still use.
u32 threadWrapper(ThreadRecord* r) {
  const u32 tid = plat::currentThreadId();
  char name[128] = {};
  if (r->kindRow) std::strncpy(name, r->kindRow->name, sizeof name - 1);
  qnscfgWriteInitFile(INITLOG_THREAD_STARTED, name, tid);
  if (r->kindRow) r->kindRow->live.fetch_add(1);
  alogThreadInfo(alogServerLog(), name, 1);
  plat::setCurrentThreadPriority(r->priority);

  u32 code = 0;
  // An exception from the procedure ends here as exit code 0, so the clean-up below still runs.
  try {
    SThreadStart start{r->parameter, &r->run, &r->aliveTime};
    // Set before the call, since a procedure that polled a 0 would return at once, and before the
    // event, so a caller released by it finds a current alive time.
    r->run.store(1);
    r->aliveTime.store(qn::threadClockNow());
    r->startEvent->Set();
    code = r->procedure(&start);
  } catch (...) {
    code = 0;
  }

  plat::setCurrentThreadPriority(plat::kThreadPriorityHighest);
  if (r->kindRow) {
    // Has to come before Remove, which frees r. A failed exchange reloads v, and the v > 0 test
    // keeps the count from wrapping below zero.
    u32 v = r->kindRow->live.load();
    while (v > 0 && !r->kindRow->live.compare_exchange_weak(v, v - 1)) {
    }
  }
  try {
    // Looks the record up by this thread's own handle, which has to equal the one tBeginThread
    // stored in it.
    registry().Remove(plat::currentThreadHandle());
  } catch (...) {
    qnscfgWriteInitFile(INITLOG_THREAD_EXCEPTION, name, tid);
  }
  alogThreadInfo(alogServerLog(), name, 0);
  qnscfgWriteInitFile(INITLOG_THREAD_STOPPED, name, tid);
  return code;
}

}  // namespace

void CThreads::Add(ThreadRecord* record) {
  std::lock_guard lock(m_cs);
  records_.push_back(record);
}

void CThreads::Remove(QNTHREAD thread) {
  ThreadRecord* found = nullptr;
  {
    std::lock_guard lock(m_cs);
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if ((*it)->thread == thread) {
        found = *it;
        records_.erase(it);
        break;
      }
    }
  }
  // Already unlinked, so no other registry call can find the record, and it can be freed outside
  // the lock.
  if (found) freeRecord(found);
}

bool CThreads::Stop(QNTHREAD thread, u32 timeoutMs, const char** kindName) {
  if (kindName) *kindName = nullptr;
  {
    // Holding the lock keeps Remove from freeing the record while its run byte is being cleared.
    std::lock_guard lock(m_cs);
    ThreadRecord* found = nullptr;
    for (auto* r : records_)
      if (r->thread == thread) {
        found = r;
        break;
      }
    if (!found) return true;
    found->run.store(0);
    // Points into ThreadKindTable, so the name stays valid after the record is gone.
    if (kindName && found->kindRow) *kindName = found->kindRow->name;
  }
  if (timeoutMs == 0) return false;
  // Waiting under the lock would block the ending thread in Remove until the time-out ran out.
  return plat::waitThread(thread, timeoutMs) == plat::kWaitObject0;
}

// Only adds bits to *running and *stale, so the caller has to zero both first, as tCheckThreads
// does.
void CThreads::Check(u32* running, u32* stale) {
  const u32 now = qn::threadClockNow();
  std::lock_guard lock(m_cs);
  for (auto* r : records_) {
    if (!r->kindRow || r->kindRow->live.load() == 0) continue;
    *running |= r->kindRow->kind;
    // Unsigned difference: an alive time ahead of the clock is not stale.
    u32 alive = r->aliveTime.load();
    // With an alive time of 1000, a clock of 4000 gives 3000 and is not yet stale; 4001 is.
    if ((r->flags & THREAD_FLAG_WATCHED) && now > alive && now - alive > kThreadStaleSeconds)
      *stale |= r->kindRow->kind;
  }
}

size_t CThreads::Size() {
  std::lock_guard lock(m_cs);
  return records_.size();
}

u32 CreateThreadRegistry() {
  (void)registry();
  return 0;
}

void FreeThreadRegistry() {
  // Deliberately kept: threads that outlive QnCore's last close still remove their records.
}

QNTHREAD tBeginThread(ThreadProc procedure, u32 kind, void* parameter, int priority, u32 flags) {
  ThreadKindRow* row = findKind(kind);
  if (!row || !procedure) {
    plat::setLastError(plat::kErrInvalidParameter);
    return 0;
  }
  auto* r = new (std::nothrow) ThreadRecord;
  if (!r) {
    plat::setLastError(plat::kErrNotEnoughMemory);
    return 0;
  }
  r->flags = flags;
  r->priority = priority;
  r->parameter = parameter;
  r->procedure = procedure;
  r->kindRow = row;
  try {
    r->startEvent = std::make_shared<ThreadStartEvent>();
  } catch (const std::bad_alloc&) {
    freeRecord(r);
    plat::setLastError(plat::kErrNotEnoughMemory);
    return 0;
  }
  // An own reference, because the thread may free r at any moment once it is resumed.
  std::shared_ptr<ThreadStartEvent> startEvent = r->startEvent;

  QNTHREAD h = (flags & THREAD_FLAG_POOLED)
                   ? plat::createPooledThread([r] { return threadWrapper(r); }, /*suspended=*/true)
                   : plat::createThread([r] { return threadWrapper(r); }, /*suspended=*/true);
  if (!h) {
    // Saved first, so that freeing the record cannot replace the creation error.
    u32 err = plat::getLastError();
    freeRecord(r);
    plat::setLastError(err);
    return 0;
  }
  // Registered before it can run, so even the shortest thread finds and frees its own record.
  r->thread = h;
  // From here on the record belongs to the registry and the thread; r must not be used after the
  // resume below.
  registry().Add(r);
  // A thread asked for suspended stays as made until its caller resumes it: suspending itself
  // once running would lose a resume that came first.
  if (!(flags & THREAD_FLAG_SUSPENDED)) plat::resumeThread(h);

  // A thread left suspended cannot reach its procedure until the caller resumes it, so waiting for
  // it here would only run into the time-out.
  if ((flags & THREAD_FLAG_WAIT_START) && !(flags & THREAD_FLAG_SUSPENDED)) {
    if (!startEvent->Wait(kThreadStartWaitMs)) {
      plat::setLastError(plat::kErrAccessDenied);
      return 0;
    }
  }
  plat::setLastError(0);
  return h;
}

// The handle is closed only when Stop reports the thread as ended. With timeoutMs 0 a registered
// thread is just told to stop, and nothing is logged.
u32 tEndThread(QNTHREAD* thread, u32 timeoutMs) {
  if (!thread || !*thread) return 0;
  const char* name = nullptr;
  if (registry().Stop(*thread, timeoutMs, &name)) {
    plat::closeThreadHandle(*thread);
  } else if (timeoutMs != 0) {
    // Never killed: the thread is left to end on its own and cleans up after itself.
    char text[200];
    std::snprintf(text, sizeof text, "Thread %s did not end within %u ms and was left running",
                  name ? name : "", timeoutMs);
    alogLogInfo(alogServerLog(), text);
  }
  *thread = 0;
  return 0;
}

u32 tEndThread1(QNTHREAD thread) {
  if (thread) registry().Stop(thread, 0);
  return 0;
}

u32 tCheckThreads(u32* running, u32* stale) {
  // Zeroed locals give Check a clean start and let the caller pass null for either result.
  u32 r = 0, s = 0;
  registry().Check(&r, &s);
  if (running) *running = r;
  if (stale) *stale = s;
  return 0;
}

// Such a thread has no record and no run byte: tCheckThreads does not see it, and Stop treats its
// handle as already ended.
QNTHREAD aBeginThread(PlainThreadProc procedure, void* parameter, int priority, u32 flags) {
  if (!procedure) {
    plat::setLastError(plat::kErrInvalidParameter);
    return 0;
  }
  // The new thread gets its own copies; nothing on this stack is used once it runs.
  QNTHREAD h = plat::createThread(
      [procedure, parameter, priority]() -> u32 {
        plat::setCurrentThreadPriority(priority);
        try {
          return procedure(parameter);
        } catch (...) {
          return 0;
        }
      },
      /*suspended=*/(flags & THREAD_FLAG_SUSPENDED) != 0);
  return h;
}

namespace qn {
// Records in the registry; for tests.
size_t threadRegistrySize() { return registry().Size(); }
}  // namespace qn
