// The view classes of the layouts' pane codes. Views that are not built yet are stand-ins that
// show their class name; their object name is the class name, so layouts can be inspected.
#pragma once
#include <QLabel>

#include "outside/uikit/user_int.h"

namespace qn::console {

class PlaceholderView : public QLabel {
 public:
  PlaceholderView(const char* viewClass, QWidget* parent);
};

// The class name of a pane code's view; null for a code without one.
const char* paneViewClassName(u32 code);
// The view class of a pane code (frames for 1, 7 and 22); null for a code without one.
ViewClass paneViewClass(u32 code);

}  // namespace qn::console
