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
#include "core/drives.h"
#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "platform/res/format_text.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace {

constexpr u32 kLoginTemplate = 336, kWaitTemplate = 245, kPasswordTemplate = 163;
constexpr u32 kUser = 1261, kPassword = 1262, kGroup = 1263, kComputer = 1264, kBrowse = 1417;
constexpr u32 kWaitText = 1067, kPasswordEdit = 1091;
constexpr u32 kLoginFailed = 22139;      // "Error has occured while logging in into ..."
constexpr u32 kLoginRefused = 22152;     // "... refused the login ... Log in again?"
constexpr u32 kAddressNotValid = 22060;  // "Entered computer address is not valid"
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
    // The server said no to these names and password: said as such, and the user chooses
    // whether to try again (the guest is never taken in their place).
    if (r == RC_BAD_LOGIN) {
      if (comLoginRefused(parent, computer.c_str())) continue;
      return r;
    }
    ErrorMessage(MB_QN_ERROR, r, kLoginFailed, parent, computer.c_str(), -1);
  }
}

const bool g_installed = [] {
  qn::shared::setLoginDialog(loginDialog);
  return true;
}();

}  // namespace

namespace {

// The login dialog (336) with its answers; computer the name shown, or, with typedComputer, the
// text the user may change (the known computers offered). 1 when confirmed, 0 when cancelled or
// when the dialog cannot be made (the password is never filled in then).
int runLoginDialog(QWidget* owner, std::string* computer, bool typedComputer, std::string* user,
                   std::string* password, std::string* group) {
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
    if (typedComputer) {
      computers->setEditable(true);
      comLockServers(1);
      for (_SComputer* c = comGetFirstServer(); c; c = comGetNextServer(c))
        if (!c->name.empty()) computers->addItem(QString::fromStdString(c->name));
      comLockServers(0);
      computers->setCurrentText(QString::fromStdString(*computer));
    } else {
      computers->addItem(QString::fromStdString(*computer));
      computers->setEnabled(false);  // the computer is the caller's choice
    }
  }
  if (QWidget* browse = dlg.control(kBrowse)) browse->hide();
  const u32 first = typedComputer && computer->empty() ? kComputer
                    : user->empty()                    ? kUser
                                                       : kPassword;
  if (QWidget* w = dlg.control(first)) w->setFocus();
  if (dlg.DoModal() != 1) return 0;
  *user = dlg.text(kUser);
  *password = dlg.text(kPassword);
  if (auto* groups = dlg.control<QComboBox>(kGroup)) *group = groups->currentText().toStdString();
  if (auto* computers = dlg.control<QComboBox>(kComputer); computers && typedComputer)
    *computer = computers->currentText().trimmed().toStdString();
  if (auto* edit = dlg.control<QLineEdit>(kPassword)) edit->clear();
  return 1;
}

// A known computer's address by its name, or a dotted address; false for anything else.
bool computerAddress(const std::string& text, u32* address) {
  if (const _SComputer* known = comFindServerDNS(text.c_str()); known && known->address != 0) {
    *address = known->address;
    return true;
  }
  return wsString2IPAddress(text.c_str(), address) && *address != 0;
}

}  // namespace

QN_API int comLoginDialog(QWidget* owner, const char* computer, std::string* user,
                          std::string* password, std::string* group) {
  if (user == nullptr || password == nullptr || group == nullptr) return 0;
  std::string shown = computer ? computer : "";
  return runLoginDialog(owner, &shown, false, user, password, group);
}

QN_API u32 comFarIdentify(u32* address, std::string* user, std::string* group,
                          std::string* password, QWidget* owner) {
  if (address == nullptr || user == nullptr || group == nullptr || password == nullptr)
    return plat::kErrInvalidParameter;
  std::string computer;
  for (;;) {
    if (runLoginDialog(owner, &computer, true, user, password, group) == 0)
      return ERROR_QN_CANCELLED;
    if (computerAddress(computer, address)) return 0;
    wipe(*password);
    InfoWindow(kAddressNotValid, owner, computer.c_str());
  }
}

QN_API bool comLoginRefused(QWidget* owner, const char* computer) {
  return Confirm(kLoginRefused, owner, computer ? computer : "") == 6;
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
