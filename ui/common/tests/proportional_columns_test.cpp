/*
 * Checks the width arithmetic of ProportionalColumns on plain integers, without a widget. One test
 * runs a table of redistributions, the other goes through a refused drag, a real one and a later
 * change of the total.
 */
#include "ui/common/proportional_columns.h"

#include <gtest/gtest.h>

namespace {

using qnui::ProportionalColumns;
using Widths = std::vector<int>;

TEST(ProportionalColumns, Redistribution) {
  struct Case {
    const char* what;
    Widths start;
    int from, total;
    Widths expected;
  };
  // A from of -1 shares the whole total; otherwise the columns up to from keep their widths. So
  // 850 less the kept 50 leaves 800, split 100:300 into 200 and 600.
  const Case cases[] = {
      {"grows in proportion", {100, 300}, -1, 800, {200, 600}},
      {"truncated, last takes the rest", {100, 100, 100}, -1, 100, {33, 33, 34}},
      {"first kept, rest to the others", {50, 100, 300}, 0, 450, {50, 100, 300}},
      {"first kept, others share the rest", {50, 100, 300}, 0, 850, {50, 200, 600}},
      {"zero sum gives equal shares", {0, 0, 0, 0}, -1, 400, {100, 100, 100, 100}},
      {"zero columns after a kept one", {200, 0, 0}, 0, 300, {200, 50, 50}},
      {"narrower than the kept ones", {500, 100}, 0, 300, {500, 0}},
      {"last column: nothing to redistribute", {10, 20}, 1, 300, {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProportionalColumns p;
    p.setup(c.start);
    p.redistribute(c.from, c.total);
    EXPECT_EQ(p.widths(), c.expected);
  }
}

TEST(ProportionalColumns, DragFirstOfTwoAndLastRefused) {
  ProportionalColumns p;
  p.setup({150, 150});
  EXPECT_FALSE(p.beginDrag(1));
  EXPECT_FALSE(p.beginDrag(2));
  EXPECT_EQ(p.dragged(), -1);
  ASSERT_TRUE(p.beginDrag(0));
  p.dragTo(80, 300);
  EXPECT_EQ(p.widths(), (Widths{80, 220}));
  // A negative width is held at 0, and the last column gets all 300.
  p.dragTo(-5, 300);
  EXPECT_EQ(p.widths(), (Widths{0, 300}));
  p.dragTo(100, 300);
  p.endDrag();
  EXPECT_EQ(p.dragged(), -1);
  // The shares of the drag's end hold when the list grows.
  p.redistribute(-1, 600);
  // The drag ended at 100 of 300, one third, hence 200 of 600.
  EXPECT_EQ(p.widths(), (Widths{200, 400}));
}

}  // namespace
