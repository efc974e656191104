/*
 * Puts found records into a store and checks how the result lists show and sort them, which
 * actions they enable and what their commands do. CViewResultList30 is made for one task and shows
 * its findings at once, while CViewResultList stays empty until WM_RESULT_FOLDER names a folder.
 * Later changes reach a list as messages carrying a record id. Commands end in the fixture's host,
 * which notes them and whose opDone and statusDone set how an operation turned out.
 */
#include "ui/console/results/result_list_view.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>
#include <QVBoxLayout>

#include "outside/uikit/quarn32_menu.h"
#include "ui/console/results/tests/result_views_fixture.h"

using namespace qn::console;

using namespace console;

namespace {

class ResultListViewTest : public console::test::ResultViewsTest {};

TEST_F(ResultListViewTest, TaskListShowsItsFindingsAsTheyComeAndGo) {
  add("/d/old.com", a_);
  add("/d/other.com", b_);
  // Made after the adds, so it fills from the store; the finding of b_ stays out.
  CViewResultList30 list(&a_.task);
  list.resize(600, 300);
  EXPECT_EQ(list.headerItem()->text(1).toStdString(), "Result");
  EXPECT_EQ(column(list, 0), std::vector<std::string>{"/d/old.com"});
  EXPECT_EQ(column(list, 1), std::vector<std::string>{"Infection: EICAR"});

  // Notices reach the list through its task.
  const u32 added = add("/d/new.com", a_, RC_CHANGED, 0x1);
  a_.task.MySendMessage(0, WM_FOUND_ADDED, 0, added);
  EXPECT_EQ(column(list, 1), (std::vector<std::string>{"Infection: EICAR", "File is new"}));
  EXPECT_EQ(list.topLevelItem(1)->data(0, Qt::ToolTipRole).toString().toStdString(),
            "/d/new.com\r\nFile is new");

  // A record that left the store without a notice shows nothing and is never read.
  store_.Remove(added);
  // The row is still there, but its text is looked up by id, and a missing record gives an empty
  // cell.
  EXPECT_EQ(list.topLevelItem(1)->text(1).toStdString(), "");
  // The row is found by its id alone, so this works although the record has already gone.
  list.OnMessage(WM_FOUND_REMOVED, 0, added);
  EXPECT_EQ(list.topLevelItemCount(), 1);
}

TEST_F(ResultListViewTest, FolderListShowsOneFolderOnceAndCaseSensitively) {
  add("/d/x.com", a_);
  add("/d/x.com", b_);  // the same object found by two tasks
  add("/d/y.com", b_);
  add("/D/z.com", a_);
  CViewResultList list;
  EXPECT_EQ(list.topLevelItemCount(), 0);  // waits for a folder
  EXPECT_EQ(list.EnableMask() & kActSelection, 0u);
  CQuarn32Menu menu;
  list.BuildMenu(&menu);

  const std::string folder = "/d/";  // as the tree names it
  // The name travels as a pointer in lParam. Its trailing slash does not matter: "/d/" selects the
  // records of folder "/d".
  list.OnMessage(WM_RESULT_FOLDER, 0, reinterpret_cast<plat::ui::LPARAM>(folder.c_str()));
  // Three records lie in this folder, but x.com was found by both tasks and gets a single row.
  EXPECT_EQ(column(list, 0), (std::vector<std::string>{"x.com", "y.com"}));
  EXPECT_EQ(column(list, 1), (std::vector<std::string>{"EICAR", "EICAR"}));
  EXPECT_EQ(list.EnableMask() & kActSelection, kActSelection);

  // Another folder's finding stays out until its folder is chosen.
  const u32 other = add("/D/w.com", b_);
  list.OnMessage(WM_FOUND_ADDED, 0, other);
  EXPECT_EQ(list.topLevelItemCount(), 2);
  const std::string upper = "/D";
  list.OnMessage(WM_RESULT_FOLDER, 0, reinterpret_cast<plat::ui::LPARAM>(upper.c_str()));
  // Both tasks' findings appear, including w.com, whose notice was passed over while "/d/" was
  // shown.
  EXPECT_EQ(column(list, 0), (std::vector<std::string>{"z.com", "w.com"}));
}

TEST_F(ResultListViewTest, HeaderClicksSortUpDownAndUpAgain) {
  add("/d/b.com", a_, RC_VIRUS_FOUND, 0, "Beta");
  add("/d/a.com", a_, RC_VIRUS_FOUND, 0, "Alpha");
  add("/d/c.com", a_, RC_VIRUS_FOUND, 0, "Gamma");
  CViewResultList30 list(&a_.task);
  list.resize(600, 300);
  // The header must be laid out for its section positions to be real, as the clicks below are
  // aimed by them.
  list.show();
  QHeaderView* header = list.header();
  auto click = [&](int section) {
    // Aims at the middle of the section, away from its edges, where a press would start a column
    // resize.
    const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
  };
  click(0);
  EXPECT_EQ(list.SortKey(), 0);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_EQ(column(list, 0), (std::vector<std::string>{"/d/a.com", "/d/b.com", "/d/c.com"}));
  click(0);
  // The key holds the column number together with the direction flag; for column 0 the flag stands
  // alone.
  EXPECT_EQ(list.SortKey(), static_cast<int>(kSortDescending));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(column(list, 0), (std::vector<std::string>{"/d/c.com", "/d/b.com", "/d/a.com"}));
  // A third click goes back to ascending; there is no unsorted state in between.
  click(0);
  EXPECT_EQ(list.SortKey(), 0);
  click(1);
  EXPECT_EQ(list.SortKey(), 1);
  EXPECT_EQ(column(list, 1),
            (std::vector<std::string>{"Infection: Alpha", "Infection: Beta", "Infection: Gamma"}));
}

TEST_F(ResultListViewTest, EnabledActionsFollowTheSelectionAndTheRights) {
  add("*BOOTA", a_);
  add("*MEM", a_);
  add("/d/x.com", a_, RC_VIRUS_FOUND, 0x800);
  CViewResultList30 list(&a_.task);
  CQuarn32Menu menu;
  list.BuildMenu(&menu);
  EXPECT_EQ(list.EnableMask(), kActSelection);  // rows, none selected

  const struct {
    int row;
    u32 expected;
  } cases[] = {
      // Newest first: x.com, *MEM, *BOOTA. Rights allow repair only of the file actions.
      {0, kActWithRows | kActScan | kActRepair | kActVirusInfo},
      {1, kActWithRows | kActScan | kActVirusInfo},
      {2, kActWithRows | kActScan | kActRepair | kActVirusInfo},
  };
  for (const auto& c : cases) {
    // Leaves the row of this case as the only one selected, since the mask depends on the whole
    // selection.
    list.clearSelection();
    list.topLevelItem(c.row)->setSelected(true);
    EXPECT_EQ(list.EnableMask(), c.expected) << c.row;
  }
  // Virus information names one virus only.
  list.topLevelItem(0)->setSelected(true);
  EXPECT_EQ(list.EnableMask() & kActVirusInfo, 0u);
}

TEST_F(ResultListViewTest, AcceptRemovesWhatSucceededRowByRowOrByRebuilding) {
  // Removing row by row and rebuilding the list must end in the same state, so the same checks run
  // for both counts.
  for (size_t count : {50u, 51u}) {
    SCOPED_TRACE(count);
    for (size_t i = 0; i < count; ++i) add("/d/" + std::to_string(i), a_, RC_CHANGED, 0x100);
    // Belongs to the other task: it is not shown in this list and has to survive the accept.
    const u32 keep = add("/d/keep", b_, RC_CHANGED, 0x100);
    CViewResultList30 list(&a_.task);
    ASSERT_EQ(list.topLevelItemCount(), static_cast<int>(count));
    selectAll(list);
    // The host reports these values back for the operation; status 0 is what lets the list drop
    // the rows.
    host_.opDone = FOUND_OP_ACCEPT;
    host_.statusDone = 0;
    EXPECT_TRUE(list.OnCommand(kCmdAccept));
    EXPECT_EQ(host_.jobs.back(), std::make_pair(u32{RESULTS_ACCEPT}, static_cast<u32>(count)));
    EXPECT_EQ(list.topLevelItemCount(), 0);
    EXPECT_EQ(store_.Count(), 1u);
    EXPECT_EQ(a_.task.foundCount, 0u);
    EXPECT_EQ(host_.changes.back(), kFoundStoredChange);
    // Empties the store for the next round, whose check for one remaining record would fail
    // otherwise.
    store_.Remove(keep);
  }
  // A failed accept keeps the rows with their error.
  add("/d/f", a_, RC_CHANGED, 0x100);
  CViewResultList30 list(&a_.task);
  selectAll(list);
  // Only the status changes; opDone still says accept from the loop above, which gives the error
  // text its wording.
  host_.statusDone = 5;
  list.OnCommand(kCmdAccept);
  EXPECT_EQ(list.topLevelItemCount(), 1);
  EXPECT_EQ(list.topLevelItem(0)->text(2).toStdString().rfind("Error while accepting: ", 0), 0u);
}

TEST_F(ResultListViewTest, RepairAsksWithTheRepairKindsAndCopyReadsTheCells) {
  add("/d/macro.doc", a_, RC_VIRUS_FOUND, 0x800);
  add("/d/boot", a_, RC_VIRUS_FOUND, 0x8);
  CViewResultList30 list(&a_.task);
  selectAll(list);
  list.OnCommand(kCmdRepair);
  // One request covers both selected rows, so their kinds arrive combined in a single value,
  // 0x3B0000.
  EXPECT_EQ(host_.flagsSeen.back(), 0x300000u | 0x30000 | 0x80000);

  list.clearSelection();
  list.topLevelItem(0)->setSelected(true);
  QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(host_.copied.size(), 1u);
  // Row 0 is the newest finding. Its three cells are parted by tabs, and the empty third one
  // leaves a tab before the line end.
  EXPECT_EQ(host_.copied[0], "/d/boot\tInfection: EICAR\t\r\n");

  // A name shortened to fit its column is copied whole.
  const std::string deep = "/data/with many/folders in between/and more of them/deep.com";
  // The inner add is evaluated before the call, so the record is in the store when its notice
  // arrives.
  a_.task.MySendMessage(0, WM_FOUND_ADDED, 0, add(deep, a_));
  list.setColumnWidth(0, 120);
  QTreeWidgetItem* last = list.topLevelItem(list.topLevelItemCount() - 1);
  // Makes sure that the cell really is shortened; otherwise the copy below would prove nothing.
  ASSERT_NE(last->text(0).toStdString(), deep);
  list.clearSelection();
  last->setSelected(true);
  QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(host_.copied.size(), 2u);
  EXPECT_EQ(host_.copied[1], deep + "\tInfection: EICAR\t\r\n");

  list.clearSelection();
  list.OnCommand(kCmdDetails);
  EXPECT_EQ(host_.beeps, 1);

  // A save that runs out of memory says so.
  host_.throwOnOperation = true;
  list.OnCommand(kCmdSave);
  EXPECT_EQ(host_.errors, std::vector<std::string>{"22267 8 "});
}

TEST_F(ResultListViewTest, VirusInformationNamesTheFocusedRowsVirus) {
  add("/d/one.com", a_, RC_VIRUS_FOUND, 0, "EICAR-Test-File");
  add("/d/two.com", a_, RC_VIRUS_FOUND, 0, "Other");
  CViewResultList30 list(&a_.task);
  list.OnCommand(kCmdVirusInfo);  // no focused row: nothing to show
  EXPECT_TRUE(host_.virusesShown.empty());
  // The command goes by the current row; the lookup finds the right one without relying on the
  // order of the two rows.
  list.setCurrentItem(list.topLevelItem(column(list, 0)[0] == "/d/one.com" ? 0 : 1));
  list.OnCommand(kCmdVirusInfo);
  EXPECT_EQ(host_.virusesShown, std::vector<std::string>{"EICAR-Test-File"});
}

TEST_F(ResultListViewTest, DefaultWidthsWaitForTheLaidOutList) {
  // A list made for a new results tab gets the restore broadcast before it has a width.
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* list = new CViewResultList30(&a_.task, &page);
  layout->addWidget(list);
  page.resize(900, 400);
  list->OnMessage(qn::uikit::WM_VIEW_BROADCAST, 3, 0);
  page.show();
  QCoreApplication::processEvents();
  const int w = list->viewport()->width();
  // Shows that the layout has given the list its real width before the columns are measured.
  ASSERT_GT(w, 600);
  EXPECT_EQ(list->columnWidth(1), w / 3);
  // The first column takes what integer division leaves over: a width of 880 gives 293 for column
  // 1 and 880 - 586 = 294 here.
  EXPECT_EQ(list->columnWidth(0), w - 2 * (w / 3));
}

TEST_F(ResultListViewTest, FolderListAsksForRoomForItsNarrowColumns) {
  CViewResultList list;
  u32 size[5] = {};
  list.OnMessage(qn::uikit::WM_VIEW_BROADCAST, 9, reinterpret_cast<plat::ui::LPARAM>(size));
  EXPECT_EQ(size[0], 5u);
  // Measured with the list's own font, because the width of the title differs between machines.
  const int title = QFontMetrics(list.font()).horizontalAdvance(list.headerItem()->text(1));
  // A title 40 pixels wide, for example, needs at least 5 * 60 = 300.
  EXPECT_GE(size[1], 5u * static_cast<u32>(title + 20));
}

}  // namespace
