/*
 * Shows one task's run as labelled values that are made once and then changed piece by piece. The
 * constructor registers the view with the task, and build() creates a label for each row the
 * settings call for, kept in values_ by id. From then on the task's notices arrive in OnMessage as
 * bits and Update rewrites what those bits name, while a one-second timer keeps the running time
 * moving between notices. Buttons, menu and keys meet in OnCommand, which posts requests to the
 * main window or pauses the task directly. task_ may be null.
 */
#include "ui/console/results/progress_view.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

#include "client/sync/client_text.h"
#include "outside/shared/qnshared.h"
#include "outside/uikit/quarn32_menu.h"
#include "outside/uikit/user_int.h"
#include "platform/res/format_text.h"
#include "platform/ui/resource_chain.h"
#include "ui/console/results/progress_texts.h"
#include "ui/console/results/result_list_view.h"
#include "ui/console/results/view_links.h"
#include "ui/console/server/console_task.h"

using namespace qn::console;

namespace console {

namespace {

constexpr int kProgressViewMenu = 17, kProgressViewPopup = 1;
constexpr u32 kNoComment = 30076, kCommentTip = 30004, kTipLocal = 30067, kTipRemote = 30068;
constexpr u32 kNotAllObjects = 16000, kTitleLocal = 9294, kTitleRemote = 9298, kStatistics = 9295;
constexpr u32 kBatchRun = 0x1000, kFlowPaused = 0x8000;

std::string str(u32 id) { return qn::languageString(id); }

QPixmap bitmap(u32 id) { return QPixmap::fromImage(plat::ui::currentChain().bitmap(id)); }

}  // namespace

CViewProgress::CViewProgress(CConsoleTask* task, QWidget* parent) : QWidget(parent), task_(task) {
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { showRunTime(); });
  if (task_) task_->AddView(1, this);
  build();
  // Everything is filled once the window exists.
  plat::ui::postWindowMessage(this, WM_TASK_STATS, static_cast<plat::ui::WPARAM>(-1), 0);
}

CViewProgress::~CViewProgress() {
  // Set before the queued messages are delivered below: OnMessage then still takes the change bits
  // from the task but leaves the widgets alone.
  closing_ = true;
  if (task_) {
    task_->RemView(1, this);
    // Notices still queued for this view would be dropped with it; each counts down the task's
    // collected change bits, so they are taken now.
    QCoreApplication::sendPostedEvents(this, plat::ui::WindowMessage::eventType());
  }
}

// The rows are fixed by the task's settings as they are now; a later change of settings adds or
// removes none. Without a task the defaults of Properties are used.
void CViewProgress::build() {
  const u32 recordFlags = task_ ? task_->RecordFlags() : 0;
  const CConsoleTask::Properties p = task_ ? task_->Cached() : CConsoleTask::Properties{};
  const std::string name = task_ ? task_->CreateShowableName() : std::string();
  const std::string computer = resultViewsHost().remoteComputer(task_);

  auto* outer = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto button = [&](u32 id, u32 tip, u32 picture) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::number(id));
    b->setFixedSize(30, 29);
    b->setToolTip(QString::fromStdString(str(tip)));
    b->setIcon(bitmap(picture));
    connect(b, &QToolButton::clicked, this, [this, id] { OnCommand(id); });
    buttons->addWidget(b);
    return b;
  };
  runStop_ = button(kProgressRunStop, 30060, 237);
  pause_ = button(kProgressPause, 30061, 239);
  close_ = button(kProgressClose, 30062, 240);
  outer->addLayout(buttons);

  const std::vector<ProgressRow> rows =
      progressRows(p.flagsEngine, p.flagsScan, p.flagsGui, recordFlags);
  auto group = [&](const std::string& title) {
    auto* box = new QGroupBox(QString::fromStdString(title), this);
    auto* form = new QFormLayout(box);
    form->setLabelAlignment(Qt::AlignRight);
    outer->addWidget(box);
    return form;
  };
  const std::string title = computer.empty()
                                ? plat::formatText(str(kTitleLocal), {name})
                                : plat::formatText(str(kTitleRemote), {name, computer});
  QFormLayout* progress = group(title);
  QFormLayout* statistics = group(str(kStatistics));
  auto* rest = new QFormLayout;
  rest->setLabelAlignment(Qt::AlignRight);
  outer->addLayout(rest);
  outer->addStretch();

  bool objectRows = false;
  for (const ProgressRow& row : rows) {
    auto* value = new QLabel(this);
    value->setObjectName(QString::number(row.valueId));
    value->setTextFormat(Qt::PlainText);
    // The group follows from the order of the ids: up to 32770 (file) the progress box, up to
    // 32777 (changed) the statistics box, above that the plain rows. A new row's id must therefore
    // fall in the right range.
    QFormLayout* form = row.valueId <= kProgressFile      ? progress
                        : row.valueId <= kProgressChanged ? statistics
                                                          : rest;
    form->addRow(QString::fromStdString(str(row.labelId)), value);
    values_[row.valueId] = value;
    objectRows |= row.valueId == kProgressFolder;
  }
  if (!objectRows) {
    notAll_ = new QLabel(QString::fromStdString(str(kNotAllObjects)), this);
    progress->addRow(notAll_);
  }
  if (recordFlags & kBatchRun) {
    runStop_->hide();
    pause_->hide();
  }
  showRunTime();
}

bool CViewProgress::event(QEvent* e) { return handleWindowMessage(e, *this) || QWidget::event(e); }

plat::ui::LRESULT CViewProgress::OnMessage(u32 message, plat::ui::WPARAM w, plat::ui::LPARAM l) {
  switch (message) {
    case WM_TASK_STATS:
      if (!closing_) Update(static_cast<u32>(w));
      return 0;
    case qn::uikit::WM_TASK_CHANGED_VIEW: {
      const u32 bits = task_ ? task_->TakeChangedBits() : 0;
      if (!closing_) Update(bits);
      return 0;
    }
    case qn::uikit::WM_VIEW_BROADCAST:
      switch (w) {
        case 4: {
          // Copied into a member so that the returned pointer stays good after this call, until
          // the next such request or the view's end.
          comment_ = task_ ? task_->Cached().comment : std::string();
          if (comment_.empty()) comment_ = str(kNoComment);
          return reinterpret_cast<plat::ui::LRESULT>(comment_.c_str());
        }
        case 5:
          return kCommentTip;
        case 6: {
          // The caller's string takes the text whatever its length.
          auto* out = reinterpret_cast<std::string*>(l);
          if (!out) return 0;
          const std::string name = task_ ? task_->CreateShowableName() : std::string();
          const std::string computer = resultViewsHost().remoteComputer(task_);
          *out = computer.empty() ? plat::formatText(str(kTipLocal), {name})
                                  : plat::formatText(str(kTipRemote), {name, computer});
          return -1;
        }
        case 9:
          if (l) {
            // The caller's array needs at least five words, as the elements 0, 2 and 4 are
            // written.
            auto* size = reinterpret_cast<u32*>(l);
            size[0] = 14;
            size[2] = size[4] = static_cast<u32>(sizeHint().height());
          }
          return 0;
        case 10: {
          menu_ = reinterpret_cast<CQuarn32Menu*>(l);
          if (!menu_) return 0;
          std::vector<ViewMenuItem> items{{kCmdRemoveResults, 33029, 0x200}};
          if (!(task_ && (task_->RecordFlags() & kBatchRun))) {
            items.insert(items.end(), {{0, 0, 0},
                                       {kCmdContinue, 33023, 0x8},
                                       {kCmdPause, 33022, 0x4},
                                       {kCmdStop, 33021, 0x2},
                                       {kCmdRun, 33020, 0x1}});
          }
          addViewMenuItems(*menu_, kProgressViewMenu, kProgressViewPopup, items);
          if (task_) menu_->Disable(kProgressViewMenu, kProgressViewPopup, task_->GetCommandMask());
          return 0;
        }
        case 11:
          // The menu is borrowed; only the one still held is let go, since another may have
          // replaced it meanwhile.
          if (reinterpret_cast<CQuarn32Menu*>(l) == menu_) menu_ = nullptr;
          return 0;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

// A pause counts as the user's only while the flow control bit is clear: TASKREC_PAUSED alone
// gives true, TASKREC_PAUSED with 0x8000 gives false.
bool CViewProgress::userPaused() const {
  const u32 flags = task_ ? task_->RecordFlags() : 0;
  return (flags & TASKREC_PAUSED) && !(flags & kFlowPaused);
}

// Each group of bits guards its own part, so a notice costs only what changed; the -1 posted by
// the constructor sets every bit and fills the whole view.
void CViewProgress::Update(u32 bits) {
  if (!task_) return;
  const u32 flags = task_->RecordFlags();
  const bool running = flags & TASKREC_RUNNING;
  if (bits & kUpdateState) {
    if (menu_)
      menu_->Disable(kProgressViewMenu, kProgressViewPopup,
                     (flags & kBatchRun) ? 0 : task_->GetCommandMask());
    setValue(kProgressState, task_->GetStateText());
    runStop_->setIcon(bitmap(running ? 238 : 237));
    pause_->setIcon(bitmap(239));
    pause_->setEnabled(running);
    // Starting comes before stopping: a running task that the user paused may get its timer
    // started and stopped again here, after showRunTime has written the time it stands at.
    if (running && !timer_.isActive()) timer_.start();
    showRunTime();
    if (!running || userPaused()) timer_.stop();
  }
  if (bits & kUpdateObject) showObject();
  const CConsoleTask::RunSnapshot run = task_->Snapshot();
  static constexpr u32 kCounterIds[] = {kProgressOpened, kProgressFiles, kProgressFolders,
                                        kProgressInfected, kProgressChanged};
  for (int i = 0; i < 5; ++i) {
    // Bit i belongs to stats[i] and kCounterIds[i], so the three orders must agree: bits 0x9
    // refresh the opened (0) and infected (3) values.
    if (bits & (1u << i)) setValue(kCounterIds[i], std::to_string(run.stats[i]));
  }
  if (bits & kUpdateSpeed) {
    // The low word comes first: {5, 1} gives 4294967301. The high word is widened before the
    // shift, as a 32-bit value can't be shifted by 32.
    const u64 bytes = (u64{run.extraStats[1]} << 32) | run.extraStats[0];
    setValue(kProgressSpeed, speedText(bytes, task_->GetRunTime()));
    setValue(kProgressProcessed, bytes ? sizeText(bytes) : str(30216));
  }
  if (bits & kUpdateResults) setValue(kProgressResults, std::to_string(run.foundCount));
}

void CViewProgress::showRunTime() {
  setValue(kProgressRunTime, runTimeText(task_ ? task_->GetRunTime() : 0));
}

void CViewProgress::showObject() {
  const CConsoleTask::RunSnapshot run = task_->Snapshot();
  const std::string computer = resultViewsHost().remoteComputer(task_);
  // Points into computer, which must therefore stay alive for both friendFileName calls; null
  // stands for the local computer or none.
  const char* on = computer.empty() ? nullptr : computer.c_str();
  const std::string display =
      run.currentObject.empty() ? std::string() : qn::friendFileName(run.currentObject, on);
  const CurrentObjectTexts texts = currentObjectTexts(
      display, task_->RecordFlags() & TASKREC_RUNNING, qn::friendFileName("<>", on));
  // lastFolder_ holds the full folder, not the shortened text, so files of one folder skip the
  // measuring and the label keeps its text until the folder changes.
  if (texts.folder != lastFolder_) {
    lastFolder_ = texts.folder;
    std::string shown = texts.folder;
    auto it = values_.find(kProgressFolder);
    if (it != values_.end()) shown = fitPath(it->second->font(), shown, it->second->width());
    setValue(kProgressFolder, shown);
  }
  setValue(kProgressFile, texts.file);
}

// Rows the settings left out are not in values_; their texts are dropped here, so callers need not
// know which rows exist.
void CViewProgress::setValue(u32 id, const std::string& text) {
  auto it = values_.find(id);
  if (it != values_.end()) it->second->setText(QString::fromStdString(text));
}

std::string CViewProgress::Value(u32 id) const {
  auto it = values_.find(id);
  return it == values_.end() ? std::string() : it->second->text().toStdString();
}

QToolButton* CViewProgress::Button(u32 id) const {
  return id == kProgressRunStop ? runStop_ : id == kProgressPause ? pause_ : close_;
}

bool CViewProgress::OnCommand(u32 command) {
  if (!task_) return false;
  // Posts a request that carries the task. The record's reference is raised before the post, so
  // that it is already held when the main window handles the message.
  auto post = [this](u32 message, plat::ui::WPARAM w) {
    // The main window gives the reference on the record back when it has done the request.
    if (_STask* record = task_->Record()) comRefTask(record, 1);
    // When the post fails nobody else will give the reference back, so it is dropped here.
    if (!resultViewsHost().postToMainWindow(message, w, reinterpret_cast<plat::ui::LPARAM>(task_)))
      if (_STask* record = task_->Record()) comRefTask(record, -1);
  };
  switch (command) {
    case kCmdRun:
    case kCmdStop:
    case kProgressRunStop:
      // Run, stop and the button are one toggle: the record's state at this moment chooses, not
      // the command. Running gives 0, otherwise 1.
      post(WM_TASK_RUN_STOP, (task_->RecordFlags() & TASKREC_RUNNING) ? 0 : 1);
      return true;
    case kCmdPause:
    case kCmdContinue:
    case kProgressPause: {
      // Read before the flow bit is cleared. With both bits set userPaused() is false, so the task
      // is paused for the user; after the clearing it would be true and the same click would
      // resume the task.
      const bool resume = userPaused();
      // A pause by flow control becomes the user's own.
      task_->ClearRecordFlags(kFlowPaused);
      task_->Pause(!resume);
      return true;
    }
    case kCmdRemoveResults:
    case kProgressClose:
      post(WM_UI_REQUEST, kUiRequestCloseResults);
      return true;
    default:
      return false;
  }
}

// The menu is held only between broadcasts 10 and 11; outside that time the request just beeps. A
// chosen command comes back through OnCommand.
void CViewProgress::showMenu(const QPoint& point) {
  if (!menu_) {
    resultViewsHost().beep();
    return;
  }
  runViewPopup(this, this, *menu_, kProgressViewMenu, kProgressViewPopup, 0xFFFFFFFFu, point,
               [this](u32 command) { OnCommand(command); });
}

void CViewProgress::contextMenuEvent(QContextMenuEvent* e) { showMenu(e->pos()); }

void CViewProgress::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Menu ||
      ((e->modifiers() & Qt::ControlModifier) && e->key() == Qt::Key_Insert)) {
    showMenu(rect().center());
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace console
