// The user and group dialogs offscreen over the settings texts: the rights list by category,
// what OK writes into the record and when it refuses.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QTreeWidget>
#include <cstring>

#include "core/checksums.h"
#include "outside/shared/qnshared.h"
#include "ui/progsetup/accounts.h"
#include "ui/progsetup/tests/settings_texts_fixture.h"

namespace progsetup {
namespace {

// Drives the account dialogs and AccountRecord without a screen. A test fills a record, hands it
// to a dialog by reference, opens it with OnInitDialog(), works the controls by their numeric ids
// and sends command 1 for OK. It then compares the record's words, names and digest with what it
// expects. The fixture's shown() collects the ids of refusal messages, and it keeps growing until
// a test clears it. Password digests are compared through a scratch record, so no digest is
// written out here.
std::array<u8, 16> digestOf(const std::string& pw) {
  AccountRecord r;
  r.setPassword(pw);
  std::array<u8, 16> d;
  std::memcpy(d.data(), r.bytes.data() + AccountRecord::kDigest, 16);
  return d;
}
std::array<u8, 16> digestIn(const AccountRecord& r) {
  std::array<u8, 16> d;
  std::memcpy(d.data(), r.bytes.data() + AccountRecord::kDigest, 16);
  return d;
}

class AccountsTest : public SettingsTextsTest {
 protected:
  // Goes through click(), as a user would, because the dialog has to store the ticks of the old
  // list before it fills the list for the new category.
  static void category(AccountDlg& d, u32 id) {
    d.control<QAbstractButton>(id)->click();
  }
};

TEST_F(AccountsTest, RightsCategoriesKeepTheirChecksAndUnlistedBits) {
  AccountRecord r = AccountRecord::newUser();
  r.setUser("joe");
  // Bits without a row cannot be ticked, so the dialog has to carry them through by itself. Word 0
  // starts as 0x20001; ticking 0x4 and clearing 0x1 must give 0x20004.
  r.setWord(0, 0x1 | 0x20000);                   // 0x20000 has no row
  r.setWord(AccountRecord::kFlagsWord, 0x20000002);  // the default account, remote login
  UserDlg d(false, r, {"staff"}, true, nullptr);
  ASSERT_TRUE(d.OnInitDialog());
  QTreeWidget* list = d.rightsList();
  EXPECT_EQ(list->topLevelItemCount(), 13);
  check(list, 0x4, true);
  check(list, 0x1, false);
  category(d, 1281);
  EXPECT_EQ(d.category(), 3u);
  EXPECT_EQ(list->topLevelItemCount(), 10);
  EXPECT_EQ(list->topLevelItem(2)->text(0).toStdString(), chain_.string(41260));
  check(list, 0x1, true);
  check(list, 0x2, false);
  category(d, 1279);
  check(list, 0x8000, true);
  category(d, 1278);
  category(d, 1281);
  // The words come in the record's order of categories with the flags last. Index 3 starts as
  // 0x20000002 and ends as 0x20000001, so the high bit without a tick here survives the two
  // changes below it.
  auto words = d.shownWords();
  EXPECT_EQ(words[0], 0x4u | 0x20000);
  EXPECT_EQ(words[1], 0x8000u);
  EXPECT_EQ(words[2], 0u);
  EXPECT_EQ(words[3], 0x20000001u);
  d.dispatchCommand(1);
  EXPECT_TRUE(d.changed());
  EXPECT_EQ(r.flags(), 0x20000001u);
  EXPECT_EQ(r.word(1), 0x8000u);
}

TEST_F(AccountsTest, UserDialogWritesOnlyWhatChanged) {
  AccountRecord stored = AccountRecord::newUser();
  stored.setUser("joe");
  stored.setGroup("staff");
  stored.setFullName("Joe Doe");
  stored.setWord(AccountRecord::kFlagsWord, kAccountUpdatable | 0x10);
  // With a zeroed digest, the byte comparison after an untouched OK would fail if the dialog
  // hashed the placeholder text as though it were a password.
  std::memset(stored.bytes.data() + AccountRecord::kDigest, 0, 16);  // as the server hands it out
  {
    AccountRecord r = stored;
    UserDlg d(false, r, {"other", "staff"}, true, nullptr);
    ASSERT_TRUE(d.OnInitDialog());
    EXPECT_EQ(d.text(1275), kPasswordPlaceholder);
    EXPECT_EQ(d.control<QComboBox>(1269)->currentText(), "staff");
    EXPECT_FALSE(d.control(1274)->isEnabled());
    EXPECT_TRUE(d.control<QAbstractButton>(1139)->isChecked());
    screenshot(d, "progsetup_10025_user");
    d.dispatchCommand(1);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.changed());
    EXPECT_EQ(r.bytes, stored.bytes);
  }
  {
    AccountRecord r = stored;
    UserDlg d(false, r, {"staff"}, true, nullptr);
    ASSERT_TRUE(d.OnInitDialog());
    d.setText(1275, "secret");
    d.setText(1276, "secret");
    d.dispatchCommand(1);
    EXPECT_TRUE(d.changed());
    EXPECT_EQ(digestIn(r), digestOf("secret"));
  }
  // Without the network layer there is no update check box, and the bit stays.
  AccountRecord r = stored;
  UserDlg d(false, r, {"staff"}, false, nullptr);
  ASSERT_TRUE(d.OnInitDialog());
  EXPECT_TRUE(d.control(1139)->isHidden());
  d.dispatchCommand(1);
  EXPECT_EQ(r.flags(), kAccountUpdatable | 0x10);
}

TEST_F(AccountsTest, UserDialogRefusals) {
  // Each row must fail for one reason. "abcde" and "abcdf" are long enough and only differ, while
  // four two-byte letters make 8 bytes and are still refused like "abcd", so length counts
  // characters.
  struct Case {
    const char *name, *password, *again;
    u32 shown;
  } cases[] = {
      {"", "", "", 22142},
      {"ann", "abcde", "abcdf", 22149},
      {"ann", "abcd", "abcd", 22013},
      {"ann", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 22013},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Messages pile up across the loop, and the comparison below wants exactly one, so the list is
    // emptied for each case.
    shown().clear();
    AccountRecord r = AccountRecord::newUser();
    UserDlg d(true, r, {}, true, nullptr);
    ASSERT_TRUE(d.OnInitDialog());
    d.setText(1274, c.name);
    d.setText(1275, c.password);
    d.setText(1276, c.again);
    d.dispatchCommand(1);
    EXPECT_EQ(shown(), std::vector<u32>{c.shown});
    EXPECT_NE(d.result(), QDialog::Accepted);
    // A refused OK must leave the caller's record exactly as it was, including the name, which had
    // already been typed.
    EXPECT_EQ(r.bytes, AccountRecord::newUser().bytes);
  }
  // An empty password is allowed and has the digest of 16 zero bytes.
  shown().clear();
  AccountRecord r = AccountRecord::newUser();
  UserDlg d(true, r, {"staff"}, true, nullptr);
  ASSERT_TRUE(d.OnInitDialog());
  d.setText(1274, "ann");
  d.setText(1275, "");
  d.setText(1276, "");
  // Only one group is passed in, yet it is chosen with index 1, because the box has an entry ahead
  // of the groups.
  d.control<QComboBox>(1269)->setCurrentIndex(1);
  d.dispatchCommand(1);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(r.user(), "ann");
  EXPECT_EQ(r.group(), "staff");
  const u8 zeros[16] = {};
  std::array<u8, 16> none;
  aGenerateHash128(zeros, 16, none.data());
  EXPECT_EQ(digestIn(r), none);
}

TEST_F(AccountsTest, NamesAreCutOnCharacterBoundaries) {
  // 15 two-byte letters and one more: 32 bytes do not fit the 31 of the field.
  std::string name;
  for (int i = 0; i < 16; ++i) name += "\xC3\xA9";
  AccountRecord r;
  r.setUser(name);
  // Sixteen letters take 32 bytes. Cutting at 31 would split the last letter, so the cut falls
  // back to 30 bytes, which is 15 whole letters.
  EXPECT_EQ(r.user(), name.substr(0, 30));
  // The leading one-byte letter shifts the boundary: 1 + 30 = 31 bytes fill the field exactly,
  // without splitting a letter.
  r.setGroup("a" + name);
  EXPECT_EQ(r.group(), "a" + name.substr(0, 30));
  std::string full(200, 'x');
  r.setFullName(full);
  EXPECT_EQ(r.fullName(), full.substr(0, 127));
  EXPECT_EQ(r.user(), name.substr(0, 30));  // the neighbouring field untouched
}

TEST_F(AccountsTest, GroupDialogDefaultsAndRefusal) {
  AccountRecord g = AccountRecord::newGroup();
  EXPECT_EQ(g.word(0), 0xFF1Du);
  EXPECT_EQ(g.word(1), 0x1B08u);
  EXPECT_EQ(g.word(2), 0x1B08u);
  EXPECT_EQ(g.flags(), 0xC0000F10u);
  GroupDlg d(true, g, true, nullptr);
  ASSERT_TRUE(d.OnInitDialog());
  // OK without a name is refused, and the same dialog is then filled in and accepted, so a refusal
  // must leave it usable.
  d.dispatchCommand(1);
  EXPECT_EQ(shown(), std::vector<u32>{22142});
  d.setText(1282, "staff");
  d.setText(1277, "The staff");
  d.control<QAbstractButton>(1139)->setChecked(false);
  d.dispatchCommand(1);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(g.group(), "staff");
  EXPECT_TRUE(g.isGroup());
  EXPECT_EQ(g.fullName(), "The staff");
  EXPECT_EQ(g.flags(), 0x40000F10u);  // bit 31 cleared, the others kept
  EXPECT_EQ(g.word(0), 0xFF1Du);
}

TEST_F(AccountsTest, UsersDialogWithoutServerIsEmpty) {
  // With 0 for the server there is nothing to list, but the dialog must still open with its column
  // titles.
  UsersDlg d(0, "", true, nullptr);
  ASSERT_TRUE(d.OnInitDialog());
  EXPECT_EQ(d.users()->topLevelItemCount(), 0);
  EXPECT_EQ(d.users()->headerItem()->text(0).toStdString(), chain_.string(41500));
  EXPECT_FALSE(d.control(1273)->isEnabled());
  screenshot(d, "progsetup_10024_users_empty");
}

}  // namespace
}  // namespace progsetup
