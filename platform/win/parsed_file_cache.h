// A process-wide cache of parsed files, keyed by name and checked against the file's device,
// inode, size and change times on every use, so a reader parses a file again only after it
// changed (in place or by replacement). Any thread.
#pragma once
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/win/atomic_file.h"
#include "platform/win/win_error.h"

namespace plat {

template <class T>
class ParsedFileCache {
 public:
  using Parser = T (*)(std::string_view);

  // The parsed content of `path`; 0 or a Win32 error (2 when the file is missing).
  u32 load(const std::string& path, std::shared_ptr<const T>& out, const Parser& parse) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return lastErrorFromErrno();
    bool useCache = enabled_.load(std::memory_order_relaxed);
    if (useCache) {
      std::lock_guard<std::mutex> g(mutex_);
      auto it = entries_.find(path);
      if (it != entries_.end() && same(it->second.st, st)) {
        out = it->second.value;
        return kErrSuccess;
      }
    }
    std::string text;
    u32 rc = readWholeFile(path, text, &st);
    if (rc != kErrSuccess) return rc;
    auto parsed = std::make_shared<const T>(parse(text));
    if (useCache) {
      std::lock_guard<std::mutex> g(mutex_);
      if (entries_.size() >= kMaxFiles && !entries_.count(path)) entries_.clear();
      entries_[path] = Entry{st, parsed};
    }
    out = std::move(parsed);
    return kErrSuccess;
  }

  void setEnabled(bool on) {
    enabled_.store(on);
    std::lock_guard<std::mutex> g(mutex_);
    entries_.clear();
  }

 private:
  static constexpr size_t kMaxFiles = 32;
  struct Entry {
    struct stat st;
    std::shared_ptr<const T> value;
  };
  static bool same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::atomic<bool> enabled_{true};
};

}  // namespace plat
