// A stand-in for Qnrx32 in the providers page's tests: three providers (the standard one whose
// settings library is QnrxStdUi, one whose library has no pages and no properties dialog, and
// one whose library is missing), or one of the failures the test picks.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/export.h"
#include "outside/Qnrx32/provider_ui.h"

namespace {

int mode = 0;  // 0 listed; 1 the start fails; 2 the list fails; 3 no provider; 4 the start throws
int started = 0;
int inProcess = 0;  // starts that would run a monitor in the caller's process
std::string folder;

void putText(u8* record, size_t at, size_t end, const char* text) {
  std::strncpy(reinterpret_cast<char*>(record + at), text, end - at - 1);
}

}  // namespace

QN_API void fakeQnrxSetup(int newMode, const char* libraryFolder) {
  mode = newMode;
  folder = libraryFolder ? libraryFolder : "";
}
QN_API int fakeQnrxStarted() { return started; }
QN_API int fakeQnrxInProcessStarts() { return inProcess; }

QN_API i32 QnrxStart(const char* computer, u32 session, u32* context) {
  if ((!computer || !*computer) && session == 0) ++inProcess;
  if (mode == 4) throw 1;
  if (mode == 1) return -5;
  ++started;
  if (context) *context = 1;
  return 0;
}

QN_API u32 QnrxStop() {
  --started;
  return 0;
}

QN_API u32 QnrxGetProviderList(u8** list, u32* count) {
  if (mode == 2) return 5;
  const int n = mode == 3 ? 0 : 3;
  auto* records = static_cast<u8*>(std::calloc(3, qnrx::ui::kRecordSize));
  struct {
    const char *name, *id, *res;
    u32 ownActions;
  } const kProviders[] = {{"Standard file protection", "STANDARD", "QnrxStdUi", 0},
                          {"Bare provider", "BARE", "QnTestBareUi", 1},
                          {"Gone provider", "GONE", "NoSuchUi", 1}};
  for (int i = 0; i < n; ++i) {
    u8* r = records + i * qnrx::ui::kRecordSize;
    putText(r, qnrx::ui::kNameAt, qnrx::ui::kNameEnd, kProviders[i].name);
    putText(r, qnrx::ui::kIdAt, qnrx::ui::kIdEnd, kProviders[i].id);
    putText(r, qnrx::ui::kResPathAt, qnrx::ui::kResPathEnd, kProviders[i].res);
    std::memcpy(r + qnrx::ui::kOwnActionsAt, &kProviders[i].ownActions, 4);
  }
  *list = records;
  *count = static_cast<u32>(n);
  return 0;
}

QN_API void QnrxRuiPathFromResPath(char* path, const char* resPath) {
  const std::string full = folder + "/" + resPath + ".so";
  std::strncpy(path, full.c_str(), qnrx::ui::kRuiPathSize - 1);
}

QN_API void QnrxFree(void* list) { std::free(list); }
