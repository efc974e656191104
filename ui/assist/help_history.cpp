/*
 * Keeps the visited addresses as a list with a current index, much like a browser. Going back or
 * forward takes two stages: step records the wanted move and returns the address, and visited
 * carries the move out once the browser reports it. Availability bits are worked out from the
 * index and, for topic neighbours, from the contents.
 */
#include "ui/assist/help_history.h"

#include "ui/assist/help_contents.h"

namespace qn::assist {

void HelpHistory::visited(const std::string& address) {
  std::lock_guard<std::mutex> hold(lock_);
  current_ = address;
  if (pending_ != 0) {
    // After A, B, C, back() returns B with -1 pending, and this moves the index from 2 to 1.
    // Visiting D next drops C and leaves A, B, D.
    index_ += pending_;
    pending_ = 0;
  } else if (index_ < 0) {
    entries_.assign(1, address);
    index_ = 0;
  } else if (entries_[index_] != address) {
    entries_.resize(index_ + 1);
    entries_.push_back(address);
    ++index_;
  }
}

std::optional<std::string> HelpHistory::step(int by) {
  std::lock_guard<std::mutex> hold(lock_);
  int target = index_ + by;
  // index_ is left alone here, so a step that is never visited does not shift the position.
  if (index_ < 0 || target < 0 || target >= static_cast<int>(entries_.size())) return std::nullopt;
  pending_ = by;
  return entries_[target];
}

std::optional<std::string> HelpHistory::back() { return step(-1); }
std::optional<std::string> HelpHistory::forward() { return step(+1); }

void HelpHistory::reset() {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.clear();
  index_ = -1;
  // A step left pending would be added to index -1 at the next visit instead of starting a new
  // list.
  pending_ = 0;
  current_.clear();
}

uint32_t HelpHistory::availability() const {
  std::lock_guard<std::mutex> hold(lock_);
  uint32_t bits = 0;
  if (index_ > 0) bits |= kCanBack;
  if (index_ >= 0 && index_ + 1 < static_cast<int>(entries_.size())) bits |= kCanForward;
  return bits;
}

std::string HelpHistory::current() const {
  std::lock_guard<std::mutex> hold(lock_);
  return current_;
}

int HelpHistory::index() const {
  std::lock_guard<std::mutex> hold(lock_);
  return index_;
}

std::vector<std::string> HelpHistory::entries() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_;
}

uint32_t helpAvailability(const HelpHistory& history, const HelpContents& contents) {
  uint32_t bits = history.availability();
  std::string page = history.current();
  if (contents.neighbour(page, Neighbour::Next)) bits |= kCanNext;
  if (contents.neighbour(page, Neighbour::Previous)) bits |= kCanPrevious;
  if (contents.neighbour(page, Neighbour::Parent)) bits |= kCanUp;
  return bits;
}

}  // namespace qn::assist
