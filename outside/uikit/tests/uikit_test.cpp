#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "outside/uikit/menu_model.h"
#include "outside/uikit/size_info.h"
#include "outside/uikit/ui_values.h"
#include "outside/shared/qnshared.h"

namespace qn::uikit {
namespace {

TEST(StoreSizeInfo, MergesValidSizesAsLargestAndJoinsFlags) {
  PaneSizeInfo total{};
  PaneSizeInfo narrow{kSizeWidthValid | kSizeFirst, 120, 999, 40, 999};
  PaneSizeInfo wide{kSizeWidthValid, 300, 0, 10, 0};
  PaneSizeInfo tall{kSizeHeightValid | kSizeLast, 999, 80, 999, 25};
  PaneSizeInfo silent{0, 5000, 5000, 5000, 5000};  // nothing valid: nothing taken
  for (const PaneSizeInfo* pane : {&narrow, &wide, &tall, &silent}) uinStoreSizeInfo(&total, pane);
  EXPECT_EQ(total.flags, kSizeWidthValid | kSizeHeightValid | kSizeFirst | kSizeLast);
  EXPECT_EQ(total.width, 300);
  EXPECT_EQ(total.lastColumnWidth, 40);
  EXPECT_EQ(total.height, 80);
  EXPECT_EQ(total.lastRowHeight, 25);

  PaneSizeInfo stale{0, -7, -7, -7, -7};  // an unset total takes the first valid answer whole
  PaneSizeInfo zero{kSizeWidthValid, 0, 0, 0, 0};
  uinStoreSizeInfo(&stale, &zero);
  EXPECT_EQ(stale.width, 0);
  EXPECT_EQ(stale.height, -7);
  uinStoreSizeInfo(nullptr, &zero);
}

TEST(MenuModel, NewItemsGoOnTopAndMasksGrey) {
  MenuModel menu;
  const uint32_t kSep = 0xFFFFFFFF;
  // Added bottom first, as the help window's navigation items are.
  menu.addItem(28, 0x20000000, 32924, 9, 33078);
  menu.addItem(28, kSep, kSep, 9, -1);
  menu.addItem(28, 0x2, 32889, 9, 33070);
  menu.addItem(28, 0x1, 32887, 9, 33071);
  menu.addItem(26, 0x1, 1, 0, 1);
  auto items = menu.items(28, 9);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].command, 32887u);
  EXPECT_EQ(items[1].command, 32889u);
  EXPECT_TRUE(items[2].isSeparator());
  EXPECT_EQ(items[3].command, 32924u);

  menu.disable(28, 9, 0x1 | 0x20000000);
  menu.disable(28, 9, 0x2);  // each call sets the whole state
  items = menu.items(28, 9);
  EXPECT_FALSE(items[0].disabled);
  EXPECT_TRUE(items[1].disabled);
  EXPECT_FALSE(items[2].disabled);
  EXPECT_FALSE(items[3].disabled);
  EXPECT_EQ(menu.items(26, 0).size(), 1u);  // other popups untouched
  EXPECT_FALSE(menu.items(26, 0)[0].disabled);
}

TEST(MenuModel, PopupsShowAllowedItemsWithoutStraySeparators) {
  MenuModel menu;
  const uint32_t kSep = 0xFFFFFFFF;
  menu.addItem(2, 0x4, 3, 1, 3);
  menu.addItem(2, kSep, kSep, 1, -1);
  menu.addItem(2, kSep, kSep, 1, -1);
  menu.addItem(2, 0x2, 2, 1, 2);
  menu.addItem(2, kSep, kSep, 1, -1);
  menu.addItem(2, 0x1, 1, 1, 1);
  struct Case {
    uint32_t allowed;
    std::vector<uint32_t> commands;  // 0 for a separator
  } cases[] = {
      {0xFFFFFFFF, {1, 0, 2, 0, 3}},
      {0x1 | 0x4, {1, 0, 3}},
      {0x4, {3}},
      {0x1, {1}},
      {0, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> got;
    for (const MenuItem& item : menu.popupItems(2, 1, c.allowed))
      got.push_back(item.isSeparator() ? 0 : item.command);
    EXPECT_EQ(got, c.commands) << std::hex << c.allowed;
  }
  EXPECT_TRUE(menu.popupItems(3, 1, 0xFFFFFFFF).empty());
  menu.clear();
  EXPECT_TRUE(menu.empty());
}

class UiValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qn_uikit_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    setenv("QUARN32_USER_HIVE", (dir_ / "user.reg").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUARN32_USER_HIVE");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(UiValuesTest, ValuesPerKindAndBinariesOfTheirOwnSize) {
  UiValues enhanced("_Enhanced30");
  UiValues simple("_Simple20");
  EXPECT_EQ(enhanced.readDWord("Split", 7), 7u);
  ASSERT_TRUE(enhanced.writeDWord("Split", 42));
  EXPECT_EQ(enhanced.readDWord("Split", 7), 42u);
  EXPECT_EQ(simple.readDWord("Split", 7), 7u);

  int32_t rect[4] = {1, 2, 300, 400};
  ASSERT_TRUE(enhanced.writeBinary("WindowRect", rect, sizeof rect));
  int32_t back[4] = {};
  EXPECT_TRUE(enhanced.readBinary("WindowRect", back, sizeof back));
  EXPECT_EQ(back[2], 300);
  int32_t small[2] = {-1, -1};
  int64_t large[4] = {-1, -1, -1, -1};
  EXPECT_FALSE(enhanced.readBinary("WindowRect", small, sizeof small));
  EXPECT_FALSE(enhanced.readBinary("WindowRect", large, sizeof large));
  EXPECT_EQ(small[0], -1);
  EXPECT_EQ(large[0], -1);
  EXPECT_FALSE(simple.readBinary("WindowRect", back, sizeof back));

  // The settings key's own binaries, as the help windows keep their rectangles.
  EXPECT_EQ(comSaveBinary("FlowHelp", rect, sizeof rect), 0u);
  EXPECT_EQ(comLoadBinary("FlowHelp", back, sizeof back), 0u);
  EXPECT_EQ(comLoadBinary("FlowHelp", small, sizeof small), 13u);
  EXPECT_EQ(comLoadBinary("HelpImage", back, sizeof back), 2u);
}

TEST(ControlName, TaskNamesAndBounds) {
  char out[16];
  EXPECT_TRUE(createControlName(out, sizeof out, "T12", "Columns"));
  EXPECT_STREQ(out, "T12@Columns");
  EXPECT_TRUE(createControlName(out, sizeof out, "", "Columns"));
  EXPECT_STREQ(out, "Columns");
  EXPECT_FALSE(createControlName(out, sizeof out, "T12", "ColumnsOfTheList"));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(createControlName(out, 0, "T", "C"));
}

}  // namespace
}  // namespace qn::uikit
