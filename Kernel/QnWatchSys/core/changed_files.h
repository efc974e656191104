// Files opened for writing through a watched drive and then written or renamed: they are checked
// when closed. An event names its own file, so the table needs no handles: it is keyed by (device,
// inode) and bounded; when full, mark() refuses and the caller checks the file at once instead.
#pragma once
#include <map>
#include <mutex>
#include <utility>

#include "platform/win/types.h"

namespace qnwatch {

class ChangedFiles {
 public:
  explicit ChangedFiles(size_t capacity = 65536) : capacity_(capacity) {}
  // Records a change; false when the table is full (and the file not yet in it).
  bool mark(u64 device, u64 inode);
  // Whether the file was marked; the mark is removed.
  bool take(u64 device, u64 inode);
  void forget(u64 device, u64 inode);
  size_t size();

 private:
  std::mutex mu_;
  const size_t capacity_;
  std::map<std::pair<u64, u64>, bool> marks_;
};

}  // namespace qnwatch
