#include "ui/console/batch/batch_header.h"

#include "platform/win/text.h"
#include "ui/console/server/console_task.h"

namespace qn::console {

namespace {

// What a batch task needs to show its findings as the scan saw them; nothing that runs, writes or
// names an owner.
constexpr std::string_view kCopied[] = {"Comment",   "FlagsScan", "FlagsFile",    "FlagsEngine",
                                        "FlagsArea", "InclAreas", "InclFileTypes"};

}  // namespace

bool batchPropertyCopied(std::string_view name) {
  for (std::string_view copied : kCopied) {
    if (plat::asciiIEquals(name, copied)) return true;
  }
  return false;
}

u32 copyBatchProperties(TaskServer& server, u32 session, u32 task,
                        const qn::shared::BatchLines& lines) {
  for (const auto& [name, value] : lines) {
    if (!batchPropertyCopied(name)) continue;
    if (u32 rc = server.setProperty(session, task, name.c_str(), value.c_str())) return rc;
  }
  return 0;
}

}  // namespace qn::console
