// The header of a results batch file that a task run without its client wrote: the start time and
// the task's properties. A batch run copies only a fixed set of those properties into its new task:
// the file is outside input, and properties such as the end-of-run commands, the report and move
// paths or the owner would otherwise come from whoever wrote it.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win/types.h"

class TaskServer;

namespace qn::console {

// Fixed part: validity stamp (16), scrambler key (4), length of the scrambled part (4).
inline constexpr size_t kBatchHeaderFixed = 24;
// The most a header's scrambled part may hold (a task's property block is far smaller).
inline constexpr u32 kBatchHeaderMax = 64 * 1024;

struct BatchHeader {
  u32 startTime = 0;
  std::vector<std::pair<std::string, std::string>> properties;  // in file order
  size_t recordsOffset = 0;  // where the first result record begins
};

// Parses the header at the start of data. 0, or 13 (ERROR_INVALID_DATA) for a header that is
// short, claims more than the data or the limit, or holds a property that is not "key=value".
u32 parseBatchHeader(std::string_view data, BatchHeader* out);

// True for the properties a batch run copies into its task (names compare without regard to ASCII
// case).
bool batchPropertyCopied(std::string_view name);

// Writes the copied properties of the header into the task, locked meanwhile. 0, or the first
// failure (the task is unlocked either way once it was locked).
u32 copyBatchProperties(TaskServer& server, u32 session, u32 task, const BatchHeader& header);

}  // namespace qn::console
