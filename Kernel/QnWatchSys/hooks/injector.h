// An event source in user mode: a caller hands an access (kind, the file's descriptor, the
// process) and, for a held kind, waits for the answer. It drives the same reader, workers and
// handlers as the kernel's events, where fanotify is not to be had.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "Kernel/QnWatchSys/hooks/access_source.h"

namespace qnwatch {

class InjectorSource : public AccessSource {
 public:
  // Hands an event; the descriptor passes to the source. Its number is the event's ticket.
  int inject(u64 mask, int fd, pid_t pid);
  // Hands several at once: the reader takes them in one read. Their tickets are their descriptors.
  void injectAll(const std::vector<plat::AccessEvent>& events);
  // Waits up to ms for the answer of a held event: 1 allowed, 0 refused, -1 none in time.
  int waitAnswer(int ticket, int ms);
  // Whether ignoreUntilModified was asked for the file of a ticket's event.
  bool ignored(int ticket);
  // Ends read(): the reader stops.
  void end();

  int read(std::vector<plat::AccessEvent>& out, int timeoutMs) override;
  void wake() override;
  void answer(int eventFd, bool allow) override;
  void ignoreUntilModified(int eventFd, u64 mask) override;
  void stopIgnoring(int eventFd, u64 mask) override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<plat::AccessEvent> queue_;
  std::map<int, bool> answers_;
  std::set<int> ignored_;
  bool woken_ = false, ended_ = false;
};

}  // namespace qnwatch
