/*
 * Checks clipping, scrolling, saving and restoring, and the text conversions on grids small enough
 * to compare whole rows as strings.
 */
#include "platform/console/cell_grid.h"

#include <gtest/gtest.h>

namespace {

TEST(CellGrid, WritesAreClippedToTheGrid) {
  plat::CellGrid g(5, 3);
  g.write(3, 1, U"abcdef", 0x1F);
  // The x and y fall on columns -2 and -1; only the z lands, in column 0.
  g.write(-2, 0, U"xyz", 0x17);
  g.put(9, 9, U'!', 0x70);
  // Of columns -5 to 1 and rows 2 to 40, only two cells of the last row exist.
  g.fill({-5, 2, 1, 40}, U'#', 0x2E);
  EXPECT_EQ(g.rowText(0), "z    ");
  EXPECT_EQ(g.rowText(1), "   ab");
  EXPECT_EQ(g.rowText(2), "##   ");
  EXPECT_EQ(g.at(0, 2).attr, 0x2E);
  EXPECT_EQ(g.at(4, 1).attr, 0x1F);
}

TEST(CellGrid, ScrollReadAndRestore) {
  plat::CellGrid g(4, 4);
  for (int y = 0; y < 4; ++y) g.write(0, y, std::u32string(4, U'a' + y), 0x10 + y);
  g.scrollUp({1, 1, 2, 3}, 0x1F);  // only the rectangle moves
  EXPECT_EQ(g.rowText(0), "aaaa");
  // Columns 1 and 2 took the c of the row below, while the outer columns keep their b.
  EXPECT_EQ(g.rowText(1), "bccb");
  EXPECT_EQ(g.rowText(2), "cddc");
  EXPECT_EQ(g.rowText(3), "d  d");
  EXPECT_EQ(g.at(1, 3).attr, 0x1F);
  EXPECT_EQ(g.at(1, 1).attr, 0x12);

  const plat::CellRect r{2, 0, 5, 1};  // reaches past the right edge
  std::vector<plat::Cell> saved = g.read(r);
  ASSERT_EQ(saved.size(), 8u);
  // Entry 3 is column 5 of row 0, outside the four columns.
  EXPECT_EQ(saved[3], (plat::Cell{U' ', 0}));
  g.fill(r, U'*', 0x70);
  g.restore(r, saved);
  EXPECT_EQ(g.rowText(0), "aaaa");
  EXPECT_EQ(g.rowText(1), "bccb");
  g.restore(r, {});  // a wrong size is ignored
  EXPECT_EQ(g.rowText(0), "aaaa");
}

TEST(CellGrid, TextAndBoxCharacters) {
  EXPECT_EQ(plat::toUtf8(plat::fromUtf8("k\xC3\xA9\xE2\x94\x8C")), "k\xC3\xA9\xE2\x94\x8C");
  EXPECT_EQ(plat::fromUtf8("a\xC3"), U"a\uFFFD");
  // Neither byte completes a character, so each gives its own U+FFFD.
  EXPECT_EQ(plat::fromUtf8("\xE2\x94"), U"\uFFFD\uFFFD");
  EXPECT_EQ(plat::oemChar(0xDA), U'\u250C');
  EXPECT_EQ(plat::oemChar(0xDC), U'\u2584');
  EXPECT_EQ(plat::oemChar('A'), U'A');
  plat::CellGrid g(2, 1);
  g.write(0, 0, U"\u2554\u2557", 0x17);
  EXPECT_EQ(g.dump(), "\xE2\x95\x94\xE2\x95\x97\n\n1717\n");
}

}  // namespace
