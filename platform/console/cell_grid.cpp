/*
 * Holds a text screen as a row-major array of cells and converts between code points, UTF-8 and
 * the OEM box characters. Changes to single cells go through put, which drops positions outside
 * the grid, so callers may pass texts and rectangles that stick out. Reading through at has no
 * such check, so scrollUp and read test each position first.
 */
#include "platform/console/cell_grid.h"

#include <algorithm>

namespace plat {

char32_t oemChar(u8 c) {
  switch (c) {
    case 0xB3:
      return U'\u2502';
    case 0xB4:
      return U'\u2524';
    case 0xBA:
      return U'\u2551';
    case 0xBB:
      return U'\u2557';
    case 0xBC:
      return U'\u255D';
    case 0xBF:
      return U'\u2510';
    case 0xC0:
      return U'\u2514';
    case 0xC1:
      return U'\u2534';
    case 0xC2:
      return U'\u252C';
    case 0xC3:
      return U'\u251C';
    case 0xC4:
      return U'\u2500';
    case 0xC5:
      return U'\u253C';
    case 0xC8:
      return U'\u255A';
    case 0xC9:
      return U'\u2554';
    case 0xCD:
      return U'\u2550';
    case 0xD9:
      return U'\u2518';
    case 0xDA:
      return U'\u250C';
    case 0xDC:
      return U'\u2584';
    default:
      return c < 0x80 ? static_cast<char32_t>(c) : U'?';
  }
}

std::u32string fromUtf8(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte announces, or -1 for a byte that cannot
    // lead. E2 94 8C gives n = 2 and starts with cp = 2; the next two bytes make it 0x94 and then
    // 0x250C.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    // The last continuation byte must lie inside s; for n = 0 the loop condition has already
    // ensured that.
    bool ok = n >= 0 && i + static_cast<size_t>(n) < s.size() + (n == 0 ? 1 : 0);
    for (int k = 1; ok && k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += U'\uFFFD';
      // Only one byte is skipped, so a valid character right after a bad lead byte is kept, and a
      // cut-off E2 94 gives two U+FFFD.
      ++i;
      continue;
    }
    out += cp;
    i += static_cast<size_t>(n) + 1;
  }
  return out;
}

std::string toUtf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void CellGrid::resize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  // Discards the old content: every cell becomes a blank in attribute 0x07, even when the size
  // stays the same.
  cells_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), Cell{});
}

void CellGrid::put(int x, int y, char32_t ch, u8 attr) {
  if (contains(x, y)) cells_[static_cast<size_t>(y * width_ + x)] = Cell{ch, attr};
}

void CellGrid::write(int x, int y, std::u32string_view text, u8 attr) {
  for (size_t i = 0; i < text.size(); ++i) put(x + static_cast<int>(i), y, text[i], attr);
}

void CellGrid::fill(const CellRect& r, char32_t ch, u8 attr) {
  // Clamping both ends first keeps the loops within the grid, however large the rectangle is.
  for (int y = std::max(0, r.top); y <= std::min(height_ - 1, r.bottom); ++y) {
    for (int x = std::max(0, r.left); x <= std::min(width_ - 1, r.right); ++x) put(x, y, ch, attr);
  }
}

void CellGrid::scrollUp(const CellRect& r, u8 fillAttr) {
  // Rows go from the top down: row y + 1 must be copied into y before it is itself overwritten by
  // y + 2.
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x <= r.right; ++x) {
      if (contains(x, y) && contains(x, y + 1)) put(x, y, at(x, y + 1).ch, at(x, y + 1).attr);
    }
  }
  fill(CellRect{r.left, r.bottom, r.right, r.bottom}, U' ', fillAttr);
}

std::vector<Cell> CellGrid::read(const CellRect& r) const {
  std::vector<Cell> out;
  if (r.width() <= 0 || r.height() <= 0) return out;
  out.reserve(static_cast<size_t>(r.width()) * static_cast<size_t>(r.height()));
  for (int y = r.top; y <= r.bottom; ++y) {
    // Cells outside the grid still take a place, so the result has width times height entries, the
    // size restore insists on.
    for (int x = r.left; x <= r.right; ++x)
      out.push_back(contains(x, y) ? at(x, y) : Cell{U' ', 0});
  }
  return out;
}

// Expects the cells in the order read gives them for the same rectangle. A different count changes
// nothing, and cells that fall outside the grid are dropped by put.
void CellGrid::restore(const CellRect& r, const std::vector<Cell>& cells) {
  if (r.width() <= 0 || r.height() <= 0 ||
      cells.size() != static_cast<size_t>(r.width()) * static_cast<size_t>(r.height())) {
    return;
  }
  size_t i = 0;
  for (int y = r.top; y <= r.bottom; ++y) {
    for (int x = r.left; x <= r.right; ++x, ++i) put(x, y, cells[i].ch, cells[i].attr);
  }
}

// y must be a row of the grid, since at does not check it.
std::string CellGrid::rowText(int y) const {
  std::u32string row;
  for (int x = 0; x < width_; ++x) row += at(x, y).ch;
  return toUtf8(row);
}

std::string CellGrid::dump() const {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (int y = 0; y < height_; ++y) out += rowText(y) + "\n";
  out += "\n";
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      // The high nibble goes first, so attribute 0x1F reads as 1F.
      out += hex[at(x, y).attr >> 4];
      out += hex[at(x, y).attr & 15];
    }
    out += "\n";
  }
  return out;
}

}  // namespace plat
