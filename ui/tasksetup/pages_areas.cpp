/*
 * Shows a task's scan areas, or its exclusions, as rows of one tree and turns the rows back into
 * flags and entries on Save. Each row carries a data word and a text under two item roles;
 * showItem derives the visible name, type and icon from them, so code that changes a row sets the
 * roles first and calls showItem after. Rows for special areas hold an index into model_.specials
 * instead of a text. Buttons, the pop-up menu and keys end in the same row operations, and on the
 * areas page requery asks the server what kind of path was typed.
 */
#include "ui/tasksetup/pages_areas.h"

#include <QCheckBox>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

#include "outside/shared/config_info.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/menus.h"
#include "platform/ui/resource_chain.h"
#include "ui/common/forms_services.h"
#include "ui/tasksetup/aux_dialogs.h"
#include "ui/tasksetup/page_server.h"
#include "ui/tasksetup/page_strings.h"
#include "ui/tasksetup/task_dialogs.h"
#include "ui/tasksetup/task_values.h"

namespace tasksetup {

namespace {

constexpr u32 kList = 1019;
constexpr u32 kBrowse = 1021, kAdd = 1022, kDelete = 1023, kNoDefaults = 1139;
constexpr u32 kCmdSubfolders = 32808, kCmdMailbox = 32937, kCmdExchange = 32939;
constexpr u32 kMenuTemplate = 131;
constexpr int kDataRole = Qt::UserRole, kTextRole = Qt::UserRole + 1;
constexpr u32 kLabelEditing = 0x8;  // of the settings record's dialog word
constexpr u32 kAreaLocalDrives = 0x10;
// Tasks of these types get the runtime choice grayed in the menu.
constexpr u32 kTypesWithoutRuntime = TT_BATCH | TT_SCREEN_SAVER_SCAN;

QString qs(const std::string& s) { return QString::fromStdString(s); }

QIcon image(int index) {
  const CImageList* images = GetCommonImageList();
  return images ? images->icon(index) : QIcon();
}

// Drops separators at the ends and doubled ones.
void tidySeparators(std::vector<plat::MenuItem>& items) {
  using Kind = plat::MenuItem::Kind;
  std::vector<plat::MenuItem> out;
  for (auto& item : items) {
    // A separator is dropped when nothing or another separator stands before it. Separator, A,
    // separator, separator, B, separator becomes A, separator, B, separator here, and the loop
    // below takes off the last one.
    if (item.kind == Kind::kSeparator && (out.empty() || out.back().kind == Kind::kSeparator))
      continue;
    out.push_back(std::move(item));
  }
  while (!out.empty() && out.back().kind == Kind::kSeparator) out.pop_back();
  items = std::move(out);
}

}  // namespace

AreaListPage::AreaListPage(TaskConfig& config, u32 templateId, QWidget* dialog, QWidget* area)
    : TaskPage(config, templateId, dialog, area) {
  if (exceptions()) {
    helpId_ = 4098;
    image_ = 62;
  } else {
    helpId_ = 4097;
    image_ = 8;
  }
  list_ = control<QTreeWidget>(kList);
  // A template without the list leaves the page passive: Validate accepts, Save writes nothing and
  // commands go to the base page.
  if (!list_) return;
  list_->setColumnCount(2);
  list_->setHeaderLabels({qs(pageString(8331)), qs(pageString(8332))});
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Brings the list's key presses to eventFilter, which handles Insert, Delete, Space, F2, F5 and
  // the menu key.
  list_->installEventFilter(this);
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { showMenuAt(list_->viewport()->mapToGlobal(at)); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { editItem(item, false); });
  fill();
}

std::string AreaListPage::GetTitle() { return pageString(exceptions() ? 41553 : 41543); }

u32 AreaListPage::dataOf(const QTreeWidgetItem* item) {
  return item ? item->data(0, kDataRole).toUInt() : 0;
}

std::string AreaListPage::textOf(const QTreeWidgetItem* item) {
  return item ? item->data(0, kTextRole).toString().toStdString() : std::string();
}

// A path with none of the file, unknown or special bits counts as a folder. Only such rows can
// have their subfolder bit switched.
bool AreaListPage::isFolder(u32 data) {
  return (data & kItemPath) && !(data & (kItemFile | kItemUnknown | kItemSpecial));
}

// Decides which drive choices the page lets the user toggle: exclusions accept only the bits in
// kExceptChoiceBits, while areas accept any bit except memory, which depends on the server's
// answer kept by fill().
bool AreaListPage::offered(u32 bit) const {
  if (exceptions()) return (bit & kExceptChoiceBits) != 0;
  if (bit == kAreaMemory) return memory_;
  return true;
}

void AreaListPage::fill() {
  TaskConfig& c = config();
  if (exceptions()) {
    const ExceptionList ex = readExceptions(c.flagsExcept, c.testException, c.flagsArea);
    for (const AreaChoice& choice : kAreaChoices)
      if (ex.choices & choice.bit) addItem(choice.bit, {});
    // Exclusion paths all get the same folder word. The server is not asked about them, here or in
    // requery.
    for (const std::string& p : ex.paths) addItem(kItemFolderAll, p);
    if (auto* box = control<QCheckBox>(kNoDefaults)) box->setChecked(ex.noDefaults);
    return;
  }
  // Both server answers are needed before readAreas can run. They are kept because offered() and
  // makeMenu() use them later without asking again.
  packs_ = pageServer().packs(c.session);
  memory_ = pageServer().memoryTestAvailable(c.session);
  model_ = readAreas(c.flagsArea, c.inclAreas, packs_, memory_);
  for (const AreaItem& item : model_.items) addItem(item.data, item.text);
}

QTreeWidgetItem* AreaListPage::addItem(u32 data, const std::string& text, int at) {
  auto* item = new QTreeWidgetItem;
  item->setData(0, kDataRole, data);
  item->setData(0, kTextRole, qs(text));
  // A negative position, which is the default, or one past the end appends the row.
  if (at < 0 || at > list_->topLevelItemCount()) at = list_->topLevelItemCount();
  list_->insertTopLevelItem(at, item);
  showItem(item);
  return item;
}

// Builds the visible name from the stored special text each time, so an edited area shows its new
// name at the next showItem. An index out of range or a text that does not parse gives an empty
// name.
std::string AreaListPage::specialName(size_t index) const {
  SpecialArea area;
  if (index >= model_.specials.size() || !parseSpecialArea(model_.specials[index], &area))
    return {};
  if (!area.exchange) return insertText(pageString(6017), area.profile);
  if (area.flags == 1) return pageString(15000);
  if (area.flags == 2) return pageString(15001);
  return insertText(pageString(15002), area.mailbox);
}

void AreaListPage::showItem(QTreeWidgetItem* item) {
  const u32 data = dataOf(item);
  std::string name = textOf(item), second;
  int picture = 0;
  // Without kItemPath the word is a single choice bit, not a set of item flags, so this case has
  // to come before the flag tests below.
  if (!(data & kItemPath)) {
    const AreaChoice* choice = choiceOfBit(data);
    name = choice ? pageString(choice->nameId) : std::string();
    second = pageString(8227);
    picture = choice ? choice->image : 0;
  } else if (data & kItemSpecial) {
    // The low 16 bits of a special row's word are its index into model_.specials.
    name = specialName(data & 0xFFFF);
    second = pageString(8226);
    picture = 96;
  } else if (exceptions()) {
    picture = 8;
  } else if (data & kItemFile) {
    second = pageString(8226);
    picture = 9;
  } else if (data & kItemUnknown) {
    second = pageString(8225);
    picture = 24;
  } else if (data & kItemSubfolders) {
    second = pageString(8227);
    picture = 8;
  } else {
    second = pageString(8228);
    picture = 7;
  }
  item->setText(0, qs(name));
  item->setText(1, qs(second));
  item->setIcon(0, image(picture));
}

bool AreaListPage::Validate() {
  if (!list_) return true;
  if (exceptions()) {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list_->topLevelItem(i);
      // Each exclusion path is checked by itself, and the first one that does not fit is selected
      // so the user sees which row the message means. Choice rows have no text to check.
      if ((dataOf(item) & kItemPath) && !partEntryFits(textOf(item))) {
        list_->setCurrentItem(item);
        InfoWindow(41513, this, textOf(item).c_str());
        return false;
      }
    }
    return true;
  }
  // Entries kept hidden (a pack or memory the server has off) are areas of the task too.
  if (list_->topLevelItemCount() == 0 && model_.hidden.empty() && !model_.keptChoices) {
    InfoWindow(2049, this, "");
    return false;
  }
  if (config().taskType & TT_BATCH) {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
      // Graying the runtime choice in the menu does not remove a row that is already in the list,
      // so a batch task is checked for it here.
      if (dataOf(list_->topLevelItem(i)) == kAreaRuntime) {
        InfoWindow(2048, this, "");
        return false;
      }
    }
  }
  // The rows are packed into a copy of the model and into local values, just as Save would pack
  // them. A refused list thus changes neither model_ nor the task.
  AreaList copy = model_;
  copy.items.clear();
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    copy.items.push_back({dataOf(list_->topLevelItem(i)), textOf(list_->topLevelItem(i))});
  u32 flags = config().flagsArea;
  std::vector<std::string> entries;
  writeAreas(copy, &flags, &entries);
  if (!listFits(entries, '\t')) {
    InfoWindow(41512, this, "");
    return false;
  }
  return true;
}

void AreaListPage::Save() {
  if (!list_) return;
  TaskConfig& c = config();
  if (exceptions()) {
    ExceptionList ex;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list_->topLevelItem(i);
      if (dataOf(item) & kItemPath) {
        ex.paths.push_back(textOf(item));
      } else {
        // Each choice row holds one bit, so joining them with "or" rebuilds the choice word: rows
        // 0x10 and 0x20 give 0x30.
        ex.choices |= dataOf(item);
      }
    }
    auto* box = control<QCheckBox>(kNoDefaults);
    ex.noDefaults = box && box->isChecked();
    writeExceptions(ex, &c.flagsExcept, &c.testException, &c.flagsArea);
  } else {
    // Only the visible rows are replaced. The special texts, hidden entries and kept choices
    // remain in model_ and go to writeAreas with them; otherwise entries the page does not show
    // would be lost.
    model_.items.clear();
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
      model_.items.push_back({dataOf(list_->topLevelItem(i)), textOf(list_->topLevelItem(i))});
    writeAreas(model_, &c.flagsArea, &c.inclAreas);
  }
  c.modified = true;
}

// Builds the pop-up afresh from the menu template on each call, so check marks and grayed items
// match the rows, the current row and the task type at that moment.
QMenu* AreaListPage::makeMenu() {
  plat::MenuTemplate menu;
  plat::ui::currentChain().menu(kMenuTemplate, menu);
  const plat::MenuItem* found = plat::ui::findPopup(menu, "_PopupAreas_");
  plat::MenuItem popup = found ? *found : plat::MenuItem{};
  popup.kind = plat::MenuItem::Kind::kPopup;
  QTreeWidgetItem* focused = list_ ? list_->currentItem() : nullptr;
  const u32 focusedData = dataOf(focused);
  std::vector<plat::MenuItem> items;
  // Each item is copied, so the flags set below do not reach the template's own items.
  for (plat::MenuItem item : popup.items) {
    if (item.kind == plat::MenuItem::Kind::kCommand) {
      const AreaChoice* choice = choiceOfCommand(item.id);
      if (choice) {
        if (!offered(choice->bit)) continue;
        bool present = false;
        // The list is the only record of which choices are on, so the check mark comes from
        // looking for a row whose whole word equals the bit.
        for (int i = 0; list_ && i < list_->topLevelItemCount(); ++i)
          present = present || dataOf(list_->topLevelItem(i)) == choice->bit;
        if (present) item.flags |= plat::kMenuChecked;
        if (choice->bit == kAreaRuntime && (config().taskType & kTypesWithoutRuntime))
          item.flags |= plat::kMenuGrayed;
      } else if (item.id == kCmdMailbox || item.id == kCmdExchange) {
        // Mail profiles' mailboxes cannot be reached here: only Exchange is offered.
        if (exceptions() || item.id == kCmdMailbox || !(packs_ & kPackExchange)) continue;
      } else if (item.id == kCmdSubfolders) {
        if (exceptions()) continue;
        // Subfolders apply to the current row, not to the whole selection. The command stays
        // visible but gray when that row is not a folder.
        if (!focused || !isFolder(focusedData)) item.flags |= plat::kMenuGrayed;
        if (focused && isFolder(focusedData) && (focusedData & kItemSubfolders))
          item.flags |= plat::kMenuChecked;
      } else if (exceptions()) {
        // On the exclusions page, any command that is not a drive choice is left out.
        continue;
      }
    }
    items.push_back(std::move(item));
  }
  // Separators pass through the loop untouched, so dropping commands can leave them doubled or at
  // an end.
  tidySeparators(items);
  popup.items = std::move(items);
  return plat::ui::buildPopup(popup, this, [this](u32 id) { menuCommand(id); });
}

void AreaListPage::showMenuAt(const QPoint& global) {
  QMenu* menu = makeMenu();
  menu->exec(global);
  // exec returns only after the menu has closed, so the menu, owned by this function, can be
  // deleted here.
  delete menu;
}

void AreaListPage::menuCommand(u32 id) {
  if (const AreaChoice* choice = choiceOfCommand(id)) {
    // The choice is checked again because a caller can pass an id that the current menu does not
    // offer.
    if (offered(choice->bit)) toggleChoice(choice->bit);
  } else if (id == kCmdExchange) {
    if (!exceptions()) addExchangeArea();
  } else if (id == kCmdSubfolders) {
    toggleSubfolders(list_->currentItem());
  }
}

// Removes the choice's row if there is one, otherwise inserts it behind the last choice row. With
// the rows choice, path, choice, path, the position runs 1, then 3, so the new row lands at index
// 3, before the last path.
void AreaListPage::toggleChoice(u32 bit) {
  int after = 0;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const u32 data = dataOf(list_->topLevelItem(i));
    if (data & kItemPath) continue;
    if (data == bit) {
      delete list_->takeTopLevelItem(i);
      return;
    }
    after = i + 1;
  }
  list_->setCurrentItem(addItem(bit, {}, after));
}

void AreaListPage::toggleSubfolders(QTreeWidgetItem* item) {
  if (!item || exceptions() || !isFolder(dataOf(item))) return;
  // The exclusive-or flips only the subfolder bit, so a second call restores the row.
  item->setData(0, kDataRole, dataOf(item) ^ kItemSubfolders);
  showItem(item);
}

void AreaListPage::addPath() {
  // The row exists before its text does: it starts with a placeholder and the unknown kind.
  // Passing true to editItem makes a cancelled edit remove it again.
  QTreeWidgetItem* item = addItem(kItemUnknownData, pageString(8343));
  list_->clearSelection();
  list_->setCurrentItem(item);
  editItem(item, true);
}

void AreaListPage::deleteSelected() {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  // Deleting an item also takes it out of the tree. The loop runs over a separate list of
  // pointers, so the shrinking selection does not disturb it. Special texts stay in
  // model_.specials, which keeps the indexes held by other rows right.
  for (QTreeWidgetItem* item : selected) delete item;
}

// Passes the current paths to the file dialog and, once it is accepted, replaces all ordinary path
// rows with the list it returns. Special rows and choices keep their places, except for a lone
// default choice.
void AreaListPage::browse() {
  std::vector<std::string> paths;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const u32 data = dataOf(list_->topLevelItem(i));
    if ((data & kItemPath) && !(data & kItemSpecial))
      paths.push_back(textOf(list_->topLevelItem(i)));
  }
  // "Local hard drives" alone is a new task's default: folders chosen for it take its place
  // (kept, it would scan the whole disk besides them).
  const bool onlyDefault = !exceptions() && list_->topLevelItemCount() == 1 &&
                           dataOf(list_->topLevelItem(0)) == kAreaLocalDrives;
  // Nothing has been removed up to this point, so cancelling leaves the rows as they were.
  if (!DoFileDialog(config().session, &paths, this)) return;
  // Runs from the end because taking a row out shifts those after it; going forward would skip the
  // next row.
  for (int i = list_->topLevelItemCount() - 1; i >= 0; --i) {
    const u32 data = dataOf(list_->topLevelItem(i));
    if ((data & kItemPath) && !(data & kItemSpecial)) delete list_->takeTopLevelItem(i);
  }
  // The default was the only row, so the loop above removed nothing and it is still row 0. This
  // has to happen before the new paths are added. With no path chosen it stays, so the list does
  // not become empty.
  if (onlyDefault && !paths.empty()) delete list_->takeTopLevelItem(0);
  for (const std::string& p : paths) {
    QTreeWidgetItem* item = addItem(kItemUnknownData, p);
    requery(item);
  }
}

// Edits a row's text in a dialog or in an editor laid over the row, as the settings record says.
// Both ways end in finishEdit. Choice rows have nothing to edit, and special rows open their own
// dialogs.
void AreaListPage::editItem(QTreeWidgetItem* item, bool isNew) {
  if (!item) return;
  const u32 data = dataOf(item);
  if (!(data & kItemPath)) return;
  if (data & kItemSpecial) {
    if (editSpecial(data & 0xFFFF)) showItem(item);
    return;
  }
  // Without a settings record the word is 0, which selects the dialog.
  const u32 word = g_pConfigData ? g_pConfigData->GetDWord(kDialogWord) : 0;
  if (!(word & kLabelEditing)) {
    std::string text = textOf(item);
    const bool ok = qnui::EditTextDialog(&text, 8334);
    finishEdit(item, ok, text, isNew);
    return;
  }
  delete editor_;
  list_->scrollToItem(item);
  auto* editor = new QLineEdit(list_->viewport());
  editor->setObjectName("AreaEditor");
  editor->setGeometry(list_->visualItemRect(item).adjusted(0, -1, 0, 1));
  editor->setText(qs(textOf(item)));
  editor->selectAll();
  editor->setProperty("isNew", isNew);
  editor_ = editor;
  // Enter or leaving the editor keeps the text, Escape drops it.
  auto done = [this, editor, item](bool accepted) {
    if (editor_ != editor) return;
    // Cleared before the editor is hidden: hiding takes the focus away, which can raise
    // editingFinished again. That second call then stops at the test above; otherwise text dropped
    // with Escape would be accepted after all.
    editor_ = nullptr;
    const std::string text = editor->text().toStdString();
    const bool fresh = editor->property("isNew").toBool();
    // The object lives on until the event loop deletes it, so its name is removed to keep a search
    // for "AreaEditor" from finding a closed editor.
    editor->setObjectName(QString());
    editor->hide();
    // Deletion is put off because this code runs from the editor's own signal or key event.
    editor->deleteLater();
    finishEdit(item, accepted, text, fresh);
    list_->setFocus();
  };
  // Kept as a member so that eventFilter can end the edit on Enter or Escape.
  finishEditor_ = done;
  connect(editor, &QLineEdit::editingFinished, this, [done] { done(true); });
  editor->installEventFilter(this);
  editor->show();
  editor->setFocus();
}

void AreaListPage::finishEdit(QTreeWidgetItem* item, bool accepted, const std::string& text,
                              bool isNew) {
  // The row may have been removed while the editor was open, by Browse for instance. The pointer
  // is only compared with the tree's rows before this test has passed.
  if (list_->indexOfTopLevelItem(item) < 0) return;
  if (!accepted || text.empty()) {
    // A cancelled new row disappears, while a cancelled old row keeps its earlier text. An empty
    // text removes the row in either case.
    if (isNew || text.empty()) delete list_->takeTopLevelItem(list_->indexOfTopLevelItem(item));
    return;
  }
  item->setData(0, kTextRole, qs(text));
  if (exceptions()) {
    showItem(item);
  } else {
    requery(item);
  }
}

// Works out a path row's kind again from its text. The whole data word is replaced, so a subfolder
// setting switched by hand gives way to what typedPathKind returns.
void AreaListPage::requery(QTreeWidgetItem* item) {
  // dataOf gives 0 for a null item, so reading the word before the null test below does no harm.
  const u32 data = dataOf(item);
  if (!item || exceptions() || !(data & kItemPath) || (data & kItemSpecial)) return;
  const u32 session = config().session;
  item->setData(0, kDataRole,
                typedPathKind(textOf(item), [session](const std::string& p, u32* attributes) {
                  return pageServer().fileAttributes(session, p, attributes);
                }));
  showItem(item);
}

void AreaListPage::addExchangeArea() {
  SpecialArea area;
  area.exchange = true;
  area.flags = 1;
  // Zero means the dialog was accepted; any other result leaves both the model and the list alone.
  if (ExchangeAreaDialog(this, &area.flags, &area.mailbox) != 0) return;
  model_.specials.push_back(formatSpecialArea(area));
  const u32 index = static_cast<u32>(model_.specials.size() - 1);
  // The row stores the position of the text just appended, so the text must be in model_.specials
  // before addItem asks for its name.
  list_->setCurrentItem(addItem(kItemSpecial | kItemPath | index, {}));
}

bool AreaListPage::editSpecial(size_t index) {
  SpecialArea area;
  if (index >= model_.specials.size() || !parseSpecialArea(model_.specials[index], &area))
    return false;
  u32 rc = area.exchange ? ExchangeAreaDialog(this, &area.flags, &area.mailbox)
                         : TwoValuesDialog(this, &area.profile, &area.folder, 41510);
  if (rc != 0) return false;
  // The text is replaced in place, so the index held by the row stays valid and editItem only has
  // to redraw it.
  model_.specials[index] = formatSpecialArea(area);
  return true;
}

bool AreaListPage::onCommand(u32 id) {
  if (!list_) return TaskPage::onCommand(id);
  switch (id) {
    case kBrowse:
      browse();
      return true;
    case kAdd:
      addPath();
      return true;
    case kDelete:
      deleteSelected();
      return true;
    default:
      return TaskPage::onCommand(id);
  }
}

bool AreaListPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return TaskPage::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (editor_ && watched == editor_) {
    // The page would take Enter and Escape for the dialog's buttons.
    if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return ||
        key->key() == Qt::Key_Enter) {
      // A copy is called so that the function object outlives the call even if a new edit replaces
      // finishEditor_ meanwhile.
      if (auto finish = finishEditor_) finish(key->key() != Qt::Key_Escape);
      return true;
    }
    // Other keys go on to the editor, so Delete or Space typed there edits the text and not the
    // list.
    return false;
  }
  if (watched != list_) return false;
  QTreeWidgetItem* current = list_->currentItem();
  const bool control = key->modifiers() & Qt::ControlModifier;
  switch (key->key()) {
    case Qt::Key_Insert:
      if (control) {
        // The menu opens under the current row, or at the mouse pointer when there is none.
        const QRect r = current ? list_->visualItemRect(current) : QRect();
        showMenuAt(current ? list_->viewport()->mapToGlobal(r.bottomLeft()) : QCursor::pos());
      } else {
        addPath();
      }
      return true;
    case Qt::Key_Menu: {
      const QRect r = current ? list_->visualItemRect(current) : QRect();
      showMenuAt(current ? list_->viewport()->mapToGlobal(r.bottomLeft()) : QCursor::pos());
      return true;
    }
    case Qt::Key_Space:
      toggleSubfolders(current);
      return true;
    case Qt::Key_Delete:
      deleteSelected();
      return true;
    case Qt::Key_F2:
      // Passing false makes Escape keep the row with its earlier text.
      editItem(current, false);
      return true;
    case Qt::Key_F5:
      requery(current);
      return true;
    default:
      return false;
  }
}

}  // namespace tasksetup
