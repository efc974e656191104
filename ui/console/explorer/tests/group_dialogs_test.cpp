// The group dialog (423), the group-computers dialog (424) and the server popup (161) on the
// shared library's lists.
#include "ui/console/explorer/group_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTreeWidget>

#include "platform/ui/resource_chain.h"
#include "platform/ui/tests/next_modal.h"
#include "platform/ui/window_message.h"
#include "protocol/result_codes.h"
#include "ui/console/layout/status_bar.h"
#include "ui/console/tests/console_ui_env.h"
#include "ui/console/ui_messages.h"

namespace qn::console {
namespace {

// Registered while statics are initialised, before the tests start; googletest then owns the
// environment and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qn::test::ConsoleUiEnv);

// The shared library's lists outlive a single test, and no teardown here empties them: a test that
// changes Top, Sub, ALPHA or BETA has to put it back, as the expected texts depend on their names.
class GroupDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    alpha_ = qn::shared::addServer(0x0500000A, 0, "ALPHA");
    beta_ = qn::shared::addServer(0x0600000A, 0, "BETA");
    top_ = comNewGroup();
    top_->name = "Top";
    sub_ = comNewGroup();
    sub_->name = "Sub";
    sub_->parent = top_;
    ASSERT_EQ(comGroupOperation(0, top_, nullptr), 0u);
    ASSERT_EQ(comGroupOperation(0, sub_, nullptr), 0u);
  }
  // The cast is unchecked, so the argument must be a TemplateDialog. Without control 1397 the
  // result is empty.
  static std::vector<std::string> comboTexts(QWidget* dialog) {
    std::vector<std::string> out;
    auto* combo = static_cast<plat::ui::TemplateDialog*>(dialog)->control<QComboBox>(1397);
    for (int i = 0; combo && i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
    return out;
  }
  static inline _SComputer *alpha_, *beta_;
  static inline _GROUP *top_, *sub_;
  plat::ui::ChainScope scope_{qn::test::ConsoleUiEnv::chain()};
};

TEST_F(GroupDialogsTest, NewGroupWithItsDefaults) {
  _GROUP* group = comNewGroup();
  std::string name, mask;
  bool addressEnabled = true;
  std::vector<std::string> combo;
  // GroupDialog does not return until the dialog ends, so the hook is set before the call. It
  // copies what it sees into locals for the checks that follow the dialog's end, and confirms with
  // command 1.
  plat::ui::testing::onNextModal([&](QWidget* w) {
    auto* d = static_cast<plat::ui::TemplateDialog*>(w);
    name = d->text(1378);
    mask = d->text(1379);
    addressEnabled = d->control(1386)->isEnabled();
    combo = comboTexts(w);
    d->dispatchCommand(1);
  });
  ASSERT_EQ(GroupDialog(group, true), 0u);
  EXPECT_EQ(name, "(not specified)");
  EXPECT_EQ(mask, "*");
  EXPECT_FALSE(addressEnabled);
  // The new group is not offered as its own parent, and the names come sorted, not in the order of
  // creation.
  const std::vector<std::string> expected = {"<no group>", "Sub", "Top"};
  EXPECT_EQ(combo, expected);
  EXPECT_EQ(group->flags, GROUP_BY_NAME | GROUP_CHANGED);
  EXPECT_EQ(group->parent, nullptr);
  // Every computer of no visible group that the filter takes.
  EXPECT_EQ(group->members.count("ALPHA"), 1u);
  EXPECT_EQ(group->members.count("BETA"), 1u);
  comDiscardGroup(group);
}

TEST_F(GroupDialogsTest, EditOffersNoDescendantAndKeepsAUsedName) {
  std::vector<std::string> combo;
  bool stayed = false;
  // Three modal steps are nested, each armed from within the one before: the group dialog, the box
  // that refuses the used name, then the cancel of the group dialog. stayed is read while the box
  // is up. Command 2 gives ERROR_QN_CANCELLED, and Top keeps its name although the edit field held
  // another.
  plat::ui::testing::onNextModal([&](QWidget* w) {
    auto* d = static_cast<plat::ui::TemplateDialog*>(w);
    combo = comboTexts(w);
    d->setText(1378, "sub");  // another group's name in other case
    plat::ui::testing::onNextModal([&, d](QWidget* box) {
      stayed = d->isVisible();
      static_cast<QDialog*>(box)->accept();
      plat::ui::testing::onNextModal([d](QWidget*) { d->dispatchCommand(2); });
    });
    d->dispatchCommand(1);
  });
  EXPECT_EQ(GroupDialog(top_, false), ERROR_QN_CANCELLED);
  const std::vector<std::string> expected = {"<no group>"};  // Sub lies below Top
  EXPECT_EQ(combo, expected);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(top_->name, "Top");
}

// A group renamed to its own name in another case needs no uniqueness check.
TEST_F(GroupDialogsTest, OwnNameInAnotherCaseIsAccepted) {
  plat::ui::testing::onNextModal([&](QWidget* w) {
    auto* d = static_cast<plat::ui::TemplateDialog*>(w);
    d->setText(1378, "TOP");
    d->dispatchCommand(1);
  });
  EXPECT_EQ(GroupDialog(top_, false), 0u);
  EXPECT_EQ(top_->name, "TOP");
  // Other tests look for the spelling Top, and the suite shares the group.
  top_->name = "Top";
}

// A new group whose computers dialog was confirmed with no row checked has no members: the
// filter, which takes every computer here, is not applied at OK.
TEST_F(GroupDialogsTest, AnEmptyChoiceOfComputersStands) {
  _GROUP* group = comNewGroup();
  int rows = 0;
  plat::ui::testing::onNextModal([&](QWidget* w) {
    auto* d = static_cast<plat::ui::TemplateDialog*>(w);
    // Armed before command 1376, which opens the computers dialog and comes back when that is
    // closed; command 1 then confirms the group dialog.
    plat::ui::testing::onNextModal([&](QWidget* box) {
      auto* computers = static_cast<CGroupComputersDlg*>(box);
      QTreeWidget* list = computers->List();
      rows = list->topLevelItemCount();
      for (int i = 0; i < rows; ++i) list->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
      computers->dispatchCommand(1);
    });
    d->dispatchCommand(1376);
    d->dispatchCommand(1);
  });
  ASSERT_EQ(GroupDialog(group, true), 0u);
  EXPECT_GE(rows, 2);  // the filter's choice was offered
  EXPECT_TRUE(group->members.empty());
  comDiscardGroup(group);
}

TEST_F(GroupDialogsTest, ComputersListRefillsFromTheMembers) {
  // GHOST is a member name without a computer. Both members start checked, and other computers are
  // not listed until button 1382 asks for the full list.
  MemberMap members{{"BETA", beta_}, {"GHOST", nullptr}};
  CGroupComputersDlg dialog("Top", &members, nullptr);
  ASSERT_TRUE(dialog.OnInitDialog());
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Top group computers...");
  QTreeWidget* list = dialog.List();
  auto checked = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->checkState(0) == Qt::Checked)
        out.push_back(list->topLevelItem(i)->text(0).toStdString());
    return out;
  };
  EXPECT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(checked(), (std::vector<std::string>{"BETA", "GHOST"}));
  auto* all = dialog.control<QAbstractButton>(1382);
  all->click();
  EXPECT_GE(list->topLevelItemCount(), 3);  // every known computer, unchecked but the members
  list->findItems("BETA", Qt::MatchExactly)[0]->setCheckState(0, Qt::Unchecked);
  // The click fills the list anew from members, which an unconfirmed uncheck has not touched, so
  // BETA is checked again.
  all->click();
  EXPECT_EQ(checked(), (std::vector<std::string>{"BETA", "GHOST"}));  // the hand's change is gone
  list->findItems("BETA", Qt::MatchExactly)[0]->setCheckState(0, Qt::Unchecked);
  dialog.dispatchCommand(1);
  // OK writes the checks back: BETA goes, and GHOST stays with its null pointer. The count is
  // tested before operator[], which would insert a missing name.
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members.count("GHOST"), 1u);
  EXPECT_EQ(members["GHOST"], nullptr);
}

class Owner : public QWidget {
 public:
  std::vector<std::pair<u32, plat::ui::LPARAM>> messages;
  // Swallows and records window messages, so that the popup's notices can be read after the events
  // have run; other events go on to QWidget.
  bool event(QEvent* e) override {
    if (auto* m = plat::ui::asWindowMessage(e)) {
      messages.emplace_back(m->message, m->lParam);
      return true;
    }
    return QWidget::event(e);
  }
};

TEST_F(GroupDialogsTest, ServerPopupPicksOrCloses) {
  Owner owner;
  {
    // The inner block ends the popup before its parent: a QWidget deletes its remaining children,
    // which must not happen to one on the stack.
    CServerPopupDlg popup(&owner);
    ASSERT_TRUE(popup.OnInitDialog());
    QTreeWidget* list = popup.List();
    ASSERT_GE(list->topLevelItemCount(), 2);
    popup.resize(300, 400);  // room below the rows
    popup.show();
    QApplication::processEvents();
    EXPECT_EQ(list->geometry(), popup.rect());
    for (int i = 1; i < list->topLevelItemCount(); ++i)  // sorted ascending
      EXPECT_LE(list->topLevelItem(i - 1)->text(0).compare(list->topLevelItem(i)->text(0),
                                                           Qt::CaseInsensitive),
                0);
    auto picks = [&] {
      std::vector<plat::ui::LPARAM> out;
      for (auto [message, value] : owner.messages)
        if (message == WM_SERVER_POPUP_PICK) out.push_back(value);
      return out;
    };
    // The popup was made taller than its rows so that a point two pixels above the bottom hits no
    // item. Such a double click closes the popup without a pick.
    popup.OnDblclk(QPoint(2, list->viewport()->height() - 2));  // empty space
    QApplication::processEvents();
    EXPECT_TRUE(picks().empty());
    EXPECT_FALSE(popup.isVisible());
    popup.show();
    QTreeWidgetItem* row = list->findItems("ALPHA", Qt::MatchExactly)[0];
    // The pick carries the computer's pointer as a number, and exactly one must have been sent.
    popup.OnDblclk(list->visualItemRect(row).center());
    QApplication::processEvents();
    EXPECT_EQ(picks(), std::vector<plat::ui::LPARAM>{reinterpret_cast<plat::ui::LPARAM>(alpha_)});
    EXPECT_FALSE(popup.isVisible());
  }
}

TEST_F(GroupDialogsTest, StatusBarOpensThePopupOverTheComputerPart) {
  // The same clicks without and with the network: part 1 opens nothing in either case, part 0
  // opens the popup when the network is there.
  for (const bool network : {false, true}) {
    CStatus bar;
    CStatus::ComputerState state;
    state.known = true;
    state.name = "ALPHA";
    state.network = network;
    bar.SetComputerState(state);
    bar.resize(600, 24);
    bar.show();
    QApplication::processEvents();
    QTest::mouseClick(&bar, Qt::RightButton, {}, bar.partRect(1).center());
    EXPECT_EQ(bar.popup(), nullptr);
    QTest::mouseClick(&bar, Qt::RightButton, {}, bar.partRect(0).center());
    if (!network) {
      EXPECT_EQ(bar.popup(), nullptr);  // without the network transport there is no popup
      continue;
    }
    ASSERT_NE(bar.popup(), nullptr);
    EXPECT_TRUE(bar.popup()->isVisible());
    EXPECT_GE(bar.popup()->List()->topLevelItemCount(), 2);
    // The close request is posted, so popup() turns null once the events have been processed.
    plat::ui::postWindowMessage(&bar, WM_CLOSE_SERVER_POPUP, 0, 0);
    QApplication::processEvents();
    EXPECT_EQ(bar.popup(), nullptr);
  }
}

}  // namespace
}  // namespace qn::console
