// A resident monitor that writes each call as a line into the file named by QN_FAKE_QNRX_LOG.
// Built with QN_FAKE_QNRX_NO_DIALOG it lacks one of the four entries the console binds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
void note(const char* text, const char* arg, uint32_t value) {
  if (FILE* f = std::fopen(std::getenv("QN_FAKE_QNRX_LOG"), "a")) {
    std::fprintf(f, "%s %s %u\n", text, arg ? arg : "-", value);
    std::fclose(f);
  }
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) int32_t QnrxStart(const char* computer, uint32_t session,
                                                         uint32_t* handle) {
  note("start", computer, session);
  *handle = 1;
  return 0;
}
__attribute__((visibility("default"))) int32_t QnrxSetDataRefreshRate(uint32_t rate) {
  note("rate", nullptr, rate);
  return 0;
}
#ifndef QN_FAKE_QNRX_NO_DIALOG
__attribute__((visibility("default"))) int32_t QnrxShowControlDialog() {
  note("dialog", nullptr, 0);
  return 0;
}
#endif
__attribute__((visibility("default"))) int32_t QnrxStop() {
  note("stop", nullptr, 0);
  return 0;
}
}
