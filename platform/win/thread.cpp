#include "platform/win/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/win/fs_identity.h"
#include "platform/win/win_error.h"

namespace plat {
namespace {

struct ThreadObject {
  std::mutex m;
  std::condition_variable cv;
  int suspendCount = 0;
  bool done = false;
  u32 exitCode = 0;
};

struct Table {
  std::mutex m;
  std::unordered_map<ThreadHandle, std::shared_ptr<ThreadObject>> objects;
  ThreadHandle next = 1;
};

Table& table() {
  static Table* t = new Table;  // outlives every thread, also those still running at exit
  return *t;
}

std::shared_ptr<ThreadObject> findThread(ThreadHandle h) {
  Table& t = table();
  std::lock_guard lock(t.m);
  auto it = t.objects.find(h);
  return it == t.objects.end() ? nullptr : it->second;
}

thread_local std::shared_ptr<ThreadObject> tSelf;
thread_local ThreadHandle tSelfHandle = 0;
// The kernel's id of this thread, asked once: callers such as the synchronous client take it on
// every call. A forked child's thread has an id of its own.
thread_local u32 tThreadId = 0;
void forgetThreadId() { tThreadId = 0; }

void waitWhileSuspended(ThreadObject& o) {
  std::unique_lock lock(o.m);
  o.cv.wait(lock, [&] { return o.suspendCount <= 0; });
}

// The body's part of a thread's life, on whichever kernel thread runs it.
void runBody(const std::shared_ptr<ThreadObject>& obj, ThreadHandle h, std::function<u32()>& body) {
  tSelf = obj;
  tSelfHandle = h;
  setLastError(0);
  waitWhileSuspended(*obj);
  u32 code = 0;
  try {
    code = body();
  } catch (...) {
    code = 0;
  }
  body = nullptr;  // release what the body captured before waiters see the end
  {
    std::lock_guard lock(obj->m);
    obj->done = true;
    obj->exitCode = code;
  }
  obj->cv.notify_all();
  tSelf.reset();
  tSelfHandle = 0;
}

// A handle for a new thread object, and what its kernel thread runs for it.
std::function<void()> newBody(std::function<u32()> body, bool suspended, ThreadHandle& h) {
  auto obj = std::make_shared<ThreadObject>();
  obj->suspendCount = suspended ? 1 : 0;
  {
    Table& t = table();
    std::lock_guard lock(t.m);
    h = t.next++;
    t.objects.emplace(h, obj);
  }
  return [obj, h, body = std::move(body)]() mutable { runBody(obj, h, body); };
}

// Starts `run` on a new detached kernel thread; false, with the handle closed and the last error
// set, when none can be made.
template <class Run>
bool startKernelThread(ThreadHandle h, Run&& run) {
  try {
    std::thread(std::forward<Run>(run)).detach();
    return true;
  } catch (const std::system_error& e) {
    closeThreadHandle(h);
    setLastError(e.code().value() == EAGAIN ? kErrNotEnoughMemory
                                            : win32FromErrno(e.code().value()));
  } catch (const std::bad_alloc&) {
    closeThreadHandle(h);
    setLastError(kErrNotEnoughMemory);
  }
  return false;
}

// ---- pooled threads ----

constexpr auto kPoolIdleTime = std::chrono::seconds(60);

struct PoolWorker {
  int nice = 0;  // what the thread was made with, and must have to wait for more work
  std::condition_variable cv;
  std::function<void()> job;  // handed over under Pool::m
};

struct Pool {
  std::mutex m;
  std::vector<PoolWorker*> idle;  // each waiting in workerLoop
  size_t limit = 0;
};

Pool& pool() {
  static Pool* p = [] {
    auto* made = new Pool;  // outlives the threads still waiting at exit
    const size_t cpus = std::max(1u, std::thread::hardware_concurrency());
    made->limit = std::clamp<size_t>(2 * cpus + 4, 8, 128);
    // A forked child has none of the waiting threads; the lock is held across the fork.
    ::pthread_atfork([] { pool().m.lock(); }, [] { pool().m.unlock(); },
                     [] {
                       pool().idle.clear();
                       pool().m.unlock();
                     });
    return made;
  }();
  return *p;
}

int currentNice() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()));
  return errno == 0 ? nice : -1000;
}

// Runs jobs until the thread is no longer fit for another caller's, the pool is full, or no work
// came within the idle time.
void workerLoop(PoolWorker* w, std::function<void()> job) {
  Pool& p = pool();
  for (;;) {
    job();
    job = nullptr;
    // A body that lowered its priority gives it back; one that cannot (lowering a nice value
    // needs privileges) is no longer fit to wait for a caller with the nice value it was made with.
    if (currentNice() != w->nice)
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()), w->nice);
    if (currentNice() != w->nice || !fsIdentityIsProcesses()) break;
    std::unique_lock lock(p.m);
    if (p.idle.size() >= p.limit) break;
    p.idle.push_back(w);
    if (!w->cv.wait_for(lock, kPoolIdleTime, [w] { return static_cast<bool>(w->job); })) {
      p.idle.erase(std::find(p.idle.begin(), p.idle.end(), w));
      break;
    }
    job = std::move(w->job);
    w->job = nullptr;
  }
  delete w;
}

}  // namespace

ThreadHandle createThread(std::function<u32()> body, bool suspended) {
  ThreadHandle h = 0;
  std::function<void()> job = newBody(std::move(body), suspended, h);
  return startKernelThread(h, std::move(job)) ? h : 0;
}

ThreadHandle createPooledThread(std::function<u32()> body, bool suspended) {
  ThreadHandle h = 0;
  std::function<void()> job = newBody(std::move(body), suspended, h);
  const int nice = currentNice();
  // A thread made now would inherit another identity; a waiting one has the process's.
  if (!fsIdentityForeign()) {
    Pool& p = pool();
    std::lock_guard lock(p.m);
    // The latest to wait first: its stack and buffers are the likeliest still in the caches.
    for (auto it = p.idle.rbegin(); it != p.idle.rend(); ++it) {
      PoolWorker* w = *it;
      if (w->nice != nice) continue;
      p.idle.erase(std::next(it).base());
      w->job = std::move(job);
      w->cv.notify_one();
      return h;
    }
  }
  auto* w = new (std::nothrow) PoolWorker;
  if (!w) {
    closeThreadHandle(h);
    setLastError(kErrNotEnoughMemory);
    return 0;
  }
  w->nice = nice;
  if (!startKernelThread(h,
                         [w, job = std::move(job)]() mutable { workerLoop(w, std::move(job)); })) {
    delete w;
    return 0;
  }
  return h;
}

int resumeThread(ThreadHandle h) {
  auto obj = findThread(h);
  if (!obj) return -1;
  int previous;
  {
    std::lock_guard lock(obj->m);
    previous = obj->suspendCount;
    if (obj->suspendCount > 0) --obj->suspendCount;
  }
  obj->cv.notify_all();
  return previous;
}

void suspendCurrentThread() {
  if (!tSelf) return;
  {
    std::lock_guard lock(tSelf->m);
    ++tSelf->suspendCount;
  }
  waitWhileSuspended(*tSelf);
}

u32 waitThread(ThreadHandle h, u32 timeoutMs) {
  auto obj = findThread(h);
  if (!obj) return kWaitObject0;
  std::unique_lock lock(obj->m);
  if (timeoutMs == kInfinite) {
    obj->cv.wait(lock, [&] { return obj->done; });
    return kWaitObject0;
  }
  return obj->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return obj->done; })
             ? kWaitObject0
             : kWaitTimeout;
}

bool threadExitCode(ThreadHandle h, u32& code) {
  auto obj = findThread(h);
  if (!obj) return false;
  std::lock_guard lock(obj->m);
  if (!obj->done) return false;
  code = obj->exitCode;
  return true;
}

void closeThreadHandle(ThreadHandle h) {
  std::shared_ptr<ThreadObject> dropped;  // released after the table lock
  Table& t = table();
  std::lock_guard lock(t.m);
  auto it = t.objects.find(h);
  if (it == t.objects.end()) return;
  dropped = std::move(it->second);
  t.objects.erase(it);
}

ThreadHandle currentThreadHandle() { return tSelfHandle; }

u32 currentThreadId() {
  if (tThreadId == 0) {
    static const int hooked = ::pthread_atfork(nullptr, nullptr, forgetThreadId);
    (void)hooked;
    tThreadId = static_cast<u32>(::syscall(SYS_gettid));
  }
  return tThreadId;
}

void setCurrentThreadPriority(int priority) {
  int nice = 0;
  if (priority <= -15) {
    nice = 19;  // idle
  } else if (priority < 0) {
    nice = -priority * 5;
  }  // above normal stays at nice 0: a suite thread never takes the machine from others
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()), nice);
}

}  // namespace plat
