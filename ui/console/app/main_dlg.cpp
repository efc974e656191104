/*
 * Runs the console's main window and the calls it makes to the rest of the program through
 * MainDlgHost. OnInitDialog builds the parts and hooks them to the UI manager; RunModal holds the
 * window until endDialog. Commands from menus, keys and messages meet in OnCommand, which tries
 * the root window, then this window, then the current view. Task requests and notices arrive as
 * window messages through event and onWindowMessage. Closing goes through destroyWindow, which
 * does its work once and detaches the relay, the tooltip and the UI manager from this window.
 */
#include "ui/console/app/main_dlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

#include "client/link/qnlink.h"
#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/server_cfg.h"
#include "core/system_info.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/settings_store.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/uikit/size_info.h"
#include "platform/res/format_text.h"
#include "platform/ui/menus.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/icmp.h"
#include "platform/win/spawn.h"
#include "platform/win/win_error.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/app/command_line.h"
#include "ui/console/app/console_windows.h"
#include "ui/console/batch/batch_workers.h"
#include "ui/console/layout/console_ui.h"
#include "ui/console/layout/frame.h"
#include "ui/console/layout/status_bar.h"
#include "ui/console/results/found_files.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/main_relay.h"
#include "ui/console/server/server_client.h"
#include "ui/console/ui_messages.h"
#include "ui/forms/common_dialogs.h"
#include "ui/forms/qnforms.h"

using plat::ui::LPARAM;
using plat::ui::LRESULT;
using plat::ui::WPARAM;
using namespace qn::console;

// Set by the first window constructed while it is null and cleared by that same window's
// destructor, so a further window leaves it alone.
CQnConsole* g_pMainDlg = nullptr;

namespace {

constexpr u32 kDialogFlags = 0x5B00;
constexpr u32 kTemplate = 102;
constexpr u32 kIcon = 129;
constexpr u32 kTabControl = 1000;
constexpr u32 kStatusId = 26512;
constexpr int IDOK_ = 1, IDCANCEL_ = 2;

// Settings words of the record.
constexpr u32 kWordChanged = 4, kWordFlags = 16, kWordGraphics = 20, kWordKeys = 24, kWordExit = 32,
              kWordView = 36, kWordSize = 40;
// Each mask belongs to one settings word, and equal values are different bits: kEscCloses goes
// with kWordKeys, kStopEngineAtExit with kWordExit, kSmallWindow with kWordSize, kHelpAtStart with
// kWordFlags and kNoPictures with kWordView.
constexpr u32 kHelpAtStart = 0x8, kEscCloses = 0x1, kStopEngineAtExit = 0x1, kNoPictures = 0x2,
              kSmallWindow = 0x1;
// Two bits of kWordGraphics, 0x20 and 0x2. Both set means pictures, 0x20 alone means gradients,
// and neither means no graphics.
constexpr u32 kGraphicsBits = 0x22;

// Commands of the main menu.
enum : u32 {
  kCmdProcessResults = 32929,
  kCmdClose = 32847,
  kCmdCleanUp = 32849,
  kCmdContents = 32883,
  kCmdHelp = 32899,
  kCmdReadMe = 32900,
  kCmdWeb = 32819,
  kCmdAbout = 57664,
  kCmdLoadSettings = 32865,
  kCmdSaveSettings = 32866,
};

// Requests of WM_UI_REQUEST.
enum : WPARAM {
  kRequestResults = 0,
  kRequestStopped = 1,
  kRequestReportFile = 6,
  kRequestClose = 7
};

constexpr u32 kStrReadMeTitle = 33000, kStrBatchFilter = 30111;
constexpr u32 kStrNoVirus = 22394, kStrNoChange = 22395, kStrJoin = 22396, kStrStoppedLocal = 22391,
              kStrStoppedOn = 22392, kStrCheckedSkipped = 22397, kStrNoneChecked = 22399;
constexpr size_t kBodySize = sizeof(MessageBody::bytes);
// The pause between two tries to end the console while another dialog's loop is still unwinding.
constexpr int kModalUnwindRetryMs = 50;

// Looks the string up in the current chain at each call, so text read after a language switch
// comes from the new module.
std::string resText(u32 id) { return plat::ui::currentChain().string(id); }

// Without configuration data every flag reads as off, so callers need no null check of their own.
bool configFlag(u32 field, u32 mask) {
  return g_pConfigData && g_pConfigData->IsFlags(field, mask);
}

std::string uiKindSetting() {
  return g_pConfigData ? g_pConfigData->GetString(ConfigText::kUiKind) : std::string();
}

bool sameKind(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// Gives null for a missing record, for a record without an object and for a task that is not a
// CConsoleTask. It takes no reference; the caller has to hold one on the record while it uses the
// result.
CConsoleTask* consoleTaskOf(const _STask* record) {
  return record && record->object ? dynamic_cast<CConsoleTask*>(static_cast<CTask*>(record->object))
                                  : nullptr;
}

// Gives back the reference a request came with, on every path.
struct TaskReference {
  // May be null, for a request that brought no reference; the destructor then gives nothing back.
  CConsoleTask* task;
  ~TaskReference() {
    if (task && task->Record()) comRefTask(task->Record(), -1);
  }
};

// "Results (*.batch)|*.batch|All files (*.*)|*.*|" as a Qt filter.
QString qtFilter(const std::string& windowsFilter) {
  // The string alternates names and patterns. The example above splits into five parts, the last
  // one empty because of the closing bar; the loop takes parts 0 and 2 and gives "Results
  // (*.batch);;All files (*.*)". The patterns at 1 and 3 are dropped, since Qt reads them from the
  // parentheses in the names.
  QStringList parts = QString::fromStdString(windowsFilter).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2)
    if (!parts[i].isEmpty()) filters << parts[i];
  return filters.join(";;");
}

}  // namespace

// ---- the real outside calls -----------------------------------------------------------------

void MainDlgHost::announceConfigChange(const u8* body) {
  // The body must have kBodySize readable bytes. The calls below get a writable copy, so the
  // caller's bytes stay as they are. With a local session the message is distributed through it,
  // otherwise it is handed to sclAddMessage.
  std::vector<u8> copy(body, body + kBodySize);
  if (const u32 session = comGetLocal())
    clnDistributeMessage(session, copy.data());
  else
    sclAddMessage(copy.data());
}

bool MainDlgHost::startSimpleConsole() {
  const std::string program = (std::filesystem::path(orxGetROFolder()) / "QnLite").string();
  return plat::spawnDetached({program}) == 0;
}

u32 MainDlgHost::showFile(const std::string& path, u32 titleId, QWidget* owner) {
  return dlgShowFile(path.c_str(), titleId, owner);
}
void MainDlgHost::showAbout(QWidget* owner) { dlgShowAbout(owner); }
void MainDlgHost::playSound(const char* event) { Quarn32PlaySound(event, false); }
void MainDlgHost::beep() { QApplication::beep(); }
u32 MainDlgHost::loadSettings(u32 session, QWidget* owner) { return LoadSettings(session, owner); }
u32 MainDlgHost::saveSettings(u32 session, QWidget* owner) { return SaveSettings(session, owner); }

// Deletes the elements under Users, then "user_domain", then Groups; user "ann" in domain "LAB"
// gives "ann_LAB". Each level is opened only if the one above it opened, so a user without stored
// groups changes nothing.
void PurgeStoredGroups(const std::string& user, const std::string& domain) {
  QnStorage* root = nullptr;
  if (comGetRootStorage(&root) != 0) return;
  QnStorage* users = nullptr;
  QnStorage* mine = nullptr;
  QnStorage* groups = nullptr;
  if (comOpenStorage(root, "Users", false, &users) == 0 &&
      comOpenStorage(users, (user + "_" + domain).c_str(), false, &mine) == 0 &&
      comOpenStorage(mine, "Groups", false, &groups) == 0) {
    // All names are collected before the first element is destroyed, so the enumeration never runs
    // over a storage that is changing.
    std::vector<std::string> names;
    if (comEnumElements(groups, &names) == 0)
      for (const std::string& name : names) comDestroyElement(groups, name.c_str());
  }
  comCloseStorage(groups);
  comCloseStorage(mine);
  comCloseStorage(users);
  comFreeRootStorage(root);
}
void MainDlgHost::showMessage(u32 flags, const char* text) {
  if (g_pUI) g_pUI->Message(flags, text);
}
void MainDlgHost::showError(u32 flags, u32 code, u32 id, const char* text) {
  if (g_pUI) g_pUI->ErrorMessage(flags, code, id, text);
}

std::string MainDlgHost::chooseBatchFile(QWidget* owner) {
  QFileDialog dialog(owner, QString(), QString::fromStdString(orxGetLOGFolder()),
                     qtFilter(resText(kStrBatchFilter)));
  dialog.setDefaultSuffix("batch");
  dialog.setFileMode(QFileDialog::ExistingFile);
  // A cancelled dialog gives an empty string, which the caller takes as nothing to do.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first().toStdString();
}

bool MainDlgHost::resolve(const std::string& computer, u32* address) {
  // An empty name is turned down before the resolver is asked; on false the caller must not use
  // the address.
  return !computer.empty() && plat::resolveIpv4(computer, *address);
}

void MainDlgHost::farLogin(u32 address, const std::string& user, const std::string&,
                           const std::string& password, QWidget* owner) {
  comFarLogin(&address, 0, user.c_str(), 0, password.c_str(), owner);
}

bool MainDlgHost::definitionsOld(u32 time) { return sclCheckQDFTime(time); }
bool MainDlgHost::reloadLanguage(u32 locale) { return sclReloadLanguage(locale); }

// ---- the window -----------------------------------------------------------------------------

CQnConsole::CQnConsole(MainWindowRelay* relay, MainDlgHost* host)
    : CQuarnDlg(kDialogFlags, kTemplate, nullptr),
      relay_(relay),
      ownHost_(host ? nullptr : std::make_unique<MainDlgHost>()),
      host_(host ? host : ownHost_.get()) {
  // Without a host from the caller the window owns a plain MainDlgHost. host_ is initialised from
  // ownHost_, so ownHost_ has to be declared before host_ in the class.
  setObjectName("CQnConsole");
  loadIcons();
  if (g_pMainDlg == nullptr) g_pMainDlg = this;
}

CStatus* CQnConsole::statusBar() const { return statusBar_.data(); }

// The body runs before the members go, so destroyWindow can still use host_ here even when the
// window owns it. After a normal close this call returns at once.
CQnConsole::~CQnConsole() {
  destroyWindow();
  if (g_pMainDlg == this) g_pMainDlg = nullptr;
}

void CQnConsole::loadIcons() {
  bigIcon_ = plat::ui::currentChain().icon(kIcon);
  setWindowIcon(bigIcon_);
}

void CQnConsole::setTitle() {
  setWindowTitle(QString::fromStdString(plat::formatText(resText(1), {orxGetVersion()})));
}

bool CQnConsole::OnInitDialog() {
  // An id of 0 means that the dialog has not been created from its template yet.
  if (source().id == 0) {
    // The UI manager attaches the main menu itself, in the language of each build.
    plat::DialogTemplate tmpl;
    if (plat::ui::currentChain().dialog(templateId(), tmpl) != 0) return false;
    tmpl.menu = 0;
    if (create(tmpl) != 0) return false;
  }
  // The place for the client area when the template has no tab control; otherwise that control's
  // geometry is used. Its top left corner becomes the origin, which relayout later uses as the
  // margin on all sides.
  QRect area(7, 7, 300, 260);
  if (QWidget* tab = control(kTabControl)) {
    area = tab->geometry();
    tab->hide();  // the UI manager's own tab control takes its place
  }
  SetOrigin(area.topLeft(), 0);
  if (!CQuarnDlg::OnInitDialog()) return false;

  // What the window is made with: a failed status bar fails the window.
  statusBar_ = new CStatus(this);
  statusBar_->setObjectName("StatusBar");
  statusBar_->setProperty("controlId", kStatusId);
  clientArea_ = new QWidget(this);
  clientArea_->setObjectName("ClientArea");
  clientArea_->setGeometry(area);

  setTitle();
  comSetParentWnd(this);
  if (relay_) relay_->SetWindow(this);
  // The filter sits on the application, not on this window, because Tab must also be caught in
  // controls and in detached pages. destroyWindow has to take it off again.
  qApp->installEventFilter(this);

  // The UI manager gets its window, client area, status bar and command target before BuildUI
  // runs. The command target captures this window, so destroyWindow clears it.
  CConsoleUI* ui = consoleUI();
  if (ui) {
    ui->SetMainWindow(this);
    ui->SetClientArea(clientArea_);
    ui->SetStatusBar(statusBar_);
    ui->SetCommandTarget([this](u32 id) { OnCommand(id); });
  }
  if (configFlag(kWordFlags, kHelpAtStart)) CreateHelpWindow();

  // Create has to succeed first, since AddTool ignores a window while the tooltip has no owner.
  // Tips appear only once Activate has been called.
  if (g_pToolTip && g_pToolTip->Create(this)) {
    g_pToolTip->AddTool(statusBar_, [this](QWidget* w, QPoint at) { return toolTipFor(w, at); });
    g_pToolTip->Activate(true);
    g_pToolTip->SetMaxTipWidth(800);
  }

  // If the UI cannot be built, the window still opens: the sound, the counters, the wait cursor
  // and the OEM text are left out, and the method goes on to return true.
  if (ui && ui->BuildUI()) {
    applyViewType();
    relayout();
    FitPicture();
    host_->playSound("ProgramStart");
    ui->SendGlobalViewBroadcast(kBroadcastRestore, 0);
    CloseSplash();
    if (g_pServerClient)
      statusBar_->SetCounters(g_pServerClient->TaskCount(), g_pServerClient->RunningCount());
    if (g_pCommandLine && (g_pCommandLine->cmdFlags & CMD_MINIMIZED))
      setWindowState(windowState() | Qt::WindowMinimized);
    // Until the first task listing has come (the start-up login ends it).
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Remembers that one override cursor is on Qt's stack. OnStartupLogin or destroyWindow,
    // whichever comes first, takes it off and clears this, so it is not removed twice.
    waitCursor_ = true;
    char oem[260] = {};
    qnscfgGetProfileString("Common", "OEMText", "", oem, sizeof oem);
    oemText_ = oem;
    // The profile holds a line break as the two characters backslash and n. Each pass turns one
    // pair into a real newline and shortens the text by one, so the loop ends; the four characters
    // A, backslash, n, B become three.
    for (size_t at; (at = oemText_.find("\\n")) != std::string::npos;)
      oemText_.replace(at, 2, "\n");
  }
  relayout();
  focusFirstControl();
  return true;
}

// The focus chain is a ring, so the walk stops when it comes back to this window. If no enabled,
// visible item view lies in the client area, the focus is left as it is.
void CQnConsole::focusFirstControl() {
  // As a dialog that lets the system pick the focus: the first view of the layout (the explorer
  // or a task list) gets the keyboard, so that its keys work at once.
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (qobject_cast<QAbstractItemView*>(w) && w->isEnabled() && w->isVisibleTo(this) &&
        clientArea_ && clientArea_->isAncestorOf(w)) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

int CQnConsole::RunModal() {
  // The level at which the dialog's own loop will run. Called with no loop running, loopLevel() is
  // 0 and this becomes 1; a message box opened over the console then runs at 2, which is how
  // OnCancel notices it. Zero means that the window is not modal.
  modalLevel_ = QThread::currentThread()->loopLevel() + 1;
  const int code = DoModal();
  modalLevel_ = 0;
  destroyWindow();
  return code;
}

// The teardown comes before done, while the window still exists. RunModal calls destroyWindow
// again after DoModal returns, and that second call does nothing.
void CQnConsole::endDialog(int code) {
  destroyWindow();
  done(code);
}

void CQnConsole::destroyWindow() {
  // Runs once, and not at all for a window that was never created from its template. The
  // destructor, endDialog and RunModal can therefore all call it in whatever order they come.
  if (destroyed_ || source().id == 0) return;
  destroyed_ = true;
  qApp->removeEventFilter(this);
  if (waitCursor_) QApplication::restoreOverrideCursor();
  waitCursor_ = false;
  comSetParentWnd(nullptr);
  host_->playSound("ProgramExit");
  if (CConsoleUI* ui = consoleUI()) {
    // The pages are destroyed only if the UI was ready, while the help window, the command target
    // and the status bar pointer are cleared in either case.
    if (ui->uiFlags() & UI_READY) ui->DestroyUI(true);
    ui->DestroyHelpWindow();
    ui->SetCommandTarget(nullptr);
    ui->SetStatusBar(nullptr);
  }
  helpWindow_ = nullptr;
  // After a switch to the simple console the stop flag is not set here, whatever the exit setting
  // says; SetUIKind sets switchedToSimple_ before it ends the dialog for this reason.
  if (!switchedToSimple_ && configFlag(kWordExit, kStopEngineAtExit) && g_pServerClient)
    g_pServerClient->clientFlags |= CLIENT_STOP_ENGINE;
  // The UI manager's pointer to the bar was cleared above, so it is not left with a deleted
  // widget. The bar's destroyed signal also removes it from the tooltip's map before DestroyWindow
  // walks that map.
  delete statusBar_.data();
  if (g_pToolTip) g_pToolTip->DestroyWindow();
  // The server client's notices have no window left to tell; nothing may open a box now.
  if (relay_) {
    relay_->SetWindow(nullptr);
    relay_->Close();
  }
}

// ---- sizes ----------------------------------------------------------------------------------

void CQnConsole::relayout() {
  // A resize can arrive before OnInitDialog has made these parts, and there is nothing to lay out
  // then.
  if (!clientArea_ || !statusBar_) return;
  CConsoleUI* ui = consoleUI();
  QMenuBar* menu = ui ? ui->MainMenu() : nullptr;
  const int top = menu ? menu->sizeHint().height() : 0;
  if (menu) {
    menu->setGeometry(0, 0, width(), top);
    menu->show();
  }
  const int statusHeight = statusBar_->sizeHint().height();
  statusBar_->setGeometry(0, height() - statusHeight, width(), statusHeight);
  // With a window of 800 by 600, origin (7, 7), GetClientX() 0, a menu 22 high and a status bar 20
  // high, the area starts at (7, 29) and is 786 by 544. It ends at 573, 7 above the status bar at
  // 580. In a tiny window the sizes stop at 0 instead of going negative.
  const int left = GetClientX() + origin().x();
  const QRect area(left, top + origin().y(), std::max(0, width() - left - origin().x()),
                   std::max(0, height() - statusHeight - top - 2 * origin().y()));
  clientArea_->setGeometry(area);
  FitPicture();
}

void CQnConsole::FitPicture() {
  QLabel* pic = picture();
  if (pic == nullptr || !clientArea_) return;
  // The picture keeps its own x and width and follows the client area in y and height, so it must
  // be fitted after the client area has been placed.
  pic->setGeometry(pic->x(), clientArea_->y(), pic->width(), clientArea_->height());
}

void CQnConsole::resizeEvent(QResizeEvent* event) {
  CQuarnDlg::resizeEvent(event);
  relayout();
}

// ---- keys, mouse, close ---------------------------------------------------------------------

void CQnConsole::keyPressEvent(QKeyEvent* event) {
  // Esc goes through OnCommand, where a setting decides whether it closes the window. F1 counts as
  // help only without modifiers; with one it goes on to the base class like other keys.
  switch (event->key()) {
    case Qt::Key_Escape:
      OnCommand(IDCANCEL_);
      return event->accept();
    case Qt::Key_Return:
    case Qt::Key_Enter:
      OnOK();
      return event->accept();
    case Qt::Key_F1:  // the window's help request: the page shown now
      if (event->modifiers() != Qt::NoModifier) break;
      OnCommand(kCmdHelp);
      return event->accept();
    default:
      break;
  }
  CQuarnDlg::keyPressEvent(event);
}

void CQnConsole::closeEvent(QCloseEvent* event) {
  // The close button always reaches the close guard, whatever Esc may do.
  event->ignore();
  // The event is ignored, so Qt leaves the window open; it closes when OnCancel gets as far as
  // endDialog.
  OnCancel();
}

void CQnConsole::OnOK() {
  // Enter never ends the console: the focused control gets it (once: a control that ignores
  // it hands it back up here).
  static bool relaying = false;
  // sendEvent delivers at once, so a key that the control ignores comes back through keyPressEvent
  // while relaying is still true and stops here. Without the flag the two would call each other
  // endlessly. With no focused control, or with the focus on the window itself, the key is
  // dropped.
  QWidget* focus = QApplication::focusWidget();
  if (relaying || focus == nullptr || focus == this) return;
  relaying = true;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(focus, &press);
  relaying = false;
}

// Works in two steps. Under the task lock it only collects prepared records and takes a reference
// on each; the tasks are examined after the lock is released, and the references keep the records
// until then. A resident task, or one with bit 0x8 in flagsGui, does not count as busy, but a
// working batch worker does.
bool CQnConsole::busyRun() const {
  std::vector<_STask*> records;
  comLockTasks(1);
  for (_STask* record = comGetFirstTask(); record != nullptr; record = comGetNextTask(record)) {
    if (record->object != nullptr && (record->flags & TASKREC_PREPARED) != 0) {
      comRefTask(record, 1);
      records.push_back(record);
    }
  }
  comLockTasks(0);
  bool busy = false;
  // The loop runs to the end even once busy is true, because each record still has a reference to
  // give back.
  for (_STask* record : records) {
    if (CConsoleTask* task = consoleTaskOf(record))
      busy = busy || (!task->IsResident() && (task->Cached().flagsGui & 0x8) == 0);
    comRefTask(record, -1);
  }
  return busy || (g_pBatchWorkers && g_pBatchWorkers->Busy() > 0);
}

void CQnConsole::OnCancel() {
  if (busyRun()) {
    // Shown after the task list is unlocked.
    host_->showMessage(MB_OK | MB_ICONERROR, resText(kStrCantQuit).c_str());
    return;
  }
  // A box or dialog still open over the console (a run's end notice, say) runs its own loop
  // below this call, and the console's loop cannot end before it does: close those first and
  // end the console once their callers have returned.
  if (modalLevel_ != 0 && QThread::currentThread()->loopLevel() > modalLevel_) {
    closeModalDialogs();
    // The retry starts OnCancel from the top, so a run that became busy meanwhile still stops the
    // close. The timer has this window as its context and does not fire once the window is gone.
    QTimer::singleShot(kModalUnwindRetryMs, this, [this] { OnCancel(); });
    return;
  }
  endDialog(IDCANCEL_);
}

void CQnConsole::closeModalDialogs() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(w);
    // Hidden and non-modal dialogs have no loop to unwind and are left alone. reject makes the
    // waiting caller see its dialog as cancelled.
    if (dialog != nullptr && dialog != this && dialog->isVisible() &&
        dialog->windowModality() != Qt::NonModal)
      dialog->reject();
  }
}

// Returning false lets the event go on to its target, and true swallows it. Plain Tab is swallowed
// only where a panel or a frame takes over the step to the next pane; elsewhere Qt moves the focus
// as usual.
bool CQnConsole::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) return false;
  // The key goes to the focused window; its parents see it again when it ignores it.
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) focus = static_cast<QWidget*>(watched);
  if (watched != focus) return false;
  // Only keys of this window and of its detached pages.
  QWidget* top = focus->window();
  // A modal dialog over the console (task settings, questions) walks its own controls.
  if (top != this && top->windowModality() != Qt::NonModal) return false;
  // A page in its own top-level window qualifies when that window's parent is the console or when
  // it holds the UI's root window; other windows keep their Tab keys.
  if (top != this && top->parentWidget() != this && !isAncestorOf(focus)) {
    if (!(consoleUI() && consoleUI()->rootWindow() && top == consoleUI()->rootWindow()->window()))
      return false;
  }
  CConsoleUI* ui = consoleUI();
  if (key->modifiers() & Qt::ControlModifier) {
    // Qt usually reports Shift+Tab as Key_Backtab, so either sign means a step back: Ctrl+Tab
    // sends 1 and Ctrl+Shift+Tab sends -1.
    const bool back = (key->modifiers() & Qt::ShiftModifier) || key->key() == Qt::Key_Backtab;
    if (ui && ui->rootWindow())
      plat::ui::sendWindowMessage(ui->rootWindow(), WM_STEP_TAB, back ? WPARAM(-1) : 1, 0);
    return true;
  }
  QWidget* parent = focus->parentWidget();
  // A control directly inside a panel dialog reports the panel as the pane to leave. A control
  // whose grandparent is a CFrame reports itself to that frame.
  if (auto* panel = qobject_cast<QDialog*>(parent); panel && panel != this) {
    plat::ui::sendWindowMessage(panel, WM_NEXT_PANE, 0, reinterpret_cast<LPARAM>(panel));
    return true;
  }
  if (parent && dynamic_cast<CFrame*>(parent->parentWidget())) {
    plat::ui::sendWindowMessage(parent->parentWidget(), WM_NEXT_PANE, 0,
                                reinterpret_cast<LPARAM>(focus));
    return true;
  }
  return false;
}

void CQnConsole::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::RightButton) return CQuarnDlg::mouseReleaseEvent(event);
  CConsoleUI* ui = consoleUI();
  QMenuBar* menu = ui ? ui->MainMenu() : nullptr;
  // The popup shown is the second entry of the main menu, so the order of that menu matters here.
  // With fewer than two entries there is a beep instead.
  const QList<QAction*> popups = menu ? menu->actions() : QList<QAction*>();
  QMenu* view = popups.size() > 1 ? popups[1]->menu() : nullptr;
  if (view == nullptr) {
    host_->beep();
    return;
  }
  if (QAction* pictures = plat::ui::findCommand(view, kCmdPictures))
    pictures->setEnabled(!configFlag(kWordView, kNoPictures));
  view->popup(event->globalPosition().toPoint());
}

QString CQnConsole::toolTipFor(QWidget* window, QPoint at) const {
  if (window != statusBar_ || !statusBar_) return {};
  // Where the bar has no tip of its own at this point the id is 0, and the OEM text is shown
  // instead.
  const u32 id = statusBar_->TipIdAt(at);
  if (id != 0) return QString::fromStdString(resText(id));
  if (g_pToolTip) g_pToolTip->SetMaxTipWidth(800);
  return QString::fromStdString(oemText_);
}

// ---- commands -------------------------------------------------------------------------------

bool CQnConsole::onCommand(u32 id) {
  // Reports the command as handled even when OnCommand found no taker.
  OnCommand(id);
  return true;
}

bool CQnConsole::OnCommand(u32 id) {
  CConsoleUI* ui = consoleUI();
  // The root window gets each command first, Esc and Enter included; a non-zero result means that
  // it has dealt with the command.
  if (ui && (ui->uiFlags() & UI_HAS_TABS) && ui->rootWindow() &&
      plat::ui::sendWindowMessage(ui->rootWindow(), WM_COMMAND, id, 0) != 0)
    return true;
  if (id == IDCANCEL_) {
    // With the setting off, Esc is still reported as handled, so it does not travel on to the
    // current view.
    if (configFlag(kWordKeys, kEscCloses)) OnCancel();
    return true;
  }
  if (id == IDOK_) {
    OnOK();
    return true;
  }
  if (ownCommand(id)) return true;
  return ui && ui->SendToCurrentView(kBroadcastCommand, id) != 0;
}

// True means that the command belongs to this window, even if it could do nothing, for example
// without a UI. False sends it on to the current view.
bool CQnConsole::ownCommand(u32 id) {
  CConsoleUI* ui = consoleUI();
  // Ten consecutive ids select the tabs by position: kCmdFirstTab is tab 0 and kCmdFirstTab + 9 is
  // tab 9.
  if (id >= kCmdFirstTab && id < kCmdFirstTab + 10) {
    if (ui) ui->SelectTab(static_cast<int>(id - kCmdFirstTab));
    return true;
  }
  switch (id) {
    case kCmdProcessResults: {
      // The UI is disabled while the modal file dialog is open and enabled again before any worker
      // starts. The other commands that open a dialog use the same pair of calls, which must stay
      // balanced.
      if (ui) ui->EnableUI(false);
      const std::string file = host_->chooseBatchFile(this);
      if (ui) ui->EnableUI(true);
      if (!file.empty()) StartBatchWorkers({file});
      return true;
    }
    case kCmdClose:
      OnCancel();
      return true;
    case kCmdShutdownEngine:
      if (g_pServerClient) g_pServerClient->clientFlags |= CLIENT_STOP_ENGINE;
      OnCancel();
      return true;
    case kCmdNoGraphics:
      SetGraphics(kGraphicsBits, 0);
      return true;
    case kCmdGradients:
      // Clearing 0x2 and setting 0x20 leads to 0x20 from either other state: 0x22 loses 0x2, and 0
      // gains 0x20.
      SetGraphics(0x2, 0x20);
      return true;
    case kCmdPictures:
      SetGraphics(0, kGraphicsBits);
      return true;
    case kCmdSimple30:
      SetUIKind("_Simple30");
      return true;
    case kCmdEnhanced30:
      SetUIKind("_Enhanced30");
      return true;
    case kCmdEnhanced20:
      SetUIKind("_Enhanced20");
      return true;
    case kCmdSimple20:
      SetUIKind("_Simple20");
      return true;
    case kCmdCleanUp:
      CleanUp();
      return true;
    case kCmdContents:
      if (!helpWindow_) CreateHelpWindow();
      if (helpWindow_ && ui) {
        ui->ShowViewTab(helpWindow_);
        ui->EnableUI(false);
        ui->ShowHelp(1, 0);
        ui->EnableUI(true);
      }
      return true;
    case kCmdHelp:
    case kHelpCommand:                       // the application's help command
      if (!helpWindow_) CreateHelpWindow();  // made when first asked for
      if (ui) ui->ShowHelp(static_cast<u32>(-1), 0);
      return true;
    case kCmdReadMe: {
      // The ReadMe of the language in use, in that language's folder.
      char folder[260] = {};
      if (const u32 rc = sclCreateLanguageFolder(folder)) {
        host_->showError(MB_QN_ERROR, rc, kStrCantShowFile, "ReadMe.txt");
        return true;
      }
      ShowTextFile((std::filesystem::path(folder) / "ReadMe.txt").string(), kStrReadMeTitle);
      return true;
    }
    case kCmdWeb: {
      char page[260] = {};
      orxGetOEMHomepage(page, sizeof page);
      if (ui) ui->ShowHelp(0, reinterpret_cast<std::uintptr_t>(page));
      return true;
    }
    case kCmdAbout:
      if (ui) ui->EnableUI(false);
      host_->showAbout(this);
      if (ui) ui->EnableUI(true);
      return true;
    case kCmdLoadSettings: {
      const u32 session = comGetLocal();
      if (session == 0) {
        host_->beep();
        return true;
      }
      if (ui) ui->EnableUI(false);
      host_->loadSettings(session, this);
      if (ui) ui->EnableUI(true);
      // A std::string cannot be made from a null pointer, so a missing user or domain becomes an
      // empty string first.
      PurgeStoredGroups(aGetNetUser() ? aGetNetUser() : "", aGetNetDomain() ? aGetNetDomain() : "");
      if (ui) ui->SendGlobalViewBroadcast(1, 0);
      return true;
    }
    case kCmdSaveSettings: {
      // The views get this broadcast before the session is checked, so it goes out even when the
      // save itself ends in a beep.
      if (ui) ui->SendGlobalViewBroadcast(kBroadcastSave, 0);
      const u32 session = comGetLocal();
      if (session == 0) {
        host_->beep();
        return true;
      }
      if (g_pConfigData && ui) g_pConfigData->SetString(ConfigText::kUiKind, ui->uiKind());
      if (ui) ui->EnableUI(false);
      host_->saveSettings(session, this);
      if (ui) ui->EnableUI(true);
      return true;
    }
    default:
      return false;
  }
}

void CQnConsole::SetGraphics(u32 clear, u32 set) {
  if (g_pConfigData) {
    // Clearing comes before setting, so a bit given in both arguments ends up set. The changed
    // mark is set after each of the two steps.
    g_pConfigData->ProcessDWord(kWordGraphics, clear, false);
    g_pConfigData->ProcessDWord(kWordChanged, 1, true);
    g_pConfigData->ProcessDWord(kWordGraphics, set, true);
    g_pConfigData->ProcessDWord(kWordChanged, 1, true);
  }
  // Every console of this user, this one included, applies it when the message comes back.
  MessageBody body{};
  body.setId(MSG_CONFIG_CHANGED);
  body.setU32(kBodyOne, 1);
  body.setU32(kConfigChangedKind, 1);
  body.setU32(kConfigChangedComputerId, qnscfgGetComputerID(0, aGetNetDomain(), aGetComputer()));
  host_->announceConfigChange(body.bytes);
}

void CQnConsole::SetUIKind(const std::string& kind) {
  CConsoleUI* ui = consoleUI();
  // The other kinds are layouts within this window and are swapped in place. "_Simple30" is a
  // separate program, so the rest of the method hands over to it and ends this one.
  if (kind != "_Simple30") {
    if (ui) ui->SetUIKind(kind);
    relayout();
    return;
  }
  // At most one question is asked: a user who agreed to leave during a run is not asked again
  // about found files. Without g_pUI there is no one to ask, and the switch goes ahead.
  bool asked = false;
  if (busyRun()) {
    asked = true;
    if (g_pUI && g_pUI->Confirm(6, resText(kStrSimpleUi).c_str()) == IDNO) return;
  }
  if (!asked && g_pFoundFiles && g_pFoundFiles->Count() != 0 && g_pUI &&
      g_pUI->Confirm(7, resText(kStrSimpleUi).c_str()) == IDNO)
    return;
  if (g_pConfigData) {
    g_pConfigData->SetString(ConfigText::kUiKind, "_Simple30");
    g_pConfigData->Save();
  }
  if (host_->startSimpleConsole()) {
    // Must be set before endDialog, because destroyWindow reads it. endDialog is called directly
    // since OnCancel would refuse to close during a run, although the user has already agreed to
    // it.
    switchedToSimple_ = true;
    comModifyClientFlags(COM_HANDING_OVER, 0);
    endDialog(IDCANCEL_);
  } else {
    host_->showError(MB_QN_ERROR, plat::kErrNotEnoughMemory, kStrCantSwitch, nullptr);
  }
}

void CQnConsole::ShowTextFile(const std::string& path, u32 titleId) {
  CConsoleUI* ui = consoleUI();
  if (ui) ui->EnableUI(false);
  const u32 rc = host_->showFile(path, titleId, this);
  if (ui) ui->EnableUI(true);
  if (rc != 0 && g_pUI) {
    std::error_code ec;
    // The error_code form reports a failure instead of throwing; the path is then shown as it was
    // given.
    const std::string shown = std::filesystem::absolute(path, ec).string();
    // Linux names keep their case: the name is shown as it was looked for.
    host_->showError(MB_QN_ERROR, rc, kStrCantShowFile, (ec ? path : shown).c_str());
  }
}

void CQnConsole::ApplyViewSettings() {
  CConsoleUI* ui = consoleUI();
  if (ui) ui->UpdateViewMenu();
  applyViewType();
  relayout();
  if (ui) ui->SendGlobalViewBroadcast(1, 0);
  update();
}

void CQnConsole::applyViewType() {
  // The picture area shows with pictures only.
  const bool pictures =
      g_pConfigData && (g_pConfigData->GetDWord(kWordGraphics) & kGraphicsBits) == kGraphicsBits;
  SetViewType(pictures ? 0 : 1);
}

void CQnConsole::CleanUp() {
  CConsoleUI* ui = consoleUI();
  if (ui == nullptr) return;
  // A maximized window keeps its size and only gets the restore broadcast below.
  if (!(windowState() & Qt::WindowMaximized) && ui->rootWindow()) {
    // The root fills the whole size record.
    qn::uikit::PaneSizeInfo need{};
    // The message is answered before the call returns, so a pointer to the local record is enough.
    plat::ui::sendWindowMessage(ui->rootWindow(), WM_VIEW_BROADCAST, kBroadcastPreferredSize,
                                reinterpret_cast<LPARAM>(&need));
    int dx = 0, dy = 0;
    // The width counts only with bits 4 and 1 both set, the height only with 4 and 2. Flags of 5
    // change the width alone and 7 changes both. The window grows by the difference: a preferred
    // width of 900 against a root 800 wide adds 100, and menu, margins and status bar keep their
    // sizes.
    if ((need.flags & 5) == 5) dx = need.width - ui->rootWindow()->width();
    if ((need.flags & 6) == 6) dy = need.height - ui->rootWindow()->height();
    if (dx != 0 || dy != 0) resize(width() + dx, height() + dy);
  }
  ui->SendGlobalViewBroadcast(kBroadcastRestore, 0);
}

QWidget* CQnConsole::CreateHelpWindow() {
  CConsoleUI* ui = consoleUI();
  if (ui == nullptr) return nullptr;
  // An exception here leaves helpWindow_ null instead of reaching the event loop, so callers have
  // to test the pointer before they use the window.
  try {
    helpWindow_ = ui->CreateHelpWindow(this);
  } catch (...) {
    helpWindow_ = nullptr;
  }
  return helpWindow_;
}

void CQnConsole::OnSettingsChanged(LPARAM language) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  CConsoleUI* ui = consoleUI();
  if (configFlag(kWordSize, kSmallWindow)) resize(std::min(width(), 640), std::min(height(), 480));
  // The cursor is restored before SetUIKind, which may put up questions or end the dialog and
  // returns past the restore at the end.
  if (sameKind(uiKindSetting(), "_Simple30")) {
    QApplication::restoreOverrideCursor();
    SetUIKind("_Simple30");
    return;
  }
  if (language != 0 && host_->reloadLanguage(static_cast<u32>(language))) {
    // The order matters: the old UI goes while its resources are still in use, then the chain and
    // the dialogs get the new module, and only then are icons, title, help window and UI made
    // again from it.
    if (ui) ui->DestroyUI(true);
    const plat::ResourceModule* module = sclGetLanguageModule();
    plat::ui::currentChain().setPrimary(module ? &module->image() : nullptr);
    dlgSetResourceHandle(module);
    loadIcons();
    setTitle();
    // The help window is made again only if there was one; otherwise it still waits for its first
    // use.
    if (helpWindow_ && ui) {
      ui->DestroyHelpWindow();
      helpWindow_ = nullptr;
      ui->SetHelpResources(module);
      CreateHelpWindow();
    }
    if (ui) ui->BuildUI();
    relayout();
  }
  // Runs with or without a language change, so a change of graphics or view settings alone also
  // arrives here.
  ApplyViewSettings();
  QApplication::restoreOverrideCursor();
}

// ---- second starts and the start-up login ---------------------------------------------------

void CQnConsole::OnHandover(u32 dataWord, const std::vector<std::string>& words) {
  // A handover with another data word or without any words is ignored.
  if (dataWord != CDS_INSTANCE_PARAMS || words.empty()) return;
  RunTaskNames(words);
}

bool CQnConsole::usableName(const std::string& name) {
  if (name.empty()) return false;
  // Longer than any path: never cut down to another name.
  if (name.size() >= PATH_MAX) {
    host_->showError(MB_QN_ERROR, plat::kErrFilenameTooLong, kStrCantRunTask,
                     name.substr(0, 260).c_str());
    return false;
  }
  return true;
}

void CQnConsole::RunTaskNames(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!usableName(name)) continue;
    CConsoleTask* task = g_pServerClient ? g_pServerClient->FindTask(name) : nullptr;
    if (task == nullptr) {
      host_->showError(MB_QN_ERROR, ERROR_QN_TASK_NOT_FOUND, kStrCantRunTask, name.c_str());
      continue;
    }
    comRefTask(task->Record(), -1);
  }
}

void CQnConsole::StartBatchWorkers(const std::vector<std::string>& names) {
  if (g_pBatchWorkers == nullptr) return;
  for (const std::string& name : names) {
    if (!usableName(name)) continue;
    g_pBatchWorkers->Start(name);
  }
}

void CQnConsole::OnStartupLogin() {
  // Takes off the wait cursor set in OnInitDialog. The flag may already be clear, for instance
  // when the UI was never built, and then Qt's cursor stack must not be touched.
  if (waitCursor_) QApplication::restoreOverrideCursor();
  waitCursor_ = false;
  _SComputer* local = comGetLocalServer();
  if (g_pCommandLine) {
    CConsoleCommandLine& line = *g_pCommandLine;
    if (line.passwordFileError != 0 && g_pUI)
      host_->showError(MB_QN_ERROR, line.passwordFileError, kStrCantRunTask,
                       ("pass:@" + line.passwordFile).c_str());
    // A computer whose name does not resolve is passed over without a message, and the next one is
    // tried.
    for (const std::string& computer : line.loginComputers) {
      u32 address = 0;
      if (host_->resolve(computer, &address))
        host_->farLogin(address, line.loginUser, line.loginGroup, line.loginPassword, this);
    }
    // Must stay after the loop, since each login needs the password, and before the tasks, which
    // do not.
    line.WipePassword();
    if (line.cmdFlags & CMD_BATCH)
      StartBatchWorkers(line.taskNames);
    else
      RunTaskNames(line.taskNames);
  }
  if (local != nullptr && g_pUI) {
    if (local->definitionsTime == 0) {
      g_pUI->Confirm(0x10B, nullptr);
    } else if (host_->definitionsOld(local->definitionsTime)) {
      const std::string name = !local->name.empty() ? local->name : std::string("localhost");
      g_pUI->Confirm(0x106, name.c_str());
    }
    // Set whether the definitions were missing, old or current, but only when there is a UI that
    // could have shown the warning.
    local->flags |= COMPUTER_QDF_WARNED;
  }
}

// ---- requests -------------------------------------------------------------------------------

LRESULT CQnConsole::OnUIRequest(WPARAM request, CConsoleTask* task) {
  // Only these two requests bring a reference on the task. Giving one back for the others would
  // take the record's count down once too often. The holder is made before the null checks, so the
  // early return gives it back too.
  const bool referenced = request == kRequestResults || request == kRequestStopped;
  TaskReference reference{referenced ? task : nullptr};
  CConsoleUI* ui = consoleUI();
  if (task == nullptr || ui == nullptr) return 0;
  const std::string name = task->CreateShowableName();
  switch (request) {
    case kRequestResults: {
      const bool simple20 = sameKind(ui->uiKind(), "_Simple20");
      auto* view = qobject_cast<QWidget*>(task->GetFirstView(0));
      // Only the "_Simple20" layout may go on without a view, because the branch below replaces it
      // with "_Enhanced20". In the other layouts a task without a view has nothing to show.
      if (!simple20 && view == nullptr) return 0;
      if (view && ui->IsViewVisible(view)) return 0;
      if (ui->Confirm(3, name.c_str()) != IDYES) return 0;
      if (view) {
        ui->ShowViewTab(view);
      } else {
        ui->DestroyUI(true);
        if (!ui->CreateUI("_Enhanced20")) return 0;
        relayout();
        ui->ShowViewTab(qobject_cast<QWidget*>(ui->GetFirstView(4)));
      }
      return 0;
    }
    case kRequestStopped: {
      const u32 scan = task->Cached().flagsScan;
      // "No virus found" with files left out is never said alone, nor at all after checking
      // nothing.
      const CConsoleTask::RunSnapshot run = task->Snapshot();
      const u32 checked = run.stats[1], errors = run.stats[5];
      std::string list;
      // For a scan value of 0xF with files checked, the list is the no-virus text, the joining
      // text and the no-change text. For 0x8 alone it is the no-change text without the joining
      // text.
      if (scan & 0x7) list = resText(checked ? kStrNoVirus : kStrNoneChecked);
      if (scan & 0x8) list += (list.empty() ? "" : resText(kStrJoin)) + resText(kStrNoChange);
      const _SComputer* computer = task->Record() ? task->Record()->computer : nullptr;
      std::string message;
      if (computer == nullptr || (computer->flags & COMPUTER_LOCAL)) {
        message = plat::formatText(resText(kStrStoppedLocal), {name, list});
      } else {
        // A computer without a name is shown by its DNS name.
        const std::string where = computer->name.empty() ? computer->dnsName : computer->name;
        message = plat::formatText(resText(kStrStoppedOn), {name, where, list});
      }
      // The second line appears when something was left out: 120 checked with no skips or errors
      // gives none, while 118 checked and 2 skipped gives one.
      if ((scan & 0x7) && (run.skipped[0] || run.skipped[1] || errors || checked == 0))
        message += "\n" + plat::formatText(resText(kStrCheckedSkipped),
                                           {checked, run.skipped[0], run.skipped[1], errors});
      host_->showMessage(MB_OK | MB_ICONINFORMATION, message.c_str());
      return 0;
    }
    case kRequestReportFile:
      host_->showMessage(MB_OK | MB_ICONWARNING,
                         plat::formatText(resText(kStrReportFile), {task->Name()}).c_str());
      return 0;
    case kRequestClose: {
      if (task->RecordFlags() & TASKREC_RUNNING) {
        // The run is paused before the question, so that it does not go on while the user decides.
        // An unreachable peer ends the request without asking.
        if (task->Pause(true) == RC_PEER_UNREACHABLE) return 0;
        if (ui->Confirm(1, name.c_str()) == IDYES) {
          task->Start(false);
        } else {
          task->Pause(false);
          return 0;
        }
      }
      // Only a file one of our workers processed for this task may be deleted.
      const std::string file = g_pBatchWorkers ? g_pBatchWorkers->TaskFile(task) : std::string();
      std::error_code ec;
      if ((task->RecordFlags() & TASKREC_BATCH) && !file.empty() &&
          std::filesystem::is_regular_file(file, ec)) {
        // Answering no here keeps the file but still closes the task. In the branch below, no
        // keeps the task open.
        if (ui->Confirm(0x12, file.c_str()) == IDYES) std::filesystem::remove(file, ec);
      } else if (task->foundCount != 0 && ui->Confirm(2, name.c_str()) == IDNO) {
        return 0;
      }
      ui->MyPostMessageFirst(4, WM_TASK_RESULTS, 1, reinterpret_cast<LPARAM>(task), nullptr);
      ui->MyPostMessage(0, WM_VIEW_BROADCAST, 0x10, 0, nullptr);
      return 0;
    }
    default:
      return 0;
  }
}

LRESULT CQnConsole::OnTaskRunStop(WPARAM start, CConsoleTask* task) {
  TaskReference reference{task};
  CConsoleUI* ui = consoleUI();
  if (task == nullptr || ui == nullptr) return 0;
  const u32 flags = task->RecordFlags();
  const bool running = (flags & TASKREC_RUNNING) != 0;
  // Remembered before this method pauses the task, so that a task the user had paused is not set
  // running again when the stop is refused or fails.
  const bool pausedBefore = (flags & TASKREC_PAUSED) != 0;
  const std::string name = task->CreateShowableName();
  // A task that has already been asked to stop skips the question and goes straight to
  // Start(false).
  if (running && !(flags & TASKREC_STOP_ASKED)) {
    task->ClearRecordFlags(TASKREC_FLOW_PAUSED);
    if (task->Pause(true) == RC_PEER_UNREACHABLE) return 0;
    if (ui->Confirm(1, name.c_str()) == IDNO) {
      if (!pausedBefore) task->Pause(false);
      return 0;
    }
  }
  // One call serves both ways: a running task gets Start(false), which stops it, and an idle one
  // gets Start(true).
  const u32 rc = task->Start(!running);
  // A cancelled start and an unreachable peer give no message here.
  if (rc != 0 && rc != ERROR_QN_CANCELLED && rc != RC_PEER_UNREACHABLE) {
    host_->showError(MB_QN_ERROR, rc, start == 1 ? kStrCantRunTask : kStrCantStop, name.c_str());
    if (!pausedBefore) task->Pause(false);
  }
  return 0;
}

// A task list's pause or continue: the task's panels (and the UI's, while it is the current item)
// refresh their start buttons. lParam names the task by its record id, so a task deleted since
// the post is simply not found.
void CQnConsole::OnTaskChanged(u32 bits, u32 recordId) {
  // The id 0 names no record. The reference on a found record is given back at the end, so a
  // return added in between would have to give it back as well.
  _STask* record = recordId != 0 ? comFindTaskId(recordId) : nullptr;
  if (record == nullptr) return;
  comLockTasks(1);
  auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(record->object));
  comLockTasks(0);
  if (task != nullptr) {
    task->MyPostMessage(1, qn::uikit::WM_TASK_CHANGED_VIEW, bits, 0);
    // The UI's own panels show the current item, so they get the message only while that item is
    // this very task; the task's panels get it regardless.
    const TaskTreeItem* current = consoleUI() ? consoleUI()->CurrentItem() : nullptr;
    if (current && current->kind == qn::console::TI_TASK &&
        current->object == static_cast<CTask*>(task))
      g_pUI->MyPostMessage(1, qn::uikit::WM_TASK_CHANGED_VIEW, bits, 0, task);
  }
  comRefTask(record, -1);
}

// ---- window messages ------------------------------------------------------------------------

bool CQnConsole::event(QEvent* event) {
  if (plat::ui::WindowMessage* m = plat::ui::asWindowMessage(event)) {
    // The result is written into the message object, which is how the sender of a window message
    // gets its answer.
    m->result = onWindowMessage(m->message, m->wParam, m->lParam);
    return true;
  }
  return CQuarnDlg::event(event);
}

LRESULT CQnConsole::onWindowMessage(u32 message, WPARAM wParam, LPARAM lParam) {
  CConsoleUI* ui = consoleUI();
  switch (message) {
    case WM_SERVER_COUNTS:
      if (statusBar_ && g_pServerClient)
        statusBar_->SetCounters(g_pServerClient->TaskCount(), g_pServerClient->RunningCount());
      return 0;
    case WM_DISABLE_MAIN:
      setEnabled(false);
      return 0;
    case WM_STARTUP_LOGIN:
      OnStartupLogin();
      return 0;
    case WM_TASK_RUN_STOP:
      return OnTaskRunStop(wParam, reinterpret_cast<CConsoleTask*>(lParam));
    case WM_UI_REQUEST:
      return OnUIRequest(wParam, reinterpret_cast<CConsoleTask*>(lParam));
    case WM_VIEW_BROADCAST:
      // Of the view broadcasts only kind 1 matters to this window; its lParam is the language to
      // load, or 0 when the language stays.
      if (wParam == 1) OnSettingsChanged(lParam);
      return 0;
    case WM_VIEW_MENU:
      if (ui && (ui->uiFlags() & UI_HAS_TABS) && ui->rootWindow())
        plat::ui::sendWindowMessage(ui->rootWindow(), message, wParam, lParam);
      return 0;
    case WM_SHOW_HELP:
      if (!helpWindow_) CreateHelpWindow();
      if (ui) ui->ShowHelp(static_cast<u32>(wParam), lParam);
      return 0;
    case WM_FLOW_HELP_CLOSED:
      if (ui) ui->DestroyFlowHelp();
      return 0;
    case WM_TASK_SENDMESSAGE: {
      // The sender packs the four arguments into a block and passes its address; it is read here,
      // within the call.
      const auto* block = reinterpret_cast<const ViewSendBlock*>(lParam);
      auto* task = reinterpret_cast<CConsoleTask*>(wParam);
      if (block == nullptr || task == nullptr) return 0;
      return task->MySendMessage(static_cast<int>(block->kind), static_cast<u32>(block->message),
                                 block->wParam, block->lParam);
    }
    case WM_UI_SENDMESSAGE: {
      const auto* block = reinterpret_cast<const ViewSendBlock*>(lParam);
      if (block == nullptr || g_pUI == nullptr) return 0;
      return g_pUI->MySendMessage(static_cast<int>(block->kind), static_cast<u32>(block->message),
                                  block->wParam, block->lParam);
    }
    case WM_COMMAND:
      // Only the low 16 bits are the command: 0x1E140 gives 0xE140, which is 57664, the about box.
      OnCommand(static_cast<u32>(wParam & 0xFFFF));
      return 0;
    case qn::uikit::WM_TASK_CHANGED_VIEW:
      OnTaskChanged(static_cast<u32>(wParam), static_cast<u32>(lParam));
      return 0;
    default:
      return 0;
  }
}

// ---- the application's main dialog ----------------------------------------------------------

std::unique_ptr<ConsoleMainWindow> ConsoleAppHost::makeMainDialog(CConsoleApp& app) {
  return std::make_unique<CQnConsole>(app.Relay());
}
