/*
 * Edits the update sections one at a time through a single set of controls. shown_ tells which
 * section the controls hold: show loads a section into them, and keepShown reads them back into
 * sections_. Choosing another radio button keeps the old section before showing the new one, and
 * OK keeps the last one before the dialog closes. The work is done on a copy, which
 * editUpdateSources hands back after OK, so cancelling changes nothing for the caller.
 */
#include "ui/progsetup/update_source.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <cstdlib>

#include "platform/ui/resource_chain.h"
#include "platform/win/text.h"
#include "ui/common/aux_dialogs.h"
#include "ui/progsetup/server_pages.h"

namespace progsetup {

namespace {

constexpr u32 kUpdateSourceTemplate = 412, kUpdateSourceHelp = 8209;
constexpr u32 kScheme = 1339, kAddress = 1344, kUpdateSourceBrowse = 1242, kInterval = 1345,
              kCheck = 1342, kCheckManual = 1343, kTasks = 1178;
// The radio of each section, in the order of kUpdateSectionNames.
constexpr u32 kRadios[kUpdateSections] = {1330, 1331, 1333, 1334, kTasks};

}  // namespace

UpdateSourceDlg::UpdateSourceDlg(const UpdateSections& sections, bool internet, QWidget* owner)
    : CQuarnDlg(0x2300, kUpdateSourceTemplate, owner), sections_(sections), internet_(internet) {
  SetHelpId(kUpdateSourceHelp);
}

bool UpdateSourceDlg::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  if (QWidget* tasks = control(kTasks)) tasks->hide();
  if (auto* files = control<QAbstractButton>(kRadios[0])) files->setChecked(true);
  show(0);
  return true;
}

void UpdateSourceDlg::show(int section) {
  shown_ = section;
  const UpdateSection& s = sections_[section];
  auto* combo = control<QComboBox>(kScheme);
  auto* edit = control<QLineEdit>(kAddress);
  if (combo && edit) {
    // The list is filled before showAddress, which needs the address's scheme to be there to
    // select it.
    fillSchemes(combo, internet_);
    showAddress(combo, edit, s.address);
  }
  setText(kInterval, std::to_string(s.interval));
  if (auto* b = control<QAbstractButton>(kCheck)) b->setChecked(s.check != 0);
  if (auto* b = control<QAbstractButton>(kCheckManual)) b->setChecked(s.checkManual != 0);
  followScheme();
}

void UpdateSourceDlg::keepShown() {
  // Until the first show the controls hold no section, and -1 must not index sections_.
  if (shown_ < 0) return;
  UpdateSection& s = sections_[shown_];
  auto* combo = control<QComboBox>(kScheme);
  s.address = (combo ? combo->currentText().toStdString() : std::string()) + text(kAddress);
  // Text that does not start with a number, or an empty field, gives 0 without a message.
  s.interval = std::atoi(text(kInterval).c_str());
  auto* check = control<QAbstractButton>(kCheck);
  auto* manual = control<QAbstractButton>(kCheckManual);
  s.check = check && check->isChecked() ? 1 : 0;
  s.checkManual = manual && manual->isChecked() ? 1 : 0;
}

// Browsing picks a local file, so its button is enabled for the file scheme alone.
void UpdateSourceDlg::followScheme() {
  auto* combo = control<QComboBox>(kScheme);
  enable(kUpdateSourceBrowse,
         combo && plat::asciiIEquals(combo->currentText().toStdString(), "file://"));
}

void UpdateSourceDlg::browse() {
  std::string initial = text(kAddress);
  if (!initial.empty() && initial.back() == '\\') initial.pop_back();
  // A path that does not exist is dropped, and the file dialog then opens without a starting
  // place.
  if (!QFileInfo::exists(QString::fromStdString(initial))) initial.clear();
  const QString chosen = QFileDialog::getOpenFileName(
      this, QString(), QString::fromStdString(initial),
      qnui::fileDialogFilter(plat::ui::currentChain().string(127)));
  if (!chosen.isEmpty()) setText(kAddress, chosen.toStdString());
}

bool UpdateSourceDlg::onCommand(u32 id) {
  if (id == kUpdateSourceBrowse) {
    browse();
    return true;
  }
  // Keeps the section on screen, then returns false so that the base class still handles OK and
  // closes the dialog.
  if (id == 1) keepShown();
  return false;
}

bool UpdateSourceDlg::onNotify(u32 id, int code) {
  if (id == kScheme && code == plat::ui::kSelectionChanged) {
    followScheme();
    return true;
  }
  if (code != plat::ui::kClicked) return false;
  for (int i = 0; i < kUpdateSections; ++i) {
    if (kRadios[i] != id || i == shown_) continue;
    auto* radio = control<QAbstractButton>(id);
    if (!radio || !radio->isChecked()) return false;
    // The order matters: keepShown writes to the section in shown_, which show then replaces.
    keepShown();
    show(i);
    return true;
  }
  return false;
}

bool editUpdateSources(UpdateSections* sections, bool internet, QWidget* owner) {
  UpdateSourceDlg d(*sections, internet, owner);
  if (d.DoModal() != 1) return false;
  *sections = d.sections();
  return true;
}

}  // namespace progsetup
