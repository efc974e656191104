// Column width arithmetic of the proportional report list.
#include <gtest/gtest.h>

#include <numeric>

#include "platform/win/byte_order.h"
#include "ui/forms/column_layout.h"

using forms::ColumnLayout;

namespace {
ColumnLayout layout(std::vector<int> widths) {
  ColumnLayout l;
  l.reset(static_cast<int>(widths.size()));
  l.widths() = widths;
  return l;
}
}  // namespace

TEST(ColumnLayout, ProportionsFollowTheWidth) {
  ColumnLayout l = layout({100, 100, 200});
  ASSERT_TRUE(l.createProportions());
  l.applyProportions(800);
  EXPECT_EQ(l.widths(), (std::vector<int>{200, 200, 400}));
  // Rounding never loses pixels: the last column takes the rest.
  l.applyProportions(101);
  EXPECT_EQ(std::accumulate(l.widths().begin(), l.widths().end(), 0), 101);

  // All widths zero: proportions 0, the last column gets everything.
  ColumnLayout z = layout({0, 0, 0});
  ASSERT_TRUE(z.createProportions());
  z.applyProportions(300);
  EXPECT_EQ(z.widths(), (std::vector<int>{0, 0, 300}));

  ColumnLayout none;
  none.reset(0);
  EXPECT_FALSE(none.createProportions());
  none.applyProportions(100);
  EXPECT_FALSE(none.shareEqually(100));
}

TEST(ColumnLayout, TwelveColumnsKeepTheirOwnProportions) {
  std::vector<int> w(12, 50);
  ColumnLayout l = layout(w);
  ASSERT_TRUE(l.createProportions());
  EXPECT_EQ(l.proportions().size(), 12u);
  l.applyProportions(1200);
  EXPECT_EQ(l.widths(), std::vector<int>(12, 100));
}

TEST(ColumnLayout, DraggingShiftsTheColumnsAfter) {
  ColumnLayout l = layout({100, 100, 100, 100});
  l.beginDrag(1);
  l.dragTo(140, 400);
  // The dragged column keeps its new width; the two after it share the rest by proportion.
  EXPECT_EQ(l.widths()[0], 100);
  EXPECT_EQ(l.widths()[1], 140);
  EXPECT_EQ(l.widths()[2] + l.widths()[3], 160);
  l.endDrag(400);
  EXPECT_EQ(l.dragged(), -1);
  float sum = 0;
  for (float p : l.proportions()) sum += p;
  EXPECT_NEAR(sum, 1.0f, 1e-5);

  // The last column's divider: it gets all the width left of the others.
  ColumnLayout last = layout({100, 100, 100});
  last.beginDrag(2);
  last.dragTo(50, 500);
  EXPECT_EQ(last.widths()[2], 300);

  // A list without a width yet changes no proportion (no division by zero).
  ColumnLayout early = layout({100, 100});
  early.beginDrag(0);
  auto before = early.proportions();
  early.dragTo(150, 0);
  EXPECT_EQ(early.proportions(), before);

  // Proportions never go below zero.
  ColumnLayout big = layout({100, 10, 10});
  big.beginDrag(0);
  big.dragTo(400, 120);
  for (float p : big.proportions()) EXPECT_GE(p, 0.0f);
  for (int w : big.widths()) EXPECT_GE(w, 0);
}

TEST(ColumnLayout, EqualSharesOnceAfterReset) {
  ColumnLayout l = layout({1, 1, 1});
  EXPECT_TRUE(l.shareEqually(100));
  EXPECT_EQ(l.widths(), (std::vector<int>{33, 33, 34}));
  EXPECT_FALSE(l.shareEqually(300));
  EXPECT_EQ(l.widths()[0], 33);
  l.reset(3);
  EXPECT_TRUE(l.shareEqually(300));
  EXPECT_EQ(l.widths(), (std::vector<int>{100, 100, 100}));
}

TEST(ColumnLayout, StoredWidths) {
  ColumnLayout l = layout({80, -5, 0x12345});
  auto bytes = l.storedForm();
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(plat::loadLe32(bytes.data() + 4), 100u);  // negative stored as 100

  ColumnLayout back = layout({50, 50, 50});
  ASSERT_TRUE(back.loadStored(bytes));
  EXPECT_EQ(back.widths(), (std::vector<int>{80, 100, 0x2345}));  // low 16 bits

  // A value shorter than the columns counts as missing: the widths stay.
  ColumnLayout shortValue = layout({50, 50, 50});
  EXPECT_FALSE(shortValue.loadStored(std::span<const u8>(bytes.data(), 8)));
  EXPECT_EQ(shortValue.widths(), (std::vector<int>{50, 50, 50}));
}
