// A stand-in for the plug-in pack modules: its containers are files whose names end in ".store",
// each with the members "m1" and "m2". Every call is counted (fakePackCalls); packClose and the
// initialisation are logged to the file that FAKE_PACK_LOG names.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "engine/plugin_api/unpack_api.h"

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
std::mutex gLock;
std::map<std::string, int> gCalls;

void count(const char* what) {
  std::lock_guard lock(gLock);
  ++gCalls[what];
}

void log(const char* what) {
  if (const char* path = std::getenv("FAKE_PACK_LOG")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", what);
      std::fclose(f);
    }
  }
}
}  // namespace

FAKE_API int fakePackCalls(const char* what) {
  std::lock_guard lock(gLock);
  return gCalls[what];
}

FAKE_API u32 packInitialize(void*) {
  log("initialize");
  return std::getenv("FAKE_PACK_REFUSE") ? 1234 : 0;
}
FAKE_API u32 packClose() {
  log("close");
  return 0;
}
FAKE_API u32 packTaskInit(u32) {
  count("taskInit");
  return 0;
}
FAKE_API u32 packTaskClose(u32) {
  count("taskClose");
  return 0;
}
FAKE_API u32 packFileProcClose(u32, const char*) {
  count("fileProcClose");
  return 0;
}
FAKE_API u32 packResultsClose(u32) {
  count("resultsClose");
  return 0;
}
FAKE_API bool packIsPacked(int, const char* name) {
  count("isPacked");
  const size_t n = std::strlen(name);
  return n > 6 && std::strcmp(name + n - 6, ".store") == 0;
}
FAKE_API u32 packFindNames(const char* container, u32, MemberFoundCallback callback, void* user1,
                           void* user2, u32 pass1, u32 pass2) {
  for (const char* name : {"m1", "m2"}) {
    plat::FindData record{};
    std::strcpy(record.fileName, name);
    if (u32 rc = callback(user1, user2, container, &record, pass1, pass2, 99, 0, 0, 0)) return rc;
  }
  return 0;
}
FAKE_API u32 packUnpackFile(const char*, char*, i32, u64*, u32) { return 0; }
FAKE_API u32 packDeleteFile(const char*, i32, u32) { return 0; }
#ifndef FAKE_PACK_INCOMPLETE
FAKE_API u32 packPackFile(const char*, char*, i32) { return 0; }
#endif
