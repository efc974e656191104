// The simple console's pages: its restrictions, the areas of its buttons and its own areas with
// the choice of a connected folder.
#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>

#include "core/folders.h"
#include "core/ini.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/module.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "ui/progsetup/client_pages.h"

namespace progsetup {

namespace {

// Section of the settings that holds the keys of all three pages here; each page reaches it
// through readKey in initPage and writeKey in Save.
constexpr char kClient[] = "Client";
constexpr u32 kValueSize = qn::kIniRawValueSize;  // 519 characters and the end
constexpr u32 kList = 1140;
constexpr int kPathRole = Qt::UserRole;
constexpr int kImageFixed = 16, kImageRemovable = 17, kImageCd = 18, kImageRemote = 19;

QString areasQs(const std::string& s) { return QString::fromStdString(s); }

QIcon commonIcon(int index) {
  // Without a shared image list the icon is empty, so rows and labels still appear, just without a
  // picture.
  const CImageList* images = GetCommonImageList();
  return images ? images->icon(index) : QIcon();
}

// First letter upper case, the rest lower case.
std::string capitalised(const std::string& s, bool upperFirst) {
  // With upperFirst false the first character keeps the case it came with: "PUBLIC" gives
  // "Public", but "public" stays "public". An empty string passes through untouched.
  std::string out = plat::asciiLower(s);
  if (!out.empty()) out[0] = upperFirst ? plat::asciiUpper(s[0]) : s[0];
  return out;
}

// QnForms's one-line text editor, bound by name from the program folder.
bool editWithForms(std::string* text, QWidget*) {
  std::string folder = orxGetROFolder();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // Being static, the module is loaded on the first call only, and a failed load is not tried
  // again. The library takes a std::string pointer, so it must be built with the same string
  // layout as this program.
  static plat::Module forms(folder + "QnForms.so");
  if (!forms.loaded()) return false;
  auto fn = reinterpret_cast<u32 (*)(std::string*, u32)>(forms.symbol("_dlgEditText@8"));
  // Only a result of 1 counts as accepted. A missing library or symbol looks like a cancel to
  // editRow, which then drops a new row and leaves an existing one as it was.
  return fn && fn(text, 8344) == 1;
}

bool chooseConnectedFolder(std::string* path, QWidget* owner) {
  // The folders are looked up anew each time the dialog opens. On cancel *path is not touched.
  NetFolderDlg dlg(NetFolderDlg::currentRows(), owner);
  if (dlg.DoModal() != 1) return false;
  *path = dlg.path();
  return true;
}

}  // namespace

// ---- restrictions ----

namespace {
struct KeyedControl {
  u32 id;
  const char* key;
};
// Drives loading, saving and the three-state switch of the restrictions page. The keys hold the
// opposite of the tick: a ticked button is stored as "0", an unticked one as "1".
constexpr KeyedControl kRestrictions[] = {
    {1301, "SB_Diskette"}, {1304, "SB_Remote"},   {1305, "SB_Removable"},
    {1306, "SB_Custom"},   {1384, "SB_Console"},  {1385, "SB_Memory"},
    {1386, "SB_Login"},    {1387, "SB_Settings"}, {1388, "SB_CmdLine"}};
// Some ids also occur in kRestrictions, but there they are buttons of another template; here they
// are edits holding an area's text.
constexpr KeyedControl kButtonAreas[] = {
    {1303, "SA_Local"}, {1301, "SA_Diskette"}, {1304, "SA_Remote"}, {1305, "SA_Removable"}};
// Paired with kButtonAreas by index, so both tables must keep the same order and length.
constexpr int kButtonImages[] = {kImageFixed, kImageRemovable, kImageRemote, kImageCd};
}  // namespace

RestrictionsPage::RestrictionsPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10017, dialog) {
  helpId_ = 8212;
}

std::string RestrictionsPage::GetTitle() { return plat::ui::currentChain().string(41017); }

void RestrictionsPage::initPage() {
  for (const auto& c : kRestrictions)
    if (auto* b = control<QAbstractButton>(c.id))
      b->setChecked(std::atoi(readKey(kClient, c.key).c_str()) == 0);
}

bool RestrictionsPage::Save() {
  // A control absent from the template is skipped, which leaves its key as it was.
  for (const auto& c : kRestrictions)
    if (control(c.id)) writeKey(kClient, c.key, isOn(c.id) ? "0" : "1");
  return false;
}

void RestrictionsPage::MakeThreeState() {
  for (const auto& c : kRestrictions) makeThreeState({c.id});
}

// ---- button areas ----

ButtonAreasPage::ButtonAreasPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10018, dialog) {
  helpId_ = 8211;
}

std::string ButtonAreasPage::GetTitle() { return plat::ui::currentChain().string(41018); }

void ButtonAreasPage::initPage() {
  for (size_t i = 0; i < std::size(kButtonAreas); ++i) {
    // Cut to the longest value the key can hold, 519 characters.
    setText(kButtonAreas[i].id, readKey(kClient, kButtonAreas[i].key).substr(0, kValueSize - 1));
    QWidget* edit = control(kButtonAreas[i].id);
    if (!edit) continue;
    auto* picture = new QLabel(this);
    picture->setPixmap(commonIcon(kButtonImages[i]).pixmap(16, 16));
    // The 16-pixel icon ends 6 pixels left of the edit and is centred on its height: an edit 24
    // high puts it 4 pixels below the edit's top.
    picture->setGeometry(edit->x() - 22, edit->y() + (edit->height() - 16) / 2, 16, 16);
  }
}

bool ButtonAreasPage::Save() {
  for (const auto& c : kButtonAreas)
    if (control(c.id)) writeKey(kClient, c.key, text(c.id));
  return false;
}

// ---- custom areas ----

CustomAreasPage::CustomAreasPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10019, dialog),
      editor_(editWithForms),
      chooser_(chooseConnectedFolder) {
  helpId_ = 8213;
}

std::string CustomAreasPage::GetTitle() { return plat::ui::currentChain().string(41019); }

QTreeWidget* CustomAreasPage::list() const { return control<QTreeWidget>(kList); }

// The list takes ownership of the new item. Callers must have made sure that the list exists.
QTreeWidgetItem* CustomAreasPage::insertRow(int at, const std::string& text) {
  auto* item = new QTreeWidgetItem(QStringList(areasQs(text)));
  item->setIcon(0, commonIcon(kImageFixed));
  // Needed for the in-place edit: editItem opens no editor on an item without this flag.
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  list()->insertTopLevelItem(at, item);
  return item;
}

void CustomAreasPage::initPage() {
  QTreeWidget* l = list();
  if (!l) return;
  l->setHeaderHidden(true);
  l->setSelectionMode(QAbstractItemView::ExtendedSelection);
  l->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Clicks and keys do not open Qt's own editor; editing starts only through editRow, which
  // chooses between the in-place edit and the editor function.
  l->setEditTriggers(QAbstractItemView::NoEditTriggers);
  l->setColumnWidth(0, l->viewport()->width());
  l->installEventFilter(this);
  const std::string all = readKey(kClient, "SA_Custom").substr(0, kValueSize - 1);
  size_t start = 0;
  while (start <= all.size()) {
    // When no ';' is left, find gives npos and min turns it into the end of the text, so a last
    // entry without a separator still counts. Empty entries are skipped: "a;;b;" gives two rows.
    const size_t end = std::min(all.find(';', start), all.size());
    if (end > start) insertRow(0, all.substr(start, end - start));
    start = end + 1;
  }
}

void CustomAreasPage::addNew() {
  // The row goes in with a preset text before the editing starts; editRow removes it again if the
  // edit is not accepted.
  QTreeWidgetItem* item =
      insertRow(list()->topLevelItemCount(), plat::ui::currentChain().string(8345));
  editRow(item, true);
}

void CustomAreasPage::editRow(QTreeWidgetItem* item, bool isNew) {
  if (!item) return;
  QTreeWidget* l = list();
  const QString before = item->text(0);
  // This configuration bit selects editing inside the list. That way returns at once and finishes
  // in the closeEditor handler; the other way waits for editor_ to return.
  if (config().GetDWord(24) & 0x8) {
    // In the list itself: an empty or cancelled edit keeps the old text (a new row goes).
    l->setCurrentItem(item);
    auto* delegate = l->itemDelegate();
    // The handler needs its own connection in order to cut it, but the connection exists only
    // after connect returns. The shared pointer is captured first and filled afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        delegate, &QAbstractItemDelegate::closeEditor, this,
        [item, before, isNew, connection](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
          // The delegate serves every row, so the handler must run once only; left connected, it
          // would act on this item again when another row's edit closes.
          QObject::disconnect(*connection);
          // The delegate commits the text before it emits closeEditor, so item->text(0) is already
          // the new text here. Text made only of blanks counts as empty.
          const bool kept = hint != QAbstractItemDelegate::RevertModelCache &&
                            !item->text(0).trimmed().isEmpty();
          if (!kept && isNew) {
            delete item;
          } else if (!kept || item->text(0).isEmpty()) {
            item->setText(0, before);
          }
        });
    l->editItem(item, 0);
    return;
  }
  std::string text = before.toStdString();
  // The editor works on a copy, so a refused or emptied text never reaches an existing row.
  if (editor_ && editor_(&text, this) && !text.empty()) {
    item->setText(0, areasQs(text));
  } else if (isNew) {
    delete item;
  }
}

void CustomAreasPage::deleteSelected() {
  QTreeWidget* l = list();
  std::vector<int> rows;
  for (QTreeWidgetItem* item : l->selectedItems()) rows.push_back(l->indexOfTopLevelItem(item));
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end());
  // The index that the row below the lowest deleted one moves up to. Deleting rows 1 and 3 of five
  // gives 3 - 2 + 1 = 2, where old row 4 now stands.
  const int last = rows.back() - static_cast<int>(rows.size()) + 1;
  // Goes from the bottom up so that the indexes still to come stay valid. takeTopLevelItem hands
  // the item over to the caller, hence the delete.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) delete l->takeTopLevelItem(*it);
  const int count = l->topLevelItemCount();
  // If the bottom rows went, the index lies past the end and is pulled back to the new last row.
  if (count > 0) l->setCurrentItem(l->topLevelItem(std::min(last, count - 1)));
}

void CustomAreasPage::addFolder() {
  std::string path;
  if (!chooser_ || !chooser_(&path, this) || path.empty()) return;
  QTreeWidget* l = list();
  QTreeWidgetItem* item = nullptr;
  // A folder already in the list, compared without regard to ASCII case, is selected instead of
  // being added twice.
  for (int i = 0; i < l->topLevelItemCount() && !item; ++i)
    if (plat::asciiIEquals(l->topLevelItem(i)->text(0).toStdString(), path))
      item = l->topLevelItem(i);
  if (!item) item = insertRow(0, path);
  l->clearSelection();
  l->setCurrentItem(item);
  item->setSelected(true);
  l->setFocus();
}

bool CustomAreasPage::onCommand(u32 id) {
  // The handlers below use list() without checking it, so with no list every command goes to the
  // base class.
  if (!list()) return ConfigPage::onCommand(id);
  switch (id) {
    case 1022:
      addNew();
      return true;
    case 1160:
      editRow(list()->currentItem(), false);
      return true;
    case 1023:
      deleteSelected();
      return true;
    case 1021:
      addFolder();
      return true;
    default:
      return ConfigPage::onCommand(id);
  }
}

bool CustomAreasPage::eventFilter(QObject* watched, QEvent* event) {
  // The keys run the same commands as the buttons, and the true that onCommand returns keeps the
  // list from handling the key as well.
  if (watched == list() && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Insert:
        return onCommand(1022);
      case Qt::Key_F2:
        return onCommand(1160);
      case Qt::Key_Delete:
        return onCommand(1023);
      default:
        break;
    }
  }
  return ConfigPage::eventFilter(watched, event);
}

bool CustomAreasPage::Save() {
  QTreeWidget* l = list();
  if (!l) return false;
  std::string all;
  // Every entry ends with ';', the last one too, and these separators count towards the limit
  // checked below. An empty list gives an empty value.
  for (int i = 0; i < l->topLevelItemCount(); ++i) all += l->topLevelItem(i)->text(0).toStdString() + ";";
  // The key holds 519 characters: a longer list would come back cut, so it is not written.
  if (all.size() >= std::min<size_t>(kValueSize, config().ProfileValueLimit()))
    ErrorMessage(MB_QN_ERROR, plat::kErrFilenameTooLong, 0, this, nullptr, 0);
  else
    writeKey(kClient, "SA_Custom", all);
  return false;
}

// ---- connected folders ----

std::vector<FolderRow> folderRows(const std::vector<ConnectedFolder>& folders,
                                  const std::function<std::string(const std::string&)>& volumeName) {
  std::vector<FolderRow> rows;
  for (const auto& f : folders) {
    FolderRow row;
    row.path = f.szName;
    // A row is a network one by its flag or by two leading backslashes; only the second form can
    // be split into server and share.
    const bool network = (f.dwFlags & kConnectedNetwork) || row.path.rfind("\\\\", 0) == 0;
    if (network) {
      row.image = kImageRemote;
      // The min keeps substr from throwing when a flagged path is shorter than two characters.
      const std::string rest = row.path.substr(std::min<size_t>(2, row.path.size()));
      const size_t slash = rest.find('\\');
      if (row.path.rfind("\\\\", 0) == 0 && slash != std::string::npos) {
        // The share comes first, then the server: \\SERVER\DATA is shown as "Data: 'Server' ".
        row.text = capitalised(rest.substr(slash + 1), false) + ": '" +
                   capitalised(rest.substr(0, slash), false) + "' ";
      } else {
        row.text = row.path + " ";
      }
      rows.push_back(row);
      continue;
    }
    const bool floppy = f.cLetter == 'A' || f.cLetter == 'B';
    switch (f.dwType) {
      case plat::kDriveRemovable:
        row.image = kImageRemovable;
        break;
      case plat::kDriveCdRom:
        row.image = kImageCd;
        break;
      case plat::kDriveRemote:
        row.image = kImageRemote;
        break;
      default:
        row.image = kImageFixed;
    }
    // Letters A and B override whatever image the drive type chose, and their volume name is not
    // asked for, so they are shown by path.
    if (floppy) row.image = kImageRemovable;
    // An empty volumeName function is allowed; all rows then show their path. With a name, BACKUP
    // on /mnt/b becomes "Backup (/mnt/b)".
    const std::string volume = floppy || !volumeName ? std::string() : volumeName(row.path);
    // Paths keep their case: they name files on a case-sensitive system.
    row.text = volume.empty() ? row.path + " " : capitalised(volume, true) + " (" + row.path + ")";
    rows.push_back(row);
  }
  return rows;
}

std::vector<FolderRow> NetFolderDlg::currentRows() {
  std::vector<ConnectedFolder> folders(64);
  // Carries the capacity in and the number found out; the vector is then resized to it. A failed
  // search gives an empty list, not an error.
  u32 count = static_cast<u32>(folders.size());
  if (aFindConnectedFolders(folders.data(), &count, kFindDrives | kFindNetwork) != 0) count = 0;
  folders.resize(count);
  return folderRows(folders, [](const std::string& path) {
    // Zeroed so that a call that writes nothing yields an empty name, and folderRows falls back to
    // the path.
    char name[260] = {};
    aGetVolumeName(path.c_str(), name, sizeof name);
    return std::string(name);
  });
}

NetFolderDlg::NetFolderDlg(std::vector<FolderRow> rows, QWidget* parent)
    : CQuarnDlg(0x2300, 10028, parent), rows_(std::move(rows)) {}

bool NetFolderDlg::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  list_ = control<QTreeWidget>(kList);
  if (!list_) return false;
  list_->setHeaderHidden(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Leaves room for the vertical scroll bar, so that its appearance does not make the column wider
  // than the view.
  list_->setColumnWidth(0, list_->viewport()->width() -
                               list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  for (const auto& r : rows_) {
    auto* item = new QTreeWidgetItem(QStringList(areasQs(r.text)));
    item->setIcon(0, commonIcon(r.image));
    // The text shown is reworded and cannot be turned back into a path, so the real path travels
    // with the item.
    item->setData(0, kPathRole, areasQs(r.path));
    list_->addTopLevelItem(item);
  }
  return true;
}

bool NetFolderDlg::onCommand(u32 id) {
  if (id != 1 || !list_) return CQuarnDlg::onCommand(id);
  const auto selected = list_->selectedItems();
  // The selected row wins over the current one, which may carry the focus without being selected.
  QTreeWidgetItem* item = selected.isEmpty() ? list_->currentItem() : selected.front();
  if (!item) {
    // OK with nothing to choose closes the dialog as a cancel, so the caller never takes an empty
    // path_ for a choice.
    reject();
    return true;
  }
  path_ = item->data(0, kPathRole).toString().toStdString();
  accept();
  return true;
}

bool NetFolderDlg::onNotify(u32 id, int code) {
  // Activating a row does the same as pressing OK.
  if (id == kList && code == plat::ui::kActivated) return onCommand(1);
  return CQuarnDlg::onNotify(id, code);
}

}  // namespace progsetup
