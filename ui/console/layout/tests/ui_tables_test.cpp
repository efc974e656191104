/*
 * Checks layout tables, grid sizes, shown texts, window rectangles and batch properties against
 * fixed words, numbers and strings. The tests call plain functions and compare what comes back,
 * several of them over a local table of cases. Grid values are flat vectors with the column widths
 * first and the row heights after them. The batch test passes in a recording server and compares
 * its whole list of calls.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "outside/uikit/size_info.h"
#include "ui/console/batch/batch_header.h"
#include "ui/console/layout/frame_sizes.h"
#include "ui/console/layout/layout_tables.h"
#include "ui/console/layout/screen_rect.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/server/console_task.h"
#include "ui/console/tests/console_ui_env.h"

namespace {

using namespace qn::console;
using qn::uikit::PaneSizeInfo;

// The initialiser registers the environment before main runs; kEnv only gives the call a place to
// happen. GoogleTest owns the object, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qn::test::ConsoleUiEnv);

TEST(LayoutTables, EveryTableWalksToItsEndWithinItsBounds) {
  // An accepted table gives an empty string and a refused one a message, so a failure prints the
  // reason beside the kind.
  for (const char* kind : {"_Enhanced30", "_Enhanced20", "_Simple20"})
    EXPECT_EQ(checkLayoutTable(layoutTableFor(kind)), "") << kind;
  for (u32 code : {6u, 7u, 8u, 20u, 22u, 29u}) {
    ASSERT_NE(nestedTable(code), nullptr) << code;
    EXPECT_EQ(checkLayoutTable(*nestedTable(code)), "") << code;
  }
  EXPECT_EQ(nestedTable(9), nullptr);
  EXPECT_EQ(checkLayoutTable(resultsPageTable()), "");

  // Tables the walker refuses: cut short, a switch of eleven choices, both rows and columns.
  LayoutTable cut = *nestedTable(8);
  cut.pop_back();
  EXPECT_NE(checkLayoutTable(cut), "");
  LayoutTable eleven = {
      1, 1, 1, reinterpret_cast<LayoutWord>("F"), 18, 11, reinterpret_cast<LayoutWord>("S")};
  // Adds words for each of the eleven choices, so the count is what gets refused and not a missing
  // tail.
  for (int i = 0; i < 11; ++i) eleven.insert(eleven.end(), {4, 30301});
  EXPECT_NE(checkLayoutTable(eleven).find("switch choice count"), std::string::npos);
  LayoutTable grid = {1, 2, 2, reinterpret_cast<LayoutWord>("F"), 2, 2, 2, 2};
  EXPECT_NE(checkLayoutTable(grid).find("both rows and columns"), std::string::npos);
}

TEST(LayoutTables, KindsChooseTheirTablesAndOthersTheEnhanced30One) {
  const LayoutTable& e30 = layoutTableFor("_Enhanced30");
  EXPECT_EQ(&layoutTableFor("_Simple30"), &e30);
  EXPECT_EQ(&layoutTableFor("MyOwnKind"), &e30);
  // Main tab control with five tabs; the first: "Tasks", help 16, bitmap 0, image 105, mode 1.
  ASSERT_GE(e30.size(), 9u);
  EXPECT_EQ(e30[0], 0u);
  EXPECT_EQ(e30[1], 5u);
  EXPECT_EQ((std::vector<LayoutWord>(e30.begin() + 2, e30.begin() + 9)),
            (std::vector<LayoutWord>{6160, 16, 0, 105, 1, 30063, 20}));
  const LayoutTable& s20 = layoutTableFor("_Simple20");
  EXPECT_EQ((std::vector<LayoutWord>(s20.begin(), s20.begin() + 7)),
            (std::vector<LayoutWord>{15, 24, 0, 1, 1, 1, 2}));
  // Word 7 holds a string pointer stored as a number, so it is turned back with layoutName and
  // compared by content rather than by value.
  EXPECT_STREQ(layoutName(s20[7]), "ButtonsFrame");
  EXPECT_EQ(layoutTableFor("_Enhanced20")[1], 4u);
}

TEST(FrameSizes, StoredValuesRestoreOnlyWithTheirLength) {
  const GridSizes current{{300}, {200, 150}};
  GridSizes out;
  // One column and two rows need three stored values; two are refused.
  EXPECT_FALSE(restoreGridSizes({300, 200}, current, &out));  // short
  struct Case {
    std::vector<u32> stored;
    std::vector<int> widths, heights;
  } cases[] = {
      {{250, 120, 180}, {250}, {120, 180}},
      {{0xFFFFFF00u, 120, 0xFFFFFFFFu}, {100}, {120, 100}},  // negative sizes: 100
      // Bottom row anchored at 100: the row above takes 200 + 150 - 100.
      {{300, 120, 0x80000000u | 100}, {300}, {250, 100}},
      {{300, 120, 0x80000000u | 400}, {300}, {0, 400}},  // never below 0
  };
  // In the second case the last value has its top bit set too, yet it gives 100 and leaves the row
  // above at 120, so the top bit alone does not mark an anchor. In the fourth, 200 + 150 - 400 is
  // -50, which becomes 0 while the anchored row keeps 400.
  for (const Case& c : cases) {
    ASSERT_TRUE(restoreGridSizes(c.stored, current, &out));
    EXPECT_EQ(out.widths, c.widths);
    EXPECT_EQ(out.heights, c.heights);
  }
  // Widths come first, then heights; the negative width is saved as 100.
  EXPECT_EQ(savedGridValue({{-5, 40}, {7}}), (std::vector<u32>{100, 40, 7}));
}

TEST(FrameSizes, PreferredSizeFromMergedPaneRecords) {
  // Two panes of one column answer; their merge is the column's record.
  PaneSizeInfo a{qn::uikit::kSizeWidthValid | qn::uikit::kSizeFirst, 250, 0, 0, 0};
  PaneSizeInfo b{qn::uikit::kSizeWidthValid | qn::uikit::kSizeFirst, 310, 0, 0, 0};
  PaneSizeInfo column{};
  uinStoreSizeInfo(&column, &a);
  uinStoreSizeInfo(&column, &b);
  EXPECT_EQ(column.width, 310);

  // A pane flagged kSizeLast gives its size in the last two fields: 180 for the column, 60 for the
  // row.
  PaneSizeInfo right{qn::uikit::kSizeWidthValid | qn::uikit::kSizeLast, 0, 0, 180, 0};
  PaneSizeInfo top{qn::uikit::kSizeHeightValid | qn::uikit::kSizeFirst, 0, 0, 0, 0};
  PaneSizeInfo bottom{qn::uikit::kSizeHeightValid | qn::uikit::kSizeLast, 0, 0, 0, 60};
  PaneSizeInfo answer{0, 0, 0, 11, 22};
  // The middle row's record is empty, so that row keeps its current 90.
  std::vector<u32> value = preferredGridValue({{100, 100}, {200, 90, 100}}, {column, right},
                                              {top, {}, bottom}, 220, 400, &answer);
  // Widths 310 and 180; heights: the first keeps 200 (merged 0), the last is anchored at 60.
  EXPECT_EQ(value, (std::vector<u32>{310, 180, 200, 90, 0x80000000u | 60}));
  EXPECT_EQ(answer.flags, 7u);
  // The current columns take 200 of the given 220, so 20 lies outside them and is added to the
  // preferred widths: 490 + 20 = 510. Heights work alike: 350 + (400 - 390) = 360.
  EXPECT_EQ(answer.width, 310 + 180 + 220 - 200);
  EXPECT_EQ(answer.height, 200 + 90 + 60 + 400 - 390);
  EXPECT_EQ(answer.lastColumnWidth, 11);
  EXPECT_EQ(answer.lastRowHeight, 22);
}

TEST(FrameSizes, SwitchChoiceBeyondItsCountIsTheFirst) {
  EXPECT_EQ(switchSelection(7, 2), 0u);
  EXPECT_EQ(switchSelection(2, 2), 0u);
  EXPECT_EQ(switchSelection(1, 2), 1u);
}

TEST(UiTexts, CutsCountCharacters) {
  struct Case {
    std::string in, tab, oem;
  } cases[] = {
      {"Fifteen chars!!", "Fifteen chars!!", "Fifteen chars!!"},
      {"Sixteen chars!!!", "Sixteen char...", "Sixteen chars!!!"},
      {"Exactly twenty chars", "Exactly twen...", "Exactly twenty chars"},
      {"Twenty-five characters!!!", "Twenty-five ...", "Twenty-five chara..."},
      // Two-byte characters count once: 16 of them are cut, never inside one.
      {"ÄÖÜäöüßÄÖÜäöüßÄÖ", "ÄÖÜäöüßÄÖÜäö...", "ÄÖÜäöüßÄÖÜäöüßÄÖ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tabTitle(c.in), c.tab) << c.in;
    EXPECT_EQ(oemStatusText(c.in), c.oem) << c.in;
  }
  // Without its two line feeds the text is exactly 20 characters and stays whole; counting before
  // dropping them would give 22 and cut it.
  EXPECT_EQ(oemStatusText("Line\nfeeds\nare dropped"), "Linefeedsare dropped");
  EXPECT_EQ(characterCount("a\xff\xc3\xa4"), 3u);  // a stray byte counts as one
}

TEST(UiTexts, ItemDescriptionsFollowTheNetworkState) {
  ItemDescription computer{TI_COMPUTER, true, "srv", "", "LAN", "srv", true, false, ""};
  EXPECT_EQ(describeItem(computer), "Computer LAN/srv, you are logged in ...");
  computer.network = false;
  EXPECT_EQ(describeItem(computer), "My Computer");
  ItemDescription task{TI_TASK, true, "srv", "", "", "", false, false, ""};
  EXPECT_EQ(describeItem(task), "<task contains no comment>");
  task.comment = "<b>plain</b>";
  EXPECT_EQ(describeItem(task), "<b>plain</b>");
  ItemDescription memory{TI_MEMORY_SCAN, true, "srv", "", "", "", false, false, ""};
  EXPECT_NE(describeItem(memory).find("srv"), std::string::npos);
  EXPECT_EQ(describeItem({TI_GROUP}), "");
}

TEST(ScreenRect, StoredRectanglesAndDroppedWindowsStayOnTheDesktop) {
  // A desktop is left, top, width and height, while a rectangle is left, top, right and bottom.
  const Desktop desktop{0, 0, 1024, 768};
  EXPECT_TRUE(storedRectFits({10, 10, 1023, 767}, desktop));
  EXPECT_FALSE(storedRectFits({10, 10, 1024, 700}, desktop));  // right edge at the width
  EXPECT_FALSE(storedRectFits({10, 10, 10, 700}, desktop));
  // The size of 1024 by 690 is kept: no room is left sideways, and (768 - 690) / 2 = 39 goes
  // above.
  EXPECT_EQ(centredOn({100, 10, 1124, 700}, desktop), (Rect{0, 39, 1024, 729}));
  // A second screen to the left: negative coordinates are on the desktop.
  EXPECT_TRUE(storedRectFits({-500, 0, -100, 300}, {-1280, 0, 2304, 1024}));

  struct Case {
    Rect in, out;
  } drops[] = {
      {{-50, 20, 350, 320}, {0, 20, 400, 320}},
      {{900, 700, 1300, 900}, {624, 568, 1024, 768}},
      {{-10, -10, 2000, 200}, {0, 0, 1024, 210}},  // wider than the desktop: shrunk
  };
  // The second drop is 400 by 200, so its left edge goes to 1024 - 400 = 624 and its top to 768 -
  // 200 = 568.
  for (const Case& c : drops) EXPECT_EQ(moveOnto(c.in, desktop), c.out);
  EXPECT_EQ(moveOnto({5, 5, 50, 50}, {}), (Rect{0, 0, 0, 0}));

  // 512 * 768 / 1024 = 384; the second argument is the least height returned, as the next line
  // shows with 500.
  EXPECT_EQ(proportionalHeight(512, 100, desktop), 384);
  EXPECT_EQ(proportionalHeight(512, 500, desktop), 500);
  EXPECT_EQ(proportionalHeight(512, 100, {0, 0, 0, 0}), 100);  // no width: no division
}

TEST(BatchHeader, OnlyTheFixedSetOfPropertiesIsCopied) {
  // The lower-case flagsfile shows that names match regardless of case.
  for (const char* name : {"Comment", "flagsfile", "FlagsScan", "InclAreas", "InclFileTypes"})
    EXPECT_TRUE(batchPropertyCopied(name)) << name;
  for (const char* name : {"TaskName", "RunStop", "RunVirus", "ReportFile", "MoveFolder",
                           "SecOwner", "NetAlert", "FlagsGui", "FlagsType"})
    EXPECT_FALSE(batchPropertyCopied(name)) << name;
}

// Writes each call down as text, in order, and answers 0, so a test can compare the full sequence.
class RecordingServer : public TaskServer {
 public:
  std::vector<std::string> calls;
  u32 setProperty(u32, u32 task, const char* name, const char* value) override {
    calls.push_back(std::to_string(task) + " " + name + "=" + value);
    return 0;
  }
  u32 lockTask(u32, u32 task, u32 lock, u32) override {
    calls.push_back(std::to_string(task) + (lock ? " lock" : " unlock"));
    return 0;
  }
};

TEST(BatchHeader, TheNewTaskGetsOnlyTheCopiedProperties) {
  const qn::shared::BatchLines lines = {
      {"TaskName", "x"}, {"RunStop", "cmd"}, {"FlagsFile", "6"}, {"SecGroup", "g"}};
  RecordingServer server;
  EXPECT_EQ(copyBatchProperties(server, 1, 7, lines), 0u);
  // Exact equality also shows that the copying neither locks nor unlocks the task itself.
  EXPECT_EQ(server.calls, (std::vector<std::string>{"7 FlagsFile=6"}));
}

}  // namespace
