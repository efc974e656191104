// A stand-in for QnForms.so: records the calls in the file FAKE_FORMS_LOG; FAKE_FORMS_REFUSE makes
// its start fail.
#include <cstdio>
#include <cstdlib>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
void note(const char* what) {
  if (const char* log = std::getenv("FAKE_FORMS_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fputs(what, f);
      std::fclose(f);
    }
  }
}
}  // namespace

FAKE_API unsigned dlgInitLibrary() {
  note("init ");
  return std::getenv("FAKE_FORMS_REFUSE") ? 1 : 0;
}
FAKE_API unsigned dlgShowAbout(void*) {
  note("about ");
  return 0;
}
FAKE_API unsigned dlgFreeLibrary() {
  note("free ");
  return 0;
}
