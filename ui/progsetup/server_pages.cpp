/*
 * Holds the server pages of the settings dialog: each page is a ConfigPage over one dialog
 * template that fills its controls in initPage and hands them back in Save. Values take two
 * routes, the words and texts of the shared CConfigInfo record, and text keys that go through
 * readKey and writeKey. Save's result speaks for the record alone, so a page that writes nothing
 * but keys returns false even after writing. The list pages keep no second copy of their rows: the
 * tree widget is the working state, with a row's kind in its user data, until Save reads it.
 * makeServerPage turns a template number into its page.
 */
#include "ui/progsetup/server_pages.h"

#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "client/link/qnlink.h"
#include "core/text_routines.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/menus.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/named_object.h"
#include "platform/win/win_error.h"
#include "ui/common/alert_tree.h"
#include "ui/common/forms_services.h"
#include "ui/progsetup/update_source.h"

namespace progsetup {

namespace {

constexpr char kServer[] = "Server", kServerPagesClient[] = "Client", kVirus[] = "Virus";
constexpr u32 kServerPagesList = 1140;
// User data of a list row. On the exclusions page it is the area's bit, with 0 for a path; on the
// network access page it is the kind, 0 to 2.
constexpr int kDataRole = Qt::UserRole;
constexpr size_t kTextLimit = 259;
// Bit in g_pConfigData that makes ExclusionsPage::editPath edit in the row itself instead of
// opening the text dialog.
constexpr u32 kInPlaceWord = 24, kInPlaceBit = 0x8;

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string str(u32 id) { return plat::ui::currentChain().string(id); }

// Without the common image list the icon is empty and the row still shows its text.
QIcon serverCommonIcon(int index) {
  const CImageList* images = GetCommonImageList();
  return images ? images->icon(index) : QIcon();
}

// Reading stops at the first character that is not a digit, so the size field's "512 kB" gives
// 512. An empty field gives 0.
u32 toNumber(const std::string& text) {
  return static_cast<u32>(std::strtoul(text.c_str(), nullptr, 10));
}

void setOn(ConfigPage& page, u32 id, bool on) {
  if (auto* b = page.control<QAbstractButton>(id)) b->setChecked(on);
}

// Merges the bits of mask; true when the word changed.
bool mergeServerWord(CConfigInfo& c, u32 word, u32 mask, u32 value) {
  // The word is read back after the merge, so the result reflects what the record really holds and
  // not what was asked for.
  const u32 before = c.GetDWord(word);
  c.MergeDWord(word, mask, value);
  return c.GetDWord(word) != before;
}

void setMaxLength(ConfigPage& page, u32 id, size_t length) {
  if (auto* e = page.control<QLineEdit>(id)) e->setMaxLength(static_cast<int>(length));
}

// A list of one column as wide as the list, rows selected whole.
void setUpList(QTreeWidget* list, QAbstractItemView::SelectionMode mode) {
  list->setHeaderHidden(true);
  list->setRootIsDecorated(false);
  list->setSelectionMode(mode);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setColumnWidth(0, list->viewport()->width());
}

}  // namespace

// ---- server ----

ServerPage::ServerPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10009, dialog) {
  helpId_ = 8200;
}

std::string ServerPage::GetTitle() { return str(41008); }

// The boxes and bits here must match those in Save: 1005 and 1116 are bits 0x1 and 0x2 of
// kServerWord, 1114 and 1113 are bits 0x1 and 0x8 of kServerFlagsWord.
void ServerPage::initPage() {
  CConfigInfo& c = config();
  setOn(*this, 1005, c.IsFlags(kServerWord, 0x1));
  setOn(*this, 1116, c.IsFlags(kServerWord, 0x2));
  setOn(*this, 1114, c.IsFlags(kServerFlagsWord, 0x1));
  setOn(*this, 1113, c.IsFlags(kServerFlagsWord, 0x8));
  setText(1117, std::to_string(c.GetDWord(kServerCountWord)));
  if (auto* e = control<QLineEdit>(1122)) {
    // Five digits and " kB"; a stored number longer than that widens the field rather than
    // being cut by it.
    const std::string value = std::to_string(c.GetDWord(kServerSizeWord));
    // A '0' in a Qt mask is an optional digit, so 512 fits in five places while 1234567 gets
    // seven. The backslashes make the letters literal; a bare B would ask for a binary digit. The
    // mask has to be set before the text it is to hold.
    e->setInputMask(qs(std::string(std::max<size_t>(5, value.size()), '0') + " \\k\\B"));
    e->setText(qs(value));
  }
  setOn(*this, 1118, std::atoi(readKey(kServer, "ServerInTray").c_str()) != 0);
}

// A count or size whose field is absent keeps its stored number. The tray box is a key and not
// part of the record, so it does not count towards the result.
bool ServerPage::Save() {
  CConfigInfo& c = config();
  if (control(1118)) writeKey(kServer, "ServerInTray", isOn(1118) ? "1" : "0");
  bool changed = false;
  if (control(1117)) {
    const u32 before = c.GetDWord(kServerCountWord);
    c.SetDWord(kServerCountWord, toNumber(text(1117)));
    changed |= c.GetDWord(kServerCountWord) != before;
  }
  if (control(1122)) {
    const u32 before = c.GetDWord(kServerSizeWord);
    c.SetDWord(kServerSizeWord, toNumber(text(1122)));
    changed |= c.GetDWord(kServerSizeWord) != before;
  }
  // The mask 0x9 covers this page's two bits only, because VirusWarningPage keeps 0x2 and 0x4 in
  // the same word. With 1114 on and 1113 off the value is 0x1, which sets 0x1, clears 0x8 and
  // leaves the other page's bits alone.
  changed |= mergeServerWord(c, kServerFlagsWord, 0x9,
                             (isOn(1114) ? 0x1u : 0u) | (isOn(1113) ? 0x8u : 0u));
  changed |=
      mergeServerWord(c, kServerWord, 0x3, (isOn(1005) ? 0x1u : 0u) | (isOn(1116) ? 0x2u : 0u));
  return changed;
}

void ServerPage::MakeThreeState() { makeThreeState({1005, 1114, 1116, 1113, 1118}); }

// ---- virus warning ----

VirusWarningPage::VirusWarningPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10014, dialog) {
  helpId_ = 8203;
}

std::string VirusWarningPage::GetTitle() { return str(41011); }

void VirusWarningPage::initPage() {
  CConfigInfo& c = config();
  setOn(*this, 1004, c.IsFlags(kServerFlagsWord, 0x2));
  setOn(*this, 1005, c.IsFlags(kServerFlagsWord, 0x4));
  // The box is hidden, not removed: it was just set from bit 0x4 and Save reads it again, so the
  // stored bit goes round unchanged.
  if (QWidget* hidden = control(1005)) hidden->hide();
  setMaxLength(*this, 1084, kTextLimit);
  setText(1084, c.GetString(ConfigText::kWarningText).substr(0, kTextLimit));
  followNotice();
}

// The button 1149 is of use only while a notice is recorded, and a non-empty VirusName is the sign
// of one. It is checked at loading and again after the notice is cleared.
void VirusWarningPage::followNotice() {
  enable(1149, !readKey(kVirus, "VirusName").empty());
}

// The notice is cleared at the click and does not wait for Save. The keys are emptied first, so
// followNotice then reads an empty VirusName and disables the button.
bool VirusWarningPage::onCommand(u32 id) {
  if (id != 1149) return ConfigPage::onCommand(id);
  for (const char* key : {"VirusName", "VirusTask", "VirusFile", "VirusUser", "VirusDate"})
    writeKey(kVirus, key, "");
  // The warning window of the server's computer closes on this event.
  if (auto event = plat::NamedEvent::open("Quarn32_Warn_Window")) event->set();
  followNotice();
  return true;
}

bool VirusWarningPage::Save() {
  CConfigInfo& c = config();
  bool changed = false;
  if (control(1084)) {
    const std::string before = c.GetString(ConfigText::kWarningText);
    const std::string now = text(1084).substr(0, kTextLimit);
    c.SetString(ConfigText::kWarningText, now);
    changed = now != before;
  }
  // Mask 0x6 is the counterpart of ServerPage's 0x9 in the same word; widening either mask would
  // let one page overwrite the other's boxes.
  changed |= mergeServerWord(c, kServerFlagsWord, 0x6,
                             (isOn(1004) ? 0x2u : 0u) | (isOn(1005) ? 0x4u : 0u));
  return changed;
}

// The button that clears the notice is an action, not a setting, so it has no third state and is
// hidden.
void VirusWarningPage::MakeThreeState() {
  if (QWidget* b = control(1149)) b->hide();
  makeThreeState({1004});
}

// ---- alerts ----

ServerAlertsPage::ServerAlertsPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10015, dialog) {
  helpId_ = 8204;
}

std::string ServerAlertsPage::GetTitle() { return str(41010); }

// Without the tree control alerts_ is not set here, so commands fall through to ConfigPage and
// Save reports no change.
void ServerAlertsPage::initPage() {
  if (auto* tree = control<QTreeWidget>(1000))
    alerts_ = new qnui::AlertTree(this, tree,
                                  parseAlerts(config().GetList(ConfigText::kAlertRecipients)));
}

// The alert tree is offered each command first; what it does not take goes on to the base page.
bool ServerAlertsPage::onCommand(u32 id) {
  if (alerts_ && alerts_->command(id)) return true;
  return ConfigPage::onCommand(id);
}

bool ServerAlertsPage::Save() {
  if (!alerts_) return false;
  std::vector<std::string> entries;
  if (!buildAlerts(alerts_->collect(), &entries)) {
    // Too long for the record: kept as it was, never stored cut.
    ErrorMessage(MB_QN_ERROR, plat::kErrInsufficientBuffer, 0, this, nullptr, 0);
    return false;
  }
  // The password is saved once the entries are known to fit, but before they are compared, so it
  // is stored even when the recipients are unchanged.
  alerts_->savePassword();
  CConfigInfo& c = config();
  if (entries == c.GetList(ConfigText::kAlertRecipients)) return false;
  c.SetList(ConfigText::kAlertRecipients, entries);
  return true;
}

// ---- exclusions ----

namespace {

// One fixed area that can be excluded: its bit in FlagsExclude, its command in the popup menu, the
// text id of its label and its index in the common image list.
struct AreaKind {
  u32 bit, command, textId;
  int image;
};
constexpr AreaKind kAreaKinds[] = {{0x8, 32837, 41803, 18},  {0x10, 32838, 41804, 16},
                                   {0x20, 32839, 41805, 17}, {0x40, 32840, 41806, 19},
                                   {0x80, 32841, 41807, 16}, {0x2000, 32843, 41809, 16}};
constexpr int kPathImage = 9;
constexpr u32 kCmdSubfolders = 32808;
constexpr u32 kExcludeMenu = 131;

const AreaKind* areaOfBit(u32 bit) {
  for (const auto& a : kAreaKinds)
    if (a.bit == bit) return &a;
  return nullptr;
}
const AreaKind* areaOfCommand(u32 command) {
  for (const auto& a : kAreaKinds)
    if (a.command == command) return &a;
  return nullptr;
}

}  // namespace

ExclusionsPage::ExclusionsPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10010, dialog) {
  helpId_ = 8201;
  // The dialogs are reached through these two members, which their users test before calling. The
  // chooser returns an empty list when the file dialog is cancelled, and addFiles then adds
  // nothing.
  editor_ = [](std::string* text, QWidget*) { return qnui::EditTextDialog(text, 8334); };
  chooser_ = [](QWidget* owner) {
    std::vector<std::string> paths;
    for (const QString& f : QFileDialog::getOpenFileNames(owner, QString(), QString(), QString(),
                                                          nullptr,
                                                          QFileDialog::DontUseNativeDialog))
      paths.push_back(f.toStdString());
    return paths;
  };
}

std::string ExclusionsPage::GetTitle() { return str(41012); }

QTreeWidget* ExclusionsPage::list() const { return control<QTreeWidget>(kServerPagesList); }

// The tighter of two bounds: a profile limit of 256 allows 255 even if kExcludeLimit is larger.
// Adding, editing and saving all use this one value, so what was accepted in the list is measured
// the same way at the save.
size_t ExclusionsPage::limit() const {
  return std::min(kExcludeLimit, config().ProfileValueLimit() - 1);
}

void ExclusionsPage::initPage() {
  QTreeWidget* l = list();
  if (!l) return;
  setUpList(l, QAbstractItemView::ExtendedSelection);
  l->installEventFilter(this);
  // The list shows no context menu of its own; the popup is opened from eventFilter by the Menu
  // key or Ctrl+Insert.
  l->setContextMenuPolicy(Qt::NoContextMenu);
  connect(l, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (item->data(0, kDataRole).toUInt() == 0) editPath(item, false);
  });
  const std::string exclude = readKey(kServerPagesClient, "Exclude");
  // The flags are stored as hexadecimal text, as Save writes them.
  const u32 flags = aatox(readKey(kServerPagesClient, "FlagsExclude").c_str());
  for (const ExclusionItem& item : readExclusions(exclude, flags))
    addItem(item, l->topLevelItemCount());
}

// An area row shows a text from the resources and carries its bit; a path row shows the path
// itself and carries 0. Only path rows get the editable flag, which editItem needs to open an
// editor in the row.
QTreeWidgetItem* ExclusionsPage::addItem(const ExclusionItem& item, int at) {
  const AreaKind* area = item.area ? areaOfBit(item.area) : nullptr;
  auto* row = new QTreeWidgetItem(QStringList(area ? qs(str(area->textId)) : qs(item.path)));
  row->setIcon(0, serverCommonIcon(area ? area->image : kPathImage));
  row->setData(0, kDataRole, item.area);
  if (!area) row->setFlags(row->flags() | Qt::ItemIsEditable);
  list()->insertTopLevelItem(at, row);
  return row;
}

// Rebuilds the entries from the rows. The label of an area row is a text in the current language,
// so it is left out and the bit alone identifies the area.
std::vector<ExclusionItem> ExclusionsPage::items() const {
  std::vector<ExclusionItem> out;
  QTreeWidget* l = list();
  for (int i = 0; l && i < l->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = l->topLevelItem(i);
    const u32 bit = row->data(0, kDataRole).toUInt();
    out.push_back({bit, bit ? std::string() : row->text(0).toStdString()});
  }
  return out;
}

bool ExclusionsPage::addPath(const std::string& path, int at) {
  // A path the list could not store is refused now rather than dropped at the save.
  if (!exclusionFits(items(), path, limit())) {
    ErrorMessage(MB_QN_ERROR, plat::kErrFilenameTooLong, 0, this, path.c_str(), 0);
    return false;
  }
  list()->setCurrentItem(addItem({0, path}, at));
  return true;
}

// Removes the area's row if there is one, else adds it directly behind the last path. With rows
// path, path, area the new row goes to index 2, ahead of the area already there; with no paths it
// goes to index 0.
void ExclusionsPage::toggleArea(u32 bit) {
  QTreeWidget* l = list();
  int after = 0;
  for (int i = 0; i < l->topLevelItemCount(); ++i) {
    const u32 data = l->topLevelItem(i)->data(0, kDataRole).toUInt();
    if (data == bit) {
      // takeTopLevelItem passes ownership of the row to the caller, hence the delete.
      delete l->takeTopLevelItem(i);
      return;
    }
    if (data == 0) after = i + 1;
  }
  l->setCurrentItem(addItem({bit, {}}, after));
}

// Builds the popup from the second top-level entry of the menu resource, or an empty one if the
// resource has fewer. The caller owns the returned menu.
QMenu* ExclusionsPage::makeMenu() {
  plat::MenuTemplate menu;
  plat::ui::currentChain().menu(kExcludeMenu, menu);
  plat::MenuItem popup = menu.items.size() > 1 ? menu.items[1] : plat::MenuItem{};
  popup.kind = plat::MenuItem::Kind::kPopup;
  // Positions 15 down to 9, then 7, 6 and 5 go: the drive kinds and the subfolder switch stay.
  std::vector<plat::MenuItem>& items = popup.items;
  // The positions run from high to low because each erase moves the later items down: taking out 5
  // first would turn the old 6 into 5 and the remaining numbers would hit the wrong items.
  for (int at : {15, 14, 13, 12, 11, 10, 9, 7, 6, 5})
    if (at < static_cast<int>(items.size())) items.erase(items.begin() + at);
  QTreeWidget* l = list();
  for (plat::MenuItem& item : items) {
    // The subfolder switch is shown but cannot be chosen. An area's item is ticked when the list
    // holds its row, so choosing it again removes that row.
    if (item.id == kCmdSubfolders) item.flags |= plat::kMenuGrayed;
    const AreaKind* area = areaOfCommand(item.id);
    if (!area) continue;
    for (int i = 0; l && i < l->topLevelItemCount(); ++i)
      if (l->topLevelItem(i)->data(0, kDataRole).toUInt() == area->bit)
        item.flags |= plat::kMenuChecked;
  }
  return plat::ui::buildPopup(popup, this, [this](u32 id) { menuCommand(id); });
}

void ExclusionsPage::menuCommand(u32 id) {
  if (const AreaKind* area = areaOfCommand(id)) toggleArea(area->bit);
}

// The menu opens under the current row. With no current row the empty rectangle's bottom left is
// (0, -1), so it opens at the top left corner of the list. exec waits for the choice, and the menu
// is destroyed afterwards.
void ExclusionsPage::showMenu() {
  QTreeWidget* l = list();
  QRect at = l->currentItem() ? l->visualItemRect(l->currentItem()) : QRect();
  std::unique_ptr<QMenu> menu(makeMenu());
  menu->exec(l->viewport()->mapToGlobal(at.bottomLeft()));
}

// The row is added first, with a text from the resources, and then edited as new, so that
// cancelling takes it out again. If even that text does not fit, addPath has shown the error and
// no editor opens.
void ExclusionsPage::addNew() {
  QTreeWidget* l = list();
  l->clearSelection();
  const std::string text = str(6189);
  if (!addPath(text, l->topLevelItemCount())) return;
  editPath(l->topLevelItem(l->topLevelItemCount() - 1), true);
}

// Stops at the first path that is refused: the ones before it stay in the list, and the user sees
// one message instead of one for every remaining file.
void ExclusionsPage::addFiles() {
  if (!chooser_) return;
  for (const std::string& path : chooser_(this))
    if (!addPath(path, list()->topLevelItemCount())) break;
}

// Edits a path row in place or through the text dialog; area rows are left alone. isNew marks a
// row that addNew has just made, which is deleted on cancel, where an existing row keeps its old
// text.
void ExclusionsPage::editPath(QTreeWidgetItem* item, bool isNew) {
  if (!item || item->data(0, kDataRole).toUInt() != 0) return;
  QTreeWidget* l = list();
  const QString before = item->text(0);
  // Measures the new text against the other rows, leaving out the edited row by its text. On the
  // in-place way Qt has already committed the edit when this runs, so the row's text is then the
  // new one.
  auto fits = [this, item](const std::string& text) {
    std::vector<ExclusionItem> others;
    for (const ExclusionItem& i : items())
      if (i.area || i.path != item->text(0).toStdString()) others.push_back(i);
    return exclusionFits(others, text, limit());
  };
  if (g_pConfigData && g_pConfigData->IsFlags(kInPlaceWord, kInPlaceBit)) {
    l->setCurrentItem(item);
    // The handler must disconnect itself, so it needs its own connection, which exists only after
    // connect returns; the shared pointer lets it be captured before it is filled. The delegate
    // serves the whole list, so a handler left connected would run for later edits with this old
    // item.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        l->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
        [item, before, isNew, connection, fits](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
          QObject::disconnect(*connection);
          // Escape closes the editor with RevertModelCache. That, an empty text or one that does
          // not fit undoes the edit: a new row is deleted, an existing one gets the text it had
          // before.
          const bool kept = hint != QAbstractItemDelegate::RevertModelCache &&
                            !item->text(0).isEmpty() && fits(item->text(0).toStdString());
          if (!kept && isNew)
            delete item;
          else if (!kept)
            item->setText(0, before);
        });
    l->editItem(item, 0);
    return;
  }
  std::string text = before.toStdString();
  const bool confirmed = editor_ && editor_(&text, this);
  if (confirmed && !text.empty() && fits(text)) {
    item->setText(0, qs(text));
  } else if (!confirmed && isNew) {
    delete item;
  }
}

// selectedItems returns its own list of pointers, so deleting rows while walking it is sound; the
// destructor of an item takes it out of the tree. Area rows can go this way too, which equals
// unticking them in the menu.
void ExclusionsPage::deleteSelected() {
  QTreeWidget* l = list();
  for (QTreeWidgetItem* item : l->selectedItems()) delete item;
}

bool ExclusionsPage::onCommand(u32 id) {
  // The helpers called below use list() without a check, so without the list control nothing may
  // reach them.
  if (!list()) return ConfigPage::onCommand(id);
  switch (id) {
    case 1206:
      addFiles();
      return true;
    case 1205:
      addNew();
      return true;
    case 1184:
      deleteSelected();
      return true;
    default:
      return ConfigPage::onCommand(id);
  }
}

// Handles the list's keys: Insert adds a path, Ctrl+Insert and Menu open the area popup, Delete
// removes the selection and F2 edits the current row. Returning true keeps the key from the list's
// own handling.
bool ExclusionsPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list() && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    switch (key->key()) {
      case Qt::Key_Insert:
        if (ctrl)
          showMenu();
        else
          addNew();
        return true;
      case Qt::Key_Menu:
        showMenu();
        return true;
      case Qt::Key_Delete:
        deleteSelected();
        return true;
      case Qt::Key_F2:
        editPath(list()->currentItem(), false);
        return true;
      default:
        break;
    }
  }
  return ConfigPage::eventFilter(watched, event);
}

// Both values are keys and not part of the record, so the result is false. Flags of 0x28 are
// written as "00000028", the form initPage reads back.
bool ExclusionsPage::Save() {
  if (!list()) return false;
  const ExclusionValues v = joinExclusions(items(), limit());
  char flags[16];
  std::snprintf(flags, sizeof flags, "%08X", v.flags);
  writeKey(kServerPagesClient, "Exclude", v.exclude);
  writeKey(kServerPagesClient, "FlagsExclude", flags);
  return false;
}

// ---- network access ----

namespace {

// These three tables are indexed by AccessEntry::kind and must keep the same order: kind 1 has
// image 99, the keys starting with SubnetMaskIn and the radio button 1397.
constexpr int kAccessImages[3] = {29, 99, 69};
constexpr const char* kAccessKeys[3] = {"SubnetMask", "SubnetMaskIn", "SubnetMaskOut"};
constexpr u32 kAccessRadios[3] = {1396, 1397, 1398};
constexpr u32 kAllOnes = 0xFFFFFFFFu;

// The dotted text of the address control, or false when a part is out of range.
bool addressOf(const plat::ui::TemplateDialog& d, u32 id, u32* address) {
  return parseDotted(d.text(id), address);
}

// A text that cannot be parsed is shown as 0.0.0.0.
void setAddress(plat::ui::TemplateDialog& d, u32 id, const std::string& text) {
  u32 address = 0;
  if (!parseDotted(text, &address)) address = 0;
  d.setText(id, formatDotted(address));
}

}  // namespace

IpAddressDlg::IpAddressDlg(AccessEntry entry, QWidget* owner)
    : plat::ui::TemplateDialog(owner), entry_(std::move(entry)) {}

// Must succeed before exec is called. On failure the page's editor returns false, the same as
// after a cancel.
bool IpAddressDlg::setUp() {
  if (create(10026) != 0) return false;
  for (int k = 0; k < 3; ++k)
    if (auto* b = control<QAbstractButton>(kAccessRadios[k])) {
      b->setIcon(serverCommonIcon(kAccessImages[k]));
      b->setChecked(k == entry_.kind);
    }
  setAddress(*this, 1251, entry_.address);
  return true;
}

// Acts on OK alone. A bad address returns true, which ends the command here with the dialog still
// open; a good one updates the entry and returns false, so that the base dialog goes on with the
// OK.
bool IpAddressDlg::onCommand(u32 id) {
  if (id != 1) return false;
  u32 address = 0;
  if (!addressOf(*this, 1251, &address)) {
    // Each part is a byte: a larger one is refused, not carried into the next part.
    ErrorMessage(MB_QN_ERROR, plat::kErrInvalidParameter, 0, this, text(1251).c_str(), 0);
    return true;
  }
  entry_.address = formatDotted(address);
  auto* in = control<QAbstractButton>(1397);
  auto* plain = control<QAbstractButton>(1396);
  // Kind 2 is what remains when neither of the first two buttons is checked, so it also covers no
  // choice at all.
  entry_.kind = plain && plain->isChecked() ? 0 : in && in->isChecked() ? 1 : 2;
  return false;
}

NetworkAccessPage::NetworkAccessPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10011, dialog) {
  helpId_ = 8205;
  // The dialog works on a copy, and the caller's entry is replaced only after OK, so a cancelled
  // edit leaves the row as it was.
  editor_ = [](AccessEntry* entry, QWidget* owner) {
    IpAddressDlg d(*entry, owner);
    if (!d.setUp() || d.exec() != QDialog::Accepted) return false;
    *entry = d.entry();
    return true;
  };
}

std::string NetworkAccessPage::GetTitle() { return str(41013); }

QTreeWidget* NetworkAccessPage::list() const { return control<QTreeWidget>(kServerPagesList); }

void NetworkAccessPage::initPage() {
  QTreeWidget* l = list();
  if (l) {
    setUpList(l, QAbstractItemView::ExtendedSelection);
    l->installEventFilter(this);
    // Each kind has a count and numbered keys: a SubnetMaskInCount of 2 reads SubnetMaskIn0 and
    // SubnetMaskIn1. An empty value is skipped, a count that is no number reads nothing, and the
    // bound of 10000 keeps a damaged count from holding up the dialog.
    for (int kind = 0; kind < 3; ++kind) {
      const std::string count = std::string(kAccessKeys[kind]) + "Count";
      const int n = std::atoi(readKey(kServer, count.c_str()).c_str());
      for (int i = 0; i < n && i < 10000; ++i) {
        const std::string key = kAccessKeys[kind] + std::to_string(i);
        const std::string value = readKey(kServer, key.c_str());
        if (!value.empty()) addEntry({value, kind});
      }
    }
  }
  u32 mask = 0;
  // SubnetMask without a number is the mask itself, not an entry of the list. A missing,
  // unreadable or zero mask is shown as 255.255.255.255.
  if (!parseDotted(readKey(kServer, "SubnetMask"), &mask)) mask = 0;
  setText(1282, formatDotted(mask ? mask : kAllOnes));
}

void NetworkAccessPage::setEntry(QTreeWidgetItem* item, const AccessEntry& entry) {
  item->setText(0, qs(entry.address));
  item->setIcon(0, serverCommonIcon(kAccessImages[entry.kind]));
  item->setData(0, kDataRole, entry.kind);
}

QTreeWidgetItem* NetworkAccessPage::addEntry(const AccessEntry& entry) {
  auto* item = new QTreeWidgetItem(list());
  setEntry(item, entry);
  return item;
}

std::vector<AccessEntry> NetworkAccessPage::entries() const {
  std::vector<AccessEntry> out;
  QTreeWidget* l = list();
  for (int i = 0; l && i < l->topLevelItemCount(); ++i)
    out.push_back({l->topLevelItem(i)->text(0).toStdString(),
                   l->topLevelItem(i)->data(0, kDataRole).toInt()});
  return out;
}

void NetworkAccessPage::add() {
  AccessEntry entry;
  if (!editor_ || !editor_(&entry, this)) return;
  QTreeWidget* l = list();
  l->clearSelection();
  QTreeWidgetItem* item = addEntry(entry);
  l->setCurrentItem(item);
  item->setSelected(true);
}

// Works on the current row, or on the first selected one if none is current. The row changes only
// when the editor confirms.
void NetworkAccessPage::edit() {
  QTreeWidget* l = list();
  QTreeWidgetItem* item = l->currentItem();
  if (!item && !l->selectedItems().isEmpty()) item = l->selectedItems().front();
  if (!item) return;
  AccessEntry entry{item->text(0).toStdString(), item->data(0, kDataRole).toInt()};
  if (editor_ && editor_(&entry, this)) setEntry(item, entry);
}

void NetworkAccessPage::remove() {
  QTreeWidget* l = list();
  for (QTreeWidgetItem* item : l->selectedItems()) delete item;
  // Selects the first remaining row, so that a following edit or removal has something to work on.
  if (l->topLevelItemCount() > 0) {
    l->setCurrentItem(l->topLevelItem(0));
    l->topLevelItem(0)->setSelected(true);
  }
}

bool NetworkAccessPage::onCommand(u32 id) {
  if (!list()) return ConfigPage::onCommand(id);
  switch (id) {
    case 2000:
      add();
      return true;
    case 1160:
      edit();
      return true;
    case 1249:
      remove();
      return true;
    default:
      return ConfigPage::onCommand(id);
  }
}

// Activating a row in the list does the same as the edit button.
bool NetworkAccessPage::onNotify(u32 id, int code) {
  if (id == kServerPagesList && code == plat::ui::kActivated) {
    edit();
    return true;
  }
  return ConfigPage::onNotify(id, code);
}

bool NetworkAccessPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list() && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Insert:
        add();
        return true;
      case Qt::Key_F2:
        edit();
        return true;
      case Qt::Key_Delete:
        remove();
        return true;
      default:
        break;
    }
  }
  return ConfigPage::eventFilter(watched, event);
}

bool NetworkAccessPage::Save() {
  if (list()) {
    int counts[3] = {};
    // Entries are renumbered without gaps, each kind on its own: rows of kinds 1, 0, 1 become
    // SubnetMaskIn0, SubnetMask0 and SubnetMaskIn1, with counts 1, 2 and 0. Keys from a longer
    // earlier list are not touched, but loading stops at the count, so the counts must be written
    // along with the entries.
    for (const AccessEntry& e : entries()) {
      const std::string key = kAccessKeys[e.kind] + std::to_string(counts[e.kind]++);
      writeKey(kServer, key.c_str(), e.address);
    }
    for (int kind = 0; kind < 3; ++kind) {
      const std::string key = std::string(kAccessKeys[kind]) + "Count";
      writeKey(kServer, key.c_str(), std::to_string(counts[kind]));
    }
  }
  if (control(1282)) {
    u32 mask = 0;
    if (addressOf(*this, 1282, &mask))
      writeKey(kServer, "SubnetMask", formatDotted(mask ? mask : kAllOnes));
    else  // the stored mask stays
      ErrorMessage(MB_QN_ERROR, plat::kErrInvalidParameter, 0, this, text(1282).c_str(), 0);
  }
  return false;
}

// ---- updates ----

namespace {

constexpr const char* kSchemes[] = {"file://", "http://", "ftp://"};

// The scheme's entry of the combo ("" for none of them) and the rest of the address.
void splitScheme(const std::string& address, std::string* scheme, std::string* rest) {
  for (const char* s : kSchemes) {
    const size_t n = std::strlen(s);
    if (address.size() >= n && strncasecmp(address.c_str(), s, n) == 0) {
      *scheme = s;
      *rest = address.substr(n);
      return;
    }
  }
  scheme->clear();
  *rest = address;
}

}  // namespace

// The blank entry has to stay last: showAddress and UpdatesPage::show select it as count() - 1.
void fillSchemes(QComboBox* combo, bool internet) {
  combo->clear();
  combo->addItem(QStringLiteral("file://"));
  if (internet) {
    combo->addItem(QStringLiteral("http://"));
    combo->addItem(QStringLiteral("ftp://"));
  }
  combo->addItem(QString());
}

void showAddress(QComboBox* combo, QLineEdit* edit, const std::string& address) {
  std::string scheme, rest;
  splitScheme(address, &scheme, &rest);
  int at = combo->findText(qs(scheme), Qt::MatchFixedString);
  if (at < 0) {
    // A scheme the combo does not offer (internet sources not allowed) stays in the text.
    at = combo->count() - 1;
    rest = address;
  }
  combo->setCurrentIndex(at);
  edit->setText(qs(rest));
}

UpdatesPage::UpdatesPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10013, dialog) {
  helpId_ = 8209;
  editor_ = editUpdateSources;
  updateNow_ = [](void* server, QWidget* owner) {
    return qnui::UpdateNowDialog(static_cast<u32>(reinterpret_cast<uintptr_t>(server)), owner);
  };
  refresh = [](void* server) {
    return clnUpdateRefresh(0, static_cast<u32>(reinterpret_cast<uintptr_t>(server)));
  };
}

std::string UpdatesPage::GetTitle() { return str(41015); }

void UpdatesPage::initPage() {
  CConfigInfo& c = config();
  for (int i = 0; i < kUpdateSections; ++i) {
    const char* section = kUpdateSectionNames[i];
    UpdateSection& s = sections_[i];
    s.address = readKey(section, "Address");
    s.check = std::atoi(readKey(section, "Check").c_str());
    s.checkManual = std::atoi(readKey(section, "CheckManual").c_str());
    s.interval = std::atoi(readKey(section, "Interval").c_str());
  }
  const std::string internet = readKey(kServer, "UpdateUseInternet");
  // A missing setting allows internet sources; only a stored value that reads as 0 turns them off.
  internet_ = internet.empty() || std::atoi(internet.c_str()) != 0;
  show();
  // Updating now needs a connected server, and is not offered while the dialog shows three-state
  // settings.
  enable(1006, server() != nullptr && !(configMode(&c) & kModeThreeState));
}

// Shows several sections through one set of controls. Where the sections differ, the control is
// cleared and disabled, and that disabled state is what tells takeBack to leave the sections' own
// values alone.
void UpdatesPage::show() {
  auto* combo = control<QComboBox>(1339);
  auto* edit = control<QLineEdit>(1285);
  if (combo && edit) {
    fillSchemes(combo, internet_);
    std::string location;
    const bool shared = sharedLocation(sections_, &location);
    if (shared) {
      showAddress(combo, edit, location);
    } else {
      combo->setCurrentIndex(combo->count() - 1);
      edit->clear();
    }
    combo->setEnabled(shared);
    edit->setEnabled(shared);
  }
  // Compares the fields as on or off, so 1 and 2 agree. The interval below is compared by its
  // exact number: 1 and 7 leave the field empty and disabled.
  auto agree = [this](auto field) {
    for (const auto& s : sections_)
      if ((s.*field != 0) != (sections_[0].*field != 0)) return false;
    return true;
  };
  const bool checks = agree(&UpdateSection::check);
  setOn(*this, 1328, checks && sections_[0].check != 0);
  enable(1328, checks);
  const bool manual = agree(&UpdateSection::checkManual);
  setOn(*this, 1330, manual && sections_[0].checkManual != 0);
  enable(1330, manual);
  bool sameInterval = true;
  for (const auto& s : sections_) sameInterval &= s.interval == sections_[0].interval;
  setText(1311, sameInterval ? std::to_string(sections_[0].interval) : std::string());
  enable(1311, sameInterval);
}

// Copies the controls into every section, but only those still enabled; writing back a disabled
// one would replace the sections' differing values with its blank state. Boxes are stored as 0 or
// 1, and an empty interval becomes 0.
void UpdatesPage::takeBack() {
  auto* combo = control<QComboBox>(1339);
  auto* edit = control<QLineEdit>(1285);
  if (combo && edit && edit->isEnabled())
    applyLocation(sections_, combo->currentText().toStdString() + edit->text().toStdString());
  QWidget* interval = control(1311);
  for (UpdateSection& s : sections_) {
    if (interval && interval->isEnabled()) s.interval = std::atoi(text(1311).c_str());
    if (control(1328) && control(1328)->isEnabled()) s.check = isOn(1328) ? 1 : 0;
    if (control(1330) && control(1330)->isEnabled()) s.checkManual = isOn(1330) ? 1 : 0;
  }
}

bool UpdatesPage::onCommand(u32 id) {
  switch (id) {
    case 1005:
      // The page's values go into the sections first, so the editor starts from what the user has
      // typed. After it confirms, show runs again because the sections may have come to differ or
      // to agree.
      takeBack();
      if (editor_ && editor_(&sections_, internet_, this)) show();
      return true;
    case 1006:
      // Saving first makes the update run with the settings now on the page and not with those
      // stored before.
      Save();
      if (updateNow_) updateNow_(server(), this);
      return true;
    default:
      return ConfigPage::onCommand(id);
  }
}

bool UpdatesPage::Save() {
  takeBack();
  for (int i = 0; i < kUpdateSections; ++i) {
    const char* section = kUpdateSectionNames[i];
    const UpdateSection& s = sections_[i];
    writeKey(section, "Address", s.address);
    writeKey(section, "Interval", std::to_string(s.interval));
    writeKey(section, "Check", std::to_string(s.check));
    writeKey(section, "CheckManual", std::to_string(s.checkManual));
  }
  // The server reloads its update settings (there is none to ask without a connection).
  if (server() && refresh) refresh(server());
  return false;
}

// ---- proxy ----

ProxyPage::ProxyPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10012, dialog) {
  helpId_ = 8207;
}

std::string ProxyPage::GetTitle() { return str(41014); }

// proxy_ and port_ keep the texts as cut for the fields. Save compares against them, so an
// untouched field is not written, and a stored value longer than the limit is not replaced by its
// shortened form.
void ProxyPage::initPage() {
  proxy_ = readKey(kServerPagesClient, "Proxy").substr(0, kTextLimit);
  port_ = readKey(kServerPagesClient, "ProxyPort").substr(0, kTextLimit);
  setMaxLength(*this, 1285, kTextLimit);
  setMaxLength(*this, 1286, kTextLimit);
  setText(1285, proxy_);
  setText(1286, port_);
}

bool ProxyPage::Save() {
  if (control(1285) && text(1285) != proxy_) writeKey(kServerPagesClient, "Proxy", text(1285));
  if (control(1286) && text(1286) != port_) writeKey(kServerPagesClient, "ProxyPort", text(1286));
  return false;
}

// ---- prefixed texts ----

PrefixedText readPrefixed(const std::string& stored) {
  // Splits the on mark from the text: "+abc" is on with "abc", "-abc" is off with "abc", and "abc"
  // without a mark is off and kept whole. An empty value leaves present unset.
  PrefixedText p;
  if (stored.empty()) return p;
  p.present = true;
  p.on = stored[0] == '+';
  p.text = (stored[0] == '+' || stored[0] == '-') ? stored.substr(1) : stored;
  return p;
}

// Joins what readPrefixed splits: on with "abc" gives "+abc". An empty text gives an empty value,
// so the state of the box is not kept without a text.
std::string writePrefixed(bool on, const std::string& text) {
  return text.empty() ? std::string() : (on ? "+" : "-") + text;
}

namespace {
// Ties a text of the record to its edit field and its check box; loading and saving both walk this
// table.
struct PrefixedControls {
  ConfigText text;
  u32 edit, check;
};
constexpr PrefixedControls kPrefixed[] = {{ConfigText::kPrefixedText1, 1009, 1010},
                                          {ConfigText::kPrefixedText2, 1011, 1012}};
}  // namespace

PrefixedTextsPage::PrefixedTextsPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10056, dialog) {
  helpId_ = 8205;
}

std::string PrefixedTextsPage::GetTitle() { return str(41023); }

void PrefixedTextsPage::initPage() {
  for (const auto& p : kPrefixed) {
    setMaxLength(*this, p.edit, kTextLimit);
    const PrefixedText t = readPrefixed(config().GetString(p.text));
    // With nothing stored, the two controls stay as the template made them.
    if (!t.present) continue;
    setOn(*this, p.check, t.on);
    setText(p.edit, t.text.substr(0, kTextLimit));
  }
}

bool PrefixedTextsPage::Save() {
  bool changed = false;
  for (const auto& p : kPrefixed) {
    if (!control(p.edit)) continue;
    const std::string now = writePrefixed(isOn(p.check), text(p.edit).substr(0, kTextLimit));
    // Has to come before SetString, which would overwrite the value compared with. A text stored
    // without a mark comes back as "-abc" and so counts as a change.
    changed |= now != config().GetString(p.text);
    config().SetString(p.text, now);
  }
  return changed;
}

void PrefixedTextsPage::MakeThreeState() { makeThreeState({1010, 1012}); }

// The numbers must match the template ids the constructors pass to ConfigPage. An id that belongs
// to none of these pages gives nullptr, which the caller has to expect.
ConfigPage* makeServerPage(u32 templateId, void* server, CConfigInfo* config, QWidget* dialog) {
  switch (templateId) {
    case 10009:
      return new ServerPage(server, config, dialog);
    case 10014:
      return new VirusWarningPage(server, config, dialog);
    case 10015:
      return new ServerAlertsPage(server, config, dialog);
    case 10010:
      return new ExclusionsPage(server, config, dialog);
    case 10011:
      return new NetworkAccessPage(server, config, dialog);
    case 10013:
      return new UpdatesPage(server, config, dialog);
    case 10012:
      return new ProxyPage(server, config, dialog);
    case 10056:
      return new PrefixedTextsPage(server, config, dialog);
    default:
      return nullptr;
  }
}

}  // namespace progsetup
