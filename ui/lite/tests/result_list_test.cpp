// The results list over a fixture store, offscreen: rows and tooltips, the buttons and the
// context menu by the selection's mask, sorting, ignoring, clearing and the column widths kept in
// the user hive.
#include "ui/lite/result_list.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QTreeWidget>
#include <cstdlib>

#include "outside/shared/config_info.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/shared/ui/tests/settings_test_env.h"
#include "platform/ui/window_message.h"
#include "ui/lite/simple_panel.h"
#include "ui/lite/simple_task.h"
#include "ui/lite/tests/lite_fixtures.h"

namespace {

using litetest::objectResult;

// Texts from the language module on the chain.
class ChainTexts : public ResultTextSource {
 public:
  std::string String(u32 id) const override { return plat::ui::currentChain().string(id); }
};

class RecordingListHost : public ResultListHost {
 public:
  u32 rights() override { return rightsWord; }
  bool scanRunning() override { return false; }
  void allHandled(QWidget*) override { ++allHandledNotices; }
  bool noTooltips() override { return false; }
  bool followNewFindings() override { return false; }
  u32 processResults(std::vector<FoundItem*>& items, u32 kind, u32, QWidget*) override {
    // As QnForms would: the operation done on each item.
    for (FoundItem* item : items) item->flags |= kind << FOUND_OP_SHIFT;
    ++actions;
    return 0;
  }
  u32 rightsWord = kRightAll;
  int allHandledNotices = 0, actions = 0;
};

class ResultListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(
        qn::test::setUpSettingsEnv("/tmp/qnliteguiXXXXXX", dir_, modules_, chain_));
  }
  static void TearDownTestSuite() { qn::test::tearDownSettingsEnv(dir_, modules_, chain_); }
  void SetUp() override {
    store_.Add(objectResult("/data/b.com", RC_VIRUS_FOUND, "EICAR-Test-File"), nullptr);
    store_.Add(objectResult("/data/a.com", RC_VIRUS_FOUND, "Other"), nullptr);
    store_.Add(objectResult("/data/c.com", RC_CHANGED, "", 0x180), nullptr);
  }
  std::unique_ptr<CSimpleResultList> makeList() {
    auto list = std::make_unique<CSimpleResultList>(store_, nullptr, host_, texts_, nullptr);
    EXPECT_TRUE(list->OnInitDialog());
    list->resize(400, 300);
    return list;
  }
  std::vector<u32> menuCommands(CSimpleResultList& list) {
    std::vector<u32> ids;
    const std::unique_ptr<QMenu> menu = list.ContextMenu();
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) ids.push_back(a->data().toUInt());
    return ids;
  }

  plat::ui::ChainScope scope_{chain_};
  CSimpleFoundList store_;
  RecordingListHost host_;
  ChainTexts texts_;
  static inline std::string dir_;
  static inline plat::ui::ResourceChain chain_;
  static inline std::vector<std::unique_ptr<plat::ResourceModule>> modules_;
};

TEST_F(ResultListTest, ColumnsDoubleAndHalveWithTheWidthOnceShown) {
  auto list = makeList();
  QTreeWidget* tree = list->List();
  const int first[3] = {tree->columnWidth(0), tree->columnWidth(1), tree->columnWidth(2)};
  const auto widths = [&](int factor, int divisor) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(tree->columnWidth(c), first[c] * factor / divisor) << c;
  };
  LetResize(list.get());
  list->resize(400, 300);  // before it shows: the widths stay
  list->show();
  list->resize(736, 300);  // wider: doubled, whatever the ratio
  widths(2, 1);
  list->resize(368, 300);
  widths(1, 1);
  // Hidden meanwhile (the panel showed another view): the list catches up when it shows.
  list->hide();
  list->resize(736, 300);
  list->show();
  widths(2, 1);
  list->hide();
  list->resize(368, 300);
  list->resize(736, 300);  // back where it was: nothing to fit
  list->show();
  widths(2, 1);
  // Kept in the hive for the normal width, though the list ends enlarged.
  list.reset();
  list = makeList();
  tree = list->List();
  widths(1, 1);
}

// The panel sets its views up at the window's normal width; the list may first show in the
// enlarged window (a scan started there). Its columns are doubled then, and narrowing gives the
// first widths back instead of halves of them, start after start.
TEST_F(ResultListTest, AListFirstShownEnlargedKeepsItsWidthsWhenTheWindowNarrows) {
  for (int start = 0; start < 2; ++start) {
    auto list = makeList();
    QTreeWidget* tree = list->List();
    LetResize(list.get());
    list->resize(368, 300);
    list->ColumnsForPresentWidth();
    list->hide();
    list->resize(736, 300);
    list->show();
    for (int c = 0; c < 3; ++c) EXPECT_EQ(tree->columnWidth(c), 2 * kDefaultColumnWidth) << c;
    list->resize(368, 300);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(tree->columnWidth(c), kDefaultColumnWidth) << c;
  }
}

TEST_F(ResultListTest, RowsTooltipsAndColumnWidthsKept) {
  {
    auto list = makeList();
    QTreeWidget* tree = list->List();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(tree->columnWidth(c), kDefaultColumnWidth) << c;
    EXPECT_EQ(tree->headerItem()->text(0).toStdString(), "Name");
    EXPECT_EQ(tree->topLevelItem(0)->text(1).toStdString(), "EICAR-Test-File");
    EXPECT_EQ(tree->topLevelItem(2)->text(1).toStdString(), "Changed: content, size");
    // The shared images of a finding: a virus, a changed file.
    EXPECT_EQ(tree->topLevelItem(0)->icon(0).cacheKey(), GetCommonImageList()->icon(25).cacheKey());
    EXPECT_EQ(tree->topLevelItem(2)->icon(0).cacheKey(), GetCommonImageList()->icon(22).cacheKey());
    EXPECT_EQ(tree->topLevelItem(0)->toolTip(0).toStdString(),
              "/data/b.com\nInfection: EICAR-Test-File");
    tree->setColumnWidth(0, 150);
    tree->setColumnWidth(1, 70);
  }
  // The widths went to ListCols when the list went away.
  auto again = makeList();
  EXPECT_EQ(again->List()->columnWidth(0), 150);
  EXPECT_EQ(again->List()->columnWidth(1), 70);
}

TEST_F(ResultListTest, NamesGiveUpMiddleFoldersToFitTheirColumn) {
  const std::string deep = "/data/some/deep/folders/of/the/scanned/tree/infected-file.com";
  store_.Add(objectResult(deep, RC_VIRUS_FOUND, "EICAR-Test-File"), nullptr);
  auto list = makeList();
  QTreeWidget* tree = list->List();
  list->show();
  const QModelIndex index = tree->model()->index(3, 0);
  const auto shown = [&](int width) {
    tree->setColumnWidth(0, width);
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.widget = tree;
    option.rect = tree->visualRect(index);
    auto* delegate = static_cast<FittedNameDelegate*>(tree->itemDelegateForColumn(0));
    delegate->initStyleOption(&option, index);
    return option.text.toStdString();
  };
  EXPECT_EQ(shown(2000), deep);
  const std::string narrow = shown(220);
  EXPECT_NE(narrow, deep);
  EXPECT_EQ(narrow.rfind("/data/", 0), 0u) << narrow;
  EXPECT_NE(narrow.find("/.../infected-file.com"), std::string::npos) << narrow;
  EXPECT_EQ(tree->topLevelItem(3)->text(0).toStdString(), deep);  // print and copy read it whole
  tree->setColumnWidth(0, kDefaultColumnWidth);
}

TEST_F(ResultListTest, ButtonsAndMenuFollowTheSelectionAndRights) {
  auto list = makeList();
  QTreeWidget* tree = list->List();
  const std::vector<u32> rest = {kCmdSaveAs,    kCmdPrint,      kCmdCopy,  kCmdDetails,
                                 kCmdSelectAll, kCmdSelectNone, kCmdInvert};
  EXPECT_EQ(list->ActionMask(), 0u);
  EXPECT_EQ(menuCommands(*list), rest);

  tree->topLevelItem(0)->setSelected(true);
  EXPECT_EQ(list->ActionMask(), kActDelete | kActMove | kActIgnore);
  EXPECT_TRUE(list->control(kResultDelete)->isEnabled());
  EXPECT_FALSE(list->control(kResultRepair)->isEnabled());
  std::vector<u32> expected = {kCmdIgnore, kCmdDelete, kCmdMove};
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(menuCommands(*list), expected);

  // Deleted: only ignore is left.
  list->dispatchCommand(kResultDelete);
  EXPECT_EQ(host_.actions, 1);
  EXPECT_EQ(tree->topLevelItem(0)->text(2).toStdString(), "deleted");
  tree->clearSelection();
  tree->topLevelItem(0)->setSelected(true);
  EXPECT_EQ(list->ActionMask(), kActIgnore);

  // Without the delete right the button stays off.
  host_.rightsWord = kRightMove;
  tree->clearSelection();
  tree->topLevelItem(1)->setSelected(true);
  EXPECT_EQ(list->ActionMask(), kActMove | kActIgnore);
  EXPECT_FALSE(list->control(kResultDelete)->isEnabled());
}

TEST_F(ResultListTest, SortIgnoreAndClear) {
  auto list = makeList();
  QTreeWidget* tree = list->List();
  list->SortBy(0);
  EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "/data/a.com");
  list->SortBy(0);
  EXPECT_EQ(list->SortState(), static_cast<int>(kSortDescending));
  EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "/data/c.com");
  list->SortBy(0);
  EXPECT_EQ(list->SortState(), 0);

  // Select all, invert one away, ignore the rest: the last unhandled finding goes with them.
  list->dispatchCommand(kCmdSelectAll);
  EXPECT_EQ(list->SelectedRows().size(), 3u);
  tree->topLevelItem(1)->setSelected(false);
  list->dispatchCommand(kCmdIgnore);
  EXPECT_EQ(store_.Size(), 1u);
  EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "/data/b.com");
  EXPECT_EQ(host_.allHandledNotices, 0);
  tree->topLevelItem(0)->setSelected(true);
  list->dispatchCommand(kCmdIgnore);
  EXPECT_EQ(host_.allHandledNotices, 1);

  // A new finding arrives as a posted message; clearing empties list and store.
  store_.Add(objectResult("/data/d.com", RC_VIRUS_FOUND, "V"), nullptr);
  plat::ui::WindowMessage found(WM_SIMPLE_RESULT, SIMPLE_RESULT_FOUND, 0);
  QCoreApplication::sendEvent(list.get(), &found);
  EXPECT_EQ(tree->topLevelItemCount(), 1);
  plat::ui::WindowMessage clear(WM_SIMPLE_CLEAR, 2, 0);
  QCoreApplication::sendEvent(list.get(), &clear);
  EXPECT_EQ(tree->topLevelItemCount(), 0);
  EXPECT_EQ(store_.Size(), 0u);
}

}  // namespace
