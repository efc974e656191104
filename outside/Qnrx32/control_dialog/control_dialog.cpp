/*
 * Shows a monitor's providers with their states and lets the user stop, pause or resume one. Calls
 * to the source that reach the monitor run on a worker thread, one at a time, so a slow answer
 * does not freeze the window. start() launches a call, and its result returns to the GUI thread as
 * a queued call of finished(), which redraws the list and then closes, sends a waiting change or
 * sets the timer for the next poll. The flags busy_, changing_, queued_ and closing_ are touched
 * on the GUI thread only and need no lock.
 */
#include "outside/Qnrx32/control_dialog/control_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "outside/Qnrx32/monitor.h"
#include "outside/Qnrx32/qnrx32.h"
#include "rxrpc/qnrx_stubs.h"

namespace qnrx32 {

namespace {

QString stateText(u32 state) {
  switch (state) {
    case kProviderRunning:
      return QStringLiteral("Running");
    case kProviderPaused:
      return QStringLiteral("Paused");
    case kProviderStopped:
      return QStringLiteral("Stopped");
    default:
      return QStringLiteral("Unknown (%1)").arg(state);
  }
}

QString errorCode(u32 rc) {
  return rc == qnrx::rpc::QNRX_RPC_FAILED ? QStringLiteral("the monitor does not answer")
                                          : QStringLiteral("error %1").arg(rc);
}

}  // namespace

ControlDialog::ControlDialog(ControlSource& source, const QString& computer, QWidget* parent)
    : QDialog(parent), source_(source) {
  setWindowTitle(QStringLiteral("Resident console - %1").arg(computer));
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("providers"));
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("Provider"), QStringLiteral("State")});
  list_->setRootIsDecorated(false);
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  stop_ = new QPushButton(QStringLiteral("&Stop"), this);
  pause_ = new QPushButton(QStringLiteral("&Pause"), this);
  resume_ = new QPushButton(QStringLiteral("&Resume"), this);
  note_ = new QLabel(QStringLiteral("Asking the monitor for its providers ..."), this);
  note_->setObjectName(QStringLiteral("note"));
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("error"));
  error_->setWordWrap(true);
  error_->setTextFormat(Qt::PlainText);  // a provider's name is no markup
  error_->setStyleSheet(QStringLiteral("color: #b00000"));
  error_->hide();
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(stop_);
  buttons->addWidget(pause_);
  buttons->addWidget(resume_);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
  layout->addWidget(note_);
  layout->addWidget(error_);
  layout->addWidget(close);
  resize(420, 260);

  connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QTreeWidget::currentItemChanged, this, [this] { updateButtons(); });
  connect(stop_, &QPushButton::clicked, this, [this] { ask(Change::kStop); });
  connect(pause_, &QPushButton::clicked, this, [this] { ask(Change::kPause); });
  connect(resume_, &QPushButton::clicked, this, [this] { ask(Change::kResume); });
  // Single shot, and set again only after an answer was handled, so polls cannot pile up when the
  // monitor is slower than the interval.
  poll_.setSingleShot(true);
  connect(&poll_, &QTimer::timeout, this, [this] {
    if (!busy_) start(std::nullopt);
  });
  start(std::nullopt);
}

// Blocks until a running source call returns, so the source has to outlive the dialog. A
// finished() still in the event queue is dropped by Qt with the object.
ControlDialog::~ControlDialog() {
  // The worker uses the source and posts to this dialog: it ends first.
  if (worker_.joinable()) worker_.join();
}

// isHidden() looks at the label's own setting; isVisible() would also be false while the dialog
// itself is not on screen.
QString ControlDialog::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

void ControlDialog::showError(const QString& text) {
  error_->setText(text);
  error_->setVisible(!text.isEmpty());
}

// Closing while a call runs is only noted in closing_, and finished() later closes with that
// result; closing at once would leave the destructor waiting for the monitor on the GUI thread.
void ControlDialog::done(int result) {
  poll_.stop();
  if (!busy_) {
    QDialog::done(result);
    return;
  }
  closing_ = result;
  note_->setText(QStringLiteral("Waiting for the monitor to answer ..."));
  note_->show();
  updateButtons();
}

void ControlDialog::ask(Change what) {
  const ProviderState* p = selected();
  if (!p || queued_ || changing_) return;
  // Copied by value, since a poll may replace providers_, into which p points, before the change
  // is sent.
  Pending change{what, p->id, QString::fromStdString(p->name)};
  if (busy_) {
    queued_ = std::move(change);  // after the poll under way
    updateButtons();
  } else {
    start(std::move(change));
  }
}

void ControlDialog::start(std::optional<Pending> change) {
  poll_.stop();
  // Assigning a new thread to one that is still joinable would terminate the process.
  if (worker_.joinable()) worker_.join();  // the last call, done but for its end
  busy_ = true;
  changing_ = change.has_value();
  std::optional<std::pair<Change, u32>> call;
  if (change) call.emplace(change->what, change->id);
  worker_ = std::thread([this, call, change = std::move(change)]() mutable {
    Outcome o;
    if (call) {
      switch (call->first) {
        case Change::kStop:
          o.changeRc = source_.stop(call->second);
          break;
        case Change::kPause:
          o.changeRc = source_.pause(call->second);
          break;
        case Change::kResume:
          o.changeRc = source_.resume(call->second);
          break;
      }
    }
    // The list shows what the monitor did.
    o.listRc = source_.providers(o.providers);
    QMetaObject::invokeMethod(
        this,
        [this, change = std::move(change), o = std::move(o)]() mutable {
          finished(std::move(change), std::move(o));
        },
        Qt::QueuedConnection);
  });
  updateButtons();
}

void ControlDialog::finished(std::optional<Pending> change, Outcome o) {
  busy_ = false;
  changing_ = false;
  if (worker_.joinable()) worker_.join();
  // The first listing decides whether the dialog is of use: if it fails, the code is kept in
  // firstError_ and the dialog ends. Later failures go to the error line and the dialog stays
  // open.
  if (!listed_) {
    listed_ = true;
    if (o.listRc) {
      firstError_ = o.listRc;  // the caller reports it: nothing to show here
      QDialog::done(closing_.value_or(QDialog::Rejected));
      return;
    }
    note_->hide();
  }
  // The listing comes first, so a refusal is written over whatever showListing() did to the error
  // line. With listFailed_ cleared below, the next good poll leaves that refusal standing.
  const bool listed = showListing(o.listRc, std::move(o.providers));
  if (change && o.changeRc) {
    const char* verb = change->what == Change::kStop    ? "stop"
                       : change->what == Change::kPause ? "pause"
                                                        : "resume";
    showError(QStringLiteral("The monitor refused to %1 \"%2\": %3.")
                  .arg(QLatin1String(verb), change->name, errorCode(o.changeRc)));
    listFailed_ = false;  // the refusal stays until the next change
  } else if (change && listed) {
    showError({});
  }
  // Checked before queued_: a change still waiting when the dialog is closed is dropped and never
  // reaches the monitor.
  if (closing_) {
    QDialog::done(*closing_);
    return;
  }
  if (queued_) {
    start(std::exchange(queued_, std::nullopt));
    return;
  }
  updateButtons();
  schedule();
}

bool ControlDialog::showListing(u32 rc, std::vector<ProviderState> now) {
  if (rc) {
    showError(QStringLiteral("The providers cannot be listed: %1.").arg(errorCode(rc)));
    listFailed_ = true;
    return false;
  }
  if (listFailed_) showError({});
  listFailed_ = false;
  const ProviderState* was = selected();
  // The id is copied before providers_ is replaced, as was points into it; hadSelection tells a
  // selected id 0 from no selection.
  const u32 keep = was ? was->id : 0;
  const bool hadSelection = was != nullptr;
  providers_ = std::move(now);
  // Without the blocker, clear() and setCurrentItem() would trigger updateButtons() while the rows
  // and providers_ disagree; it is called once at the end instead.
  QSignalBlocker block(list_);
  list_->clear();
  QTreeWidgetItem* current = nullptr;
  for (size_t i = 0; i < providers_.size(); ++i) {
    const ProviderState& p = providers_[i];
    const QString name = p.name.empty() ? QString::number(p.id) : QString::fromStdString(p.name);
    auto* item = new QTreeWidgetItem({name, stateText(p.state)});
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    list_->addTopLevelItem(item);
    // The first row is the fallback until the old id turns up. With ids 3, 5, 7 and 5 selected
    // before, row 0 is taken, then row 1, and 7 changes nothing.
    if (!current || (hadSelection && p.id == keep)) current = item;
  }
  if (current) list_->setCurrentItem(current);
  updateButtons();
  return true;
}

void ControlDialog::schedule() {
  if (busy_ || closing_) return;  // the call under way schedules the next one
  const u32 ms = source_.refreshMs();
  // An interval of 0 turns polling off. The cap of 24 hours, 86400000 ms, keeps large u32 values
  // from overflowing the int.
  if (ms)
    poll_.start(static_cast<int>(std::min<u32>(ms, 24u * 3600 * 1000)));
  else
    poll_.stop();
}

// The pointer leads into providers_ and is good only until showListing() replaces that vector.
const ProviderState* ControlDialog::selected() const {
  QTreeWidgetItem* item = list_->currentItem();
  if (!item) return nullptr;
  const int i = item->data(0, Qt::UserRole).toInt();
  return i >= 0 && static_cast<size_t>(i) < providers_.size() ? &providers_[i] : nullptr;
}

void ControlDialog::updateButtons() {
  // One change at a time: the buttons wait for the one asked for to be answered.
  const ProviderState* p = queued_ || changing_ || closing_ ? nullptr : selected();
  // A provider in a state outside the three known ones can only be stopped.
  stop_->setEnabled(p && p->state != kProviderStopped);
  pause_->setEnabled(p && p->state == kProviderRunning);
  resume_->setEnabled(p && p->state == kProviderPaused);
}

}  // namespace qnrx32

// The module's entry.
QN_API i32 QnrxCtlShowDialog(qnrx32::ControlSource* source, const char* computer) {
  // The cast fails without an application object, and also with one that is not a QApplication,
  // under which widgets cannot be created.
  if (!source || !qobject_cast<QApplication*>(QCoreApplication::instance()))
    return static_cast<i32>(qnrxFailure(50));  // no widgets in this process
  qnrx32::ControlDialog dialog(*source, QString::fromUtf8(computer ? computer : ""),
                               QApplication::activeWindow());
  dialog.exec();
  // A monitor that does not list its providers ends the dialog as soon as that is known.
  if (const u32 rc = dialog.listError())
    return static_cast<i32>(rc & 0x80000000u ? rc : qnrxFailure(rc));
  return 0;
}
