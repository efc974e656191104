// The general, kind, engines, file types, virus actions, continuation, screen saver and programs
// pages offscreen over the settings texts and the fake server: what they show, what they refuse
// and what they save.
#include "ui/tasksetup/task_pages.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/tests/poll_until.h"
#include "outside/shared/config_info.h"
#include "outside/shared/ui/tests/settings_test_env.h"
#include "ui/tasksetup/task_dialogs.h"
#include "ui/tasksetup/task_values.h"
#include "ui/tasksetup/tests/fake_task_host.h"
#include "ui/tasksetup/tests/page_test_util.h"

namespace tasksetup {
namespace {

using testing::answerBox;
using testing::FakeTaskHost;
using testing::screenshot;
using Owner = qn::test::MessageOwner;

// Fixture for the page tests. A test fills cfg, builds a page with make(), works its controls by
// number and reads cfg again after Save(). Pages work on cfg by reference, so a second page built
// in the same test starts from what the first one saved. host, cfg, owner and area are new for
// each test, while the folder, modules and resource chain last for the whole suite.
class TaskPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A fatal failure inside a helper only leaves that helper; this wrapper makes the suite's
    // set-up stop as well.
    ASSERT_NO_FATAL_FAILURE(
        qn::test::setUpSettingsEnv("/tmp/qntaskpagesXXXXXX", dir_, modules_, chain_));
  }
  static void TearDownTestSuite() {
    comFreeLibrary();
    chain_.clear();
    modules_.clear();
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    cfg.ResetDefaults();
    cfg.taskName = "Task";
    cfg.taskType = TT_ORDINARY | TT_SCANNING;
    area.resize(400, 300);
  }

  // Set cfg before calling this, as the checks that follow expect the page to show it at once. The
  // test's local pointer owns the page, so the page goes before the fixture's cfg, owner and area
  // that it was given.
  template <class Page>
  std::unique_ptr<Page> make() {
    auto p = std::make_unique<Page>(cfg, &owner, &area);
    p->show();
    return p;
  }
  // A missing control fails the test but returns only from here, so the caller's later checks
  // still run. Qt ignores click() on a disabled button, so such a click changes nothing.
  static void click(TaskPage& p, u32 id) {
    auto* b = p.control<QAbstractButton>(id);
    ASSERT_NE(b, nullptr) << id;
    b->click();
  }
  // A missing control reads as unchecked, so a false result alone doesn't show that the control
  // exists.
  static bool isChecked(TaskPage& p, u32 id) {
    auto* b = p.control<QAbstractButton>(id);
    return b && b->isChecked();
  }
  // The notice is posted, so events are processed until it reaches owner, for at most ten seconds.
  // The messages are not cleared between calls: one with the same wParam from earlier in the test
  // also counts.
  bool typeChangedPosted(uintptr_t wParam) {
    return qn::test::pollUntil(
        [&] {
          QCoreApplication::processEvents();
          for (const auto& m : owner.messages)
            if (m.message == WM_TASK_TYPE_CHANGED && m.w == wParam) return true;
          return false;
        },
        std::chrono::seconds(10));
  }

  FakeTaskHost host;
  // Built on host, so it must stay declared after it; members are destroyed in reverse order and
  // host outlives cfg.
  TaskConfig cfg{host, 7};
  Owner owner;
  QWidget area;
  plat::ui::ChainScope scope_{chain_};
  static inline std::string dir_;
  static inline std::vector<std::unique_ptr<plat::ResourceModule>> modules_;
  static inline plat::ui::ResourceChain chain_;
};

TEST_F(TaskPagesTest, GeneralNamesOwnersAndRefusals) {
  host.addTask("Other");
  // Only alice and bob come from these five rows: SpecialUser, "!" and the empty name are left
  // out. With carol from cfg that makes three.
  host.accounts = {
      {"alice", "staff"}, {"SpecialUser", "x"}, {"!", ""}, {"", "admins"}, {"bob", "admins"}};
  cfg.writeOwner = true;
  cfg.secOwnerName = "carol";  // not listed by the server: still shown
  cfg.secGroupName = "staff";
  auto p = make<GeneralPage>();
  auto* owners = p->control<QComboBox>(1193);
  ASSERT_NE(owners, nullptr);
  EXPECT_EQ(owners->count(), 3);  // alice, bob, carol
  EXPECT_EQ(p->text(1193), "carol");
  // Group x occurs only beside SpecialUser, so leaving out an owner leaves out that row's group
  // too.
  EXPECT_EQ(p->control<QComboBox>(1134)->findText("x"), -1);
  // Choosing an owner brings the group from the same row: staff becomes admins.
  owners->setCurrentIndex(owners->findText("bob"));
  EXPECT_EQ(p->text(1134), "admins");

  struct {
    std::string name, message;
  } refusals[] = {
      {"", "You must specify task name."},
      {"*Mine", "Invalid task name. Task name must not start with *"},
      {"Other", "There must not be two tasks with the same  name."},
  };
  for (const auto& r : refusals) {
    p->setText(1022, r.name);
    // Starts as true so that a false afterwards can only come from Validate().
    bool ok = true;
    EXPECT_EQ(answerBox([&] { ok = p->Validate(); }), r.message);
    EXPECT_FALSE(ok);
  }
  p->setText(1022, "other");  // names differ by case: free
  EXPECT_TRUE(p->Validate());
  p->Save();
  EXPECT_EQ(cfg.taskName, "other");
  EXPECT_EQ(cfg.secOwnerName, "bob");
  EXPECT_EQ(cfg.secGroupName, "admins");

  cfg.writeOwner = false;
  // An empty name is shown as a placeholder text rather than as a blank field.
  cfg.taskName.clear();
  auto q = make<GeneralPage>();
  EXPECT_FALSE(q->control(1193)->isEnabled());
  EXPECT_EQ(q->text(1022), "(not specified)");
}

TEST_F(TaskPagesTest, KindClicksChangeTheTypeWord) {
  cfg.flagsScan = 0x8;
  auto p = make<KindPage>();
  EXPECT_TRUE(isChecked(*p, 1213));
  click(*p, 1331);
  EXPECT_EQ(cfg.taskType, TT_BATCH);
  EXPECT_TRUE(typeChangedPosted(0));
  // Leaving batch doesn't bring back the earlier type. The test began with TT_SCANNING, but
  // flagsScan 0x8 gives TT_INTEGRITY when the word is built again.
  click(*p, 1331);
  EXPECT_EQ(cfg.taskType, TT_ORDINARY | TT_INTEGRITY);
  click(*p, 1214);
  EXPECT_EQ(cfg.taskType, TT_RESIDENT);
  EXPECT_TRUE(cfg.madeResident);
  EXPECT_FALSE(p->control(1331)->isEnabled());
  click(*p, 1139);
  EXPECT_TRUE(p->control(1140)->isEnabled());
  p->Save();
  // The mask covers two bits, 0x400000 and 0x200000; only the lower one may be set after these
  // clicks.
  EXPECT_EQ(cfg.flagsType & 0x600000, 0x200000u);
}

TEST_F(TaskPagesTest, EnginesWorkTypeAndSave) {
  cfg.flagsScan = 0x3;
  cfg.flagsGui = 0;
  cfg.flagsFile = 0x3F010;
  auto p = make<EnginesPage>();
  EXPECT_TRUE(p->control(1146)->isEnabled());
  EXPECT_FALSE(p->control(1075)->isEnabled());
  click(*p, 1054);  // off: nothing to do
  EXPECT_EQ(cfg.taskType, TT_ORDINARY);
  EXPECT_TRUE(typeChangedPosted(1));
  bool ok = true;
  EXPECT_EQ(answerBox([&] { ok = p->Validate(); }), "You must define some work for task.");
  EXPECT_FALSE(ok);
  click(*p, 1140);  // macro engines bring the second check with them
  EXPECT_TRUE(isChecked(*p, 1143));
  EXPECT_EQ(cfg.taskType, TT_ORDINARY | TT_SCANNING);
  click(*p, 1141);
  EXPECT_EQ(cfg.taskType, TT_ORDINARY | TT_SCANNING | TT_INTEGRITY);
  EXPECT_TRUE(p->Validate());
  p->Save();
  // Both bits of the starting 0x3 are gone, and 0x20, 0x8 and 0x4 are set.
  EXPECT_EQ(cfg.flagsScan, 0x2Cu);
  // 0x3F010 gains 0x4 and 0x2, which makes 0x3F016; the bits already there are kept.
  EXPECT_EQ(cfg.flagsFile, 0x3F016u);

  cfg.taskType = TT_BATCH;
  auto batch = make<EnginesPage>();
  // isHidden() asks for the control's own state. isVisible() would also depend on its parents, and
  // the fixture never shows area.
  EXPECT_TRUE(batch->control(1141)->isHidden());
}

TEST_F(TaskPagesTest, FileTypesListAndSave) {
  cfg.flagsFile = 0x20012;
  cfg.inclFileTypes = {"*.doc", "*.zz9"};
  auto p = make<FileTypesPage>();
  QTreeWidget* list = p->list();
  // One row for the file kind in the flags and one for each of the two masks.
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "Executables");
  EXPECT_EQ(list->topLevelItem(2)->text(0), "Unknown description");
  EXPECT_EQ(list->topLevelItem(2)->text(1), "*.zz9");
  p->onCommand(32794);  // other files on, executables off
  p->onCommand(32822);
  list->topLevelItem(1)->setSelected(true);  // *.doc
  p->onCommand(1023);
  p->Save();
  // From 0x20012, executables off clears 0x2 and other files on sets 0x8, giving 0x20018; 0x10 and
  // 0x20000 stay.
  EXPECT_EQ(cfg.flagsFile, 0x20018u);
  EXPECT_EQ(cfg.inclFileTypes, (std::vector<std::string>{"*.zz9"}));
  screenshot(*p, "tasksetup_10042");

  // Shown again after the engines page added the macro kind: the list shows it beside this
  // page's saved edits, so the next Save keeps it.
  cfg.flagsFile |= 0x4;
  postMessage(p.get(), WM_PAGE_SHOWN);
  // The saved edits leave two rows, other files and *.zz9, so a third row shows that the posted
  // message was handled.
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        QCoreApplication::processEvents();
        return list->topLevelItemCount() == 3;
      },
      std::chrono::seconds(10)));
  p->Save();
  EXPECT_EQ(cfg.flagsFile, 0x2001Cu);
  EXPECT_EQ(cfg.inclFileTypes, (std::vector<std::string>{"*.zz9"}));

  list->clear();
  bool ok = true;
  EXPECT_EQ(answerBox([&] { ok = p->Validate(); }), "You must specify some file types to test.");
  EXPECT_FALSE(ok);
  // With this choice the list no longer counts, so Validate() passes although the list is still
  // empty.
  click(*p, 1143);
  EXPECT_FALSE(list->isEnabled());
  EXPECT_TRUE(p->Validate());
}

TEST_F(TaskPagesTest, VirusActionsShowAndStore) {
  // Three pairs of words, each an action followed by its options; the first pair is for boot
  // sectors.
  cfg.virusAction = hexWord(9) + hexWord(0) + hexWord(7) + hexWord(0x12) + hexWord(1) + hexWord(0);
  cfg.flagsGui = 0xC0000;
  auto p = make<VirusActionsPage>();
  EXPECT_EQ(p->control<QComboBox>(1075)->count(), 4);  // boot sectors: no delete, no move
  EXPECT_EQ(p->control<QComboBox>(1075)->currentData().toUInt(), 5u);
  EXPECT_EQ(p->control<QComboBox>(1077)->currentIndex(), -1);  // 7: no entry
  EXPECT_FALSE(isChecked(*p, 1083));
  EXPECT_TRUE(p->control(1076)->isEnabled());
  EXPECT_FALSE(p->control(1079)->isEnabled());
  screenshot(*p, "tasksetup_10040");
  p->Save();
  // The boot sector action 9 isn't offered there, so it was shown and is saved as 5. The 7 has no
  // entry either, but with nothing selected it is kept, along with its options 0x12.
  EXPECT_EQ(cfg.virusAction,
            hexWord(5) + hexWord(0) + hexWord(7) + hexWord(0x12) + hexWord(1) + hexWord(0));
  EXPECT_EQ(cfg.flagsGui, 0x20000u);

  // One action: the others' controls go, the middle combo counts.
  click(*p, 1083);
  EXPECT_TRUE(p->control(1075)->isHidden());
  EXPECT_EQ(p->text(1082), "The action below is taken for every infected object.");
  EXPECT_EQ(p->text(1081), "&Action:");  // the one combo left is no longer only for archives
  auto* middle = p->control<QComboBox>(1077);
  middle->setCurrentIndex(middle->findData(3u));
  EXPECT_TRUE(p->control(1079)->isEnabled());
  p->Save();
  // The middle choice, 3, is written to all three pairs, yet each pair gets its own options word.
  EXPECT_EQ(cfg.virusAction, hexWord(3) + hexWord(0x380000) + hexWord(3) + hexWord(0x340000) +
                                 hexWord(3) + hexWord(0x330000));

  // A saver's task: one action (5), fixed.
  cfg.taskType = TT_SCREEN_SAVER;
  auto s = make<VirusActionsPage>();
  // The saver's rule is applied when the page is told it is shown, so the test waits for the combo
  // to be disabled before reading it. The 3 saved above then gives way to 5.
  postMessage(s.get(), WM_PAGE_SHOWN);
  ASSERT_TRUE(qn::test::pollUntil(
      [&] {
        QCoreApplication::processEvents();
        return !s->control(1077)->isEnabled();
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(isChecked(*s, 1083));
  EXPECT_EQ(s->control<QComboBox>(1077)->currentData().toUInt(), 5u);

  cfg.moveFolder = "/tmp/moved";
  auto t = make<VirusActionsPage>();
  std::string tip;
  t->GetToolTipText(1078, &tip);
  EXPECT_EQ(tip, "/tmp/moved");
}

TEST_F(TaskPagesTest, ContinuationAndPrograms) {
  cfg.taskName = "Nightly";
  cfg.flagsGui = 0x5;
  auto c = make<ContinuationPage>();
  EXPECT_TRUE(isChecked(*c, 1014) && isChecked(*c, 1031) && !isChecked(*c, 1015));
  // Refused as the task itself: the leading backslash and the case are ignored here, unlike on the
  // general page, where "other" and "Other" are two names.
  c->setText(1160, "\\NIGHTLY");
  bool ok = true;
  EXPECT_EQ(answerBox([&] { ok = c->Validate(); }), "Can not repeat continuously one task.");
  EXPECT_FALSE(ok);
  c->setText(1160, "\\Weekly");
  click(*c, 1015);
  EXPECT_TRUE(c->Validate());
  c->Save();
  EXPECT_EQ(cfg.continueTask, "\\Weekly");
  // 0x5 had only 0x2 clear; ticking 1015 adds it, giving 0x7.
  EXPECT_EQ(cfg.flagsGui & 0x7, 0x7u);

  cfg.runVirus = {"+alarm.sh", "-second.sh"};
  cfg.runStop = {"done.sh"};
  auto p = make<ProgramsPage>();
  EXPECT_EQ(p->text(1009), "alarm.sh");
  EXPECT_TRUE(isChecked(*p, 1010));
  EXPECT_FALSE(isChecked(*p, 1012));
  p->setText(1009, "other.sh");
  click(*p, 1010);
  p->setText(1011, "");
  p->Save();
  // The sign before a program holds its check box: unticking turns + into -. The page edits the
  // first entry only, and the second is kept as it was.
  EXPECT_EQ(cfg.runVirus, (std::vector<std::string>{"-other.sh", "-second.sh"}));
  EXPECT_TRUE(cfg.runStop.empty());
}

TEST_F(TaskPagesTest, ScreenSaverList) {
  const std::string folder = dir_ + "/hacks";
  std::filesystem::create_directories(folder);
  for (const char* name : {"bubbles", "maze.bin", "notes.txt"}) {
    std::ofstream(folder + "/" + name) << "#!/bin/sh\n";
    // Only the files made executable are to be listed, so notes.txt is left out and the box holds
    // two.
    if (std::string(name) != "notes.txt")
      std::filesystem::permissions(folder + "/" + name, std::filesystem::perms::owner_all);
  }
  auto saved = ScreenSaverPage::saverFolders();
  // The list of folders is shared by the whole process. It is replaced before the page is built
  // and put back at the end for later tests.
  ScreenSaverPage::saverFolders() = {folder};
  cfg.taskType = TT_SCREEN_SAVER;
  cfg.realSS = folder + "/maze.bin";
  cfg.ssTimer = 5000;
  auto p = make<ScreenSaverPage>();
  auto* box = p->control<QComboBox>(1043);
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->currentText(), "maze");
  EXPECT_TRUE(p->control(1044)->isHidden());  // hacks have no settings program of their own
  EXPECT_FALSE(p->control(1024)->isEnabled());
  click(*p, 1023);
  EXPECT_TRUE(p->control(1024)->isEnabled());
  EXPECT_TRUE(typeChangedPosted(1));
  click(*p, 1024);
  p->control<QSpinBox>(1025)->setValue(20000);
  box->setCurrentIndex(0);
  EXPECT_TRUE(p->Validate());
  p->Save();
  EXPECT_EQ(cfg.realSS, folder + "/bubbles");
  // The general page refuses task names that start with *, so this one can't be a name typed
  // there.
  EXPECT_EQ(cfg.continueTask, "*SSaver");
  EXPECT_EQ(cfg.ssTimer, 20000u);
  EXPECT_TRUE(cfg.taskType & TT_SCREEN_SAVER_SCAN);

  box->setCurrentIndex(-1);
  bool ok = true;
  EXPECT_EQ(answerBox([&] { ok = p->Validate(); }), "You must specify screensaver.");
  EXPECT_FALSE(ok);
  ScreenSaverPage::saverFolders() = saved;
}

}  // namespace
}  // namespace tasksetup
