// The signature engine against Hyperscan on the same files, the same signatures and the same way
// of reading the bytes; one thread, files in the page cache.
//   QnEngineVsHyperscan [--busy=N] <corpus> <repeats> (<definitions.qdf> <definitions source>)...
// Hyperscan gets every used record of a source: plain ones as literals, wildcard ones as patterns
// with any byte at the wildcard positions. A second Hyperscan database also gives the wildcard
// records the engine's NOP skipping (any run of 0x90 before a signature byte from the third on),
// so that both sides answer the same question; it runs on whole objects read into a buffer. Both
// stop at an object's first detection. For every definitions set, file kind (the part of a file
// name before '_'; "all" is their sum), scan mode (whole; windowed, where Hyperscan scans the same
// windows) and way of reading (mmap: each file mapped for its scan and unmapped after it; pread:
// read into one reused buffer) prints one line of key=value pairs. The sets and the two scanners
// take turns within each repeat, so that a machine's changing load falls on all of them alike;
// the best of `repeats` runs counts. Scans are timed in the thread's processor time. With
// --busy=N every repeat has a second round with N processes beside the scans that stream over
// buffers larger than the last-level cache (whole objects read into a buffer only); the lines say
// load=quiet or load=busy.
#include <fcntl.h>
#include <hs.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/scan_driver.h"
#include "engine/engines/signature_engine.h"
#include "protocol/result_codes.h"
#include "tools/qdfbuild/qdf_source.h"

namespace {

using Clock = std::chrono::steady_clock;

// The seconds of processor time this thread has had (user and system): a scan's time on a busy
// machine without the time it waited for a processor, and with what the others' use of the caches
// and the memory costs it.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct File {
  std::string path;
  std::size_t size;
};

// Hyperscan over the records of a definitions source.
class Peer {
 public:
  ~Peer() {
    hs_free_scratch(scratch_);
    hs_free_database(db_);
  }
  // nopSkip: wildcard records also match with NOPs inserted after their second byte.
  bool build(const qdfbuild::Definitions& defs, bool nopSkip) {
    std::vector<std::string> patterns;
    for (const auto* group : {&defs.firstByte, &defs.checksum}) {
      for (const auto& r : *group) {
        if (r.flags & 0x80) continue;
        std::string p;
        for (std::size_t j = 0; j < r.signature.size(); ++j) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", r.signature[j]);
          const bool wild = (r.flags & 0x40) && j >= 2;
          // A NOP is skipped only where it does not itself match the signature byte, so the
          // pattern stays as exact as the engine's walk.
          if (wild && nopSkip && r.signature[j] != 0xDD && r.signature[j] != 0x90) p += "\\x90*";
          p += wild && r.signature[j] == 0xDD ? "." : hex;
        }
        patterns.push_back(p);
      }
    }
    std::vector<const char*> expressions;
    std::vector<unsigned> flags, ids;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      expressions.push_back(patterns[i].c_str());
      flags.push_back(HS_FLAG_DOTALL | HS_FLAG_SINGLEMATCH);
      ids.push_back(static_cast<unsigned>(i));
    }
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(expressions.data(), flags.data(), ids.data(),
                         static_cast<unsigned>(expressions.size()), HS_MODE_BLOCK, nullptr, &db_,
                         &error) != HS_SUCCESS) {
      std::fprintf(stderr, "hyperscan: %s\n", error ? error->message : "compile failed");
      hs_free_compile_error(error);
      return false;
    }
    return hs_alloc_scratch(db_, &scratch_) == HS_SUCCESS;
  }
  // True when a pattern occurs in [p, p + n).
  bool scan(const u8* p, std::size_t n) const {
    bool hit = false;
    hs_scan(db_, reinterpret_cast<const char*>(p), static_cast<unsigned>(n), 0, scratch_, onMatch,
            &hit);
    return hit;
  }

 private:
  static int onMatch(unsigned, unsigned long long, unsigned long long, unsigned, void* hit) {
    *static_cast<bool*>(hit) = true;
    return 1;  // the first detection ends the scan
  }
  hs_database_t* db_ = nullptr;
  hs_scratch_t* scratch_ = nullptr;
};

// Reads a whole file into `buffer`; false when it cannot.
bool readFile(const std::string& path, std::vector<u8>& buffer, std::size_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  *size = static_cast<std::size_t>(st.st_size);
  if (buffer.size() < *size + 1) buffer.resize(*size + 1);
  std::size_t done = 0;
  while (done < *size) {
    const ssize_t n = pread(fd, buffer.data() + done, *size - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == *size;
}

// Processes that keep the caches and the memory bus busy beside the scans: each streams over a
// buffer several times the last-level cache, changing a byte in every cache line.
class BusyProcesses {
 public:
  ~BusyProcesses() { stop(); }
  // Starts `count` of them over `bytes` each; returns once every one has gone over its buffer.
  bool start(int count, std::size_t bytes) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid < 0) break;
      if (pid == 0) {
        ::close(ready[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
        auto* buffer = static_cast<volatile u8*>(std::malloc(bytes));
        if (!buffer) _exit(1);
        for (std::size_t k = 0; k < bytes; k += 64) buffer[k] = 1;
        const char one = 1;
        if (write(ready[1], &one, 1) != 1) _exit(1);
        for (;;)
          for (std::size_t k = 0; k < bytes; k += 64) buffer[k] = static_cast<u8>(buffer[k] + 1);
      }
      pids_.push_back(pid);
    }
    ::close(ready[1]);
    int started = 0;
    char c;
    while (started < count && read(ready[0], &c, 1) == 1) ++started;
    ::close(ready[0]);
    if (started == count) return true;
    stop();
    return false;
  }
  void stop() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    pids_.clear();
  }

 private:
  std::vector<pid_t> pids_;
};

// The one-minute load average, or -1.
double loadAverage() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  int busy = 0;
  if (argc > 1 && std::strncmp(argv[1], "--busy=", 7) == 0) {
    busy = std::max(0, std::atoi(argv[1] + 7));
    --argc;
    ++argv;
  }
  if (argc < 5 || (argc - 3) % 2) {
    std::fprintf(stderr,
                 "usage: %s [--busy=N] <corpus> <repeats> (<definitions.qdf> <definitions "
                 "source>)...\n",
                 argv[0]);
    return 2;
  }
  const int repeats = std::max(1, std::atoi(argv[2]));
  // 256 MiB each: several times the last-level cache of the processors this runs on (what a
  // virtual machine reports for it is not to be trusted).
  constexpr std::size_t busyBytes = std::size_t{256} << 20;

  struct Set {
    std::string name;
    SignatureEngine ours;
    Peer peer;
    Peer peerNops;  // the same records with the NOP skipping
  };
  std::vector<std::unique_ptr<Set>> sets;
  for (int a = 3; a + 1 < argc; a += 2) {
    auto set = std::make_unique<Set>();
    std::ifstream in(argv[a + 1]);
    std::stringstream text;
    text << in.rdbuf();
    qdfbuild::Definitions defs;
    if (const std::string error = qdfbuild::parseSource(text.str(), "", &defs); !error.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[a + 1], error.c_str());
      return 1;
    }
    set->name = std::to_string(defs.firstByte.size() + defs.checksum.size());
    auto t0 = Clock::now();
    if (const u32 rc = set->ours.loadFile(argv[a]); rc != 0) {
      std::fprintf(stderr, "%s not loaded: %u\n", argv[a], rc);
      return 1;
    }
    const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    t0 = Clock::now();
    if (!set->peer.build(defs, false)) return 1;
    const double compileMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    t0 = Clock::now();
    if (!set->peerNops.build(defs, true)) return 1;
    const double nopsMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("set=%s ours_load_ms=%.1f hs_compile_ms=%.0f hs_nops_compile_ms=%.0f path=%s\n",
                set->name.c_str(), loadMs, compileMs, nopsMs,
                sigfilter::pathName(set->ours.path()));
    std::fflush(stdout);
    sets.push_back(std::move(set));
  }

  std::map<std::string, std::vector<File>> kinds;
  for (const auto& e : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    kinds[name.substr(0, name.find('_'))].push_back(
        {e.path().string(), static_cast<std::size_t>(e.file_size())});
  }

  std::vector<u8> buffer;
  // One scan of `f` by ours (scanner 0), Hyperscan (1) or Hyperscan with the NOP skipping (2);
  // true when something was found.
  auto scanOne = [&](const Set& set, const File& f, int scanner, bool whole, bool mapped) {
    scandriver::MappedObject object;
    ObjectView view;
    if (mapped) {
      if (object.open(f.path) != 0) return false;
      view = object.view();
    } else {
      std::size_t size = 0;
      if (!readFile(f.path, buffer, &size)) return false;
      view = scandriver::describeObject(f.path.c_str(), buffer.data(), size);
    }
    const u32 flags = whole ? kScanWholeObject : 0;
    if (scanner == 0) {
      ScanResultBlock result;
      return set.ours.scan(view, &result, flags) == RC_VIRUS_FOUND;
    }
    const Peer& peer = scanner == 1 ? set.peer : set.peerNops;
    SignatureEngine::Window w[3];
    const int n = SignatureEngine::windows(view, flags, w);
    for (int i = 0; i < n; ++i)
      if (peer.scan(view.viewBase + w[i].offset, w[i].length)) return true;
    return false;
  };

  // best[set][kind][whole][mapped][scanner], found likewise.
  struct Cell {
    double best[3] = {1e30, 1e30, 1e30};
    std::size_t found[3] = {0, 0, 0};
    // Hyperscan's time over ours in each round: the spread a changing load gives.
    double ratioLow = 1e30, ratioHigh = 0;
    double nopsLow = 1e30, nopsHigh = 0;  // likewise with the NOP skipping
  };
  std::map<std::string, Cell> cells;
  auto key = [](const Set& set, const std::string& kind, bool whole, bool mapped, bool loaded) {
    return set.name + "/" + kind + "/" + (whole ? "whole" : "windowed") + "/" +
           (mapped ? "mmap" : "pread") + (loaded ? "/busy" : "/quiet");
  };
  BusyProcesses busyProcesses;
  std::printf("busy=%d busy_mib=%zu loadavg_start=%.2f\n", busy, busyBytes >> 20, loadAverage());
  std::fflush(stdout);
  for (int r = 0; r < repeats; ++r) {
    for (const bool loaded : {false, true}) {
      if (loaded && busy == 0) continue;
      if (loaded && !busyProcesses.start(busy, busyBytes)) {
        std::fprintf(stderr, "the busy processes did not start\n");
        return 1;
      }
      for (const auto& [kind, files] : kinds) {
        for (const bool whole : {true, false}) {
          for (const bool mapped : {true, false}) {
            // Beside the busy processes: whole objects read into a buffer.
            if (loaded && (!whole || mapped)) continue;
            for (const auto& set : sets) {
              Cell& cell = cells[key(*set, kind, whole, mapped, loaded)];
              double round[3] = {};
              // The NOP-skipping peer only on whole objects read into a buffer.
              const int scanners = whole && !mapped ? 3 : 2;
              // Who goes first changes each repeat.
              for (int turn = 0; turn < scanners; ++turn) {
                const int scanner = (turn + r) % scanners;
                std::size_t hits = 0;
                const double start = threadSeconds();
                for (const File& f : files) hits += scanOne(*set, f, scanner, whole, mapped);
                const double s = threadSeconds() - start;
                round[scanner] = s;
                cell.best[scanner] = std::min(cell.best[scanner], s);
                cell.found[scanner] = hits;
              }
              cell.ratioLow = std::min(cell.ratioLow, round[1] / round[0]);
              cell.ratioHigh = std::max(cell.ratioHigh, round[1] / round[0]);
              if (scanners == 3) {
                cell.nopsLow = std::min(cell.nopsLow, round[2] / round[0]);
                cell.nopsHigh = std::max(cell.nopsHigh, round[2] / round[0]);
              }
            }
          }
        }
      }
      busyProcesses.stop();
    }
  }
  std::printf("loadavg_end=%.2f\n", loadAverage());

  for (const auto& set : sets) {
    for (const bool loaded : {false, true}) {
      for (const bool whole : {true, false}) {
        for (const bool mapped : {true, false}) {
          if (loaded && (busy == 0 || !whole || mapped)) continue;
          Cell all;
          all.best[0] = all.best[1] = all.best[2] = 0;
          std::size_t allFiles = 0, allBytes = 0;
          auto print = [&](const std::string& kind, std::size_t files, std::size_t bytes,
                           const Cell& c) {
            std::printf(
                "set=%s kind=%s mode=%s read=%s load=%s files=%zu bytes=%zu ours_s=%.4f "
                "hs_s=%.4f ours_found=%zu hs_found=%zu ratio_low=%.3f ratio_high=%.3f",
                set->name.c_str(), kind.c_str(), whole ? "whole" : "windowed",
                mapped ? "mmap" : "pread", loaded ? "busy" : "quiet", files, bytes, c.best[0],
                c.best[1], c.found[0], c.found[1], c.ratioHigh > 0 ? c.ratioLow : 0.0, c.ratioHigh);
            if (whole && !mapped)
              std::printf(" hs_nops_s=%.4f hs_nops_found=%zu nops_low=%.3f nops_high=%.3f",
                          c.best[2], c.found[2], c.nopsHigh > 0 ? c.nopsLow : 0.0, c.nopsHigh);
            std::printf("\n");
          };
          for (const auto& [kind, files] : kinds) {
            std::size_t bytes = 0;
            for (const File& f : files) bytes += f.size;
            const Cell& c = cells[key(*set, kind, whole, mapped, loaded)];
            print(kind, files.size(), bytes, c);
            for (int s = 0; s < 3; ++s) {
              all.best[s] += c.best[s];
              all.found[s] += c.found[s];
            }
            allFiles += files.size();
            allBytes += bytes;
          }
          print("all", allFiles, allBytes, all);
        }
      }
    }
  }
  return 0;
}
