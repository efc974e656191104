// CSimpleMainDlg: QnLite's one window (template 345): a frameless, self-painted 368 x 220 window
// with the status line, the start, pause, stop and details buttons, five area buttons, the
// resident button and the title-bar buttons; below it, when opened, the panel. It can be
// enlarged to 736 wide or shrunk to a 28-pixel strip. It starts scans through the task control,
// shows their progress, keeps the resident task on or off, opens the program settings and can
// hand over to QnConsole. UI thread only; the task control reaches it by posted events.
#pragma once
#include <QPoint>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/shared/ui/quarn_dlg.h"
#include "platform/win/registry.h"
#include "ui/lite/lite_help.h"
#include "ui/lite/main_logic.h"
#include "ui/lite/simple_panel.h"
#include "ui/lite/skin_button.h"

class CSimpleApp;
class QMenu;

inline constexpr u32 kMainTemplate = 345;
// Controls of the window.
inline constexpr u32 kMainStatus = 1003, kMainMenu = 1297, kMainHelp = 1006, kMainCompact = 1009,
                     kMainMinimize = 1008, kMainClose = 1007, kMainStart = 1002, kMainPause = 1016,
                     kMainStop = 1001, kMainDetails = 1000, kMainLocal = 1303, kMainDiskette = 1301,
                     kMainRemote = 1304, kMainRemovable = 1305, kMainCustom = 1302,
                     kMainResident = 1215, kMainSmallStart = 1306, kMainSmallPause = 40008,
                     kMainSmallStop = 40024;
// Menu commands.
inline constexpr u32 kCmdEnhanced = 32821, kCmdProgramOptions = 32877, kCmdLogin = 32921,
                     kCmdScanMemory = 32920, kCmdEnlarged = 32933, kCmdAbout = 57664,
                     kCmdClose = 32847, kCmdHelp = 57670;
// The flow-help pane was closed by the user.
inline constexpr u32 WM_FLOW_HELP_CLOSED = 0x566;
// SimpleUiFlags.
inline constexpr u32 kUiPanel = 0x1, kUiPaused = 0x2, kUiCompact = 0x4, kUiEnlarged = 0x8,
                     kUiConsole = 0x10000, kUiOpenOnFinding = 0x100000,
                     kUiAllHandledShown = 0x200000;
inline constexpr int kMainWidth = 368, kMainHeight = 220, kMainPanelHeight = 260,
                     kMainCompactHeight = 28;
inline constexpr char kWindowRect[] = "WindowRect";

// The world of the main window; the defaults are the real ones (the task control of the
// application, QnShared, the settings). Tests replace them.
class SimpleMainHost {
 public:
  explicit SimpleMainHost(CSimpleTaskControl* control = nullptr, CSimpleFoundList* store = nullptr)
      : control_(control), store_(store) {}
  virtual ~SimpleMainHost() = default;

  // Settings: [Client] integers (default 0) and SA_* lists (expanded); [Common] OEMText.
  virtual int clientInt(const char* key);
  virtual std::string clientList(const char* key, u32 size);
  virtual std::string oemText();
  virtual bool memoryTestAvailable();
  virtual bool loginHidden();  // the local computer record's flag 0x80
  virtual bool driveBRemovable();
  virtual std::string residentTaskName();
  virtual void storeUiKind(const char* kind);
  virtual bool releaseOnClose();  // settings word +32 bit 0
  virtual bool mayScanMemory();

  // Messages.
  virtual int confirm(u32 code, QWidget* owner);
  virtual void errorMessage(u32 flags, u32 code, u32 id, QWidget* owner,
                            const std::string& text = {});
  virtual void playSound(const char* event);
  // The virus definitions' age: questions 267 and 262.
  virtual void checkDefinitions(QWidget* owner);

  // The scan task.
  virtual u32 state();  // kSimpleRunning, kSimplePaused
  virtual bool unhandledFindings();
  virtual bool hasFindings();
  virtual SimpleStatistics statistics();  // the scan's last counters
  virtual u32 prepareTask(const std::vector<std::string>& paths, u32 areaFlags);
  virtual u32 start();
  virtual u32 pause();
  virtual u32 resume();
  virtual u32 stop();
  virtual void clean();
  virtual void scanEnded();
  virtual void timer();
  virtual u32 login(QWidget* owner);
  virtual void requestTaskList();
  virtual bool residentRunning();
  virtual u32 startResident();
  virtual u32 stopResident();
  // Takes back the run of the resident task startResident started that its monitor never took.
  virtual void abandonResident();
  virtual void beginClosing(u32 timeoutMs);
  virtual void setReleaseOption();

  // Programs: the program settings (false when the module or an entry is missing), QnConsole,
  // the about box.
  virtual bool programSettings(QWidget* owner);
  virtual bool startConsole();
  virtual void showAbout(QWidget* owner);
  virtual void reloadLanguage(u32 locale, bool* changed);
  // QnShared: the client flags (bits set, then cleared) and a new integrity database.
  virtual void modifyClientFlags(u32 set, u32 clear);
  virtual void createIntegrityDatabase();

  // Help: the flow-help pane in the window and the requests for its help window.
  void SetHelp(LiteHelp* help) { help_ = help; }
  virtual bool flowHelpOpen();
  virtual void openFlowHelp(QWidget* owner);
  virtual void closeFlowHelp();
  virtual void showHelp(QWidget* owner, u32 wParam, std::uintptr_t lParam);

 protected:
  CSimpleTaskControl* control_;
  CSimpleFoundList* store_;
  LiteHelp* help_ = nullptr;
};

class CSimpleMainDlg : public CQuarnDlg {
  Q_OBJECT

 public:
  CSimpleMainDlg(CSimpleFoundList& store, CSimpleTaskControl* control, SimpleMainHost& host,
                 ResultListHost& listHost, const ResultTextSource& texts,
                 CustomAreasHost& areasHost, const LitePictures& pictures,
                 QWidget* parent = nullptr);
  ~CSimpleMainDlg() override;

  // Before OnInitDialog: the command line's paths and whether to start minimized.
  void SetStartPaths(std::vector<std::string> paths) { startPaths_ = std::move(paths); }
  void SetStartMinimized(bool minimized) { startMinimized_ = minimized; }
  bool OnInitDialog() override;

  // A second start's hand-over: posted from any thread (the window must outlive the call),
  // handled on the UI thread.
  static void PostSecondStart(QObject* window, u32 dataWord, std::vector<std::string> words);
  void OnSecondStart(u32 dataWord, const std::vector<std::string>& words);
  // Starts a scan of these areas; statusId 0 leaves the status line empty.
  void StartScan(u32 areaFlags, const std::vector<std::string>& paths, u32 statusId = 0);
  // Close as command 32847: the questions, then the end of the dialog. True when it ended.
  bool RequestClose();
  void SetPanelOpen(bool open);
  void SetCompact(bool on);
  void SetEnlarged(bool on);
  // The popup menu as it would show now (the caller owns it).
  std::unique_ptr<QMenu> PopupMenu();

  u32 Flags() const { return flags_; }
  bool ClosingFlag() const { return closing_; }
  CSkinButton& Skin(u32 id) { return buttons_[id]; }
  CSimplePanel* Panel() const { return panel_; }
  std::string StatusText() const;
  QString TitleLine() const { return titleLine_; }
  const std::vector<std::string>& CustomArea() const { return customPaths_; }

 protected:
  bool onCommand(u32 id) override;
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  void onSimpleMessage(const SimpleMessage& m);
  void onNotice(u32 wParam, u32 lParam);
  void progress(const SimpleMessage& m);
  void scanEnded(bool stopped);
  void startFromButtons();
  void pauseOrContinue();
  void stopScan();
  void customButton();
  void areaButton(u32 id);
  // With no area button on, the local button is on as the area Start scans (the default area),
  // and gives way to the first area the user switches on.
  void showDefaultArea();
  void leaveDefaultArea();
  // Paths named on a command line: the custom button on, the paths its area.
  void showPathsAsArea(const std::vector<std::string>& paths);
  void setCustomArea(std::vector<std::string> paths);
  void setCustomTip();
  void residentButton();
  void settleResident(bool enabled, int checksLeft);
  void timerTick();
  void programSettings();
  void switchToConsole();
  void memoryScan();
  void showMenuAt(QPoint global);

  void placeControls();
  void giveFaces();
  void enableAreaButtons();
  void setStatus(u32 id);
  void setStatusText(const std::string& text);
  void refreshTexts();
  void setTitle();
  void setResidentButton(bool on);
  void sizeWindow();
  void closingSteps();
  bool scanRunning() { return (host_.state() & kSimpleRunning) != 0; }
  bool paused() { return (host_.state() & kSimplePaused) != 0; }
  void warn(u32 id);

  CSimpleFoundList& store_;
  CSimpleTaskControl* control_;
  SimpleMainHost& host_;
  ResultListHost& listHost_;
  const ResultTextSource& texts_;
  CustomAreasHost& areasHost_;
  const LitePictures& pictures_;
  CSimplePanel* panel_ = nullptr;
  std::map<u32, CSkinButton> buttons_;
  std::vector<std::string> startPaths_;
  bool startMinimized_ = false;
  // The custom button's area: the folder picked in the tree or the last command line's paths.
  std::vector<std::string> customPaths_;
  bool localDefault_ = false;
  bool selectingArea_ = false;

  u32 flags_ = 0;
  bool closing_ = false;
  bool ended_ = false;
  int timer_ = 0;
  u32 statusId_ = 0;
  std::string pausedStatus_;
  QString title_, oemText_, titleLine_;
  QFont titleFont_;
  plat::HKEY key_ = 0;
  std::optional<QPoint> dragFrom_;
};

// The program's main dialog over the application's store and task control, with the real hosts
// of the window, its results list and its areas tree; second starts reach it while it runs.
void RunProgramMainWindow(CSimpleApp& app);
