// The explorer on fake lists: menu masks, the group tree, drops, the context menu, the copy of a
// dropped task and the memory test, with a recording host.
#include "ui/console/explorer/task_tree.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "core/folders.h"
#include "core/tests/poll_until.h"
#include "outside/uikit/quarn32_menu.h"
#include "outside/uikit/size_info.h"
#include "protocol/result_codes.h"
#include "ui/console/explorer/tree_drop.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/server/console_task.h"
#include "ui/console/tests/console_ui_env.h"
#include "ui/console/tests/fake_task_server.h"

namespace qn::console {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qn::test::ConsoleUiEnv);

// The facts stand in the order named, loggedIn, local, integrityDb, osAdmin, adminThere. The first
// two rows leave the later facts true to show that a missing name or login decides alone. The last
// row gathers the single additions: 0x3 | 0x8 | 0x2400 | 0x18000 = 0x1A40B.
TEST(TaskTreeRules, ComputerMenuMask) {
  struct Case {
    ComputerFacts facts;
    u32 mask;
  } cases[] = {
      {{false, true, true, true, true, true}, 0x1FB3F},  // no name: only blind login
      {{true, false, true, true, true, true}, 0x1FB3C},  // not logged in: the logins
      {{true, true, true, true, true, true}, 0x3},       // all allowed here
      {{true, true, true, false, true, true}, 0x23},     // no integrity database
      {{true, true, false, true, false, false}, 0x3 | 0x8 | 0x2400 | 0x18000},
  };
  for (const Case& c : cases) EXPECT_EQ(computerMenuMask(c.facts), c.mask);
}

// The facts stand in the order adminThere, local, taskExists, taskRuns, taskMask. For the
// administrator's screen saver the task's own mask 0x100 joins 0xF and 0x400, which with the base
// 0x360 makes 0x76F. A kind without a case of its own, such as TI_BOOT_SCAN, keeps the bare base.
TEST(TaskTreeRules, SpecialItemMasks) {
  SpecialFacts admin{true, true, true, true, 0x100};
  EXPECT_EQ(specialTaskMask(TI_SCREEN_SAVER, admin), 0x360u | 0x10F | 0x400);
  SpecialFacts remoteNoTask{false, false, false, false, 0};
  EXPECT_EQ(specialTaskMask(TI_SCREEN_SAVER, remoteNoTask), 0x3E0u | 0x10F | 0x400);
  EXPECT_EQ(specialTaskMask(TI_EXPLORER_EXT, remoteNoTask), 0x3E0u | 0x50D | 0x2);
  EXPECT_EQ(specialTaskMask(TI_SIMPLE_UI, remoteNoTask), 0x3E0u | 0x10D | 0x2 | 0x400);
  EXPECT_EQ(specialTaskMask(TI_MEMORY_SCAN, admin), 0x360u | 0x18D);
  EXPECT_EQ(specialTaskMask(TI_BOOT_SCAN, admin), 0x360u);
}

TEST(TaskTreeRules, PreferredWidth) {
  EXPECT_EQ(preferredTreeWidth(0, 100), 106);
  EXPECT_EQ(preferredTreeWidth(0, 900), 336);
  // A scroll maximum wins even when it is smaller than the widest item: 50 + 6 = 56.
  EXPECT_EQ(preferredTreeWidth(50, 900), 56);
}

// Plain groups linked by hand are enough, since the check reads nothing but parent pointers. Here
// c lies below b and b below a, so a may not go under c, while c may go under a.
TEST(TaskTreeRules, GroupCycles) {
  _GROUP a, b, c, x, y;
  b.parent = &a;
  c.parent = &b;
  EXPECT_TRUE(groupWouldCycle(&a, &a));
  EXPECT_TRUE(groupWouldCycle(&a, &c));  // under its own grandchild
  EXPECT_FALSE(groupWouldCycle(&c, &a));
  EXPECT_FALSE(groupWouldCycle(&a, nullptr));
  // A chain that already loops elsewhere ends all the same.
  x.parent = &y;
  y.parent = &x;
  // The loop of x and y does not hold a, so no comparison can match; the step limit ends the walk
  // and the answer is the refusing one.
  EXPECT_TRUE(groupWouldCycle(&a, &x));
}

TEST(TaskTreeRules, CopiedPropertiesAndDroppedText) {
  // Keys are compared whole and without regard to case: "secgroup" is skipped, while "Security" is
  // copied although it begins like the skipped ones.
  for (const char* skipped : {"SecOwner", "secgroup", "SecOwnerName", "SecGroupName", "RunCounter",
                              "CreationTime", "LastRunTime"})
    EXPECT_FALSE(copyableProperty(skipped)) << skipped;
  EXPECT_TRUE(copyableProperty("TaskName"));
  EXPECT_TRUE(copyableProperty("Security"));

  // The text ends at the first zero byte, so "junk" is dropped from the 14 bytes. Refused are an
  // empty text, one over the limit of 519 and one cut in the middle of a UTF-8 character; the last
  // line shows that the terminating zero may be absent.
  std::string out;
  EXPECT_TRUE(droppedText(QByteArray("HOME\\Scan\0junk", 14), 519, &out));
  EXPECT_EQ(out, "HOME\\Scan");
  EXPECT_FALSE(droppedText(QByteArray("\0", 1), 519, &out));
  EXPECT_FALSE(droppedText(QByteArray(600, 'a'), 519, &out));
  EXPECT_FALSE(droppedText(QByteArray("bad\xC3", 4), 519, &out));
  EXPECT_TRUE(droppedText(QByteArray("caf\xC3\xA9"), 519, &out));
}

// Lists the commands in the order shown. Separators are included as kSeparator, so the sizes
// checked below count them.
std::vector<u32> commands(const CQuarn32Menu& menu, int popup) {
  std::vector<u32> out;
  for (const auto& item : menu.Model().items(kTreeMenu, popup)) out.push_back(item.command);
  return out;
}

// With all options on, the 16 rows of the computer table and the 7 of the group table appear,
// separators counted. The checks of the first and last commands would catch rows added from the
// top down, as each new item lands above the earlier ones.
TEST(TaskTreeRules, PopupsFollowTheOptions) {
  CQuarn32Menu all;
  addTreePopups(&all, {true, true, true});
  const std::vector<u32> computer = commands(all, kComputerPopup);
  ASSERT_EQ(computer.size(), 16u);
  EXPECT_EQ(computer.front(), kCmdLogin);
  EXPECT_EQ(computer[3], kCmdBlindLogin);
  EXPECT_EQ(computer.back(), kCmdDefaults);
  EXPECT_EQ(commands(all, kTaskPopup).front(), kCmdRun);
  EXPECT_EQ(commands(all, kGroupPopup).size(), 7u);

  CQuarn32Menu plain;
  // No logins, no TCP/IP, no memory test: the rows that depend on them are left out, not greyed,
  // and the group popup stays empty.
  addTreePopups(&plain, {false, false, false});
  for (u32 id : commands(plain, kComputerPopup))
    for (u32 gone : {kCmdLogin, kCmdLogout, kCmdBlindLogin, kCmdTestMemory, kCmdUsers})
      EXPECT_NE(id, gone);
  EXPECT_TRUE(commands(plain, kGroupPopup).empty());
}

// ---- the widget ----

class RecordingHost : public TaskTreeHost {
 public:
  // waitCursors is a balance, raised by each begin and lowered by each end, so 0 means that every
  // wait cursor shown has ended. beeps and pauses just grow; tests compare them with an earlier
  // reading or start from a new host.
  int beeps = 0, waitCursors = 0, pauses = 0;
  bool network = true, tcp = true, special = false;
  std::vector<u32> errors;  // string ids
  std::vector<std::string> menuTexts;
  std::vector<std::string> connects;
  TaskTreeItem* current = nullptr;

  void beep() override { ++beeps; }
  void beginWaitCursor() override { ++waitCursors; }
  void endWaitCursor() override { --waitCursors; }
  bool networkView() override { return network; }
  bool specialItems() override { return special; }
  bool renameInPlace() override { return false; }
  bool tcpip() override { return tcp; }
  bool osAdmin() override { return true; }
  bool memoryTestAvailable() override { return true; }
  // Given to every confirmation: 6 lets a command go on, 7 holds it back.
  int answer = 6;
  std::vector<u32> asked;  // the confirmation kinds
  int confirm(u32 kind, const std::string&) override {
    asked.push_back(kind);
    return answer;
  }
  // The default cancels the group dialog. With 0 the host plays a confirmed dialog and names the
  // group "Fresh".
  u32 groupAnswer = ERROR_QN_CANCELLED;
  u32 groupDialog(_GROUP* group, bool) override {
    if (groupAnswer == 0) group->name = "Fresh";
    return groupAnswer;
  }
  // Success and a cancel are dropped here, so an empty errors list means that nothing was shown,
  // not that this method was not called.
  void errorMessage(u32 code, u32 stringId, const std::string&) override {
    if (code != 0 && code != ERROR_QN_CANCELLED) errors.push_back(stringId);
  }
  u32 connectResult = ERROR_QN_CANCELLED;
  // The name is recorded before the outcome. A session, number 9, appears on the computer only
  // when connectResult is 0, as a refused login must leave it logged out.
  u32 connectServer(_SComputer* c, bool) override {
    connects.push_back(c->name);
    if (connectResult == 0) c->connection = 9;
    return connectResult;
  }
  u32 disconnectResult = ERROR_QN_CANCELLED;
  // Kept apart from disconnectResult so that a test can play a logout that reports success while
  // the session lives on, or one that fails although the session has ended.
  bool disconnectEnds = false;  // the logout ends the session
  std::vector<std::string> disconnects;
  u32 disconnectServer(_SComputer* c) override {
    disconnects.push_back(c->name);
    if (disconnectEnds) c->connection = 0;
    return disconnectResult;
  }
  // Records the texts and returns null, which stands for a menu closed without a choice; no menu
  // is opened that would block the test. The texts pile up over several calls.
  QAction* trackMenu(QMenu* menu, const QPoint&) override {
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) menuTexts.push_back(a->text().toStdString());
    return nullptr;
  }
  void setCurrentItem(TaskTreeItem* item) override { current = item; }
  const TaskTreeItem* currentItem() override { return current; }
  bool realPause = false;  // wait as the console does
  std::function<void()> duringPause;
  // With realPause the base class does the waiting and may serve events. duringPause runs last,
  // and may destroy the tree whose command is waiting; the host itself belongs to the fixture and
  // lives on.
  void pause(int ms) override {
    ++pauses;
    if (realPause) TaskTreeHost::pause(ms);
    if (duringPause) duringPause();
  }
  std::string typed;  // the rename dialog's answer; empty: cancelled
  int edits = 0, taskConfigs = 0, deletes = 0;
  u32 doTaskConfig(SConfigurationData*) override {
    ++taskConfigs;
    return 0;
  }
  u32 deleteTask(CConsoleTask*) override {
    ++deletes;
    return 0;
  }
  // An empty typed leaves the text alone and answers 2, as a cancelled dialog does; otherwise the
  // text is replaced and the answer is 1.
  u32 editText(std::string* text, u32) override {
    ++edits;
    if (typed.empty()) return 2;
    *text = typed;
    return 1;
  }
  std::vector<std::string> renamedFrom;
  void logRenamed(const std::string& old) override { renamedFrom.push_back(old); }
  u32 residentVerdict = 0;
  std::vector<std::string> residentChecks;
  u32 checkSimpleResTask(const std::string& name) override {
    residentChecks.push_back(name);
    return residentVerdict;
  }
  std::vector<std::pair<u32, u32>> progConfs;  // kind, session
  u32 doProgConf(u32 kind, u32 session) override {
    progConfs.emplace_back(kind, session);
    return 0;
  }
};

// The tree with its drop handlers in reach (a synthesised drop never passes the drag manager).
class DropTree : public CTaskTree {
 public:
  using CTaskTree::CTaskTree;
  using CTaskTree::DragText;
  using CTaskTree::dragLeaveEvent;
  using CTaskTree::dragMoveEvent;
  using CTaskTree::dropEvent;
};

// The computers and groups are static and shared by the suite, while host, server and tree are new
// for each test. SetUp puts back far_'s owner and lab_'s parent and nothing else, so a test that
// changes connections, members, rights, other owners or office_'s parent has to undo that itself.
class TaskTreeTest : public ::testing::Test {
 protected:
  // One computer of each sort: this one, a remote one with a name, and a remote one known by its
  // address alone. Lab lies inside Office, which is added to the list first.
  static void SetUpTestSuite() {
    local_ = qn::shared::addServer(0, COMPUTER_LOCAL, "HOME");
    far_ = qn::shared::addServer(0x0200000A, 0, "FAR");
    unnamed_ = qn::shared::addServer(0x0300000A, 0, "");
    office_ = comNewGroup();
    office_->name = "Office";
    lab_ = comNewGroup();
    lab_->name = "Lab";
    lab_->parent = office_;
    ASSERT_EQ(comGroupOperation(0, office_, nullptr), 0u);
    ASSERT_EQ(comGroupOperation(0, lab_, nullptr), 0u);
  }
  // Create fills the tree from the shared lists, so the server and the links that an earlier test
  // may have moved are set before it runs.
  void SetUp() override {
    CConsoleTask::SetServer(&server_);
    far_->owner = nullptr;
    lab_->parent = office_;
    tree_ = std::make_unique<DropTree>(nullptr, &host_);
    tree_->resize(300, 400);
    ASSERT_EQ(tree_->Create(), 0);
    tree_->show();
  }
  // The tree goes while the fake server is still in place. The static server pointer is then
  // cleared, as server_ dies with the fixture.
  void TearDown() override {
    tree_.reset();
    CConsoleTask::SetServer(nullptr);
  }
  // Items under a closed branch have no rectangle on screen, so the whole tree is opened first.
  // Callers must allow for that: afterwards no branch is collapsed.
  QPoint pointOf(QTreeWidgetItem* item) {
    tree_->expandAll();
    return tree_->visualItemRect(item).center();
  }
  // Three pixels above the bottom edge. It works while the rows do not fill the height of 400 set
  // in SetUp.
  QPoint emptySpace() { return QPoint(5, tree_->viewport()->height() - 3); }
  QTreeWidgetItem* item(u32 kind, const void* object) { return tree_->FindItemDeep(kind, object); }

  static inline _SComputer *local_, *far_, *unnamed_;
  static inline _GROUP *office_, *lab_;
  RecordingHost host_;
  consoletest::FakeServer server_;
  std::unique_ptr<DropTree> tree_;
};

TEST_F(TaskTreeTest, NetworkViewDecidesWhatIsShown) {
  ASSERT_NE(item(TI_COMPUTER, far_), nullptr);
  QTreeWidgetItem* unnamed = item(TI_COMPUTER, unnamed_);
  ASSERT_NE(unnamed, nullptr);
  // The address 0x0300000A is read from its lowest byte up: 10, 0, 0, 3.
  EXPECT_EQ(unnamed->text(0), "10.0.0.3");
  QTreeWidgetItem* lab = item(TI_GROUP, lab_);
  ASSERT_NE(lab, nullptr);
  EXPECT_EQ(lab->parent(), item(TI_GROUP, office_));
  EXPECT_EQ(item(TI_COMPUTER, local_)->text(0), "HOME (local)");

  // The host is asked again when the tree is rebuilt by broadcast 1. Without the network view this
  // computer remains, and remote computers and groups lose their items.
  host_.network = false;
  tree_->OnViewBroadcast(1, 0);
  EXPECT_NE(item(TI_COMPUTER, local_), nullptr);
  EXPECT_EQ(item(TI_COMPUTER, far_), nullptr);
  EXPECT_EQ(item(TI_GROUP, office_), nullptr);
  // A remote computer without a session that reports in stays away.
  tree_->OnServerItem(4, far_);
  EXPECT_EQ(item(TI_COMPUTER, far_), nullptr);
}

TEST_F(TaskTreeTest, LoopingGroupParentsStillBuild) {
  // Office and Lab are now each other's parent, so neither has a way up to the top level. The
  // build has to end and still give both an item.
  office_->parent = lab_;  // a loop made elsewhere
  tree_->OnViewBroadcast(1, 0);
  EXPECT_NE(item(TI_GROUP, office_), nullptr);
  EXPECT_NE(item(TI_GROUP, lab_), nullptr);
  // SetUp resets Lab's parent but not Office's, and a loop left here would reach the following
  // tests.
  office_->parent = nullptr;
}

TEST_F(TaskTreeTest, ComputerAndGroupDrops) {
  // A computer dropped on a group joins it; on empty space it leaves every group.
  ASSERT_TRUE(tree_->DropComputer("far", pointOf(item(TI_GROUP, lab_))));
  // "far" found the computer named FAR, so the lookup ignores case; the member list uses the
  // computer's own spelling. The drop changes three things together: the owner, the place of the
  // item and the group's members.
  EXPECT_EQ(far_->owner, lab_);
  EXPECT_EQ(item(TI_COMPUTER, far_)->parent(), item(TI_GROUP, lab_));
  EXPECT_EQ(lab_->members.count("FAR"), 1u);
  ASSERT_TRUE(tree_->DropComputer("FAR", emptySpace()));
  // Leaving all groups sets the owner to the object of comGetNoGroup, not to null.
  EXPECT_EQ(far_->owner, comGetNoGroup());
  EXPECT_EQ(item(TI_COMPUTER, far_)->parent(), nullptr);
  EXPECT_EQ(lab_->members.count("FAR"), 0u);

  // A group never goes under itself or one of its subgroups.
  const int beeps = host_.beeps;
  // Lab lies inside Office, so the first drop would close a loop through a subgroup and the second
  // one directly. Both are refused with a beep each, and the parent stays as it was.
  EXPECT_FALSE(tree_->DropGroup("Office", pointOf(item(TI_GROUP, lab_))));
  EXPECT_FALSE(tree_->DropGroup("Office", pointOf(item(TI_GROUP, office_))));
  EXPECT_EQ(host_.beeps, beeps + 2);
  EXPECT_EQ(office_->parent, nullptr);
  // Elsewhere it moves: to the top on empty space.
  ASSERT_TRUE(tree_->DropGroup("Lab", emptySpace()));
  EXPECT_EQ(lab_->parent, nullptr);
  EXPECT_EQ(item(TI_GROUP, lab_)->parent(), nullptr);
  // Allowed now, because Lab was moved to the top just before: the same drop was refused while Lab
  // was still below Office.
  ASSERT_TRUE(tree_->DropGroup("Office", pointOf(item(TI_GROUP, lab_))));
  EXPECT_EQ(office_->parent, lab_);
  office_->parent = nullptr;

  // A task dropped on a group is refused with a beep; on nothing it is refused.
  EXPECT_FALSE(tree_->DropTask("HOME\\Scan", pointOf(item(TI_GROUP, lab_))));
  EXPECT_EQ(host_.beeps, beeps + 3);
  EXPECT_FALSE(tree_->DropTask("HOME\\Scan", emptySpace()));
}

TEST_F(TaskTreeTest, SynthesisedDropsOfEachFormat) {
  // Sends the move before the drop, as a real drag would, and returns true only if both were
  // accepted. The byte counts include the terminating zero: "FAR" travels as 4 bytes, "Office" as
  // 7.
  auto drop = [&](const char* format, const QByteArray& text, QTreeWidgetItem* on) {
    QMimeData data;
    data.setData(format, text);
    const QPoint at = on ? pointOf(on) : emptySpace();
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    tree_->dragMoveEvent(&move);
    QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    tree_->dropEvent(&event);
    return move.isAccepted() && event.isAccepted();
  };
  EXPECT_TRUE(drop(kClipComputerFormat, QByteArray("FAR", 4), item(TI_GROUP, office_)));
  EXPECT_EQ(far_->owner, office_);
  EXPECT_FALSE(drop(kClipComputerFormat, QByteArray("\xFF\xFE", 3), nullptr));  // not UTF-8
  EXPECT_FALSE(drop(kClipComputerFormat, QByteArray("NOBODY", 7), nullptr));
  // FAR joined Office in the first drop. A group dropped on a computer goes to that computer's
  // group, so Office would be put under itself.
  EXPECT_FALSE(drop(kClipGroupFormat, QByteArray("Office", 7), item(TI_COMPUTER, far_)));
  EXPECT_FALSE(drop(kClipTaskFormat, QByteArray("HOME\\Scan", 10), item(TI_GROUP, office_)));
  EXPECT_FALSE(drop("text/plain", QByteArray("FAR", 4), nullptr));

  // The item a drop would land on is marked while the drag is over it.
  QTreeWidgetItem* lab = item(TI_GROUP, lab_);
  QMimeData data;
  data.setData(kClipGroupFormat, QByteArray("Office", 7));
  QDragMoveEvent move(pointOf(lab), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  tree_->dragMoveEvent(&move);
  // The mark is the item's background brush. It has to be gone after the drag leaves, without any
  // drop having taken place.
  EXPECT_EQ(lab->background(0), tree_->palette().brush(QPalette::Highlight));
  QDragLeaveEvent leave;
  tree_->dragLeaveEvent(&leave);
  EXPECT_EQ(lab->background(0).style(), Qt::NoBrush);
}

// What a drag of an item carries finds that item when it lands: a computer goes by its name,
// whatever its item's text adds.
TEST_F(TaskTreeTest, DraggedItemsLandWhereTheyAreDropped) {
  // One row for each drag: the item by kind and object, what DragText must give for it, and the
  // group it lands on. A null target means empty space, the way to the top level for a group.
  struct Case {
    u32 kind;
    const void* object;
    const char* format;
    const char* text;
    const void* target;
  } cases[] = {{TI_COMPUTER, local_, kClipComputerFormat, "HOME", lab_},
               {TI_COMPUTER, far_, kClipComputerFormat, "FAR", office_},
               {TI_GROUP, lab_, kClipGroupFormat, "Lab", nullptr}};
  for (const Case& c : cases) {
    const char* format = nullptr;
    const std::string text = tree_->DragText(item(c.kind, c.object), &format);
    EXPECT_EQ(text, c.text);
    // Comparing two char pointers with ASSERT_EQ compares addresses, not letters, so DragText has
    // to hand out the format constant itself.
    ASSERT_EQ(format, c.format) << c.text;
    QMimeData data;
    // One byte more than the text's size takes in the terminating zero that c_str guarantees.
    data.setData(format, QByteArray(text.c_str(), static_cast<int>(text.size() + 1)));
    QTreeWidgetItem* on = c.target ? item(TI_GROUP, c.target) : nullptr;
    const QPoint at = on ? pointOf(on) : emptySpace();
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    tree_->dropEvent(&drop);
    EXPECT_TRUE(drop.isAccepted()) << c.text;
  }
  EXPECT_EQ(local_->owner, lab_);
  EXPECT_EQ(far_->owner, office_);
  EXPECT_EQ(lab_->parent, nullptr);
  // Known only by its address, a computer could not be found by name: it is not dragged.
  const char* format = nullptr;
  EXPECT_TRUE(tree_->DragText(item(TI_COMPUTER, unnamed_), &format).empty());
  // The drops entered HOME and FAR in the member lists of shared groups. These lists and HOME's
  // owner are not reset by SetUp.
  lab_->members.clear();
  office_->members.clear();
  local_->owner = nullptr;
}

TEST_F(TaskTreeTest, ContextMenuOnEmptySpace) {
  CQuarn32Menu menu;
  // Broadcast 10 hands the tree its menu and broadcast 11 takes it away again.
  tree_->OnViewBroadcast(10, reinterpret_cast<plat::ui::LPARAM>(&menu));
  tree_->TrackContextMenu(tree_->viewport()->mapToGlobal(emptySpace()));
  // With nothing under the pointer there is no computer, task or group to act on, so just the two
  // commands that need none are offered.
  ASSERT_EQ(host_.menuTexts.size(), 2u);
  EXPECT_EQ(host_.menuTexts[0], "&Add new ...\tInsert");
  EXPECT_EQ(host_.menuTexts[1], "&Blind login ...");
  // The menu is a local, while the tree lives until TearDown; without this the tree would keep a
  // pointer to a destroyed menu.
  tree_->OnViewBroadcast(11, reinterpret_cast<plat::ui::LPARAM>(&menu));
  EXPECT_EQ(tree_->Menu(), nullptr);
}

TEST_F(TaskTreeTest, MasksFollowTheSelection) {
  CQuarn32Menu menu;
  tree_->OnViewBroadcast(10, reinterpret_cast<plat::ui::LPARAM>(&menu));
  // Looks a command up by popup and number. A command that is absent fails the test instead of
  // passing as enabled, since the rows depend on the host's options.
  auto disabled = [&](int popup, u32 command) {
    for (const auto& i : menu.Model().items(kTreeMenu, popup))
      if (i.command == command) return i.disabled;
    ADD_FAILURE() << "no command " << command;
    return false;
  };
  // The unnamed computer gets the mask 0x1FB3F, with blind login alone left open. In the task
  // popup only adding stays useful, and without an owning group the group popup greys edit and
  // remove.
  tree_->setCurrentItem(item(TI_COMPUTER, unnamed_));
  EXPECT_FALSE(disabled(kComputerPopup, kCmdBlindLogin));
  EXPECT_TRUE(disabled(kComputerPopup, kCmdLogin));
  EXPECT_TRUE(disabled(kTaskPopup, kCmdRun));
  EXPECT_FALSE(disabled(kTaskPopup, kCmdAddNew));
  EXPECT_TRUE(disabled(kGroupPopup, kCmdGroupEdit));  // no group
  tree_->setCurrentItem(item(TI_GROUP, office_));
  EXPECT_TRUE(disabled(kComputerPopup, kCmdSettings));
  EXPECT_FALSE(disabled(kGroupPopup, kCmdGroupRemove));
  // The host is told of the new selection as well, by the item's record and not by the widget
  // item.
  EXPECT_EQ(host_.current, CItemTree::ItemRecord(item(TI_GROUP, office_)));
  tree_->OnViewBroadcast(11, reinterpret_cast<plat::ui::LPARAM>(&menu));
}

// The resident console needs Qnrx32 with its four entries in the program folder.
TEST_F(TaskTreeTest, ResidentConsoleGreyedWithoutQnrx32) {
  CQuarn32Menu menu;
  tree_->OnViewBroadcast(10, reinterpret_cast<plat::ui::LPARAM>(&menu));
  // The folder comes from the environment and is kept by the process, so it must be read again
  // after the change. The selection then goes to a group and back, because choosing the item that
  // is already current would not work the mask out anew.
  auto greyed = [&](const char* folder) {
    ::setenv("Quarn32_ROPath", folder, 1);
    qn::reloadProcessFolders();
    tree_->setCurrentItem(item(TI_GROUP, office_));
    tree_->setCurrentItem(item(TI_COMPUTER, far_));
    for (const auto& i : menu.Model().items(kTreeMenu, kComputerPopup))
      if (i.command == kCmdResidentConsole) return i.disabled;
    ADD_FAILURE() << "no resident console";
    return false;
  };
  // Copied into a string, since setenv may replace the memory that getenv's pointer refers to.
  // Both this variable and QN_BIN_DIR must be set when the test runs.
  const std::string ro = std::getenv("Quarn32_ROPath");
  // A computer without a login has 0x100 set in its mask anyway, so the check of the folder would
  // prove nothing there.
  far_->connection = 5;  // logged in
  EXPECT_FALSE(greyed(std::getenv("QN_BIN_DIR")));
  EXPECT_TRUE(greyed(ro.c_str()));
  far_->connection = 0;
  ::setenv("Quarn32_ROPath", ro.c_str(), 1);
  qn::reloadProcessFolders();
  tree_->OnViewBroadcast(11, reinterpret_cast<plat::ui::LPARAM>(&menu));
}

// The preferred width follows the item texts, not the pane the tree stands in now.
TEST_F(TaskTreeTest, PreferredWidthOfShortItems) {
  // The pane is 330 wide and the answer must stay below 250, so the current width cannot have
  // entered it. The lower bound is the text's own width and the 6 that preferredTreeWidth adds.
  tree_->resize(330, 400);
  tree_->expandAll();
  qn::uikit::PaneSizeInfo size{};
  tree_->OnViewBroadcast(9, reinterpret_cast<plat::ui::LPARAM>(&size));
  EXPECT_EQ(size.flags, 5u);
  EXPECT_GE(size.width, tree_->fontMetrics().horizontalAdvance("HOME (local)") + 6);
  EXPECT_LT(size.width, 250);

  const std::string long_(120, 'W');
  consoletest::PlainTask wide(43, 7, long_.c_str(), local_);
  ASSERT_TRUE(tree_->AddTask(&wide.task));
  tree_->OnViewBroadcast(9, reinterpret_cast<plat::ui::LPARAM>(&size));
  // 120 wide letters pass the limit by far, and the answer stops at 336.
  EXPECT_EQ(size.width, 336);
  // The task is a local and the tree outlives it, so its item is removed before the test body
  // ends.
  tree_->DeleteItem(item(TI_TASK, &wide.task));
}

TEST_F(TaskTreeTest, MemoryTestWhoseTaskNeverAppears) {
  // Memory test is a command for a logged-in computer; any session number other than 0 serves.
  local_->connection = 7;
  tree_->setCurrentItem(item(TI_COMPUTER, local_));
  // The window goes on answering while the test waits for its task.
  host_.realPause = true;
  bool served = false;
  // A timer of 0 fires when events are next processed. OnCommand does not return before the test
  // has ended, so served can become true only if the waiting itself handles events.
  QTimer::singleShot(0, tree_.get(), [&] { served = true; });
  tree_->OnCommand(kCmdTestMemory);
  host_.realPause = false;
  EXPECT_TRUE(served);
  // Reset before the first ASSERT, which would leave the body early and hand the open session to
  // the next test.
  local_->connection = 0;
  ASSERT_EQ(host_.errors.size(), 1u);
  EXPECT_EQ(host_.errors[0], 22033u);
  // The command looks first and then pauses between looks, so eleven looks have ten pauses.
  EXPECT_EQ(host_.pauses, 10);  // eleven looks
  // The task made for it does not stay.
  const std::vector<std::string> expected = {"new 500", "lock 500", "special64 500", "unlock 500",
                                             "delete 500"};
  // The task is made, set up under its lock and, when it does not appear in the list, deleted
  // again on the server.
  EXPECT_EQ(server_.calls, expected);
}

// The window may be rebuilt while the memory test waits: the test ends there, its task deleted.
TEST_F(TaskTreeTest, MemoryTestEndsWhenTheTreeGoesWhileItWaits) {
  local_->connection = 7;
  tree_->setCurrentItem(item(TI_COMPUTER, local_));
  // Destroys the tree from inside its own command. After the pause OnCommand must notice that
  // before it touches a member, and still delete the task it made, which needs the server and not
  // the tree.
  host_.duringPause = [&] { tree_.reset(); };
  DropTree* tree = tree_.get();
  tree->OnCommand(kCmdTestMemory);
  host_.duringPause = nullptr;
  local_->connection = 0;
  EXPECT_EQ(tree_, nullptr);
  // One pause and no message: the remaining looks are given up, and a tree that has gone does not
  // report the missing task.
  EXPECT_EQ(host_.pauses, 1);
  EXPECT_TRUE(host_.errors.empty());
  EXPECT_EQ(server_.calls.back(), "delete 500");
}

// A new task's notices sort the computer's items again: the item chosen and the open branch
// stay as they were, and the new task stands in its place.
TEST_F(TaskTreeTest, NewTasksKeepTheChosenItemAndTheOpenBranch) {
  local_->connection = 7;
  // Named so that the later task sorts before the earlier one: Daily has to be placed above
  // Weekly, which is the chosen item.
  consoletest::PlainTask weeklyTask(40, 7, "Weekly", local_), dailyTask(41, 7, "Daily", local_);
  CConsoleTask* tasks[2] = {&weeklyTask.task, &dailyTask.task};
  ASSERT_TRUE(tree_->AddTask(tasks[0]));
  QTreeWidgetItem* computer = item(TI_COMPUTER, local_);
  QTreeWidgetItem* weekly = item(TI_TASK, tasks[0]);
  EXPECT_TRUE(computer->isExpanded());
  tree_->setCurrentItem(weekly);
  int changes = 0;
  // The count's connection ends with this test's body: the fixture's teardown changes the item.
  QObject counting;
  // Taking items out and putting them back could move the current item and restore it again.
  // Counting the signal catches this, which a look at the final state would miss.
  QObject::connect(tree_.get(), &QTreeWidget::currentItemChanged, &counting, [&] { ++changes; });

  ASSERT_TRUE(tree_->AddTask(tasks[1]));
  for (u32 code : {5u, 0u}) tree_->OnServerItem(code, local_);
  // Given the item it already has, AddTask refreshes that item and makes no second one: the
  // computer still has two children.
  ASSERT_TRUE(tree_->AddTask(tasks[1], item(TI_TASK, tasks[1])));

  EXPECT_EQ(changes, 0);
  EXPECT_EQ(tree_->currentItem(), weekly);
  EXPECT_TRUE(computer->isExpanded());
  ASSERT_EQ(computer->childCount(), 2);
  EXPECT_EQ(computer->child(0)->text(0), "Daily");
  EXPECT_EQ(computer->child(1), weekly);
  // A rectangle is valid only for an item that is laid out under an open branch, so this shows
  // Daily as really visible.
  EXPECT_TRUE(tree_->visualItemRect(computer->child(0)).isValid());

  for (CConsoleTask* task : tasks) tree_->DeleteItem(item(TI_TASK, task));
  local_->connection = 0;
}

TEST_F(TaskTreeTest, TheSimpleConsolesResidentTaskKeepsItsNameWhenRefused) {
  consoletest::PlainTask guard(42, 7, "Guard", local_);
  CConsoleTask& task = guard.task;
  ASSERT_TRUE(tree_->AddTask(&task));
  tree_->setCurrentItem(item(TI_TASK, &task));
  host_.typed = "Sentry";
  // The refusal comes first, while the task still bears its old name. In the second round the
  // verdict 0 lets the rename through, and the calls show it: lock, set, unlock.
  for (const u32 verdict : {ERROR_QN_CANCELLED, 0u}) {
    host_.residentVerdict = verdict;
    server_.calls.clear();
    tree_->Rename();
    // The host is asked about the present name, Guard, not about the typed one.
    EXPECT_EQ(host_.residentChecks, std::vector<std::string>{"Guard"});
    host_.residentChecks.clear();
    if (verdict != 0)
      EXPECT_TRUE(server_.calls.empty());
    else
      EXPECT_EQ(server_.calls, (std::vector<std::string>{"lock 42", "set 42 TaskName=Sentry",
                                                         "unlock 42"}));
  }
  tree_->DeleteItem(item(TI_TASK, &task));
}

// Keys act on the chosen item: Ctrl+Insert opens the menu instead of adding, F2 leaves a running
// task alone, Ctrl+I and Ctrl+O only where they change something.
TEST_F(TaskTreeTest, KeysActOnTheChosenItem) {
  consoletest::PlainTask scan(42, 8, "Scan", far_);
  ASSERT_TRUE(tree_->AddTask(&scan.task));
  CQuarn32Menu menu;
  tree_->OnViewBroadcast(10, reinterpret_cast<plat::ui::LPARAM>(&menu));
  tree_->setCurrentItem(item(TI_TASK, &scan.task));
  auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(tree_.get(), static_cast<Qt::Key>(key), mods);
  };
  // Insert and Space both open the task's configuration, which the host counts in one number: 1
  // after Insert, still 1 after Ctrl+Insert, 2 after Space.
  press(Qt::Key_Insert);
  EXPECT_EQ(host_.taskConfigs, 1);
  press(Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(host_.taskConfigs, 1);
  EXPECT_FALSE(host_.menuTexts.empty());
  press(Qt::Key_Space);
  EXPECT_EQ(host_.taskConfigs, 2);
  press(Qt::Key_Delete);
  EXPECT_EQ(host_.deletes, 1);
  press(Qt::Key_F2);
  // The host's typed text is empty, so the dialog counts as opened and cancelled and the task
  // keeps its name for the next key.
  EXPECT_EQ(host_.edits, 1);
  scan.record.flags = TASKREC_RUNNING;
  press(Qt::Key_F2);
  // The count stays at 1: a running task does not even get the dialog.
  EXPECT_EQ(host_.edits, 1);
  scan.record.flags = 0;

  tree_->setCurrentItem(item(TI_COMPUTER, far_));
  const int beeps = host_.beeps;
  press(Qt::Key_O, Qt::ControlModifier);  // not logged in
  EXPECT_EQ(host_.beeps, beeps + 1);
  press(Qt::Key_I, Qt::ControlModifier);
  EXPECT_EQ(host_.connects, std::vector<std::string>{"FAR"});
  press(Qt::Key_Delete);  // not a task
  EXPECT_EQ(host_.deletes, 1);
  tree_->OnViewBroadcast(11, reinterpret_cast<plat::ui::LPARAM>(&menu));
  tree_->DeleteItem(item(TI_TASK, &scan.task));
}

// What the task commands ask and send follows the task's state.
class ResultsHost : public ConsoleTaskHost {
 public:
  // Counts the calls that release a task's results. Removing them is the console's work, so it
  // does not appear among the server's calls.
  int released = 0;
  bool mainWindowExists() override { return false; }
  void removeTaskResults(CConsoleTask*, bool) override { ++released; }
};

TEST_F(TaskTreeTest, TaskCommandsFollowTheTasksState) {
  ResultsHost results;
  CConsoleTask::SetHost(&results);
  consoletest::PlainTask scan(42, 8, "Scan", far_);
  far_->connection = 8;
  ASSERT_TRUE(tree_->AddTask(&scan.task));
  tree_->setCurrentItem(item(TI_TASK, &scan.task));
  using Calls = std::vector<std::string>;
  // A row sets the task's state, one server call that fails and the answer to the question, then
  // names everything that may be seen: questions, server calls in order, beeps and released
  // results.
  struct Case {
    const char* what;
    u32 command, flags, typeFlags;
    const char* failing;
    int answer;
    std::vector<u32> asked;
    Calls calls;
    int beeps, released;
  } cases[] = {
      {"run while running", kCmdRun, TASKREC_RUNNING, 0, nullptr, 6, {}, {}, 1, 0},
      {"stop", kCmdStop, TASKREC_RUNNING, 0, nullptr, 6, {1}, {"pause 42", "stop 42",
                                                               "continue 42"}, 0, 0},
      {"stop, out of reach", kCmdStop, TASKREC_RUNNING, 0, "pause", 6, {}, {"pause 42"}, 0, 0},
      {"stop a resident task", kCmdStop, TASKREC_RUNNING, TYPE_RESIDENT, nullptr, 6, {10},
       {"stop 42"}, 0, 0},
      {"results of a run, kept", kCmdRemoveResults, TASKREC_PREPARED, 0, nullptr, 7, {1}, {}, 0,
       0},
      {"results of a run", kCmdRemoveResults, TASKREC_PREPARED, 0, nullptr, 6, {1}, {"stop 42"},
       0, 1},
      {"results", kCmdRemoveResults, 0, 0, nullptr, 6, {2}, {}, 0, 1},
  };
  for (const Case& c : cases) {
    scan.record.flags = c.flags;
    scan.record.typeFlags = c.typeFlags;
    server_.calls.clear();
    server_.failing.clear();
    if (c.failing) server_.failing[c.failing] = RC_PEER_UNREACHABLE;
    host_.answer = c.answer;
    host_.asked.clear();
    results.released = 0;
    // The fixture's host counts over the whole test, so each row takes its own starting point.
    const int beeps = host_.beeps;
    tree_->OnCommand(c.command);
    EXPECT_EQ(host_.asked, c.asked) << c.what;
    EXPECT_EQ(server_.calls, c.calls) << c.what;
    EXPECT_EQ(host_.beeps - beeps, c.beeps) << c.what;
    EXPECT_EQ(results.released, c.released) << c.what;
  }
  server_.failing.clear();
  host_.answer = 6;
  tree_->DeleteItem(item(TI_TASK, &scan.task));
  // results is a local, and the static host pointer must not outlive it.
  CConsoleTask::SetHost(nullptr);
  far_->connection = 0;
}

// Add new on a computer logs it in first; a cancelled login ends quietly, a failed one says so.
TEST_F(TaskTreeTest, AddNewLogsTheComputerInFirst) {
  tree_->setCurrentItem(item(TI_COMPUTER, far_));
  struct Case {
    u32 login;
    int configs;
    std::vector<u32> errors;
  } cases[] = {{ERROR_QN_CANCELLED, 0, {}}, {5, 0, {22139}}, {0, 1, {}}};
  for (const Case& c : cases) {
    // The row with login 0 leaves session 9 on the computer, and with a session no login would be
    // asked for.
    far_->connection = 0;
    host_.connectResult = c.login;
    host_.connects.clear();
    host_.errors.clear();
    host_.taskConfigs = 0;
    tree_->OnCommand(kCmdAddNew);
    EXPECT_EQ(host_.connects, std::vector<std::string>{"FAR"}) << c.login;
    EXPECT_EQ(host_.taskConfigs, c.configs) << c.login;
    // The cancelled login shows nothing, the failure 5 shows string 22139, and both end before the
    // configuration opens.
    EXPECT_EQ(host_.errors, c.errors) << c.login;
  }
  host_.connectResult = ERROR_QN_CANCELLED;
  far_->connection = 0;
}

// Settings open with the chosen computer's login, this computer's too: its rights decide whether
// the server pages may be changed.
TEST_F(TaskTreeTest, SettingsGoWithTheComputersLogin) {
  local_->connection = 41;
  far_->connection = 42;
  for (_SComputer* c : {local_, far_}) {
    tree_->setCurrentItem(item(TI_COMPUTER, c));
    tree_->OnCommand(kCmdSettings);
  }
  // Each pair is the kind and the session. This computer gives kind 0, a remote one kind 9, and
  // the session is the chosen computer's connection in both.
  const std::vector<std::pair<u32, u32>> expected = {{0, 41}, {9, 42}};
  EXPECT_EQ(host_.progConfs, expected);
  local_->connection = 0;
  far_->connection = 0;
}

// A cancelled new group leaves nothing; a group's logout reaches only its logged-in computers.
TEST_F(TaskTreeTest, GroupCommands) {
  // The walk from first to next must run under the group lock, which is given back before the
  // count is returned.
  auto groups = [] {
    int n = 0;
    comLockGroups(1);
    for (_GROUP* g = comGetFirstGroup(); g != nullptr; g = comGetNextGroup(g)) ++n;
    comLockGroups(0);
    return n;
  };
  // The host's group dialog answers with a cancel by default. The group made for the dialog has to
  // vanish from the list and must leave no item behind.
  const int before = groups();
  const int items = tree_->topLevelItemCount();
  tree_->setCurrentItem(item(TI_GROUP, office_));
  tree_->OnCommand(kCmdGroupCreate);
  EXPECT_EQ(groups(), before);
  EXPECT_EQ(tree_->topLevelItemCount(), items);

  // Both computers belong to Office, but just FAR has a session, so a logout asked for the unnamed
  // one would show up as a second entry.
  far_->owner = office_;
  unnamed_->owner = office_;
  far_->connection = 8;
  host_.disconnects.clear();
  tree_->OnCommand(kCmdGroupLogout);
  EXPECT_EQ(host_.disconnects, std::vector<std::string>{"FAR"});
  far_->connection = 0;
  // SetUp resets the owner of FAR and not that of the unnamed computer.
  unnamed_->owner = nullptr;
}

// A listed task has an item while its name is neither empty nor special and it is not deleted.
TEST_F(TaskTreeTest, TaskNoticesDecideTheItem) {
  far_->connection = 8;
  auto task = consoletest::attachTask(8, 80, "*5");
  ASSERT_NE(task, nullptr);
  // The rows work on one task in turn, so its item must come, go, come back and go again. Names
  // that are empty or begin with '*' hide the task, and so does flag 0x800 under a name that was
  // shown just before.
  struct Case {
    const char* name;
    u32 recordFlags;
    bool shown;
  } cases[] = {{"*5", 0, false},   {"", 0, false},          {"Visitor", 0, true},
               {"*Memory", 0, false}, {"Visitor", 0, true}, {"Visitor", 0x800, false}};
  for (const Case& c : cases) {
    MessageBody notice = consoletest::taskNotice(8, 80, c.name);
    comProcessMessage(&notice, nullptr);
    // The record belongs to the shared task list, which other threads may change, so the flag is
    // set under the list's lock.
    comLockTasks(1);
    task->Record()->flags |= c.recordFlags;
    comLockTasks(0);
    // Processing the message changes the list and the tree learns of it through this call, made by
    // hand here with task and session.
    tree_->OnTaskListChanged(80, 8);
    QTreeWidgetItem* shown = item(TI_TASK, task.get());
    EXPECT_EQ(shown != nullptr, c.shown) << c.name << " " << c.recordFlags;
    if (shown) EXPECT_EQ(shown->parent(), item(TI_COMPUTER, far_));
  }
  // The wrapper is dropped before the logout of session 8 is processed, so that it does not
  // outlast its place in the task list.
  task.reset();
  MessageBody logout = MessageBody::request(MSG_LOGOUT, 32);
  logout.setSession(8);
  comProcessMessage(&logout, nullptr);
  far_->connection = 0;
}

// A copy host that plays the console's calls.
class CopyHost : public TaskCopyHost {
 public:
  CConsoleTask* task = nullptr;
  std::vector<std::pair<std::string, std::string>> properties;
  std::atomic<int> beeps{0}, logins{0};  // the copy workers' threads count too
  // A found task comes with a reference that the copy has to give back; the tests check that refs
  // ends at 0. Without a task the result is null.
  CConsoleTask* findTaskByPath(const std::string&, bool) override {
    if (task) comRefTask(task->Record(), 1);
    return task;
  }
  // Stands for the copy that the server makes within one computer. It returns the new task's
  // number and leaves no trace in the fake server's calls.
  u32 copyTask(u32, u32) override { return 77; }
  u32 enumProperties(u32, u32, std::vector<std::pair<std::string, std::string>>* out) override {
    *out = properties;
    return 0;
  }
  // Gives the target a session, so a second copy to the same computer needs no login.
  u32 connectServer(_SComputer* c) override {
    ++logins;
    c->connection = 9;
    return 0;
  }
  void beep() override { ++beeps; }
};

// A login over a live session happens only once its logout has ended it.
TEST_F(TaskTreeTest, LoginEndsAfterARefusedOrFailedLogout) {
  // The columns are the logout's result, whether the session really ended, and whether a login may
  // follow. Neither a result of 0 with a live session nor an ended session with the error 5 is
  // enough: both conditions must hold.
  struct Case {
    u32 logout;
    bool ends;
    bool loginFollows;
  } cases[] = {{ERROR_QN_CANCELLED, false, false}, {0, false, false}, {5, true, false},
               {0, true, true}};
  tree_->setCurrentItem(item(TI_COMPUTER, far_));
  for (const Case& c : cases) {
    far_->connection = 8;
    host_.connects.clear();
    host_.disconnectResult = c.logout;
    host_.disconnectEnds = c.ends;
    tree_->OnCommand(kCmdLogin);
    EXPECT_EQ(host_.connects.size(), c.loginFollows ? 1u : 0u) << c.logout << " " << c.ends;
    // When the logout did not end it, the old session must stay on the computer untouched.
    if (!c.ends) EXPECT_EQ(far_->connection, 8u);
  }
  far_->connection = 0;
  host_.disconnectEnds = false;
  host_.disconnectResult = ERROR_QN_CANCELLED;
}

// The rename dialog's name: no path separator, no control character, no leading '*'; a lock or
// a rename that fails is shown, and only a rename that took is logged.
TEST_F(TaskTreeTest, RenameRefusesBadNamesAndShowsFailures) {
  consoletest::PlainTask scan(42, 7, "Scan", far_);
  CConsoleTask& task = scan.task;
  ASSERT_TRUE(tree_->AddTask(&task));
  tree_->setCurrentItem(item(TI_TASK, &task));
  using Calls = std::vector<std::string>;
  // The first four names break a rule, so they beep and reach no server call. The last three are
  // valid and differ in what fails: a failed lock ends the rename with nothing to unlock, a failed
  // set still unlocks, and success is the one case that is logged.
  struct Case {
    std::string typed;
    const char* failing;
    Calls calls;
    bool beep, error, logged;
  } cases[] = {
      {"a\\b", nullptr, {}, true, false, false},
      {std::string("a\tb"), nullptr, {}, true, false, false},
      {std::string("a\x7f"), nullptr, {}, true, false, false},
      {"*Memory", nullptr, {}, true, false, false},
      {"Weekly", "lock 42", {"lock 42"}, false, true, false},
      {"Weekly", "set TaskName", {"lock 42", "set 42 TaskName=Weekly", "unlock 42"}, false, true,
       false},
      {"Weekly", nullptr, {"lock 42", "set 42 TaskName=Weekly", "unlock 42"}, false, false, true},
  };
  for (const Case& c : cases) {
    server_.calls.clear();
    server_.failing.clear();
    if (c.failing) server_.failing[c.failing] = 33;
    host_.errors.clear();
    host_.renamedFrom.clear();
    const int beeps = host_.beeps;
    host_.typed = c.typed;
    tree_->Rename();
    EXPECT_EQ(server_.calls, c.calls) << c.typed;
    EXPECT_EQ(host_.beeps, beeps + (c.beep ? 1 : 0)) << c.typed;
    EXPECT_EQ(host_.errors, c.error ? std::vector<u32>{22233} : std::vector<u32>{}) << c.typed;
    EXPECT_EQ(host_.renamedFrom.size(), c.logged ? 1u : 0u) << c.typed;
    // The next row must start from the old name, whatever this one did to the record.
    scan.record.name = "Scan";
  }
  // Typed in place, the same rules hold and the label goes back.
  server_.calls.clear();
  // False refuses the edit, and the item goes on showing the old name.
  EXPECT_FALSE(tree_->EndLabelEdit(item(TI_TASK, &task), "x\\y"));
  EXPECT_TRUE(server_.calls.empty());
  EXPECT_EQ(item(TI_TASK, &task)->text(0), "Scan");
  server_.failing.clear();
  tree_->DeleteItem(item(TI_TASK, &task));
}

// While a special job stops (each stop waits for its server), the task list stays free for the
// notice threads; only the running jobs of that name on the current computer stop.
class LockProbeServer : public consoletest::FakeServer {
 public:
  bool listFree = true;
  // Another thread tries the task list's lock while the caller is inside its stop. If the caller
  // held the lock, that thread could not finish and the poll would run out. The flag is shared by
  // pointer because the detached thread may outlast this call.
  u32 execStop(u32 session, u32 task) override {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done] {
      comLockTasks(1);
      comLockTasks(0);
      *done = true;
    }).detach();
    // Once a probe has failed, the short circuit keeps later stops from waiting 30 seconds more.
    listFree = listFree && qn::test::pollUntil([&] { return done->load(); },
                                               std::chrono::seconds(30));
    return FakeServer::execStop(session, task);
  }
};

TEST_F(TaskTreeTest, SpecialJobsStopOutsideTheTaskList) {
  local_->connection = 7;
  far_->connection = 8;
  LockProbeServer probe;
  CConsoleTask::SetServer(&probe);
  // Of five jobs two may stop: 60, and 61, whose name differs only in case. 62 does not run, 63
  // belongs to FAR's session and 64 has another name.
  struct Job {
    u32 session, task;
    const char* name;
    bool running;
  } jobs[] = {{7, 60, "*Memory", true},
              {7, 61, "*MEMORY", true},
              {7, 62, "*Memory", false},
              {8, 63, "*Memory", true},
              {7, 64, "*DbfInt", true}};
  std::vector<std::unique_ptr<CConsoleTask>> tasks;
  for (const Job& j : jobs) {
    tasks.push_back(consoletest::attachTask(j.session, j.task, j.name));
    ASSERT_NE(tasks.back(), nullptr);
    // The flag 0x80000000 in the notice marks the job as running.
    MessageBody notice = consoletest::taskNotice(j.session, j.task, j.name,
                                                 j.running ? 0x80000000u : 0u);
    comProcessMessage(&notice, nullptr);
  }
  tree_->setCurrentItem(item(TI_COMPUTER, local_));
  probe.calls.clear();
  tree_->StopSpecialTask("*Memory");
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"stop 60", "stop 61"}));
  EXPECT_TRUE(probe.listFree);
  // Stopping outside the lock means holding references to the jobs meanwhile; all of them must
  // have been given back.
  for (const auto& task : tasks) EXPECT_EQ(task->Record()->refs, 0) << task->Name();

  tasks.clear();
  for (u32 session : {7u, 8u}) {
    MessageBody logout = MessageBody::request(MSG_LOGOUT, 32);
    logout.setSession(session);
    comProcessMessage(&logout, nullptr);
  }
  // The probe is a local, so the fixture's server takes its place again before the test ends.
  CConsoleTask::SetServer(&server_);
  local_->connection = 0;
  far_->connection = 0;
}

// Drops by the kind of the item under them: tasks copy onto a computer's items and tasks only;
// computers and groups go to the group of the computer under them.
TEST_F(TaskTreeTest, DropsFollowTheKindUnderThem) {
  local_->connection = 7;
  local_->accountFlags = COMPUTER_RIGHT_ADMIN;
  far_->owner = lab_;
  // Owner and member list are set together, as a drop would do, so that FAR counts as Lab's from
  // both sides.
  lab_->members["FAR"] = far_;
  host_.special = true;
  auto database = consoletest::attachTask(7, 70, "*DbfInt");
  ASSERT_NE(database, nullptr);
  consoletest::PlainTask scan(42, 8, "Scan", far_);
  CConsoleTask& task = scan.task;
  // Builds the tree again after sessions, owner and host options have been changed behind its
  // back.
  tree_->OnViewBroadcast(1, 0);
  ASSERT_TRUE(tree_->AddTask(&task));
  CopyHost copier;
  tree_->SetCopyHost(&copier);

  // A true result means that the copy has started, not that it went well: the copier has no task
  // yet, so these copies find nothing. The integrity database's item refuses the drop at once.
  struct Case {
    u32 kind;
    const void* object;
    bool copies;
  } taskDrops[] = {{TI_COMPUTER, local_, true},  {TI_SIMPLE_UI, local_, true},
                   {TI_SCREEN_SAVER, local_, true}, {TI_TASK, &task, true},
                   {TI_INTEGRITY_DB, local_, false}};
  for (const Case& c : taskDrops) {
    QTreeWidgetItem* on = item(c.kind, c.object);
    ASSERT_NE(on, nullptr) << c.kind;
    EXPECT_EQ(tree_->DropTask("Scan", pointOf(on)), c.copies) << c.kind;
  }
  // The copies run on threads of their own and their ends are handled as events, so the poll has
  // to serve the event loop as well. The wait cursors are part of the condition because they end
  // on this side.
  auto copiesEnded = [&] {
    return qn::test::pollUntil(
        [&] {
          QCoreApplication::processEvents();
          return tree_->RunningCopies() == 0 && host_.waitCursors == 0;
        },
        std::chrono::seconds(30));
  };
  // The copier's fields carry no lock. They may be changed below only because no worker is left
  // that could read them.
  ASSERT_TRUE(copiesEnded());
  EXPECT_TRUE(host_.errors.empty());
  // A value that may have come cut refuses the copy, and says so.
  copier.task = &task;
  // A value exactly as long as the limit cannot be told from one cut there, so it already counts
  // as cut.
  copier.properties = {{"Comment", std::string(kPropertyValueLimit, 'c')}};
  ASSERT_TRUE(tree_->DropTask("FAR\\Scan", pointOf(item(TI_COMPUTER, local_))));
  ASSERT_TRUE(copiesEnded());
  EXPECT_EQ(host_.errors, std::vector<u32>{22236});

  // HOME dropped on FAR's task joins Lab; a new group dropped on FAR nests under Lab.
  ASSERT_TRUE(tree_->DropComputer("HOME", pointOf(item(TI_TASK, &task))));
  // The drop landed on a task, yet it counts as a drop on the task's computer: HOME goes to FAR's
  // group.
  EXPECT_EQ(local_->owner, lab_);
  EXPECT_EQ(item(TI_COMPUTER, local_)->parent(), item(TI_GROUP, lab_));
  _GROUP* spare = comNewGroup();
  spare->name = "Spare";
  ASSERT_EQ(comGroupOperation(0, spare, nullptr), 0u);
  tree_->AddGroup(spare);
  ASSERT_TRUE(tree_->DropGroup("Spare", pointOf(item(TI_COMPUTER, far_))));
  EXPECT_EQ(spare->parent, lab_);
  EXPECT_EQ(item(TI_GROUP, spare)->parent(), item(TI_GROUP, lab_));

  // The copier is a local and the tree lives until TearDown, so the tree must let go of it first.
  tree_->SetCopyHost(nullptr);
  tree_->DeleteItem(nullptr);
  database.reset();
  MessageBody logout = MessageBody::request(MSG_LOGOUT, 32);
  logout.setSession(7);
  comProcessMessage(&logout, nullptr);
  comGroupOperation(1, spare, nullptr);
  lab_->members.clear();
  local_->owner = nullptr;
  local_->accountFlags = 0;
  local_->connection = 0;
}

// A copy host whose search waits until the test lets it go.
class HeldCopyHost : public CopyHost {
 public:
  // Set and read by different threads, the test's and the copy worker's, hence atomic.
  std::atomic<bool> entered{false}, released{false};
  CConsoleTask* findTaskByPath(const std::string& path, bool login) override {
    entered = true;
    // The limit keeps a failed test from hanging: after 30 seconds the search goes on by itself.
    qn::test::pollUntil([&] { return released.load(); }, std::chrono::seconds(30));
    return CopyHost::findTaskByPath(path, login);
  }
};

// A tree that goes while a copy runs waits for it, and the copy's wait cursor ends all the same.
TEST_F(TaskTreeTest, TheWaitCursorEndsWhenTheTreeGoesDuringACopy) {
  HeldCopyHost copier;
  tree_->SetCopyHost(&copier);
  ASSERT_TRUE(tree_->DropTask("FAR\\Scan", pointOf(item(TI_COMPUTER, local_))));
  EXPECT_EQ(host_.waitCursors, 1);
  // Waits until the worker is inside the search, so that the tree is destroyed during a copy and
  // not before it has begun.
  ASSERT_TRUE(qn::test::pollUntil([&] { return copier.entered.load(); },
                                  std::chrono::seconds(30)));
  // Let the copy go once the tree is waiting for it.
  QObject context;
  // The timer can fire only when events are processed, and that happens inside the tree's
  // destructor while it waits for the worker. A destructor that waited without serving events
  // would leave released false at the check below.
  QTimer::singleShot(0, &context, [&] { copier.released = true; });
  tree_.reset();
  EXPECT_TRUE(copier.released);
  EXPECT_EQ(host_.waitCursors, 0);
}

// ---- the copy of a dropped task ----

TEST(TaskCopy, AcrossComputers) {
  consoletest::FakeServer server;
  CConsoleTask::SetServer(&server);
  // The target has no session yet and the source has one. Being on the stack and in no list is
  // enough, as the copy is handed the pointers.
  _SComputer source, target;
  source.connection = 3;
  consoletest::PlainTask scan(42, 3, "Scan", &source);
  CConsoleTask& task = scan.task;
  CopyHost host;
  host.task = &task;
  host.properties = {{"TaskName", "Scan"},
                     {"SecOwner", "root"},
                     {"RunCounter", "00000003"},
                     {"Comment", "nightly"}};

  // Not logged in: the target is logged in first; the skipped keys stay behind.
  EXPECT_EQ(CopyDroppedTask({"HOME\\Scan", &target}, host), 0u);
  EXPECT_EQ(host.logins, 1);
  // SecOwner and RunCounter are left out because copyableProperty refuses them; the rest is set in
  // the given order between lock and unlock.
  std::vector<std::string> expected = {"new 500", "lock 500", "set 500 TaskName=Scan",
                                       "set 500 Comment=nightly", "unlock 500"};
  EXPECT_EQ(server.calls, expected);

  // A value that may have come cut makes nothing.
  server.calls.clear();
  host.properties.push_back({"InclAreas", std::string(389, 'x')});
  // All values are checked before the target is touched: the long one stands last, yet not even
  // "new" was called.
  EXPECT_EQ(CopyDroppedTask({"HOME\\Scan", &target}, host), kErrValueCut);
  EXPECT_TRUE(server.calls.empty());
  EXPECT_EQ(host.beeps, 1);

  // A failure half way leaves nothing on the target.
  host.properties.pop_back();
  server.calls.clear();
  // The first property goes through and the second fails. The half-made task is unlocked before it
  // is deleted, and the caller gets the server's own code, 8.
  server.failing["set Comment"] = 8;
  EXPECT_EQ(CopyDroppedTask({"HOME\\Scan", &target}, host), 8u);
  expected = {"new 500",    "lock 500",  "set 500 TaskName=Scan", "set 500 Comment=nightly",
              "unlock 500", "delete 500"};
  EXPECT_EQ(server.calls, expected);

  // Without properties the new task keeps the server's defaults.
  server.calls.clear();
  server.failing.clear();
  host.properties.clear();
  EXPECT_EQ(CopyDroppedTask({"HOME\\Scan", &target}, host), 0u);
  EXPECT_EQ(server.calls, (std::vector<std::string>{"new 500", "lock 500", "unlock 500"}));

  // On its own computer the server copies it.
  server.calls.clear();
  // The target is now the task's own computer, so copyTask does the work and its task number 77
  // counts as success.
  EXPECT_EQ(CopyDroppedTask({"HOME\\Scan", &source}, host), 0u);
  EXPECT_TRUE(server.calls.empty());
  // After copies that succeeded, were refused and failed half way, no reference to the source task
  // is left.
  EXPECT_EQ(scan.record.refs, 0);

  host.task = nullptr;
  // With no task to be found, the path's error comes back as a code of its own.
  EXPECT_EQ(CopyDroppedTask({"NOWHERE\\Scan", &target}, host), ERROR_QN_TASK_NOT_FOUND);
  CConsoleTask::SetServer(nullptr);
}

}  // namespace
}  // namespace qn::console
