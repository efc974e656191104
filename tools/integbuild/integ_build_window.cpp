/*
 * Builds the progress window and moves the build's calls onto the window's thread. Counters, file
 * names, error boxes and the closing are queued through post(); ConfirmStop() runs directly in its
 * caller, since its answer is returned. Close() ends the window in two steps: closed_ changes at
 * once, for Exists(), and ending_ changes on the window's thread. Until ending_ is set, the stop
 * button, Escape and the close button only call onStop_.
 */
#include "tools/integbuild/integ_build_window.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "client/sync/qnsynclink.h"
#include "outside/shared/qnshared.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/text.h"

namespace {

constexpr u32 kTextExplanation = 42000;
constexpr u32 kTextWalked = 42001;
constexpr u32 kTextAccepted = 42002;
constexpr u32 kTextTitle = 42003;
constexpr u32 kTextStop = 8548;
constexpr u32 kTextStopQuestion = 15;
constexpr u32 kIconBuild = 129;
constexpr int kFrameMs = 300;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Measuring callback for sclDoFitFileName; context is the QFontMetrics that ShowFile() puts into
// the measure, and length counts UTF-8 bytes, not characters.
int textExtent(void* context, const char* text, size_t length) {
  const auto* metrics = static_cast<const QFontMetrics*>(context);
  return metrics->horizontalAdvance(QString::fromUtf8(text, static_cast<qsizetype>(length)));
}

}  // namespace

IntegBuildWindow::IntegBuildWindow(std::function<std::string(u32)> texts, QWidget* parent)
    : QDialog(parent), texts_(std::move(texts)) {
  auto label = [this](u32 id, const std::string& text) {
    auto* l = new QLabel(qs(text), this);
    // Server and file names may hold characters such as < or &; plain text shows them literally.
    l->setTextFormat(Qt::PlainText);
    controls_[id] = l;
    return l;
  };
  auto* top = new QGridLayout;
  auto* animation = label(kIbAnimation, "");
  animation->setFixedSize(32, 32);
  top->addWidget(animation, 0, 0, 2, 1, Qt::AlignTop);
  auto* explanation = label(kIbExplanation, texts_(kTextExplanation));
  explanation->setWordWrap(true);
  top->addWidget(explanation, 0, 1, 1, 2);

  auto* counters = new QGridLayout;
  counters->addWidget(label(kIbWalkedCaption, texts_(kTextWalked)), 0, 0);
  counters->addWidget(label(kIbWalked, "0"), 0, 1, Qt::AlignRight);
  counters->addWidget(label(kIbAcceptedCaption, texts_(kTextAccepted)), 1, 0);
  counters->addWidget(label(kIbAccepted, "0"), 1, 1, Qt::AlignRight);
  counters->setColumnStretch(0, 1);

  auto* file = label(kIbFile, "");
  file->setMinimumWidth(320);
  // With an ignored width hint a long path can't widen the window; ShowFile() fits the text to the
  // label instead.
  file->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  auto* stop = new QPushButton(qs(texts_(kTextStop)), this);
  controls_[kIbStop] = stop;
  stop->setDefault(true);
  connect(stop, &QPushButton::clicked, this, [this] { askStop(); });

  auto* box = new QVBoxLayout(this);
  box->addLayout(top);
  box->addLayout(counters);
  box->addWidget(file);
  box->addWidget(stop, 0, Qt::AlignHCenter);

  const QIcon icon = plat::ui::currentChain().icon(kIconBuild);
  if (!icon.isNull()) setWindowIcon(icon);
  setComputer(texts_(8369));

  timer_ = new QTimer(this);
  timer_->setInterval(kFrameMs);
  connect(timer_, &QTimer::timeout, this, [this] { nextFrame(); });
  // nextFrame() advances before it draws, so starting at 3 gives (3 + 1) % 4 = 0 and bitmap 279
  // comes first, then 280, 281, 282 and 279 again.
  frame_ = kFrames - 1;
  nextFrame();
  timer_->start();
}

IntegBuildWindow::~IntegBuildWindow() { closed_ = true; }

void IntegBuildWindow::setComputer(const std::string& name) {
  setWindowTitle(qs(plat::formatString(511, texts_(kTextTitle).c_str(), name.c_str())));
}

// Null for an unknown id. The methods here cast the result unchecked, which holds because the
// constructor registers their labels first.
QWidget* IntegBuildWindow::control(u32 id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

// Queued even when called on the window's thread, so work runs later, in posting order, and is
// dropped if the window is destroyed first. Lambdas must therefore capture their arguments by
// value.
void IntegBuildWindow::post(std::function<void()> work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void IntegBuildWindow::nextFrame() {
  frame_ = (frame_ + 1) % kFrames;
  const QImage image = plat::ui::currentChain().bitmap(kFirstFrame + frame_);
  static_cast<QLabel*>(control(kIbAnimation))->setPixmap(QPixmap::fromImage(image));
}

void IntegBuildWindow::ShowCounters(u32 walked, u32 accepted) {
  post([this, walked, accepted] {
    static_cast<QLabel*>(control(kIbWalked))->setText(QString::number(walked));
    static_cast<QLabel*>(control(kIbAccepted))->setText(QString::number(accepted));
  });
}

void IntegBuildWindow::ShowFile(const std::string& name) {
  post([this, name] {
    auto* l = static_cast<QLabel*>(control(kIbFile));
    // The name is shortened in place, so it needs a writable copy; at most 259 bytes are taken and
    // the last stays zero.
    char path[260] = {};
    std::strncpy(path, name.c_str(), sizeof path - 1);
    const QFontMetrics metrics(l->font());
    SclTextMeasure measure{textExtent, const_cast<QFontMetrics*>(&metrics)};
    sclDoFitFileName(&measure, path, l->width() - 2 * l->margin());
    l->setText(QString::fromUtf8(path));
  });
}

void IntegBuildWindow::Close() {
  // Set before posting, so the build's threads see Exists() turn false without waiting for the
  // event loop.
  closed_ = true;
  post([this] {
    ending_ = true;
    timer_->stop();
    done(QDialog::Accepted);
  });
}

// The caller doesn't wait for the answer. Code 0 shows the text alone; otherwise the error's
// description, if there is one, follows after an empty line.
void IntegBuildWindow::ErrorBox(u32, u32 code, u32 textId, const std::string& insert) {
  post([this, code, textId, insert] {
    std::string text = plat::formatString(1023, texts_(textId).c_str(), insert.c_str());
    if (code != 0) {
      char error[260] = {};
      comObtainErrorString(code, error, sizeof error, 0);
      if (*error) text += std::string("\n\n") + error;
    }
    QMessageBox box(QMessageBox::Critical, windowTitle(), qs(text), QMessageBox::Ok, this);
    box.exec();
  });
}

bool IntegBuildWindow::ConfirmStop() {
  QMessageBox box(QMessageBox::Question, windowTitle(), qs(texts_(kTextStopQuestion)),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void IntegBuildWindow::askStop() {
  if (onStop_) onStop_();
}

void IntegBuildWindow::reject() {
  if (ending_) return QDialog::reject();
  askStop();  // Escape asks as the button does
}

void IntegBuildWindow::closeEvent(QCloseEvent* event) {
  if (ending_) return QDialog::closeEvent(event);
  // Ignoring the event keeps the window open while the build decides; Close() ends it later.
  event->ignore();
  askStop();
}
