/*
 * Plain rectangle arithmetic on desktop coordinates, with no state and no window calls; the
 * desktop's origin is added throughout, since it need not be 0,0.
 */
#include "ui/console/layout/screen_rect.h"

#include <algorithm>

namespace qn::console {

bool storedRectFits(const Rect& r, const Desktop& d) {
  return r.left >= d.x && r.top >= d.y && r.right > r.left && r.bottom > r.top &&
         r.right < d.x + d.width && r.bottom < d.y + d.height;
}

Rect centredOn(const Rect& r, const Desktop& d) {
  // A negative width counts as 0, and the inner max keeps the upper bound from falling below the
  // lower one, which std::clamp requires.
  const i32 w = std::clamp(r.width(), 0, std::max(d.width, 0));
  const i32 h = std::clamp(r.height(), 0, std::max(d.height, 0));
  Rect out;
  out.left = d.x + (d.width - w) / 2;
  out.top = d.y + (d.height - h) / 2;
  out.right = out.left + w;
  out.bottom = out.top + h;
  return out;
}

Rect moveOnto(const Rect& r, const Desktop& d) {
  const i32 w = std::clamp(r.width(), 0, std::max(d.width, 0));
  const i32 h = std::clamp(r.height(), 0, std::max(d.height, 0));
  Rect out;
  // On a desktop from 0 to 1920, a window from 1800 to 2200 is 400 wide, so left becomes 1520 and
  // right 1920.
  out.left = std::clamp(r.left, d.x, d.x + d.width - w);
  out.top = std::clamp(r.top, d.y, d.y + d.height - h);
  out.right = out.left + w;
  out.bottom = out.top + h;
  return out;
}

i32 proportionalHeight(i32 width, i32 height, const Desktop& d) {
  if (d.width <= 0) return height;
  const float scaled =
      static_cast<float>(d.height) * static_cast<float>(width) / static_cast<float>(d.width);
  const i32 proportional = static_cast<i32>(scaled);
  return proportional > height ? proportional : height;
}

}  // namespace qn::console
