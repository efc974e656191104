/*
 * Implements three dialogs over the library's lists of computers and groups. GroupDialog runs
 * CNewGroupDlg, which edits in its controls and in working_, a private copy of the member map, and
 * writes to the group once OK has passed the name check. CGroupComputersDlg gets a pointer to that
 * same map and rewrites it on its own OK. CServerPopupDlg logs nobody in by itself: it posts the
 * picked computer to its owner, for LoginOrLogout. The lists are walked under comLockGroups or
 * comLockServers, and a group's members are touched under the group's own lock.
 */
#include "ui/console/explorer/group_dialogs.h"

#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <new>

#include "client/sync/client_text.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/uikit/user_int.h"
#include "platform/ui/window_message.h"
#include "platform/win/text.h"
#include "protocol/result_codes.h"
#include "ui/console/explorer/task_tree_rules.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/server/server_client.h"
#include "ui/console/ui_messages.h"

namespace qn::console {

namespace {

enum : u32 {
  kIpMask = 1375,
  kComputersButton = 1376,
  kByName = 1377,
  kName = 1378,
  kNameMask = 1379,
  kComputerList = 1380,
  kNameLabel = 1381,
  kAllComputers = 1382,
  kIpAddress = 1386,
  kCreateIn = 1397,
  kByAddress = 1247,
  kPopupList = 1140,
};
constexpr size_t kNameChars = 259;

std::string cut(std::string s, size_t chars) { return firstCharacters(s, chars); }

void setIp(plat::ui::TemplateDialog* d, u32 id, const u8 bytes[4]) {
  d->setText(id, std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                     std::to_string(bytes[2]) + "." + std::to_string(bytes[3]));
}

// Reads up to four dotted fields. A field above 255 becomes 255, and an empty or absent one
// becomes 0: "300.1" gives 255, 1, 0, 0. Characters other than digits and dots are skipped.
void readIp(const plat::ui::TemplateDialog* d, u32 id, u8 out[4]) {
  std::string text = d->text(id);
  int field = 0;
  unsigned value = 0;
  bool any = false;
  for (size_t i = 0; i <= text.size() && field < 4; ++i) {
    // The end of the text counts as one more dot, so the last field is stored by the same branch
    // as the others.
    const char ch = i < text.size() ? text[i] : '.';
    if (ch >= '0' && ch <= '9') {
      value = value * 10 + static_cast<unsigned>(ch - '0');
      any = true;
    } else if (ch == '.') {
      out[field++] = static_cast<u8>(any ? std::min(value, 255u) : 0);
      value = 0;
      any = false;
    }
  }
  while (field < 4) out[field++] = 0;
}

QPoint topLeftOf(plat::ui::TemplateDialog* d, u32 id) {
  QWidget* w = d->control(id);
  return w ? w->geometry().topLeft() : QPoint();
}

}  // namespace

// ---- the group dialog ----

u32 GroupDialog(_GROUP* group, bool create, QWidget* parent) {
  if (group == nullptr) return 87;
  try {
    if (parent == nullptr && g_pUI) parent = g_pUI->MainWindow();
    auto dialog = std::make_unique<CNewGroupDlg>(group, create, parent);
    // The constructor only stored the pointer, so these defaults are in place before OnInitDialog
    // reads them during DoModal.
    if (create) {
      comLockGroups(1);
      group->flags = GROUP_BY_NAME;
      group->name = qn::languageString(22);
      group->nameMask = "*";
      for (int i = 0; i < 4; ++i) {
        group->ipAddress[i] = 0;
        group->ipMask[i] = 255;
      }
      group->parent = nullptr;
      comLockGroups(0);
    }
    int answer;
    {
      // The scope ends as soon as the dialog closes, so the marker does not cover the code that
      // handles the answer.
      UiUnavailable off;
      answer = dialog->DoModal();
    }
    if (answer != IDOK) return ERROR_QN_CANCELLED;
    // A cancelled create has returned above, so its record keeps the defaults but does not gain
    // GROUP_CHANGED.
    if (create) {
      comLockGroups(1);
      group->flags |= GROUP_CHANGED;
      comLockGroups(0);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return 8;
  } catch (...) {
    return 0xFFFFFFFFu;
  }
}

CNewGroupDlg::CNewGroupDlg(_GROUP* group, bool create, QWidget* parent)
    : CQuarnDlg(0x2300, 423, parent), group_(group), create_(create) {}

bool CNewGroupDlg::OnInitDialog() {
  // The controls must exist before topLeftOf can read the label's position; without the label
  // SetOrigin would get a null point.
  if (control(kNameLabel) == nullptr && create(templateId()) != 0) return false;
  SetOrigin(topLeftOf(this, kNameLabel), 0x4007);
  if (!CQuarnDlg::OnInitDialog()) return false;
  CenterWindow();
  // The fields are copied out under the list lock, and the controls are filled from the copies
  // once it is released.
  comLockGroups(1);
  const std::string name = group_->name, mask = group_->nameMask;
  const bool named = (group_->flags & GROUP_BY_NAME) != 0;
  u8 ipMask[4], ipAddress[4];
  std::copy(group_->ipMask, group_->ipMask + 4, ipMask);
  std::copy(group_->ipAddress, group_->ipAddress + 4, ipAddress);
  _GROUP* parentGroup = group_->parent;
  comLockGroups(0);
  setText(kName, name);
  setText(kNameMask, mask);
  if (auto* r = control<QRadioButton>(named ? kByName : kByAddress)) r->setChecked(true);
  // Qt's setChecked does not emit clicked(), so the matching fields are enabled here by hand.
  byName(named);
  setIp(this, kIpMask, ipMask);
  setIp(this, kIpAddress, ipAddress);
  // An existing group's members go into the working copy, so that cancelling leaves the group as
  // it was. A new group starts empty, and collectComputers fills the copy later.
  if (!create_) {
    std::lock_guard l(group_->lock);
    working_.clear();
    for (const auto& [n, c] : group_->members) working_[n] = c;
  }
  if (auto* combo = control<QComboBox>(kCreateIn)) {
    combo->clear();
    std::vector<std::pair<std::string, _GROUP*>> entries;
    comLockGroups(1);
    for (_GROUP* g = comGetFirstGroup(); g != nullptr; g = comGetNextGroup(g)) {
      // A group cannot be made a part of itself or of one of its own subgroups.
      if (g == group_ || (g->flags & GROUP_HIDDEN) || groupWouldCycle(group_, g)) continue;
      entries.emplace_back(g->name, g);
    }
    comLockGroups(0);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return NoCaseLess()(a.first, b.first);
    });
    // The first entry carries 0, which readFilter reads back as a null parent.
    combo->addItem(QString::fromStdString(qn::languageString(3)),
                   QVariant::fromValue<quintptr>(0));
    for (const auto& [n, g] : entries)
      combo->addItem(QString::fromStdString(n), QVariant::fromValue(reinterpret_cast<quintptr>(g)));
    int selected = 0;
    // findData gives -1 when the parent was left out of the list above; max turns that into entry
    // 0, no parent. A hidden parent also ends up there.
    if (parentGroup && !(parentGroup->flags & GROUP_HIDDEN))
      selected = std::max(0, combo->findData(QVariant::fromValue(reinterpret_cast<quintptr>(parentGroup))));
    combo->setCurrentIndex(selected);
  }
  if (!create_) {
    std::string caption = qn::languageString(33008);
    const size_t at = caption.find("%s");
    if (at != std::string::npos) caption.replace(at, 2, name);
    setWindowTitle(QString::fromStdString(caption));
  }
  return true;
}

// This only greys the fields. readFilter stores the mask and both addresses whichever button is
// on, so the unused filter's text is kept too.
void CNewGroupDlg::byName(bool on) {
  enable(kNameMask, on);
  enable(kIpMask, !on);
  enable(kIpAddress, !on);
}

// Writes the filter controls into a record: the real group in OnOK, under the list lock, or a
// scratch one in collectComputers. The name is left to OnOK.
void CNewGroupDlg::readFilter(_GROUP* into) const {
  into->nameMask = cut(text(kNameMask), kNameChars);
  readIp(this, kIpAddress, into->ipAddress);
  readIp(this, kIpMask, into->ipMask);
  auto* byNameRadio = control<QRadioButton>(kByName);
  if (byNameRadio && byNameRadio->isChecked())
    into->flags |= GROUP_BY_NAME;
  else
    into->flags &= ~GROUP_BY_NAME;
  auto* combo = control<QComboBox>(kCreateIn);
  // With nothing chosen the parent becomes the library's "no group" record, which OnOK replaces by
  // null.
  if (combo == nullptr || combo->currentIndex() < 0)
    into->parent = comGetNoGroup();
  else
    into->parent = reinterpret_cast<_GROUP*>(combo->currentData().value<quintptr>());
}

// Rebuilds working_ from the filter as it is typed now, by matching a scratch group against the
// computers the library lists.
void CNewGroupDlg::collectComputers() {
  working_.clear();
  _GROUP filter;
  readFilter(&filter);
  comLockServers(1);
  for (_SComputer* c = comGetFirstServer(); c != nullptr; c = comGetNextServer(c)) {
    // A computer that already belongs to a visible group is not taken from it; one in a hidden
    // group counts as free.
    if (c->owner != nullptr && !(c->owner->flags & GROUP_HIDDEN)) continue;
    if (comMatchGroup(&filter, c)) working_[c->name.empty() ? c->dnsName : c->name] = c;
  }
  comLockServers(0);
}

// Until a list has been confirmed, a new group's computers are collected afresh at each opening,
// so they follow changes to the mask. After the first OK, computersEdited_ keeps the user's choice
// even if the filter changes.
void CNewGroupDlg::OnComputers() {
  if (create_ && !computersEdited_) collectComputers();
  CGroupComputersDlg dialog(text(kName), &working_, this);
  if (dialog.DoModal() == IDOK) computersEdited_ = true;
}

bool CNewGroupDlg::OnOK() {
  const std::string name = cut(text(kName), kNameChars);
  comLockGroups(1);
  // Keeping the old name, or changing only its ASCII case, needs no search. Otherwise the search
  // and the write below share one hold of the list lock, so no other holder of the lock can take
  // the name in between.
  if (!plat::asciiIEquals(name, group_->name)) {
    for (_GROUP* g = comGetFirstGroup(); g != nullptr; g = comGetNextGroup(g)) {
      if (g != group_ && plat::asciiIEquals(g->name, name)) {
        // The lock is released before the message, so the list is not held while the user reads
        // it.
        comLockGroups(0);
        InfoWindow(22046, this, "");
        return false;
      }
    }
  }
  // The filter threads of the library read these fields under the list lock.
  readFilter(group_);
  // readFilter has just stored the chosen parent; one that is "no group" or would close a loop is
  // replaced before the lock is released.
  if (group_->parent == comGetNoGroup() || groupWouldCycle(group_, group_->parent))
    group_->parent = nullptr;
  group_->name = name;
  comLockGroups(0);
  // When the user never confirmed a computer list, a new group gets what the final filter matches.
  if (create_ && !computersEdited_) collectComputers();
  {
    std::lock_guard l(group_->lock);
    group_->members.clear();
    for (const auto& [n, c] : working_) group_->members[n] = c;
  }
  done(IDOK);
  return true;
}

bool CNewGroupDlg::onCommand(u32 id) {
  // OK counts as handled even when OnOK refuses the name, so the base class does not see it and
  // the dialog stays open.
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == kComputersButton) {
    OnComputers();
    return true;
  }
  return CQuarnDlg::onCommand(id);
}

bool CNewGroupDlg::onNotify(u32 id, int code) {
  if (code == plat::ui::kClicked && (id == kByName || id == kByAddress)) {
    byName(id == kByName);
    return true;
  }
  return CQuarnDlg::onNotify(id, code);
}

// ---- the group-computers dialog ----

CGroupComputersDlg::CGroupComputersDlg(std::string groupName, MemberMap* members, QWidget* parent)
    : CQuarnDlg(0x2300, 424, parent), groupName_(std::move(groupName)), members_(members) {}

QTreeWidget* CGroupComputersDlg::List() const { return control<QTreeWidget>(kComputerList); }

bool CGroupComputersDlg::OnInitDialog() {
  if (control(kComputerList) == nullptr && create(templateId()) != 0) return false;
  SetOrigin(topLeftOf(this, kComputerList), 0x4008);
  if (!CQuarnDlg::OnInitDialog()) return false;
  CenterWindow();
  if (QTreeWidget* list = List()) {
    list->setHeaderHidden(true);
    list->setSortingEnabled(true);
    list->sortByColumn(0, Qt::AscendingOrder);
  }
  Fill(false);
  std::string caption = source().caption;
  const size_t at = caption.find("%s");
  if (at != std::string::npos) caption.replace(at, 2, groupName_);
  setWindowTitle(QString::fromStdString(caption));
  return true;
}

// Adds a row or updates the one with the same name, compared without regard to ASCII case. Only a
// new row gets the image, so a later call can tick a row without changing its icon.
void CGroupComputersDlg::addRow(const std::string& text, int image, _SComputer* record,
                                bool checked) {
  QTreeWidget* list = List();
  if (list == nullptr) return;
  QTreeWidgetItem* row = nullptr;
  for (int i = 0; i < list->topLevelItemCount() && row == nullptr; ++i)
    if (plat::asciiIEquals(list->topLevelItem(i)->text(0).toStdString(), text))
      row = list->topLevelItem(i);
  if (row == nullptr) {
    row = new QTreeWidgetItem(list);
    row->setText(0, QString::fromStdString(text));
    if (const CImageList* images = GetCommonImageList()) row->setIcon(0, images->icon(image));
  }
  row->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(record)));
  row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void CGroupComputersDlg::Fill(bool all) {
  QTreeWidget* list = List();
  if (list == nullptr) return;
  list->clear();
  std::vector<std::pair<std::string, _SComputer*>> known;
  comLockServers(1);
  for (_SComputer* c = comGetFirstServer(); c != nullptr; c = comGetNextServer(c)) {
    const std::string name = c->name.empty() ? c->dnsName : c->name;
    if (all || members_->count(name)) known.emplace_back(name, c);
  }
  std::vector<int> images;
  // The images are worked out while the lock still protects the records; the rows are built after
  // it.
  for (const auto& k : known) images.push_back(computerImage(*k.second));
  comLockServers(0);
  // Known computers go in unticked, then the members tick or add theirs. With A and B known, all
  // set and members A and Z, A keeps its computer image and is ticked, B stays unticked, and Z is
  // added with image 36.
  for (size_t i = 0; i < known.size(); ++i) addRow(known[i].first, images[i], known[i].second, false);
  for (const auto& [name, record] : *members_) addRow(name, 36, record, true);
}

// Replaces the caller's map with the ticked rows. Each record is looked up again by name instead
// of being taken from the pointer stored in the row.
void CGroupComputersDlg::OnOK() {
  members_->clear();
  if (QTreeWidget* list = List()) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = list->topLevelItem(i);
      if (row->checkState(0) != Qt::Checked) continue;
      const std::string name = row->text(0).toStdString();
      (*members_)[name] = comFindServerDNS(name.c_str());
    }
  }
  done(IDOK);
}

bool CGroupComputersDlg::onCommand(u32 id) {
  if (id == IDOK) {
    OnOK();
    return true;
  }
  return CQuarnDlg::onCommand(id);
}

bool CGroupComputersDlg::onNotify(u32 id, int code) {
  if (id == kAllComputers && code == plat::ui::kClicked) {
    auto* box = control<QAbstractButton>(kAllComputers);
    Fill(box && box->isChecked());
    return true;
  }
  return CQuarnDlg::onNotify(id, code);
}

// ---- the server popup ----

CServerPopupDlg::CServerPopupDlg(QWidget* owner) : TemplateDialog(owner), owner_(owner) {
  setWindowFlags(Qt::Popup);
}

QTreeWidget* CServerPopupDlg::List() const { return control<QTreeWidget>(kPopupList); }

bool CServerPopupDlg::OnInitDialog() {
  if (control(kPopupList) == nullptr && create(161) != 0) return false;
  QTreeWidget* list = List();
  if (list == nullptr) return false;
  list->setHeaderHidden(true);
  list->setSortingEnabled(true);
  list->sortByColumn(0, Qt::AscendingOrder);
  list->setGeometry(rect());
  list->clear();
  const bool tcpip = true;
  comLockServers(1);
  for (_SComputer* c = comGetFirstServer(); c != nullptr; c = comGetNextServer(c)) {
    auto* row = new QTreeWidgetItem(list);
    row->setText(0, QString::fromStdString(computerItemText(*c, tcpip)));
    if (const CImageList* images = GetCommonImageList()) row->setIcon(0, images->icon(computerImage(*c)));
    // The row keeps a bare pointer that does not keep the record alive, which is why LoginOrLogout
    // checks it against the list.
    row->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(c)));
  }
  comLockServers(0);
  connect(list, &QTreeWidget::itemDoubleClicked, this, [this, list](QTreeWidgetItem* item) {
    // OnDblclk takes a point, so the item is passed as the centre of its row, which itemAt maps
    // back to the same row.
    OnDblclk(list->visualItemRect(item).center());
  });
  return true;
}

void CServerPopupDlg::OnDblclk(const QPoint& at) {
  QTreeWidget* list = List();
  QTreeWidgetItem* row = list ? list->itemAt(at) : nullptr;
  // The pick is posted ahead of the close message, so the owner receives it first. A double click
  // beside the rows posts the close alone.
  if (row != nullptr && owner_) {
    auto* computer = reinterpret_cast<_SComputer*>(row->data(0, Qt::UserRole).value<quintptr>());
    plat::ui::postWindowMessage(owner_, WM_SERVER_POPUP_PICK, 0,
                                reinterpret_cast<plat::ui::LPARAM>(computer));
  }
  done(1);
  // A popup that ends without losing activation first is closed by its owner all the same.
  if (owner_) plat::ui::postWindowMessage(owner_, WM_CLOSE_SERVER_POPUP, 0, 0);
}

void CServerPopupDlg::LoginOrLogout(_SComputer* computer) {
  if (computer == nullptr || g_pServerClient == nullptr) return;
  // The pick was posted: act only on a record the library still lists.
  bool listed = false, session = false;
  // Until it is found in the list, the picked pointer is only compared, not followed. The loop
  // stops at the match, so session keeps that computer's state.
  comLockServers(1);
  for (_SComputer* c = comGetFirstServer(); c != nullptr && !listed; c = comGetNextServer(c)) {
    listed = c == computer;
    session = listed && c->connection != 0;
  }
  comLockServers(0);
  if (!listed) return;
  if (session)
    g_pServerClient->DisconnectServer(computer);
  else
    g_pServerClient->ConnectServer(computer, false, nullptr);
}

bool CServerPopupDlg::event(QEvent* e) {
  const bool handled = TemplateDialog::event(e);
  // Posted, so the owner closes the popup after this handler has returned and not from inside it.
  if (e->type() == QEvent::WindowDeactivate && owner_)
    plat::ui::postWindowMessage(owner_, WM_CLOSE_SERVER_POPUP, 0, 0);
  return handled;
}

void CServerPopupDlg::resizeEvent(QResizeEvent* e) {
  TemplateDialog::resizeEvent(e);
  if (QTreeWidget* list = List()) list->setGeometry(rect());
}

}  // namespace qn::console
