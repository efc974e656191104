// CQnConsole: QnConsole's main window, a modal dialog on QnShared's dialog base. It holds the UI
// manager's tab area, the status bar and the main menu, answers the menu's commands, and is the
// one window the console's other threads address (through the main window's relay): counters,
// the start-up login, run and stop requests, the requests after a run, the settings broadcast and
// the view sends that must run on the UI thread. UI thread only.
#pragma once
#include <QIcon>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "outside/shared/ui/quarn_dlg.h"
#include "platform/ui/window_message.h"
#include "ui/console/app/console_app.h"
#include "ui/console/ui_messages.h"

class CConsoleTask;
class CConsoleUI;
class CStatus;
class MainWindowRelay;

// Strings of the main window.
inline constexpr u32 kStrCantQuit = 22050, kStrReportFile = 22051, kStrCantStop = 22240,
                     kStrCantSwitch = 22242, kStrCantShowFile = 22255, kStrSimpleUi = 22270;

// The outside calls of the main window; the defaults are the real ones. Tests replace them.
class MainDlgHost {
 public:
  virtual ~MainDlgHost() = default;
  // A settings-changed message to every session of the local server (this one included), or to
  // this console alone without a session.
  virtual void announceConfigChange(const u8* body);
  // Starts the simple console; false when it could not start.
  virtual bool startSimpleConsole();
  virtual u32 showFile(const std::string& path, u32 titleId, QWidget* owner);
  virtual void showAbout(QWidget* owner);
  virtual void playSound(const char* event);
  virtual void beep();
  // Boxes over the main window: a "title TAB text" box with Win32 flags, and an error box of a
  // string id with the code's text.
  virtual void showMessage(u32 flags, const char* text);
  virtual void showError(u32 flags, u32 code, u32 id, const char* text);
  // The path of a results batch file the user chose; empty on Cancel.
  virtual std::string chooseBatchFile(QWidget* owner);
  // Start-up logins: the address of a computer name (false: none) and the login itself.
  virtual bool resolve(const std::string& computer, u32* address);
  virtual void farLogin(u32 address, const std::string& user, const std::string& group,
                        const std::string& password, QWidget* owner);
  // The definitions are older than they should be.
  virtual bool definitionsOld(u32 time);
  virtual bool reloadLanguage(u32 locale);
  // The user's console settings from or to the local server (QnShared shows a failure).
  virtual u32 loadSettings(u32 session, QWidget* owner);
  virtual u32 saveSettings(u32 session, QWidget* owner);
};

// Destroys every element of "Users\<network user>_<network domain>\Groups" in QnShared's root
// storage; stops at the first storage that cannot be opened.
void PurgeStoredGroups(const std::string& user, const std::string& domain);

class CQnConsole : public CQuarnDlg, public ConsoleMainWindow {
 public:
  // relay: the window the other threads reach (registered while the window exists); host null:
  // the real calls.
  explicit CQnConsole(MainWindowRelay* relay, MainDlgHost* host = nullptr);
  ~CQnConsole() override;

  bool OnInitDialog() override;
  int RunModal() override;
  void OnHandover(u32 dataWord, const std::vector<std::string>& words) override;

  // The command routing of the window: the tab area first, the window's own commands, then the
  // current view. True when handled.
  bool OnCommand(u32 id);
  void OnOK();
  // The close guard: refuses while a run of this console (or a batch worker) is busy.
  void OnCancel();
  void RunTaskNames(const std::vector<std::string>& names);
  void StartBatchWorkers(const std::vector<std::string>& names);
  void OnStartupLogin();

  void SetUIKind(const std::string& kind);
  void SetGraphics(u32 clear, u32 set);
  void ShowTextFile(const std::string& path, u32 titleId);
  void ApplyViewSettings();
  void CleanUp();
  QWidget* CreateHelpWindow();
  void FitPicture();

  plat::ui::LRESULT OnUIRequest(plat::ui::WPARAM request, CConsoleTask* task);
  plat::ui::LRESULT OnTaskRunStop(plat::ui::WPARAM start, CConsoleTask* task);
  void OnSettingsChanged(plat::ui::LPARAM language);
  void OnTaskChanged(u32 bits, u32 recordId);

  CStatus* statusBar() const;
  QWidget* clientArea() const { return clientArea_; }
  bool switchedToSimple() const { return switchedToSimple_; }
  const std::string& oemText() const { return oemText_; }
  const QIcon& bigIcon() const { return bigIcon_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool onCommand(u32 id) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void reject() override {}
  void accept() override {}

 private:
  plat::ui::LRESULT onWindowMessage(u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
  bool ownCommand(u32 id);
  // False (and said why) for a name that cannot be a task or file name.
  bool usableName(const std::string& name);
  void relayout();
  void focusFirstControl();
  void applyViewType();
  void destroyWindow();
  void endDialog(int code);
  // Rejects the modal dialogs and boxes open over the console.
  void closeModalDialogs();
  bool busyRun() const;
  QString toolTipFor(QWidget* window, QPoint at) const;
  void loadIcons();
  void setTitle();

  MainWindowRelay* relay_;
  std::unique_ptr<MainDlgHost> ownHost_;
  MainDlgHost* host_;
  QIcon bigIcon_;
  QPointer<CStatus> statusBar_;
  QPointer<QWidget> clientArea_;
  QPointer<QWidget> helpWindow_;
  bool switchedToSimple_ = false;
  bool destroyed_ = false;
  // The event-loop level of the console's own modal loop while RunModal runs, else 0.
  int modalLevel_ = 0;
  bool waitCursor_ = false;
  std::string oemText_;
};

extern CQnConsole* g_pMainDlg;
