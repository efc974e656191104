// The file types, virus actions and screen saver pages.
#include <unistd.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QSpinBox>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/menus.h"
#include "ui/common/forms_services.h"
#include "ui/tasksetup/task_dialogs.h"
#include "ui/tasksetup/task_pages.h"
#include "ui/tasksetup/task_values.h"

namespace tasksetup {

namespace {

// Holds the kind bit of a row, or 0 for a pattern. All the list code tells the two sorts of row
// apart by this value, not by their text.
constexpr int kKindRole = Qt::UserRole;
constexpr u32 kInPlaceEdit = 0x8;  // the settings dialog word: edit new patterns in the list

// Whatever is neither 0x2 nor 0x4 gets the third text, which serves 0x8 in the table below.
u32 kindText(u32 kind) { return kind == 0x2 ? 41651 : kind == 0x4 ? 41650 : 41652; }

struct KindCommand {
  u32 command, kind;
};
// Used in both directions: onCommand looks up the kind to toggle, and showPopup finds the menu
// entries to mark.
constexpr KindCommand kKindCommands[] = {{32822, 0x2}, {32806, 0x4}, {32794, 0x8}};

}  // namespace

// --- File types ---

FileTypesPage::FileTypesPage(TaskConfig& c, QWidget* dialog, QWidget* area)
    : RulePage(c, 10042, dialog, area) {
  if (QTreeWidget* l = list()) {
    l->setColumnCount(2);
    l->setHeaderLabels({QString::fromStdString(str(8346)), QString::fromStdString(str(8347))});
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With this policy Qt leaves the event to the parent widget; the popup comes from eventFilter
    // instead.
    l->setContextMenuPolicy(Qt::NoContextMenu);
    l->installEventFilter(this);
    // Mouse input reaches an item view through its viewport while keys go to the view itself, so
    // both need the filter.
    l->viewport()->installEventFilter(this);
    l->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  }
  fill();
}

QTreeWidget* FileTypesPage::list() const { return control<QTreeWidget>(1061); }

// Rebuilds the whole list from the config. It runs in the constructor and again on every showing.
void FileTypesPage::fill() {
  const FileTypesChoice c = readFileTypes(config().flagsFile, config().inclFileTypes);
  setChecked(c.allFiles ? 1143 : 1144, true);
  QTreeWidget* l = list();
  if (!l) return;
  // Needed before the loop below: toggleKind removes a kind that is already listed, so refilling
  // without clearing would take the kinds out again.
  l->clear();
  for (u32 kind : c.kinds) toggleKind(kind);
  for (const std::string& p : c.patterns) addPattern(p);
  // The list is disabled but stays filled, so choice still returns the kinds and patterns while
  // all files are selected.
  l->setEnabled(!c.allFiles);
}

// Appends a row at the end, so patterns stay behind the kinds. Duplicates are not looked for.
// Callers test that the list exists first.
QTreeWidgetItem* FileTypesPage::addPattern(const std::string& pattern) {
  std::string description = ReadTypeDescription(patternExtension(pattern).c_str());
  if (description.empty()) description = str(8333);
  auto* item = new QTreeWidgetItem(
      list(), {QString::fromStdString(description), QString::fromStdString(pattern)});
  item->setData(0, kKindRole, 0u);
  if (const CImageList* images = GetCommonImageList()) item->setIcon(0, images->icon(12));
  return item;
}

// Removes the kind's row if there is one, otherwise inserts it. Calling it twice with the same
// kind restores the list.
void FileTypesPage::toggleKind(u32 kind) {
  QTreeWidget* l = list();
  if (!l) return;
  for (int i = 0; i < l->topLevelItemCount(); ++i) {
    if (l->topLevelItem(i)->data(0, kKindRole).toUInt() == kind) {
      // takeTopLevelItem hands the row over to the caller, which must delete it.
      delete l->takeTopLevelItem(i);
      return;
    }
  }
  // Kind items stand before the patterns, in the order of their bits.
  int at = 0;
  // With 0x2 and 0x8 listed, inserting 0x4 passes 0x2 and stops at 0x8, giving position 1. A
  // pattern has kind 0 and also ends the search.
  while (at < l->topLevelItemCount()) {
    const u32 k = l->topLevelItem(at)->data(0, kKindRole).toUInt();
    if (k == 0 || k > kind) break;
    ++at;
  }
  auto* item = new QTreeWidgetItem({QString::fromStdString(str(kindText(kind))), QString()});
  item->setData(0, kKindRole, kind);
  if (const CImageList* images = GetCommonImageList()) item->setIcon(0, images->icon(12));
  l->insertTopLevelItem(at, item);
}

// Reads the controls, not the config; the popup, Validate and Save all work from this result. Rows
// keep their list order, and a pattern row whose text was emptied is dropped.
FileTypesChoice FileTypesPage::choice() const {
  FileTypesChoice c;
  c.allFiles = checked(1143);
  if (QTreeWidget* l = list()) {
    for (int i = 0; i < l->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = l->topLevelItem(i);
      if (u32 kind = item->data(0, kKindRole).toUInt())
        c.kinds.push_back(kind);
      else if (!item->text(1).isEmpty())
        c.patterns.push_back(item->text(1).toStdString());
    }
  }
  return c;
}

void FileTypesPage::showPopup(const QPoint& at) {
  plat::MenuTemplate menu;
  if (plat::ui::currentChain().menu(131, menu) != 0 || menu.items.empty()) return;
  QMenu* popup = plat::ui::buildPopup(menu.items.front(), this, [this](u32 id) { onCommand(id); });
  // The marks come from the rows as they are now, so edits not yet saved count. They must be set
  // before exec, which blocks until the popup closes.
  const FileTypesChoice c = choice();
  for (const auto& k : kKindCommands) {
    if (QAction* a = plat::ui::findCommand(popup, k.command)) {
      a->setCheckable(true);
      a->setChecked(std::count(c.kinds.begin(), c.kinds.end(), k.kind) != 0);
      a->setEnabled(!c.allFiles);
    }
  }
  popup->exec(at);
  popup->deleteLater();
}

bool FileTypesPage::eventFilter(QObject* watched, QEvent* event) {
  QTreeWidget* l = list();
  if (l && (watched == l || watched == l->viewport())) {
    if (event->type() == QEvent::ContextMenu) {
      auto* e = static_cast<QContextMenuEvent*>(event);
      showPopup(e->globalPos());
      return true;
    }
    if (event->type() == QEvent::KeyPress) {  // an open editor takes its own keys
      auto* e = static_cast<QKeyEvent*>(event);
      // Keys reuse the command ids for adding and removing. The true that onCommand gives back
      // stops the key from reaching the list as well.
      if (e->key() == Qt::Key_Insert) return onCommand(32799);
      if (e->key() == Qt::Key_Delete) return onCommand(1023);
    }
  }
  return RulePage::eventFilter(watched, event);
}

// Popup entries, keys and page controls meet here, which is why two ids lead to the same action:
// 32807 with 1021, and 32799 with 1022.
bool FileTypesPage::onCommand(u32 id) {
  QTreeWidget* l = list();
  if (!l) return false;
  for (const auto& k : kKindCommands) {
    if (id == k.command) {
      toggleKind(k.kind);
      return true;
    }
  }
  if (id == 32807 || id == 1021) {
    std::string types;
    // This dialog reports success with 0, unlike EditTextDialog below, where a true result means
    // the text was accepted. Empty parts are skipped: "a,,b" adds two rows.
    if (qnui::SelectTypesDialog(&types, 16, this) == 0) {
      for (const std::string& t : splitList(types, ','))
        if (!t.empty()) addPattern(t);
    }
    return true;
  }
  if (id == 32799 || id == 1022) {
    // Without config data the word is 0, which selects the separate edit dialog.
    const u32 word = g_pConfigData ? g_pConfigData->GetDWord(kDialogWord) : 0;
    std::string pattern = str(6190);
    if (word & kInPlaceEdit) {
      QTreeWidgetItem* item = addPattern(pattern);
      // Rows cannot be edited by default, and editItem needs this flag. The row is already in the
      // list while its text is edited, starting from string 6190.
      item->setFlags(item->flags() | Qt::ItemIsEditable);
      l->setCurrentItem(item);
      l->editItem(item, 1);
    } else if (qnui::EditTextDialog(&pattern, 8333) && !pattern.empty()) {
      addPattern(pattern);
    }
    return true;
  }
  if (id == 1023) {
    // selectedItems returns its own list, so deleting rows does not disturb the loop. Kind rows
    // can be removed this way too, with the same effect as toggling them.
    for (QTreeWidgetItem* item : l->selectedItems()) delete item;
    return true;
  }
  return false;
}

bool FileTypesPage::onNotify(u32 id, int code) {
  if ((id == 1143 || id == 1144) && code == plat::ui::kClicked) {
    if (QTreeWidget* l = list()) l->setEnabled(checked(1144));
    return true;
  }
  return false;
}

void FileTypesPage::onShown() {
  // Every style saves a page when it is left, so the fields already hold this page's edits and
  // what other pages (the engines' needed kinds) added since.
  fill();
}

// Checks the same choice that Save stores, so what is tested is what gets written.
bool FileTypesPage::Validate() {
  if (fileTypesValid(choice())) return true;
  refuse(2055);
  return false;
}

void FileTypesPage::Save() { saveFileTypes(config(), choice()); }

// --- Virus actions ---

namespace {

// The position in this array is the case number: kCaseButtons and actions_.cases use the same
// index and must stay in step.
constexpr u32 kCaseCombos[3] = {1075, 1077, 1055};
constexpr u32 kCaseButtons[3] = {1076, 1079, 1080};
// Runs parallel to kActions: the constructor takes the text at the action's index, so both need
// the same order and length.
constexpr u32 kActionTexts[] = {41620, 41621, 41622, 41623, 41624, 41625};

}  // namespace

VirusActionsPage::VirusActionsPage(TaskConfig& c, QWidget* dialog, QWidget* area)
    : RulePage(c, 10040, dialog, area), actions_(readVirusActions(c.virusAction)) {
  // Each case offers its own subset of actions, so one action may sit at different positions in
  // different combos. The action is therefore stored as item data and looked up by value.
  for (int k = 0; k < 3; ++k) {
    QComboBox* box = combo(k);
    if (!box) continue;
    for (size_t i = 0; i < std::size(kActions); ++i)
      if (actionOffered(k, kActions[i]))
        box->addItem(QString::fromStdString(str(kActionTexts[i])), kActions[i]);
    // A stored action the combo does not offer shows no selection and is kept as read.
    box->setCurrentIndex(box->findData(actions_.cases[k].action));
  }
  setChecked(1083, actions_.oneAction);
  setText(1078, c.moveFolder);
  showOneAction();
  // From here on a combo change counts as the user's; while filling_ is set, onNotify leaves
  // actions_ alone.
  filling_ = false;
}

QComboBox* VirusActionsPage::combo(int caseIndex) const {
  return control<QComboBox>(kCaseCombos[caseIndex]);
}

// In one-action mode the combos and buttons of cases 0 and 2 disappear, and those of case 1 (1077
// and 1079) stand for every object.
void VirusActionsPage::showOneAction() {
  const bool one = checked(1083);
  for (u32 id : {1075u, 1076u, 1055u, 1080u, 1084u, 1085u}) setShown(id, !one);
  setText(1082, str(one ? 41601 : 41602));
  // The one combo left labels the action for every object, not only archives.
  setText(1081, str(one ? 41606 : 41607));
  enableButtons();
}

// A case's button needs a selected action with the top bit clear. Action 3 also needs case 2 or
// one-action mode: chosen for case 0 it leaves the button disabled, and checking 1083 enables it.
void VirusActionsPage::enableButtons() {
  const bool one = checked(1083);
  for (int k = 0; k < 3; ++k) {
    QComboBox* box = combo(k);
    bool on = box && box->currentIndex() >= 0;
    if (on) {
      const u32 action = box->currentData().toUInt();
      on = !(action & 0x80000000) && (k == 2 || action != 3 || one);
    }
    enable(kCaseButtons[k], on);
  }
}

bool VirusActionsPage::onNotify(u32 id, int code) {
  if (id == 1083 && code == plat::ui::kClicked) {
    showOneAction();
    return true;
  }
  for (int k = 0; k < 3; ++k) {
    if (id != kCaseCombos[k] || code != plat::ui::kSelectionChanged) continue;
    if (filling_) return true;
    QComboBox* box = combo(k);
    // Without a selection the stored action is kept.
    if (box && box->currentIndex() >= 0) actions_.cases[k].action = box->currentData().toUInt();
    enableButtons();
    return true;
  }
  return false;
}

bool VirusActionsPage::onCommand(u32 id) {
  for (int k = 0; k < 3; ++k) {
    if (id != kCaseButtons[k]) continue;
    QComboBox* box = combo(k);
    if (!box || box->currentIndex() < 0) return true;
    TaskConfig& c = config();
    const u32 action = box->currentData().toUInt();
    // A reference, so the dialog below changes the flags in place. They reach the config only when
    // Save packs actions_, while the message is stored at once.
    u32& flags = prepareActionSlot(actions_, k, action, (c.taskType & TT_RESIDENT) != 0);
    // The buffer starts as zeros and at most 259 bytes are copied, so the text stays terminated; a
    // longer message is cut.
    char message[260] = {};
    std::strncpy(message, c.virusMessage.c_str(), sizeof message - 1);
    qnui::SetFileActionDialog(action, &flags, message, sizeof message, this, nullptr);
    c.virusMessage.assign(message, strnlen(message, sizeof message));
    c.modified = true;
    return true;
  }
  return false;
}

// Screen saver tasks and configs with bit 0x40 in flagsGui are held to one action, 5, and the user
// cannot change either the mode or the action.
void VirusActionsPage::onShown() {
  const TaskConfig& c = config();
  if (!(c.taskType & TT_SCREEN_SAVER) && !(c.flagsGui & 0x40)) return;
  setChecked(1083, true);
  if (QComboBox* box = combo(1)) {
    box->setCurrentIndex(box->findData(5u));
    // Set here as well as in the combo: if 5 is not offered, the combo shows no selection and
    // would report no action to store.
    actions_.cases[1].action = 5;
  }
  enable(1077, false);
  enable(1083, false);
  // Comes last because it reads the checkbox and, through enableButtons, the selected action.
  showOneAction();
}

// Only the move folder has a tip. The text is cleared first, so every other control and an empty
// path get none.
void VirusActionsPage::GetToolTipText(u32 controlId, std::string* text) {
  text->clear();
  if (controlId != 1078) return;
  const std::string path = qn::expandEnvironment(this->text(1078), qn::processEnvironment);
  if (path.empty()) return;
  char name[520] = {};
  // Copies at most 259 bytes of the 520; the zeroed rest terminates the path.
  std::strncpy(name, path.c_str(), 259);
  const TaskConfig& c = config();
  // The computer's name is passed only for a connection whose session is not the local one;
  // otherwise the name is null.
  const bool remote = c.hasConnection && c.session != comGetLocal();
  sclCreateFriendFileName(name, remote ? c.connection.computer.c_str() : nullptr);
  text->assign(name, strnlen(name, sizeof name));
}

void VirusActionsPage::Save() {
  TaskConfig& c = config();
  // Stored as typed, with variables unexpanded; only the tip shows the expanded path.
  c.moveFolder = text(1078);
  actions_.oneAction = checked(1083);
  c.virusAction = writeVirusActions(actions_);
  // Bits 0x40000 and 0x80000 are cleared and 0x20000 is set, the rest stays: 0xC0040 becomes
  // 0x20040.
  c.flagsGui = (c.flagsGui & ~0xC0000u) | 0x20000;
  c.modified = true;
}

// --- Screen saver ---

std::vector<std::string>& ScreenSaverPage::saverFolders() {
  static std::vector<std::string> folders = {"/usr/libexec/xscreensaver", "/usr/lib/xscreensaver"};
  return folders;
}

ScreenSaverPage::ScreenSaverPage(TaskConfig& c, QWidget* dialog, QWidget* area)
    : RulePage(c, 10038, dialog, area) {
  if (auto* s = control<QSpinBox>(1025)) {
    // A spin box limits its value to the range: a stored timer of 500 shows as 1000, and Save then
    // writes 1000.
    s->setRange(1000, 60000);
    s->setSingleStep(1000);
  }
  // XScreenSaver's hacks take their settings from the desktop's own settings program, not from a
  // switch of their own: the Settings button has nothing to start.
  if (QWidget* settings = control(1044)) settings->hide();
  fill();
  refresh();
}

// Each entry shows a short name but carries the full path as data, which refresh, Save and the
// stored realSS use.
void ScreenSaverPage::fill() {
  auto* box = control<QComboBox>(1043);
  if (!box) return;
  box->clear();
  namespace fs = std::filesystem;
  for (const std::string& folder : saverFolders()) {
    // With an error code the iterator does not throw when opened: a folder that does not exist
    // gives no entries and the next one is tried.
    std::error_code ec;
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::error_code sec;
      if (!entry.is_regular_file(sec) || ::access(entry.path().c_str(), X_OK) != 0) continue;
      found.push_back(entry.path());
    }
    // Sorted within one folder only, since directory order is not defined; the folders keep their
    // own order.
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) {
      std::string name = p.filename().string();
      // Drops the last extension: "a.b.c" shows as "a.b". A dot in first place is kept, so a name
      // like ".x" does not become empty.
      if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
      box->addItem(QString::fromStdString(name), QString::fromStdString(p.string()));
    }
  }
  // Without the hacks the stored saver is the one entry.
  const std::string& stored = config().realSS;
  if (box->count() == 0 && !stored.empty()) {
    box->addItem(QString::fromStdString(fs::path(stored).filename().string()),
                 QString::fromStdString(stored));
  }
}

// Sets the controls from the config without touching the entries, so it can run again after
// defaults are applied. A stored path that matches no entry leaves the combo without a selection.
void ScreenSaverPage::refresh() {
  const TaskConfig& c = config();
  auto* box = control<QComboBox>(1043);
  if (box) box->setCurrentIndex(box->findData(QString::fromStdString(c.realSS)));
  setChecked(1023, c.taskType & TT_SCREEN_SAVER_SCAN);
  setChecked(1024, c.continueTask == "*SSaver");
  if (auto* s = control<QSpinBox>(1025)) s->setValue(static_cast<int>(c.ssTimer));
  enable(1024, checked(1023));
  enable(1025, checked(1023));
}

bool ScreenSaverPage::onNotify(u32 id, int code) {
  if (id == 1023 && code == plat::ui::kClicked) {
    enable(1024, checked(1023));
    enable(1025, checked(1023));
    config().modified = true;
    // The dialog is told through a posted message, so it reacts after this handler has returned.
    // The type bit itself is written by Save.
    postMessage(dialog(), WM_TASK_TYPE_CHANGED, 1);
    return true;
  }
  return false;
}

bool ScreenSaverPage::onCommand(u32 id) {
  auto* box = control<QComboBox>(1043);
  if (id == 1045) {
    config().ApplySpecialDefaults(0x10004);
    refresh();
    // The default path may be in none of the folders. The file name without extension is then
    // matched against the start of the entry names; if that fails too, nothing is selected.
    if (box && box->currentIndex() < 0) {
      std::string name = std::filesystem::path(config().realSS).filename().string();
      if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
      if (!name.empty())
        box->setCurrentIndex(box->findText(QString::fromStdString(name), Qt::MatchStartsWith));
    }
    postMessage(dialog(), WM_TASK_TYPE_CHANGED, 1);
    return true;
  }
  return false;
}

bool ScreenSaverPage::Validate() {
  auto* box = control<QComboBox>(1043);
  if (box && box->currentIndex() >= 0) return true;
  refuse(2051);
  return false;
}

void ScreenSaverPage::Save() {
  TaskConfig& c = config();
  if (checked(1023))
    c.taskType |= TT_SCREEN_SAVER_SCAN;
  else
    c.taskType &= ~TT_SCREEN_SAVER_SCAN;
  // "*SSaver" is the only value this page keeps: unchecking the box clears whatever continueTask
  // held.
  c.continueTask = checked(1024) ? "*SSaver" : "";
  if (auto* s = control<QSpinBox>(1025)) c.ssTimer = static_cast<u32>(s->value());
  auto* box = control<QComboBox>(1043);
  // Without a selection the stored saver stays as it was.
  if (box && box->currentIndex() >= 0) c.realSS = box->currentData().toString().toStdString();
  c.modified = true;
}

}  // namespace tasksetup
