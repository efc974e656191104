#include "maint/faultrep/bug_report_dialog.h"

#include <QPlainTextEdit>
#include <QPushButton>

namespace qn::faultrep {
namespace {

constexpr u32 kSendButton = 1;
constexpr u32 kCancelButton = 2;

}  // namespace

BugReportDialog::BugReportDialog(const plat::ResourceModule& language, MailSettings settings,
                                 ReportSources sources, QWidget* parent)
    : TemplateDialog(parent),
      language_(language),
      settings_(std::move(settings)),
      sources_(std::move(sources)) {
  chain_.setPrimary(&language_.image());
}

u32 BugReportDialog::setUp() {
  if (u32 rc = create(kReportTemplate, chain_)) return rc;
  setWindowIcon(chain_.icon(kReportIcon));
  path_ = HasSimpleMapi(settings_);
  if (path_ != MailPath::kNone) {
    setText(kMessageControl, chain_.string(55) + chain_.string(56));
    if (path_ == MailPath::kSmtp) addDescriptionBox();
  } else {
    if (QWidget* send = control(kSendButton)) send->hide();
    setText(kCancelButton, "OK");
    setText(kMessageControl, chain_.string(57) + chain_.string(58) + "\n" + settings_.address);
  }
  if (u32 rc = CollectReportFiles(sources_, set_)) {
    setText(kListControl, "The report files cannot be made (error " + std::to_string(rc) + ").");
  } else {
    setText(kListControl, reportFileList(set_));
  }
  return 0;
}

// The relay gets no mail program to write in, so the description is typed here: a box between
// the message and the buttons, which move down to make room.
void BugReportDialog::addDescriptionBox() {
  const QRect box = mapDialogRect(7, 114, 267, 40);
  const int shift = mapDialogRect(0, 0, 0, 44).height();
  for (u32 id : {kSendButton, kCancelButton}) {
    if (QWidget* w = control(id)) w->move(w->x(), w->y() + shift);
  }
  description_ = new QPlainTextEdit(this);
  description_->setObjectName("description");
  description_->setGeometry(box);
  description_->show();
  setFixedHeight(height() + shift);
}

void BugReportDialog::send() {
  std::string description;
  if (description_) description = description_->toPlainText().toStdString();
  std::string message;
  lastResult_ = SendReport(set_, settings_, path_, description, message);
  setText(kMessageControl, message);
  // Either way the work is done: the list stays for the user, and one button closes.
  if (QWidget* w = control(kSendButton)) w->hide();
  if (description_) description_->setReadOnly(true);
  setText(kCancelButton, "OK");
}

bool BugReportDialog::onCommand(u32 id) {
  if (id == kSendButton && path_ != MailPath::kNone && lastResult_ < 0) {
    send();
    return true;
  }
  return false;
}

}  // namespace qn::faultrep
