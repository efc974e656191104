/*
 * Injected events gather in queue_ until read() takes them all at once; answer() files each result
 * under the descriptor number, where waitAnswer() finds it. Reader and callers share one lock and
 * one condition variable, so notifications go to all waiters and each tests its own condition.
 */
#include "Kernel/QnWatchSys/hooks/injector.h"

#include <chrono>

namespace qnwatch {

int InjectorSource::inject(u64 mask, int fd, pid_t pid) {
  injectAll({{mask, fd, pid}});
  return fd;
}

void InjectorSource::injectAll(const std::vector<plat::AccessEvent>& events) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& e : events) {
      // A closed descriptor's number can come back for a new file, so what an earlier event left
      // is erased before the new one can be read.
      answers_.erase(e.fd);
      ignored_.erase(e.fd);
      queue_.push_back(e);
    }
  }
  cv_.notify_all();
}

int InjectorSource::waitAnswer(int ticket, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return answers_.count(ticket); }))
    return -1;
  return answers_[ticket] ? 1 : 0;
}

bool InjectorSource::ignored(int ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  return ignored_.count(ticket) != 0;
}

void InjectorSource::end() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
}

int InjectorSource::read(std::vector<plat::AccessEvent>& out, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  auto ready = [&] { return ended_ || woken_ || !queue_.empty(); };
  if (timeoutMs < 0)
    cv_.wait(lock, ready);
  else
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  // Cleared once seen: a wake() that came before this read still ends it, and the next read waits
  // again.
  woken_ = false;
  if (ended_) return 1;
  out.insert(out.end(), queue_.begin(), queue_.end());
  queue_.clear();
  return 0;
}

void InjectorSource::wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

void InjectorSource::answer(int eventFd, bool allow) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // emplace leaves an existing entry alone, so the first answer stands.
    answers_.emplace(eventFd, allow);
  }
  cv_.notify_all();
}

void InjectorSource::ignoreUntilModified(int eventFd, u64) {
  std::lock_guard<std::mutex> lock(mu_);
  ignored_.insert(eventFd);
}

void InjectorSource::stopIgnoring(int eventFd, u64) {
  std::lock_guard<std::mutex> lock(mu_);
  ignored_.erase(eventFd);
}

}  // namespace qnwatch
