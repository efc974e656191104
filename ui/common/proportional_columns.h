// Column widths that keep their shares of the list's width: shares from the widths, the columns
// after a given one sharing what is left, and a header drag. No display needed.
#pragma once
#include <vector>

namespace qnui {

class ProportionalColumns {
 public:
  // Takes the current widths and computes the shares from them.
  void setup(const std::vector<int>& widths);
  std::vector<int>& widths() { return widths_; }
  const std::vector<int>& widths() const { return widths_; }
  const std::vector<double>& shares() const { return shares_; }
  int count() const { return static_cast<int>(widths_.size()); }

  // Each width over their sum; equal shares when the sum is 0.
  void computeShares();
  // Columns 0..from keep their widths; what is left of total goes to the ones after in proportion
  // to their shares (whole pixels, the last takes the rest). from = -1: every column.
  void redistribute(int from, int total);

  // False (nothing dragged) for the last column or one that does not exist.
  bool beginDrag(int column);
  // The dragged column takes width; the ones after it share the rest of total.
  void dragTo(int width, int total);
  void endDrag();
  int dragged() const { return dragged_; }

 private:
  std::vector<int> widths_;
  std::vector<double> shares_;
  int dragged_ = -1;
};

}  // namespace qnui
