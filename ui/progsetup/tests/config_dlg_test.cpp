// The settings dialog offscreen over the English and settings texts: its rows with and without
// rights, moving between pages, the warning caption, help, the last page kept, and saving.
#include "ui/progsetup/config_dlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/gradient_static.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "platform/ui/window_message.h"
#include "protocol/result_codes.h"
#include "ui/progsetup/config_page.h"
#include "ui/progsetup/qnprogsetup.h"
#include "ui/progsetup/tests/settings_texts_fixture.h"

namespace progsetup {
namespace {

// The General row's page in these tests: it notes its calls.
class NotingPage : public ConfigPage {
 public:
  // The page borrows the no-rights template, so it needs no template of its own. Its help id
  // differs from what row 8 gives in the help test, which is how that test tells the two pages
  // apart.
  NotingPage(void* server, CConfigInfo* c, QWidget* dialog)
      : ConfigPage(server, c, kNoRightsTemplate, dialog) {
    helpId_ = 8200;
  }
  // The returned flag is what the dialog adds to changeCount(), so a test picks the outcome
  // through changed before pressing OK.
  bool Save() override {
    ++saves;
    return changed;
  }
  std::string GetTitle() override { return "Noting"; }
  void MakeThreeState() override { ++threeStates; }
  // Static because the dialog creates the page through the factory and the counts are read after
  // the dialog is gone. SetUp() resets them for the next test.
  static inline int saves = 0, threeStates = 0;
  static inline bool changed = true;
};

using Owner = qn::test::MessageOwner;

class ConfigDlgTest : public SettingsTextsTest {
 protected:
  // A fatal failure in the base set-up would only return from that function. The macro makes this
  // one return too, before a page is registered on a half-built fixture.
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(SettingsTextsTest::SetUpTestSuite());
    ConfigPageFactory::Register(
        10007, [](void* s, CConfigInfo* c, QWidget* d) { return new NotingPage(s, c, d); });
  }
  // Undone in reverse order, so NotingPage does not stay registered for later suites in the same
  // process.
  static void TearDownTestSuite() {
    ConfigPageFactory::Register(10007, nullptr);
    SettingsTextsTest::TearDownTestSuite();
  }
  void SetUp() override {
    SettingsTextsTest::SetUp();
    NotingPage::saves = NotingPage::threeStates = 0;
    NotingPage::changed = true;
    g_pConfigData->SetDWord(kAppearanceWord, kShowCaption);
    // Counts within the limits page's ranges: saving it changes nothing.
    g_pConfigData->SetDWord(68, 1);
    g_pConfigData->SetDWord(72, 1);
    setConfigMode(g_pConfigData, 0);
    u32 none[4] = {};
    // Length 0 stores no bytes, so neither a place nor a last row left by an earlier test decides
    // where the next dialog opens.
    comSaveBinary(kPlaceValue, none, 0);
    comSaveBinary(kLastRowValue, none, 0);
  }

  // Builds the dialog, fills it and shows it without running it modally. The failure check is an
  // EXPECT because an ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<ConfigDlg> open(int startRow, u32 flags, QWidget* owner = nullptr,
                                  CConfigInfo* config = nullptr) {
    auto d = std::make_unique<ConfigDlg>(nullptr, startRow, config, owner, flags);
    EXPECT_EQ(d->setUp(ConnectionView{}, true), 0u);
    d->show();
    return d;
  }
  // Finds the item by the row number kept in its data, not by its position, since the tree may
  // leave rows out. An absent row leaves the selection as it was and reports nothing, so callers
  // check the page afterwards.
  static void select(ConfigDlg& d, int row) {
    QTreeWidget* t = d.tree();
    for (QTreeWidgetItemIterator it(t); *it; ++it)
      if ((*it)->data(0, Qt::UserRole + 1).toInt() == row) t->setCurrentItem(*it);
  }
};

// Guests in these tests get kDlgRightsGiven alone: the rights are stated, and they are not an
// administrator's.
constexpr u32 kAdmin = kDlgRightsGiven | kDlgAdministrator;

TEST_F(ConfigDlgTest, TreeOfRowsWithAndWithoutRights) {
  auto admin = open(0, kAdmin);
  EXPECT_EQ(admin->rows(), dialogRows(0, false, RowFilter{}));
  EXPECT_EQ(admin->tree()->topLevelItemCount(), 4);  // General, Server, Resident task, Options
  EXPECT_EQ(admin->selectedRow(), 0);
  // The title comes from NotingPage::GetTitle(), which shows that the registered factory supplied
  // the page.
  EXPECT_EQ(admin->caption()->label()->text(), "Noting");
  EXPECT_FALSE(admin->caption()->IsRed());
  select(*admin, 8);
  ASSERT_NE(admin->currentPage(), nullptr);
  EXPECT_EQ(admin->currentPage()->GetTemplateId(), 10009u);
  EXPECT_EQ(admin->caption()->label()->text(), "Server");
  screenshot(*admin, "progsetup_10000_server");
  select(*admin, 10);
  ASSERT_NE(admin->currentPage(), nullptr);
  EXPECT_EQ(admin->currentPage()->GetTemplateId(), 10015u);
  screenshot(*admin, "progsetup_10000_alerts");

  auto guest = open(0, kDlgRightsGiven);
  select(*guest, 10);
  ASSERT_NE(guest->currentPage(), nullptr);
  // The same row 10 gave template 10015 to the administrator. The tree keeps its name, and only
  // the page and the caption show the refusal.
  EXPECT_EQ(guest->currentPage()->GetTemplateId(), kNoRightsTemplate);
  EXPECT_EQ(guest->tree()->currentItem()->text(0), "Alerts");
  EXPECT_TRUE(guest->caption()->IsRed());
  EXPECT_EQ(guest->caption()->label()->text().toStdString(),
            plat::ui::currentChain().string(41021));
  screenshot(*guest, "progsetup_10000_alerts_no_rights");
  select(*guest, 0);
  EXPECT_FALSE(guest->caption()->IsRed());
  // Without a parent there is no one to show help.
  EXPECT_FALSE(guest->control(3)->isVisible());

  // A copy of a server's settings starts at the Server row.
  CConfigInfo copy;
  // Start row 20 alone would show rows 20 and 21, but for a copy it makes no difference: the rows
  // are 8 to 21, as for start 0. The copy is declared before the dialog and so outlives it.
  auto server = open(20, kAdmin, nullptr, &copy);
  EXPECT_EQ(server->rows(), dialogRows(0, true, RowFilter{}));
}

TEST_F(ConfigDlgTest, WithoutTheCaptionTheTreeReachesTheButtonsAndTheDialogShrinks) {
  auto captioned = open(0, kAdmin);
  // The gap below OK is measured as a distance, so it can be compared between two dialogs of
  // different height.
  const int margin = captioned->height() - captioned->control(1)->geometry().bottom();
  // The first dialog is already laid out and stays open, so its height still stands for the
  // captioned look.
  g_pConfigData->SetDWord(kAppearanceWord, 0);
  auto plain = open(0, kAdmin);
  const QRect ok = plain->control(1)->geometry();
  EXPECT_EQ(plain->tree()->geometry().bottom(), ok.bottom());
  EXPECT_EQ(plain->height() - ok.bottom(), margin);
  EXPECT_LT(plain->height(), captioned->height());
}

TEST_F(ConfigDlgTest, CtrlTabMovesThroughTheTree) {
  auto d = open(0, kAdmin);
  QTest::keyClick(d->tree(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(d->selectedRow(), 1);
  QTest::keyClick(d->tree(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(d->selectedRow(), 0);
  // Going back from the first row stays there: the moves run 0, 1, 0, 0 and do not wrap round to
  // the last row.
  QTest::keyClick(d->tree(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(d->selectedRow(), 0);
}

TEST_F(ConfigDlgTest, HelpGoesToTheOwnerWithThePagesId) {
  Owner owner;
  auto d = open(0, kDlgRightsGiven, &owner);
  EXPECT_FALSE(d->control(3)->isHidden());
  QTest::keyClick(d->tree(), Qt::Key_F1);
  select(*d, 8);
  QTest::keyClick(d->currentPage(), Qt::Key_F1);  // from inside a page, through the dialog
  // Runs the event loop until both messages have arrived, and returns on a timeout, so the
  // indexing below cannot go past the end.
  QTRY_COMPARE(owner.messages.size(), size_t(2));
  EXPECT_EQ(owner.messages[0].message, WM_SHOW_HELP);
  EXPECT_EQ(owner.messages[0].w, 1u);
  EXPECT_EQ(owner.messages[0].l, 8200u);
  EXPECT_EQ(owner.messages[1].l, 32768u);
}

TEST_F(ConfigDlgTest, LastRowKeptOnlyFromTheTop) {
  {
    // The block destroys this dialog before the next one opens. Command 2 is Cancel, so the row is
    // kept even when the settings are not saved.
    auto d = open(0, kAdmin);
    select(*d, 15);
    d->dispatchCommand(2);
  }
  EXPECT_EQ(open(0, kAdmin)->selectedRow(), 15);
  EXPECT_EQ(open(8, kAdmin)->selectedRow(), 0);  // other start rows neither read ...
  {
    // Row 20 would be a valid last row, so the check below would see 20 instead of 15 if this
    // dialog had stored it.
    auto d = open(20, kAdmin);
    d->dispatchCommand(2);
  }
  EXPECT_EQ(open(0, kAdmin)->selectedRow(), 15);  // ... nor write it
  // The first number past the whole tree's last row, 21. A stored row out of range falls back to
  // row 0.
  const u32 tooFar = 22;
  comSaveBinary(kLastRowValue, &tooFar, sizeof tooFar);
  EXPECT_EQ(open(0, kAdmin)->selectedRow(), 0);
}

TEST_F(ConfigDlgTest, OkSavesThePagesAndCancelDoesNot) {
  {
    auto d = open(0, kAdmin);
    d->dispatchCommand(2);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(d->changeCount(), 0u);
    EXPECT_EQ(NotingPage::saves, 0);
  }
  // OK ends with Accepted whether or not a page changed anything; only the count tells the two
  // apart.
  for (bool changed : {true, false}) {
    NotingPage::changed = changed;
    auto d = open(0, kAdmin);
    d->dispatchCommand(1);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->changeCount(), changed ? 1u : 0u);
  }
  // One save for each OK, the unchanged round included, and none from the Cancel above.
  EXPECT_EQ(NotingPage::saves, 2);
}

TEST_F(ConfigDlgTest, ThreeStateModeReachesThePages) {
  open(0, kAdmin);
  EXPECT_EQ(NotingPage::threeStates, 0);
  // The mode is set before the second dialog opens, because the pages are told of it while that
  // dialog is being set up. The first dialog was a temporary and is already gone.
  setConfigMode(g_pConfigData, kModeThreeState);
  open(0, kAdmin);
  EXPECT_EQ(NotingPage::threeStates, 1);
}

TEST_F(ConfigDlgTest, ASecondEditorProcessIsRefusedAndACrashedOneLocksNobodyOut) {
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  // A real second process is needed, since the lock has to be held by somebody other than this
  // one.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CConfigInfo editor;
    const char locked = editor.LockEdit(nullptr) ? '1' : '0';
    (void)!::write(toParent[1], &locked, 1);
    // Blocks until the parent writes, so the lock is still held while the parent tries to open the
    // settings.
    char go = 0;
    (void)!::read(toChild[0], &go, 1);
    ::_exit(0);  // without giving the lock back, as a crashed editor would end
  }
  char locked = 0;
  // Waits for the child's answer; without it the request below could run before the child had
  // taken the lock.
  ASSERT_EQ(::read(toParent[0], &locked, 1), 1);
  ASSERT_EQ(locked, '1');
  ConfigRequest request;
  request.kind = CFP_KIND_SETTINGS;
  shown().clear();
  EXPECT_EQ(cfpDoConfig(&request), ERROR_QN_CANCELLED);
  EXPECT_EQ(shown(), std::vector<u32>{22132});
  const char go = 'g';
  ASSERT_EQ(::write(toChild[1], &go, 1), 1);
  int status = 0;
  // Reaping the child makes sure it has ended before the lock is tried again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
  EXPECT_TRUE(g_pConfigData->LockEdit(nullptr));
  // Gives the lock back so that later tests in this process find it free.
  g_pConfigData->UnlockEdit();
}

}  // namespace
}  // namespace progsetup
