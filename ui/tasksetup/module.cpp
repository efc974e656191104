// The module's exports: its use-counted start, its resources, and cftDoConfig, which opens a
// task, shows it in the style the user chose and saves it.
#include "platform/win/module.h"

#include <QApplication>
#include <QWidget>
#include <ctime>
#include <memory>

#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "outside/shared/clog.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "ui/common/forms_services.h"
#include "ui/tasksetup/qntasksetup.h"
#include "ui/tasksetup/task_dialogs.h"
#include "ui/tasksetup/page_server.h"
#include "ui/tasksetup/task_module.h"
#include "ui/tasksetup/task_pages.h"

namespace tasksetup {

namespace {

// The state shared by the exports. The first cftInitLibrary fills it and the last cftFreeLibrary
// empties it.
struct ModuleState {
  u32 useCount = 0;
  // Loaded by cftInitLibrary and given back in cftFreeLibrary. The chain holds a pointer to its
  // image, so the chain must be cleared before this is freed.
  plat::ResourceModule* settingsTexts = nullptr;  // QnLangCfg
  std::unique_ptr<CLog> log;
  plat::ui::ResourceChain chain;
};

ModuleState& state() {
  static ModuleState s;
  return s;
}

// A null module takes the primary image out of the chain.
void setLanguageModule(const plat::ResourceModule* module) {
  state().chain.setPrimary(module ? &module->image() : nullptr);
}

// The task calls of the client library and the program's lists in QnShared.
class ModuleHost : public TaskHost {
 public:
  u32 getProperty(u32 session, u32 task, const std::string& name, std::string* value) override {
    char buf[390] = {};
    u32 size = sizeof buf;
    // The value is emptied on failure, and strnlen keeps the copy inside the buffer even if no
    // terminator was written.
    u32 r = sclGetProperty(session, task, name.c_str(), buf, &size);
    *value = r ? std::string() : std::string(buf, strnlen(buf, sizeof buf));
    return r;
  }
  u32 setProperty(u32 session, u32 task, const std::string& name,
                  const std::string& value) override {
    return sclSetProperty(session, task, name.c_str(), value.c_str());
  }
  u32 delProperty(u32 session, u32 task, const std::string& name, u32 flags) override {
    return sclDelProperty(session, task, name.c_str(), flags);
  }
  u32 newTask(u32 session, u32 flags, u32* error) override {
    u32 task = sclNewTask(session, flags);
    // *error is written just when no task was made, so callers must look at the returned task
    // first.
    if (!task) *error = plat::getLastError();
    return task;
  }
  u32 lockTask(u32 session, u32 task, u32 lock, u32 rightsFlag) override {
    return sclLockTask(session, task, lock, rightsFlag);
  }
  u32 setTaskOwnerShip(u32 session, u32 task, const std::string& owner,
                       const std::string& group) override {
    return sclSetTaskOwnerShip(session, task, owner.c_str(), group.c_str());
  }
  u32 deleteTask(u32 session, u32 task) override { return sclDeleteTask(session, task); }
  std::string defaultMoveFolder() override {
    // Zeroed, so a call that writes nothing gives an empty folder.
    char buf[260] = {};
    sclObtainDefaultMoveFolder(buf, sizeof buf);
    return buf;
  }
  bool connection(u32 session, ConnectionInfo* out) override {
    // The record belongs to the client library's list, so its names are copied while the lock is
    // held. After the unlock the pointer is just compared with null.
    comLockServers(1);
    _SComputer* c = comGetFirstServer() ? comFindServerConn(session) : nullptr;
    if (c) {
      out->computer = c->name;
      out->user = c->user;
      out->group = c->group;
    }
    comLockServers(0);
    if (!c) return false;
    // Only an administrator may count the accounts: the server itself answers the question.
    u32 count = 0;
    out->administrator = sclSecurityGetSize(session, &count) == 0;
    // The login's own rights are not known here: a user may try to make an ordinary task (the
    // server decides), but neither makes special tasks nor hands out tasks.
    out->flags = 0x10;
    out->rights = 0x1;
    return true;
  }
  std::vector<TaskEntry> tasks() override {
    std::vector<TaskEntry> list;
    // The entries are copied under the lock; the record pointer in each serves as a key for
    // describe, which looks it up again.
    comLockTasks(1);
    for (_STask* t = comGetFirstTask(); t; t = comGetNextTask(t))
      list.push_back({t, t->task, t->session, t->name});
    comLockTasks(0);
    return list;
  }
  bool describe(_STask* record, TaskEntry* out) override {
    bool found = false;
    comLockTasks(1);
    // Compares addresses and reads a record after finding it in the list, so a pointer to a task
    // that has gone gives false instead of a read of freed memory.
    for (_STask* t = comGetFirstTask(); t && !found; t = comGetNextTask(t)) {
      if (t == record) {
        *out = {t, t->task, t->session, t->name};
        found = true;
      }
    }
    comLockTasks(0);
    return found;
  }
  u32 checkSimpleResTask(const std::string& name, void* owner) override {
    // Bound by name: a QnShared without the check vetoes nothing.
    std::string path = orxGetROFolder();
    if (!path.empty() && path.back() != '/') path += '/';
    plat::Module shared(path + "QnShared.so");
    auto fn = reinterpret_cast<u32 (*)(const char*, void*)>(shared.symbol("comCheckSimpleResTask"));
    return fn ? fn(name.c_str(), owner) : 0;
  }
  void errorMessage(u32 flags, u32 code, u32 stringId, void* owner,
                    const std::string& text) override {
    ErrorMessage(flags, code, stringId, owner, text.c_str(), -1);
  }
  std::string string(u32 id) override { return plat::ui::currentChain().string(id); }
  void setWindowTitle(void* window, const std::string& title) override {
    // The window travels as void* and is cast back here, so callers must pass a QWidget pointer or
    // null.
    if (window) static_cast<QWidget*>(window)->setWindowTitle(QString::fromStdString(title));
  }
  u32 now() override { return static_cast<u32>(std::time(nullptr)); }
  u32 accountCount(u32 session) override {
    u32 count = 0;
    // A failed query counts as no accounts, so a loop over the accounts does nothing.
    return sclSecurityGetSize(session, &count) == 0 ? count : 0;
  }
  bool account(u32 session, u32 index, std::string* user, std::string* group) override {
    // User name at byte 20 and group name at byte 52, each within its 32 bytes.
    u8 record[228] = {};
    if (sclSecurityGetObject(session, index, record) != 0) return false;
    // A name that fills all 32 bytes has no terminator, so strnlen bounds the copy. The user name
    // covers bytes 20 to 51 and the group name 52 to 83.
    const char* text = reinterpret_cast<const char*>(record);
    user->assign(text + 20, strnlen(text + 20, 32));
    group->assign(text + 52, strnlen(text + 52, 32));
    return true;
  }
};

}  // namespace

u32 moduleUseCount() { return state().useCount; }

plat::ui::ResourceChain& moduleChain() { return state().chain; }

}  // namespace tasksetup

using namespace tasksetup;

// The first use starts the client library and then QnShared, and later uses just raise the count.
// If the second start fails, the first is undone, so a failed call leaves no use to give back.
QN_API u32 cftInitLibrary() {
  ModuleState& s = state();
  // A static initialiser runs once per process, so the pages are not registered again when the
  // module is freed and started anew.
  static const bool registered = (RegisterTaskPages(), registerScanPages(), true);
  (void)registered;
  if (s.useCount == 0) {
    if (u32 r = sclInitLibrary(true)) return r;
    if (u32 r = comInitLibrary()) {
      sclFreeLibrary();
      return r;
    }
    setLanguageModule(sclGetLanguageModule());
    s.settingsTexts = sclLoadPrivateResources("%s/QnLangCfg.so");
    s.log = std::make_unique<CLog>("Quarn32");
    if (!s.settingsTexts) {
      // Fetched before the cleanup, whose own calls could replace the last error.
      u32 e = plat::getLastError();
      // cftFreeLibrary does nothing at a count of 0. Setting it to 1 makes the call below go from
      // 1 to 0 and undo the whole start.
      s.useCount = 1;
      cftFreeLibrary();
      // If no error was recorded a fixed code is returned, so that the failure cannot be read as
      // 0, success.
      return e ? e : plat::kErrFileNotFound;
    }
    s.chain.join(&s.settingsTexts->image());
  }
  ++s.useCount;
  return 0;
}

QN_API u32 cftFreeLibrary() {
  ModuleState& s = state();
  // A surplus call returns here; without this test the unsigned count would wrap around to its
  // largest value.
  if (s.useCount == 0) return 0;
  if (--s.useCount > 0) return 0;
  qnui::FreeFormsLibrary();
  s.log.reset();
  // Cleared before the images it points to are freed, and the libraries then stop in the reverse
  // of their start order.
  s.chain.clear();
  if (s.settingsTexts) sclFreePrivateResources(s.settingsTexts);
  s.settingsTexts = nullptr;
  comFreeLibrary();
  return sclFreeLibrary();
}

// Replaces the language set by cftInitLibrary, whatever the use count. The chain gets a pointer to
// the module's image, so the module has to stay loaded while it is in use.
QN_API void cftSetResourceHandle(const plat::ResourceModule* languageModule) {
  setLanguageModule(languageModule);
}

QN_API u32 cftDoConfig(SConfigurationData* request) {
  // No exception may cross the exported boundary, so each becomes a code: lack of memory has its
  // own, and everything else is a general failure.
  try {
    if (!request) return plat::kErrInvalidParameter;
    if (request->session == 0) return plat::kErrAccessDenied;
    // Makes the module's chain the current one during the run, which is where ModuleHost::string
    // looks up its texts.
    plat::ui::ChainScope scope(state().chain);
    ModuleHost host;
    // The log pointer is null when the module has not been started.
    return runConfig(host, request, state().log.get());
  } catch (const std::bad_alloc&) {
    return plat::kErrNotEnoughMemory;
  } catch (...) {
    return plat::kErrGenFailure;
  }
}
