/*
 * Folds one pane's size answer into a running total, width and height independently of each other.
 */
#include "outside/uikit/size_info.h"

#include <algorithm>

using qn::uikit::PaneSizeInfo;

extern "C" void uinStoreSizeInfo(PaneSizeInfo* into, const PaneSizeInfo* from) {
  if (into == nullptr || from == nullptr) return;
  if (from->flags & qn::uikit::kSizeWidthValid) {
    // A total not yet valid is overwritten, not compared, so its old content cannot win: 120 then
    // 90 gives 120.
    bool had = into->flags & qn::uikit::kSizeWidthValid;
    into->width = had ? std::max(into->width, from->width) : from->width;
    into->lastColumnWidth =
        had ? std::max(into->lastColumnWidth, from->lastColumnWidth) : from->lastColumnWidth;
  }
  if (from->flags & qn::uikit::kSizeHeightValid) {
    bool had = into->flags & qn::uikit::kSizeHeightValid;
    into->height = had ? std::max(into->height, from->height) : from->height;
    into->lastRowHeight =
        had ? std::max(into->lastRowHeight, from->lastRowHeight) : from->lastRowHeight;
  }
  // Joined last, because the tests above need the flags from before this merge.
  into->flags |= from->flags;
}
