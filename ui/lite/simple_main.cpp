/*
 * Drives the small scanner window: its picture buttons, status line, fold-out panel and one scan
 * at a time. Button and menu commands are carried out in onCommand, while messages about the scan
 * enter through event and go by onSimpleMessage to progress, scanEnded or onNotice. SimpleMainHost
 * stands between the window and the task control, settings and prompts. Mode and scan state sit in
 * flags_, while closing_ and ended_ mark the way out. OnInitDialog has to succeed before the
 * window is run, and closingSteps runs once, from done or else from the destructor.
 */
#include "ui/lite/simple_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QWindow>
#include <filesystem>

#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "core/ini.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/res/format_text.h"
#include "platform/ui/menus.h"
#include "platform/ui/window_message.h"
#include "platform/win/byte_order.h"
#include "platform/win/module.h"
#include "platform/win/spawn.h"
#include "protocol/result_codes.h"
#include "ui/common/fit_path.h"
#include "ui/forms/qnforms.h"
#include "ui/lite/command_line.h"
#include "ui/lite/simple_app.h"
#include "ui/lite/window_host.h"
#include "ui/progsetup/qnprogsetup.h"

namespace {

constexpr u32 kTitleString = 1, kStatusChoose = 1542, kStatusPaused = 1543, kStatusNoVirus = 1544,
              kStatusVirus = 1545, kStatusStoppedNoVirus = 1546, kStatusStoppedVirus = 1547,
              kStatusMemory = 457, kStatusSkipped = 22398, kStatusNoneChecked = 22397;
constexpr u32 kErrCantRun = 22250, kErrCantStop = 22251, kErrCantPause = 22252,
              kErrCantContinue = 22253, kErrMemoryAdmin = 22035, kErrSwitch = 22242,
              kErrResidentStart = 22283, kErrResidentStop = 22284, kErrResidentNotTaken = 22415,
              kErrEngineStopped = 394, kAskIntegrity = 395, kWarnScanning = 22048,
              kWarnCmdLine = 22049;
constexpr u32 kAskCloseScan = 11, kAskUnhandled = 12, kAskSwitchScan = 13, kAskSwitchUnhandled = 14,
              kNoticeAllHandled = 265;
constexpr u32 kMenuTemplate = 131, kIcon = 129;
constexpr u32 kTimerMs = 5000;
constexpr int kResidentSettleMs = 2000;
// Checks, kResidentSettleMs apart, before a start the monitor did not take counts as failed.
constexpr int kResidentTakenChecks = 10;
constexpr u32 kClosingWaitMs = 1000;
constexpr QRgb kTitleColour = 0xFF1F69EA;
constexpr u32 kHandoverWord = 1368;
// Client flags: the program closes; it hands over to QnConsole.
constexpr u32 kClientClosing = 0x20, kClientHandingOver = 0x100;

// One row of the button table: placeControls takes the place and size, giveFaces the face. Within
// a group the row values lie one button size apart, as in 508 + 64 = 572 for the start and pause
// faces.
struct ButtonPlace {
  u32 id;
  QPoint normal, enlarged;
  int size;
  int row;
  u32 bitmap;
  u32 tip;  // 0: set elsewhere
};
// Enlarged mode moves only help, compact, minimize and close, each by 354 pixels: 278 + 354 = 632.
constexpr ButtonPlace kButtons[] = {
    {kMainMenu, {14, 17}, {14, 17}, 16, 1138, 156, 0},
    {kMainHelp, {278, 17}, {632, 17}, 16, 1066, 406, 303},
    {kMainCompact, {298, 17}, {652, 17}, 16, 1050, 405, 317},
    {kMainMinimize, {318, 17}, {672, 17}, 16, 1034, 404, 304},
    {kMainClose, {338, 17}, {692, 17}, 16, 1018, 403, 305},
    {kMainStart, {20, 81}, {20, 81}, 64, 508, 237, 300},
    {kMainPause, {108, 81}, {108, 81}, 64, 572, 239, 308},
    {kMainStop, {196, 81}, {196, 81}, 64, 636, 238, 301},
    {kMainDetails, {284, 81}, {284, 81}, 64, 700, 402, 302},
    {kMainLocal, {20, 158}, {20, 158}, 40, 768, 135, 309},
    {kMainDiskette, {77, 158}, {77, 158}, 40, 808, 134, 310},
    {kMainRemote, {134, 158}, {134, 158}, 40, 848, 137, 312},
    {kMainRemovable, {191, 158}, {191, 158}, 40, 888, 136, 313},
    {kMainCustom, {248, 158}, {248, 158}, 40, 928, 141, 316},
    {kMainResident, {305, 158}, {305, 158}, 40, 968, 365, 0},
    {kMainSmallStart, {264, 6}, {264, 6}, 16, 1088, 237, 300},
    {kMainSmallPause, {280, 6}, {280, 6}, 16, 1104, 239, 308},
    {kMainSmallStop, {296, 6}, {296, 6}, 16, 1120, 238, 301},
};
// Area buttons, their SA_* list and restriction.
struct AreaButton {
  u32 id;
  const char* list;
  const char* restriction;
};
// A null restriction means that no setting can disable the button, as for kMainLocal. A null list
// means that refreshTexts gives it no list as tooltip, as for kMainCustom, whose tip comes from
// setCustomTip.
constexpr AreaButton kAreaButtons[] = {{kMainLocal, "SA_Local", nullptr},
                                       {kMainDiskette, "SA_Diskette", "SB_Diskette"},
                                       {kMainRemote, "SA_Remote", "SB_Remote"},
                                       {kMainRemovable, "SA_Removable", "SB_Removable"},
                                       {kMainCustom, nullptr, "SB_Custom"}};
constexpr u32 kTipResidentOff = 314, kTipResidentOn = 315, kTipCustom = 316;

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string str(u32 id) { return plat::ui::currentChain().string(id); }

// Shows the wait cursor for one scope. Qt stacks override cursors, so each set needs its restore,
// and the destructor gives it on every return path.
class SimpleMainWaitCursor {
 public:
  SimpleMainWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~SimpleMainWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// A second start's words, on their way from the listener thread.
class HandoverEvent : public QEvent {
 public:
  // The event owns its words, so the listener's own storage may go before the window's thread gets
  // to handle them.
  HandoverEvent(u32 word, std::vector<std::string> words)
      : QEvent(type()), word(word), words(std::move(words)) {}
  static QEvent::Type type() {
    // Registered once, on first use. The listener thread may be the first to ask, and the
    // initialisation of a local static is safe between threads.
    static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  const u32 word;
  const std::vector<std::string> words;
};

}  // namespace

// ---- the real host --------------------------------------------------------------------------

int SimpleMainHost::clientInt(const char* key) { return qnscfgGetProfileInt("Client", key, 0); }
std::string SimpleMainHost::clientList(const char* key, u32 size) {
  // One byte more than size leaves room for the terminator, and the returned length then trims the
  // string. Expanding the environment afterwards can make the result longer than size.
  std::string text(size + 1, '\0');
  text.resize(qnscfgGetProfileString("Client", key, "", text.data(), size + 1));
  return qn::expandEnvironment(text, qn::processEnvironment);
}
std::string SimpleMainHost::oemText() {
  char text[513] = {};
  qnscfgGetProfileString("Common", "OEMText", "", text, sizeof text);
  return text;
}
// Answers true without a session or when the setting cannot be read, so that only a value read as
// 0 takes the command away. Text that does not begin with a number also reads as 0.
bool SimpleMainHost::memoryTestAvailable() {
  char text[20] = {};
  const u32 session = control_ ? control_->Session() : 0;
  if (!session || sclGetProfileString(session, "Server", "MemoryTestAvailable", text, sizeof text,
                                      "1", nullptr) != 0)
    return true;
  return std::atoi(text) != 0;
}
bool SimpleMainHost::loginHidden() {
  const _SComputer* local = comGetLocalServer();
  return local && (local->flags & 0x80);
}
bool SimpleMainHost::driveBRemovable() {
  for (const plat::Drive& d : plat::currentDriveMap(qn::floppyImages()))
    if (d.letter == 'B') return true;
  return false;
}
std::string SimpleMainHost::residentTaskName() {
  char name[260] = {};
  comLoadString(name, sizeof name, "ResidentTask");
  return name;
}
// Does nothing while no configuration is loaded; otherwise the change is saved at once and does
// not wait for the end of the program.
void SimpleMainHost::storeUiKind(const char* kind) {
  if (!g_pConfigData) return;
  g_pConfigData->SetString(ConfigText::kUiKind, kind);
  g_pConfigData->Save();
}
bool SimpleMainHost::releaseOnClose() { return g_pConfigData && g_pConfigData->IsFlags(32, 1); }
// The server scans memory with its own rights and refuses what the user may not do.
bool SimpleMainHost::mayScanMemory() { return true; }
int SimpleMainHost::confirm(u32 code, QWidget* owner) { return Confirm(code, owner, nullptr); }
void SimpleMainHost::errorMessage(u32 flags, u32 code, u32 id, QWidget* owner,
                                  const std::string& text) {
  ErrorMessage(flags, code, id, owner, text.empty() ? nullptr : text.c_str(), -1);
}
void SimpleMainHost::playSound(const char* event) { Quarn32PlaySound(event, false); }
// A definition time of 0 brings one notice, a time that sclCheckQDFTime objects to the other. The
// answers are not used, so the window opens either way.
void SimpleMainHost::checkDefinitions(QWidget* owner) {
  const u32 time = comGetLocalQDFTime();
  if (time == 0)
    Confirm(267, owner, nullptr);
  else if (sclCheckQDFTime(time))
    Confirm(262, owner, nullptr);
}
u32 SimpleMainHost::state() { return control_ ? control_->State() : 0; }
bool SimpleMainHost::unhandledFindings() { return store_ && store_->UnhandledCount() > 0; }
bool SimpleMainHost::hasFindings() { return store_ && store_->Size() > 0; }
SimpleStatistics SimpleMainHost::statistics() {
  return control_ ? control_->Statistics() : SimpleStatistics{};
}
// Without a task control the scan calls answer 5, so the window takes its usual error path and
// needs no null test of its own.
u32 SimpleMainHost::prepareTask(const std::vector<std::string>& paths, u32 areaFlags) {
  return control_ ? control_->PrepareTask(paths, areaFlags) : 5;
}
u32 SimpleMainHost::start() { return control_ ? control_->Start() : 5; }
u32 SimpleMainHost::pause() { return control_ ? control_->Pause() : 5; }
u32 SimpleMainHost::resume() { return control_ ? control_->Continue() : 5; }
u32 SimpleMainHost::stop() { return control_ ? control_->Stop() : 5; }
void SimpleMainHost::clean() {
  if (control_) sclTaskExecClean(control_->Session(), control_->CurrentTask());
}
void SimpleMainHost::scanEnded() {
  if (control_) control_->OnScanEnd();
}
void SimpleMainHost::timer() {
  if (control_) control_->OnTimer();
}
// Answers 5 without a local server. The session and kind that Login fills in are dropped here;
// only its code goes back.
u32 SimpleMainHost::login(QWidget* owner) {
  _SComputer* local = comGetLocalServer();
  if (!local) return 5;
  u32 session = 0, kind = 0;
  return Login(&session, local, false, &kind, owner);
}
void SimpleMainHost::requestTaskList() {
  if (control_) control_->RequestTaskList();
}
bool SimpleMainHost::residentRunning() { return control_ && control_->IsResidentRunning(); }
u32 SimpleMainHost::startResident() {
  if (!control_) return 5;
  // ResidentTask() is used when it is nonzero; otherwise FallbackResidentTask() supplies the id.
  const u32 task =
      control_->ResidentTask() ? control_->ResidentTask() : control_->FallbackResidentTask();
  return control_->StartResidentTask(task);
}
u32 SimpleMainHost::stopResident() { return control_ ? control_->StopResidentTask() : 5; }
void SimpleMainHost::abandonResident() {
  if (control_) control_->AbandonResidentStart();
}
void SimpleMainHost::beginClosing(u32 timeoutMs) {
  // The lambda runs Qt's events during the wait, so the window's handlers can be entered again
  // before this call returns.
  if (control_) control_->BeginClosing([] { QCoreApplication::processEvents(); }, timeoutMs);
}
void SimpleMainHost::setReleaseOption() {
  if (control_) control_->SetReleaseOption();
}
// False means that the settings were never shown: the library or one of its three entry points is
// missing, or its init failed. cfpFreeLibrary is called only after a successful init. The answer
// of cfpDoConfig is not passed on, so true says no more than that it was called.
bool SimpleMainHost::programSettings(QWidget* owner) {
  plat::Module module((std::filesystem::path(orxGetROFolder()) / "QnProgSetup.so").string());
  if (!module.loaded()) return false;
  auto init = reinterpret_cast<u32 (*)()>(module.symbol("cfpInitLibrary"));
  auto doConfig = reinterpret_cast<u32 (*)(ConfigRequest*)>(module.symbol("cfpDoConfig"));
  auto free = reinterpret_cast<u32 (*)()>(module.symbol("cfpFreeLibrary"));
  if (!init || !doConfig || !free || init() != 0) return false;
  ConfigRequest request;
  // The session is a number carried in a pointer field, not an address, and so it is widened
  // through uintptr_t first.
  request.server =
      reinterpret_cast<void*>(static_cast<std::uintptr_t>(control_ ? control_->Session() : 0));
  request.kind = CFP_KIND_SIMPLE;
  request.owner = owner;
  doConfig(&request);
  free();
  return true;
}
bool SimpleMainHost::startConsole() {
  return plat::spawnDetached({(std::filesystem::path(orxGetROFolder()) / "QnConsole").string()}) ==
         0;
}
void SimpleMainHost::showAbout(QWidget* owner) { dlgShowAbout(owner); }
void SimpleMainHost::reloadLanguage(u32 locale, bool* changed) {
  *changed = sclReloadLanguage(locale);
  // Without a change everything keeps its resources. After one, the resource chain, the dialog
  // library and the help are each given the new module; if there is none, the chain's primary
  // image becomes null.
  if (!*changed) return;
  const plat::ResourceModule* language = sclGetLanguageModule();
  plat::ui::currentChain().setPrimary(language ? &language->image() : nullptr);
  dlgSetResourceHandle(language);
  if (help_) help_->SetResources(language);
}
void SimpleMainHost::modifyClientFlags(u32 set, u32 clear) { comModifyClientFlags(set, clear); }
void SimpleMainHost::createIntegrityDatabase() {
  // The builder runs on its own; only a start that failed is told.
  const u32 rc = comCreateDatabase(nullptr);
  if (rc == 0 || rc == ERROR_QN_CANCELLED) return;
  std::string name;
  // The name is copied while the server list is locked, so that the message below can stay open
  // without holding the lock.
  comLockServers(1);
  if (const _SComputer* local = comGetLocalServer()) name = local->name;
  comLockServers(0);
  errorMessage(0x20000, rc, 22279, nullptr, name);
}
bool SimpleMainHost::flowHelpOpen() { return help_ && help_->FlowHelpOpen(); }
void SimpleMainHost::openFlowHelp(QWidget* owner) {
  if (help_) help_->OpenFlowHelp(owner);
}
void SimpleMainHost::closeFlowHelp() {
  if (help_) help_->CloseFlowHelp();
}
void SimpleMainHost::showHelp(QWidget* owner, u32 wParam, std::uintptr_t lParam) {
  if (help_) help_->ShowMessage(owner, wParam, lParam);
}

// ---- the window -----------------------------------------------------------------------------

CSimpleMainDlg::CSimpleMainDlg(CSimpleFoundList& store, CSimpleTaskControl* control,
                               SimpleMainHost& host, ResultListHost& listHost,
                               const ResultTextSource& texts, CustomAreasHost& areasHost,
                               const LitePictures& pictures, QWidget* parent)
    : CQuarnDlg(0, kMainTemplate, parent),
      store_(store),
      control_(control),
      host_(host),
      listHost_(listHost),
      texts_(texts),
      areasHost_(areasHost),
      pictures_(pictures) {}

// Covers a window that goes without done(). panel_ is tested because closingSteps sends it a
// message, and it is null when the set-up failed early. The key is closed last, since closingSteps
// still writes the window's place through it.
CSimpleMainDlg::~CSimpleMainDlg() {
  if (!ended_ && panel_) closingSteps();
  if (key_) plat::regCloseKey(key_);
}

bool CSimpleMainDlg::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  setCloseOnStandardButtons(false);
  setWindowFlag(Qt::FramelessWindowHint);
  setWindowIcon(plat::ui::currentChain().icon(kIcon));
  setMouseTracking(false);
  // Later steps use buttons_ without asking whether a button is there, so one that cannot be
  // attached ends the set-up here.
  for (const ButtonPlace& b : kButtons)
    if (!buttons_[b.id].Attach(*this, b.id)) return false;
  if (auto* status = control<QLabel>(kMainStatus)) {
    status->setAutoFillBackground(true);
    QPalette palette = status->palette();
    palette.setColor(QPalette::Window, Qt::white);
    status->setPalette(palette);
  }
  host_.storeUiKind("_Simple30");
  comSetParentWnd(this);
  timer_ = startTimer(kTimerMs);

  LetResize(this);
  placeControls();
  setStatus(kStatusChoose);
  // The small buttons belong to the compact strip, and SetCompact shows them there.
  for (u32 id : {kMainSmallStart, kMainSmallPause, kMainSmallStop}) buttons_[id].Button()->hide();
  giveFaces();
  enableAreaButtons();
  showDefaultArea();

  panel_ = new CSimplePanel(store_, control_, listHost_, texts_, areasHost_, &pictures_, this);
  if (!panel_->OnInitDialog()) return false;
  // A folder the user picks in the tree becomes the custom area.
  if (QTreeWidget* tree = panel_->Custom() ? panel_->Custom()->Tree() : nullptr)
    connect(tree, &QTreeWidget::currentItemChanged, this, [this] {
      // Selections that customButton makes itself, and those made while the custom area is off,
      // must not replace customPaths_.
      if (selectingArea_ || !buttons_[kMainCustom].On()) return;
      const std::string folder = panel_->SelectedFolder();
      if (!folder.empty()) setCustomArea({folder});
    });
  // Placed once here, because SetPanelOpen only shows or hides the panel and changes the window's
  // height.
  panel_->PlaceAtSetUp(QRect(0, kMainHeight, kMainWidth, kMainPanelHeight));
  panel_->hide();
  sizeWindow();

  // The saved place, when the window fits there.
  std::optional<std::array<int, 4>> saved;
  // A key_ of 0 means no registry: the place is then neither read here nor written by
  // closingSteps.
  if (plat::regCreateKey(plat::kHKeyCurrentUser, kSimpleKey, &key_) != 0) key_ = 0;
  u8 rect[16];
  // Sixteen bytes hold left, top, right and bottom as little-endian 32-bit values, in the order
  // closingSteps writes them. If they cannot be read, saved stays empty and PlaceMainWindow is
  // told so.
  if (key_ && ReadRegistry(key_, kWindowRect, rect, sizeof rect) == 0)
    saved = std::array<int, 4>{
        static_cast<int>(plat::loadLe32(rect)), static_cast<int>(plat::loadLe32(rect + 4)),
        static_cast<int>(plat::loadLe32(rect + 8)), static_cast<int>(plat::loadLe32(rect + 12))};
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect desktop = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  move(PlaceMainWindow(saved, QSize(kMainWidth, kMainHeight), desktop));

  refreshTexts();
  host_.checkDefinitions(this);
  setResidentButton(host_.residentRunning());
  enable(kMainResident, host_.clientInt("SB_Resident") == 0);
  if (startMinimized_) showMinimized();

  const std::vector<std::string> paths = std::exchange(startPaths_, {});
  if (!paths.empty()) {
    // SB_CmdLine bars paths from the command line, and OnSecondStart applies the same setting to
    // those of a second start.
    if (host_.clientInt("SB_CmdLine") != 0) {
      warn(kWarnCmdLine);
    } else {
      showPathsAsArea(paths);
      StartScan(0, paths);
    }
  }
  return true;
}

// Puts every button at its table place first and then moves the few that differ in the compact
// strip, so leaving the strip needs no step of its own.
void CSimpleMainDlg::placeControls() {
  const bool compact = flags_ & kUiCompact, enlarged = flags_ & kUiEnlarged;
  for (const ButtonPlace& b : kButtons)
    if (QAbstractButton* w = buttons_[b.id].Button())
      w->setGeometry(QRect(enlarged ? b.enlarged : b.normal, QSize(b.size, b.size)));
  QWidget* status = control(kMainStatus);
  if (compact) {
    if (status) status->setGeometry(30, 4, 230, 20);
    const u32 ids[] = {kMainCompact, kMainMinimize, kMainClose};
    // The strip's buttons are 16 pixels wide and stand edge to edge: 315, 331, 347.
    const int xs[] = {315, 331, 347};
    for (int i = 0; i < 3; ++i) buttons_[ids[i]].Button()->move(xs[i], 6);
    buttons_[kMainMenu].Button()->move(8, 6);
  } else if (status) {
    status->setGeometry(enlarged ? QRect(40, 44, 656, 24) : QRect(20, 44, 328, 24));
  }
}

void CSimpleMainDlg::giveFaces() {
  // Without a picture SetFace gets null and is left with the bitmap id.
  const QImage* picture = pictures_.picture.isNull() ? nullptr : &pictures_.picture;
  for (const ButtonPlace& b : kButtons)
    buttons_[b.id].SetFace(picture, b.row, b.size, b.size, b.bitmap);
}

// Run at set-up and after the settings, and also at the end of a scan, to undo the disabling done
// by StartScan.
void CSimpleMainDlg::enableAreaButtons() {
  for (const AreaButton& a : kAreaButtons)
    enable(a.id, !a.restriction || host_.clientInt(a.restriction) == 0);
}

// Remembers the string's id so that refreshTexts can show it again in another language. Free text
// goes through setStatusText and leaves the id alone, which is why StartScan sets it to 0 when it
// has no string to show.
void CSimpleMainDlg::setStatus(u32 id) {
  statusId_ = id;
  setStatusText(" " + str(id));
}

void CSimpleMainDlg::setStatusText(const std::string& text) { setText(kMainStatus, text); }

std::string CSimpleMainDlg::StatusText() const { return text(kMainStatus); }

void CSimpleMainDlg::refreshTexts() {
  if (statusId_) setStatus(statusId_);
  for (const ButtonPlace& b : kButtons)
    if (b.tip) buttons_[b.id].SetTooltip(b.tip);
  // These follow the general tips above, so an area with a list in the settings shows that list
  // instead.
  for (const AreaButton& a : kAreaButtons) {
    if (!a.list) continue;
    const std::string list = host_.clientList(a.list, 520);
    if (!list.empty()) buttons_[a.id].SetTooltip(list);
  }
  setCustomTip();
  setResidentButton(buttons_[kMainResident].On());
  titleFont_ = QFont(QStringLiteral("serif"));
  titleFont_.setStyleHint(QFont::Serif);
  titleFont_.setItalic(true);
  titleFont_.setWeight(QFont::DemiBold);
  titleFont_.setPixelSize(12);
  oemText_ = OemText(host_.oemText());
  const QFontMetrics metrics(titleFont_);
  // Measured with the font that paintEvent draws with, so titleFont_ has to be complete before
  // this call.
  titleLine_ =
      OemTitleLine(oemText_, [&](const QString& s) { return metrics.horizontalAdvance(s); });
  update(QRect(QPoint(37, 7), QPoint(flags_ & kUiEnlarged ? 556 : 278, 37)));
  setTitle();
}

// Also brings the plain title back: progress shows object names behind title_ while the window is
// minimized, and title_ itself never holds one.
void CSimpleMainDlg::setTitle() {
  char title[300];
  std::snprintf(title, sizeof title, str(kTitleString).c_str(), orxGetVersion());
  title_ = qs(title);
  setWindowTitle(title_);
}

void CSimpleMainDlg::setResidentButton(bool on) {
  buttons_[kMainResident].SetOn(on);
  buttons_[kMainResident].SetTooltip(on ? kTipResidentOn : kTipResidentOff);
}

// The strip's height wins over an open panel. kUiPanel stays set meanwhile, so leaving the strip
// brings the panel's height back.
void CSimpleMainDlg::sizeWindow() {
  const int width = flags_ & kUiEnlarged ? 2 * kMainWidth : kMainWidth;
  const int height = flags_ & kUiCompact ? kMainCompactHeight
                     : flags_ & kUiPanel ? kMainHeight + kMainPanelHeight
                                         : kMainHeight;
  setFixedSize(width, height);
}

void CSimpleMainDlg::warn(u32 id) { host_.errorMessage(MB_QN_WARNING, 0, id, this); }

// ---- commands -------------------------------------------------------------------------------

bool CSimpleMainDlg::onCommand(u32 id) {
  switch (id) {
    case 1:
    case kMainStart:
    case kMainSmallStart:
      startFromButtons();
      break;
    case 2:
    case kCmdClose:
      RequestClose();
      break;
    case kMainPause:
    case kMainSmallPause:
      pauseOrContinue();
      break;
    case kMainStop:
    case kMainSmallStop:
      stopScan();
      break;
    case kMainDetails:
      SetPanelOpen(!(flags_ & kUiPanel));
      break;
    case kMainCompact:
      SetCompact(!(flags_ & kUiCompact));
      break;
    case kMainLocal:
    case kMainDiskette:
    case kMainRemote:
    case kMainRemovable:
      areaButton(id);
      break;
    case kMainCustom:
      customButton();
      break;
    case kMainResident:
      residentButton();
      break;
    case kMainMenu: {
      QAbstractButton* b = buttons_[kMainMenu].Button();
      showMenuAt(b->mapToGlobal(QPoint(0, b->height())));
      break;
    }
    case kMainClose:
      // Put off to the event loop, so that the button is done with its own click before the window
      // closes.
      QTimer::singleShot(0, this, [this] { RequestClose(); });
      break;
    case kMainMinimize:
      QTimer::singleShot(0, this, [this] { showMinimized(); });
      break;
    case kMainHelp:
    case kCmdHelp:
      if (!host_.flowHelpOpen()) host_.openFlowHelp(this);
      break;
    case kCmdEnhanced:
      switchToConsole();
      break;
    case kCmdProgramOptions:
      programSettings();
      break;
    case kCmdLogin:
      if (!scanRunning()) host_.login(this);
      break;
    case kCmdScanMemory:
      memoryScan();
      break;
    case kCmdEnlarged:
      SetEnlarged(!(flags_ & kUiEnlarged));
      break;
    case kCmdAbout:
      host_.showAbout(this);
      break;
    default:
      return CQuarnDlg::onCommand(id);
  }
  return true;
}

std::unique_ptr<QMenu> CSimpleMainDlg::PopupMenu() {
  plat::MenuTemplate menu;
  // The popup is the third top-level entry of the template; with fewer entries, or no template,
  // there is no menu and showMenuAt does nothing.
  if (plat::ui::currentChain().menu(kMenuTemplate, menu) != 0 || menu.items.size() < 3)
    return nullptr;
  auto popup = std::make_unique<QMenu>();
  plat::ui::insertMenuItems(popup.get(), menu.items[2].items, [this](u32 id) {
    // Put off to the event loop, so that a command which closes the window or opens a dialog does
    // not run inside the menu's own click handling.
    QTimer::singleShot(0, this, [this, id] { dispatchCommand(id); });
  });
  // Only ever disables, so the reasons add up: a command greyed for a running scan stays grey
  // whatever its SB_ setting says.
  const auto grey = [&](u32 id, bool off) {
    if (QAction* a = plat::ui::findCommand(popup.get(), id); a && off) a->setEnabled(false);
  };
  const bool running = scanRunning();
  if (QAction* radio = popup->actions().value(0)) {
    radio->setCheckable(true);
    radio->setChecked(true);
  }
  grey(kCmdLogin, running);
  grey(kCmdScanMemory, running);
  if (!host_.memoryTestAvailable())
    if (QAction* a = plat::ui::findCommand(popup.get(), kCmdScanMemory)) popup->removeAction(a);
  grey(kCmdEnhanced, host_.clientInt("SB_Console") != 0);
  grey(kCmdScanMemory, host_.clientInt("SB_Memory") != 0);
  grey(kCmdLogin, host_.clientInt("SB_Login") != 0);
  grey(kCmdProgramOptions, host_.clientInt("SB_Settings") != 0);
  if (host_.loginHidden()) {
    if (QAction* a = plat::ui::findCommand(popup.get(), kCmdLogin)) popup->removeAction(a);
    // Looked up after the login entry has gone, so index 2 means the entry that stands third by
    // then.
    if (QAction* a = popup->actions().value(2)) popup->removeAction(a);
  }
  return popup;
}

void CSimpleMainDlg::showMenuAt(QPoint global) {
  if (std::unique_ptr<QMenu> menu = PopupMenu()) menu->exec(global);
}

// ---- scanning -------------------------------------------------------------------------------

void CSimpleMainDlg::startFromButtons() {
  AreaButtons on;
  on.local = buttons_[kMainLocal].On();
  on.diskette = buttons_[kMainDiskette].On();
  on.remote = buttons_[kMainRemote].On();
  on.removable = buttons_[kMainRemovable].On();
  on.custom = buttons_[kMainCustom].On();
  AreaSources sources;
  // The settings are read only for areas that are on; the sources of the others stay as
  // constructed.
  if (on.remote) sources.remote = host_.clientList("SA_Remote", 260);
  if (on.removable) sources.removable = host_.clientList("SA_Removable", 260);
  if (on.diskette) {
    sources.diskette = host_.clientList("SA_Diskette", 260);
    sources.driveBRemovable = host_.driveBRemovable();
  }
  if (on.custom && panel_) {
    sources.customPaths = customPaths_;
    if (!customPaths_.empty()) {
      panel_->ShowChild(kPanelResults);
      SetPanelOpen(false);
    }
  }
  // Read even when the local button is off, because ComposeAreas may switch the local area on
  // itself. The button is then set to show what is really scanned.
  sources.local = host_.clientList("SA_Local", 260);
  const AreaChoice choice = ComposeAreas(on, sources);
  if (choice.localSwitchedOn) buttons_[kMainLocal].SetOn(true);
  StartScan(choice.flags, choice.paths);
}

// Starts a scan of the given areas and paths, or leaves the start buttons off when the user
// declines or a step fails. A nonzero statusId puts that string in the status line; with 0 the
// line starts empty and progress fills it.
void CSimpleMainDlg::StartScan(u32 areaFlags, const std::vector<std::string>& paths, u32 statusId) {
  // Closing pumps events while it waits for the callback: a hand-over then starts nothing.
  if (ended_ || scanRunning()) return;
  const auto startButtons = [this](bool on) {
    buttons_[kMainStart].SetOn(on);
    buttons_[kMainSmallStart].SetOn(on);
  };
  // The results are cleared below, so unhandled findings need the answer 6 first; any other answer
  // keeps them and starts nothing.
  if (host_.unhandledFindings() && host_.confirm(kAskUnhandled, this) != 6) {
    startButtons(false);
    return;
  }
  startButtons(true);
  // Sent, not posted, so that the panel has dropped the old results before the new scan can bring
  // any.
  plat::ui::sendWindowMessage(panel_, WM_SIMPLE_CLEAR, 2, 0);
  u32 rc = host_.prepareTask(paths, areaFlags);
  if (rc == 0) {
    rc = host_.start();
    // Only a task that was prepared needs clean; after a failed prepareTask just the end of the
    // scan is reported below.
    if (rc != 0) host_.clean();
  }
  if (rc != 0) {
    host_.scanEnded();
    host_.errorMessage(MB_QN_ERROR, rc, kErrCantRun, this);
    startButtons(false);
    return;
  }
  host_.playSound("TaskStart");
  // Set anew for each scan: its first finding opens the panel, and the all-handled notice may
  // appear once more.
  flags_ |= kUiOpenOnFinding;
  flags_ &= ~kUiAllHandledShown;
  if (statusId) {
    setStatus(statusId);
  } else {
    statusId_ = 0;
    setStatusText("");
  }
  panel_->ShowChild(kPanelStatistics);
  // The area stays fixed while the scan runs; scanEnded enables the buttons again.
  for (const AreaButton& a : kAreaButtons) enable(a.id, false);
}

void CSimpleMainDlg::progress(const SimpleMessage& m) {
  if (m.wParam == SIMPLE_RESULT_OBJECT) {
    // An object message that arrives late must not overwrite the paused status. Returning here
    // keeps it from the panel as well.
    if (flags_ & kUiPaused) return;
    char name[260] = {};
    // Cuts the name to 259 characters and terminates it, which gives sclCreateFriendFileName a
    // buffer it can change in place.
    std::snprintf(name, sizeof name, "%s", m.objectName.c_str());
    sclCreateFriendFileName(name, nullptr);
    if (isMinimized()) setWindowTitle(title_ + "  " + qs(name));
    std::string shown = name;
    // The path is fitted to the label's width less one blank, because it is shown behind a leading
    // blank.
    if (QWidget* status = control(kMainStatus))
      shown = fitPath(status->font(), shown,
                      status->width() - QFontMetrics(status->font()).horizontalAdvance(' '));
    setStatusText(" " + shown);
  } else if (m.wParam == SIMPLE_RESULT_FOUND && (flags_ & kUiOpenOnFinding)) {
    // Cleared at the first finding, so that later ones do not open a panel the user has closed
    // again.
    flags_ &= ~kUiOpenOnFinding;
    SetPanelOpen(true);
  }
  plat::ui::postWindowMessage(panel_, m.message, m.wParam, m.lParam);
}

// Brings the window back from a scan: panel, status, buttons and title. It is called when the
// ended message arrives, for a scan that ran to its end as well as for a stopped one.
void CSimpleMainDlg::scanEnded(bool stopped) {
  // The area buttons stay as they were: the next Start scans the same area, and shows it.
  host_.playSound("TaskStop");
  panel_->ShowChild(kPanelStatistics);
  // Posted like the progress messages, so the panel handles those already waiting before it learns
  // of the end.
  plat::ui::postWindowMessage(panel_, WM_SIMPLE_TASK, SIMPLE_TASK_ENDED, 0);
  if (host_.hasFindings()) {
    setStatus(stopped ? kStatusStoppedVirus : kStatusVirus);
    SetPanelOpen(true);
    panel_->ShowChild(kPanelResults);
  } else {
    setStatus(stopped ? kStatusStoppedNoVirus : kStatusNoVirus);
    // "No virus found" with files left out is never said alone, nor at all after checking
    // nothing.
    const SimpleStatistics s = host_.statistics();
    const u32 checked = SimpleJobCounter(s, 1), errors = SimpleJobCounter(s, 5);
    const u32 type = SimpleSkipped(s, 0), size = SimpleSkipped(s, 1);
    // With 120 checked and 3 left out for their size, kStatusSkipped is filled with 120, 0, 3 and
    // 0; with 0 checked kStatusNoneChecked is used. A stopped scan keeps its plain status.
    if (!stopped && (type || size || errors || checked == 0))
      setStatusText(" " + plat::formatText(str(checked ? kStatusSkipped : kStatusNoneChecked),
                                           {checked, type, size, errors}));
  }
  for (u32 id : {kMainStart, kMainPause, kMainSmallStart, kMainSmallPause})
    buttons_[id].SetOn(false);
  // A paused scan can be stopped too, so the flag must not reach the next scan, where progress
  // would drop its object messages.
  flags_ &= ~kUiPaused;
  setTitle();
  enableAreaButtons();
}

// Switches between paused and running. Flag, buttons and status change only after the host has
// agreed, so a refused request leaves the window showing the state the scan is in. RequestClose
// and switchToConsole call it twice to pause for a question and go on afterwards.
void CSimpleMainDlg::pauseOrContinue() {
  if (!scanRunning()) return;
  if (flags_ & kUiPaused) {
    if (host_.resume() != 0) {
      host_.errorMessage(MB_QN_ERROR, 0, kErrCantContinue, this);
      return;
    }
    buttons_[kMainPause].SetOn(false);
    buttons_[kMainSmallPause].SetOn(false);
    flags_ &= ~kUiPaused;
    setStatusText(pausedStatus_);
  } else {
    if (host_.pause() != 0) {
      host_.errorMessage(MB_QN_ERROR, 0, kErrCantPause, this);
      return;
    }
    buttons_[kMainPause].SetOn(true);
    buttons_[kMainSmallPause].SetOn(true);
    // Taken before setStatus overwrites the line; continuing puts it back as it stood, leading
    // blank included.
    pausedStatus_ = StatusText();
    setStatus(kStatusPaused);
    flags_ |= kUiPaused;
  }
}

// Only asks for the stop. Buttons and status change later, when the ended message reaches
// scanEnded.
void CSimpleMainDlg::stopScan() {
  if (scanRunning() && host_.stop() != 0) host_.errorMessage(MB_QN_ERROR, 0, kErrCantStop, this);
}

void CSimpleMainDlg::customButton() {
  CSkinButton& custom = buttons_[kMainCustom];
  custom.SetOn(!custom.On());
  if (custom.On()) {
    // A local button that is on only by default goes off here, so that choosing a custom area does
    // not scan the local drives as well.
    leaveDefaultArea();
    SetPanelOpen(true);
    // The tree shows the custom area; without one its selection (the first fixed drive) is it.
    selectingArea_ = true;
    panel_->ShowChild(kPanelCustom);
    if (!customPaths_.empty() && panel_->Custom()) panel_->Custom()->SelectFolder(customPaths_[0]);
    selectingArea_ = false;
    // The tree's handler was held off by selectingArea_, so its selection has to be taken over by
    // hand.
    if (customPaths_.empty() && !panel_->SelectedFolder().empty())
      setCustomArea({panel_->SelectedFolder()});
  } else {
    panel_->ShowChild(host_.unhandledFindings() ? kPanelResults : kPanelStatistics);
    showDefaultArea();
  }
}

// Switches one area on or off and keeps at least one on. With local on by default, pressing remote
// turns local off and remote on; pressing remote again leaves no area, and showDefaultArea turns
// local back on. Pressing local itself makes it the user's own choice, which other buttons then
// leave alone.
void CSimpleMainDlg::areaButton(u32 id) {
  CSkinButton& button = buttons_[id];
  if (id == kMainLocal) {
    localDefault_ = false;
  } else if (!button.On()) {
    leaveDefaultArea();
  }
  button.SetOn(!button.On());
  showDefaultArea();
}

void CSimpleMainDlg::showDefaultArea() {
  for (const AreaButton& a : kAreaButtons)
    if (buttons_[a.id].On()) return;
  // Start with no area on scans the local drives: the button says so beforehand.
  buttons_[kMainLocal].SetOn(true);
  localDefault_ = true;
}

// A local button the user has chosen has localDefault_ false and stays on beside the other areas.
void CSimpleMainDlg::leaveDefaultArea() {
  if (!localDefault_) return;
  buttons_[kMainLocal].SetOn(false);
  localDefault_ = false;
}

// Makes custom the only area that is on, so a later start from the buttons scans the same paths
// again.
void CSimpleMainDlg::showPathsAsArea(const std::vector<std::string>& paths) {
  for (const AreaButton& a : kAreaButtons) buttons_[a.id].SetOn(a.id == kMainCustom);
  localDefault_ = false;
  setCustomArea(paths);
}

void CSimpleMainDlg::setCustomArea(std::vector<std::string> paths) {
  customPaths_ = std::move(paths);
  setCustomTip();
}

void CSimpleMainDlg::setCustomTip() {
  if (customPaths_.empty()) {
    buttons_[kMainCustom].SetTooltip(kTipCustom);
    return;
  }
  std::string tip;
  for (const std::string& path : customPaths_) tip += (tip.empty() ? "" : "\n") + path;
  buttons_[kMainCustom].SetTooltip(tip);
}

void CSimpleMainDlg::residentButton() {
  SimpleMainWaitCursor wait;
  CSkinButton& resident = buttons_[kMainResident];
  // Shown as on during the call. A stop that fails leaves it so, because the monitor is still
  // running; the other branches set the button themselves.
  resident.SetOn(true);
  // Read once and handed on, so that settleResident does not enable a button that the setting
  // keeps off.
  const bool enabled = host_.clientInt("SB_Resident") == 0;
  if (host_.residentRunning()) {
    if (host_.stopResident() != 0)
      host_.errorMessage(MB_QN_ERROR, 0, kErrResidentStop, nullptr);
    else
      setResidentButton(false);
  } else if (host_.startResident() != 0) {
    setResidentButton(false);
    host_.errorMessage(MB_QN_ERROR, 0, kErrResidentStart, this, host_.residentTaskName());
  } else {
    // The server needs a moment before the task shows as running; the window goes on meanwhile.
    enable(kMainResident, false);
    settleResident(enabled, kResidentTakenChecks);
    return;
  }
  enable(kMainResident, enabled);
}

// Waits with single timers instead of sleeping, so the window stays alive. With 10 checks 2000 ms
// apart, a start counts as failed after about 20 seconds. The timers are bound to the window and
// do not fire once it is gone.
void CSimpleMainDlg::settleResident(bool enabled, int checksLeft) {
  QTimer::singleShot(kResidentSettleMs, this, [this, enabled, checksLeft] {
    const bool running = host_.residentRunning();
    if (!running && checksLeft > 1) return settleResident(enabled, checksLeft - 1);
    setResidentButton(running);
    enable(kMainResident, enabled);
    if (running) return;
    // Not taken by the monitor: the server would run it on as an ordinary task, checking nothing.
    host_.abandonResident();
    host_.errorMessage(MB_QN_ERROR, 0, kErrResidentNotTaken, this, host_.residentTaskName());
  });
}

void CSimpleMainDlg::timerTick() {
  host_.timer();
  const bool running = host_.residentRunning();
  // Catches a monitor that was started or stopped elsewhere; button and tooltip are touched only
  // when the state differs.
  if (running != buttons_[kMainResident].On()) setResidentButton(running);
  enable(kMainResident, host_.clientInt("SB_Resident") == 0);
}

void CSimpleMainDlg::memoryScan() {
  if (!host_.mayScanMemory()) {
    host_.errorMessage(MB_QN_ERROR, 5, kErrMemoryAdmin, this);
    return;
  }
  // Memory is the only area and there are no paths; kStatusMemory stands in the line until the
  // first object is reported.
  StartScan(kAreaMemory, {}, kStatusMemory);
}

void CSimpleMainDlg::programSettings() {
  // Both values are taken before the dialog opens, as it may change them and the comparisons below
  // need the old ones.
  const std::string resident = host_.residentTaskName();
  const std::string custom = host_.clientList("SA_Custom", 1024);
  if (!host_.programSettings(this)) return;
  // During a scan the buttons stay disabled; scanEnded then applies the new restrictions.
  if (!scanRunning()) enableAreaButtons();
  refreshTexts();
  if (host_.clientList("SA_Custom", 1024) != custom) {
    // customButton switches over, so it is called only while the custom area is on, to turn that
    // off before the tree is emptied.
    if (buttons_[kMainCustom].On()) customButton();
    panel_->EmptyCustomTree();
  }
  if (host_.residentTaskName() != resident) host_.requestTaskList();
}

void CSimpleMainDlg::switchToConsole() {
  if (scanRunning()) {
    // Remembers whether the pause was made here, so that a scan the user had paused before stays
    // paused when the switch is declined.
    const bool pausedHere = !paused();
    if (pausedHere) pauseOrContinue();
    if (host_.confirm(kAskSwitchScan, this) != 6) {
      if (pausedHere) pauseOrContinue();
      return;
    }
  } else if (host_.unhandledFindings() && host_.confirm(kAskSwitchUnhandled, this) != 6) {
    return;
  }
  closing_ = true;
  host_.storeUiKind("_Enhanced30");
  host_.modifyClientFlags(kClientHandingOver, 0);
  if (host_.startConsole()) {
    // Tells closingSteps to leave the release option alone, because the console takes over.
    flags_ |= kUiConsole;
    done(0);
  } else {
    host_.errorMessage(MB_QN_WARNING, 8, kErrSwitch, this);
  }
}

// Returns false when the user decides to stay. A running scan is paused during the question and
// goes on after a refusal, unless it was paused before. With closing_ set no question is asked at
// all.
bool CSimpleMainDlg::RequestClose() {
  if (!closing_) {
    if (scanRunning()) {
      const bool pausedHere = !(flags_ & kUiPaused);
      if (pausedHere) pauseOrContinue();
      if (host_.confirm(kAskCloseScan, this) != 6) {
        if (pausedHere) pauseOrContinue();
        return false;
      }
    }
    if (host_.unhandledFindings() && host_.confirm(kAskUnhandled, this) != 6) return false;
  }
  host_.closeFlowHelp();
  done(0);
  return true;
}

// ---- panel, strip, enlarged -----------------------------------------------------------------

void CSimpleMainDlg::SetPanelOpen(bool open) {
  // Nothing changes while the window is minimized, so the flag, the details button, the panel and
  // the height stay in step.
  if (isMinimized() || !panel_) return;
  flags_ = open ? flags_ | kUiPanel : flags_ & ~kUiPanel;
  buttons_[kMainDetails].SetOn(open);
  panel_->setVisible(open);
  sizeWindow();
}

void CSimpleMainDlg::SetCompact(bool on) {
  // The flag changes first, because placeControls and sizeWindow both read it.
  flags_ = on ? flags_ | kUiCompact : flags_ & ~kUiCompact;
  placeControls();
  for (u32 id : {kMainSmallStart, kMainSmallPause, kMainSmallStop})
    buttons_[id].Button()->setVisible(on);
  buttons_[kMainHelp].Button()->setVisible(!on);
  sizeWindow();
  update();
}

void CSimpleMainDlg::SetEnlarged(bool on) {
  flags_ = on ? flags_ | kUiEnlarged : flags_ & ~kUiEnlarged;
  const int width = on ? 2 * kMainWidth : kMainWidth;
  // The panel takes the doubled width and keeps its place and height.
  if (panel_) panel_->setGeometry(0, kMainHeight, width, kMainPanelHeight);
  placeControls();
  sizeWindow();
  update();
  if (panel_) panel_->update();
}

// ---- events ---------------------------------------------------------------------------------

bool CSimpleMainDlg::event(QEvent* e) {
  // Three kinds of event meet here: SimpleMessage with its texts, plain window messages, and the
  // hand-overs from PostSecondStart. The first two come together in onSimpleMessage, where a plain
  // message arrives with empty texts.
  if (const SimpleMessage* m = asSimpleMessage(e)) {
    onSimpleMessage(*m);
    return true;
  }
  if (auto* m = plat::ui::asWindowMessage(e)) {
    // A help request's lParam may be an address: it is passed on whole.
    if (m->message == WM_SHOW_HELP) {
      host_.showHelp(this, static_cast<u32>(m->wParam), static_cast<std::uintptr_t>(m->lParam));
      return true;
    }
    if (m->message == WM_FLOW_HELP_CLOSED) {
      host_.closeFlowHelp();
      return true;
    }
    // Both parameters are cut to 32 bits here, which is why the help request had to be taken out
    // before.
    onSimpleMessage(SimpleMessage{
        m->message, static_cast<u32>(m->wParam), static_cast<u32>(m->lParam), {}, {}});
    return true;
  }
  if (e->type() == HandoverEvent::type()) {
    auto* h = static_cast<HandoverEvent*>(e);
    OnSecondStart(h->word, h->words);
    return true;
  }
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    // The tip belongs to the title area alone, from 31, 8 to 278, 40 with both corners included.
    // Elsewhere a tip that is still up is hidden.
    if (QRect(QPoint(31, 8), QPoint(278, 40)).contains(help->pos()) && !oemText_.isEmpty())
      QToolTip::showText(help->globalPos(), oemText_, this);
    else
      QToolTip::hideText();
    return true;
  }
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) setTitle();
  return CQuarnDlg::event(e);
}

void CSimpleMainDlg::onSimpleMessage(const SimpleMessage& m) {
  switch (m.message) {
    case WM_SIMPLE_RESULT:
      progress(m);
      break;
    case WM_SIMPLE_TASK:
      // A nonzero lParam says that the scan was stopped and did not run to its end.
      if (m.wParam == SIMPLE_TASK_ENDED) scanEnded(m.lParam != 0);
      break;
    case WM_SIMPLE_NOTICE:
      onNotice(m.wParam, m.lParam);
      break;
    case WM_SIMPLE_STATS:
      plat::ui::postWindowMessage(panel_, m.message, m.wParam, m.lParam);
      break;
    default:
      break;
  }
}

void CSimpleMainDlg::onNotice(u32 wParam, u32 lParam) {
  switch (wParam) {
    case SIMPLE_NOTICE_LANGUAGE: {
      bool changed = false;
      const bool flowHelp = host_.flowHelpOpen();
      host_.reloadLanguage(lParam, &changed);
      if (changed) {
        // The pane is made again in the new language.
        if (flowHelp) {
          host_.closeFlowHelp();
          host_.openFlowHelp(this);
        }
        refreshTexts();
        panel_->LanguageChanged();
      }
      break;
    }
    case SIMPLE_NOTICE_LOGOUT:
      // Any other logout value is ignored. With 0 the message is shown and the case falls through
      // to the closing below.
      if (lParam != 0) break;
      host_.errorMessage(MB_QN_ERROR, 0, kErrEngineStopped, this);
      [[fallthrough]];
    case SIMPLE_NOTICE_STOP_CLIENTS:
      // Set before the request, so that RequestClose closes without asking.
      closing_ = true;
      RequestClose();
      break;
    case SIMPLE_NOTICE_EMPTY_INTEGRITY:
      if (host_.confirm(kAskIntegrity, this) == 6) host_.createIntegrityDatabase();
      break;
    case SIMPLE_NOTICE_ALL_HANDLED:
      // Shown once for each scan, since StartScan clears the flag.
      if (flags_ & kUiAllHandledShown) break;
      host_.confirm(kNoticeAllHandled, this);
      setStatus(kStatusChoose);
      flags_ |= kUiAllHandledShown;
      break;
    default:
      break;
  }
}

// May be called from the listener's thread: postEvent is safe between threads and takes ownership
// of the event. The window must still exist at the call, which RunProgramMainWindow sees to by
// taking the hand-over back at the end.
void CSimpleMainDlg::PostSecondStart(QObject* window, u32 dataWord,
                                     std::vector<std::string> words) {
  QCoreApplication::postEvent(window, new HandoverEvent(dataWord, std::move(words)));
}

// Runs in the window's thread. Words that give no paths are ignored, and paths that arrive during
// a scan are dropped with a warning, not kept for later.
void CSimpleMainDlg::OnSecondStart(u32 dataWord, const std::vector<std::string>& words) {
  if (host_.clientInt("SB_CmdLine") != 0) {
    warn(kWarnCmdLine);
    return;
  }
  const std::vector<std::string> paths = DecodeLiteHandover(dataWord, words);
  if (paths.empty()) return;
  if (scanRunning()) {
    warn(kWarnScanning);
  } else {
    showPathsAsArea(paths);
    StartScan(0, paths);
  }
}

void CSimpleMainDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool enlarged = flags_ & kUiEnlarged;
  const QImage& picture = enlarged ? pictures_.enlarged : pictures_.picture;
  const auto frame = [&] { DrawPushFrame(painter, *this, rect()); };
  if (flags_ & kUiCompact) {
    // The strip's picture starts at row 480 of the normal picture, even when the window is
    // enlarged.
    if (pictures_.picture.isNull())
      frame();
    else
      BlitFromStrip(painter, QRect(0, 0, width(), kMainCompactHeight), QPoint(0, 480),
                    pictures_.picture);
    return;
  }
  if (picture.isNull()) {
    frame();
    painter.setPen(QColor::fromRgb(kTitleColour));
    painter.drawText(QRect(46, 17, 200, 20), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("Quarn32"));
  } else {
    // Painting stops at kMainHeight, because below it lies the panel, which has the pictures
    // itself.
    BlitFromStrip(painter, QRect(0, 0, width(), std::min(height(), kMainHeight)), QPoint(0, 0),
                  picture);
  }
  if (!titleLine_.isEmpty()) {
    const int x = enlarged ? 280 : 140;
    painter.setFont(titleFont_);
    painter.setPen(Qt::black);
    // The black line goes one pixel right and down and is drawn first, so that the coloured one
    // lies over it and leaves a shadow: 141, 20 under 140, 19 at normal size.
    painter.drawText(QRect(x + 1, 20, 300, 20), Qt::AlignLeft | Qt::AlignTop, titleLine_);
    painter.setPen(QColor::fromRgb(kTitleColour));
    painter.drawText(QRect(x, 19, 300, 20), Qt::AlignLeft | Qt::AlignTop, titleLine_);
  }
}

void CSimpleMainDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return CQuarnDlg::mousePressEvent(event);
  // The window manager moves the window where it can; else the window follows the mouse.
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  // Keeps the grabbed point relative to the window's corner. A press at 500, 300 on a window at
  // 400, 250 stores 100, 50, and a move to 520, 310 then puts the window at 420, 260. When the
  // window manager does the moving, dragFrom_ stays empty and mouseMoveEvent does nothing.
  dragFrom_ = event->globalPosition().toPoint() - pos();
}

void CSimpleMainDlg::mouseMoveEvent(QMouseEvent* event) {
  if (dragFrom_) move(event->globalPosition().toPoint() - *dragFrom_);
}

void CSimpleMainDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    showMenuAt(event->globalPosition().toPoint());
    return;
  }
  dragFrom_.reset();
}

void CSimpleMainDlg::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !(flags_ & kUiCompact))
    SetEnlarged(!(flags_ & kUiEnlarged));
}

void CSimpleMainDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_) timerTick();
}

// Enter, Escape and plain F1 are turned into commands before the base class sees them, so the
// dialog's own handling of these keys does not apply.
void CSimpleMainDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    dispatchCommand(kMainStart);
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    dispatchCommand(kCmdClose);
    return;
  }
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    dispatchCommand(kCmdHelp);
    return;
  }
  CQuarnDlg::keyPressEvent(event);
}

// The event is always refused, because the window ends through RequestClose and done. Accepting it
// would let the window go before the questions are answered.
void CSimpleMainDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (!ended_) RequestClose();
}

// closingSteps sets ended_ at its start, so a second call that comes while it is waiting does not
// run it again.
void CSimpleMainDlg::done(int result) {
  if (!ended_) closingSteps();
  CQuarnDlg::done(result);
}

void CSimpleMainDlg::closingSteps() {
  // Set before all else: events are handled during the wait below, and a close or a hand-over that
  // arrives then must find the window already ended.
  ended_ = true;
  closing_ = true;
  host_.modifyClientFlags(kClientClosing, 0);
  if (timer_) killTimer(timer_);
  timer_ = 0;
  if (key_) {
    u8 rect[16];
    const QRect g = frameGeometry();
    plat::storeLe32(rect, static_cast<u32>(g.left()));
    plat::storeLe32(rect + 4, static_cast<u32>(g.top()));
    // Right and bottom are the corner plus the window's own size: a 400 by 300 window at 100, 80
    // is stored as 100, 80, 500, 380.
    plat::storeLe32(rect + 8, static_cast<u32>(g.left() + width()));
    plat::storeLe32(rect + 12, static_cast<u32>(g.top() + height()));
    WriteRegistry(key_, kWindowRect, rect, sizeof rect);
  }
  // A running scan is stopped before its working copy goes with the results.
  if (scanRunning()) {
    host_.stop();
    host_.clean();
    host_.scanEnded();
  }
  host_.beginClosing(kClosingWaitMs);
  // Cleared after the wait, so that messages handled during it do not add rows to a list already
  // emptied.
  plat::ui::sendWindowMessage(panel_, WM_SIMPLE_CLEAR, 2, 0);
  host_.closeFlowHelp();
  if (!(flags_ & kUiConsole) && host_.releaseOnClose()) host_.setReleaseOption();
  // Takes back the comSetParentWnd(this) of OnInitDialog, so that no pointer to the window is left
  // behind.
  comSetParentWnd(nullptr);
}

// ---- the program's window -------------------------------------------------------------------

void RunProgramMainWindow(CSimpleApp& app) {
  // The window keeps using these hosts and the texts until its destructor has run, so they are
  // declared before it and go after it.
  SimpleMainHost host(app.TaskControl(), app.Store());
  host.SetHelp(&app.Help());
  ResultListHost listHost;
  ResultTextSource texts;
  CustomAreasHost areas;
  CSimpleMainDlg window(*app.Store(), app.TaskControl(), host, listHost, texts, areas,
                        app.Pictures());
  window.SetStartPaths(app.TakePaths());
  window.SetStartMinimized(app.Minimized());
  // The cast gives null for a task host of another kind, as a test may supply, and the window is
  // then not registered with it.
  auto* windowHost = dynamic_cast<LiteWindowHost*>(&app.Host().taskHost());
  if (windowHost) windowHost->SetWindow(&window);
  app.Instance().SetHandover([&window](u32 word, const std::vector<std::string>& words) {
    CSimpleMainDlg::PostSecondStart(&window, word, words);
  });
  if (window.OnInitDialog()) window.exec();
  // No hand-over and no message reaches the window once it is gone.
  app.Instance().SetHandover(nullptr);
  if (windowHost) windowHost->SetWindow(nullptr);
}
