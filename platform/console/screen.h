// Where a cell grid is shown and keys come from: the terminal (through ncursesw) or, for tests, a
// screen in memory. Keys use the console's codes: a key with a character gives the character
// (its code point, cut to 16 bits), a key without one 0x8000 plus its virtual-key code.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/console/cell_grid.h"

namespace plat {

// Key codes of keys without a character.
inline constexpr u16 kKeyPageUp = 0x8021;
inline constexpr u16 kKeyPageDown = 0x8022;
inline constexpr u16 kKeyEnd = 0x8023;
inline constexpr u16 kKeyHome = 0x8024;
inline constexpr u16 kKeyLeft = 0x8025;
inline constexpr u16 kKeyUp = 0x8026;
inline constexpr u16 kKeyRight = 0x8027;
inline constexpr u16 kKeyDown = 0x8028;
inline constexpr u16 kKeyDelete = 0x802E;
inline constexpr u16 kKeyF1 = 0x8070;
inline constexpr u16 kKeyF2 = 0x8071;
inline constexpr u16 kKeyEscape = 27;
inline constexpr u16 kKeyEnter = 13;
inline constexpr u16 kKeyBackspace = 8;

class ConsoleScreen {
 public:
  virtual ~ConsoleScreen() = default;
  // The size at opening, in cells.
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Shows the grid (only what changed need be written).
  virtual void present(const CellGrid& grid) = 0;
  virtual void setCursor(int x, int y) = 0;
  virtual void beep() = 0;
  // Waits up to timeoutMs (negative: no limit) for a key. False when none came.
  virtual bool readKey(u16& key, int timeoutMs) = 0;
  // Drops keys typed but not read.
  virtual void flushInput() = 0;
  // Gives the terminal back, leaving the last grid on it, the cursor at (0, cursorRow).
  virtual void close(int cursorRow) = 0;
};

// The terminal on standard output. 0 and the screen, or 6 (no usable handle) when standard input
// and output are no terminal that ncursesw can drive.
u32 openTerminalScreen(std::unique_ptr<ConsoleScreen>& out);

// A screen in memory for tests: keeps the last grid, hands out queued keys, counts beeps.
class MemoryScreen : public ConsoleScreen {
 public:
  MemoryScreen(int width, int height) : width_(width), height_(height) {}
  int width() const override { return width_; }
  int height() const override { return height_; }
  void present(const CellGrid& grid) override;
  void setCursor(int x, int y) override;
  void beep() override;
  bool readKey(u16& key, int timeoutMs) override;
  void flushInput() override {}
  void close(int cursorRow) override;

  void pushKey(u16 key);
  CellGrid shown() const;
  int beeps() const;
  int cursorX() const;
  int cursorY() const;
  bool closed() const;

 private:
  const int width_, height_;
  mutable std::mutex mutex_;
  std::condition_variable keyReady_;
  CellGrid shown_;
  std::deque<u16> keys_;
  int beeps_ = 0, cursorX_ = 0, cursorY_ = 0;
  bool closed_ = false;
};

}  // namespace plat
