// A stand-in unpacking module with every entry point; built once complete and once without
// qnunpackMoveFile (QN_FAKE_WITHOUT_MOVE). qnunpackInitialize answers the number of packs named
// by QN_FAKE_PACKS (default 3); qnunpackClose and qnunpackResultsClose leave traces in the files
// named by QN_FAKE_TRACE.
#include <cstdio>
#include <cstdlib>

#include "platform/win/types.h"

namespace {
void trace(const char* what, u32 value) {
  if (const char* f = std::getenv("QN_FAKE_TRACE")) {
    if (FILE* out = std::fopen(f, "a")) {
      std::fprintf(out, "%s %u\n", what, value);
      std::fclose(out);
    }
  }
}
}  // namespace

extern "C" {
u32 qnunpackInitialize(void*) {
  const char* n = std::getenv("QN_FAKE_PACKS");
  return n ? static_cast<u32>(std::atoi(n)) : 3;
}
u32 qnunpackClose() {
  trace("close", 0);
  return 0;
}
u32 qnunpackTaskInit(u32, u32) { return 0; }
u32 qnunpackTaskClose(u32, u32) { return 0; }
u32 qnunpackFileProcClose(u32, const char*) { return 0; }
u32 qnunpackResultsClose(u32 value) {
  trace("results", value);
  return 0;
}
bool qnunpackIsPacked(const char*, u32*, u32*, u32*) { return false; }
u32 qnunpackFindNames(const char*, u32, void*, void*, void*, u32, u32, u32) { return 50; }
u32 qnunpackPackFile(void*, const char*) { return 50; }
u32 qnunpackUnpackFile(void*, const char*, u32) { return 50; }
u32 qnunpackDeleteFile(void*, u32) { return 50; }
#ifndef QN_FAKE_WITHOUT_MOVE
u32 qnunpackMoveFile(void*, const char*) { return 50; }
#endif
u32 qnunpackGetFileData(const char*, void*, u32*, u32*) { return 50; }
}
