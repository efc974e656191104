// A process-wide cache of parsed files. Each cached file stays open, and every use checks it
// with fstat: a change in place shows in its size or times, and a replacement (rename over the
// name, deletion) drops its link count and changes its change time, so a reader parses a file
// again only after it changed. fstat of an open file costs a fraction of a stat by name.
// Any thread.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/win/atomic_file.h"
#include "platform/win/fs_identity.h"
#include "platform/win/win_error.h"

namespace plat {

template <class T>
class ParsedFileCache {
 public:
  using Parser = T (*)(std::string_view);

  // The parsed content of `path`; 0 or a Win32 error (2 when the file is missing). A thread that
  // acts with another identity (fsIdentityForeign) opens the file itself, so that its rights are
  // checked as they are without the cache, and takes a cached parse only of that same file
  // unchanged.
  u32 load(const std::string& path, std::shared_ptr<const T>& out, Parser parse) {
    const bool useCache = enabled_.load(std::memory_order_relaxed);
    const bool foreign = fsIdentityForeign();
    if (useCache && !foreign) {
      std::lock_guard<std::mutex> g(mutex_);
      auto it = entries_.find(path);
      struct stat now {};
      if (it != entries_.end()) {
        if (::fstat(it->second.fd.get(), &now) == 0 && now.st_nlink > 0 &&
            same(it->second.st, now)) {
          out = it->second.value;
          return kErrSuccess;
        }
        entries_.erase(it);
      }
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return lastErrorFromErrno();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return lastErrorFromErrno();
    if (useCache && foreign) {
      std::lock_guard<std::mutex> g(mutex_);
      auto it = entries_.find(path);
      if (it != entries_.end() && same(it->second.st, st)) {
        out = it->second.value;
        return kErrSuccess;
      }
    }
    std::string text;
    if (u32 rc = readToEnd(fd.get(), text)) return rc;
    auto parsed = std::make_shared<const T>(parse(text));
    if (useCache) {
      std::lock_guard<std::mutex> g(mutex_);
      if (entries_.size() >= kMaxFiles) entries_.clear();
      entries_.insert_or_assign(path, Entry{std::move(fd), st, parsed});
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
  class Fd {
   public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
      std::swap(fd_, o.fd_);
      return *this;
    }
    ~Fd() {
      if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

   private:
    int fd_;
  };
  struct Entry {
    Fd fd;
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
