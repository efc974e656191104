// A results batch file processed as a task of the local server: the saved results come back into
// the console's result handling, and the task stays while it holds findings.
#pragma once
#include <atomic>
#include <string>

#include "platform/win/types.h"

inline constexpr u32 kStrBatchFailed = 22000;
// sclNewTask flags of the batch task.
inline constexpr u32 kBatchTaskFlags = 0x100000;

namespace qn::console {

// The work of one batch file: 0, or the failure (shown unless it is ERROR_QN_CANCELLED).
u32 RunResultsBatch(const std::string& file, const std::atomic<bool>& cancel);

}  // namespace qn::console
