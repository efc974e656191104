/*
 * Keeps column widths and their shares in step: setup and endDrag derive shares from widths, while
 * redistribute derives widths from shares, also on each drag step.
 */
#include "ui/common/proportional_columns.h"

#include <algorithm>

namespace qnui {

void ProportionalColumns::setup(const std::vector<int>& widths) {
  widths_ = widths;
  dragged_ = -1;
  computeShares();
}

void ProportionalColumns::computeShares() {
  long long sum = 0;
  for (int w : widths_) sum += std::max(w, 0);
  shares_.assign(widths_.size(), widths_.empty() ? 0.0 : 1.0 / static_cast<double>(count()));
  if (sum == 0) return;
  for (size_t i = 0; i < widths_.size(); ++i)
    shares_[i] = static_cast<double>(std::max(widths_[i], 0)) / static_cast<double>(sum);
}

void ProportionalColumns::redistribute(int from, int total) {
  const int n = count();
  // Refuses the last column too, as none after it could take the rest.
  if (from < -1 || from >= n - 1) return;
  long long kept = 0;
  for (int i = 0; i <= from; ++i) kept += widths_[i];
  const long long rest = std::max<long long>(total - kept, 0);
  bool allZero = true;
  for (int j = from + 1; j < n; ++j) allZero = allZero && widths_[j] == 0;
  // Columns all at zero get equal shares; any equal positive value would do, as it is divided by
  // the sum.
  if (allZero)
    for (int j = from + 1; j < n; ++j) shares_[j] = 0.1;
  double shareSum = 0;
  for (int j = from + 1; j < n; ++j) shareSum += shares_[j];
  const int after = n - 1 - from;
  long long given = 0;
  for (int j = from + 1; j < n - 1; ++j) {
    const double part = shareSum > 0 ? shares_[j] / shareSum : 1.0 / after;
    // Shares 0.25, 0.25, 0.5 with the first column kept at 100 of 500: the second gets 133 of the
    // remaining 400, the last 267.
    widths_[j] = static_cast<int>(static_cast<double>(rest) * part);
    given += widths_[j];
  }
  widths_[n - 1] = static_cast<int>(rest - given);
}

bool ProportionalColumns::beginDrag(int column) {
  if (column < 0 || column >= count() - 1) return false;
  dragged_ = column;
  return true;
}

void ProportionalColumns::dragTo(int width, int total) {
  if (dragged_ < 0) return;
  widths_[dragged_] = std::max(width, 0);
  redistribute(dragged_, total);
}

void ProportionalColumns::endDrag() {
  dragged_ = -1;
  computeShares();
}

}  // namespace qnui
