// Where the console's windows go on the desktop: a stored main window rectangle is used only when
// it lies on the desktop, a page window dropped partly off it is moved on (and never left wider
// than the desktop), and the first size of a new layout follows the desktop's proportions.
#pragma once
#include "platform/win/types.h"

namespace qn::console {

// Edges as stored (right and bottom exclusive, as a window rectangle).
struct Rect {
  i32 left = 0, top = 0, right = 0, bottom = 0;
  i32 width() const { return right - left; }
  i32 height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// The desktop: the union of every screen (origin and size; an empty desktop has size 0).
struct Desktop {
  i32 x = 0, y = 0, width = 0, height = 0;
};

// True when a stored rectangle can be used as it is: not empty and inside the desktop, its right
// and bottom edges short of the desktop's (a rectangle reaching the edge gets centred).
bool storedRectFits(const Rect& rect, const Desktop& desktop);

// A rectangle no larger than the desktop, centred on it.
Rect centredOn(const Rect& rect, const Desktop& desktop);

// A page window's rectangle moved fully onto the desktop; one larger than the desktop is first
// shrunk to it.
Rect moveOnto(const Rect& rect, const Desktop& desktop);

// The first height of a layout that prefers (width, height): at least the desktop's height times
// width / desktop width, computed in single precision; the preferred height when the desktop has
// no width.
i32 proportionalHeight(i32 width, i32 height, const Desktop& desktop);

}  // namespace qn::console
