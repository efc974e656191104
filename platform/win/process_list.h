// The running processes of the machine, from /proc: each with its pid, the file it runs (a
// deleted file's " (deleted)" mark removed) and a pidfd opened before the file was read, so a
// signal sent through it can never reach a process that later took the same pid.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/win/types.h"

namespace plat {

struct ListedProcess {
  pid_t pid = -1;
  std::string exe;
  bool exeDeleted = false;
  int pidfd = -1;  // owned by the list
};

class ProcessList {
 public:
  ProcessList() = default;
  ProcessList(const ProcessList&) = delete;
  ProcessList& operator=(const ProcessList&) = delete;
  ~ProcessList();

  // Lists every process whose file can be read (others are skipped); the calling process is left
  // out. 0 or the Win32 error of reading /proc.
  u32 collect();
  // Keeps only the processes for which keep() is true (the others' pidfds are closed).
  template <class Keep>
  void filter(Keep keep) {
    std::vector<ListedProcess> kept;
    for (auto& p : processes_) {
      if (keep(p)) {
        kept.push_back(p);
      } else {
        closeOne(p);
      }
    }
    processes_.swap(kept);
  }
  const std::vector<ListedProcess>& processes() const { return processes_; }

 private:
  static void closeOne(ListedProcess& p);
  std::vector<ListedProcess> processes_;
};

// Sends sig through the pidfd. 0, or the Win32 error (an ended process gives 0 as well).
u32 signalProcess(int pidfd, int sig);

}  // namespace plat
