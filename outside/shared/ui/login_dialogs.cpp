// The login the library asks for when no stored login serves: the login dialog, then a wait box
// while the server answers (the login runs on a worker thread so the window stays alive). A failed
// login is shown and asked again; Cancel in either gives up.
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <atomic>
#include <cstring>
#include <thread>

#include "client/sync/client_text.h"
#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "platform/res/format_text.h"
#include "protocol/result_codes.h"

namespace {

constexpr u32 kLoginTemplate = 336, kWaitTemplate = 245, kPasswordTemplate = 163;
constexpr u32 kUser = 1261, kPassword = 1262, kGroup = 1263, kComputer = 1264, kBrowse = 1417;
constexpr u32 kWaitText = 1067, kPasswordEdit = 1091;
constexpr u32 kLoginFailed = 22139;  // "Error has occured while logging in into ..."
constexpr u32 kSettingsFlags = 16, kAutologinLast = 0x40;

void wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

std::string computerName(const _SComputer* server) {
  if (server == nullptr) server = comGetLocalServer();
  if (server == nullptr) return "localhost";
  if (!server->name.empty()) return server->name;
  const auto* a = reinterpret_cast<const unsigned char*>(&server->address);
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

// The login on a worker thread under the wait box; ERROR_QN_CANCELLED when the user cancelled
// (a login that succeeded meanwhile is ended).
u32 loginWaiting(QWidget* owner, const std::string& computer, u32* session, _SComputer* server,
                 const std::string& user, const std::string& group, const std::string& password) {
  CQuarnDlg wait(0, kWaitTemplate, owner);
  const bool shown = wait.OnInitDialog();
  std::atomic<bool> cancelled{false};
  QEventLoop loop;
  if (shown) {
    wait.setText(kWaitText, plat::formatText(wait.text(kWaitText), {computer}));
    wait.setCloseOnStandardButtons(false);
    QObject::connect(&wait, &plat::ui::TemplateDialog::command, &loop, [&](unsigned id) {
      if (id == 2) cancelled = true;
    });
    wait.CenterWindow();
    wait.show();
  }
  std::atomic<bool> done{false};
  u32 result = 0;
  std::thread worker([&] {
    result = comLogin(session, server, nullptr, user.c_str(), group.c_str(), password.c_str());
    done = true;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  while (!done) loop.exec();
  worker.join();
  if (cancelled) {
    if (result == 0) comLogout(*session, server, 0);
    return ERROR_QN_CANCELLED;
  }
  return result;
}

u32 loginDialog(u32* session, _SComputer* server, void* owner) {
  auto* parent = static_cast<QWidget*>(owner);
  const std::string computer = computerName(server);
  char buf[260] = {};
  comLoadString(buf, sizeof buf, "LastUser");
  std::string user = buf;
  comLoadString(buf, sizeof buf, "LastGroup");
  std::string group = buf;
  for (;;) {
    std::string password;
    if (comLoginDialog(parent, computer.c_str(), &user, &password, &group) == 0)
      return ERROR_QN_CANCELLED;
    const u32 r = loginWaiting(parent, computer, session, server, user, group, password);
    if (r == 0) {
      comSaveString("LastUser", user.c_str());
      comSaveString("LastGroup", group.c_str());
      // The password is kept only for an autologin with the last login.
      if (g_pConfigData && g_pConfigData->IsFlags(kSettingsFlags, kAutologinLast))
        comSaveString("LastPass", password.c_str());
    }
    wipe(password);
    if (r == 0 || r == ERROR_QN_CANCELLED) return r;
    ErrorMessage(MB_QN_ERROR, r, kLoginFailed, parent, computer.c_str(), -1);
  }
}

const bool g_installed = [] {
  qn::shared::setLoginDialog(loginDialog);
  return true;
}();

}  // namespace

QN_API int comLoginDialog(QWidget* owner, const char* computer, std::string* user,
                          std::string* password, std::string* group) {
  if (user == nullptr || password == nullptr || group == nullptr) return 0;
  CQuarnDlg dlg(0, kLoginTemplate, owner);
  if (!dlg.OnInitDialog()) return 0;
  dlg.CenterWindow();
  dlg.setText(kUser, *user);
  if (auto* groups = dlg.control<QComboBox>(kGroup)) {
    groups->setEditable(true);
    comLockGroups(1);
    for (_GROUP* g = comGetFirstGroup(); g; g = comGetNextGroup(g))
      groups->addItem(QString::fromStdString(g->name));
    comLockGroups(0);
    groups->setCurrentText(QString::fromStdString(*group));
  }
  if (auto* computers = dlg.control<QComboBox>(kComputer)) {
    computers->addItem(QString::fromUtf8(computer ? computer : ""));
    computers->setEnabled(false);  // the computer is the caller's choice
  }
  if (QWidget* browse = dlg.control(kBrowse)) browse->hide();
  if (QWidget* first = dlg.control(user->empty() ? kUser : kPassword)) first->setFocus();
  if (dlg.DoModal() != 1) return 0;
  *user = dlg.text(kUser);
  *password = dlg.text(kPassword);
  if (auto* groups = dlg.control<QComboBox>(kGroup)) *group = groups->currentText().toStdString();
  if (auto* edit = dlg.control<QLineEdit>(kPassword)) edit->clear();
  return 1;
}

QN_API bool comGetPassword(QWidget* owner, std::string* password) {
  if (password == nullptr) return false;
  CQuarnDlg dlg(0, kPasswordTemplate, owner);
  if (!dlg.OnInitDialog()) return false;
  dlg.CenterWindow();
  if (dlg.DoModal() != 1) return false;
  *password = dlg.text(kPasswordEdit);
  if (auto* edit = dlg.control<QLineEdit>(kPasswordEdit)) edit->clear();
  return true;
}
