// The provider list the task settings read: the monitor's one provider, "STANDARD", whose settings
// library QnrxStdUi lies beside Qnrx32 in the program folder.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "outside/Qnrx32/client_mode.h"
#include "outside/Qnrx32/provider_ui.h"
#include "outside/Qnrx32/qnrx32.h"
#include "outside/Qnrx32/monitor.h"

namespace {

void putText(u8* record, size_t at, size_t end, const char* text) {
  // Relies on the record being zeroed: at most end - at - 1 bytes are copied, so the id field (132
  // to 168) holds 35 characters and its zero.
  std::strncpy(reinterpret_cast<char*>(record + at), text, end - at - 1);
}

}  // namespace

std::string qnrx32::ownFolder() {
  Dl_info info{};
  // Looking up this function's own address gives the module that contains it, whichever program
  // loaded it.
  if (!::dladdr(reinterpret_cast<void*>(&qnrx32::ownFolder), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

QN_API u32 QnrxGetProviderList(u8** list, u32* count) {
  if (!list || !count) return 87;
  auto* record = static_cast<u8*>(QnrxAlloc(qnrx::ui::kRecordSize));
  if (!record) return 8;
  // Also leaves the word at kOwnActionsAt 0, so the task's virus actions apply.
  std::memset(record, 0, qnrx::ui::kRecordSize);
  putText(record, qnrx::ui::kNameAt, qnrx::ui::kNameEnd, "Standard file protection");
  putText(record, qnrx::ui::kIdAt, qnrx::ui::kIdEnd, qnrx32::kStandardProvider);
  putText(record, qnrx::ui::kResPathAt, qnrx::ui::kResPathEnd, "QnrxStdUi");
  *list = record;
  *count = 1;
  return 0;
}

QN_API void QnrxRuiPathFromResPath(char* path, const char* resPath) {
  if (!path) return;
  path[0] = 0;
  // Only a bare name passes, which keeps the result inside ownFolder(); otherwise path stays
  // empty.
  if (!resPath || !*resPath || std::strchr(resPath, '/') || std::strstr(resPath, "..")) return;
  const std::string full = qnrx32::ownFolder() + "/" + resPath + ".so";
  // The zero needs a byte too: 1087 characters fit, 1088 leave path empty.
  if (full.size() >= qnrx::ui::kRuiPathSize) return;
  std::memcpy(path, full.c_str(), full.size() + 1);
}
