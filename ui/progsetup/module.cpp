// The module's exports: its use-counted start, its resources, and cfpDoConfig, which opens the
// settings dialog (or an account dialog) and tells the clients of what changed.
#include <QApplication>
#include <QWidget>

#include "client/link/qnlink.h"
#include "client/sync/qnsynclink.h"
#include "core/server_cfg.h"
#include "core/system_info.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/res/locale.h"
#include "platform/res/resource_module.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "ui/progsetup/accounts.h"
#include "ui/progsetup/config_page.h"
#include "ui/progsetup/prog_module.h"
#include "ui/progsetup/qnprogsetup.h"
#include "ui/schedule/scheduled_scans.h"

namespace progsetup {

namespace {

// Shared by the exports below. The chain is given images of modules held elsewhere, so it is
// cleared before those modules are released.
struct ModuleState {
  u32 useCount = 0;
  plat::ResourceModule* settingsTexts = nullptr;  // QnLangCfg
  plat::ui::ResourceChain chain;
};

ModuleState& state() {
  static ModuleState s;
  return s;
}

// The server pointer is never followed here: it carries a session number, and null becomes 0,
// meaning no server.
u32 sessionOf(void* server) { return static_cast<u32>(reinterpret_cast<uintptr_t>(server)); }

// Runs the settings dialog under the editing lock; the object is saved and unlocked whatever the
// outcome. False when the lock was refused (already shown).
bool runLocked(void* server, int startRow, QWidget* owner, u32 flags, bool* ok, u32* changes) {
  if (!g_pConfigData->LockEdit(owner)) {
    ErrorMessage(MB_QN_NOTICE, 5, 22132, owner, nullptr, -1);
    return false;
  }
  {
    // The inner block destroys the dialog before the settings are saved and unlocked. finishPages
    // has to come before changeCount is read, because the count comes from saving the pages.
    ConfigDlg dlg(server, startRow, nullptr, owner, flags);
    if (dlg.setUp(connectionOf(server), tcpipUp()) == 0) {
      *ok = dlg.exec() == QDialog::Accepted;
    } else {
      *ok = false;
    }
    dlg.finishPages();
    *changes = dlg.changeCount();
  }
  g_pConfigData->Save();
  g_pConfigData->UnlockEdit();
  return true;
}

// Touches only the administrator bit: mode 2 becomes 3 with rights, and 3 goes back to 2 without,
// so the three-state bit survives.
void setAdministrator(CConfigInfo& c, bool administrator) {
  const u32 mode = configMode(&c);
  setConfigMode(&c, administrator ? mode | kModeAdministrator : mode & ~kModeAdministrator);
}

}  // namespace

plat::ui::ResourceChain& moduleChain() { return state().chain; }

// Copies what the dialog needs while the server list is locked, so no caller holds a connection
// pointer afterwards. Without a session or a matching connection the defaults stay: not existing
// and no administrator.
ConnectionView connectionOf(void* server) {
  ConnectionView v;
  const u32 session = sessionOf(server);
  if (!session) return v;
  comLockServers(1);
  if (_SComputer* c = comGetFirstServer() ? comFindServerConn(session) : nullptr) {
    v.exists = true;
    // A connection with an address shows its name; one without shows its DNS name, or the name
    // again if that is empty.
    v.displayName = c->address ? c->name : (c->dnsName.empty() ? c->name : c->dnsName);
    v.administrator = (c->accountFlags & 0x1) != 0;
  }
  comLockServers(0);
  return v;
}

// A configuration that is not there yet counts as the network being down.
bool tcpipUp() { return globalServerCfg && (globalServerCfg->dwFlags & SrvFlag::TCPIPInitialized) != 0; }

// With a server the notice goes out through its session; without one it is added to the local
// messages.
void sendConfigChanged(void* server, u32 subCode, u32 language) {
  MessageBody body =
      configChangedBody(subCode, qnscfgGetComputerID(0, aGetNetDomain(), aGetComputer()), language);
  if (server)
    clnDistributeMessage(sessionOf(server), body.bytes);
  else
    sclAddMessage(body.bytes);
}

}  // namespace progsetup

using namespace progsetup;

// Only the first use loads anything. Each failing step releases what the earlier ones acquired,
// and the count rises only on success, so a failed call needs no cfpFreeLibrary.
QN_API u32 cfpInitLibrary() {
  ModuleState& s = state();
  if (s.useCount == 0) {
    if (u32 r = sclInitLibrary(true)) return r;
    if (u32 r = comInitLibrary()) {
      sclFreeLibrary();
      return r;
    }
    plat::setRuntimeLocale(sclGetLanguage());
    const plat::ResourceModule* language = sclGetLanguageModule();
    s.chain.setPrimary(language ? &language->image() : nullptr);
    s.settingsTexts = sclLoadPrivateResources("%s/QnLangCfg.so");
    if (!s.settingsTexts) {
      // The error is fetched before the clean-up calls, which could overwrite it.
      const u32 e = plat::getLastError();
      s.chain.clear();
      comFreeLibrary();
      sclFreeLibrary();
      return e ? e : plat::kErrFileNotFound;
    }
    s.chain.join(&s.settingsTexts->image());
  }
  ++s.useCount;
  return 0;
}

// Only the last release tears down, in the reverse order of the start. An extra call returns 0 and
// leaves the count at zero.
QN_API u32 cfpFreeLibrary() {
  ModuleState& s = state();
  if (s.useCount == 0) return 0;
  if (--s.useCount > 0) return 0;
  s.chain.clear();
  if (s.settingsTexts) sclFreePrivateResources(s.settingsTexts);
  s.settingsTexts = nullptr;
  comFreeLibrary();
  return sclFreeLibrary();
}

QN_API void cfpSetResourceHandle(const plat::ResourceModule* languageModule) {
  state().chain.setPrimary(languageModule ? &languageModule->image() : nullptr);
}

QN_API u32 cfpDoConfig(ConfigRequest* request) {
  if (!request || !g_pConfigData) return ERROR_QN_CANCELLED;
  // Makes this module's chain the current one for the call, since pages take their titles from
  // currentChain.
  plat::ui::ChainScope scope(state().chain);
  // Kept for the comparison at the end, which is how a language saved by a page is noticed.
  const u32 languageBefore = sclGetLanguage();
  auto* owner = static_cast<QWidget*>(request->owner);
  void* server = request->server;
  u32 changes = 0;
  switch (request->kind) {
    case CFP_KIND_SETTINGS:
    case CFP_KIND_RESIDENT:
    case CFP_KIND_FROM_TOP:
    case CFP_KIND_SIMPLE: {
      const int startRow = request->kind == CFP_KIND_RESIDENT   ? 20
                           : request->kind == CFP_KIND_FROM_TOP ? 8
                           : request->kind == CFP_KIND_SIMPLE   ? 22
                                                                : 0;
      // The rights come from the connection, so without a server the administrator bit is cleared.
      setAdministrator(*g_pConfigData, connectionOf(server).administrator);
      bool ok = false;
      // A refused lock or a cancelled dialog leaves here, before the notice is considered.
      if (!runLocked(server, startRow, owner, 0, &ok, &changes) || !ok) return ERROR_QN_CANCELLED;
      break;
    }
    case CFP_KIND_SERVER_COPY: {
      // The wait cursor covers making the copy and the dialog object, and is taken off before the
      // dialog runs.
      QApplication::setOverrideCursor(Qt::WaitCursor);
      CConfigInfo copy(server);
      const ConnectionView connection = connectionOf(server);
      setAdministrator(copy, connection.administrator);
      {
        ConfigDlg dlg(server, 0, &copy, owner, 0);
        QApplication::restoreOverrideCursor();
        if (dlg.setUp(connection, tcpipUp()) == 0) dlg.exec();
      }
      return ERROR_QN_CANCELLED;
    }
    case CFP_KIND_PASSWORD: {
      // The fields are copied under the lock. After the unlock c is only compared with null and
      // must not be followed, as the connection may be gone.
      comLockServers(1);
      _SComputer* c = server ? comFindServerConn(sessionOf(server)) : nullptr;
      const bool anonymous = c && strcasecmp(c->user.c_str(), "Anonymous") == 0;
      const u32 address = c ? c->address : 0;
      const std::string user = c ? c->user : std::string(), group = c ? c->group : std::string();
      comLockServers(0);
      if (!c) {
        ErrorMessage(MB_QN_ERROR, RC_ACCESS_DENIED, 22146, owner, nullptr, -1);
      } else if (anonymous) {
        ErrorMessage(MB_QN_ERROR, RC_ACCESS_DENIED, 22154, owner, nullptr, -1);
      } else {
        ConnPasswordDlg dlg(sessionOf(server), address, user, group, owner);
        dlg.DoModal();
      }
      break;
    }
    case CFP_KIND_SCHEDULE:
      ScheduledScansDialog(owner);
      break;
    case CFP_KIND_ACCOUNTS:
      // The null test comes first, so a request without a server is refused without a look at the
      // connections.
      if (!server || !connectionOf(server).administrator) {
        ErrorMessage(MB_QN_ERROR, RC_ACCESS_DENIED, 22151, owner, nullptr, -1);
      } else {
        UsersDlg dlg(sessionOf(server), tcpipUp() ? connectionOf(server).displayName : "",
                     tcpipUp(), owner);
        dlg.DoModal();
      }
      break;
    default:
      break;
  }
  u32 subCode = 0;
  const u32 languageAfter = sclGetLanguage();
  // The password, schedule and accounts cases leave changes at 0, so after them only a different
  // language can cause a notice.
  if (noticeFor(languageBefore, languageAfter, changes, &subCode))
    sendConfigChanged(server, subCode, languageAfter);
  return 0;
}

// Edits a settings object built on the caller's read and write functions, so both are required.
// The global object is neither locked nor saved, and no notice is sent from here.
QN_API u32 cfpDoConfigEntr(ConfigRequest* request) {
  if (!request || !request->readProfile || !request->writeProfile) return ERROR_QN_CANCELLED;
  plat::ui::ChainScope scope(state().chain);
  CConfigInfo copy(request->server, request->readProfile, request->writeProfile);
  const ConnectionView connection = connectionOf(request->server);
  setAdministrator(copy, connection.administrator);
  ConfigDlg dlg(request->server, 0, &copy, static_cast<QWidget*>(request->owner), 0);
  bool ok = false;
  if (dlg.setUp(connection, tcpipUp()) == 0) ok = dlg.exec() == QDialog::Accepted;
  dlg.finishPages();
  return ok ? 0 : ERROR_QN_CANCELLED;
}

// The caller states the rights instead of the connection: the flags are 0x1001 with them and
// 0x1000 without. The outcome is not reported, so 0 comes back even when the lock was refused.
QN_API u32 cfpDoConfigRes(void* server, int administrator, void* owner) {
  if (!g_pConfigData) return 0;
  plat::ui::ChainScope scope(state().chain);
  bool ok = false;
  u32 changes = 0;
  runLocked(server, 20, static_cast<QWidget*>(owner),
            kDlgRightsGiven | (administrator ? kDlgAdministrator : 0), &ok, &changes);
  return 0;
}
