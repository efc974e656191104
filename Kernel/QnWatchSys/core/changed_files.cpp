/*
 * Keeps a set of changed files under one mutex. take() tests and removes a mark in one step, so of
 * two racing callers only one gets true.
 */
#include "Kernel/QnWatchSys/core/changed_files.h"

namespace qnwatch {

bool ChangedFiles::mark(u64 device, u64 inode) {
  std::lock_guard<std::mutex> lock(mu_);
  auto key = std::make_pair(device, inode);
  // Looked up before the capacity test, so a file already marked succeeds even in a full table.
  if (marks_.count(key)) return true;
  if (marks_.size() >= capacity_) return false;
  marks_[key] = true;
  return true;
}

bool ChangedFiles::take(u64 device, u64 inode) {
  std::lock_guard<std::mutex> lock(mu_);
  return marks_.erase({device, inode}) != 0;
}

void ChangedFiles::forget(u64 device, u64 inode) { take(device, inode); }

size_t ChangedFiles::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return marks_.size();
}

}  // namespace qnwatch
