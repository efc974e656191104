// The width arithmetic of a report list whose columns can follow the list's width in proportion:
// proportions from the current widths, the columns after a dragged one sharing what is left,
// the drag's adjustments, equal shares, and the stored form of the widths. No display needed;
// CQuarnList keeps one and copies its widths to the header.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "platform/win/types.h"

namespace forms {

class ColumnLayout {
 public:
  // count columns of width 0; drops the proportions and arms the equal-widths share.
  void reset(int count);
  int count() const { return static_cast<int>(widths_.size()); }
  std::vector<int>& widths() { return widths_; }
  const std::vector<int>& widths() const { return widths_; }

  // One proportion per column: its width over the sum (0 each when the sum is 0). False for a list
  // without columns.
  bool createProportions();
  void freeProportions() { proportions_.clear(); }
  bool hasProportions() const { return !proportions_.empty(); }
  const std::vector<float>& proportions() const { return proportions_; }

  // Shares the client width among the columns after the dragged one (all of them when none is
  // dragged) by their proportions; the last takes what the others left. Nothing without
  // proportions.
  void applyProportions(int clientWidth);

  // A header drag: begin, each width change of the dragged column, end.
  void beginDrag(int column);
  void dragTo(int newWidth, int clientWidth);
  void endDrag(int clientWidth);
  int dragged() const { return dragged_; }

  // The client width in equal parts (the last column takes the remainder); only once after
  // reset(). True when it shared.
  bool shareEqually(int clientWidth);
  bool equalPending() const { return equalPending_; }

  // Stored widths: one little-endian 32-bit word per column, a negative width as 100.
  std::vector<u8> storedForm() const;
  // Takes the low 16 bits of each stored word. False (widths unchanged) when the value holds fewer
  // words than there are columns.
  bool loadStored(std::span<const u8> value);

 private:
  std::vector<int> widths_;
  std::vector<float> proportions_;
  int dragged_ = -1;
  int dragBase_ = 0;
  bool equalPending_ = false;
};

}  // namespace forms
