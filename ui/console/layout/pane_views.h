// The view classes of the layouts' pane codes. A view's object name is its class name, so layouts
// can be inspected.
#pragma once

#include "outside/uikit/user_int.h"

namespace qn::console {

// The class name of a pane code's view; null for a code without one.
const char* paneViewClassName(u32 code);
// The view class of a pane code (frames for 1, 7 and 22); null for a code without one.
ViewClass paneViewClass(u32 code);

}  // namespace qn::console
