// A settings module for the UI framework's tests (QnTaskSetup with SETTINGS_TASK, else
// QnProgSetup): notes its calls in the file the environment names and answers a request with its
// kind + 100.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "outside/uikit/config_requests.h"

namespace {

void note(const char* prefix, const char* what, unsigned kind, std::uintptr_t word) {
  const char* file = std::getenv("QN_FAKE_SETTINGS_LOG");
  if (file == nullptr) return;
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s %s %u %lu\n", prefix, what, kind, static_cast<unsigned long>(word));
    std::fclose(f);
  }
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

#if SETTINGS_TASK
EXPORT u32 cftInitLibrary() {
  note("cft", "init", 0, 0);
  return 0;
}
EXPORT u32 cftFreeLibrary() {
  note("cft", "free", 0, 0);
  return 0;
}
EXPORT u32 cftDoConfig(SConfigurationData* request) {
  note("cft", "config", request->kind, request->session);
  return 100 + request->kind;
}
#else
EXPORT u32 cfpInitLibrary() {
  note("cfp", "init", 0, 0);
  return 0;
}
EXPORT u32 cfpFreeLibrary() {
  note("cfp", "free", 0, 0);
  return 0;
}
EXPORT u32 cfpDoConfig(ConfigRequest* request) {
  note("cfp", "config", request->kind, reinterpret_cast<std::uintptr_t>(request->server));
  return 100 + request->kind;
}
#endif
