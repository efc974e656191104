// Results and time-outs of waits on the suite's waitable objects (threads, events).
#pragma once
#include "platform/win/types.h"

namespace plat {

inline constexpr u32 kWaitObject0 = 0;
inline constexpr u32 kWaitTimeout = 258;
inline constexpr u32 kWaitFailed = 0xFFFFFFFFu;
inline constexpr u32 kInfinite = 0xFFFFFFFFu;

}  // namespace plat
