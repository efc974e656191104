// The server computer's settings pages offscreen: record bits and numbers under their masks,
// settings file keys through the settings object (also a copy's callbacks), the exclusion and
// network access lists, the shared update location, the alert list without its password.
#include "ui/progsetup/server_pages.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>
#include <map>

#include "core/ini.h"
#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "platform/ui/menus.h"
#include "platform/win/named_object.h"
#include "platform/win/wait.h"
#include "platform/win/win_error.h"
#include "ui/common/alert_tree.h"
#include "ui/progsetup/tests/settings_texts_fixture.h"
#include "ui/progsetup/update_source.h"

namespace progsetup {
namespace {

// Reads the settings file directly, past the page and its settings object, so a test sees what was
// really written. A missing key and an empty value both come back as an empty string.
std::string ini(const char* section, const char* key) {
  char buf[1024] = {};
  qnscfgGetProfileString(section, key, "", buf, sizeof buf);
  return buf;
}

class ServerPagesTest : public SettingsTextsTest {
 protected:
  // The page has no server and no parent, and it works on config_. Its controls are filled while
  // it is created, so a test stores its values first and opens a new page to see later ones.
  template <class Page>
  std::unique_ptr<Page> open() {
    auto page = std::make_unique<Page>(nullptr, &config_, nullptr);
    EXPECT_TRUE(page->createPage());
    return page;
  }
  // Works for check boxes and radio buttons alike. Qt also reports a partially checked box as
  // checked, so this cannot tell undecided from on.
  static bool on(ConfigPage& p, u32 id) { return p.control<QAbstractButton>(id)->isChecked(); }
  // setChecked() does not emit clicked(). Where a page must react to a click, the tests call
  // click() instead.
  static void set(ConfigPage& p, u32 id, bool value) {
    p.control<QAbstractButton>(id)->setChecked(value);
  }
  // Column 0 of the top-level items in list order, so comparisons also check the order.
  static std::vector<std::string> rows(QTreeWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      out.push_back(list->topLevelItem(i)->text(0).toStdString());
    return out;
  }
  // Each test gets a new fixture and so a fresh object. As a member it outlives the pages, which
  // are locals of the test bodies and keep its address.
  CConfigInfo config_;
};

TEST_F(ServerPagesTest, ServerPageBitsNumbersAndTrayKey) {
  // The 0xF0 bits belong to none of the controls used here and must survive saving. Bit 0x2 is box
  // 1116, and bit 0x8 of the flags word is button 1113.
  config_.SetDWord(kServerWord, 0xF0 | 0x2);
  config_.SetDWord(kServerFlagsWord, 0xF0 | 0x8);
  config_.SetDWord(kServerCountWord, 12);
  config_.SetDWord(kServerSizeWord, 123456);  // longer than the mask's five digits
  qnscfgWriteProfileString("Server", "ServerInTray", "1");
  auto page = open<ServerPage>();
  saveScreenshot(*page, "progsetup_10009_server");
  EXPECT_EQ(page->helpId(), 8200u);
  EXPECT_FALSE(on(*page, 1005));
  EXPECT_TRUE(on(*page, 1116));
  EXPECT_FALSE(on(*page, 1114));
  EXPECT_TRUE(on(*page, 1113));
  EXPECT_TRUE(on(*page, 1118));
  EXPECT_EQ(page->text(1117), "12");
  EXPECT_NE(page->text(1122).find("123456"), std::string::npos);
  EXPECT_NE(page->text(1122).find("kB"), std::string::npos);
  screenshot(*page, "progsetup_10009_server");

  EXPECT_FALSE(page->Save());  // nothing changed; the tray key is written anyway
  // Text longer than the mask must not be cut on the way back: 123456 stays 123456 and does not
  // become a five-digit number.
  EXPECT_EQ(config_.GetDWord(kServerSizeWord), 123456u);
  set(*page, 1118, false);
  EXPECT_FALSE(page->Save());  // the key does not count as a change
  EXPECT_EQ(ini("Server", "ServerInTray"), "0");

  set(*page, 1005, true);
  set(*page, 1113, false);
  set(*page, 1114, true);
  page->setText(1117, "40");
  // In the first word 1005 adds bit 0x1 to the 0x2 already there, giving 0xF3. In the flags word
  // 1113 takes 0x8 away and 1114 adds 0x1, giving 0xF1.
  EXPECT_TRUE(page->Save());
  EXPECT_EQ(config_.GetDWord(kServerWord), 0xF0u | 0x3);
  EXPECT_EQ(config_.GetDWord(kServerFlagsWord), 0xF0u | 0x1);
  EXPECT_EQ(config_.GetDWord(kServerCountWord), 40u);

  page->MakeThreeState();
  EXPECT_TRUE(page->control<QCheckBox>(1118)->isTristate());
  page->control<QCheckBox>(1005)->setCheckState(Qt::PartiallyChecked);  // undecided is not on
  // Bit 0x1 was set by the save before, so storing undecided as off is a change and Save() returns
  // true.
  EXPECT_TRUE(page->Save());
  EXPECT_EQ(config_.GetDWord(kServerWord) & 0x1, 0u);
}

TEST_F(ServerPagesTest, VirusWarningTextBitsAndClearingTheNotice) {
  // Bit 0x4 is held by the hidden box 1005 and bit 0x100 by no control tested here. Both must
  // still be there after saving.
  config_.SetDWord(kServerFlagsWord, 0x4 | 0x100);
  config_.SetString(ConfigText::kWarningText, "Call the admin");
  qnscfgWriteProfileString("Virus", "VirusName", "EICAR");
  qnscfgWriteProfileString("Virus", "VirusFile", "/tmp/x");
  // The test holds the event itself before the button is pressed, so the page's signal has
  // something to reach and can be checked with a wait of 0, which does not block.
  auto event = plat::NamedEvent::create("Quarn32_Warn_Window", true, false);
  ASSERT_TRUE(event);
  auto page = open<VirusWarningPage>();
  EXPECT_FALSE(on(*page, 1004));
  EXPECT_TRUE(on(*page, 1005));
  EXPECT_TRUE(page->control(1005)->isHidden());
  EXPECT_EQ(page->text(1084), "Call the admin");
  EXPECT_TRUE(page->control(1149)->isEnabled());

  page->dispatchCommand(1149);
  EXPECT_EQ(ini("Virus", "VirusName"), "");
  EXPECT_EQ(ini("Virus", "VirusFile"), "");
  EXPECT_EQ(event->wait(0), plat::kWaitObject0);
  EXPECT_FALSE(page->control(1149)->isEnabled());

  // Clearing the notice changed the settings file but not the record, so there is nothing to
  // report.
  EXPECT_FALSE(page->Save());
  set(*page, 1004, true);
  page->setText(1084, std::string(300, 'w'));
  EXPECT_TRUE(page->Save());
  // Box 1004 adds 0x2 to the stored 0x104, which gives 0x106.
  EXPECT_EQ(config_.GetDWord(kServerFlagsWord), 0x2u | 0x4 | 0x100);
  // Of the 300 characters typed, 259 are kept; a longer text is cut, not refused.
  EXPECT_EQ(config_.GetString(ConfigText::kWarningText), std::string(259, 'w'));
}

TEST_F(ServerPagesTest, AlertsListKeepsNoPasswordAndReportsChanges) {
  // Empties the stored password first, so the one loaded further down can only have come from
  // Save().
  ASSERT_EQ(qn::shared::saveCredential(kAlertPasswordName, ""), 0u);
  // The list mixes the awkward cases: lower-case prefixes, PC1 twice, a PASS entry without a
  // carriage return, and one with it. In the last kind the password stands before the return and
  // the name shown beside Internet after it.
  config_.SetList(ConfigText::kAlertRecipients,
                  {"smtp:a@b.c", "PC1", "PASS:nocr", "raw:r", "PASS:secret\rOutlook", "PC1"});
  auto page = open<ServerAlertsPage>();
  qnui::AlertTree* alerts = page->alerts();
  ASSERT_TRUE(alerts);
  EXPECT_EQ(page->helpId(), 8204u);
  EXPECT_EQ(alerts->root(qnui::AlertTree::kInternet)->text(0).toStdString(), "Internet (Outlook)");
  EXPECT_EQ(alerts->root(qnui::AlertTree::kInternet)->childCount(), 1);  // lower-case prefix
  // PC1 stands twice in the stored list but makes a single item.
  EXPECT_EQ(alerts->root(qnui::AlertTree::kInternal)->childCount(), 1);
  EXPECT_EQ(alerts->password(), "secret");
  screenshot(*page, "progsetup_10015_alerts");

  EXPECT_TRUE(page->Save());  // the coded password leaves the list
  // Saving writes a normal form: internal names first, then SMTP and RAW with upper-case prefixes,
  // then the PASS entry with its password part emptied and the name kept.
  EXPECT_EQ(config_.GetList(ConfigText::kAlertRecipients),
            (std::vector<std::string>{"PC1", "SMTP:a@b.c", "RAW:r", "PASS:\rOutlook"}));
  std::string stored;
  EXPECT_EQ(qn::shared::loadCredential(kAlertPasswordName, stored), 0u);
  EXPECT_EQ(stored, "secret");
  // The stored list is now in the form the page writes, so a second save finds no difference.
  EXPECT_FALSE(page->Save());

  // A list past the record's limit is refused whole.
  alerts->tree()->setCurrentItem(alerts->root(qnui::AlertTree::kRaw)->child(0));
  // Forty names of just over 1000 characters make about 40,000 in all. The number at the end keeps
  // them distinct, since the letters repeat after 26.
  for (int i = 0; i < 40; ++i)
    new QTreeWidgetItem(alerts->root(qnui::AlertTree::kRaw),
                        {QString(1000, QChar('a' + i % 26)) + QString::number(i)});
  shown().clear();
  EXPECT_FALSE(page->Save());
  EXPECT_EQ(shown().size(), 1u);
  // The four entries from the earlier save are still there: nothing of the refused list was
  // stored, not even a part that would have fitted.
  EXPECT_EQ(config_.GetList(ConfigText::kAlertRecipients).size(), 4u);
}

TEST_F(ServerPagesTest, ExclusionsAreasPathsMenuAndLimits) {
  // The digits are hexadecimal. 0x2048 is 0x2000, 0x40 and 0x8, one bit for each of the three area
  // rows expected below.
  qnscfgWriteProfileString("Client", "FlagsExclude", "00002048");
  // The empty part between the two semicolons gives no row, and the capital in /Var/b has to
  // survive.
  qnscfgWriteProfileString("Client", "Exclude", "/tmp/a;;/Var/b;");
  auto page = open<ExclusionsPage>();
  QTreeWidget* list = page->list();
  EXPECT_EQ(rows(list), (std::vector<std::string>{chain_.string(41803), chain_.string(41806),
                                                  chain_.string(41809), "/tmp/a", "/Var/b"}));
  // The menu: the six drive kinds and the greyed subfolder switch; present kinds are checked.
  std::unique_ptr<QMenu> menu(page->makeMenu());
  std::vector<u32> ids;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    ids.push_back(plat::ui::commandId(a));
    if (ids.back() == 32808) EXPECT_FALSE(a->isEnabled());
    if (ids.back() == 32840) EXPECT_TRUE(a->isChecked());
    if (ids.back() == 32841) EXPECT_FALSE(a->isChecked());
  }
  EXPECT_EQ(ids, (std::vector<u32>{32838, 32841, 32843, 32840, 32839, 32837, 32808}));

  page->menuCommand(32841);  // all drives: after the last path
  EXPECT_EQ(rows(list).back(), chain_.string(41807));
  page->menuCommand(32841);  // twice: gone again
  // Three areas and two paths, as before the two toggles.
  EXPECT_EQ(rows(list).size(), 5u);
  page->menuCommand(32840);  // remote drives off

  // Stands in for the file dialog. The path that is too long sits in the middle, to show what
  // happens to those on either side of it.
  page->setFileChooser([](QWidget*) {
    return std::vector<std::string>{"/srv/c", std::string(300, 'x'), "/srv/d"};
  });
  shown().clear();
  page->dispatchCommand(1206);  // the long path is refused and ends the adding
  EXPECT_EQ(shown().size(), 1u);
  // /srv/c came before the refused path and stays; /srv/d came after it and is not added.
  EXPECT_EQ(rows(list).back(), "/srv/c");

  // These values live in the settings file and not in the record, so Save() writes them and still
  // returns false.
  EXPECT_FALSE(page->Save());
  EXPECT_EQ(ini("Client", "Exclude"), "/tmp/a;/Var/b;/srv/c;");  // kept as typed
  // Switching remote drives off cleared bit 0x40, so 0x2048 became 0x2008. The two toggles of all
  // drives cancelled out.
  EXPECT_EQ(ini("Client", "FlagsExclude"), "00002008");
}

TEST_F(ServerPagesTest, NetworkAccessEntriesKindsAndMask) {
  // Entries lie in numbered keys under three prefixes, each with its own count. The second entry
  // here is empty, so it makes no row and the count saved later is 1.
  qnscfgWriteProfileString("Server", "SubnetMaskCount", "2");
  qnscfgWriteProfileString("Server", "SubnetMask0", "10.1");
  qnscfgWriteProfileString("Server", "SubnetMask1", "");
  qnscfgWriteProfileString("Server", "SubnetMaskOutCount", "1");
  qnscfgWriteProfileString("Server", "SubnetMaskOut0", "192.168.1.7");
  qnscfgWriteProfileString("Server", "SubnetMaskIn4", "1.1.1.1");  // past its count: left alone
  qnscfgWriteProfileString("Server", "SubnetMask", "0.0.0.0");
  auto page = open<NetworkAccessPage>();
  EXPECT_EQ(rows(page->list()), (std::vector<std::string>{"10.1", "192.168.1.7"}));
  EXPECT_EQ(page->text(1282), "255.255.255.255");

  // The dialog shows a two-part entry with its last parts 0, and refuses a part above 255.
  IpAddressDlg dlg({"10.1", 2}, nullptr);
  ASSERT_TRUE(dlg.setUp());
  EXPECT_EQ(dlg.text(1251), "10.1.0.0");
  EXPECT_TRUE(dlg.control<QAbstractButton>(1398)->isChecked());
  dlg.setText(1251, "10.1.300.4");
  shown().clear();
  // Command 1 is OK. With 300 as a part it shows one message and the dialog remains usable, so the
  // corrected text can be confirmed below.
  dlg.dispatchCommand(1);
  EXPECT_EQ(shown().size(), 1u);
  dlg.setText(1251, "10.1.30.4");
  dlg.control<QAbstractButton>(1397)->setChecked(true);
  dlg.dispatchCommand(1);
  EXPECT_EQ(dlg.entry().address, "10.1.30.4");
  // Button 1397 stands for kind 1, the kind that is saved under SubnetMaskIn further down.
  EXPECT_EQ(dlg.entry().kind, 1);

  AccessEntry next{"172.16.0.1", 1};
  page->setEntryEditor([&](AccessEntry* e, QWidget*) {
    *e = next;
    return true;
  });
  page->dispatchCommand(2000);
  // Editing works on the current item, here 10.1, which turns into 10.2.0.0.
  page->list()->setCurrentItem(page->list()->topLevelItem(0));
  next = {"10.2.0.0", 0};
  page->dispatchCommand(1160);
  page->list()->clearSelection();
  page->list()->topLevelItem(1)->setSelected(true);
  page->dispatchCommand(1249);
  EXPECT_EQ(rows(page->list()), (std::vector<std::string>{"10.2.0.0", "172.16.0.1"}));

  page->setText(1282, "0.0.0.0");
  EXPECT_FALSE(page->Save());
  // Entries are numbered afresh within their own prefix: the kind 0 entry becomes SubnetMask0 and
  // the kind 1 entry SubnetMaskIn0.
  EXPECT_EQ(ini("Server", "SubnetMask0"), "10.2.0.0");
  EXPECT_EQ(ini("Server", "SubnetMaskCount"), "1");
  EXPECT_EQ(ini("Server", "SubnetMaskIn0"), "172.16.0.1");
  EXPECT_EQ(ini("Server", "SubnetMaskInCount"), "1");
  // The only entry of this prefix was removed, so its count must be written as 0; a count of 1
  // would bring the entry back at the next reading.
  EXPECT_EQ(ini("Server", "SubnetMaskOutCount"), "0");
  EXPECT_EQ(ini("Server", "SubnetMaskIn4"), "1.1.1.1");
  EXPECT_EQ(ini("Server", "SubnetMask"), "255.255.255.255");
}

// Gives the update sections a common folder, with each section's own file name added, so that the
// page can find one shared location. CheckManual is 1 in the first section and 0 in the others on
// purpose, to have one setting that differs. A null base leaves the addresses empty.
void writeSections(const char* base, const char* interval) {
  for (int i = 0; i < kUpdateSections; ++i) {
    const std::string address = base ? std::string(base) + kUpdateFiles[i] : "";
    qnscfgWriteProfileString(kUpdateSectionNames[i], "Address", address.c_str());
    qnscfgWriteProfileString(kUpdateSectionNames[i], "Interval", interval);
    qnscfgWriteProfileString(kUpdateSectionNames[i], "Check", "1");
    qnscfgWriteProfileString(kUpdateSectionNames[i], "CheckManual", i == 0 ? "1" : "0");
  }
}

TEST_F(ServerPagesTest, UpdatesSharedLocationAndDifferingPlaces) {
  // Allowing the internet makes the scheme list four entries long; without it, further down, there
  // are two.
  qnscfgWriteProfileString("Server", "UpdateUseInternet", "1");
  writeSections("http://upd.example/q/", "60");
  auto page = open<UpdatesPage>();
  auto* combo = page->control<QComboBox>(1339);
  EXPECT_EQ(combo->count(), 4);
  EXPECT_EQ(combo->currentText().toStdString(), "http://");
  EXPECT_EQ(page->text(1285), "upd.example/q/");
  EXPECT_TRUE(page->control<QAbstractButton>(1328)->isChecked());
  EXPECT_FALSE(page->control(1330)->isEnabled());  // CheckManual differs
  EXPECT_EQ(page->text(1311), "60");
  EXPECT_FALSE(page->control(1006)->isEnabled());  // no server connection
  screenshot(*page, "progsetup_10013_updates");

  int refreshed = 0;
  // Counts the calls, to show that saving without a server does not ask for a refresh.
  page->refresh = [&](void*) { return static_cast<u32>(++refreshed); };
  combo->setCurrentIndex(0);
  page->setText(1285, "/srv/updates");
  page->setText(1311, "15");
  EXPECT_FALSE(page->Save());
  EXPECT_EQ(ini("FileUpdate", "Address"), "file:///srv/updates/sp32.tmd");
  EXPECT_EQ(ini("SecurityUpdate", "Address"), "file:///srv/updates/orx32s.dat");
  EXPECT_EQ(ini("TaskUpdate", "Interval"), "15");
  EXPECT_EQ(ini("QnsUpdate", "CheckManual"), "0");  // disabled: kept per section
  EXPECT_EQ(refreshed, 0);                          // nobody to ask without a server

  // Places that differ: the location is disabled and saving keeps every address.
  qnscfgWriteProfileString("QnsUpdate", "Address", "ftp://elsewhere/qdf30.tmd");
  qnscfgWriteProfileString("Server", "UpdateUseInternet", "0");
  // A new page is needed to pick up the keys changed above.
  page = open<UpdatesPage>();
  EXPECT_EQ(page->control<QComboBox>(1339)->count(), 2);
  EXPECT_FALSE(page->control(1285)->isEnabled());
  EXPECT_EQ(page->text(1285), "");
  // The result is not checked here; what counts is that the disabled, empty location does not
  // overwrite the addresses.
  page->Save();
  EXPECT_EQ(ini("QnsUpdate", "Address"), "ftp://elsewhere/qdf30.tmd");
  EXPECT_EQ(ini("FileUpdate", "Address"), "file:///srv/updates/sp32.tmd");

  // The source dialog's changes show when it ends with OK.
  page->setSourceEditor([](UpdateSections* s, bool internet, QWidget*) {
    EXPECT_FALSE(internet);
    for (int i = 0; i < kUpdateSections; ++i)
      (*s)[i].address = std::string("/u/") + kUpdateFiles[i];
    return true;
  });
  page->dispatchCommand(1005);
  // The sections share the folder /u/ again, so the location can be edited. The address has no
  // scheme, so the list shows an empty text and the whole folder is in the edit.
  EXPECT_TRUE(page->control(1285)->isEnabled());
  EXPECT_EQ(page->control<QComboBox>(1339)->currentText().toStdString(), "");
  EXPECT_EQ(page->text(1285), "/u/");
}

TEST_F(ServerPagesTest, UpdateSourceDialogEditsEachTypeAndThePageShowsIt) {
  writeSections("http://h/", "30");
  qnscfgWriteProfileString("Server", "UpdateUseInternet", "0");
  // One section with another interval is enough to disable the common interval field.
  qnscfgWriteProfileString("SecurityUpdate", "Interval", "45");
  auto page = open<UpdatesPage>();
  EXPECT_FALSE(page->control(1311)->isEnabled());  // the intervals differ
  page->setSourceEditor([](UpdateSections* sections, bool internet, QWidget*) {
    UpdateSourceDlg d(*sections, internet, nullptr);
    EXPECT_TRUE(d.OnInitDialog());
    EXPECT_TRUE(d.control(1178)->isHidden());
    auto* combo = d.control<QComboBox>(1339);
    EXPECT_EQ(combo->count(), 2);                  // no internet schemes
    EXPECT_EQ(d.text(1344), "http://h/sp32.tmd");  // so the whole address stays in the edit
    // Button 1242 follows the scheme: off for an http address, on once the first list entry is
    // chosen.
    EXPECT_FALSE(d.control(1242)->isEnabled());
    combo->setCurrentIndex(0);
    EXPECT_TRUE(d.control(1242)->isEnabled());
    d.setText(1344, "/srv/u/sp32.tmd");
    d.setText(1345, "99");
    d.control<QAbstractButton>(1343)->setChecked(true);
    // Switching types must store the edits of the type being left before the fields are refilled;
    // otherwise the address and 99 would be missing on the way back.
    d.control<QAbstractButton>(1334)->click();  // Security: Files is kept first
    EXPECT_EQ(d.shown(), kSecurityUpdate);
    EXPECT_EQ(d.text(1345), "45");
    d.setText(1344, "/srv/u/orx32s.dat");
    d.control<QAbstractButton>(1330)->click();
    EXPECT_EQ(d.text(1344), "/srv/u/sp32.tmd");
    EXPECT_EQ(d.text(1345), "99");
    // Back to Security, so that OK is pressed while a type with a changed address is shown and has
    // to store that one too.
    d.control<QAbstractButton>(1334)->click();
    d.dispatchCommand(1);
    *sections = d.sections();
    return true;
  });
  page->dispatchCommand(1005);
  const UpdateSections& s = page->sections();
  EXPECT_EQ(s[0].address, "file:///srv/u/sp32.tmd");
  EXPECT_EQ(s[0].interval, 99);
  EXPECT_EQ(s[0].checkManual, 1);
  EXPECT_EQ(s[kSecurityUpdate].address, "/srv/u/orx32s.dat");  // its scheme entry was empty
  // A type that was not opened in the dialog keeps its address.
  EXPECT_EQ(s[1].address, "http://h/qdf30.tmd");
  EXPECT_FALSE(page->control(1285)->isEnabled());  // the places differ now
  // Addresses and intervals differ between the sections, so the common fields are disabled and
  // each section's own values are written.
  page->Save();
  EXPECT_EQ(ini("SecurityUpdate", "Address"), "/srv/u/orx32s.dat");
  EXPECT_EQ(ini("FileUpdate", "Interval"), "99");
}

TEST_F(ServerPagesTest, ProxyWritesOnlyWhatChanged) {
  qnscfgWriteProfileString("Client", "Proxy", "proxy.lan");
  qnscfgWriteProfileString("Client", "ProxyPort", "3128");
  auto page = open<ProxyPage>();
  EXPECT_EQ(page->text(1285), "proxy.lan");
  // Changes the key behind the open page. The page still shows proxy.lan as it was loaded, so it
  // sees no edit there and must leave the new value alone.
  qnscfgWriteProfileString("Client", "Proxy", "changed elsewhere");
  page->setText(1286, "8080");
  EXPECT_FALSE(page->Save());
  EXPECT_EQ(ini("Client", "Proxy"), "changed elsewhere");
  EXPECT_EQ(ini("Client", "ProxyPort"), "8080");
}

TEST_F(ServerPagesTest, PrefixedTexts) {
  struct Case {
    std::string stored;
    bool present, on;
    std::string text;
  };
  // A plus sign means on and a minus sign off. Text without a sign counts as off and is kept
  // whole, a lone plus is on with empty text, and an empty string means nothing is stored.
  for (const Case& c : {Case{"", false, false, ""}, Case{"+abc", true, true, "abc"},
                        Case{"-abc", true, false, "abc"}, Case{"abc", true, false, "abc"},
                        Case{"+", true, true, ""}}) {
    const PrefixedText t = readPrefixed(c.stored);
    EXPECT_EQ(t.present, c.present) << c.stored;
    EXPECT_EQ(t.on, c.on) << c.stored;
    EXPECT_EQ(t.text, c.text) << c.stored;
  }
  // Empty text is written without a sign, so the on state is not kept for it: a lone plus would
  // come back as an empty string.
  EXPECT_EQ(writePrefixed(true, ""), "");
  EXPECT_EQ(writePrefixed(false, "x"), "-x");

  config_.SetString(ConfigText::kPrefixedText1, "+first");
  config_.SetString(ConfigText::kPrefixedText2, "");
  auto page = open<PrefixedTextsPage>();
  EXPECT_TRUE(on(*page, 1010));
  EXPECT_EQ(page->text(1009), "first");
  // Reading +first and writing it back gives the same text, so an untouched page reports no
  // change.
  EXPECT_FALSE(page->Save());
  set(*page, 1010, false);
  page->setText(1011, "second");
  set(*page, 1012, true);
  EXPECT_TRUE(page->Save());
  EXPECT_EQ(config_.GetString(ConfigText::kPrefixedText1), "-first");
  EXPECT_EQ(config_.GetString(ConfigText::kPrefixedText2), "+second");
}

// A settings copy reaches its settings file only through its callbacks.
std::map<std::string, std::string>& remoteFile() {
  // The callbacks are plain functions with no state of their own, so they share this map. Its keys
  // join section and key, as in Client/Exclude.
  static std::map<std::string, std::string> file;
  return file;
}
// Plays the server's side of a read: 0 is success, and 122 means that the value with its closing
// zero does not fit in size. A value of three characters needs a size of 4. A missing key gives
// def, which therefore must not be null.
u32 remoteRead(void* server, const char* section, const char* key, char* out, u32 size,
               const char* def, const char* file) {
  // The 7 is only a marker that shows the handle is passed through unchanged; it is not
  // dereferenced here.
  EXPECT_EQ(server, reinterpret_cast<void*>(7));
  EXPECT_STREQ(file, "Quarn32.ini");
  auto it = remoteFile().find(std::string(section) + "/" + key);
  const std::string value = it == remoteFile().end() ? def : it->second;
  if (value.size() + 1 > size) return 122;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return 0;
}
// A null value is stored as an empty entry, so the key stays in the map.
u32 remoteWrite(void*, const char* section, const char* key, const char* value, const char*) {
  remoteFile()[std::string(section) + "/" + key] = value ? value : "";
  return 0;
}

TEST_F(ServerPagesTest, ACopyReadsAndWritesThroughItsCallbacks) {
  remoteFile() = {{"Client/Exclude", "/remote;"}, {"Client/FlagsExclude", "0"}};
  // The local file holds a different path under the same key, so the rows show which of the two
  // was read.
  qnscfgWriteProfileString("Client", "Exclude", "/local;");
  CConfigInfo copy(reinterpret_cast<void*>(7), remoteRead, remoteWrite);
  EXPECT_EQ(copy.server(), reinterpret_cast<void*>(7));
  ExclusionsPage page(copy.server(), &copy, nullptr);
  ASSERT_TRUE(page.createPage());
  EXPECT_EQ(rows(page.list()), std::vector<std::string>{"/remote"});
  // What travels in one message is the limit of a copy's values.
  page.setFileChooser([](QWidget*) { return std::vector<std::string>(30, std::string(20, 'p')); });
  // All thirty paths with their semicolons would take 30 * 21 = 630 characters, more than the 300
  // that are refused further down.
  page.dispatchCommand(1206);
  EXPECT_EQ(page.Save(), false);
  EXPECT_LT(remoteFile()["Client/Exclude"].size(), copy.ProfileValueLimit());
  // Saving a copy must not touch this computer's own file.
  EXPECT_EQ(ini("Client", "Exclude"), "/local;");
  // A value that is too long is refused with an error before the write callback stores anything,
  // as the missing map entry shows.
  EXPECT_EQ(copy.WriteProfile("Client", "Big", std::string(300, 'b').c_str()),
            plat::kErrInvalidParameter);
  EXPECT_EQ(remoteFile().count("Client/Big"), 0u);
}

}  // namespace
}  // namespace progsetup
