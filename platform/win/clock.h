// Millisecond tick count since boot (GetTickCount): wraps after 49.7 days, like the Win32 one.
#pragma once
#include "platform/win/types.h"

namespace plat {
u32 tickCount();
}  // namespace plat
