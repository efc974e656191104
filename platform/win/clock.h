// Clocks: the millisecond tick count since boot (GetTickCount: wraps after 49.7 days, like the
// Win32 one) and the calendar time at which the machine booted.
#pragma once
#include "platform/win/types.h"

namespace plat {
u32 tickCount();
// time_t at which the operating system started: the kernel's "btime", else now minus the time
// since boot (suspended time included).
u64 bootTime();
// The calendar time as file systems stamp changes with it (their coarse clock): a change made after
// this call gets a time stamp at least this one.
void fileStampNow(i64& seconds, i64& nanoseconds);
}  // namespace plat
