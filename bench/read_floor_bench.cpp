// The floor of a folder scan: every regular file below a folder read once, whole, by a number of
// threads that share one work list of folders to list and files to read (no links followed).
// Prints one line: "seconds=<wall time> files=<read> bytes=<read>". Not a product program.
//   QnReadFloorBench <folder> [threads (default 8)]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Work {
  std::string path;
  bool folder;
};

class WorkList {
 public:
  void add(Work w) {
    {
      std::lock_guard l(m_);
      items_.push_back(std::move(w));
    }
    cv_.notify_one();
  }
  // False once the list is empty and no thread is busy (nothing more can come).
  bool take(Work& out) {
    std::unique_lock l(m_);
    --busy_;
    cv_.wait(l, [&] { return !items_.empty() || busy_ == 0; });
    if (items_.empty()) {
      cv_.notify_all();
      return false;
    }
    out = std::move(items_.front());
    items_.pop_front();
    ++busy_;
    return true;
  }
  void setBusy(int n) { busy_ = n; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Work> items_;
  int busy_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: QnReadFloorBench <folder> [threads]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
  WorkList list;
  list.setBusy(threads);
  list.add({argv[1], true});
  std::atomic<unsigned long long> files{0}, bytes{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      std::vector<char> buffer(1 << 20);
      Work w;
      while (list.take(w)) {
        if (w.folder) {
          DIR* d = ::opendir(w.path.c_str());
          if (!d) continue;
          while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (e->d_type == DT_DIR) list.add({w.path + "/" + name, true});
            if (e->d_type == DT_REG) list.add({w.path + "/" + name, false});
          }
          ::closedir(d);
          continue;
        }
        const int fd = ::open(w.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) bytes += static_cast<size_t>(n);
        ::close(fd);
        ++files;
      }
    });
  for (auto& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds=%.4f files=%llu bytes=%llu\n", seconds, files.load(), bytes.load());
  return 0;
}
