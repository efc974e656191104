#include "platform/win/guarded_mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/win/win_error.h"

namespace plat {
namespace {

// Registered ranges, read by the signal handler without a lock: a slot is live while `begin` is
// nonzero, and the owner sets `end` before `begin` and clears `begin` first.
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<u32> faulted{0};
  std::atomic<u32> writable{0};
};
Slot gSlots[kGuardedSlots];
struct sigaction gPrevious {};
std::uintptr_t gPageSize = 4096;
std::once_flag gInstallOnce;

void chainToPrevious(int sig, siginfo_t* info, void* context) {
  if (gPrevious.sa_flags & SA_SIGINFO) {
    if (gPrevious.sa_sigaction) {
      gPrevious.sa_sigaction(sig, info, context);
      return;
    }
  } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(sig);
    return;
  }
  // Default action: put it back and raise the signal again; it is delivered as this handler
  // returns and ends the process as it would have without us.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void onSigbus(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (info->si_code == BUS_ADRERR && address != 0) {
    for (Slot& s : gSlots) {
      const std::uintptr_t b = s.begin.load(std::memory_order_acquire);
      if (b == 0 || address < b || address >= s.end.load(std::memory_order_acquire)) continue;
      // The file ends before this page, so every later page of the mapping has lost its file
      // too: all of them read as zeros from here on, one signal for the lot rather than one a
      // page (a reader walking a large cut file would otherwise crawl through a signal a page).
      const std::uintptr_t page = address & ~(gPageSize - 1);
      const std::uintptr_t end =
          (s.end.load(std::memory_order_acquire) + gPageSize - 1) & ~(gPageSize - 1);
      const int protection =
          s.writable.load(std::memory_order_relaxed) ? PROT_READ | PROT_WRITE : PROT_READ;
      if (mmap(reinterpret_cast<void*>(page), end - page, protection,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) != MAP_FAILED) {
        s.faulted.store(1, std::memory_order_relaxed);
        errno = savedErrno;
        return;
      }
      break;
    }
  }
  errno = savedErrno;
  chainToPrevious(sig, info, context);
}

void install() {
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) gPageSize = static_cast<std::uintptr_t>(page);
  struct sigaction action {};
  action.sa_sigaction = onSigbus;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &gPrevious);
}

}  // namespace

u32 GuardedMapping::map(int fd, u64 size, bool writable) {
  unmap();
  if (size == 0 || size > SIZE_MAX) return kErrInvalidParameter;
  std::call_once(gInstallOnce, install);
  int slot = -1;
  for (u32 i = 0; i < kGuardedSlots; ++i) {
    std::uintptr_t expected = 0;
    // Claim with a marker that matches no address; the real range is stored after the mmap.
    if (gSlots[i].begin.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      slot = static_cast<int>(i);
      break;
    }
  }
  if (slot < 0) return kErrNoSystemResources;
  void* base = mmap(nullptr, static_cast<size_t>(size),
                    writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    u32 rc = lastErrorFromErrno();
    gSlots[slot].begin.store(0, std::memory_order_release);
    return rc;
  }
  Slot& s = gSlots[slot];
  s.faulted.store(0, std::memory_order_relaxed);
  s.writable.store(writable ? 1 : 0, std::memory_order_relaxed);
  s.end.store(reinterpret_cast<std::uintptr_t>(base) + static_cast<std::uintptr_t>(size),
              std::memory_order_release);
  s.begin.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_release);
  base_ = base;
  size_ = size;
  slot_ = slot;
  writable_ = writable;
  return 0;
}

void GuardedMapping::unmap() {
  if (!base_) return;
  Slot& s = gSlots[slot_];
  s.begin.store(1, std::memory_order_release);  // still claimed, matches nothing
  munmap(base_, static_cast<size_t>(size_));
  s.end.store(0, std::memory_order_release);
  s.faulted.store(0, std::memory_order_relaxed);
  s.begin.store(0, std::memory_order_release);
  base_ = nullptr;
  size_ = 0;
  slot_ = -1;
  writable_ = false;
  released_ = 0;
}

void GuardedMapping::release(u64 upTo) const {
  if (!base_ || writable_) return;
  const u64 end = std::min(upTo, size_) & ~static_cast<u64>(gPageSize - 1);
  if (end <= released_) return;
  madvise(static_cast<u8*>(base_) + released_, static_cast<size_t>(end - released_), MADV_DONTNEED);
  released_ = end;
}

bool GuardedMapping::faulted() const {
  return slot_ >= 0 && gSlots[slot_].faulted.load(std::memory_order_relaxed) != 0;
}

}  // namespace plat
