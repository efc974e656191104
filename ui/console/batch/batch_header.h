// The header of a results batch file names the properties of the task whose run wrote it. A batch
// run copies only a fixed set of those into its new task: the file is outside input, and
// properties such as the end-of-run commands, the report and move paths or the owner would
// otherwise come from whoever wrote it.
#pragma once
#include <string_view>

#include "outside/shared/batch_results.h"
#include "platform/win/types.h"

class TaskServer;

namespace qn::console {

// True for the properties a batch run copies into its task (names compare without regard to ASCII
// case).
bool batchPropertyCopied(std::string_view name);

// Writes the copied header lines into the task, which the caller has locked. 0, or the first
// failure.
u32 copyBatchProperties(TaskServer& server, u32 session, u32 task,
                        const qn::shared::BatchLines& lines);

}  // namespace qn::console
