/*
 * Runs a tree of alert recipients on a settings page: four fixed roots, one for each kind of
 * address, with the addresses as their children. The tree items themselves are the data: the
 * constructor fills them from an AlertList and collect reads them back. The mail profile and
 * password are kept beside the tree, and savePassword stores the password apart from the list.
 * Button commands and keys lead to the same add, edit and remove methods, and follow then sets the
 * page's buttons to suit the current item.
 */
#include "ui/common/alert_tree.h"

#include <QKeyEvent>
#include <QTreeWidget>

#include "core/system_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/resource_chain.h"
#include "platform/ui/template_dialog.h"
#include "ui/common/aux_dialogs.h"

namespace qnui {

namespace {

constexpr u32 kAdd = 1022, kEdit = 1160, kDelete = 1023, kTest = 1024, kTestAll = 1025;
constexpr int kRoleKind = Qt::UserRole;       // the root's kind, on every item
constexpr int kRoleSpecial = Qt::UserRole + 1;  // 1 domain, 2 this computer, 0 an address
constexpr int kRoleRoot = Qt::UserRole + 2;     // true on the roots
constexpr u32 kAlreadyThere = 269;
// Indexed by Kind, as are roots_ and the lists in collect, so the order of all three has to agree.
// Internal addresses carry no prefix.
constexpr const char* kPrefixes[4] = {"", "SMTP:", "MS:", "RAW:"};

QString qs(const std::string& s) { return QString::fromStdString(s); }

QIcon image(int index) {
  const CImageList* images = GetCommonImageList();
  // Without a common image list the items get an empty icon and the tree still works.
  return images ? images->icon(index) : QIcon();
}

bool startsNoCase(const std::string& s, const std::string& prefix) {
  // The length is checked first, so a short text cannot match. An empty prefix matches every text,
  // which edit makes use of for internal addresses: it then erases nothing.
  return s.size() >= prefix.size() && QString::fromStdString(s.substr(0, prefix.size()))
                                              .compare(qs(prefix), Qt::CaseInsensitive) == 0;
}

std::string pageString(u32 id) { return plat::ui::currentChain().string(id); }

// The text with its first "%s" replaced by value.
std::string insertText(std::string text, const std::string& value) {
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

AlertTree::AlertTree(plat::ui::TemplateDialog* page, QTreeWidget* tree,
                     const progsetup::AlertList& list)
    : QObject(page), page_(page), tree_(tree) {
  // The roots come first, because renameInternet and the calls that add items all reach into
  // roots_.
  addRoot(kInternal, 1101, 31);
  addRoot(kInternet, 1100, 35);
  addRoot(kMicrosoft, 1102, 34);
  addRoot(kRaw, 1103, 43);

  profile_ = list.profile;
  if (!list.codedPassword.empty()) {
    // A password kept in the list by older versions moves to the secret file at the next save.
    std::string text = list.codedPassword;
    // Works in place on the copy's own buffer, so the list passed in stays as it was.
    CodeStringPassword(text.data());
    password_ = text;
    passwordChanged_ = true;
  } else {
    // Zeroed beforehand, so password_ is empty if the load writes nothing.
    char buf[256] = {};
    comLoadString(buf, sizeof buf, progsetup::kAlertPasswordName);
    password_ = buf;
  }
  renameInternet();
  if (list.special & progsetup::kAlertDomain) addSpecial(progsetup::kAlertDomain);
  if (list.special & progsetup::kAlertCurrent) addSpecial(progsetup::kAlertCurrent);
  for (const auto& a : list.internal) addAddress(kInternal, a);
  for (const auto& a : list.smtp) addAddress(kInternet, a);
  for (const auto& a : list.ms) addAddress(kMicrosoft, a);
  for (const auto& a : list.raw) addAddress(kRaw, a);
  tree_->expandAll();
  tree_->installEventFilter(this);
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { follow(); });
  tree_->setCurrentItem(roots_[kInternal]);
  // Called directly as well, because setCurrentItem sends no signal when that root is already
  // current.
  follow();
}

void AlertTree::addRoot(Kind kind, u32 nameId, int picture) {
  auto* item = new QTreeWidgetItem(tree_, {qs(pageString(nameId))});
  item->setData(0, kRoleKind, kind);
  item->setData(0, kRoleRoot, true);
  item->setIcon(0, image(picture));
  QFont bold = item->font(0);
  bold.setBold(true);
  item->setFont(0, bold);
  roots_[kind] = item;
}

void AlertTree::renameInternet() {
  // String 1100 holds a "%s" for the profile name; with no profile set, string 1106 takes its
  // place. To be called whenever profile_ changes.
  roots_[kInternet]->setText(
      0, qs(insertText(pageString(1100), profile_.empty() ? pageString(1106) : profile_)));
}

// Does not look for duplicates: add calls find first, and the constructor takes the list as it is.
QTreeWidgetItem* AlertTree::addAddress(Kind kind, const std::string& address) {
  auto* item = new QTreeWidgetItem(roots_[kind], {qs(address)});
  item->setData(0, kRoleKind, kind);
  item->setData(0, kRoleSpecial, 0);
  item->setIcon(0, image(96));
  roots_[kind]->setExpanded(true);
  return item;
}

// Each special item exists at most once; asking for one that is there returns it unchanged.
QTreeWidgetItem* AlertTree::addSpecial(u32 which) {
  for (int i = 0; i < roots_[kInternal]->childCount(); ++i) {
    QTreeWidgetItem* child = roots_[kInternal]->child(i);
    if (child->data(0, kRoleSpecial).toUInt() == which) return child;
  }
  // The special items stand before the addresses.
  const int at = which == progsetup::kAlertCurrent && roots_[kInternal]->childCount() > 0 &&
                         isSpecial(roots_[kInternal]->child(0))
                     ? 1
                     : 0;
  auto* item = new QTreeWidgetItem({qs(pageString(which == progsetup::kAlertDomain ? 1104 : 1105))});
  roots_[kInternal]->insertChild(at, item);
  item->setData(0, kRoleKind, kInternal);
  item->setData(0, kRoleSpecial, which);
  item->setIcon(0, image(which == progsetup::kAlertDomain ? 30 : 14));
  roots_[kInternal]->setExpanded(true);
  return item;
}

// Compares the exact text, case included. Special items are passed over, since an address may
// happen to read like their label.
QTreeWidgetItem* AlertTree::find(Kind kind, const std::string& address) const {
  for (int i = 0; i < roots_[kind]->childCount(); ++i) {
    QTreeWidgetItem* child = roots_[kind]->child(i);
    if (!isSpecial(child) && child->text(0).toStdString() == address) return child;
  }
  return nullptr;
}

AlertTree::Kind AlertTree::kindOf(const QTreeWidgetItem* item) const {
  // No item counts as internal, so add can be used with nothing selected.
  return item ? static_cast<Kind>(item->data(0, kRoleKind).toInt()) : kInternal;
}
bool AlertTree::isRoot(const QTreeWidgetItem* item) const {
  return item && item->data(0, kRoleRoot).toBool();
}
bool AlertTree::isSpecial(const QTreeWidgetItem* item) const {
  return item && !isRoot(item) && item->data(0, kRoleSpecial).toUInt() != 0;
}

progsetup::AlertList AlertTree::collect() const {
  progsetup::AlertList list;
  // An empty list is returned once the tree is gone.
  if (!tree_) return list;
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < roots_[k]->childCount(); ++i) {
      const QTreeWidgetItem* child = roots_[k]->child(i);
      if (isSpecial(child)) {
        // The item's role data is the flag itself, so joining the items rebuilds the mask the
        // constructor read.
        list.special |= child->data(0, kRoleSpecial).toUInt();
        continue;
      }
      const std::string address = child->text(0).toStdString();
      std::vector<std::string>* to[4] = {&list.internal, &list.smtp, &list.ms, &list.raw};
      to[k]->push_back(address);
    }
  }
  // The password is left out of the list on purpose: codedPassword stays empty and savePassword
  // stores the password separately.
  list.profile = profile_;
  return list;
}

void AlertTree::add() {
  QTreeWidgetItem* current = tree_->currentItem();
  std::string address;
  u32 choice = 0;
  // Any result but 0 leaves the tree untouched.
  if (AlertAddressDialog(page_, kindOf(current), &address, &choice) != 0) return;
  if (choice == progsetup::kAlertDomain || choice == progsetup::kAlertCurrent) {
    tree_->setCurrentItem(addSpecial(choice));
    return;
  }
  if (address.empty()) return;
  Kind kind = kInternal;
  // The typed prefix decides the root, not the item that was selected: "smtp:ops" goes under the
  // Internet root as "ops". Text without a known prefix becomes an internal address.
  for (int k = 1; k < 4; ++k) {
    if (startsNoCase(address, kPrefixes[k])) {
      kind = static_cast<Kind>(k);
      address.erase(0, std::string(kPrefixes[k]).size());
      break;
    }
  }
  // A prefix with nothing after it, such as "MS:", leaves no address to add.
  if (address.empty()) return;
  // Looked up after the prefix is removed, because the tree holds addresses without it. A
  // duplicate is selected and reported instead of added.
  if (QTreeWidgetItem* there = find(kind, address)) {
    tree_->setCurrentItem(there);
    Confirm(kAlreadyThere, page_, address.c_str());
    return;
  }
  tree_->setCurrentItem(addAddress(kind, address));
}

void AlertTree::edit() {
  QTreeWidgetItem* current = tree_->currentItem();
  if (!current || isSpecial(current)) return;
  const Kind kind = kindOf(current);
  if (isRoot(current)) {
    // The Internet root is the one root that can be edited, as it stands for the mail profile and
    // password.
    if (kind != kInternet) return;
    // The dialog works on copies, so leaving it without accepting changes nothing.
    std::string profile = profile_, password = password_;
    if (TwoValuesDialog(page_, &profile, &password, 0, true) != 0) return;
    profile_ = profile;
    if (password != password_) {
      password_ = password;
      passwordChanged_ = true;
    }
    renameInternet();
    return;
  }
  std::string address = current->text(0).toStdString();
  u32 choice = 0;
  if (AlertAddressDialog(page_, kAlertEditMode + kind, &address, &choice) != 0) return;
  // Removes just the prefix of the item's own kind. An edit does not move an address to another
  // root, so a different prefix stays as part of the text.
  if (startsNoCase(address, kPrefixes[kind])) address.erase(0, std::string(kPrefixes[kind]).size());
  if (address.empty()) return;
  QTreeWidgetItem* other = find(kind, address);
  // An address left unchanged finds its own item, which is not a duplicate. If the new text
  // belongs to another item, the edited one is deleted and the other selected, so the address
  // stays in the tree once.
  if (other && other != current) {
    delete current;
    tree_->setCurrentItem(other);
    Confirm(kAlreadyThere, page_, address.c_str());
    return;
  }
  current->setText(0, qs(address));
}

void AlertTree::remove() {
  QTreeWidgetItem* current = tree_->currentItem();
  // The roots are fixed: roots_ keeps pointers to them, which deleting one would leave dangling.
  if (!current || isRoot(current)) return;
  delete current;
  follow();
}

// Sends a test message to all recipients, or to the current item, or to all children of the
// current root.
void AlertTree::test(bool all) {
  std::vector<std::string> recipients;
  bool internet = false;
  auto addItem = [&](const QTreeWidgetItem* item) {
    if (isRoot(item)) return;
    const Kind kind = kindOf(item);
    const u32 special = item->data(0, kRoleSpecial).toUInt();
    if (special) {
      recipients.push_back(special == progsetup::kAlertDomain ? "DOMAIN:" : "CURRENT:");
      return;
    }
    // The prefix is put back here, so "ops" under the Internet root is sent as "SMTP:ops".
    recipients.push_back(kPrefixes[kind] + item->text(0).toStdString());
    if (kind == kInternet) internet = true;
  };
  QTreeWidgetItem* current = tree_->currentItem();
  for (int k = 0; k < 4; ++k) {
    // Passes over roots that are neither current nor the parent of the current item. With nothing
    // selected this skips all four, so current is not null in the next check.
    if (!all && current != roots_[k] && (!current || current->parent() != roots_[k])) continue;
    if (!all && current->parent() == roots_[k]) {
      addItem(current);
      break;
    }
    for (int i = 0; i < roots_[k]->childCount(); ++i) addItem(roots_[k]->child(i));
  }
  if (recipients.empty()) return;
  // The mail profile goes along; its password never reaches the log the message goes to.
  if (internet && !profile_.empty()) recipients.push_back("PASS:\r" + profile_);
  NetAlertMessage(recipients, aGetNetUser(), pageString(8290));
}

// Sets the buttons from the current item: Edit for an address or the Internet root, Delete for
// anything but a root, Test for an item or for a root that has children.
void AlertTree::follow() {
  QTreeWidgetItem* current = tree_->currentItem();
  const bool root = isRoot(current);
  page_->enable(kEdit, current && !isSpecial(current) && (!root || kindOf(current) == kInternet));
  page_->enable(kDelete, current && !root);
  page_->enable(kTest, current && (!root || current->childCount() > 0));
}

void AlertTree::savePassword() {
  // The flag is cleared only after a successful save, so a failed one is tried again at the next
  // call.
  if (passwordChanged_ && comSaveString(progsetup::kAlertPasswordName, password_.c_str()) == 0)
    passwordChanged_ = false;
}

bool AlertTree::command(u32 id) {
  switch (id) {
    case kAdd: add(); break;
    case kEdit: edit(); break;
    case kDelete: remove(); break;
    case kTest: test(false); break;
    case kTestAll: test(true); break;
    // Returning false tells the caller that the id is not one of the tree's buttons.
    default: return false;
  }
  follow();
  return true;
}

bool AlertTree::eventFilter(QObject* watched, QEvent* event) {
  if (watched != tree_ || event->type() != QEvent::KeyPress)
    return QObject::eventFilter(watched, event);
  // Keys do not pass through the buttons, so their enabled state does not stop them; edit and
  // remove check the current item themselves.
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Space:
    case Qt::Key_F2: edit(); break;
    case Qt::Key_Insert: add(); break;
    case Qt::Key_Delete: remove(); break;
    default: return false;
  }
  follow();
  // The key ends here, so the tree does not also act on it, for instance on Space or F2. Other
  // keys return false above and reach the tree as usual.
  return true;
}

}  // namespace qnui
