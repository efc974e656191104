// The integrity database's build and re-check over a tree, as the server does them for each file:
// fill the scan object, open it, compare it with its record (dbfScan) and, while building, accept
// it. Prints "files=N build_s=T check_s=T changed=N" for integdb_vs_aide.sh.
//   QnIntegDbBench <dbf-folder> <tree>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engines/engine_table.h"
#include "engine/plugin_api/integdb_api.h"
#include "engine/scan/object_access.h"
#include "protocol/result_codes.h"

namespace {

// One pass over the files; the number that dbfScan reported changed, or -1 on an error.
long pass(const std::vector<std::string>& files, bool accept) {
  long changed = 0;
  for (const std::string& f : files) {
    ScanObject obj;
    if (ScanObjectFill(&obj, f.c_str(), false, 0, 0, false, false, nullptr, 0) != 0) return -1;
    ObjectAccess access;
    ObjectAccessInit(&access, &obj, false);
    if (ObjectOpen(&access, false) != 0) return -1;
    ScanResultBlock block;
    const u32 rc = dbfScan(&access, &block, 0);
    ObjectClose(&access);
    if (rc == RC_CHANGED) {
      ++changed;
      if (accept && dbfIgnore(f.c_str(), 1, nullptr) != 0) return -1;
    } else if (rc != 0) {
      return -1;
    }
  }
  return changed;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: QnIntegDbBench <dbf-folder> <tree>\n");
    return 2;
  }
  ::setenv("Quarn32_DBFPath", argv[1], 1);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(argv[2]))
    if (e.is_regular_file()) files.push_back(e.path());
  u8 created = 0;
  if (dbfInitialize() != 0 || dbfInitializeDatabase(&created) != 0) return 1;
  auto t0 = std::chrono::steady_clock::now();
  const long built = pass(files, true);
  dbfCloseDatabase();  // the build ends with the database on disk
  const double build = seconds(t0);
  if (dbfInitializeDatabase(&created) != 0) return 1;
  t0 = std::chrono::steady_clock::now();
  const long changed = pass(files, false);
  const double check = seconds(t0);
  dbfCloseDatabase();
  dbfClose();
  if (built < 0 || changed < 0) return 1;
  std::printf("files=%zu build_s=%.3f check_s=%.3f changed=%ld\n", files.size(), build, check,
              changed);
  return 0;
}
