/*
 * Lets the user manage accounts and groups held as numbered security objects behind a session, and
 * change the password of a connection. The users dialog reads the objects, shows them in two lists
 * and opens an edit dialog on a record; that dialog writes into the caller's record only after its
 * checks pass, and the caller then sends the record back and fills the lists again. List items
 * carry the object's index, which is the key for reading, writing and deleting. The password
 * dialog works apart from this, through a second login that proves the old password.
 */
#include "ui/progsetup/accounts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>

#include "client/sync/qnsynclink.h"
#include "core/checksums.h"
#include "core/system_info.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "platform/win/utf8_prefix.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace progsetup {

namespace {

// The control ids below are unique only within one dialog: 1274 is the add-group button among
// users and groups, but the name field in the user dialog.
constexpr u32 kDialogFlags = 0x2300;
// Connection password.
constexpr u32 kOldPassword = 1093, kNewPassword = 1091, kNewAgain = 1092;
// Users and groups.
constexpr u32 kUserList = 1270, kGroupList = 1263, kAddUser = 1271, kEditUser = 1273,
              kDeleteUser = 1272, kAddGroup = 1274, kEditGroup = 1276, kDeleteGroup = 1275,
              kMakeDefault = 1000, kDefaultUser = 1261, kDefaultGroup = 1269;
// User and group.
constexpr u32 kUserName = 1274, kFullName = 1277, kPassword = 1275, kPasswordAgain = 1276,
              kGroupCombo = 1269, kGroupName = 1282, kFirstCategory = 1278, kRights = 1226,
              kUpdatable = 1139;
constexpr u32 kHelpPassword = 24580, kHelpUsers = 24576, kHelpUser = 24577, kHelpGroup = 24578;
// Strings.
constexpr u32 kTextInitFailed = 22147, kTextNoUser = 22148, kTextDenied = 22011,
              kTextNotSame = 22149, kTextTooShort = 22013, kTextNotChanged = 22150,
              kTextAddUser = 22036, kTextAddGroup = 22037, kTextChooseGroup = 22040,
              kTextDeleteUser = 22052, kTextDeleteGroup = 22053, kTextGroupUsers = 22054,
              kTextEnterName = 22142, kTextUserColumn = 41500, kTextGroupColumn = 41501,
              kTextFullColumn = 41502, kAskDeleteUser = 41503, kAskDeleteGroup = 41504,
              kTextChanged = 41505;
// Holds the index of the security object behind a list item, which is not the item's row.
constexpr int kIndexRole = Qt::UserRole;
constexpr int kImageUpdatableUser = 66, kImageUser = 43, kImageUpdatableGroup = 29,
              kImageGroup = 30;

QString accountsQs(const std::string& s) { return QString::fromStdString(s); }

// Counts UTF-16 units, not bytes, so four accented letters are still too short although they fill
// eight bytes of UTF-8. An empty password passes.
bool tooShort(const std::string& password) {
  return !password.empty() && QString::fromStdString(password).size() < 5;
}

}  // namespace

// ---- the record ----

u32 AccountRecord::word(u32 i) const { return plat::loadLe32(bytes.data() + 4 + 4 * i); }
// The words are little-endian and start at byte 4, so word 3 occupies bytes 16 to 19.
void AccountRecord::setWord(u32 i, u32 value) { plat::storeLe32(bytes.data() + 4 + 4 * i, value); }

// The length is bounded by the field, so text that fills it without a terminating zero does not
// run on into the next one.
std::string AccountRecord::field(u32 at, u32 size) const {
  const char* p = reinterpret_cast<const char*>(bytes.data() + at);
  return std::string(p, strnlen(p, size));
}

// Clears the whole field first, so no tail of a longer old value remains, and cuts the text to
// size - 1 bytes, so a terminating zero is left.
void AccountRecord::setField(u32 at, u32 size, const std::string& s) {
  std::memset(bytes.data() + at, 0, size);
  const std::string cut = plat::utf8Prefix(s, size - 1);
  std::memcpy(bytes.data() + at, cut.data(), cut.size());
}

// Only the digest enters the record, never the text. An empty password is digested as a block of
// sixteen zero bytes instead of as input of length zero.
void AccountRecord::setPassword(const std::string& password) {
  if (password.empty()) {
    const u8 zeros[16] = {};
    aGenerateHash128(zeros, sizeof zeros, bytes.data() + kDigest);
  } else {
    aGenerateHash128(password.data(), static_cast<u32>(password.size()), bytes.data() + kDigest);
  }
}

bool AccountRecord::isSpecialUser() const { return plat::asciiIEquals(user(), kSpecialUserName); }

// The digest is set at once, because the user dialog leaves it alone while its password boxes
// still hold the placeholder.
AccountRecord AccountRecord::newUser() {
  AccountRecord r;
  r.setPassword("");
  return r;
}

// Starts a group with a preset of rights. Measured against the rows of rightsRows, 0xFF1D checks
// every right but 0x2, and 0x1B08 checks five: 0x8, 0x100, 0x200, 0x800 and 0x1000. In the flags
// word 0xF10 has rows, while 0xC0000000 has none and so is not touched by the list.
AccountRecord AccountRecord::newGroup() {
  AccountRecord r;
  r.setWord(0, 0xFF1D);
  r.setWord(1, 0x1B08);
  r.setWord(2, 0x1B08);
  r.setWord(kFlagsWord, 0xC0000F10);
  return r;
}

// Each row pairs a text id with its bit. The flags word has a table of its own and the other
// categories share one. The tables are static, so the returned reference stays valid.
const std::vector<BitRow>& rightsRows(u32 category) {
  static const std::vector<BitRow> kRights = {
      {41200, 0x1},   {41211, 0x2},    {41202, 0x4},    {41203, 0x8},   {41204, 0x100},
      {41207, 0x200}, {41213, 0x800},  {41212, 0x400},  {41205, 0x1000}, {41208, 0x2000},
      {41214, 0x10},  {41206, 0x4000}, {41209, 0x8000}};
  static const std::vector<BitRow> kFlags = {
      {41250, 0x1},   {41251, 0x2},   {41260, 0x4},    {41252, 0x10},  {41254, 0x100},
      {41255, 0x200}, {41256, 0x400}, {41257, 0x1000}, {41258, 0x800}, {41259, 0x2000}};
  return category == AccountRecord::kFlagsWord ? kFlags : kRights;
}

// ---- the security calls ----

std::vector<IndexedAccount> readAccounts(u32 session) {
  // Without a session, or when the size cannot be read, the result is empty, which callers cannot
  // tell from a list with no accounts.
  std::vector<IndexedAccount> out;
  u32 count = 0;
  if (!session || sclSecurityGetSize(session, &count) != 0) return out;
  for (u32 i = 0; i < count; ++i) {
    // The object's own index is kept because skipped objects leave gaps: if object 0 is the
    // special user, the first entry returned has index 1. Pass a.index to the security calls, not
    // the position in this vector.
    IndexedAccount a{i, {}};
    if (sclSecurityGetObject(session, i, a.record.bytes.data()) != 0) continue;
    if (a.record.isSpecialUser()) continue;
    out.push_back(a);
  }
  return out;
}

// Deletes the group's users first and then the group. The return value concerns the group alone; a
// user that could not be deleted is reported through userError and does not stop the group's
// deletion.
u32 deleteGroupWithUsers(u32 session, const std::string& group, u32* userError) {
  *userError = 0;
  for (;;) {
    bool found = false;
    // One user is deleted per pass and the list is read afresh, so no index obtained before a
    // deletion is used after it.
    for (const auto& a : readAccounts(session)) {
      if (a.record.isGroup() || a.record.group() != group) continue;
      found = true;
      if (u32 rc = sclSecurityDelObject(session, a.index)) *userError = rc;
      break;
    }
    // Ends when no user of the group is left, or at the first failure, since the next pass would
    // meet the same user again.
    if (!found || *userError) break;
  }
  // Read once more, because the deletions above may have changed the group's index.
  for (const auto& a : readAccounts(session))
    if (a.record.isGroup() && a.record.group() == group)
      return sclSecurityDelObject(session, a.index);
  // Reached when no group has this exact name; the comparison is case-sensitive.
  return plat::kErrFileNotFound;
}

// Sets the default flag on one user and clears it on the others, writing only records whose flags
// differ. Moving the default from object 2 to object 5 takes two writes, first 2 and then 5. The
// first failing write ends the loop, and earlier writes stay.
u32 makeDefaultAccount(u32 session, u32 index) {
  for (auto& a : readAccounts(session)) {
    if (a.record.isGroup()) continue;
    const u32 flags = a.record.flags();
    const u32 wanted = a.index == index ? flags | kAccountDefault : flags & ~kAccountDefault;
    if (wanted == flags) continue;
    a.record.setWord(AccountRecord::kFlagsWord, wanted);
    if (u32 rc = sclSecuritySetObject(session, a.index, a.record.bytes.data())) return rc;
  }
  return 0;
}

// ---- the rights list ----

AccountDlg::AccountDlg(u32 templateId, u32 helpId, bool isNew, AccountRecord& record, bool tcpip,
                       QWidget* parent)
    : CQuarnDlg(kDialogFlags, templateId, parent), isNew_(isNew), record_(record), tcpip_(tcpip) {
  SetHelpId(helpId);
  // The dialog edits copies of the words; the caller's record, held by reference, changes only
  // when takeWords runs, so cancelling leaves it as it was.
  for (u32 i = 0; i < 4; ++i) words_[i] = record.word(i);
}

bool AccountDlg::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  list_ = control<QTreeWidget>(kRights);
  if (!list_) return false;
  list_->setHeaderHidden(true);
  if (auto* check = control<QAbstractButton>(kUpdatable)) {
    check->setChecked(record_.flags() & kAccountUpdatable);
    // The updatable box is offered only for a TCP/IP connection and can be changed only while the
    // account is being created.
    check->setHidden(!tcpip_);
    if (!isNew_) check->setEnabled(false);
  }
  if (auto* first = control<QAbstractButton>(kFirstCategory)) first->setChecked(true);
  fillList();
  // Wide enough for the longest row of any category.
  list_->setColumnWidth(0, std::max(bitListWidth(list_, rightsRows(0), 15),
                                    bitListWidth(list_, rightsRows(AccountRecord::kFlagsWord), 15)));
  return true;
}

// Shows the working copy, not the record, so checks made before switching category are still there
// on return.
void AccountDlg::fillList() { fillBitList(list_, rightsRows(category_), words_[category_]); }

// Only the bits the list shows change: the others (the default account, the group's own) stay.
void AccountDlg::storeChecks() {
  if (!list_) return;
  u32 shown = 0;
  const u32 checked = checkedBits(list_, &shown);
  // With the word 0xC0000F10, shown bits 0x3F17 and only 0x10 still checked, the result is
  // 0xC0000010: the two high bits survive because no row shows them.
  words_[category_] = (words_[category_] & ~shown) | checked;
}

// The visible category lives only in the check boxes until it is stored, so it is folded in before
// the words are handed out.
std::array<u32, 4> AccountDlg::shownWords() {
  storeChecks();
  return words_;
}

bool AccountDlg::onNotify(u32 id, int code) {
  // Four consecutive buttons choose the word to show: id 1280 gives category 2. The range ends at
  // 1281, just before the group name field at 1282.
  if (id >= kFirstCategory && id < kFirstCategory + 4 && code == plat::ui::kClicked) {
    const u32 category = id - kFirstCategory;
    if (category != category_) {
      // Must come before category_ changes, or the old list's checks would land in the new
      // category's word.
      storeChecks();
      category_ = category;
      fillList();
    }
    return true;
  }
  return CQuarnDlg::onNotify(id, code);
}

// Copies the edited words into the record and marks it changed only where a word differs, so
// pressing OK without an edit causes no write.
void AccountDlg::takeWords() {
  std::array<u32, 4> words = shownWords();
  if (auto* check = control<QAbstractButton>(kUpdatable); check && tcpip_) {
    // Applied after the list's checks, so the box decides this bit. Without TCP/IP the bit stays
    // as it was.
    words[3] = check->isChecked() ? words[3] | kAccountUpdatable : words[3] & ~kAccountUpdatable;
  }
  for (u32 i = 0; i < 4; ++i) {
    if (record_.word(i) == words[i]) continue;
    record_.setWord(i, words[i]);
    changed_ = true;
  }
}

// Call this before the matching setter, while the record still holds the old text. It only ever
// turns changed_ on.
void AccountDlg::noteText(const std::string& before, const std::string& after) {
  if (before != after) changed_ = true;
}

// ---- user and group ----

UserDlg::UserDlg(bool isNew, AccountRecord& record, std::vector<std::string> groups, bool tcpip,
                 QWidget* parent)
    : AccountDlg(kUserTemplate, kHelpUser, isNew, record, tcpip, parent),
      groups_(std::move(groups)) {}

bool UserDlg::OnInitDialog() {
  if (!AccountDlg::OnInitDialog()) return false;
  setText(kUserName, record_.user());
  setText(kFullName, record_.fullName());
  // The stored password cannot be shown, so both boxes get the same placeholder; finding it
  // unchanged on OK means the password was not edited.
  setText(kPassword, kPasswordPlaceholder);
  setText(kPasswordAgain, kPasswordPlaceholder);
  // This limit counts characters while the record's field counts bytes, so onCommand still cuts
  // the text as UTF-8.
  if (auto* e = control<QLineEdit>(kUserName)) e->setMaxLength(AccountRecord::kNameSize - 1);
  if (auto* e = control<QLineEdit>(kFullName)) e->setMaxLength(AccountRecord::kFullNameSize - 1);
  if (auto* combo = control<QComboBox>(kGroupCombo)) {
    // The empty first entry stands for no group and is also the choice when the record's group is
    // not found. The search ignores case.
    combo->addItem(QString());
    for (const auto& g : groups_) combo->addItem(accountsQs(g));
    int at = combo->findText(accountsQs(record_.group()), Qt::MatchFixedString);
    combo->setCurrentIndex(at < 0 ? 0 : at);
  }
  if (!isNew_) {
    // An existing user keeps its name and group; only the other fields can be edited.
    enable(kUserName, false);
    enable(kGroupCombo, false);
  }
  return true;
}

// Command 1 is OK. Everything is checked before the record is touched, and only the first refusal
// is shown, with the dialog left open.
bool UserDlg::onCommand(u32 id) {
  if (id != 1) return AccountDlg::onCommand(id);
  const std::string name = plat::utf8Prefix(text(kUserName), AccountRecord::kNameSize - 1);
  const std::string password = text(kPassword);
  auto* combo = control<QComboBox>(kGroupCombo);
  u32 refusal = 0;
  if (name.empty())
    refusal = kTextEnterName;
  else if (password != text(kPasswordAgain))
    refusal = kTextNotSame;
  else if (tooShort(password))
    refusal = kTextTooShort;
  else if (!combo || combo->currentIndex() < 0)
    refusal = kTextChooseGroup;
  if (refusal) {
    ErrorMessage(MB_QN_ERROR, plat::kErrAccessDenied, refusal, this, nullptr, 0);
    return true;
  }
  takeWords();
  const std::string fullName = text(kFullName);
  // Compared in its cut form, as it will be stored; otherwise a name too long for the field would
  // count as a change every time.
  noteText(record_.fullName(), plat::utf8Prefix(fullName, AccountRecord::kFullNameSize - 1));
  record_.setFullName(fullName);
  noteText(record_.user(), name);
  record_.setUser(name);
  // An untouched placeholder leaves the digest as it came: that of an empty password for a new
  // user, the one read with the record for an existing one.
  if (password != kPasswordPlaceholder) {
    record_.setPassword(password);
    changed_ = true;
  }
  const std::string group =
      plat::utf8Prefix(combo->currentText().toStdString(), AccountRecord::kNameSize - 1);
  noteText(record_.group(), group);
  record_.setGroup(group);
  accept();
  return true;
}

GroupDlg::GroupDlg(bool isNew, AccountRecord& record, bool tcpip, QWidget* parent)
    : AccountDlg(kGroupTemplate, kHelpGroup, isNew, record, tcpip, parent) {}

bool GroupDlg::OnInitDialog() {
  if (!AccountDlg::OnInitDialog()) return false;
  setText(kGroupName, record_.group());
  setText(kFullName, record_.fullName());
  if (auto* e = control<QLineEdit>(kGroupName)) e->setMaxLength(AccountRecord::kNameSize - 1);
  if (auto* e = control<QLineEdit>(kFullName)) e->setMaxLength(AccountRecord::kFullNameSize - 1);
  // The name is how users refer to their group, so it is fixed once the group exists.
  if (!isNew_) enable(kGroupName, false);
  return true;
}

// Follows the same order as the user dialog: refuse first, then take the words, and note each text
// before setting it. The name goes into the group field.
bool GroupDlg::onCommand(u32 id) {
  if (id != 1) return AccountDlg::onCommand(id);
  const std::string name = plat::utf8Prefix(text(kGroupName), AccountRecord::kNameSize - 1);
  if (name.empty()) {
    ErrorMessage(MB_QN_ERROR, plat::kErrAccessDenied, kTextEnterName, this, nullptr, 0);
    return true;
  }
  takeWords();
  noteText(record_.group(), name);
  record_.setGroup(name);
  const std::string fullName = text(kFullName);
  noteText(record_.fullName(), plat::utf8Prefix(fullName, AccountRecord::kFullNameSize - 1));
  record_.setFullName(fullName);
  accept();
  return true;
}

// ---- users and groups ----

UsersDlg::UsersDlg(u32 session, const std::string& displayName, bool tcpip, QWidget* parent)
    : CQuarnDlg(kDialogFlags, kUsersTemplate, parent),
      session_(session),
      displayName_(displayName),
      tcpip_(tcpip) {
  SetHelpId(kHelpUsers);
}

bool UsersDlg::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  users_ = control<QTreeWidget>(kUserList);
  groups_ = control<QTreeWidget>(kGroupList);
  if (!users_ || !groups_) return false;
  if (!displayName_.empty())
    setWindowTitle(windowTitle() + " - \"" + accountsQs(displayName_) + "\"");
  const auto& chain = plat::ui::currentChain();
  for (auto [list, first] : {std::pair{users_, kTextUserColumn}, {groups_, kTextGroupColumn}}) {
    list->setColumnCount(2);
    list->setHeaderLabels(
        {accountsQs(chain.string(first)), accountsQs(chain.string(kTextFullColumn))});
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    const int width = list->width() - 2 * list->frameWidth();
    // The second column takes the remainder, so the two fill the list exactly: 301 pixels split
    // into 100 and 201.
    list->setColumnWidth(0, width / 3);
    list->setColumnWidth(1, width - width / 3);
    // The dialog sees the lists' keys first; eventFilter turns some of them into commands.
    list->installEventFilter(this);
  }
  Fill();
  return true;
}

// Rebuilds both lists, the group names offered to the user dialog and the default account's fields
// from one reading. The fields are blanked first, so they stay empty when no user is the default.
void UsersDlg::Fill() {
  users_->clear();
  groups_->clear();
  groupNames_.clear();
  setText(kDefaultUser, "");
  setText(kDefaultGroup, "");
  const CImageList* images = GetCommonImageList();
  for (const auto& a : readAccounts(session_)) {
    const AccountRecord& r = a.record;
    const bool updatable = r.flags() & kAccountUpdatable;
    auto* item = new QTreeWidgetItem(
        QStringList{accountsQs(r.isGroup() ? r.group() : r.user()), accountsQs(r.fullName())});
    // Users and groups share one numbering, so this index is valid whichever list the item goes
    // to.
    item->setData(0, kIndexRole, a.index);
    if (r.isGroup()) {
      if (images) item->setIcon(0, images->icon(updatable ? kImageUpdatableGroup : kImageGroup));
      groups_->addTopLevelItem(item);
      groupNames_.push_back(r.group());
    } else {
      if (images) item->setIcon(0, images->icon(updatable ? kImageUpdatableUser : kImageUser));
      users_->addTopLevelItem(item);
      if (r.flags() & kAccountDefault) {
        setText(kDefaultUser, r.user());
        setText(kDefaultGroup, r.group());
      }
    }
  }
  // Clearing the lists dropped their current items, so the buttons must be set again.
  enableButtons();
}

void UsersDlg::enableButtons() {
  const bool user = users_->currentItem() != nullptr;
  const bool group = groups_->currentItem() != nullptr;
  for (u32 id : {kEditUser, kDeleteUser, kMakeDefault}) enable(id, user);
  for (u32 id : {kEditGroup, kDeleteGroup}) enable(id, group);
}

// Returns the object's index, or -1 when the list has no current item.
int UsersDlg::focusedIndex(QTreeWidget* list) const {
  const QTreeWidgetItem* item = list->currentItem();
  return item ? item->data(0, kIndexRole).toInt() : -1;
}

void UsersDlg::addAccount(bool group) {
  AccountRecord record = group ? AccountRecord::newGroup() : AccountRecord::newUser();
  int answer;
  if (group) {
    GroupDlg dlg(true, record, tcpip_, this);
    answer = dlg.DoModal();
  } else {
    UserDlg dlg(true, record, groupNames_, tcpip_, this);
    answer = dlg.DoModal();
  }
  // Only OK, answer 1, goes on. By then the dialog has filled the record through its reference.
  if (answer != 1) return;
  u32 count = 0;
  u32 rc = session_ ? sclSecurityGetSize(session_, &count) : plat::kErrAccessDenied;
  // The count is one past the last index, so the record is appended: with five objects, 0 to 4, it
  // goes to 5. The count comes from the session and not from the lists, which leave some objects
  // out.
  if (rc == 0) rc = sclSecuritySetObject(session_, count, record.bytes.data());
  if (rc != 0)
    ErrorMessage(MB_QN_ERROR, rc, group ? kTextAddGroup : kTextAddUser, this, nullptr, 0);
  Fill();
}

void UsersDlg::editAccount(bool group) {
  const int index = focusedIndex(group ? groups_ : users_);
  if (index < 0) return;
  AccountRecord record;
  // The record is read afresh instead of being rebuilt from the list. If the object can no longer
  // be read, the lists are filled again and no dialog opens.
  if (sclSecurityGetObject(session_, index, record.bytes.data()) != 0) {
    Fill();
    return;
  }
  bool changed;
  int answer;
  if (group) {
    GroupDlg dlg(false, record, tcpip_, this);
    answer = dlg.DoModal();
    changed = dlg.changed();
  } else {
    UserDlg dlg(false, record, groupNames_, tcpip_, this);
    answer = dlg.DoModal();
    changed = dlg.changed();
  }
  // The record came with a blank digest: written back, it keeps the stored password.
  if (answer == 1 && changed) {
    if (u32 rc = sclSecuritySetObject(session_, index, record.bytes.data()))
      ErrorMessage(MB_QN_ERROR, rc, kTextNotChanged, this, nullptr, 0);
  }
  // Done after a cancel or a failed write too, so the lists show what is stored now.
  Fill();
}

void UsersDlg::deleteUser() {
  QTreeWidgetItem* item = users_->currentItem();
  if (!item) return;
  const std::string name = item->text(0).toStdString();
  // Only answer 6 deletes; with any other the lists stay untouched.
  if (Confirm(kAskDeleteUser, this, name.c_str()) != 6) return;
  if (u32 rc = sclSecurityDelObject(session_, item->data(0, kIndexRole).toUInt()))
    ErrorMessage(MB_QN_ERROR, rc, kTextDeleteUser, this, nullptr, 0);
  Fill();
}

void UsersDlg::deleteGroup() {
  QTreeWidgetItem* item = groups_->currentItem();
  if (!item) return;
  const std::string name = item->text(0).toStdString();
  if (Confirm(kAskDeleteGroup, this, name.c_str()) != 6) return;
  u32 userError = 0;
  // Works by name, since the group's index may change while its users are deleted. An error about
  // the group takes precedence; a user's error is shown as a warning only when the group itself
  // was deleted.
  if (u32 rc = deleteGroupWithUsers(session_, name, &userError))
    ErrorMessage(MB_QN_ERROR, rc, kTextDeleteGroup, this, nullptr, 0);
  else if (userError)
    ErrorMessage(MB_QN_WARNING, userError, kTextGroupUsers, this, nullptr, 0);
  Fill();
}

bool UsersDlg::onCommand(u32 id) {
  switch (id) {
    case kAddUser:
      addAccount(false);
      return true;
    case kAddGroup:
      addAccount(true);
      return true;
    case kEditUser:
      editAccount(false);
      return true;
    case kEditGroup:
      editAccount(true);
      return true;
    case kDeleteUser:
      deleteUser();
      return true;
    case kDeleteGroup:
      deleteGroup();
      return true;
    case kMakeDefault:
      // Without a current user there is nothing to do, but the command still counts as handled.
      if (const int index = focusedIndex(users_); index >= 0) {
        if (u32 rc = makeDefaultAccount(session_, index))
          ErrorMessage(MB_QN_ERROR, rc, kTextNotChanged, this, nullptr, 0);
        Fill();
      }
      return true;
    default:
      return CQuarnDlg::onCommand(id);
  }
}

bool UsersDlg::onNotify(u32 id, int code) {
  if ((id == kUserList || id == kGroupList) && code == plat::ui::kSelectionChanged) {
    enableButtons();
    return true;
  }
  if ((id == kUserList || id == kGroupList) && code == plat::ui::kActivated) {
    // Activating an item edits it, and the list it came from decides between user and group.
    editAccount(id == kGroupList);
    return true;
  }
  return CQuarnDlg::onNotify(id, code);
}

// The lists would take Insert, Delete, Space and F2 for themselves.
bool UsersDlg::eventFilter(QObject* watched, QEvent* event) {
  // Returning true keeps the key from the list. Keys do not pass through the buttons' enabled
  // state, so the edit and delete methods check for a current item themselves.
  if ((watched == users_ || watched == groups_) && event->type() == QEvent::KeyPress) {
    const bool group = watched == groups_;
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Insert:
        addAccount(group);
        return true;
      case Qt::Key_Delete:
        group ? deleteGroup() : deleteUser();
        return true;
      case Qt::Key_Space:
      case Qt::Key_F2:
        editAccount(group);
        return true;
      default:
        break;
    }
  }
  return CQuarnDlg::eventFilter(watched, event);
}

// ---- the connection's password ----

ConnPasswordDlg::ConnPasswordDlg(u32 session, u32 address, const std::string& user,
                                 const std::string& group, QWidget* parent)
    : CQuarnDlg(kDialogFlags, kConnPasswordTemplate, parent),
      session_(session),
      address_(address),
      user_(user),
      group_(group) {
  SetHelpId(kHelpPassword);
}

bool ConnPasswordDlg::OnInitDialog() {
  if (!CQuarnDlg::OnInitDialog()) return false;
  std::string who;
  comCreateLoggedUser(&who, user_.c_str(), group_.c_str(), aGetNetUser(), aGetNetDomain());
  setWindowTitle(windowTitle() + accountsQs(who));
  return true;
}

// Returns the id of the text to show, or 0 on success. An error code to go with the text is put in
// code, and close says whether the dialog should end; it stays open for a mismatch, a short
// password or a refused login, so the user can try again.
u32 ConnPasswordDlg::change(const std::string& oldPassword, const std::string& newPassword,
                            u32* code, bool* close) {
  *code = 0;
  *close = true;
  if (!session_) {
    *code = plat::kErrAccessDenied;
    return kTextInitFailed;
  }
  *close = false;
  // The repetition is read from its box here, while the other two passwords come as arguments.
  if (newPassword != text(kNewAgain)) return kTextNotSame;
  if (tooShort(newPassword)) return kTextTooShort;
  // The old password is proven by a login with it; an unknown login comes back as the guest.
  MessageBody answer{};
  const u32 proof =
      sclLogin(address_ ? &address_ : nullptr, user_.c_str(), group_.c_str(), oldPassword.c_str(),
               answer.bytes);
  // Reads a name of at most 32 bytes from the login's answer, whether or not it ends with a zero.
  const auto answered = [&](u32 at) {
    const char* p = reinterpret_cast<const char*>(answer.bytes + at);
    return std::string(p, strnlen(p, 32));
  };
  if (!proof) return kTextDenied;
  if (!plat::asciiIEquals(answered(32), user_) || !plat::asciiIEquals(answered(64), group_)) {
    // From the login on, each way out must log this second session out.
    sclLogout(proof);
    return kTextDenied;
  }
  *close = true;
  AccountRecord record;
  record.setUser(user_);
  record.setGroup(group_);
  // Stays in place when the size cannot be read; the record then carries only the names and the
  // new digest.
  u32 index = 0xFFFFFFFFu;
  // An administrator's record is read whole, so the write keeps its other fields; a user's own
  // write changes only the digest on the server.
  u32 count = 0;
  if (sclSecurityGetSize(proof, &count) == 0) {
    bool found = false;
    for (const auto& a : readAccounts(proof)) {
      if (!a.record.isGroup() && plat::asciiIEquals(a.record.user(), user_) &&
          plat::asciiIEquals(a.record.group(), group_)) {
        record = a.record;
        index = a.index;
        found = true;
        break;
      }
    }
    // The size could be read, yet no user matches both names, so nothing is written.
    if (!found) {
      sclLogout(proof);
      return kTextNoUser;
    }
  }
  record.setPassword(newPassword);
  // Written through the session that proved the old password, not through the dialog's own.
  const u32 rc = sclSecuritySetObject(proof, index, record.bytes.data());
  sclLogout(proof);
  // These two results have texts of their own, so code stays 0; other failures return a general
  // text along with their code.
  if (rc == RC_ACCESS_DENIED) return kTextDenied;
  if (rc == plat::kErrFileNotFound) return kTextNoUser;
  *code = rc;
  return rc ? kTextNotChanged : 0;
}

bool ConnPasswordDlg::onCommand(u32 id) {
  if (id != 1) return CQuarnDlg::onCommand(id);
  bool close = true;
  u32 code = 0;
  const u32 refusal = change(text(kOldPassword), text(kNewPassword), &code, &close);
  // This text needs the account's name, which is passed as user/group.
  if (refusal == kTextNoUser) {
    const std::string who = user_ + "/" + group_;
    ErrorMessage(MB_QN_ERROR, 0, kTextNoUser, this, who.c_str(), 0);
  } else if (refusal) {
    ErrorMessage(MB_QN_ERROR, code, refusal, this, nullptr, 0);
  } else {
    ErrorMessage(MB_QN_NOTICE, 0, kTextChanged, this, nullptr, 0);
  }
  // May follow an error too: once the login has succeeded the dialog ends whatever the write
  // returned.
  if (close) accept();
  return true;
}

}  // namespace progsetup
