// Object access against a fresh mapping per file: the same files opened, scanned by the signature
// engine and closed, one thread, files in the page cache. "mapped" maps every file for its scan
// and unmaps it after; "access" goes through ObjectOpen and ObjectClose as the server does (small
// and mid-sized files read into the thread's reused buffer, larger ones mapped). Prints files/s
// for small files and MB/s for large files (whole objects and windows), each the best of the
// rounds with the range of all rounds; the two ways take turns within each round.
//   QnObjectAccessBench [small files] [MiB of large files] [rounds] [MiB a large file] [threads]
// Defaults: 100000 files of 1-16 KiB, 1024 MiB of 1 MiB files, 3 rounds, one thread (with more,
// each takes its share of the files). The files are written into a temporary
// folder ($TMPDIR or /tmp) that is removed at the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/scan_driver.h"
#include "engine/engines/signature_engine.h"
#include "engine/scan/object_access.h"
#include "platform/win/file.h"
#include "platform/win/guarded_mapping.h"
#include "protocol/result_codes.h"
#include "tools/qdfbuild/qdf_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 1,000 random checksum records of 16-32 bytes and 100 wildcard first-byte records, as the engine
// benchmark's smallest set.
bool loadDefinitions(SignatureEngine& engine) {
  std::mt19937_64 rng(0x71);
  qdfbuild::Definitions defs;
  for (int i = 0; i < 1100; ++i) {
    qdfbuild::Record r;
    r.name = "Bench." + std::to_string(i);
    r.signature.resize(16 + rng() % 17);
    for (auto& b : r.signature) b = static_cast<u8>(rng());
    if (i < 100) {
      r.flags = 0x5F;
      r.signature[2 + rng() % (r.signature.size() - 2)] = 0xDD;
      defs.firstByte.push_back(r);
    } else {
      defs.checksum.push_back(r);
    }
  }
  std::vector<u8> resource;
  if (const std::string error = qdfbuild::buildResource(defs, &resource); !error.empty()) {
    std::fprintf(stderr, "definitions: %s\n", error.c_str());
    return false;
  }
  return engine.load(resource) == 0;
}

void writeFiles(const fs::path& dir, const char* prefix, std::size_t count, std::size_t minSize,
                std::size_t maxSize, std::vector<std::string>& names, std::size_t& bytes) {
  fs::create_directories(dir);
  std::mt19937_64 rng(count);
  std::vector<u8> data(maxSize);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = minSize + rng() % (maxSize - minSize + 1);
    for (std::size_t k = 0; k < size; k += 8) {
      const u64 v = rng();
      std::memcpy(&data[k], &v, std::min<std::size_t>(8, size - k));
    }
    const std::string name = (dir / (prefix + std::to_string(i))).string();
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), size);
    names.push_back(name);
    bytes += size;
  }
}

// Each file mapped for its scan and unmapped after it; files `from`, `from + step`, ...
std::size_t scanMapped(const SignatureEngine& engine, const std::vector<std::string>& names,
                       u32 flags, std::size_t from = 0, std::size_t step = 1) {
  std::size_t found = 0;
  for (std::size_t i = from; i < names.size(); i += step) {
    const std::string& name = names[i];
    plat::File file;
    u64 size = 0;
    bool regular = false;
    if (file.openExisting(name, false) != 0 || file.status(size, regular) != 0 || size == 0)
      continue;
    plat::GuardedMapping mapping;
    if (mapping.map(file.fd(), size, false) != 0) continue;
    const ObjectView view = scandriver::describeObject(name.c_str(), mapping.data(), size);
    ScanResultBlock result;
    found += engine.scan(view, &result, flags) == RC_VIRUS_FOUND;
  }
  return found;
}

// Through the server's object access.
std::size_t scanAccess(const SignatureEngine& engine, std::vector<ScanObject>& objects, u32 flags,
                       std::size_t from = 0, std::size_t step = 1) {
  std::size_t found = 0;
  ObjectAccess access;
  for (std::size_t i = from; i < objects.size(); i += step) {
    ScanObject& object = objects[i];
    ObjectAccessInit(&access, &object, false);
    if (ObjectOpen(&access, false) != 0) continue;
    ScanResultBlock result;
    found += engine.scan(access.view(), &result, flags) == RC_VIRUS_FOUND;
    ObjectClose(&access);
  }
  return found;
}

struct Timing {
  double best = 1e30, worst = 0;
  void add(double s) {
    best = std::min(best, s);
    worst = std::max(worst, s);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t smallCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const std::size_t largeMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
  const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
  const std::size_t fileMiB =
      std::max<std::size_t>(1, argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1);
  const std::size_t threads =
      std::max<std::size_t>(1, argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 1);
  SignatureEngine engine;
  if (!loadDefinitions(engine)) return 1;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qn_object_access.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  std::printf("writing %zu files of 1-16 KiB and %zu MiB in files of %zu MiB into %s ...\n",
              smallCount, largeMiB, fileMiB, work.c_str());
  std::fflush(stdout);
  std::vector<std::string> small, large;
  std::size_t smallBytes = 0, largeBytes = 0;
  writeFiles(work / "small", "s", smallCount, 1024, 16384, small, smallBytes);
  writeFiles(work / "large", "l", std::max<std::size_t>(1, largeMiB / fileMiB), fileMiB << 20,
             fileMiB << 20, large, largeBytes);

  auto objectsOf = [](const std::vector<std::string>& names) {
    std::vector<ScanObject> objects(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      ScanObjectFill(&objects[i], names[i].c_str(), false, 0, 0, false, false, nullptr, 0);
    return objects;
  };
  std::vector<ScanObject> smallObjects = objectsOf(small), largeObjects = objectsOf(large);
  // Every reader starts from the page cache.
  scanMapped(engine, small, 0);
  scanMapped(engine, large, kScanWholeObject);

  struct Case {
    const char* what;
    const std::vector<std::string>* names;
    std::vector<ScanObject>* objects;
    u32 flags;
    Timing mapped, access;
  };
  const std::string whole = std::to_string(fileMiB) + " MiB files, whole";
  const std::string windows = std::to_string(fileMiB) + " MiB files, windows";
  Case cases[] = {
      {"1-16 KiB files", &small, &smallObjects, 0, {}, {}},
      {whole.c_str(), &large, &largeObjects, kScanWholeObject, {}, {}},
      {windows.c_str(), &large, &largeObjects, 0, {}, {}},
  };
  for (int r = 0; r < rounds; ++r) {
    for (Case& c : cases) {
      for (int way = 0; way < 2; ++way) {
        const auto start = Clock::now();
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < threads; ++t) {
          workers.emplace_back([&, t] {
            if (way == 0) {
              scanMapped(engine, *c.names, c.flags, t, threads);
            } else {
              scanAccess(engine, *c.objects, c.flags, t, threads);
            }
          });
        }
        for (auto& w : workers) w.join();
        (way == 0 ? c.mapped : c.access)
            .add(std::chrono::duration<double>(Clock::now() - start).count());
      }
    }
  }

  std::printf("\n%-22s %-8s %22s %22s %8s\n", "objects", "unit", "mapped (before)",
              "object access (after)", "after/before");
  for (const Case& c : cases) {
    const bool perFile = c.names == &small;
    const double amount =
        perFile ? static_cast<double>(c.names->size()) : static_cast<double>(largeBytes) / 1e6;
    auto rate = [&](const Timing& t) {
      char text[64];
      std::snprintf(text, sizeof text, "%.0f (%.0f-%.0f)", amount / t.best, amount / t.worst,
                    amount / t.best);
      return std::string(text);
    };
    std::printf("%-22s %-8s %22s %22s %8.2f\n", c.what, perFile ? "files/s" : "MB/s",
                rate(c.mapped).c_str(), rate(c.access).c_str(), c.mapped.best / c.access.best);
  }
  std::printf(
      "(%zu small files, %.0f MB; %zu files of 1 MiB; best of %d rounds, range in brackets)\n",
      small.size(), smallBytes / 1e6, large.size(), rounds);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
