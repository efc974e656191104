// The sounds page (the file each event of the suite plays) and the resident task page.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include "core/folders.h"
#include "core/ini.h"
#include "outside/shared/qnshared.h"
#include "client/sync/qnsynclink.h"
#include "outside/shared/config_info.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "ui/common/aux_dialogs.h"
#include "ui/progsetup/sound_pages.h"

namespace progsetup {

namespace {

constexpr u32 kEvents = 1240, kFile = 1084, kBrowse = 1242, kPlay = 1243;
constexpr u32 kTextCannotPlay = 22278, kTextFilter = 121;
// The buffer in storedFile adds one byte for the closing zero.
constexpr u32 kFileChars = 259;

std::string expanded(const std::string& file) {
  return qn::expandEnvironment(file, qn::processEnvironment);
}


}  // namespace

// The position in this list ties everything together: stored_, working_ and the combo's entries
// all use the same index, so they must be filled in this order.
const std::vector<SoundsPage::Event>& SoundsPage::events() {
  static const std::vector<Event> kList = {{"VirusFound", 69},   {"About", 70},
                                           {"ProgramStart", 71}, {"TaskStart", 72},
                                           {"TaskStop", 73},     {"ProgramExit", 74}};
  return kList;
}

SoundsPage::SoundsPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10004, dialog) {
  helpId_ = 8198;
}

std::string SoundsPage::GetTitle() { return plat::ui::currentChain().string(41003); }

// An empty user value counts as none, so clearing it brings back the settings file's sound rather
// than silence.
std::string SoundsPage::storedFile(const char* event) {
  std::string file;
  if (plat::regGetString(plat::kHKeyCurrentUser, kSoundsKey, event, file) != 0 || file.empty()) {
    char buf[kFileChars + 1] = {};
    qnscfgGetProfileString("Sounds", event, "", buf, sizeof buf);
    file = buf;
  }
  return file.substr(0, kFileChars);
}

// Without the combo both lists stay empty and shown_ stays -1, which makes keepShown and the loop
// in Save do nothing.
void SoundsPage::initPage() {
  auto* combo = control<QComboBox>(kEvents);
  if (!combo) return;
  for (size_t i = 0; i < events().size(); ++i) {
    // The text is kept as stored, and only the working copy is expanded; Save needs both to tell a
    // real edit from a mere expansion.
    stored_.push_back(storedFile(events()[i].name));
    working_.push_back(expanded(stored_.back()));
    combo->addItem(QString::fromStdString(plat::ui::currentChain().string(events()[i].textId)),
                   static_cast<int>(i));
  }
  combo->setCurrentIndex(0);
  shown_ = 0;
  setText(kFile, working_[0]);
}

// The one edit field serves all events, so its text has to be taken back before another event is
// shown or the page is saved. The range test covers shown_ being -1.
void SoundsPage::keepShown() {
  if (shown_ >= 0 && shown_ < static_cast<int>(working_.size())) working_[shown_] = text(kFile);
}

bool SoundsPage::onNotify(u32 id, int code) {
  if (id == kEvents && code == plat::ui::kSelectionChanged) {
    // This must run while shown_ still names the old event. Going from event 0 to 2, the edit's
    // text goes to working_[0] first, then shown_ becomes 2 and working_[2] is shown.
    keepShown();
    auto* combo = control<QComboBox>(kEvents);
    shown_ = combo ? combo->currentIndex() : -1;
    if (shown_ >= 0) setText(kFile, working_[shown_]);
    return true;
  }
  return ConfigPage::onNotify(id, code);
}

bool SoundsPage::onCommand(u32 id) {
  if (id == kBrowse) {
    const QString chosen = QFileDialog::getOpenFileName(
        this, QString(), QString::fromStdString(expanded(text(kFile))),
        qnui::fileDialogFilter(plat::ui::currentChain().string(kTextFilter)));
    // A cancelled dialog returns an empty name and leaves the edit alone. A chosen one only fills
    // the edit; keepShown picks it up later.
    if (!chosen.isEmpty()) setText(kFile, chosen.toStdString());
    return true;
  }
  if (id == kPlay) {
    // Plays what stands in the edit now, saved or not.
    const std::string file = expanded(text(kFile));
    if (!Quarn32PlaySoundFile(file.c_str(), false))
      ErrorMessage(MB_QN_NOTICE, plat::kErrFileNotFound, kTextCannotPlay, this, file.c_str(), 0);
    return true;
  }
  return ConfigPage::onCommand(id);
}

bool SoundsPage::Save() {
  keepShown();
  for (size_t i = 0; i < working_.size(); ++i) {
    const std::string now = expanded(working_[i]);
    // Both sides are expanded before they are compared, so an event nobody edited is not rewritten
    // with its variables replaced by their present values.
    if (plat::asciiUpper(now) == plat::asciiUpper(expanded(stored_[i]))) continue;
    // stored_ follows only after a successful write, so a failed one is tried again at the next
    // Save.
    if (plat::regSetString(plat::kHKeyCurrentUser, kSoundsKey, events()[i].name,
                           now.substr(0, kFileChars)) == 0)
      stored_[i] = now;
  }
  // The sounds go straight to the user's registry key; nothing in the page's settings object has
  // changed.
  return false;
}

// ---- resident task ----

namespace {
constexpr u32 kResidentName = 1317, kResidentSwitch = 1139;
constexpr u32 kResidentWord = 32, kResidentBit = 0x10;
}  // namespace

// Gives a reference to the one shared function, so assigning to it replaces the check for every
// page opened afterwards.
std::function<bool()>& ResidentTaskPage::localUserMayChange() {
  // The locally logged-in user's rights word: bit 0, administrator.
  static std::function<bool()> check = [] {
    // The lock is held until the flag has been copied out, because the record found belongs to the
    // shared connection list. No local connection counts as no right.
    comLockServers(1);
    const _SComputer* local = comFindServerConn(comGetLocal());
    const bool admin = local != nullptr && (local->accountFlags & 0x1) != 0;
    comLockServers(0);
    return admin;
  };
  return check;
}

ResidentTaskPage::ResidentTaskPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10016, dialog) {
  helpId_ = 8210;
}

std::string ResidentTaskPage::GetTitle() { return plat::ui::currentChain().string(41016); }

void ResidentTaskPage::initPage() {
  if (auto* e = control<QLineEdit>(kResidentName)) e->setMaxLength(kFileChars);
  setText(kResidentName, config().GetString(ConfigText::kResidentTask).substr(0, kFileChars));
  if (auto* b = control<QCheckBox>(kResidentSwitch))
    b->setChecked(config().IsFlags(kResidentWord, kResidentBit));
  // The first call fetches the function, the second runs it. An emptied function disables both
  // controls.
  const bool may = localUserMayChange() && localUserMayChange()();
  enable(kResidentName, may);
  enable(kResidentSwitch, may);
}

bool ResidentTaskPage::Save() {
  CConfigInfo& c = config();
  bool changed = false;
  if (control(kResidentName)) {
    const std::string name = text(kResidentName).substr(0, kFileChars);
    changed = name != c.GetString(ConfigText::kResidentTask);
    c.SetString(ConfigText::kResidentTask, name);
  }
  if (auto* b = control<QCheckBox>(kResidentSwitch)) {
    // Comparing the whole word before and after the merge shows whether the switch really changed
    // it; the |= keeps a change already found in the name.
    const u32 before = c.GetDWord(kResidentWord);
    c.MergeDWord(kResidentWord, kResidentBit, b->checkState() == Qt::Checked ? kResidentBit : 0);
    changed |= c.GetDWord(kResidentWord) != before;
  }
  return changed;
}

void ResidentTaskPage::MakeThreeState() {
  makeThreeState({kResidentSwitch});
}

}  // namespace progsetup
