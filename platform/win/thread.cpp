#include "platform/win/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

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

}  // namespace

ThreadHandle createThread(std::function<u32()> body, bool suspended) {
  auto obj = std::make_shared<ThreadObject>();
  obj->suspendCount = suspended ? 1 : 0;
  ThreadHandle h;
  {
    Table& t = table();
    std::lock_guard lock(t.m);
    h = t.next++;
    t.objects.emplace(h, obj);
  }
  try {
    std::thread th([obj, h, body = std::move(body)]() mutable {
      tSelf = obj;
      tSelfHandle = h;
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
    });
    th.detach();
  } catch (const std::system_error& e) {
    closeThreadHandle(h);
    setLastError(e.code().value() == EAGAIN ? kErrNotEnoughMemory
                                            : win32FromErrno(e.code().value()));
    return 0;
  } catch (const std::bad_alloc&) {
    closeThreadHandle(h);
    setLastError(kErrNotEnoughMemory);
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
