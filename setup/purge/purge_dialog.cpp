/*
 * Lets the user choose what to remove in a window and runs the removal with message boxes for its
 * question and result. PurgeGuiMain builds the dialog from a template made in code, reads its
 * check boxes as PurgeOptions and hands them to PurgeRun, which talks back through a DialogUi.
 * Cancel, or a template that cannot be built, ends the run before PurgeRun is reached.
 */
#include "setup/purge/purge_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "platform/ui/display.h"

namespace qn::purge {
namespace {

constexpr u32 kCtlIcon = 1003;
constexpr u32 kIconQuestion = 32514;

QString qs(const std::string& s) { return QString::fromStdString(s); }

void message(QMessageBox::Icon icon, const std::string& text) {
  QMessageBox box(icon, qs(PurgeText(10106)), qs(text), QMessageBox::Ok);
  box.exec();
}

}  // namespace

plat::DialogTemplate PurgeDialogTemplate() {
  using plat::ControlKind;
  namespace style = plat::ControlStyle;
  plat::DialogTemplate t;
  t.id = kPurgeDialogId;
  t.caption = PurgeText(10106);
  t.cx = 220;
  t.cy = 96;
  t.appWindow = true;
  t.fontFace = "MS Sans Serif";
  // The texts, the check boxes and Cancel all end at 213 (36 + 177, 163 + 50), 7 short of the
  // width.
  t.controls = {
      {kCtlIcon, ControlKind::kPicture, "", 7, 7, 21, 20, style::kSystemImage, kIconQuestion},
      {kCtlExplanation, ControlKind::kStatic, PurgeText(10100), 36, 7, 177, 24, 0, 0},
      {kCtlRegistry, ControlKind::kCheck, PurgeText(10107), 36, 38, 177, 10, style::kGroup, 0},
      {kCtlFiles, ControlKind::kCheck, PurgeText(10108), 36, 52, 177, 10, 0, 0},
      {1, ControlKind::kPush, PurgeText(10101), 106, 74, 50, 14, style::kDefault | style::kGroup,
       0},
      {2, ControlKind::kPush, PurgeText(10102), 163, 74, 50, 14, 0, 0},
  };
  return t;
}

PurgeDialog::PurgeDialog(QWidget* parent) : TemplateDialog(parent) {
  // An empty chain: the template names no resource of any module.
  static const plat::ui::ResourceChain none;
  built_ = create(PurgeDialogTemplate(), none);
  exchangeCheck(kCtlRegistry, &registry_);
  exchangeCheck(kCtlFiles, &files_);
  // Shows the members' initial 1 and 0 in the boxes, registry ticked and files not; the bindings
  // above have to exist first.
  updateData(false);
}

PurgeOptions PurgeDialog::options() {
  updateData(true);
  PurgeOptions o;
  o.registry = registry_ == 1;
  o.files = files_ == 1;
  o.yes = false;
  return o;
}

void DialogUi::refuse(const std::string& text) { message(QMessageBox::Critical, text); }

bool DialogUi::confirm(const std::string& question) {
  QMessageBox box(QMessageBox::Question, qs(PurgeText(10106)), qs(question),
                  QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void DialogUi::finish(const removal::Outcome& outcome, bool registryKept) {
  std::string kept;
  for (const auto& k : outcome.kept) kept += "\nkept: " + k;
  if (outcome.remains.empty()) return message(QMessageBox::Information, PurgeText(10103) + kept);
  std::string text = "Some parts of QUARN32 remain:";
  for (const auto& r : outcome.remains) text += "\n" + r;
  text += kept;
  if (registryKept) text += "\n\nThe registry entries were kept, so the removal can be run again.";
  message(QMessageBox::Warning, text);
}

int PurgeGuiMain() {
  // A widget needs the application object first; declared before the dialog, it is also destroyed
  // after it.
  const auto app = plat::ui::applicationIfNone("QnPurge");
  PurgeDialog dialog;
  // -1 keeps a failed build apart from the exit codes 0, 1 and 2 of PurgeRun.
  if (dialog.built() != 0) return -1;
  if (dialog.exec() != QDialog::Accepted) return 0;
  const PurgeOptions o = dialog.options();
  dialog.hide();
  DialogUi ui;
  return PurgeRun(o, ui);
}

}  // namespace qn::purge
