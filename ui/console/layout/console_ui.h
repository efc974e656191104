// CConsoleUI: the console's UI object (g_pUI). It builds the user interface of a UI kind from its
// layout table into the main window's client area (the main tab control with its pages, or one
// root frame), owns the main menu, keeps the window's place per kind, switches kinds, and offers
// the views the current item, pop-up menus and the current page. UI thread only, except where
// said.
#pragma once
#include <QMenuBar>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "outside/uikit/item_tree.h"
#include "outside/uikit/quarn32_menu.h"
#include "outside/uikit/user_int.h"
#include "protocol/result_codes.h"
#include "ui/common/help_module.h"
#include "ui/console/layout/main_tab_ctrl.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/forms/process_operation.h"
#include "ui/forms/results_job.h"

class CStatus;
struct TaskTreeItem;

// uiFlags bits.
inline constexpr u32 UI_KEY_OPEN = 0x1;
inline constexpr u32 UI_HAS_TABS = 0x2;
inline constexpr u32 UI_READY = 0x4;
inline constexpr u32 UI_TAB_WINDOW = 0x8;
inline constexpr u32 UI_HELP_IN_TAB = 0x10;
inline constexpr u32 UI_DISABLED = 0x20;

// The resident monitor's module or one of its entries is missing (the file's "not found").
inline constexpr u32 ERROR_QN_NO_RESIDENT_MODULE = 126;

class CConsoleUI : public CUserInt {
 public:
  // mainWindow: the main dialog (a QMainWindow gets the menu bar); clientArea: the part of it the
  // user interface fills.
  CConsoleUI(QWidget* mainWindow, QWidget* clientArea);
  ~CConsoleUI() override;

  QWidget* Create(LayoutStream& stream, QWidget* parent, CTask* task) override;
  ViewClass Create(LayoutStream& stream) override;
  void EnableUI(bool enable) override;

  // The stored kind ("_Simple30" is stored back as "_Enhanced30"), built. True when ready.
  bool BuildUI();
  bool CreateUI(const std::string& kind);
  void DestroyUI(bool saveViews);
  // Stores and builds another kind; 0, or 8 when the new user interface could not be built.
  // Never throws: it runs inside command handlers of the event loop.
  u32 SetUIKind(const std::string& kind);
  u32 GetUIKindCommand() const;
  // Marks the current kind and graphics mode in the view submenu of menu (null: the main menu).
  void UpdateViewMenu(QWidget* menu = nullptr);
  // Greys the engine shutdown command while the engine runs as a service.
  void UpdateServiceCommand(QWidget* menu = nullptr);

  plat::ui::LRESULT SendToCurrentView(u32 code, plat::ui::LPARAM value);
  // Asks window (a view's frame) to fill a pop-up for view and shows it at the cursor.
  void TrackPopup(QWidget* window, QWidget* view);
  // The pop-up of the current page's menu (or the layout's without tabs); null when empty.
  QMenu* CreatePopup(int menu, int popup, bool greyed);
  bool IsViewVisible(const QWidget* view) const;
  void ShowViewTab(const QWidget* view);
  void SelectTab(int index);
  void MoveTabArea(int dx, int dy);
  bool DetachTab(CTabItem* item, const qn::console::Rect* rect);
  // Deletes a value of the current UI kind.
  void DeleteUIValue(const char* name);

  // The selected explorer item (null: none); its description goes to the status bar, and the
  // views that follow the current item are told, of none too. Only while the user interface is
  // ready. The UI keeps a copy of the item's kind, object and extra word (a task with a reference
  // on its record), so the caller may free its record afterwards.
  void SetCurrentItem(const TaskTreeItem* item);
  // The console task of the current item with one more reference on its record; null otherwise.
  CTask* CurrentTask() const;
  const TaskTreeItem* CurrentItem() const { return hasCurrent_ ? &currentItem_ : nullptr; }
  // Whether the current item is the task (any thread).
  bool IsCurrentTask(const void* task) const {
    return task != nullptr && currentTask_.load() == task;
  }

  // The main window and the part of it the user interface fills, when they come after this
  // object; commands of the main menu go to target when one is set (else to the views).
  void SetClientArea(QWidget* area) { clientArea_ = area; }
  void SetCommandTarget(std::function<void(u32)> target) { commandTarget_ = std::move(target); }

  // The main window's status bar and help window, when it has them.
  void SetStatusBar(CStatus* status) { status_ = status; }
  CStatus* Status() const { return status_; }
  void SetHelpWindow(QWidget* help) { helpWindow_ = help; }

  u32 uiFlags() const { return uiFlags_; }
  const std::string& uiKind() const { return uiKind_; }
  QWidget* rootWindow() const { return rootWindow_; }
  QMenuBar* MainMenu() const { return mainMenu_; }
  CMainTabCtrl& tabCtrl() { return *tabCtrl_; }
  u32 helpId() const { return helpId_; }

  // QnAssist from the program folder, loaded on first use and kept until this object goes. 0;
  // ERROR_QN_NO_HELP_MODULE when it or one of its eleven entry points is missing (it is then
  // unloaded, and asked for again next time); else hlpInitLibrary's answer.
  u32 LoadHelpModule();
  // The help module's notices: 10 offers its navigation menu, 11 takes it back, 12 a command for
  // the help window, 15 greys the navigation items whose bits are set. Always 0.
  static void OnHelpNotice(u32 code, std::uintptr_t value);
  CQuarn32Menu* HelpMenu() const { return helpMenu_; }
  // The help of the current page (code -1) or a help message for the help window. The help
  // window's frame comes from the main window, which made it with the help module.
  void ShowHelp(u32 code, std::uintptr_t value);
  void SetHelpFrame(void* frame) { helpFrame_ = frame; }
  // QnAssist's help window over owner, made with the help module (loaded first); it becomes the
  // help window and frame. Null when the module or the window cannot be made.
  QWidget* CreateHelpWindow(QWidget* owner);
  void DestroyHelpWindow();
  // The flow-help pane, when shown, given up: its help window goes back to the main window,
  // hidden. The pane's close, taking the UI down and dropping the help window do it.
  void DestroyFlowHelp();
  // The help module's resources after a language change (when it is loaded).
  void SetHelpResources(const void* module);

  // Deletes a task after the user's confirmations: ERROR_QN_TASK_RUNNING while it runs, 5 when
  // the deletion is declined, ERROR_QN_CANCELLED when its unprocessed findings are to be kept;
  // else the server's answer (a failure is shown).
  u32 DeleteTask(CTask* task);

  // One results batch file, on a batch worker's thread (see batch_run.h): 0 or the failure.
  static u32 BatchWorker(const std::string& file, const std::atomic<bool>& cancel);

  // The resident monitor of a computer: Qnrx32 from the program folder with its four entries
  // (QnrxStart, QnrxSetDataRefreshRate, QnrxShowControlDialog, QnrxStop), loaded for the call.
  // Available tells the command's state: greyed when the module or an entry is missing.
  static bool ResidentMonitorAvailable();
  // 0; ERROR_QN_NO_RESIDENT_MODULE when unavailable; else the failing (negative) result, shown.
  u32 ControlResidentMonitor(const std::string& computer, u32 session);

  // The results dialog over found items, with the user interface disabled; its owner is the main
  // window and its folder collector the found-file store's. Always 0.
  u32 ProcessResults(const FoundItemArray& items, u32 kind, u32 action, ItemMaker maker,
                     std::uintptr_t value);
  // A results list printed, copied or saved, with the user interface disabled; its result.
  u32 ProcessOperation(const ProcessOperationRequest& request);
  // The boot sector of a diskette in this computer's drive, repaired by the server of session
  // after the user chose the drive and kind and confirmed: 0, ERROR_QN_CANCELLED, or the failure
  // (shown).
  u32 RepairDisketteBoot(u32 session);
  // After the user's yes, the settings go back to a new user's and the stored kind is built
  // again: 0, ERROR_QN_CANCELLED, or the failure of the reset.
  u32 FactorySettings();

  // The kind built when the settings object is missing (tests, and before the settings load).
  void SetDefaultKind(std::string kind) { defaultKind_ = std::move(kind); }

 private:
  void placeWindow();
  void purgeStaleTaskValues();
  void releaseCurrentItem();
  void onMenuCommand(u32 id);
  std::string storedKind();

  std::function<void(u32)> commandTarget_;
  u32 uiFlags_ = 0;
  std::string uiKind_, defaultKind_ = "_Enhanced30";
  QPointer<QWidget> clientArea_;
  QPointer<QWidget> rootWindow_;
  QPointer<QWidget> helpWindow_;
  QPointer<QMenuBar> mainMenu_;
  // The control that had the keyboard when a modal dialog disabled the UI; it gets it back.
  QPointer<QWidget> focusBeforeDisable_;
  std::unique_ptr<CQuarn32Menu> viewMenu_;
  CStatus* status_ = nullptr;
  TaskTreeItem currentItem_;
  bool hasCurrent_ = false;
  std::atomic<const void*> currentTask_{nullptr};
  u32 helpId_ = 0;
  QPointer<CMainTabCtrl> tabCtrl_;
  std::unique_ptr<HelpModule> help_;
  CQuarn32Menu* helpMenu_ = nullptr;
  void* helpFrame_ = nullptr;
  void* flowHelp_ = nullptr;

 protected:
  // The server's task deletion; tests replace it.
  virtual u32 DeleteServerTask(u32 session, u32 task);
  // The diskette dialog (false when cancelled), the server's diskette repair and the reset of the
  // settings; tests replace them.
  virtual bool AskDisketteType(int* drive, int* kind);
  virtual u32 RepairFloppyBoot(u32 session, char drive, u32 kind, const std::string& text1,
                               const std::string& text2);
  virtual u32 ResetSettings();
};

// Of the values of a UI kind's key, those named "<task id name>@..." whose task is none of `known`
// while its computer ("" for this one) is logged in now: the values of gone tasks. Values of
// tasks of computers not logged in now stay, since nobody can tell whether those tasks exist.
std::vector<std::string> StaleTaskValues(const std::vector<std::string>& valueNames,
                                         const std::set<std::string>& known,
                                         const std::set<std::string>& liveComputers);

// The console's UI object, or null.
CConsoleUI* consoleUI();
