/*
 * Plays a terminal by keeping what it is given in fields that can be read back. One mutex guards
 * all the changeable state, so one thread may show grids and wait for keys while another queues
 * keys and looks at the result. The grid is copied both in and out.
 */
#include <chrono>

#include "platform/console/screen.h"

namespace plat {

void MemoryScreen::present(const CellGrid& grid) {
  std::lock_guard l(mutex_);
  shown_ = grid;
}

void MemoryScreen::setCursor(int x, int y) {
  std::lock_guard l(mutex_);
  cursorX_ = x;
  cursorY_ = y;
}

void MemoryScreen::beep() {
  std::lock_guard l(mutex_);
  ++beeps_;
}

bool MemoryScreen::readKey(u16& key, int timeoutMs) {
  std::unique_lock l(mutex_);
  auto ready = [this] { return !keys_.empty(); };
  // The queue is tested under the lock, so a key pushed earlier is returned at once and a spurious
  // wake-up is not taken for a key.
  if (timeoutMs < 0) {
    keyReady_.wait(l, ready);
  } else if (!keyReady_.wait_for(l, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  key = keys_.front();
  keys_.pop_front();
  return true;
}

void MemoryScreen::close(int cursorRow) {
  std::lock_guard l(mutex_);
  closed_ = true;
  cursorX_ = 0;
  cursorY_ = cursorRow;
}

void MemoryScreen::pushKey(u16 key) {
  std::lock_guard l(mutex_);
  keys_.push_back(key);
  keyReady_.notify_all();
}

CellGrid MemoryScreen::shown() const {
  std::lock_guard l(mutex_);
  return shown_;
}

int MemoryScreen::beeps() const {
  std::lock_guard l(mutex_);
  return beeps_;
}

int MemoryScreen::cursorX() const {
  std::lock_guard l(mutex_);
  return cursorX_;
}

int MemoryScreen::cursorY() const {
  std::lock_guard l(mutex_);
  return cursorY_;
}

bool MemoryScreen::closed() const {
  std::lock_guard l(mutex_);
  return closed_;
}

}  // namespace plat
