// The login the library asks for, offscreen against a running QnEngine: a wrong password is said
// to be refused and a retry offered; it never lands the user in the guest's session.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "client/sync/qnsynclink.h"
#include "client/sync/tests/wait_for_server.h"
#include "core/folders.h"
#include "engine/tests/server_root.h"
#include "outside/shared/config_info.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "platform/ui/tests/next_modal.h"
#include "platform/win/registry.h"
#include "protocol/result_codes.h"

extern char** environ;
namespace fs = std::filesystem;
using plat::ui::testing::onNextModal;

namespace {

class LoginRefused : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = servertest::makeServerRoot("qnloginui", "");
    qn::reloadProcessFolders();
    ASSERT_EQ(plat::regSetDword(plat::kHKeyCurrentUser, "Software\\Orlex Software\\Quarn32\\3.0",
                                "Locale", 1033),
              0u);
    std::string program = std::string(std::getenv("QN_BIN_DIR")) + "/QnEngine";
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&server_, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_EQ(sclInitLibrary(true), 0u);
    ASSERT_EQ(comInitLibrary(), 0u);
    ASSERT_NO_FATAL_FAILURE(synctest::waitForServerLogin());
    const plat::ResourceModule* language = sclGetLanguageModule();
    ASSERT_NE(language, nullptr);
    chain_.setPrimary(&language->image());
    ASSERT_EQ(comInitialize(0, nullptr), 0u);
  }
  void TearDown() override {
    comRelease(0);
    chain_.clear();
    comFreeLibrary();
    sclFreeLibrary();
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  // Answers the login dialog with user and password.
  static void fill(QWidget* w, const char* user, const char* password) {
    auto* dlg = qobject_cast<CQuarnDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    dlg->setText(1261, user);
    dlg->setText(1262, password);
    dlg->control<QComboBox>(1263)->setCurrentText("");
    dlg->dispatchCommand(1);
  }

  fs::path root_;
  pid_t server_ = -1;
  plat::ui::ResourceChain chain_;
  plat::ui::ChainScope scope_{chain_};
};

}  // namespace

TEST_F(LoginRefused, AWrongPasswordIsSaidRefusedAndMayBeTriedAgain) {
  _SComputer* local = comGetLocalServer();
  ASSERT_NE(local, nullptr);
  QWidget owner;
  u32 session = 0, kind = 0;
  // A wrong password, then yes to the retry and the right one: the administrator is in.
  QString question;
  onNextModal([&](QWidget* w) {
    fill(w, "Administrator", "wrong");
    onNextModal([&](QWidget* box) {
      auto* b = qobject_cast<QMessageBox*>(box);
      ASSERT_NE(b, nullptr);
      question = b->text();
      onNextModal([&](QWidget* again) { fill(again, "Administrator", ""); });
      b->button(QMessageBox::Yes)->click();
    });
  });
  ASSERT_EQ(Login(&session, local, false, &kind, &owner), 0u);
  EXPECT_TRUE(question.contains("refused")) << question.toStdString();
  EXPECT_TRUE(question.contains("again")) << question.toStdString();
  EXPECT_EQ(local->user, "Administrator");
  ASSERT_EQ(comLogout(session, local, 0), 0u);

  // No to the retry: the refusal is the answer, and nobody is logged in as the guest.
  onNextModal([&](QWidget* w) {
    fill(w, "Administrator", "wrong again");
    onNextModal([](QWidget* box) {
      auto* b = qobject_cast<QMessageBox*>(box);
      ASSERT_NE(b, nullptr);
      b->button(QMessageBox::No)->click();
    });
  });
  session = 0;
  EXPECT_EQ(Login(&session, local, false, &kind, &owner), RC_BAD_LOGIN);
  EXPECT_EQ(local->connection, 0u);
}
