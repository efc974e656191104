// The account dialogs against a private QnEngine, offscreen: an administrator adds a group and a
// user, moves the default account and deletes groups with their users; a user changes their own
// password and no one else's. Nested dialogs are answered as a user would answer them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "client/sync/qnsynclink.h"
#include "client/sync/tests/wait_for_server.h"
#include "core/folders.h"
#include "engine/tests/server_root.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/tests/settings_test_env.h"
#include "protocol/result_codes.h"
#include "ui/progsetup/accounts.h"
#include "ui/progsetup/tests/settings_texts_fixture.h"

// Handed to posix_spawn, so the engine runs with this process's environment.
extern char** environ;
namespace fs = std::filesystem;

namespace progsetup {
namespace {

// The presenter is a plain function without an object, hence a global. It collects until it is
// cleared, so comparing it with one id also proves that no other box appeared since.
std::vector<u32> g_shown;  // string ids of the boxes shown; questions are answered yes

int answerYes(const qn::shared::MessageRequest& r) {
  g_shown.push_back(r.id);
  // The results of a Windows message box: 6 is Yes, 1 is OK.
  return r.question ? 6 : 1;
}

// Acts on the next modal dialog of type D once it shows.
template <class D>
void whenShown(std::function<void(D&)> act) {
  // Has to be called before the command that opens the dialog, since that command returns only
  // after the modal dialog has closed. The timer looks every 20 ms from inside the dialog's event
  // loop, and passes over dialogs of another type.
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* d = dynamic_cast<D*>(QApplication::activeModalWidget())) {
      // Stopped before acting, because the action may run an event loop of its own and would then
      // be started again. The timer is inside its own signal here, so it can only be deleted
      // later.
      timer->stop();
      timer->deleteLater();
      act(*d);
    }
  });
  timer->start();
}

// Each test gets its own engine on a fresh root folder and an administrator's session, admin_,
// through which it prepares and checks accounts.
class AccountsEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root and the reloaded folders come before the engine is started, and the client connects
    // only once the engine answers logins.
    root_ = servertest::makeServerRoot("qnaccounts", "");
    qn::reloadProcessFolders();
    std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnEngine";
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&server_, program.c_str(), nullptr, nullptr, argv, environ), 0);
    synctest::waitForServerLogin();
    ASSERT_NO_FATAL_FAILURE(qn::test::loadSettingsLanguages(modules_, chain_));
    ASSERT_EQ(sclInitClient(nullptr, SCL_NO_SERVER_START, 5000), 0u);
    // The fresh root's Administrator has an empty password; the second test relies on this too.
    admin_ = sclLogin(nullptr, "Administrator", nullptr, "", nullptr);
    ASSERT_NE(admin_, 0u);
    qn::shared::setMessagePresenter(answerYes);
    g_shown.clear();
  }
  void TearDown() override {
    qn::shared::setMessagePresenter(nullptr);
    // The session is closed while the client library is still up.
    if (admin_) sclLogout(admin_);
    sclFreeClient(false);
    chain_.clear();
    modules_.clear();
    // Runs even when SetUp failed half way, with server_ still -1; kill with -1 would signal every
    // process this user may signal. Waiting for the engine's end comes before its folder is
    // removed.
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    if (!root_.empty()) fs::remove_all(root_);
  }

  static std::vector<std::string> names(QTreeWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      out.push_back(list->topLevelItem(i)->text(0).toStdString());
    return out;
  }
  // The dialog's buttons act on the current row. A name that is not in the list leaves the
  // selection where it was.
  static void select(QTreeWidget* list, const std::string& name) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0).toStdString() == name)
        list->setCurrentItem(list->topLevelItem(i));
  }
  // Reads the accounts from the server anew at each call, so it checks what was stored and not
  // what the dialog shows. An empty user name finds the group's own record.
  std::optional<AccountRecord> find(const std::string& user, const std::string& group) {
    for (const auto& a : readAccounts(admin_))
      if (a.record.user() == user && a.record.group() == group) return a.record;
    return std::nullopt;
  }
  // Who the server takes a login for ("" when refused).
  static std::string loginAs(const char* user, const char* group, const char* password) {
    // The name is read from byte 32 of the login's answer. The session is closed again at once, so
    // a check leaves nothing open.
    MessageBody answer{};
    const u32 s = sclLogin(nullptr, user, group, password, answer.bytes);
    if (!s) return "";
    sclLogout(s);
    return reinterpret_cast<const char*>(answer.bytes + 32);
  }
  void addUser(UsersDlg& d, const char* name, const char* group, const char* password) {
    // The lambda copies the pointers, not the texts, so name, group and password must outlive the
    // dialog; the callers pass literals.
    whenShown<UserDlg>([=](UserDlg& u) {
      u.setText(1274, name);
      u.setText(1275, password);
      u.setText(1276, password);
      auto* combo = u.control<QComboBox>(1269);
      // The group must exist already: findText gives -1 for an unknown one, which would leave the
      // combo without a choice.
      combo->setCurrentIndex(combo->findText(group));
      u.dispatchCommand(1);
    });
    d.dispatchCommand(1271);
  }

  plat::ui::ChainScope scope_{chain_};
  std::vector<std::unique_ptr<plat::ResourceModule>> modules_;
  plat::ui::ResourceChain chain_;
  fs::path root_;
  pid_t server_ = -1;
  u32 admin_ = 0;
};

// The steps build on one another: the group is made first, joe is put into it, edited, made the
// default, and at last deleted along with the group.
TEST_F(AccountsEngine, AdministratorKeepsUsersAndGroups) {
  UsersDlg d(admin_, "local", true, nullptr);
  ASSERT_TRUE(d.OnInitDialog());
  EXPECT_EQ(d.windowTitle().toStdString(), "Users and groups - \"local\"");
  EXPECT_EQ(names(d.users()), (std::vector<std::string>{"Administrator", "Anonymous"}));
  EXPECT_EQ(names(d.groups()), (std::vector<std::string>{"Anonymous"}));
  EXPECT_EQ(d.text(1261), "Anonymous");

  whenShown<GroupDlg>([](GroupDlg& g) {
    g.setText(1282, "staff");
    g.setText(1277, "The staff");
    g.dispatchCommand(1);
  });
  // Control ids belong to their dialog: 1274 adds a group here but is the name field in UserDlg.
  d.dispatchCommand(1274);
  addUser(d, "joe", "staff", "joepass1");
  EXPECT_TRUE(g_shown.empty());
  EXPECT_EQ(names(d.groups()), (std::vector<std::string>{"Anonymous", "staff"}));
  EXPECT_EQ(names(d.users()), (std::vector<std::string>{"Administrator", "Anonymous", "joe"}));
  auto staff = find("", "staff");
  ASSERT_TRUE(staff);
  EXPECT_EQ(staff->flags(), 0xC0000F10u);
  EXPECT_EQ(staff->fullName(), "The staff");
  // A real login shows that the server took the password, which the lists cannot show.
  EXPECT_EQ(loginAs("joe", "staff", "joepass1"), "joe");

  // Editing a user's rights without touching the password keeps the password.
  select(d.users(), "joe");
  whenShown<UserDlg>([](UserDlg& u) {
    u.control<QAbstractButton>(1281)->click();
    // The right is found by the bit kept in the row's data, so the test does not depend on the
    // order or wording of the rows.
    for (int i = 0; i < u.rightsList()->topLevelItemCount(); ++i)
      if (u.rightsList()->topLevelItem(i)->data(0, Qt::UserRole).toUInt() == 0x10)
        u.rightsList()->topLevelItem(i)->setCheckState(0, Qt::Checked);
    u.control<QAbstractButton>(1278)->click();
    u.control<QAbstractButton>(1281)->click();
    u.dispatchCommand(1);
  });
  d.dispatchCommand(1273);
  EXPECT_EQ(find("joe", "staff")->flags() & 0x10, 0x10u);
  EXPECT_EQ(loginAs("joe", "staff", "joepass1"), "joe");

  // The default button moves bit 29 to exactly the chosen user.
  select(d.users(), "joe");
  d.dispatchCommand(1000);
  // Counting over all users shows that the former default, Anonymous, lost the bit, not only that
  // joe got it.
  int defaults = 0;
  for (const auto& a : readAccounts(admin_))
    if (!a.record.isGroup() && (a.record.flags() & kAccountDefault)) ++defaults;
  EXPECT_EQ(defaults, 1);
  EXPECT_TRUE(find("joe", "staff")->flags() & kAccountDefault);
  EXPECT_EQ(d.text(1261), "joe");
  EXPECT_EQ(d.text(1269), "staff");
  saveScreenshot(d, "progsetup_10024_users");

  // A group whose user records come before its own is deleted with them.
  AccountRecord amy = AccountRecord::newUser();
  amy.setUser("amy");
  amy.setGroup("late");
  // Written straight to the server, user first, since the point is a user record that precedes its
  // group's. The dialog knows nothing of either until Fill reads the accounts again.
  ASSERT_EQ(sclSecuritySetObject(admin_, 0xFFFFFFFF, amy.bytes.data()), 0u);
  AccountRecord late = AccountRecord::newGroup();
  late.setGroup("late");
  ASSERT_EQ(sclSecuritySetObject(admin_, 0xFFFFFFFF, late.bytes.data()), 0u);
  d.Fill();
  select(d.groups(), "late");
  d.dispatchCommand(1275);
  // Nothing has cleared g_shown since SetUp, so this one question is the only box of the whole
  // test so far.
  EXPECT_EQ(g_shown, std::vector<u32>{41504});
  EXPECT_EQ(names(d.groups()), (std::vector<std::string>{"Anonymous", "staff"}));
  EXPECT_FALSE(find("amy", "late"));
  select(d.groups(), "staff");
  d.dispatchCommand(1275);
  // joe goes with the group although he is the default account.
  EXPECT_EQ(names(d.users()), (std::vector<std::string>{"Administrator", "Anonymous"}));
}

TEST_F(AccountsEngine, UsersChangeTheirOwnPasswordOnly) {
  AccountRecord joe = AccountRecord::newUser();
  joe.setUser("joe");
  joe.setGroup("");
  // A value set only to be found again at the end, after the password change.
  joe.setWord(0, 0x100);
  joe.setPassword("joepass1");
  ASSERT_EQ(sclSecuritySetObject(admin_, 0xFFFFFFFF, joe.bytes.data()), 0u);
  const u32 session = sclLogin(nullptr, "joe", "", "joepass1", nullptr);
  ASSERT_NE(session, 0u);

  // Runs on joe's own session, not the administrator's, so the server applies joe's rights.
  ConnPasswordDlg d(session, 0, "joe", "", nullptr);
  ASSERT_TRUE(d.OnInitDialog());
  EXPECT_EQ(d.windowTitle().toStdString().rfind("Change password - joe", 0), 0u);
  // One row for each refusal: a wrong old password, two new ones that differ, and the new password
  // "abc", each with the id of its box.
  struct Case {
    const char *old, *fresh, *again;
    u32 shown;
  } refused[] = {
      {"wrong", "newpass1", "newpass1", 22011},
      {"joepass1", "newpass1", "newpass2", 22149},
      {"joepass1", "abc", "abc", 22013},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.shown);
    g_shown.clear();
    d.setText(1093, c.old);
    d.setText(1091, c.fresh);
    d.setText(1092, c.again);
    d.dispatchCommand(1);
    EXPECT_EQ(g_shown, std::vector<u32>{c.shown});
    // A refusal must leave the dialog unaccepted; the same dialog goes on to the next row and then
    // to the change that succeeds.
    EXPECT_NE(d.result(), QDialog::Accepted);
  }
  g_shown.clear();
  d.setText(1093, "joepass1");
  d.setText(1091, "newpass1");
  d.setText(1092, "newpass1");
  d.dispatchCommand(1);
  EXPECT_EQ(g_shown, std::vector<u32>{41505});
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(loginAs("joe", "", "newpass1"), "joe");
  // The old password must stop working, not merely the new one start.
  EXPECT_EQ(loginAs("joe", "", "joepass1"), "");
  // Nothing but the password changed.
  EXPECT_EQ(find("joe", "")->word(0), 0x100u);

  // The user cannot write another account, not even with the administrator's names.
  AccountRecord other = AccountRecord::newUser();
  other.setUser("Administrator");
  other.setPassword("taken");
  EXPECT_EQ(sclSecuritySetObject(session, 0xFFFFFFFF, other.bytes.data()), RC_ACCESS_DENIED);
  // The empty password still lets the Administrator in, so the refused write left the record as it
  // was.
  EXPECT_EQ(loginAs("Administrator", "", ""), "Administrator");
  sclLogout(session);

  // An administrator's change keeps the rest of the record, read whole first.
  ConnPasswordDlg a(admin_, 0, "Administrator", "", nullptr);
  ASSERT_TRUE(a.OnInitDialog());
  a.setText(1093, "");
  a.setText(1091, "adminpw1");
  a.setText(1092, "adminpw1");
  a.dispatchCommand(1);
  EXPECT_EQ(loginAs("Administrator", "", "adminpw1"), "Administrator");
  // The new session is proved good before the old one is closed and replaced. If the login fails,
  // admin_ still holds a session that TearDown can close.
  const u32 again = sclLogin(nullptr, "Administrator", nullptr, "adminpw1", nullptr);
  ASSERT_NE(again, 0u);
  sclLogout(admin_);
  admin_ = again;
  // No step here sets these two values; they come from the record the engine made, so finding them
  // shows that only the password was replaced.
  EXPECT_EQ(find("Administrator", "")->flags(), 0x80000001u);
  EXPECT_EQ(find("Administrator", "")->word(0), 0xFF1Du);
}

}  // namespace
}  // namespace progsetup
