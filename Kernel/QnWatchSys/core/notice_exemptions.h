// Processes whose notices are no longer sent (the user answered "allow and stop asking"). Keyed by
// pidfd, so an entry never outlives its process or passes to a process that reuses its pid: ended
// processes drop out whenever the list is looked at. Holds at most kMaxNoticeExemptions; a further
// process is not added (it keeps getting notices). Any thread.
#pragma once
#include <sys/types.h>

#include <mutex>
#include <vector>

namespace qnwatch {

inline constexpr size_t kMaxNoticeExemptions = 127;

class NoticeExemptions {
 public:
  NoticeExemptions() = default;
  ~NoticeExemptions();
  NoticeExemptions(const NoticeExemptions&) = delete;
  NoticeExemptions& operator=(const NoticeExemptions&) = delete;

  bool QnWatchIsNoticeExempt(pid_t pid);
  // Adds the running process pid (pidfd names it; duplicated, the caller keeps its own). False when
  // the list is full or the process has ended.
  bool QnWatchExemptFromNotices(pid_t pid, int pidfd);
  void clear();
  size_t size();

 private:
  void dropEnded();  // under mu_
  struct Entry {
    pid_t pid;
    int pidfd;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace qnwatch
