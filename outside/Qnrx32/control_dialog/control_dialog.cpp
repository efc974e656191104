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
  layout->addWidget(error_);
  layout->addWidget(close);
  resize(420, 260);

  connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QTreeWidget::currentItemChanged, this, [this] { updateButtons(); });
  connect(stop_, &QPushButton::clicked, this, [this] { change(Change::kStop); });
  connect(pause_, &QPushButton::clicked, this, [this] { change(Change::kPause); });
  connect(resume_, &QPushButton::clicked, this, [this] { change(Change::kResume); });
  poll_.setSingleShot(true);
  connect(&poll_, &QTimer::timeout, this, [this] { pollInBackground(); });
  refresh();
}

ControlDialog::~ControlDialog() {
  // The poll uses the source and posts to this dialog: it ends first.
  if (worker_.joinable()) worker_.join();
}

void ControlDialog::pollInBackground() {
  if (polling_) return;
  if (worker_.joinable()) worker_.join();  // the last poll, done but for its end
  polling_ = true;
  const u64 generation = generation_;
  worker_ = std::thread([this, generation] {
    std::vector<ProviderState> now;
    const u32 rc = source_.providers(now);
    QMetaObject::invokeMethod(
        this,
        [this, rc, generation, now = std::move(now)]() mutable {
          polling_ = false;
          // A change made meanwhile listed the providers after this poll did.
          if (generation == generation_)
            showListing(rc, std::move(now));
          else
            schedule();
        },
        Qt::QueuedConnection);
  });
}

QString ControlDialog::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

void ControlDialog::showError(const QString& text) {
  error_->setText(text);
  error_->setVisible(!text.isEmpty());
}

bool ControlDialog::refresh() {
  ++generation_;
  std::vector<ProviderState> now;
  const u32 rc = source_.providers(now);
  return showListing(rc, std::move(now));
}

bool ControlDialog::showListing(u32 rc, std::vector<ProviderState> now) {
  schedule();
  listError_ = rc;
  if (rc) {
    showError(QStringLiteral("The providers cannot be listed: %1.").arg(errorCode(rc)));
    listFailed_ = true;
    return false;
  }
  if (listFailed_) showError({});
  listFailed_ = false;
  const ProviderState* was = selected();
  const u32 keep = was ? was->id : 0;
  const bool hadSelection = was != nullptr;
  providers_ = std::move(now);
  QSignalBlocker block(list_);
  list_->clear();
  QTreeWidgetItem* current = nullptr;
  for (size_t i = 0; i < providers_.size(); ++i) {
    const ProviderState& p = providers_[i];
    const QString name = p.name.empty() ? QString::number(p.id) : QString::fromStdString(p.name);
    auto* item = new QTreeWidgetItem({name, stateText(p.state)});
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    list_->addTopLevelItem(item);
    if (!current || (hadSelection && p.id == keep)) current = item;
  }
  if (current) list_->setCurrentItem(current);
  updateButtons();
  return true;
}

void ControlDialog::schedule() {
  if (polling_) return;  // the poll under way schedules the next one
  const u32 ms = source_.refreshMs();
  if (ms)
    poll_.start(static_cast<int>(std::min<u32>(ms, 24u * 3600 * 1000)));
  else
    poll_.stop();
}

const ProviderState* ControlDialog::selected() const {
  QTreeWidgetItem* item = list_->currentItem();
  if (!item) return nullptr;
  const int i = item->data(0, Qt::UserRole).toInt();
  return i >= 0 && static_cast<size_t>(i) < providers_.size() ? &providers_[i] : nullptr;
}

void ControlDialog::updateButtons() {
  const ProviderState* p = selected();
  stop_->setEnabled(p && p->state != kProviderStopped);
  pause_->setEnabled(p && p->state == kProviderRunning);
  resume_->setEnabled(p && p->state == kProviderPaused);
}

void ControlDialog::change(Change what) {
  const ProviderState* p = selected();
  if (!p) return;
  const u32 id = p->id;
  const QString name = QString::fromStdString(p->name);
  u32 rc = 0;
  const char* verb = "";
  switch (what) {
    case Change::kStop:
      rc = source_.stop(id);
      verb = "stop";
      break;
    case Change::kPause:
      rc = source_.pause(id);
      verb = "pause";
      break;
    case Change::kResume:
      rc = source_.resume(id);
      verb = "resume";
      break;
  }
  // The list shows what the monitor did; a refusal stays in view until the next change.
  const bool listed = refresh();
  if (rc) {
    showError(QStringLiteral("The monitor refused to %1 \"%2\": %3.")
                  .arg(QLatin1String(verb), name, errorCode(rc)));
    listFailed_ = false;  // the refusal stays until the next change
  } else if (listed) {
    showError({});
  }
}

}  // namespace qnrx32

// The module's entry.
QN_API i32 QnrxCtlShowDialog(qnrx32::ControlSource* source, const char* computer) {
  if (!source || !qobject_cast<QApplication*>(QCoreApplication::instance()))
    return static_cast<i32>(qnrxFailure(50));  // no widgets in this process
  qnrx32::ControlDialog dialog(*source, QString::fromUtf8(computer ? computer : ""),
                               QApplication::activeWindow());
  if (const u32 rc = dialog.listError())
    return static_cast<i32>(rc & 0x80000000u ? rc : qnrxFailure(rc));
  dialog.exec();
  return 0;
}
