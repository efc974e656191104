// The console's own settings pages offscreen: each check-box page's bits read, written under its
// masks with the other bits kept, and the controls hidden or disabled by the machine's facts; the
// switch lists; the limits.
#include "ui/progsetup/client_pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "core/ini.h"
#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "platform/win/registry.h"
#include "ui/progsetup/tests/settings_texts_fixture.h"

namespace progsetup {
namespace {

// Runs the console's settings pages without a screen against a CConfigInfo and the profile keys. A
// test first stores words or keys, then creates the page, which reads them into its controls,
// changes controls by id, calls Save() and reads the storage back. Storage must therefore be set
// before createPage(). Words are seeded with bits the page does not own, so that a save which
// overwrites them is noticed. The later tests also use real files in the fixture's folder, for the
// hive, the credentials and the language modules.
class ClientPagesTest : public SettingsTextsTest {
 protected:
  // Uses EXPECT and not ASSERT because the function returns a value, and ASSERT macros can only
  // return from void functions. The page keeps working on config_, so later changes to the words
  // are seen by its Save().
  std::unique_ptr<CheckBoxPage> open(const CheckPageSpec& spec, PageEnvironment env) {
    auto page = std::make_unique<CheckBoxPage>(spec, env, nullptr, &config_, nullptr);
    EXPECT_TRUE(page->createPage());
    return page;
  }
  bool isChecked(ConfigPage& p, u32 id) { return p.control<QAbstractButton>(id)->isChecked(); }
  // Fills the whole word and not just the masked part, so the bits outside the page's masks have a
  // known value to compare afterwards.
  void setAll(const CheckPageSpec& spec, u32 value) {
    for (const auto& m : spec.masks) config_.SetDWord(m.word, value);
  }
  CConfigInfo config_;
};

// In order: the network layer is there, the machine is in the maker's domain, list labels can be
// edited. MachineFactsHideAndDisable turns them off in turn.
constexpr PageEnvironment kEverything{true, true, true};

TEST_F(ClientPagesTest, CheckBoxPagesWriteTheirBitsAndKeepTheOthers) {
  for (const auto& spec : checkPageSpecs()) {
    SCOPED_TRACE(spec.templateId);
    // All bits set: every check box on, the first radio of each group that has all its bits.
    setAll(spec, 0xFFFFFFFF);
    auto page = open(spec, kEverything);
    EXPECT_EQ(page->helpId(), spec.helpId);
    EXPECT_EQ(page->GetTitle(), chain_.string(spec.titleId));
    for (const auto& b : spec.checks) EXPECT_TRUE(isChecked(*page, b.id)) << b.id;
    for (const auto& group : spec.radios) EXPECT_TRUE(isChecked(*page, group.front().id));
    // The result is not checked, because this first save may tidy up words full of ones; the
    // appearance page, for instance, always clears bit 4 of word 20.
    page->Save();
    EXPECT_FALSE(page->Save());  // the second save finds it all as stored
    // Puts back the bits the save may have dropped, so that the next save has to clear every
    // masked bit itself.
    setAll(spec, 0xFFFFFFFF);
    // Everything off: only the page's masks are cleared.
    for (const auto& b : spec.checks) page->control<QAbstractButton>(b.id)->setChecked(false);
    // An id of 0 means the page has no such box.
    if (spec.orxOnly.id) page->control<QAbstractButton>(spec.orxOnly.id)->setChecked(false);
    // The last radio of a group stands for none of the group's bits. Choosing it along with
    // clearing the boxes must leave ~mask, which means the masked bits are 0 and the others still
    // 1.
    for (const auto& group : spec.radios)
      page->control<QAbstractButton>(group.back().id)->setChecked(true);
    EXPECT_TRUE(page->Save());
    for (const auto& m : spec.masks) EXPECT_EQ(config_.GetDWord(m.word), ~m.mask) << m.word;
    // From nothing: each check box sets exactly its bit.
    setAll(spec, 0);
    page = open(spec, kEverything);
    for (const auto& b : spec.checks) {
      EXPECT_FALSE(isChecked(*page, b.id));
      page->control<QAbstractButton>(b.id)->setChecked(true);
    }
    // Indexed directly by the word's offset. Radios stay as read from zero and add nothing, so a
    // masked word without check boxes must remain 0.
    u32 expected[256] = {};
    for (const auto& b : spec.checks) expected[b.word] |= b.bit;
    EXPECT_TRUE(page->Save());
    for (const auto& m : spec.masks) EXPECT_EQ(config_.GetDWord(m.word), expected[m.word]);
  }
}

// In three-state mode every check box of the bit pages may be left undecided, and an undecided
// box counts as off (a Qt check box reports itself checked then).
TEST_F(ClientPagesTest, ThreeStateBoxesCountOnlyWhenFullyChecked) {
  setConfigMode(&config_, kModeThreeState);
  // Opening is a stored function because the page must not be created until the loop below has set
  // the words it reads.
  struct Case {
    std::function<std::unique_ptr<ConfigPage>()> open;
    std::vector<u32> boxes;
    std::function<void()> expectOff;
  };
  std::vector<Case> cases;
  for (const CheckPageSpec& spec : checkPageSpecs()) {
    // The lambdas run after this loop has ended, so they copy a pointer to the table's entry and
    // do not refer to the loop variable.
    const CheckPageSpec* s = &spec;
    std::vector<u32> boxes;
    for (const auto& b : s->checks) boxes.push_back(b.id);
    if (s->orxOnly.id) boxes.push_back(s->orxOnly.id);
    cases.push_back({[this, s] { return std::unique_ptr<ConfigPage>(open(*s, kEverything)); },
                     boxes,
                     [this, s] {
                       for (const auto& b : s->checks)
                         EXPECT_FALSE(config_.GetDWord(b.word) & b.bit) << b.id;
                     }});
  }
  // Takes ownership of the raw pointer, so that pages with different constructors fit the one type
  // that Case holds.
  auto created = [](ConfigPage* page) {
    EXPECT_TRUE(page->createPage());
    return std::unique_ptr<ConfigPage>(page);
  };
  cases.push_back({[&] { return created(new LimitsPage(nullptr, &config_, nullptr)); },
                   {1001, 1002},
                   [this] { EXPECT_EQ(config_.GetDWord(64) & 0x180, 0u); }});
  // The restriction keys are the reverse of the boxes: a ticked box is stored as 0. An undecided
  // box counts as off and must therefore write 1.
  cases.push_back({[&] { return created(new RestrictionsPage(nullptr, &config_, nullptr)); },
                   {1301, 1386},
                   [] { EXPECT_EQ(qnscfgGetProfileInt("Client", "SB_Login", -1), 1); }});
  for (auto& c : cases) {
    // Starts with every bit set and the login key at 0, so each box opens ticked and a result of
    // off can only come from the save.
    for (u32 w : {16u, 20u, 24u, 40u, 64u}) config_.SetDWord(w, 0xFFFFFFFF);
    qnscfgWriteProfileString("Client", "SB_Login", "0");
    auto page = c.open();
    SCOPED_TRACE(page->GetTemplateId());
    for (u32 id : c.boxes) {
      auto* box = page->control<QCheckBox>(id);
      ASSERT_NE(box, nullptr) << id;
      EXPECT_TRUE(box->isTristate()) << id;
      box->setCheckState(Qt::PartiallyChecked);
    }
    page->Save();
    c.expectOff();
  }
  setConfigMode(&config_, 0);
}

TEST_F(ClientPagesTest, RadioGroupsReadInOrderAndWriteTheirBits) {
  // Left null until found, so a missing template stops the test before either pointer is used.
  const CheckPageSpec* appearance = nullptr;
  const CheckPageSpec* style = nullptr;
  for (const auto& s : checkPageSpecs()) {
    if (s.templateId == 10001) appearance = &s;
    if (s.templateId == 10005) style = &s;
  }
  ASSERT_TRUE(appearance && style);
  // The on list shows how overlapping bits are read, written shows that the choice replaces them.
  // For 0xF000 the radios 1184 and 1187 are on; choosing 1185 gives 0x9000, so the untouched
  // second group also drops its extra bit 0x2000.
  struct Case {
    const CheckPageSpec* spec;
    u32 word, value;
    std::vector<u32> on;  // radio ids read as on
    u32 choose;           // then chosen
    u32 written;          // the word afterwards
  } cases[] = {
      // Pictures need bits 5 and 1; bit 1 alone means no graphics. Bit 4 is always cleared.
      {appearance, 20, 0x22, {1296}, 1295, 0x20},
      {appearance, 20, 0x02 | 0x10, {1294}, 1296, 0x22},
      {appearance, 20, 0x20, {1295}, 1294, 0},
      // Bit 14 is read before bit 15, bit 12 before bit 13.
      {style, 24, 0xC000 | 0x3000, {1184, 1187}, 1185, 0x8000 | 0x1000},
      {style, 24, 0x8000 | 0x2000, {1185, 1188}, 1183, 0x2000},
      {style, 24, 0, {1183, 1186}, 1188, 0x2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choose);
    config_.SetDWord(c.word, c.value);
    auto page = open(*c.spec, kEverything);
    for (u32 id : c.on) EXPECT_TRUE(isChecked(*page, id)) << id;
    page->control<QAbstractButton>(c.choose)->setChecked(true);
    page->Save();
    EXPECT_EQ(config_.GetDWord(c.word), c.written);
  }
}

TEST_F(ClientPagesTest, MachineFactsHideAndDisable) {
  const auto& specs = checkPageSpecs();
  // Falls back to the first page because it must return a reference, so callers pass only ids that
  // are in the table.
  auto spec = [&](u32 id) -> const CheckPageSpec& {
    for (const auto& s : specs)
      if (s.templateId == id) return s;
    return specs.front();
  };
  // General: the network rows only with the network layer; 1118 follows 1117 and is written
  // as shown even while disabled.
  config_.SetDWord(16, 0x80);
  auto general = open(spec(10007), {false, false, true});
  EXPECT_TRUE(general->control(1117)->isHidden());
  EXPECT_TRUE(general->control(1118)->isHidden());
  general = open(spec(10007), kEverything);
  EXPECT_FALSE(general->control(1118)->isEnabled());
  // Two clicks bring 1117 back to where it began, so Save() has to report no change and 0x80 must
  // survive although 1118 is disabled again.
  general->control<QAbstractButton>(1117)->click();
  EXPECT_TRUE(general->control(1118)->isEnabled());
  general->control<QAbstractButton>(1117)->click();
  EXPECT_FALSE(general->Save());
  EXPECT_EQ(config_.GetDWord(16), 0x80u);
  // Appearance off the maker's domain: 1223 hidden and word +40 left alone.
  config_.SetDWord(40, 0x1);
  config_.SetDWord(20, 0);
  auto appearance = open(spec(10001), {true, false, true});
  EXPECT_TRUE(appearance->control(1223)->isHidden());
  // The hidden box is cleared on purpose: if Save() still wrote it, the bit 0x1 in word 40 would
  // disappear.
  appearance->control<QAbstractButton>(1223)->setChecked(false);
  appearance->Save();
  EXPECT_EQ(config_.GetDWord(40), 0x1u);
  screenshot(*appearance, "progsetup_10001_appearance");
  // Behaviour without list label editing: 1113 disabled.
  auto behaviour = open(spec(10002), {true, true, false});
  EXPECT_FALSE(behaviour->control(1113)->isEnabled());
}

TEST_F(ClientPagesTest, SwitchListsStoreBothWords) {
  // Each word mixes bits that have rows with bits that have none. The high four bits of word 44
  // and the low sixteen of word 48 must come through the save unchanged.
  config_.SetDWord(44, 0xF0000000 | 0x4);
  config_.SetDWord(48, 0x0000FFFF | 0x10000);
  SwitchesPage page(nullptr, &config_, nullptr);
  ASSERT_TRUE(page.createPage());
  saveScreenshot(page, "progsetup_10006_switches");
  auto* console = page.control<QTreeWidget>(1287);
  auto* server = page.control<QTreeWidget>(1288);
  EXPECT_EQ(console->topLevelItemCount(), 17);
  EXPECT_EQ(server->topLevelItemCount(), 12);
  EXPECT_EQ(console->topLevelItem(2)->text(0).toStdString(), chain_.string(41700));
  // Row 2 of the console list shows 0x4 and row 0 of the server list shows 0x10000, the two seeded
  // bits that have rows.
  EXPECT_EQ(console->topLevelItem(2)->checkState(0), Qt::Checked);
  EXPECT_EQ(server->topLevelItem(0)->checkState(0), Qt::Checked);
  check(console, 0x10000, true);
  check(server, 0x8000000, true);
  check(server, 0x10000, false);
  EXPECT_TRUE(page.Save());
  EXPECT_EQ(config_.GetDWord(44), 0xF0000000 | 0x4 | 0x10000);
  EXPECT_EQ(config_.GetDWord(48), 0x0000FFFF | 0x8000000);
  EXPECT_FALSE(page.Save());
}

TEST_F(ClientPagesTest, LimitsClampAndFollowTheNoLimitBox) {
  // 0x80 is the bit of box 1002. 0x1 is not changed by the page and must still be there after the
  // save.
  config_.SetDWord(64, 0x80 | 0x1);
  config_.SetDWord(68, 5);
  config_.SetDWord(72, 50);
  LimitsPage page(nullptr, &config_, nullptr);
  ASSERT_TRUE(page.createPage());
  // A widget takes the keyboard focus only when shown, and the typing below depends on it.
  page.show();
  auto* first = page.control<QSpinBox>(1243);
  EXPECT_EQ(first->value(), 5);
  EXPECT_TRUE(page.control<QAbstractButton>(1002)->isChecked());
  // The range is 1 to 20: 0 is raised to 1, 25 is lowered to 20 and 7 is kept. The 7 comes last
  // because the saved word is checked against it.
  for (auto [typed, shown] : {std::pair{"0", 1}, {"25", 20}, {"7", 7}}) {
    SCOPED_TRACE(typed);
    first->setFocus();
    // Selecting the old number makes the typed digits replace it; otherwise they would be added to
    // it.
    first->selectAll();
    QTest::keyClicks(first, typed);
    // Stands for leaving the field, after which the value must lie in the range.
    emit first->editingFinished();
    EXPECT_EQ(first->value(), shown);
  }
  // Ticking 1001 adds 0x100 and disables the other controls, but their values are still saved: 7
  // stays in word 68 and 50 in word 72, ready for when the limit is wanted again.
  page.control<QAbstractButton>(1001)->click();
  for (u32 id : {1002u, 1242u, 1243u, 1244u, 1245u}) EXPECT_FALSE(page.control(id)->isEnabled());
  EXPECT_TRUE(page.Save());
  EXPECT_EQ(config_.GetDWord(64), 0x100u | 0x80 | 0x1);
  EXPECT_EQ(config_.GetDWord(68), 7u);
  EXPECT_EQ(config_.GetDWord(72), 50u);
}

TEST_F(ClientPagesTest, AutologinChoices) {
  // Even an untouched save tidies the flags. 0x201 has no autologin bit 0x20, so the computer bit
  // 0x200 goes and 0x1 stays; 0x620 has both computer bits, so 0x200 wins and 0x400 goes.
  struct Case {
    u32 flags;
    u32 who, where;
    u32 saved;  // word +16 after an untouched save
  } cases[] = {
      // Without autologin the computer choice is forced to any computer.
      {0x200 | 0x1, 1288, 1303, 0x1},
      {0x20 | 0x40, 1289, 1303, 0x60},
      {0x20 | 0x200, 1290, 1392, 0x220},
      {0x20 | 0x400 | 0x200, 1290, 1392, 0x220},  // bit 9 is read first
      {0x20 | 0x400, 1290, 1393, 0x420},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    config_.SetDWord(16, c.flags);
    AutologinPage page(nullptr, &config_, nullptr);
    ASSERT_TRUE(page.createPage());
    EXPECT_TRUE(isChecked(page, c.who));
    EXPECT_TRUE(isChecked(page, c.where));
    // The name field is open only for choice 1290, the computer choices for anything but 1288, and
    // 1394 only while 1392 is chosen.
    EXPECT_EQ(page.control(1261)->isEnabled(), c.who == 1290);
    EXPECT_EQ(page.control(1392)->isEnabled(), c.who != 1288);
    EXPECT_EQ(page.control(1394)->isEnabled(), c.where == 1392);
    page.Save();
    EXPECT_EQ(config_.GetDWord(16), c.saved);
  }
}

TEST_F(ClientPagesTest, AutologinPasswordStaysOutOfTheHive) {
  const std::string hive = dir_ + "/user.reg", secrets = dir_ + "/credentials";
  // Reads the file anew at each call, so each check sees what is on disk at that moment.
  auto hiveText = [&] {
    std::stringstream s;
    s << std::ifstream(hive).rdbuf();
    return s.str();
  };
  // A password an older version coded into the hive moves to the private file.
  ASSERT_EQ(plat::regSetString(plat::kHKeyCurrentUser, "Software\\Orlex Software\\Quarn32\\3.0",
                               "AutologinPass", "old-secret"),
            0u);
  config_.SetDWord(16, 0x20);
  {
    AutologinPage page(nullptr, &config_, nullptr);
    ASSERT_TRUE(page.createPage());
    EXPECT_EQ(page.text(1262), "old-secret");
    // The move happens while the page opens. The old text must be gone from the hive before
    // anything is saved.
    EXPECT_EQ(hiveText().find("old-secret"), std::string::npos);
    page.setText(1261, "joe");
    page.setText(1262, "new-secret");
    EXPECT_TRUE(page.Save());
    screenshot(page, "progsetup_10008_autologin");
  }
  std::string stored;
  EXPECT_EQ(qn::shared::loadCredential("AutologinPass", stored), 0u);
  EXPECT_EQ(stored, "new-secret");
  // Searching for the common part "secret" covers both the old and the new password.
  EXPECT_EQ(hiveText().find("secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(secrets.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file others may read is neither used nor written; the refusal is shown.
  ASSERT_EQ(::chmod(secrets.c_str(), 0644), 0);
  {
    AutologinPage page(nullptr, &config_, nullptr);
    ASSERT_TRUE(page.createPage());
    // The page still opens when the file's mode is wrong, but with an empty field in place of the
    // stored password.
    EXPECT_EQ(page.text(1262), "");
    page.setText(1262, "third");
    // Drops whatever opening the page may have shown, so that the single entry below comes from
    // the save.
    shown().clear();
    page.Save();
    EXPECT_EQ(shown(), std::vector<u32>{0});
  }
  // A refused file must not make the page fall back to writing the password into the hive.
  EXPECT_EQ(hiveText().find("third"), std::string::npos);
  ASSERT_EQ(::chmod(secrets.c_str(), 0600), 0);
}

TEST_F(ClientPagesTest, RestrictionsAreKeysOfZeroOrOne) {
  // The keys say what is forbidden and the boxes say what is allowed, so "1" opens 1301 unticked
  // and "0" opens 1386 ticked.
  qnscfgWriteProfileString("Client", "SB_Diskette", "1");
  qnscfgWriteProfileString("Client", "SB_Login", "0");
  RestrictionsPage page(nullptr, &config_, nullptr);
  ASSERT_TRUE(page.createPage());
  EXPECT_FALSE(isChecked(page, 1301));
  EXPECT_TRUE(isChecked(page, 1386));
  EXPECT_TRUE(isChecked(page, 1388));  // missing: allowed
  page.control<QAbstractButton>(1301)->setChecked(true);
  page.control<QAbstractButton>(1388)->setChecked(false);
  // Returns false although keys are written, so the result does not tell whether a restriction
  // changed. The reads below do.
  EXPECT_FALSE(page.Save());
  EXPECT_EQ(qnscfgGetProfileInt("Client", "SB_Diskette", -1), 0);
  EXPECT_EQ(qnscfgGetProfileInt("Client", "SB_CmdLine", -1), 1);
  // The key was missing and its box untouched, yet it now holds 0. The default of -1 would show up
  // if it had not been written.
  EXPECT_EQ(qnscfgGetProfileInt("Client", "SB_Memory", -1), 0);
}

TEST_F(ClientPagesTest, CustomAreasListEditAndStore) {
  auto stored = [] {
    char buf[600] = {};
    qnscfgGetProfileString("Client", "SA_Custom", "", buf, sizeof buf);
    return std::string(buf);
  };
  auto rows = [](CustomAreasPage& p) {
    std::vector<std::string> out;
    for (int i = 0; i < p.list()->topLevelItemCount(); ++i)
      out.push_back(p.list()->topLevelItem(i)->text(0).toStdString());
    return out;
  };
  config_.SetDWord(24, 0);  // rows are edited in the text editor, not in the list
  // The empty entry between the two semicolons makes no row, and the rows come out in reverse:
  // three entries, last one first.
  qnscfgWriteProfileString("Client", "SA_Custom", "/a;/b;;/c;");
  CustomAreasPage page(nullptr, &config_, nullptr);
  ASSERT_TRUE(page.createPage());
  EXPECT_EQ(rows(page), (std::vector<std::string>{"/c", "/b", "/a"}));
  EXPECT_FALSE(page.Save());
  EXPECT_EQ(stored(), "/c;/b;/a;");  // saved untouched: the order turns

  std::string answer;
  // The editor refers to answer, so the test steers it by changing that string: empty means
  // cancelled, anything else is the confirmed text.
  page.setTextEditor([&](std::string* text, QWidget*) {
    if (answer.empty()) return false;
    *text = answer;
    return true;
  });
  page.dispatchCommand(1022);  // not confirmed: the new row goes again
  EXPECT_EQ(rows(page).size(), 3u);
  answer = "/new";
  page.dispatchCommand(1022);
  EXPECT_EQ(rows(page).back(), "/new");
  page.list()->setCurrentItem(page.list()->topLevelItem(0));
  answer = "";
  page.dispatchCommand(1160);  // an empty result keeps the text
  EXPECT_EQ(rows(page).front(), "/c");

  // A chosen folder goes to the top, whereas a typed row goes to the end. Choosing the same folder
  // twice must leave five rows, not six.
  page.setFolderChooser([](std::string* path, QWidget*) {
    *path = "/mnt/Share";
    return true;
  });
  page.dispatchCommand(1021);
  page.dispatchCommand(1021);  // once only
  EXPECT_EQ(rows(page), (std::vector<std::string>{"/mnt/Share", "/c", "/b", "/a", "/new"}));

  page.list()->clearSelection();
  // Rows 1 and 2 are "/c" and "/b". Once both are deleted, "/a" moves up to index 1 and becomes
  // the current row.
  page.list()->topLevelItem(1)->setSelected(true);
  page.list()->topLevelItem(2)->setSelected(true);
  page.dispatchCommand(1023);
  EXPECT_EQ(rows(page), (std::vector<std::string>{"/mnt/Share", "/a", "/new"}));
  EXPECT_EQ(page.list()->currentItem()->text(0), "/a");
  page.Save();
  EXPECT_EQ(stored(), "/mnt/Share;/a;/new;");

  // A list longer than the key holds is refused, not cut.
  page.setFolderChooser([](std::string* path, QWidget*) {
    *path = "/" + std::string(600, 'x');
    return true;
  });
  page.dispatchCommand(1021);
  // Cleared after the folder is added, so that the one message below belongs to Save(). The key
  // must keep its previous list whole.
  shown().clear();
  page.Save();
  EXPECT_EQ(shown(), std::vector<u32>{0});
  EXPECT_EQ(stored(), "/mnt/Share;/a;/new;");
}

TEST_F(ClientPagesTest, ConnectedFolderRowsFromAMountTable) {
  std::vector<plat::Drive> drives = {
      {'A', plat::kDriveRemovable, "/media/floppy", "/dev/fd0", "vfat"},
      {'C', plat::kDriveFixed, "/", "/dev/sda1", "ext4"},
      {'D', plat::kDriveCdRom, "/media/cdrom", "/dev/sr0", "iso9660"},
      {'E', plat::kDriveRemote, "/mnt/docs", "//FILESRV/Docs", "cifs"},
      {'F', plat::kDriveRemovable, "/media/usb", "/dev/sdb1", "vfat"},
  };
  std::vector<ConnectedFolder> folders(16);
  // Goes in as the room in the array, 16, and comes back as the number filled, to which the vector
  // is then cut.
  u32 count = static_cast<u32>(folders.size());
  ASSERT_EQ(qn::fillConnectedFolders(drives, folders.data(), &count, 3, false), 0u);
  folders.resize(count);
  // Only two paths have a label. A label is shown with a capital first letter and the rest small,
  // so "sYSTEM" becomes "System", while a path without a label is shown as it is.
  auto rows = folderRows(folders, [](const std::string& path) {
    return path == "/" ? std::string("sYSTEM") : path == "/media/cdrom" ? "DVD" : "";
  });
  std::vector<std::pair<std::string, int>> got;
  for (const auto& r : rows) got.push_back({r.text, r.image});
  // The network mount is named by its share and server; paths keep their case.
  const std::vector<std::pair<std::string, int>> expected = {{"/media/floppy ", 17},
                                                             {"System (/)", 16},
                                                             {"Dvd (/media/cdrom)", 18},
                                                             {"Docs: 'Filesrv' ", 19},
                                                             {"/media/usb ", 17}};
  EXPECT_EQ(got, expected);

  NetFolderDlg d(rows, nullptr);
  ASSERT_TRUE(d.OnInitDialog());
  // Row 3 is the network mount. The dialog must return the share's address in its stored case,
  // "FILESRV", and not the "Filesrv" of the row's text.
  d.list()->setCurrentItem(d.list()->topLevelItem(3));
  d.dispatchCommand(1);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.path(), "\\\\FILESRV\\Docs");
  // With no row selected, OK closes nothing as accepted, so a caller never takes an empty path for
  // a choice.
  NetFolderDlg none(rows, nullptr);
  ASSERT_TRUE(none.OnInitDialog());
  none.dispatchCommand(1);
  EXPECT_EQ(none.result(), QDialog::Rejected);
}

TEST_F(ClientPagesTest, LanguageRowsOnlyForModulesThatPassTheChecks) {
  namespace fs = std::filesystem;
  const fs::path ro = fs::path(dir_) / "ro", help = fs::path(dir_) / "help";
  // QN_BIN_DIR has to be set to the folder that holds the built English module before this test
  // runs.
  const fs::path english = fs::path(std::getenv("QN_BIN_DIR")) / "QnLangEn.so";
  // Both folders get the same module, so the file mode set next is the only thing that can keep
  // the one in "de" off the list.
  for (const char* folder : {"en", "de"}) {
    fs::create_directories(ro / folder);
    fs::copy_file(english, ro / folder / "QnLangEn.so", fs::copy_options::overwrite_existing);
  }
  fs::permissions(ro / "en" / "QnLangEn.so", fs::perms(0644));
  fs::permissions(ro / "de" / "QnLangEn.so", fs::perms(0666));  // anyone may change it: unsafe
  fs::create_directories(help);
  std::ofstream(help / "toc.htm") << "<html></html>";
  qnscfgWriteProfileString("Common", "LangFolder0405", "cs");  // no module there
  qnscfgWriteProfileString("Common", "LangFolder0407", "de");
  qnscfgWriteProfileString("Common", "LangFolder0409", "en");
  qnscfgWriteProfileString("Common", "HelpURL0409", ("file://" + help.string() + "/").c_str());
  ::setenv("Quarn32_ROPath", ro.c_str(), 1);
  // The folders are held for the whole process, so each change of the variable has to be followed
  // by a reload.
  qn::reloadProcessFolders();
  // The test saves another language for real. The old one is kept to be put back at the end and to
  // know whether the first save is a change.
  const u32 before = sclGetLanguage();
  {
    LanguagePage page(nullptr, &config_, nullptr);
    ASSERT_TRUE(page.createPage());
    ASSERT_EQ(page.list()->topLevelItemCount(), 1);
    QTreeWidgetItem* row = page.list()->topLevelItem(0);
    EXPECT_EQ(row->text(0), "English");
    EXPECT_EQ(row->text(1).toStdString(), chain_.string(7627));
    // 1033 is 0x0409, the same number that ends the key names LangFolder0409 and HelpURL0409.
    EXPECT_EQ(row->data(0, Qt::UserRole).toUInt(), 1033u);
    page.list()->setCurrentItem(row);
    EXPECT_EQ(page.chosen(), 1033u);
    EXPECT_FALSE(row->icon(0).isNull());
    EXPECT_EQ(page.Save(), before != 1033);
    EXPECT_EQ(sclGetLanguage(), 1033u);
    screenshot(page, "progsetup_10003_language");
  }
  // The address is still set but its contents page is gone, so the row changes from text 7627 to
  // 7628. The language was already saved as 1033, so this save reports no change.
  fs::remove(help / "toc.htm");
  {
    LanguagePage page(nullptr, &config_, nullptr);
    ASSERT_TRUE(page.createPage());
    ASSERT_EQ(page.list()->topLevelItemCount(), 1);
    EXPECT_EQ(page.list()->topLevelItem(0)->text(1).toStdString(), chain_.string(7628));
    EXPECT_FALSE(page.Save());
  }
  // No address: the help window shows the pages installed with the programs, and so does the row.
  qnscfgWriteProfileString("Common", "HelpURL0409", "");
  // Puts a contents page in the help folder beside the modules, which is where the row must look
  // once the address is empty.
  fs::create_directories(ro / "help");
  std::ofstream(ro / "help" / "toc.htm") << "<html></html>";
  {
    LanguagePage page(nullptr, &config_, nullptr);
    ASSERT_TRUE(page.createPage());
    ASSERT_EQ(page.list()->topLevelItemCount(), 1);
    EXPECT_EQ(page.list()->topLevelItem(0)->text(1).toStdString(), chain_.string(7627));
  }
  // No folder of their own: the three locales share the one module, listed once as English.
  for (const char* key : {"LangFolder0405", "LangFolder0407", "LangFolder0409"})
    qnscfgWriteProfileString("Common", key, "");
  // With empty folder keys the module is looked for directly in the programs' folder, so it has to
  // be copied there.
  fs::copy_file(english, ro / "QnLangEn.so", fs::copy_options::overwrite_existing);
  {
    LanguagePage page(nullptr, &config_, nullptr);
    ASSERT_TRUE(page.createPage());
    ASSERT_EQ(page.list()->topLevelItemCount(), 1);
    EXPECT_EQ(page.list()->topLevelItem(0)->data(0, Qt::UserRole).toUInt(), 1033u);
  }
  // Puts the language and the folders back, since both outlast this test and would affect those
  // that run after it.
  sclSaveLocale(before);
  ::unsetenv("Quarn32_ROPath");
  qn::reloadProcessFolders();
}

}  // namespace
}  // namespace progsetup
