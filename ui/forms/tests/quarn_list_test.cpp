// The report list and the tree view offscreen: stored widths in a hive of the test's own,
// proportional columns, equal shares, and the tree's selections.
#include "ui/forms/quarn_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <numeric>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/win/byte_order.h"
#include "platform/win/registry.h"

namespace {

// Points the registry at a hive in a fresh folder before the library starts, so settings and
// widths begin empty in each test. TearDown goes backwards: the key and the library are let go
// before the folder that holds their hive is removed.
class QuarnListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qnlistXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("QUARN32_USER_HIVE", (dir_ + "/user.reg").c_str(), 1);
    ASSERT_EQ(comInitLibrary(), 0u);
    ASSERT_EQ(plat::regCreateKey(plat::kHKeyCurrentUser, "Software\\Test", &key_), 0u);
  }
  void TearDown() override {
    plat::regCloseKey(key_);
    comFreeLibrary();
    ::unsetenv("QUARN32_USER_HIVE");
    std::filesystem::remove_all(dir_);
  }
  // Writes the whole settings word, so its other bits become 0. A list that already exists has to
  // be told with VIEW_SETTINGS_CHANGED.
  void setProportional(bool on) {
    g_pConfigData->SetDWord(kConfigInterface, on ? kConfigProportionalColumns : 0);
  }
  // The total of the section widths; with proportional columns it must equal the viewport's width
  // exactly, with no pixel lost to rounding.
  static int sum(const CQuarnList& l) {
    int s = 0;
    for (int i = 0; i < l.columnCount(); ++i) s += l.header()->sectionSize(i);
    return s;
  }
  std::string dir_;
  plat::HKEY key_ = 0;
};

}  // namespace

TEST_F(QuarnListTest, WidthsStoredAndLoaded) {
  // With proportional columns off, widths stay as they are set, so the 120 below comes back
  // unscaled.
  setProportional(false);
  {
    CQuarnList list;
    list.AddColumns(8309, 3, key_, "Widths");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list.header()->sectionSize(i), 50);  // nothing stored
    list.header()->resizeSection(1, 120);
    // Storing happens on this broadcast; AddColumns of the next list with the same key and value
    // name reads the widths back.
    list.OnViewBroadcast(VIEW_STORE_WIDTHS);
  }
  CQuarnList again;
  again.AddColumns(8309, 3, key_, "Widths");
  EXPECT_EQ(again.header()->sectionSize(1), 120);

  // A list without a value name never stores.
  CQuarnList unnamed;
  unnamed.AddColumns(8309, 2, key_, "");
  unnamed.header()->resizeSection(0, 77);
  unnamed.OnViewBroadcast(VIEW_STORE_WIDTHS);
  u32 size = 0, type = 0;
  EXPECT_NE(plat::regQueryValue(key_, "", &type, nullptr, &size), 0u);

  // A stored value shorter than the columns counts as missing.
  CQuarnList more;
  more.AddColumns(8309, 4, key_, "Widths");
  // Three widths are stored and four columns ask for theirs, so the whole value is dropped: column
  // 1 returns to 50 instead of taking its stored 120.
  EXPECT_EQ(more.header()->sectionSize(1), 50);
}

TEST_F(QuarnListTest, ProportionalColumnsFollowTheWidth) {
  setProportional(true);
  CQuarnList list;
  list.AddColumns(8309, 3, key_, "P");
  list.resize(400, 200);
  list.show();
  list.OnViewBroadcast(VIEW_EQUAL_WIDTHS);
  // Measured on the viewport, since the list's own width of 400 also includes the frame.
  const int w = list.viewport()->width();
  EXPECT_EQ(sum(list), w);
  // A second equal share does nothing.
  list.resize(500, 200);
  // Taken after the resize, which has already scaled the columns to the new width; the broadcast
  // must then leave them alone.
  const int first = list.header()->sectionSize(0);
  list.OnViewBroadcast(VIEW_EQUAL_WIDTHS);
  EXPECT_EQ(list.header()->sectionSize(0), first);

  list.resize(700, 200);
  EXPECT_EQ(sum(list), list.viewport()->width());
  EXPECT_EQ(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  // Switched off: the widths stay put when the list grows.
  setProportional(false);
  // Without this broadcast the list would go on with the mode it already knows.
  list.OnViewBroadcast(VIEW_SETTINGS_CHANGED);
  const int before = sum(list);
  list.resize(900, 200);
  EXPECT_EQ(sum(list), before);

  // One column always fills the width.
  CQuarnList one;
  one.AddColumns(8309, 1, key_, "");
  one.resize(300, 100);
  one.show();
  // Holds although the proportional setting was switched off above.
  EXPECT_EQ(one.header()->sectionSize(0), one.viewport()->width());
  // An unknown broadcast code is answered with 0.
  EXPECT_EQ(list.OnViewBroadcast(99), 0u);
}

TEST_F(QuarnListTest, HeaderDragKeepsTheColumnsWithinTheWidth) {
  setProportional(true);
  CQuarnList list;
  list.AddColumns(8309, 3, key_, "Drag");
  list.resize(400, 200);
  list.show();
  list.OnViewBroadcast(VIEW_EQUAL_WIDTHS);
  const int w = list.viewport()->width();
  const int before0 = list.header()->sectionSize(0), before1 = list.header()->sectionSize(1);
  // Drag the edge between the first two columns 60 pixels to the right with the mouse.
  QWidget* strip = list.header()->viewport();
  // One pixel left of where the second section starts, which lies within the header's grip for
  // resizing the first.
  const int edge = list.header()->sectionViewportPosition(1) - 1, y = strip->height() / 2;
  QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, QPoint(edge, y));
  for (int dx = 10; dx <= 60; dx += 10) {
    // Built by hand with the left button listed as held down; QHeaderView ends a drag when a move
    // arrives with no button pressed.
    QMouseEvent move(QEvent::MouseMove, QPointF(edge + dx, y),
                     strip->mapToGlobal(QPointF(edge + dx, y)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(strip, &move);
  }
  QTest::mouseRelease(strip, Qt::LeftButton, Qt::NoModifier, QPoint(edge + 60, y));
  // A value of -1 means that no column is being dragged, so the release was noticed.
  EXPECT_EQ(list.layout().dragged(), -1);
  // Two pixels of tolerance allow for the press landing beside the exact edge. The 60 pixels are
  // taken from the columns to the right, so the total below stays at the viewport's width.
  EXPECT_NEAR(list.header()->sectionSize(0), before0 + 60, 2);
  EXPECT_LT(list.header()->sectionSize(1), before1);
  EXPECT_EQ(sum(list), w);
  EXPECT_EQ(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(QuarnListTest, TreeRemembersSelections) {
  CQuarnTree tree;
  auto* a = new QTreeWidgetItem(&tree, {"a"});
  auto* b = new QTreeWidgetItem(&tree, {"b"});
  auto* child = new QTreeWidgetItem(b, {"c"});
  new QTreeWidgetItem(b, {"d"});
  tree.setCurrentItem(a);
  tree.setCurrentItem(child);
  EXPECT_EQ(tree.GetSelectedItem(), child);
  EXPECT_EQ(tree.GetPreviousSelectedItem(), a);
  // Given an item, it removes the children and keeps the item itself. The selected child is
  // destroyed here, so its pointer is merely compared afterwards and not followed.
  tree.DeleteAllItems(b);
  EXPECT_EQ(b->childCount(), 0);
  EXPECT_NE(tree.GetSelectedItem(), child);
  // A null item means the whole tree. Both remembered selections must be dropped with it, or they
  // would point at destroyed items.
  tree.DeleteAllItems(nullptr);
  EXPECT_EQ(tree.topLevelItemCount(), 0);
  EXPECT_EQ(tree.GetSelectedItem(), nullptr);
  EXPECT_EQ(tree.GetPreviousSelectedItem(), nullptr);
}
