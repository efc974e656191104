// Where the interception layer's events come from and where its answers go: the kernel's
// notification group in the daemon, or the injector (injector.h). Events are plat::AccessEvent;
// each carries a descriptor of its file that the receiver owns.
#pragma once
#include <span>
#include <vector>

#include "platform/nt/fanotify.h"

namespace qnwatch {

class AccessSource {
 public:
  virtual ~AccessSource() = default;
  // Waits up to timeoutMs (-1 none) for events or wake(); 0, or nonzero when the source has
  // ended. Called by the reader thread only.
  virtual int read(std::vector<plat::AccessEvent>& out, int timeoutMs) = 0;
  virtual void wake() = 0;
  // Lets a held operation go on or refuses it; once per held event, from any thread.
  virtual void answer(int eventFd, bool allow) = 0;
  // Several answers at once; the reader thread's.
  virtual void answerAll(std::span<const plat::AccessAnswer> answers) {
    for (const auto& a : answers) answer(a.fd, a.allow);
  }
  // The file behind eventFd raises no more events of mask until it is modified or the marks are
  // flushed. Any thread.
  virtual void ignoreUntilModified(int eventFd, u64 mask) = 0;
  // Takes back what ignoreUntilModified set. Any thread.
  virtual void stopIgnoring(int eventFd, u64 mask) = 0;
};

}  // namespace qnwatch
