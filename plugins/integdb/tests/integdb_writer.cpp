// Builds an integrity database the way a first full scan with every change accepted does: scans
// each file of a folder and accepts it, printing the number accepted after each one. The kill
// test stops it with SIGKILL part way.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/integdb/integdb.h"
#include "protocol/result_codes.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) files.push_back(e.path());
  u8 created = 0;
  if (dbfInitialize() != 0 || dbfInitializeDatabase(&created) != 0) return 1;
  u32 accepted = 0;
  for (const std::string& f : files) {
    ScanObject obj;
    if (ScanObjectFill(&obj, f.c_str(), false, 0, 0, false, false, nullptr, 0) != 0) return 1;
    ObjectAccess access;
    ObjectAccessInit(&access, &obj, false);
    if (ObjectOpen(&access, false) != 0) return 1;
    ScanResultBlock block;
    const u32 rc = dbfScan(&access, &block, 0);
    ObjectClose(&access);
    if (rc != RC_CHANGED || dbfIgnore(f.c_str(), 1, nullptr) != 0) return 1;
    std::printf("%u\n", ++accepted);
    std::fflush(stdout);
  }
  dbfCloseDatabase();
  dbfClose();
  return 0;
}
