// The preferred-size record that views answer to the size broadcast, and the merge of several
// panes' answers into a row or column total.
#pragma once

#include <cstdint>

namespace qn::uikit {

enum : uint32_t {
  kSizeWidthValid = 0x1,
  kSizeHeightValid = 0x2,
  kSizeFirst = 0x4,  // applies to the first column or row
  kSizeLast = 0x8,   // applies to the last one
};

// 20 bytes, as the views fill it.
struct PaneSizeInfo {
  uint32_t flags;
  int32_t width;
  int32_t height;
  int32_t lastColumnWidth;
  int32_t lastRowHeight;
};
static_assert(sizeof(PaneSizeInfo) == 20);

}  // namespace qn::uikit

// Merges `from` into `into`: the flags are joined, and each size that `from` declares valid
// (width and last-column width by 0x1, height and last-row height by 0x2) becomes the larger of
// the two, so a column is as wide as its widest pane and a row as high as its highest.
extern "C" void uinStoreSizeInfo(qn::uikit::PaneSizeInfo* into,
                                 const qn::uikit::PaneSizeInfo* from);
