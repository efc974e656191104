/*
 * Checks the small pieces the user interface is built from and the rules their callers rely on:
 * merged pane sizes, menu order and greying, stored values, control and task names, change bits,
 * question boxes and the settings modules. Tests that alter process-wide state, such as
 * environment variables, the program folder or g_pUI, put it back before they end, because later
 * tests may run in the same process. Two fixtures send stored values and the modules' call log to
 * temporary paths that carry the process id.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/folders.h"
#include "outside/shared/qnshared.h"
#include "outside/uikit/menu_model.h"
#include "outside/uikit/size_info.h"
#include "outside/uikit/ui_values.h"
#include "outside/uikit/user_int.h"

namespace qn::uikit {
namespace {

// The 999s and 5000s stand in fields whose valid flag is not set, so one of them in the total
// would mean a flag was ignored. Width and last column width are maximised separately: 300 comes
// from wide, 40 from narrow.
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
  // Only the width is marked valid, so it becomes 0 while the height keeps its -7.
  uinStoreSizeInfo(&stale, &zero);
  EXPECT_EQ(stale.width, 0);
  EXPECT_EQ(stale.height, -7);
  // A null total must be tolerated; the check is simply that the call returns.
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

  // The first mask alone would grey 32887 and 32924, but the second call replaces it, so only
  // 32889 ends up grey. The separator's mask has all bits set and overlaps both calls, yet a
  // separator is never reported as disabled.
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

// From the top the popup reads 1, separator, 2, separator, separator, 3. With 0x1 | 0x4 item 2
// drops out and the three separators now side by side shrink to one. With 0x4 alone they would
// lead the list and with 0x1 alone they would end it, so they vanish.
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
      {0xFFFFFFFF, {1, 0, 2, 0, 3}}, {0x1 | 0x4, {1, 0, 3}}, {0x4, {3}}, {0x1, {1}}, {0, {}},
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
    // The process id keeps test programs running at the same time out of each other's directory.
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

// Each kind has its own subkey: Split written under _Enhanced30 stays unseen by _Simple20, which
// still answers the fallback 7.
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
  // The stored rectangle has 16 bytes. Buffers of 8 and 32 bytes are both refused, and the -1 fill
  // shows that nothing was copied into them.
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
  // 13 reports a size mismatch, here 16 stored bytes against an 8-byte buffer, and 2 a value that
  // does not exist.
  EXPECT_EQ(comLoadBinary("FlowHelp", small, sizeof small), 13u);
  EXPECT_EQ(comLoadBinary("HelpImage", back, sizeof back), 2u);
}

// "T12@Columns" needs 12 bytes with its terminator and fits into 16; "T12@ColumnsOfTheList" needs
// 21 and leaves an empty string, not a cut one. With size 0 not even the terminator may be
// written.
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

// Two posts and one post leave 3 pending, and the bits join to 0x3000 | 0x800 = 0x3800. Each of
// the three notices sees the full set, since no view knows which notice comes last; the third
// clears it.
TEST(ChangeCollector, NoticesCountDownAndTheLastTakesTheBits) {
  ChangeCollector changes;
  changes.collect(0x3000, 2);  // one notice posted to two views
  changes.collect(0x800, 1);
  changes.collect(0x1, 0);  // posted to nobody: nothing to collect
  EXPECT_EQ(changes.pending(), 3);
  EXPECT_EQ(changes.takeOne(), 0x3800u);
  EXPECT_EQ(changes.takeOne(), 0x3800u);
  EXPECT_EQ(changes.takeOne(), 0x3800u);
  EXPECT_EQ(changes.bits(), 0u);
  EXPECT_EQ(changes.takeOne(), 0u);  // a surplus count-down stays at 0
  EXPECT_EQ(changes.pending(), 0);
}

// A missing computer counts like a local one, so both give the bare name. For another computer the
// DNS name is preferred, and the short name steps in once the DNS name is empty.
TEST(TaskNames, LocalTasksByNameOthersWithTheirComputer) {
  _SComputer local, far;
  local.flags = COMPUTER_LOCAL;
  local.name = "this";
  far.address = 0x0100007F;
  far.name = "FAR";
  far.dnsName = "far.example";
  _STask record;
  record.name = "Scan";
  CTask task;
  EXPECT_EQ(task.CreateShowableName(), "");  // no record yet
  task.SetRecord(&record);
  EXPECT_EQ(task.CreateIdName(), "Scan");
  record.computer = &local;
  EXPECT_EQ(task.CreateShowableName(), "Scan");
  EXPECT_EQ(task.CreateIdName(), "Scan");
  record.computer = &far;
  EXPECT_EQ(task.CreateShowableName(), "Scan (far.example)");
  EXPECT_EQ(task.CreateIdName(), "far.example\\Scan");
  far.dnsName.clear();
  EXPECT_EQ(task.CreateIdName(), "FAR\\Scan");
}

// Stands in for the real boxes: keeps each as "type|title|text" and gives the preset answer to
// questions only, so Confirm runs without a window.
class RecordingUi : public CUserInt {
 public:
  std::vector<std::string> boxes;
  int answer = 6;

 protected:
  int ShowBox(u32 type, const std::string& title, const std::string& text) override {
    boxes.push_back(std::to_string(type) + "|" + title + "|" + text);
    return type == 1 ? answer : 1;
  }
};

TEST(UserInt, QuestionsNoticesAndMessages) {
  {
    // The inner scope ends this object's life before the check that g_pUI is null again.
    RecordingUi ui;
    EXPECT_EQ(g_pUI, &ui);
    ui.answer = 7;
    EXPECT_EQ(ui.Confirm(1, "Scan"), 7);
    EXPECT_EQ(ui.Confirm(0x10B, nullptr), 6);  // a notice goes on once seen
    EXPECT_EQ(ui.Confirm(99, "odd"), 7);       // unknown kinds still ask, with the caller's text
    ASSERT_EQ(ui.boxes.size(), 3u);
    EXPECT_EQ(ui.boxes[0], "1|Stop task|Do you really want to stop the task \"Scan\"?");
    EXPECT_EQ(ui.boxes[1], "0|Virus definitions|This computer has no virus definitions.");
    EXPECT_EQ(ui.boxes[2], "1|Quarn32|odd");
    // A text with conversions of its own stays text.
    EXPECT_EQ(CUserInt::QuestionText(0, "%s%n"),
              "Delete task\tDo you really want to delete the task \"%s%n\"?");
  }
  EXPECT_EQ(g_pUI, nullptr);
  CUserInt headless;  // no widgets application: a question is answered no
  EXPECT_EQ(headless.Confirm(1, "Scan"), 7);
}

// The settings modules write their calls to the file named by QN_FAKE_SETTINGS_LOG, so a test can
// compare the exact order of calls. A leftover log is removed first, as old lines would spoil that
// comparison.
class SettingsModules : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::filesystem::temp_directory_path() / ("qn_uikit_log_" + std::to_string(::getpid()));
    std::filesystem::remove(log_);
    setenv("QN_FAKE_SETTINGS_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QN_FAKE_SETTINGS_LOG");
    std::filesystem::remove(log_);
  }
  // A log that was never created reads as an empty string, which is how a test sees that no module
  // was called.
  std::string calls() {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path log_;
};

// The modules answer 100 plus the kind, which proves the request reached them. Two task dialogs
// produce one init line, the null request leaves no line at all, and session 0x1234 arrives as
// 4660.
TEST_F(SettingsModules, BoundByNameOnceAndFreedAtDestroy) {
  CUserInt ui;
  SConfigurationData data;
  data.session = 77;
  data.kind = 2;
  EXPECT_EQ(ui.DoTaskConfig(&data), 102u);
  data.kind = 0;
  EXPECT_EQ(ui.DoTaskConfig(&data), 100u);
  EXPECT_EQ(ui.DoProgConf(7, 0x1234), 107u);
  EXPECT_EQ(ui.DoTaskConfig(nullptr), 87u);
  // Called explicitly because the free lines must be in the log before it is read; the
  // destructor's second call finds nothing left to free.
  ui.Destroy();
  EXPECT_EQ(calls(),
            "cft init 0 0\ncft config 2 77\ncft config 0 77\ncfp init 0 0\ncfp config 7 4660\n"
            "cft free 0 0\ncfp free 0 0\n");
}

TEST_F(SettingsModules, MissingModuleGivesFive) {
  // A copy of the real folder, needed to restore it at the end.
  const std::string folder = orxGetROFolder();
  const std::filesystem::path empty = log_.string() + ".ro";
  std::filesystem::create_directories(empty);
  setenv("Quarn32_ROPath", empty.c_str(), 1);
  qn::reloadProcessFolders();
  CUserInt ui;
  EXPECT_EQ(ui.DoProgConf(0, 0), 5u);
  SConfigurationData data;
  EXPECT_EQ(ui.DoTaskConfig(&data), 5u);
  // Without this restore and reload, later tests in the process would look for their modules in
  // the removed directory.
  setenv("Quarn32_ROPath", folder.c_str(), 1);
  qn::reloadProcessFolders();
  std::filesystem::remove_all(empty);
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace qn::uikit
