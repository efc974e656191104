// The accounts of a scanning server: the password of the logged-in account (10022), the users
// and groups list (10024), one user (10025) and one group (10027) with their rights list. All go
// through the client library's security calls. UI thread only.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "outside/shared/ui/quarn_dlg.h"
#include "protocol/message_ids.h"
#include "ui/progsetup/check_list.h"

class QTreeWidget;

namespace progsetup {

inline constexpr u32 kConnPasswordTemplate = 10022, kUsersTemplate = 10024,
                     kUserTemplate = 10025, kGroupTemplate = 10027;
// Shown in the password edits of an existing user; left as it is, the password stays.
inline constexpr char kPasswordPlaceholder[] = "mjcblupwsdg";
inline constexpr u32 kAccountUpdatable = 0x80000000;  // check 1139
inline constexpr u32 kAccountDefault = 0x20000000;    // the account of unknown logins
inline constexpr char kSpecialUserName[] = "SpecialUser";

// One record of the server's users file as the security calls carry it.
struct AccountRecord {
  static constexpr u32 kFlagsWord = 3;  // word(0..2) are the rights words
  static constexpr u32 kUser = 20, kGroup = 52, kDigest = 84, kFullName = 100;
  static constexpr u32 kNameSize = 32, kFullNameSize = 128;

  u32 word(u32 i) const;
  void setWord(u32 i, u32 value);
  u32 flags() const { return word(kFlagsWord); }
  std::string user() const { return field(kUser, kNameSize); }
  std::string group() const { return field(kGroup, kNameSize); }
  std::string fullName() const { return field(kFullName, kFullNameSize); }
  // Texts longer than the field are cut on a character boundary.
  void setUser(const std::string& s) { setField(kUser, kNameSize, s); }
  void setGroup(const std::string& s) { setField(kGroup, kNameSize, s); }
  void setFullName(const std::string& s) { setField(kFullName, kFullNameSize, s); }
  // The digest of the password (of 16 zero bytes for none).
  void setPassword(const std::string& password);
  bool isGroup() const { return bytes[kUser] == 0; }
  bool isSpecialUser() const;

  static AccountRecord newUser();
  static AccountRecord newGroup();

  std::array<u8, kSecurityUserRecordSize> bytes{};

 private:
  std::string field(u32 at, u32 size) const;
  void setField(u32 at, u32 size, const std::string& s);
};

// The rows of the rights list: category 0-2 the rights words, 3 the account flags.
const std::vector<BitRow>& rightsRows(u32 category);

// The records the session may read, with their indexes; SpecialUser left out.
struct IndexedAccount {
  u32 index;
  AccountRecord record;
};
std::vector<IndexedAccount> readAccounts(u32 session);
// Deletes every user of the group (a new search after each deletion), then the group itself.
// 0, or the group deletion's error; *userError gets a failed user deletion's error.
u32 deleteGroupWithUsers(u32 session, const std::string& group, u32* userError);
// Moves the default-account bit to the user at index: every other user loses it. 0 or the
// first write's error.
u32 makeDefaultAccount(u32 session, u32 index);

// The rights list 1226 with its category radios 1278-1281, shared by the user and group dialogs.
class AccountDlg : public CQuarnDlg {
 public:
  AccountDlg(u32 templateId, u32 helpId, bool isNew, AccountRecord& record, bool tcpip,
             QWidget* parent);
  bool OnInitDialog() override;
  // After OK: whether the record changed.
  bool changed() const { return changed_; }
  // The words as the list shows them now (the category shown taken in).
  std::array<u32, 4> shownWords();
  u32 category() const { return category_; }
  QTreeWidget* rightsList() const { return list_; }

 protected:
  bool onNotify(u32 id, int code) override;
  // Copies the words (with bit 31 from 1139) into the record, noting a change.
  void takeWords();
  void noteText(const std::string& before, const std::string& after);

  bool isNew_;
  AccountRecord& record_;
  bool changed_ = false;

 private:
  void storeChecks();
  void fillList();

  bool tcpip_;
  std::array<u32, 4> words_{};
  u32 category_ = 0;
  QTreeWidget* list_ = nullptr;
};

class UserDlg : public AccountDlg {
 public:
  // groups: the group names offered in the combo.
  UserDlg(bool isNew, AccountRecord& record, std::vector<std::string> groups, bool tcpip,
          QWidget* parent);
  bool OnInitDialog() override;

 protected:
  bool onCommand(u32 id) override;

 private:
  std::vector<std::string> groups_;
};

class GroupDlg : public AccountDlg {
 public:
  GroupDlg(bool isNew, AccountRecord& record, bool tcpip, QWidget* parent);
  bool OnInitDialog() override;

 protected:
  bool onCommand(u32 id) override;
};

class UsersDlg : public CQuarnDlg {
 public:
  // session 0: no server (empty lists). displayName, when known, goes into the title.
  UsersDlg(u32 session, const std::string& displayName, bool tcpip, QWidget* parent);
  bool OnInitDialog() override;
  void Fill();
  QTreeWidget* users() const { return users_; }
  QTreeWidget* groups() const { return groups_; }

 protected:
  bool onCommand(u32 id) override;
  bool onNotify(u32 id, int code) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int focusedIndex(QTreeWidget* list) const;  // record index, -1 none
  void addAccount(bool group);
  void editAccount(bool group);
  void deleteUser();
  void deleteGroup();
  void enableButtons();

  u32 session_;
  std::string displayName_;
  bool tcpip_;
  QTreeWidget* users_ = nullptr;
  QTreeWidget* groups_ = nullptr;
  std::vector<std::string> groupNames_;
};

// The password of the account the session logged in as. The old password is proven by a login
// with it (a short second session); that session then writes the new digest.
class ConnPasswordDlg : public CQuarnDlg {
 public:
  // address: the server's IPv4 address (network order), 0 for the local server.
  ConnPasswordDlg(u32 session, u32 address, const std::string& user, const std::string& group,
                  QWidget* parent);
  bool OnInitDialog() override;

 protected:
  bool onCommand(u32 id) override;

 private:
  // 0 done, else the string id of the refusal; *close: whether the dialog closes after it.
  u32 change(const std::string& oldPassword, const std::string& newPassword, u32* code,
             bool* close);

  u32 session_, address_;
  std::string user_, group_;
};

}  // namespace progsetup
