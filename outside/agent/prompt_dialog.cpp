/*
 * Shows one prompt in one of two dialog templates, picked by its kind, and turns a button, a
 * closed window or a run-out countdown into a single answer. OnInitDialog fills the controls and,
 * for a prompt that asks, starts a one-second timer. Buttons, reject and the last tick all meet in
 * finish, which passes the answer to the callback at most once. withdraw closes the window without
 * calling it.
 */
#include "outside/agent/prompt_dialog.h"

#include <QLabel>

#include "Kernel/rxker/qnrx_records.h"

namespace agent {
namespace {

// Control ids are valid only within their own template: 1005 is kMoreInfo in 4003 but kRepair in
// 136, so code must branch on the prompt's kind before using one.
constexpr u32 kBlockerTemplate = 4003, kVirusTemplate = 136;
// Template 4003.
constexpr u32 kHeadline = 1015, kMoreInfo = 1005, kFileLabel = 1003, kFileName = 1062,
              kProgramLabel = 1004, kProgramName = 1002, kAllow = 1, kAllowAll = 1010, kDeny = 2;
// Template 136.
constexpr u32 kContinue = 1, kRepair = 1005, kNoMore = 1006, kText = 1009, kObject = 1001,
              kVirus = 1002, kMove = 1010, kDelete = 1011, kStop = 1019;

}  // namespace

std::string promptHeadline(const qnrx32::Prompt& p) {
  using namespace qnrx32;
  if (p.kind == kPromptBlocker) {
    static const char* const kWhat[] = {"used", "wrote to", "renamed", "deleted", "formats"};
    // A type above 4 falls back to the first verb, which keeps the index inside the table.
    const std::string what = kWhat[p.type <= 4 ? p.type : 0];
    // The details stand beside it when shown.
    const std::string subject = p.type == 4 ? "a disk" : "a protected file";
    // Without details, type 1 gives "prog wrote to a protected file: f." and then the question;
    // with them, it starts "A program wrote to" and leaves out the file.
    std::string text = (p.detailed ? "A program " : p.program + " ") + what + " " + subject;
    if (!p.detailed) text += ": " + p.file;
    return text + ".\nAllow it?";
  }
  // The file and the virus stand on lines of their own below.
  std::string text = "A virus was found: ";
  switch (p.type) {
    case kFindingRefused:
      text += "the access was refused.";
      break;
    case kFindingAllowed:
      text += "the access was allowed.";
      break;
    case kFindingDeleted:
      text += "the file was deleted.";
      break;
    case kFindingMoved:
      text += "the file was moved.";
      break;
    case kFindingFailed:
      text += "the task's action on the file failed.";
      break;
    default:
      text += p.asks() ? "what shall be done with the file?" : "the file was left as it is.";
  }
  if (p.detailed && !p.program.empty()) text += "\r\nProgram: " + p.program;
  return text;
}

PromptDialog::PromptDialog(const qnrx32::Prompt& prompt, std::function<void(u32)> answered)
    : CQuarnDlg(0, prompt.kind == qnrx32::kPromptBlocker ? kBlockerTemplate : kVirusTemplate,
                nullptr),
      prompt_(prompt),
      answered_(std::move(answered)) {
  // Qt deletes the window after it closes, so an owner must not keep a plain pointer to it; the
  // agent's map holds a QPointer for this reason.
  setAttribute(Qt::WA_DeleteOnClose);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

bool PromptDialog::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  const qnrx32::Prompt& p = prompt_;
  if (p.kind == qnrx32::kPromptBlocker) {
    // The headline takes the height left of the details, over as many lines as it needs.
    if (auto* headline = control<QLabel>(kHeadline)) {
      headline->setWordWrap(true);
      headline->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      if (QWidget* allow = control(kAllow))
        SizeDlgItem(kHeadline, 0, allow->geometry().top() - headline->geometry().bottom() - 8);
    }
    setText(kHeadline, promptHeadline(p));
    if (p.detailed) {
      setText(kFileName, p.file);
      setText(kProgramName, p.program);
    } else {
      const u32 details[] = {kMoreInfo, kFileLabel, kFileName, kProgramLabel, kProgramName, 0};
      for (const u32* id = details; *id; ++id)
        if (QWidget* w = control(*id)) w->hide();
    }
  } else {
    setText(kText, promptHeadline(p));
    setText(kObject, p.file);
    setText(kVirus, p.virus);
    // The warning offers only what the question asks; the scan's own choices have no place here.
    removeControls({kNoMore});
    const bool move = p.choices & qnrx32::kChoiceMove, remove = p.choices & qnrx32::kChoiceDelete;
    if (!move) removeControls({kMove});
    removeControls({kRepair, kStop});
    if (!remove) removeControls({kDelete});
    fitHeight();
  }
  // The bare title is kept so that each countdown is appended to it, not to the previous count.
  title_ = windowTitle();
  setWindowFlag(Qt::WindowStaysOnTopHint);
  if (p.asks()) {
    // Rounds up to whole seconds: 1500 ms gives 2, 1000 ms gives 1. With 0 the title shows no
    // count and the first tick ends the question.
    secondsLeft_ = static_cast<int>((p.timeoutMs + 999) / 1000);
    timer_.start(1000);
  }
  updateTitle();
  CenterWindow();
  return true;
}

void PromptDialog::updateTitle() {
  setWindowTitle(secondsLeft_ > 0 ? title_ + QString(" (%1)").arg(secondsLeft_) : title_);
}

void PromptDialog::tick() {
  // Starting from 2, the first tick shows 1 and the second sends the default answer.
  if (--secondsLeft_ <= 0) {
    finish(prompt_.defaultAnswer);
    return;
  }
  updateTitle();
}

void PromptDialog::finish(u32 answer) {
  if (!done_) {
    done_ = true;
    timer_.stop();
    // A prompt that does not ask closes here without calling back.
    if (prompt_.asks() && answered_) answered_(answer);
  }
  QDialog::done(0);
}

void PromptDialog::withdraw() {
  // Set before closing, so that a later finish cannot send an answer to a withdrawn question.
  done_ = true;
  timer_.stop();
  QDialog::done(0);
}

bool PromptDialog::onCommand(u32 id) {
  using namespace qnrx32;
  if (prompt_.kind == kPromptBlocker) {
    if (id == kAllow) return finish(qnrx::kReplyAllow), true;
    if (id == kAllowAll) return finish(qnrx::kReplyAllowAndStop), true;
    if (id == kDeny) return finish(qnrx::kReplyDeny), true;
    return false;
  }
  if (id == kContinue) return finish(kChoiceNone), true;
  // The choice is checked again here, matching the buttons OnInitDialog left in place.
  if (id == kMove && (prompt_.choices & kChoiceMove)) return finish(kChoiceMove), true;
  if (id == kDelete && (prompt_.choices & kChoiceDelete)) return finish(kChoiceDelete), true;
  return false;
}

// Closing the window is no answer of its own: the blocker's is a denial, the warning's leaves the
// file as it is.
void PromptDialog::reject() {
  finish(prompt_.kind == qnrx32::kPromptBlocker ? qnrx::kReplyDeny : qnrx32::kChoiceNone);
}

}  // namespace agent
