/*
 * Grows a folder tree on demand from what a replaceable host reports. Fill turns the host's
 * records into root items; opening an item leads to FillItem, which asks the host for one level of
 * subfolders and rebuilds that item's children. Below the roots an item's text is its real folder
 * name, and chainOf joins these texts with the path kept in the root's data, so neither may be
 * altered for display. The real host lists in a detached thread that shares its result with the
 * waiting caller. Until OnInitDialog has found the tree control, filling and selecting do nothing.
 */
#include "ui/lite/custom_areas.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/folders.h"
#include "core/ini.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/win/folder_reader.h"
#include "ui/common/tree_type_ahead.h"
#include "ui/lite/main_logic.h"

namespace {

constexpr int kRootPathRole = Qt::UserRole;
// Holds the steady clock's tick count of the last fill; an item without it reads as 0, which
// FillItem takes as never filled.
constexpr int kFillTimeRole = Qt::UserRole + 1;
constexpr auto kRefillAfter = std::chrono::seconds(5);
constexpr auto kListingLimit = std::chrono::milliseconds(3000);
constexpr u32 kMaxConnected = 128;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Lowers the whole text, then raises the first character: "MY DISK" becomes "My disk".
std::string capitalised(const std::string& text) {
  QString s = QString::fromStdString(text).toLower();
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  return s.toStdString();
}

std::string firstKept(const std::string& text) {
  if (text.empty()) return text;
  return text.substr(0, 1) + QString::fromStdString(text.substr(1)).toLower().toStdString();
}

// Puts the share before the server: "\\SRV\DATA" loses its leading backslashes, is cut at the last
// remaining one and becomes "Data: 'Srv' ", with a trailing blank as in the other returns.
std::string networkText(const std::string& name) {
  std::string path = name;
  while (!path.empty() && path.back() == '\\') path.pop_back();
  if (path.size() < 4) return path + " ";
  std::string rest = path.substr(path.rfind("\\\\", 0) == 0 ? 2 : 0);
  const size_t cut = rest.rfind('\\');
  if (cut == std::string::npos) return firstKept(rest) + " ";
  return firstKept(rest.substr(cut + 1)) + ": '" + firstKept(rest.substr(0, cut)) + "' ";
}

std::string driveText(const std::string& volume, const std::string& path) {
  // Linux paths are case-sensitive: shown as they are.
  return volume.empty() ? path : capitalised(volume) + " (" + path + ")";
}

QIcon commonIcon(int index) {
  const CImageList* images = GetCommonImageList();
  return images ? images->icon(index) : QIcon();
}

}  // namespace

bool CustomEntryHides(const std::string& entry, const std::string& root) {
  // Stopping at one character keeps "/" whole. Stripped to nothing, it would fail the empty test
  // below and could never hide the root "/".
  std::string e = entry;
  while (e.size() > 1 && isSeparator(e.back())) e.pop_back();
  std::string r = root;
  while (r.size() > 1 && isSeparator(r.back())) r.pop_back();
  return !e.empty() && r == e;
}

CustomRoots ComposeCustomRoots(const std::vector<ConnectedFolder>& records,
                               const std::vector<std::string>& hidden,
                               const std::function<std::string(const std::string&)>& volumeName,
                               const std::function<std::string(const std::string&)>& mountOf) {
  CustomRoots out;
  for (const ConnectedFolder& record : records) {
    // The length is bounded by the field, so a name that fills it without a terminating zero is
    // still read correctly.
    const std::string name(record.szName, strnlen(record.szName, sizeof record.szName));
    if (name.empty()) continue;
    // Both the type and the flag are required. A remote record without the flag is handled as a
    // drive: its name is its path and it gets the fixed-drive image.
    const bool network =
        record.dwType == plat::kDriveRemote && (record.dwFlags & kConnectedNetwork);
    CustomRoot root;
    root.name = name;
    root.path = network ? mountOf(name) : name;
    // Without a known mount point the network name serves as the path, which is why SelectedFolder
    // has to cope with backslash paths.
    if (root.path.empty()) root.path = name;
    // Name and path are both tested, so an entry can hide a network mount by its "\\server\share"
    // or by its mount point.
    if (std::any_of(hidden.begin(), hidden.end(), [&](const std::string& entry) {
          return CustomEntryHides(entry, root.name) || CustomEntryHides(entry, root.path);
        }))
      continue;
    if (record.cLetter == 'A' || record.cLetter == 'B') {
      root.text = driveText("", name);  // the medium is not touched
      root.image = kImageRemovable;
    } else if (network) {
      root.text = networkText(name);
      root.image = kImageNetwork;
    } else {
      root.text = driveText(volumeName(name), name);
      root.image = record.dwType == plat::kDriveRemovable ? kImageRemovable
                   : record.dwType == plat::kDriveCdRom   ? kImageCdRom
                                                          : kImageFixed;
    }
    out.roots.push_back(std::move(root));
  }
  std::stable_sort(out.roots.begin(), out.roots.end(),
                   [](const CustomRoot& a, const CustomRoot& b) {
                     // Names starting with a backslash are the network ones. When just one of the
                     // two is such a name, a goes first exactly if b is the network one.
                     const bool na = a.name.rfind('\\', 0) == 0, nb = b.name.rfind('\\', 0) == 0;
                     if (na != nb) return nb;
                     return a.name < b.name;
                   });
  // The first fixed drive of the records, wherever sorting put it.
  for (const ConnectedFolder& record : records) {
    if (record.dwType != plat::kDriveFixed || record.cLetter == 'A' || record.cLetter == 'B')
      continue;
    const std::string name(record.szName, strnlen(record.szName, sizeof record.szName));
    // The index has to be looked up after sorting: with fixed drives "/home" and "/" recorded in
    // that order, "/home" sorts to index 1 and selected becomes 1. A hidden drive has no root
    // here, so the search goes on with the next fixed record.
    for (size_t i = 0; i < out.roots.size(); ++i)
      if (out.roots[i].name == name) out.selected = static_cast<int>(i);
    if (out.selected >= 0) break;
  }
  return out;
}

// ---- listing --------------------------------------------------------------------------------

SubfolderList ListSubfolders(const std::string& root, const std::vector<std::string>& chain) {
  SubfolderList out;
  plat::FolderReader folder;
  if (folder.open(root) != 0 || folder.pseudoFileSystem()) {
    // complete speaks of time, not success: a folder that cannot be opened gives a finished, empty
    // list.
    out.complete = true;
    return out;
  }
  // Goes down one name at a time, each opened relative to its already open parent, so the joined
  // path is never resolved as a whole.
  for (const std::string& name : chain) {
    plat::FolderReader child;
    if (child.openAt(folder, name) != 0 || child.pseudoFileSystem()) {
      out.complete = true;
      return out;
    }
    folder = std::move(child);
  }
  std::vector<std::string> names;
  plat::FolderEntry entry;
  while (folder.next(entry))
    if (entry.kind == plat::EntryKind::Folder) names.emplace_back(entry.name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    plat::FolderReader child;
    // A subfolder that cannot be opened is left out altogether, not shown as a node without
    // children.
    if (child.openAt(folder, name) != 0 || child.pseudoFileSystem()) continue;
    // One folder inside is enough to show the expand mark, so reading stops at the first.
    bool hasSub = false;
    plat::FolderEntry grand;
    while (!hasSub && child.next(grand)) hasSub = grand.kind == plat::EntryKind::Folder;
    out.folders.emplace_back(name, hasSub);
  }
  out.complete = true;
  return out;
}

SubfolderList ListSubfoldersWithin(const std::string& root, const std::vector<std::string>& chain,
                                   std::chrono::milliseconds limit) {
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    std::optional<SubfolderList> result;
  };
  // Thread and caller each hold a reference, and the thread copies root and chain, because after a
  // timeout the caller's arguments may be gone while the listing still runs.
  auto shared = std::make_shared<Shared>();
  // A listing that hangs (a dead network mount) keeps only its own thread and this state.
  std::thread([shared, root, chain] {
    SubfolderList list = ListSubfolders(root, chain);
    // Taken after the slow listing. Held during it, the lock would keep the caller's wait from
    // returning when the limit expires.
    std::lock_guard l(shared->lock);
    shared->result = std::move(list);
    shared->done.notify_all();
  }).detach();
  std::unique_lock l(shared->lock);
  // The predicate is checked before the first wait, so a result that arrived earlier is not
  // missed. On timeout the default list is returned, with complete false and no folders.
  if (!shared->done.wait_for(l, limit, [&] { return shared->result.has_value(); })) return {};
  return std::move(*shared->result);
}

// ---- the real host --------------------------------------------------------------------------

std::string CustomAreasHost::customSetting() {
  char text[1025] = {};
  qnscfgGetProfileString("Client", "SA_Custom", "", text, sizeof text);
  return qn::expandEnvironment(text, qn::processEnvironment);
}
std::optional<std::vector<ConnectedFolder>> CustomAreasHost::connectedFolders() {
  std::vector<ConnectedFolder> records(kMaxConnected);
  // Goes in as the capacity and comes back as the number of records found, to which the vector is
  // then cut.
  u32 count = kMaxConnected;
  if (aFindConnectedFolders(records.data(), &count, kFindDrives | kFindNetwork) != 0)
    return std::nullopt;
  records.resize(count);
  return records;
}
std::string CustomAreasHost::volumeName(const std::string& path) {
  // Zeroed so that a call that writes nothing yields an empty name, for which driveText shows the
  // path alone.
  char name[260] = {};
  aGetVolumeName(path.c_str(), name, sizeof name);
  return name;
}
std::string CustomAreasHost::mountOf(const std::string& networkName) {
  for (const plat::Drive& d : plat::currentDriveMap(qn::floppyImages()))
    if (plat::isNetworkFs(d.fsType) && qn::networkName(d.source) == networkName)
      return d.mountPoint;
  return {};
}
u32 CustomAreasHost::driveType(const std::string& path) { return aGetDriveType(path.c_str()); }
std::chrono::steady_clock::time_point CustomAreasHost::now() {
  return std::chrono::steady_clock::now();
}
SubfolderList CustomAreasHost::list(const std::string& root,
                                    const std::vector<std::string>& chain) {
  return ListSubfoldersWithin(root, chain, kListingLimit);
}

// ---- the tree -------------------------------------------------------------------------------

CCustomAreasDlg::CCustomAreasDlg(CustomAreasHost& host, QWidget* parent)
    : CQuarnDlg(0, kCustomTemplate, parent), host_(host) {}

CCustomAreasDlg::~CCustomAreasDlg() = default;

bool CCustomAreasDlg::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  tree_ = control<QTreeWidget>(kCustomTree);
  if (!tree_) return false;
  tree_->setHeaderHidden(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->installEventFilter(this);
  new qnui::TreeTypeAhead(tree_);
  setFocusProxy(tree_);
  // Roots keep their drive image; only folders below them switch to the open picture. The fill is
  // not forced, so FillItem may keep the present children.
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    if (item->parent()) item->setIcon(0, commonIcon(kImageFolderOpen));
    FillItem(item, false);
  });
  connect(tree_, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* item) {
    if (item->parent()) item->setIcon(0, commonIcon(kImageFolder));
  });
  // The medium in a removable or optical drive may have changed, so selecting such a root lists it
  // again. That updates the expand mark only; children are made when the root is opened. The item
  // is null when the tree has no current item left.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (!item || item->parent()) return;
    const std::string path = item->data(0, kRootPathRole).toString().toStdString();
    const u32 type = host_.driveType(path);
    if (type != plat::kDriveRemovable && type != plat::kDriveCdRom) return;
    const SubfolderList list = host_.list(path, {});
    item->setChildIndicatorPolicy(list.folders.empty() ? QTreeWidgetItem::DontShowIndicator
                                                       : QTreeWidgetItem::ShowIndicator);
  });
  return true;
}

void CCustomAreasDlg::Fill() {
  if (!tree_ || filled_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const std::vector<std::string> hidden = SplitAreaList(host_.customSetting());
  if (const auto records = host_.connectedFolders()) {
    const CustomRoots roots = ComposeCustomRoots(
        *records, hidden, [this](const std::string& p) { return host_.volumeName(p); },
        [this](const std::string& n) { return host_.mountOf(n); });
    for (size_t i = 0; i < roots.roots.size(); ++i) {
      const CustomRoot& root = roots.roots[i];
      auto* item = new QTreeWidgetItem(tree_, QStringList{QString::fromStdString(root.text)});
      item->setIcon(0, commonIcon(root.image));
      item->setData(0, kRootPathRole, QString::fromStdString(root.path));
      // Roots are not listed here. The mark is shown unconditionally so that the user can open the
      // root, and that first opening finds out what it holds.
      item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
      // Has to follow setData: it fires currentItemChanged, whose handler reads the root path from
      // the item.
      if (static_cast<int>(i) == roots.selected) tree_->setCurrentItem(item);
    }
  }
  // Set even when the records could not be read, so the tree stays empty until Empty allows
  // another attempt.
  filled_ = true;
  QApplication::restoreOverrideCursor();
}

void CCustomAreasDlg::Empty() {
  filled_ = false;
  if (tree_) tree_->clear();
}

std::vector<std::string> CCustomAreasDlg::chainOf(QTreeWidgetItem* item, std::string* root) const {
  // Walks upwards and inserts at the front, so the names run from the top down. The root
  // contributes its stored path, not its display text. The item must not be null.
  std::vector<std::string> chain;
  for (; item->parent(); item = item->parent())
    chain.insert(chain.begin(), item->text(0).toStdString());
  *root = item->data(0, kRootPathRole).toString().toStdString();
  return chain;
}

std::string CCustomAreasDlg::SelectedFolder() const {
  QTreeWidgetItem* item = tree_ ? tree_->currentItem() : nullptr;
  // An item can be current without being selected; such an item does not count.
  if (!item || !item->isSelected()) return {};
  std::string path;
  const std::vector<std::string> chain = chainOf(item, &path);
  const char separator = path.rfind('\\', 0) == 0 ? '\\' : '/';
  // A root such as "/" already ends in the separator, so "home" below it gives "/home/" and not
  // "//home/".
  if (path.empty() || path.back() != separator) path += separator;
  for (const std::string& name : chain) path += name + separator;
  return path;
}

bool CCustomAreasDlg::SelectFolder(const std::string& folder) {
  Fill();
  if (!tree_ || folder.empty()) return false;
  // The root with the longest path that holds the folder (a mount below "/" before "/").
  QTreeWidgetItem* item = nullptr;
  std::string rest;
  size_t best = 0;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* root = tree_->topLevelItem(i);
    std::string path = root->data(0, kRootPathRole).toString().toStdString();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The character after the prefix must be a slash or the end, so "/media/usb" does not hold
    // "/media/usb2".
    const bool holds = path == "/" ? folder.front() == '/'
                                   : folder.rfind(path, 0) == 0 && (folder.size() == path.size() ||
                                                                    folder[path.size()] == '/');
    if (holds && (item == nullptr || path.size() > best)) {
      item = root;
      best = path.size();
      // For "/media/usb/a/b" with the roots "/" and "/media/usb", the second wins with length 10
      // and rest is "/a/b". The loop below skips the empty piece before the first slash, then
      // opens "a" and "b".
      rest = folder.substr(path == "/" ? 1 : path.size());
    }
  }
  if (!item) return false;
  size_t start = 0;
  while (start < rest.size()) {
    const size_t end = std::min(rest.find('/', start), rest.size());
    const std::string name = rest.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    // Opening fills the node, as a click on it does; an open one keeps its children.
    if (!item->isExpanded())
      item->setExpanded(true);
    else if (item->childCount() == 0)
      FillItem(item, true);
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < item->childCount() && !next; ++i)
      if (item->child(i)->text(0).toStdString() == name) next = item->child(i);
    // The folder is not in the tree, so the deepest one reached becomes the selection and the
    // result is still true.
    if (!next) break;
    item = next;
  }
  tree_->setCurrentItem(item);
  item->setSelected(true);
  tree_->scrollToItem(item);
  return true;
}

void CCustomAreasDlg::FillItem(QTreeWidgetItem* item, bool force) {
  if (!item) return;
  // Roots are exempt from the time rule and are listed on each opening. A folder filled 3 seconds
  // ago keeps its children; from 5 seconds on it is listed again.
  if (item->parent() && !force) {
    const auto now = host_.now().time_since_epoch().count();
    const qint64 last = item->data(0, kFillTimeRole).toLongLong();
    const auto age = std::chrono::steady_clock::duration(now - last);
    if (last != 0 && age < kRefillAfter) return;
  }
  // Stamped before the listing, so a listing that times out counts as a fill too and an unforced
  // retry has to wait out the rest of the 5 seconds.
  if (item->parent())
    item->setData(0, kFillTimeRole, static_cast<qint64>(host_.now().time_since_epoch().count()));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Frees the whole subtree, so pointers to former children are dead from here on; SelectFolder
  // looks up the next child only after the fill.
  qDeleteAll(item->takeChildren());
  std::string root;
  const std::vector<std::string> chain = chainOf(item, &root);
  ++listings_;
  const SubfolderList list = host_.list(root, chain);
  for (const auto& [name, hasSub] : list.folders) {
    auto* child = new QTreeWidgetItem(item, QStringList{QString::fromStdString(name)});
    child->setIcon(0, commonIcon(kImageFolder));
    child->setChildIndicatorPolicy(hasSub ? QTreeWidgetItem::ShowIndicator
                                          : QTreeWidgetItem::DontShowIndicator);
  }
  // A timed-out listing is empty as well, so its node loses the expand mark until a later fill
  // finds folders.
  item->setChildIndicatorPolicy(list.folders.empty() ? QTreeWidgetItem::DontShowIndicator
                                                     : QTreeWidgetItem::ShowIndicator);
  QApplication::restoreOverrideCursor();
}

bool CCustomAreasDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tree_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F5) {
      // Without a current item this passes null, which FillItem ignores. The key is consumed
      // either way.
      FillItem(tree_->currentItem(), true);
      return true;
    }
  }
  return CQuarnDlg::eventFilter(watched, event);
}

void CCustomAreasDlg::resizeEvent(QResizeEvent* event) {
  CQuarnDlg::resizeEvent(event);
  // The tree covers the whole dialog. The pointer is null until OnInitDialog has run.
  if (tree_) tree_->setGeometry(rect());
}
