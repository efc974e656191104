// The sizes a splitter frame keeps: its stored value (column widths, then row heights, a row
// height with bit 31 anchored to the bottom), the restore of that value onto the current grid,
// the preferred size it computes from its panes' answers, and a switch's stored choice.
#pragma once
#include <vector>

#include "outside/uikit/size_info.h"
#include "platform/win/types.h"

namespace qn::console {

inline constexpr u32 kAnchorBottom = 0x80000000u;
inline constexpr int kDefaultPaneSize = 100;

struct GridSizes {
  std::vector<int> widths;   // per column
  std::vector<int> heights;  // per row
};

// The sizes to apply from a stored value of columns + rows words onto the current grid; false
// (nothing to apply) when the value has another length. A negative width becomes 100; a row
// anchored to the bottom keeps its current height by giving the difference to the row above.
bool restoreGridSizes(const std::vector<u32>& stored, const GridSizes& current, GridSizes* out);

// The value a frame saves: the current sizes, a negative one as 100.
std::vector<u32> savedGridValue(const GridSizes& current);

// The preferred size of a frame from the merged answers of its columns and rows (one size record
// each, merged with uinStoreSizeInfo). Writes the answer into *answer (flags 7, width and height;
// the last two fields untouched) and gives the value to store (widths, then heights with bit 31
// kept for an anchored last row).
std::vector<u32> preferredGridValue(const GridSizes& current,
                                    const std::vector<qn::uikit::PaneSizeInfo>& columns,
                                    const std::vector<qn::uikit::PaneSizeInfo>& rows,
                                    int frameWidth, int frameHeight,
                                    qn::uikit::PaneSizeInfo* answer);

// A switch's stored choice: one not below the count is the first.
inline u32 switchSelection(u32 stored, u32 count) { return stored < count ? stored : 0; }

}  // namespace qn::console
