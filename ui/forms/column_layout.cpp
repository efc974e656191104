/*
 * Works out integer column widths for a list, keeping a float share for each column beside its
 * width. A first layout comes from equal parts or from stored widths; a drag then creates the
 * shares if there are none. During a drag the order is beginDrag, dragTo for each step, endDrag,
 * with the dragged index telling applyProportions which columns are fixed. The last column takes
 * the rounding remainder, so widths add up to the client width while there is room.
 */
#include "ui/forms/column_layout.h"

#include <algorithm>

#include "platform/win/byte_order.h"

namespace forms {

void ColumnLayout::reset(int count) {
  widths_.assign(static_cast<size_t>(std::max(count, 0)), 0);
  proportions_.clear();
  dragged_ = -1;
  dragBase_ = 0;
  equalPending_ = true;
}

bool ColumnLayout::createProportions() {
  if (widths_.empty()) return false;
  long long sum = 0;
  for (int w : widths_) sum += w;
  proportions_.assign(widths_.size(), 0.0f);
  if (sum != 0) {
    // Widths 100, 100 and 200 give 0.25, 0.25 and 0.5.
    for (size_t i = 0; i < widths_.size(); ++i) {
      proportions_[i] = static_cast<float>(widths_[i]) / static_cast<float>(sum);
    }
  }
  return true;
}

void ColumnLayout::applyProportions(int clientWidth) {
  if (proportions_.empty() || widths_.empty()) return;
  const int n = count();
  const int last = n - 1;
  int remaining = clientWidth;
  if (dragged_ == last) {
    // The last column's divider: it takes all the width left of the others.
    for (int i = 0; i < last; ++i) remaining -= widths_[i];
    widths_[last] = std::max(remaining, 0);
    return;
  }
  // Without a drag the index is -1, so nothing is subtracted: 401 at 0.25, 0.25 and 0.5 gives 100,
  // 100 and 201.
  for (int i = 0; i <= dragged_ && i < n; ++i) remaining -= widths_[i];
  int left = remaining;
  for (int j = dragged_ + 1; j < last; ++j) {
    widths_[j] =
        std::max(0, static_cast<int>(static_cast<float>(remaining) * proportions_[j] + 0.5f));
    left -= widths_[j];
  }
  // Columns dragged past the client width leave nothing to share, never less.
  widths_[last] = std::max(left, 0);
}

void ColumnLayout::beginDrag(int column) {
  if (column < 0 || column >= count()) return;
  dragged_ = column;
  dragBase_ = widths_[column];
  if (proportions_.empty()) createProportions();
}

void ColumnLayout::dragTo(int newWidth, int clientWidth) {
  if (dragged_ < 0 || proportions_.empty()) return;
  widths_[dragged_] = newWidth;
  // A list without width yet has nothing to share.
  if (clientWidth > 0) {
    const float d = static_cast<float>(newWidth - dragBase_) / static_cast<float>(clientWidth);
    proportions_[dragged_] = std::max(0.0f, proportions_[dragged_] + d);
    const int after = count() - 1 - dragged_;
    for (int j = dragged_ + 1; j < count(); ++j) {
      proportions_[j] = std::max(0.0f, proportions_[j] - d / static_cast<float>(after));
    }
    applyProportions(clientWidth);
  }
  // The next step must count only its own movement, so the base follows the width.
  dragBase_ = newWidth;
}

void ColumnLayout::endDrag(int clientWidth) {
  if (!proportions_.empty()) {
    float sum = 0;
    for (float p : proportions_) sum += p;
    const float gain = (1.0f - sum) / static_cast<float>(proportions_.size());
    for (float& p : proportions_) p += gain;
    // The dragged index is still set here, so the column keeps the width the user gave it.
    applyProportions(clientWidth);
  }
  dragged_ = -1;
}

bool ColumnLayout::shareEqually(int clientWidth) {
  if (!equalPending_ || widths_.empty()) return false;
  const int n = count();
  // 100 over three columns gives 33, 33 and 34.
  const int part = clientWidth / n;
  for (int i = 0; i < n - 1; ++i) widths_[i] = part;
  widths_[n - 1] = clientWidth - part * (n - 1);
  equalPending_ = false;
  return true;
}

std::vector<u8> ColumnLayout::storedForm() const {
  std::vector<u8> out(widths_.size() * 4);
  for (size_t i = 0; i < widths_.size(); ++i) {
    const int w = widths_[i] < 0 ? 100 : widths_[i];
    plat::storeLe32(out.data() + i * 4, static_cast<u32>(w));
  }
  return out;
}

bool ColumnLayout::loadStored(std::span<const u8> value) {
  // Checked before the first write, so a short value changes nothing.
  if (value.size() < widths_.size() * 4) return false;
  for (size_t i = 0; i < widths_.size(); ++i) {
    widths_[i] = static_cast<int>(plat::loadLe32(value.data() + i * 4) & 0xFFFF);
  }
  return true;
}

}  // namespace forms
