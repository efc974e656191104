/*
 * Holds the exempt processes under one mutex, each entry owning a duplicated pidfd. Lookups,
 * additions and size() first drop ended processes, which also frees their places before the limit
 * is tested.
 */
#include "Kernel/QnWatchSys/core/notice_exemptions.h"

#include "platform/win/packet_socket.h"
#include "platform/win/process_image.h"

namespace qnwatch {

NoticeExemptions::~NoticeExemptions() { clear(); }

void NoticeExemptions::dropEnded() {
  // The predicate runs exactly once per entry, so closing the descriptor inside it cannot close
  // one twice.
  std::erase_if(entries_, [](const Entry& e) {
    if (plat::processHandleRunning(e.pidfd)) return false;
    plat::closeDescriptor(e.pidfd);
    return true;
  });
}

bool NoticeExemptions::QnWatchIsNoticeExempt(pid_t pid) {
  std::lock_guard<std::mutex> lock(mu_);
  dropEnded();
  // A live entry's pid cannot have been reused, so the pid names the same process.
  for (const auto& e : entries_)
    if (e.pid == pid) return true;
  return false;
}

bool NoticeExemptions::QnWatchExemptFromNotices(pid_t pid, int pidfd) {
  std::lock_guard<std::mutex> lock(mu_);
  dropEnded();
  for (const auto& e : entries_)
    if (e.pid == pid) return true;
  if (entries_.size() >= kMaxNoticeExemptions || !plat::processHandleRunning(pidfd)) return false;
  // Duplicated only after every other refusal, so no early return leaves a descriptor open.
  int own = plat::duplicateDescriptor(pidfd);
  if (own < 0) return false;
  entries_.push_back({pid, own});
  return true;
}

void NoticeExemptions::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& e : entries_) plat::closeDescriptor(e.pidfd);
  entries_.clear();
}

size_t NoticeExemptions::size() {
  std::lock_guard<std::mutex> lock(mu_);
  dropEnded();
  return entries_.size();
}

}  // namespace qnwatch
