// The UI manager's services beyond the layouts: the help module and its notices, the help of the
// current page, and the deletion of a task.
#include <QApplication>
#include <QMenuBar>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "client/sync/client_text.h"
#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/uikit/item_tree.h"
#include "platform/ui/window_message.h"
#include "platform/win/module.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "ui/console/batch/batch_run.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/results/found_files.h"
#include "ui/console/results/result_list_view.h"
#include "ui/console/server/console_task.h"
#include "ui/console/ui_messages.h"

using namespace qn::console;

namespace {

// OnHelpNotice uses this pair both to add the entries and, on notice 15, to disable some of them,
// so the two calls must name the same popup.
constexpr u32 kHelpPopupMenu = 28, kHelpPopup = 9;
// DeleteTask's answer when its first question is not answered with 6; turning down the second
// question, about found files, gives ERROR_QN_CANCELLED instead.
constexpr u32 kDeclined = 5;

// The navigation items the help window's menu gets, each above the ones before it.
struct HelpItem {
  // A command of 0xFFFFFFFF marks the entry that goes in without a text; OnHelpNotice tests
  // command alone, not bit or text. The other entries each have a different single bit.
  u32 command, bit, text;
};
constexpr HelpItem kHelpItems[] = {
    {32924, 0x20000000, 33078}, {32923, 0x40000000, 33077}, {32922, 0x80000000, 33076},
    {0xFFFFFFFF, 0, 0},         {32885, 0x10000000, 33074}, {32930, 0x10, 33079},
    {32890, 0x4, 33073},        {32891, 0x8, 33072},        {32889, 0x2, 33070},
    {32887, 0x1, 33071},
};

}  // namespace

CConsoleUI::CConsoleUI(QWidget* mainWindow, QWidget* clientArea) : clientArea_(clientArea) {
  SetMainWindow(mainWindow);
}

// DestroyFlowHelp calls into the help module, so it has to run before help_ is reset.
CConsoleUI::~CConsoleUI() {
  releaseCurrentItem();
  DestroyFlowHelp();
  help_.reset();
  delete tabCtrl_.data();
  delete mainMenu_.data();
}

// Returns 0 at once when the module is already held, so callers may ask before every use;
// otherwise the code comes from Load.
u32 CConsoleUI::LoadHelpModule() {
  if (help_) return 0;
  u32 rc = 0;
  help_ = HelpModule::Load(HelpModule::kAllEntries, &rc);
  return rc;
}

// Registered as a plain callback without an object, so it finds the UI through consoleUI() and
// drops a notice that comes while there is none. What value holds depends on code: a menu pointer
// for 10, a command for 12, a set of bits for 15.
void CConsoleUI::OnHelpNotice(u32 code, std::uintptr_t value) {
  CConsoleUI* ui = consoleUI();
  if (ui == nullptr) return;
  switch (code) {
    case 10: {
      auto* menu = reinterpret_cast<CQuarn32Menu*>(value);
      // Stored before the null test, so a notice 10 without a menu also clears the old pointer.
      // Notice 11 clears it too, and notice 15 then does nothing.
      ui->helpMenu_ = menu;
      if (menu == nullptr) break;
      for (const HelpItem& item : kHelpItems) {
        if (item.command == 0xFFFFFFFF) {
          menu->AddItem(kHelpPopupMenu, 0xFFFFFFFF, 0xFFFFFFFF, kHelpPopup, -1);
        } else {
          menu->AddItem(kHelpPopupMenu, item.bit, item.command, kHelpPopup,
                        static_cast<i32>(item.text));
        }
      }
      break;
    }
    case 11:
      ui->helpMenu_ = nullptr;
      break;
    case 12:
      if (ui->helpWindow_)
        plat::ui::sendWindowMessage(ui->helpWindow_, WM_COMMAND, value,
                                    reinterpret_cast<plat::ui::LPARAM>(ui->MainWindow()));
      break;
    case 15:
      if (ui->helpMenu_ != nullptr)
        ui->helpMenu_->Disable(kHelpPopupMenu, kHelpPopup, static_cast<u32>(value));
      break;
    default:
      break;
  }
}

// Gives null when the module does not load or makes no frame, and leaves both help members as they
// were. On success the two are set together: helpFrame_ is what the module's entries take,
// helpWindow_ is the same object as a widget.
QWidget* CConsoleUI::CreateHelpWindow(QWidget* owner) {
  if (LoadHelpModule() != 0) return nullptr;
  void* frame = help_->createHelp(owner);
  if (frame == nullptr) return nullptr;
  help_->setHelpCallback(frame, &CConsoleUI::OnHelpNotice);
  // The module's frame is its window.
  auto* window = static_cast<QWidget*>(frame);
  SetHelpFrame(frame);
  SetHelpWindow(window);
  return window;
}

// Clears the pointer whether or not the module was called, so a second call does nothing and the
// next ShowHelp makes a new pane.
void CConsoleUI::DestroyFlowHelp() {
  if (help_ && flowHelp_ != nullptr) help_->destroyFlowHelp(flowHelp_);
  flowHelp_ = nullptr;
}

void CConsoleUI::DestroyHelpWindow() {
  // A pane left over would hold no help window and take the place of a new one.
  DestroyFlowHelp();
  if (help_ && helpFrame_ != nullptr) help_->destroyHelp(helpFrame_);
  helpFrame_ = nullptr;
  helpWindow_ = nullptr;
}

// The entry is tested as well as the module; if either is absent the call has no effect.
void CConsoleUI::SetHelpResources(const void* module) {
  if (help_ && help_->setResourceHandle) help_->setResourceHandle(module);
}

// A code of 0xFFFFFFFF asks for the help of the current page and ignores value; any other code
// goes to the module together with value. With UI_HELP_IN_TAB the help window itself shows the
// answer, otherwise a flow pane does, made on first use.
void CConsoleUI::ShowHelp(u32 code, std::uintptr_t value) {
  if (!helpWindow_ || helpFrame_ == nullptr || !help_) {
    ErrorMessage(MB_QN_ERROR, plat::getLastError(), 22274, nullptr);
    return;
  }
  CTabItem* current = tabCtrl_ ? tabCtrl_->CurrentItem() : nullptr;
  // With tabs the id belongs to the current tab, or is 0 when no tab is current; without tabs the
  // UI's own helpId_ counts.
  const u32 pageHelp = (uiFlags_ & UI_HAS_TABS) ? (current ? current->helpId : 0) : helpId_;
  if (uiFlags_ & UI_HELP_IN_TAB) {
    CTabItem* page = tabCtrl_ ? tabCtrl_->ItemOf(helpWindow_) : nullptr;
    // A help page still inside the tabs is moved out into a window of its own; one that already
    // has its window is only brought to the front.
    if (page != nullptr && !page->pageWindow) {
      i32 words[4];
      Rect r;
      plat::HKEY key = 0;
      bool stored = false;
      if (plat::regOpenKey(plat::kHKeyCurrentUser, "Software\\Orlex Software\\Quarn32\\3.0",
                           &key) == 0) {
        u32 type = 0, size = sizeof words;
        // The stored place counts only when it is exactly four 32-bit words, 16 bytes; a shorter
        // value would leave part of words unset.
        stored =
            plat::regQueryValue(key, "FlowHelp", &type, words, &size) == 0 && size == sizeof words;
        plat::regCloseKey(key);
      }
      if (stored) {
        r = {words[0], words[1], words[2], words[3]};
      } else {
        // The upper right quarter of the desktop.
        const Desktop d = CMainTabCtrl::desktop();
        // These are edges, not a width and height. A desktop at 0,0 of 1920 x 1080 gives left 959,
        // top 0, right 1919, bottom 539.
        r = {d.x + (d.width - 1) / 2, d.y, d.x + d.width - 1, d.y + (d.height - 1) / 2};
      }
      DetachTab(page, &r);
    } else if (page != nullptr) {
      page->pageWindow->raise();
      page->pageWindow->activateWindow();
    }
    if (code == 0xFFFFFFFFu) {
      help_->showMessage(helpFrame_, 1, pageHelp);
    } else {
      help_->showMessage(helpFrame_, code, value);
    }
    return;
  }
  // A pane that is already open is reused. When the page has no help id, the new pane is asked for
  // with 0xFFFFFFFF in place of 0.
  if (flowHelp_ == nullptr)
    flowHelp_ = help_->showFlowHelp(helpFrame_, pageHelp ? pageHelp : 0xFFFFFFFFu, MainWindow());
  if (flowHelp_ == nullptr) return;
  void* frame = help_->helpFromFlow(flowHelp_);
  if (frame == nullptr) return;
  if (code == 0xFFFFFFFFu) {
    help_->showHelp(frame, pageHelp);
  } else {
    help_->showMessage(frame, code, value);
  }
}

namespace {

// The entries point into the loaded module, so they are kept together with it and may be called
// only while this object lives.
struct ResidentModule {
  plat::Module module;
  u32 (*start)(const char*, u32, u32*) = nullptr;
  i32 (*setRefreshRate)(u32) = nullptr;
  i32 (*showControlDialog)() = nullptr;
  u32 (*stop)() = nullptr;
};

// Qnrx32 with all four entries from the program folder, or null.
std::unique_ptr<ResidentModule> loadResidentModule() {
  auto m = std::make_unique<ResidentModule>();
  m->module = plat::Module((std::filesystem::path(orxGetROFolder()) / "Qnrx32.so").string());
  if (!m->module.loaded()) return nullptr;
  m->start = reinterpret_cast<decltype(m->start)>(m->module.symbol("QnrxStart"));
  m->setRefreshRate =
      reinterpret_cast<decltype(m->setRefreshRate)>(m->module.symbol("QnrxSetDataRefreshRate"));
  m->showControlDialog =
      reinterpret_cast<decltype(m->showControlDialog)>(m->module.symbol("QnrxShowControlDialog"));
  m->stop = reinterpret_cast<decltype(m->stop)>(m->module.symbol("QnrxStop"));
  // One missing entry rejects the whole module, so callers use all four without testing them.
  if (!m->start || !m->setRefreshRate || !m->showControlDialog || !m->stop) return nullptr;
  return m;
}

}  // namespace

bool CConsoleUI::ResidentMonitorAvailable() {
  // Asked at every menu update: the answer is kept for the program folder it was found in.
  static std::mutex lock;
  // A false answer is kept as well: a module put into the same folder later is not noticed while
  // the program runs. The lock is held during the load, so two threads do not probe at the same
  // time.
  static std::optional<std::pair<std::string, bool>> known;
  const std::string folder = orxGetROFolder();
  std::lock_guard<std::mutex> hold(lock);
  if (!known || known->first != folder) known.emplace(folder, loadResidentModule() != nullptr);
  return known->second;
}

// Runs the monitor from start to stop in one call and returns after its dialog has closed. A
// negative result is shown and returned; zero and positive results both come back as 0.
u32 CConsoleUI::ControlResidentMonitor(const std::string& computer, u32 session) {
  std::unique_ptr<ResidentModule> m = loadResidentModule();
  if (!m) return ERROR_QN_NO_RESIDENT_MODULE;
  u32 handle = 0;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The unsigned result is read as signed, so a set top bit means failure: 0x80000001 fails, 1
  // goes on.
  i32 rc = static_cast<i32>(m->start(computer.c_str(), session, &handle));
  QApplication::restoreOverrideCursor();
  if (rc < 0) {
    ErrorMessage(MB_QN_ERROR, static_cast<u32>(rc), 22034, computer.c_str());
    return static_cast<u32>(rc);
  }
  m->setRefreshRate(500);
  // The console is disabled only while the dialog is up, and enabled again before an error message
  // can appear.
  EnableUI(false);
  rc = m->showControlDialog();
  EnableUI(true);
  if (rc < 0) ErrorMessage(MB_QN_ERROR, static_cast<u32>(rc), 22034, computer.c_str());
  // Reached when the dialog failed too: once start has succeeded, the refresh is set to 0 and the
  // module stopped on every path.
  m->setRefreshRate(0);
  m->stop();
  return rc < 0 ? static_cast<u32>(rc) : 0;
}

u32 CConsoleUI::DeleteServerTask(u32 session, u32 task) { return sclDeleteTask(session, task); }

// Each check can end the deletion before anything is changed: running task, veto on a local one,
// first question, then a second question if a console task holds found files.
u32 CConsoleUI::DeleteTask(CTask* task) {
  if (task == nullptr || task->Record() == nullptr) return plat::kErrInvalidParameter;
  _STask* record = task->Record();
  // Everything needed later is copied under the lock, because the questions below can stay open
  // for long and the lock must not be held meanwhile. It is given up before the servers' lock is
  // taken, so the two are not held together here.
  comLockTasks(1);
  const bool running = (record->flags & TASKREC_RUNNING) != 0;
  const u32 session = record->session, handle = record->task;
  const std::string taskName = record->name;
  _SComputer* computer = record->computer;
  comLockTasks(0);
  // A running task is refused with a reason, not with a bare 0 that reads as success.
  if (running) return ERROR_QN_TASK_RUNNING;
  const std::string name = task->CreateShowableName();
  // The simple console's resident task is this computer's; the library may veto its deletion.
  comLockServers(1);
  const bool local = computer && (computer->flags & COMPUTER_LOCAL);
  comLockServers(0);
  if (local) {
    const u32 veto = comCheckSimpleResTask(taskName.c_str(), MainWindow());
    if (veto != 0) return veto;
  }
  if (Confirm(0, name.c_str()) != 6) return kDeclined;
  auto* console = dynamic_cast<CConsoleTask*>(task);
  if (console != nullptr && console->foundCount != 0 && Confirm(2, name.c_str()) != 6)
    return ERROR_QN_CANCELLED;
  // Stands after the last question, so a deletion that the user turns down leaves the results in
  // place.
  if (console != nullptr) console->ReleaseResults(false);
  const u32 rc = DeleteServerTask(session, handle);
  if (rc != 0) ErrorMessage(MB_QN_ERROR, rc, 22234, name.c_str());
  return rc;
}

u32 CConsoleUI::BatchWorker(const std::string& file, const std::atomic<bool>& cancel) {
  return qn::console::RunResultsBatch(file, cancel);
}

// The answer is 0 in every case; it says nothing about how the host dealt with the items.
u32 CConsoleUI::ProcessResults(const FoundItemArray& items, u32 kind, u32 action, ItemMaker maker,
                               std::uintptr_t value) {
  console::resultViewsHost().processResults(items, kind, action, MainWindow(),
                                            &CFoundFiles::CollectFolder, maker, value);
  return 0;
}

u32 CConsoleUI::ProcessOperation(const ProcessOperationRequest& request) {
  return console::resultViewsHost().processOperation(request);
}

bool CConsoleUI::AskDisketteType(int* drive, int* kind) {
  return comAskForDisketteType(MainWindow(), drive, kind);
}

u32 CConsoleUI::RepairFloppyBoot(u32 session, char drive, u32 kind, const std::string& text1,
                                 const std::string& text2) {
  return sclRepairFloppyBoot(session, drive, kind, text1.c_str(), text2.c_str());
}

u32 CConsoleUI::RepairDisketteBoot(u32 session) {
  int drive = 0, kind = 0;
  // Only drives 0 and 1 are accepted, and any other number ends like a cancelled dialog. Drive 1
  // becomes the letter B and the name "B:".
  if (!AskDisketteType(&drive, &kind) || drive < 0 || drive > 1) return ERROR_QN_CANCELLED;
  const char letter = static_cast<char>('A' + drive);
  const std::string name = std::string(1, letter) + ":";
  if (Confirm(21, name.c_str()) != 6) return ERROR_QN_CANCELLED;
  const u32 rc = RepairFloppyBoot(session, letter, static_cast<u32>(kind),
                                  qn::languageString(21785), qn::languageString(21786));
  if (rc != 0) ErrorMessage(MB_QN_ERROR, rc, 22022, name.c_str());
  return rc;
}

u32 CConsoleUI::ResetSettings() {
  return g_pConfigData != nullptr ? g_pConfigData->FactorySettings() : plat::kErrNotReady;
}

u32 CConsoleUI::FactorySettings() {
  if (Confirm(16, nullptr) != 6) return ERROR_QN_CANCELLED;
  // On failure the present UI stays as it is; it is torn down only once the settings have been
  // reset.
  if (const u32 rc = ResetSettings()) return rc;
  // The stored kind may have changed with the settings: it is read again and built.
  DestroyUI(true);
  BuildUI();
  return 0;
}
