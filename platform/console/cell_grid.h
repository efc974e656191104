// A console screen buffer of our own: a grid of cells, each a character and an attribute (the
// Windows console attribute: foreground in the low nibble, background in the high one; bit 3 of
// each the bright variant). Every write is clipped to the grid. Not thread-safe: its owner locks.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace plat {

struct Cell {
  char32_t ch = U' ';
  u8 attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Inclusive rectangle of cells.
struct CellRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// The box-drawing characters of the console's OEM code page 437 by their byte, as Unicode.
char32_t oemChar(u8 cp437);

// UTF-8 to code points (invalid bytes become U+FFFD) and back.
std::u32string fromUtf8(std::string_view s);
std::string toUtf8(std::u32string_view s);

class CellGrid {
 public:
  CellGrid() = default;
  CellGrid(int width, int height) { resize(width, height); }
  void resize(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  const Cell& at(int x, int y) const { return cells_[static_cast<size_t>(y * width_ + x)]; }

  void put(int x, int y, char32_t ch, u8 attr);
  // Writes the text from (x, y) on one row; cells past the grid are dropped.
  void write(int x, int y, std::u32string_view text, u8 attr);
  void fill(const CellRect& r, char32_t ch, u8 attr);
  // Moves the rows of r up by one; the freed bottom row of r gets blanks in fillAttr.
  void scrollUp(const CellRect& r, u8 fillAttr);
  // The cells of r row by row (cells outside the grid read as blanks in attribute 0), and back.
  std::vector<Cell> read(const CellRect& r) const;
  void restore(const CellRect& r, const std::vector<Cell>& cells);

  // Row y as UTF-8 text.
  std::string rowText(int y) const;
  // The whole grid for comparisons: every row's text, a blank line, every row's attributes as
  // two hex digits per cell.
  std::string dump() const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace plat
