/*
 * Exercises the folder tree of a task's findings against a real store and a fake host. Findings
 * are mostly stored first, so the tree has their folders as soon as it is made; a later one
 * reaches it through a WM_FOUND_ADDED notice to the task. Choosing a folder fills the list of the
 * same task, and folder commands go to the host as jobs.
 */
#include "ui/console/results/result_tree_view.h"

#include <gtest/gtest.h>

#include <QTest>

#include "outside/shared/ui/qnshared_ui.h"
#include "ui/console/results/tests/result_views_fixture.h"

using namespace qn::console;

using namespace console;

namespace {

class ResultTreeViewTest : public console::test::ResultViewsTest {
 protected:
  // The item of a full folder name, or null.
  static QTreeWidgetItem* folderItem(QTreeWidget& tree, const std::string& name) {
    // Names compare in full, with the closing separator: /d/ and not /d.
    for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
      if (GetFullName(*it) == name) return *it;
    }
    return nullptr;
  }
  static std::vector<std::string> children(QTreeWidgetItem* item) {
    std::vector<std::string> names;
    for (int i = 0; i < item->childCount(); ++i)
      names.push_back(item->child(i)->text(0).toStdString());
    return names;
  }
};

TEST_F(ResultTreeViewTest, FoldersOfRootArchivesAndSpecialObjects) {
  add("/x", a_);
  add("/d/a.zip\\in\\y", a_);
  add("*BOOTA", a_);    // this computer's boot sector: no folder
  add("/other/z", b_);  // another task's
  CViewResultTreeEx tree(&a_.task);
  EXPECT_NE(folderItem(tree, "/"), nullptr);
  EXPECT_NE(folderItem(tree, "/d/a.zip\\in\\"), nullptr);
  EXPECT_EQ(folderItem(tree, "/other/"), nullptr);
  EXPECT_EQ(tree.NetworkRoot()->childCount(), 0);

  // A remote server's boot sector adds the computer's folder.
  host_.remoteTask = &a_.task;
  // remoteTask is set beforehand, because the computer's name comes from the host while the
  // finding is being placed. The notice carries the id that add returned.
  a_.task.MySendMessage(0, WM_FOUND_ADDED, 0, add("*BOOTB", a_));
  EXPECT_EQ(children(tree.NetworkRoot()), std::vector<std::string>{"PC1"});
}

TEST_F(ResultTreeViewTest, ChoosingAFolderShowsItInTheTabsList) {
  add("/x", a_);
  add("/d/1.com", a_);
  add("/d/2.com", a_);
  add("/d/3.com", b_);
  CViewResultTreeEx tree(&a_.task);
  CViewResultListEx list(&a_.task);
  EXPECT_EQ(list.topLevelItemCount(), 0);
  tree.setCurrentItem(folderItem(tree, "/d/"));
  ASSERT_EQ(list.topLevelItemCount(), 2);
  EXPECT_EQ(list.topLevelItem(0)->text(0).toStdString(), "1.com");
  // The list holds a folder's own findings and not those below it: the root shows x and leaves out
  // the two in /d/.
  tree.setCurrentItem(folderItem(tree, "/"));
  ASSERT_EQ(list.topLevelItemCount(), 1);
  EXPECT_EQ(list.topLevelItem(0)->text(0).toStdString(), "x");
}

TEST_F(ResultTreeViewTest, F5SortsEveryLevel) {
  for (const char* name : {"/a/f", "/b/a/f", "/b/y/f", "/z/f"}) add(name, a_);
  CViewResultTreeEx tree(&a_.task);
  QTreeWidgetItem* root = folderItem(tree, "/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(children(root), (std::vector<std::string>{"z", "b", "a"}));  // newest first
  tree.setFocus();
  QTest::keyClick(&tree, Qt::Key_F5);
  EXPECT_EQ(children(root), (std::vector<std::string>{"a", "b", "z"}));
  // Newest first, this level would read y, a, so the sort must have gone below the root's
  // children.
  EXPECT_EQ(children(folderItem(tree, "/b/")), (std::vector<std::string>{"a", "y"}));
}

TEST_F(ResultTreeViewTest, FolderActionsTakeProcessedFindingsOutAboveFifty) {
  for (size_t count : {50u, 51u}) {
    SCOPED_TRACE(count);
    for (size_t i = 0; i < count; ++i) add("/d/s/" + std::to_string(i), a_);
    CViewResultTreeEx tree(&a_.task);
    tree.setCurrentItem(folderItem(tree, "/d/"));
    // The fake host stamps this outcome on all findings of the job; status 0 means the delete
    // succeeded.
    host_.opDone = FOUND_OP_DELETE;
    host_.statusDone = 0;
    EXPECT_TRUE(tree.OnCommand(kCmdFolderDelete));
    EXPECT_EQ(host_.jobs.back(), std::make_pair(u32{RESULTS_DELETE}, static_cast<u32>(count)));
    if (count > 50) {
      EXPECT_EQ(store_.Count(), 0u);
      EXPECT_EQ(folderItem(tree, "/d/"), nullptr);  // emptied folders go
    } else {
      EXPECT_EQ(store_.Count(), 50u);  // they stay, showing what was done
      EXPECT_NE(folderItem(tree, "/d/s/"), nullptr);
      // The second round must start from an empty store to have exactly 51 findings.
      store_.RemoveTaskResults(&a_.task, false);
    }
  }
  // A folder without findings beeps.
  CViewResultTreeEx tree(&a_.task);
  tree.setCurrentItem(tree.LocalRoot());
  tree.OnCommand(kCmdFolderScan);
  EXPECT_EQ(host_.beeps, 1);
  // Emptying from the top never loops on the fixed items.
  EXPECT_FALSE(tree.RemoveEmpty(tree.Desktop()));
}

}  // namespace
