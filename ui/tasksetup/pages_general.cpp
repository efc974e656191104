// The general, kind, engines, icons, continuation and programs pages, and the page registration.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>

#include "core/system_info.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "ui/common/forms_services.h"
#include "ui/tasksetup/providers_page.h"
#include "ui/tasksetup/task_pages.h"

namespace tasksetup {

TaskPageDialogs& taskPageDialogs() {
  // One table for the whole program, made on first use. The pages test each hook before calling
  // it, so a button whose hook is not set changes nothing.
  static TaskPageDialogs d;
  return d;
}

void RegisterTaskPages() {
  auto reg = [](u32 id, auto make) {
    // The wrapper gives makers of different page classes one common result type. It holds its own
    // copy of make, because the parameter ends with the call to reg.
    TaskPageFactory::Register(id, [make](TaskConfig& c, QWidget* d, QWidget* a) -> TaskPage* {
      return make(c, d, a);
    });
  };
  reg(10033, [](TaskConfig& c, QWidget* d, QWidget* a) { return new GeneralPage(c, d, a); });
  reg(10045, [](TaskConfig& c, QWidget* d, QWidget* a) { return new KindPage(c, d, a); });
  reg(10037, [](TaskConfig& c, QWidget* d, QWidget* a) { return new EnginesPage(c, d, a); });
  reg(10042, [](TaskConfig& c, QWidget* d, QWidget* a) { return new FileTypesPage(c, d, a); });
  reg(10040, [](TaskConfig& c, QWidget* d, QWidget* a) { return new VirusActionsPage(c, d, a); });
  reg(10053, [](TaskConfig& c, QWidget* d, QWidget* a) { return new IconsPage(c, d, a); });
  reg(10039, [](TaskConfig& c, QWidget* d, QWidget* a) { return new ContinuationPage(c, d, a); });
  reg(10038, [](TaskConfig& c, QWidget* d, QWidget* a) { return new ScreenSaverPage(c, d, a); });
  reg(10055, [](TaskConfig& c, QWidget* d, QWidget* a) { return new ProgramsPage(c, d, a); });
  reg(10046, [](TaskConfig& c, QWidget* d, QWidget* a) { return new ProvidersPage(c, d, a); });
  TaskPageFactory::RegisterProviderPages(CreateProviderPages);
}

// The template id must be known to the page factory, since the result of Info is dereferenced at
// once.
RulePage::RulePage(TaskConfig& config, u32 templateId, QWidget* dialog, QWidget* area)
    : PlainTaskPage(config, *TaskPageFactory::Info(templateId), dialog, area) {}

// A control that the template lacks reads as unchecked.
bool RulePage::checked(u32 id) const {
  auto* b = control<QAbstractButton>(id);
  return b && b->isChecked();
}

void RulePage::setChecked(u32 id, bool on) {
  if (auto* b = control<QAbstractButton>(id)) b->setChecked(on);
}

void RulePage::setShown(u32 id, bool on) {
  if (QWidget* w = control(id)) w->setVisible(on);
}

// Shows the message and then puts the user in the field at fault with its text selected. A focusId
// of 0, or a control that is not a line editor, gets the message only.
void RulePage::refuse(u32 stringId, u32 focusId) {
  InfoWindow(stringId, this, nullptr);
  if (!focusId) return;
  if (auto* e = control<QLineEdit>(focusId)) {
    e->setFocus();
    e->selectAll();
  }
}

// Stores the new type before the dialog hears of it. An unchanged type returns early, so it
// neither marks the task modified nor sends the message. The second argument travels with the
// message: the kind page passes 0, the engines page 1.
void RulePage::changeType(u32 type, uintptr_t savePagesFirst) {
  if (type == config().taskType) return;
  config().taskType = type;
  config().modified = true;
  postMessage(dialog(), WM_TASK_TYPE_CHANGED, savePagesFirst);
}

std::string RulePage::str(u32 id) { return plat::ui::currentChain().string(id); }

// --- General ---

GeneralPage::GeneralPage(TaskConfig& c, QWidget* dialog, QWidget* area)
    : RulePage(c, 10033, dialog, area) {
  auto* name = control<QLineEdit>(1022);
  if (name) {
    name->setText(QString::fromStdString(c.taskName.empty() ? str(kStrNotSpecified) : c.taskName));
    // The placeholder is selected so that typing replaces it.
    if (c.taskName.empty()) name->selectAll();
  }
  setText(1029, c.comment);
  auto* owner = control<QComboBox>(1193);
  auto* group = control<QComboBox>(1134);
  if (c.writeOwner) {
    u32 count = c.host().accountCount(c.session);
    for (u32 i = 0; i < count; ++i) {
      std::string user, groupName;
      // An account without a user name is a group entry, so it fills the group box below. Accounts
      // that cannot be read and "SpecialUser" are left out.
      if (!c.host().account(c.session, i, &user, &groupName) || user == "SpecialUser") continue;
      if (!user.empty()) {
        owners_.emplace_back(user, groupName);
        if (owner) owner->addItem(QString::fromStdString(user));
      } else if (group) {
        group->addItem(QString::fromStdString(groupName));
      }
    }
  }
  // The stored names are shown even when the server does not list them.
  auto show = [](QComboBox* box, const std::string& value) {
    if (!box) return;
    int at = box->findText(QString::fromStdString(value));
    // A name missing from the box is appended and selected. An empty name that is not found leaves
    // the index at -1, which clears the selection instead of showing the first entry.
    if (at < 0 && !value.empty()) {
      box->addItem(QString::fromStdString(value));
      at = box->count() - 1;
    }
    box->setCurrentIndex(at);
  };
  show(group, c.secGroupName);
  show(owner, c.secOwnerName);
  enable(1193, c.writeOwner);
  enable(1134, c.writeOwner);
  if (name) name->setFocus();
}

bool GeneralPage::onNotify(u32 id, int code) {
  if (id == 1193 && code == plat::ui::kSelectionChanged) {
    const std::string user = text(1193);
    // Choosing an owner also selects the group that came with that account, adding it to the box
    // if needed. An owner known only from the task is not in owners_, so the group then stays as
    // it is.
    for (const auto& [name, groupName] : owners_) {
      if (name != user) continue;
      auto* group = control<QComboBox>(1134);
      if (!group) break;
      int at = group->findText(QString::fromStdString(groupName));
      if (at < 0) {
        group->addItem(QString::fromStdString(groupName));
        at = group->count() - 1;
      }
      group->setCurrentIndex(at);
      break;
    }
  }
  return false;
}

// Checks from the simplest rule to the one that needs the task's host data: a name must not be
// empty, must not begin with an asterisk, and must be free.
bool GeneralPage::Validate() {
  const std::string name = text(1022);
  if (name.empty()) {
    refuse(2052, 1022);
    return false;
  }
  if (name[0] == '*') {
    refuse(2053, 1022);
    return false;
  }
  if (!config().IsNameFree(name)) {
    refuse(2054, 1022);
    return false;
  }
  return true;
}

void GeneralPage::Save() {
  config().taskName = text(1022);
  config().comment = text(1029);
  // Without writeOwner the boxes were never filled from the server and are disabled, so the stored
  // names are left alone.
  if (config().writeOwner) {
    config().secGroupName = text(1134);
    config().secOwnerName = text(1193);
  }
  config().modified = true;
}

// --- Task kind ---

KindPage::KindPage(TaskConfig& c, QWidget* dialog, QWidget* area)
    : RulePage(c, 10045, dialog, area) {
  if (c.taskType & TT_RESIDENT) {
    setChecked(1214, true);
    setChecked(1331, false);
    // A resident task cannot be a batch task, so the batch box is cleared and locked.
    enable(1331, false);
  } else {
    setChecked(1213, true);
    setChecked(1331, (c.taskType & TT_BATCH) != 0);
  }
  setChecked(1139, c.flagsType & 0x200000);
  setChecked(1140, c.flagsType & 0x400000);
  enable(1140, checked(1139));
}

bool KindPage::onNotify(u32 id, int code) {
  if (code != plat::ui::kClicked) return false;
  // This box only unlocks 1140 and has no part in the task type, so the next test returns before
  // the type is worked out.
  if (id == 1139) enable(1140, checked(1139));
  if (id != 1213 && id != 1214 && id != 1331) return false;
  const bool resident = checked(1214);
  enable(1331, !resident);
  // The batch box has to be cleared before the type is computed, because kindTypeWord reads it on
  // the next line.
  if (resident) setChecked(1331, false);
  const u32 type = kindTypeWord(resident, checked(1331), config().flagsScan);
  // Compared before changeType, which overwrites the stored type; afterwards the two would be
  // equal and the switch to resident would go unnoticed.
  if (resident && type != config().taskType) config().madeResident = true;
  changeType(type, 0);
  return true;
}

void KindPage::Save() {
  // The batch state counts only together with 1213, so a box left checked beside the resident
  // choice is ignored.
  saveKind(config(), checked(1139), checked(1140), checked(1213) && checked(1331));
}

// --- Engines ---

EnginesPage::EnginesPage(TaskConfig& c, QWidget* dialog, QWidget* area)
    : RulePage(c, 10037, dialog, area) {
  const EngineChoice e = readEngines(c.flagsScan);
  // Kept apart from check box 1054, which can only show on or off. With bits 0x2 the box is
  // checked and choice() still returns 0x2; clearing and checking the box again gives 0x3.
  engineBits_ = e.engineBits;
  setChecked(1054, e.engineBits);
  setChecked(1140, e.macro);
  setChecked(1141, e.integrity);
  setChecked(1142, e.net1);
  setChecked(1143, e.net2);
  const bool orx = aIsOrx();
  setShown(1142, orx);
  setShown(1143, orx);
  // Batch and screen saver tasks do not offer the integrity engine, so its box and button are
  // hidden.
  if (c.taskType & (TT_BATCH | TT_SCREEN_SAVER_SCAN)) {
    setShown(1141, false);
    setShown(1076, false);
  }
  enableButtons();
}

EngineChoice EnginesPage::choice() const {
  return {engineBits_, checked(1140), checked(1141), checked(1142), checked(1143)};
}

void EnginesPage::enableButtons() {
  enable(1146, checked(1054));
  enable(1075, checked(1140));
  enable(1076, checked(1141));
}

bool EnginesPage::onNotify(u32 id, int code) {
  const bool engineCheck = id == 1054 || (id >= 1140 && id <= 1143);
  if (code != plat::ui::kClicked || !engineCheck) return false;
  if (id == 1054) engineBits_ = checked(1054) ? 0x3 : 0;
  // Turning on 1140 brings 1143 with it, but turning it off leaves 1143 as it is.
  if (id == 1140 && checked(1140)) setChecked(1143, true);
  // The buttons follow their boxes, so this runs after the changes above.
  enableButtons();
  changed();
  return true;
}

void EnginesPage::changed() {
  touched_ = true;
  // Only ordinary tasks have their type derived from the engines; other types keep theirs.
  if (config().taskType & TT_ORDINARY) changeType(enginesTypeWord(choice(), config().flagsGui), 1);
}

bool EnginesPage::onCommand(u32 id) {
  TaskConfig& c = config();
  const auto& d = taskPageDialogs();
  if (id == 1146) {
    u32 bits = engineBits_, flags = c.flagsEngine & 0x50000;
    if (d.engines && d.engines(this, &bits, &flags)) {
      engineBits_ = bits & 0x3;
      // Only the two bits shown to the dialog are replaced. With a word of 0x20050000 and 0x10000
      // coming back, the result is 0x20010000. Masking the answer keeps stray bits from reaching
      // the other engines' settings.
      c.flagsEngine = (c.flagsEngine & ~0x50000u) | (flags & 0x50000);
      changed();
    }
    return true;
  }
  if (id == 1075) {
    u32 flags = c.flagsEngine & 0x20000000;
    if (d.macro && d.macro(this, &flags)) {
      c.flagsEngine = (c.flagsEngine & ~0x20000000u) | (flags & 0x20000000);
      changed();
    }
    return true;
  }
  if (id == 1076) {
    // This dialog works on two words: the engine flags and one bit of the interface flags. Both
    // are passed as copies and merged back only if it is accepted.
    u32 flags = c.flagsEngine & 0x7000000, gui = c.flagsGui & 0x80;
    if (d.integrity && d.integrity(this, &flags, &gui)) {
      c.flagsEngine = (c.flagsEngine & ~0x7000000u) | (flags & 0x7000000);
      c.flagsGui = (c.flagsGui & ~0x80u) | (gui & 0x80);
      changed();
    }
    return true;
  }
  return false;
}

bool EnginesPage::Validate() {
  // The task type is passed along because whether a choice of engines is enough can depend on it.
  if (enginesHaveWork(choice(), config().taskType)) return true;
  refuse(2056);
  return false;
}

void EnginesPage::Save() {
  // The engine flags are rewritten only after a change, so opening the page and pressing OK leaves
  // them exactly as they were.
  if (touched_) saveEngines(config(), choice(), aIsOrx());
}

// --- Icons ---

namespace {
constexpr u32 kIconViews[4] = {1067, 1068, 1069, 1070};
constexpr u8 kIconDefaults[4] = {1, 22, 20, 2};
}  // namespace

IconsPage::IconsPage(TaskConfig& c, QWidget* dialog, QWidget* area)
    : RulePage(c, 10053, dialog, area) {
  for (int i = 0; i < 4; ++i) {
    // The four icon numbers are packed into one word, lowest byte first: 0x02141601 gives 1, 22,
    // 20 and 2. Save packs them in the same order.
    icons_[i] = static_cast<u8>(c.icons >> (8 * i));
    // The hook reads icons_ when it paints, so after a change it is enough to update the control.
    setPaintHook(kIconViews[i], [this, i](QPainter& p, QAbstractButton&, const QRect& r) {
      const u8 n = icons_[i];
      const CImageList* images = GetCommonImageList();
      // The number comes from the task, so it is checked against the table's size before it is
      // used as an index.
      if (!images || !g_pTaskIconTable || n >= kTaskIconCount) return;
      const u32 index = g_pTaskIconTable[n];
      // This value marks a table entry without a picture, and nothing is painted for it.
      if (index == 0xFFFFFFFF) return;
      const QIcon icon = images->icon(static_cast<int>(index));
      // Centers a 16 by 16 picture: in a 32 by 32 area at 0,0 the center is 15,15, so painting
      // starts at 7,7.
      const QRect at(r.center().x() - 8, r.center().y() - 8, 16, 16);
      icon.paint(&p, at);
    });
  }
}

bool IconsPage::onCommand(u32 id) {
  int index = -1;
  // Each picture and the button beside it lead to the same slot: 1069 and 1009 both give 2.
  for (int i = 0; i < 4; ++i)
    if (id == kIconViews[i] || id == 1007u + static_cast<u32>(i)) index = i;
  if (index >= 0) {
    u8 icon = icons_[index];
    const auto& d = taskPageDialogs();
    // A number outside 1 to 33 is ignored and the slot keeps its icon.
    if (d.icon && d.icon(this, &icon) && icon >= 1 && icon <= 33) {
      icons_[index] = icon;
      if (QWidget* w = control(kIconViews[index])) w->update();
    }
    return true;
  }
  if (id == 1018) {
    // The defaults are set in the page only; the task gets them from Save.
    for (int i = 0; i < 4; ++i) {
      icons_[i] = kIconDefaults[i];
      if (QWidget* w = control(kIconViews[i])) w->update();
    }
    return true;
  }
  return false;
}

void IconsPage::Save() {
  config().icons = static_cast<u32>(icons_[0]) | (static_cast<u32>(icons_[1]) << 8) |
                   (static_cast<u32>(icons_[2]) << 16) | (static_cast<u32>(icons_[3]) << 24);
  config().modified = true;
}

// --- Continuation ---

ContinuationPage::ContinuationPage(TaskConfig& c, QWidget* dialog, QWidget* area)
    : RulePage(c, 10039, dialog, area) {
  setText(1160, c.continueTask);
  setChecked(1014, c.flagsGui & 0x4);
  setChecked(1015, c.flagsGui & 0x2);
  setChecked(1031, c.flagsGui & 0x1);
  // A resident task cannot have its continuation edited here. The controls still hold their
  // values, so Save writes the same name and flags back.
  if (c.taskType & TT_RESIDENT) {
    setShown(1031, false);
    enable(1160, false);
    enable(1021, false);
  }
}

bool ContinuationPage::onCommand(u32 id) {
  if (id != 1021) return false;
  std::string task;
  // Zero means a task was chosen; otherwise the field keeps its text.
  if (qnui::ContinueTreeDialog(&task, this) == 0) setText(1160, task);
  return true;
}

bool ContinuationPage::Validate() {
  // The task's own name is passed along so that the continuation can be judged against it.
  if (continuationValid(text(1160), config().taskName)) return true;
  refuse(2060, 1160);
  return false;
}

void ContinuationPage::Save() {
  TaskConfig& c = config();
  c.continueTask = text(1160);
  // The three boxes replace the low three bits and the rest stay. With 0x85 stored and only 1015
  // checked, the result is 0x82.
  c.flagsGui = (c.flagsGui & ~0x7u) | (checked(1014) ? 0x4u : 0) | (checked(1015) ? 0x2u : 0) |
               (checked(1031) ? 0x1u : 0);
  c.modified = true;
}

// --- Programs ---

ProgramsPage::ProgramsPage(TaskConfig& c, QWidget* dialog, QWidget* area)
    : RulePage(c, 10055, dialog, area) {
  std::string text;
  bool on = false;
  readProgram(c.runVirus, &text, &on);
  setText(1009, text);
  setChecked(1010, on);
  readProgram(c.runStop, &text, &on);
  setText(1011, text);
  setChecked(1012, on);
}

void ProgramsPage::Save() {
  // The command text is passed together with the state of its box, so saveProgram gets the text
  // even when the program is switched off.
  saveProgram(&config().runVirus, text(1009), checked(1010));
  saveProgram(&config().runStop, text(1011), checked(1012));
  config().modified = true;
}

}  // namespace tasksetup
