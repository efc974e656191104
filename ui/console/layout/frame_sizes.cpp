/*
 * Converts between the word list a splitter frame stores and the pane sizes of its grid, and works
 * out a first layout from the sizes the panes ask for. Nothing is kept between calls: the caller
 * passes the current sizes in, then applies or stores what comes back. Each list holds the widths
 * first, so the count of columns tells where the heights begin.
 */
#include "ui/console/layout/frame_sizes.h"

#include <algorithm>

namespace qn::console {

namespace {

using qn::uikit::PaneSizeInfo;

// Stored values come from the user's hive; sizes far beyond any screen would overflow the sums.
constexpr int kMaxPaneSize = 1 << 16;

// Takes 64 bits so that a sum or difference of sizes is clamped before it is narrowed to int.
int bounded(i64 size) { return static_cast<int>(std::clamp<i64>(size, 0, kMaxPaneSize)); }

// Every bit asked for must be set: a width counts only with its valid bit and kSizeFirst together.
bool has(u32 flags, u32 bits) { return (flags & bits) == bits; }

}  // namespace

bool restoreGridSizes(const std::vector<u32>& stored, const GridSizes& current, GridSizes* out) {
  const size_t cols = current.widths.size(), rows = current.heights.size();
  if (stored.size() != cols + rows) return false;
  out->widths.resize(cols);
  for (size_t c = 0; c < cols; ++c) {
    i32 w = static_cast<i32>(stored[c]);
    out->widths[c] = w < 0 ? kDefaultPaneSize : bounded(w);
  }
  out->heights.resize(rows);
  for (size_t r = 0; r < rows; ++r) {
    u32 word = stored[cols + r];
    // Tested before the anchor bit is masked off, because this word has bit 31 set too and would
    // otherwise pass as an anchored row of the largest height.
    if (word == 0xFFFFFFFFu) {  // a negative height: the default
      out->heights[r] = kDefaultPaneSize;
      continue;
    }
    int h = bounded(word & ~kAnchorBottom);
    // Replaces the height the previous round wrote. With current heights 300 and 100 and a stored
    // 0x80000050 (80), the row above gets 300 + 100 - 80 = 320 and the total stays 400. Row 0 has
    // no row above to take the difference.
    if ((word & kAnchorBottom) && r > 0)
      out->heights[r - 1] = bounded(i64{current.heights[r - 1]} + current.heights[r] - h);
    out->heights[r] = h;
  }
  return true;
}

std::vector<u32> savedGridValue(const GridSizes& current) {
  std::vector<u32> value;
  for (int w : current.widths) value.push_back(static_cast<u32>(w < 0 ? kDefaultPaneSize : w));
  for (int h : current.heights) value.push_back(static_cast<u32>(h < 0 ? kDefaultPaneSize : h));
  return value;
}

std::vector<u32> preferredGridValue(const GridSizes& current,
                                    const std::vector<PaneSizeInfo>& columns,
                                    const std::vector<PaneSizeInfo>& rows, int frameWidth,
                                    int frameHeight, PaneSizeInfo* answer) {
  using namespace qn::uikit;
  const size_t nc = current.widths.size(), nr = current.heights.size();
  std::vector<u32> value;
  i64 newWidth = 0, curWidth = 0;
  for (size_t c = 0; c < nc; ++c) {
    const PaneSizeInfo m = c < columns.size() ? columns[c] : PaneSizeInfo{};
    const bool firstValid = has(m.flags, kSizeWidthValid | kSizeFirst);
    int w;
    if (c == 0 && firstValid && m.width != 0) {
      w = m.width;
    } else if (nc > 1 && c == nc - 1 && has(m.flags, kSizeWidthValid | kSizeLast) &&
               m.lastColumnWidth != 0) {
      w = m.lastColumnWidth;
    } else {
      w = firstValid ? m.width : current.widths[c];
    }
    w = bounded(w);
    value.push_back(static_cast<u32>(w));
    newWidth += w;
    curWidth += current.widths[c];
  }
  i64 newHeight = 0, curHeight = 0;
  for (size_t r = 0; r < nr; ++r) {
    const PaneSizeInfo m = r < rows.size() ? rows[r] : PaneSizeInfo{};
    u32 h;
    if (r == 0) {
      h = has(m.flags, kSizeHeightValid | kSizeFirst) && m.height != 0
              ? bounded(m.height)
              : bounded(current.heights[r]);
    } else if (r == nr - 1 && has(m.flags, kSizeHeightValid | kSizeLast)) {
      // The clamped height cannot reach bit 31, so the flag and the height stay separable.
      h = static_cast<u32>(bounded(m.lastRowHeight)) | kAnchorBottom;
    } else {
      h = bounded(current.heights[r]);
    }
    value.push_back(h);
    newHeight += h & ~kAnchorBottom;
    curHeight += current.heights[r];
  }
  answer->flags = kSizeWidthValid | kSizeHeightValid | kSizeFirst;
  // Exchanges only the panes' share of the frame. Columns of 200 and 290 in a frame 500 wide that
  // become 250 and 290 give 540 + 500 - 490 = 550, so the 10 pixels outside the panes are kept.
  answer->width = static_cast<i32>(newWidth + frameWidth - curWidth);
  answer->height = static_cast<i32>(newHeight + frameHeight - curHeight);
  return value;
}

}  // namespace qn::console
