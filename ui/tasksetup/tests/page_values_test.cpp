/*
 * Checks the conversions between stored task values and what the pages show: scan areas,
 * exceptions, alerts, archives, report, run options and priority. The functions are called
 * directly, with no host or dialog. Most tests read a stored value, change the result and write it
 * back over the old words. Those words are preset with bits the page does not own, so the
 * expectations show both what changes and what has to survive the trip.
 */
#include "ui/tasksetup/page_values.h"

#include <gtest/gtest.h>

#include <map>

namespace tasksetup {
namespace {

using Strings = std::vector<std::string>;

TEST(PageValues, AreasReadInChoiceOrderThenEntries) {
  const Strings stored = {"/srv/data+", "/srv/one-", "/etc/passwd_", "/gone", "",
                          "*EXCH\\+--\\"};
  // Bits out of table order; 0x100 (memory) and 0x20000000 (no built-in exclusions) too.
  const u32 flags = 0x20000000 | 0x2000 | 0x100 | 0x10 | 0x1;
  // Choice bits come first, in the table's order and with 0x100 behind 0x2000, then the stored
  // entries in theirs. The empty entry gives no item, and neither does 0x20000000.
  AreaList list = readAreas(flags, stored, kPackMapi | kPackExchange, true);
  const std::vector<u32> data = {0x1,           0x10,          0x2000,
                                 0x100,         kItemFolderAll, kItemFolderOnly,
                                 kItemFileData, kItemUnknownData, kItemSpecial | kItemPath | 0};
  ASSERT_EQ(list.items.size(), data.size());
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(list.items[i].data, data[i]) << i;
  // The closing mark is cut from the text and becomes the kind: "+" for a whole folder, "-" for
  // the folder only, "_" for a file. No mark means unknown.
  EXPECT_EQ(list.items[4].text, "/srv/data");
  EXPECT_EQ(list.items[6].text, "/etc/passwd");
  EXPECT_EQ(list.items[7].text, "/gone");
  EXPECT_TRUE(list.hidden.empty());

  // Back: the other FlagsArea bits stay, the choice bits follow the list.
  list.items.erase(list.items.begin());  // diskette off
  u32 out = flags | 0x80000;
  Strings entries;
  writeAreas(list, &out, &entries);
  // Only 0x1 goes, because its item was erased; 0x80000 and 0x20000000 are no choices of this list
  // and stay.
  EXPECT_EQ(out, (flags | 0x80000) & ~0x1u);
  EXPECT_EQ(entries, (Strings{"/srv/data+", "/srv/one-", "/etc/passwd_", "/gone",
                              "*EXCH\\+--\\"}));
}

TEST(PageValues, AreasOfPacksThatAreOffAreKeptHidden) {
  const Strings stored = {"*EXCH\\+--\\", "/srv+", "*MAPI\\P\\F\\", "*MEM"};
  // Without the packs and without memory: nothing of theirs is shown, all of it is written back.
  AreaList list = readAreas(0x100 | 0x2, stored, 0, false);
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].data, 0x2u);
  EXPECT_EQ(list.items[1].text, "/srv");
  // Emptying the visible list removes 0x2 and "/srv+" on the way back. The memory bit 0x100 stays
  // because memory was not offered, so its absence from the list says nothing.
  list.items.clear();
  u32 flags = 0x100 | 0x2;
  Strings entries;
  writeAreas(list, &flags, &entries);
  EXPECT_EQ(flags, 0x100u);
  EXPECT_EQ(entries, (Strings{"*EXCH\\+--\\", "*MAPI\\P\\F\\", "*MEM"}));

  // A mail profile's mailbox stays hidden whatever the packs: it cannot be reached here.
  for (u32 packs : {kPackExchange, kPackMapi | kPackExchange}) {
    list = readAreas(0, stored, packs, false);
    // With the Exchange pack on, the mailbox entry moves from hidden to specials, where it can be
    // edited.
    EXPECT_EQ(list.specials, Strings{"*EXCH\\+--\\"});
    EXPECT_EQ(list.hidden, (Strings{"*MAPI\\P\\F\\", "*MEM"}));
  }
}

TEST(PageValues, SpecialAreasParseAndFormat) {
  struct Case {
    const char* text;
    bool exchange;
    u32 flags;
    const char* a;  // profile or mailbox
    const char* b;  // folder
    const char* formatted;
  };
  // The three signs are bits 1, 2 and 4 from left to right, so "--+" is 4 and "+++" is 7; with the
  // third on, a mailbox name follows. The prefix is matched in either case, and a missing last
  // backslash is added when formatting. Everything behind the profile is the folder, inner
  // backslashes included.
  const Case cases[] = {
      {"*EXCH\\+--\\", true, 1, "", "", "*EXCH\\+--\\"},
      {"*EXCH\\-+-\\", true, 2, "", "", "*EXCH\\-+-\\"},
      {"*exch\\--+\\Boss\\", true, 4, "Boss", "", "*EXCH\\--+\\Boss\\"},
      {"*EXCH\\+++\\Boss", true, 7, "Boss", "", "*EXCH\\+++\\Boss\\"},
      {"*MAPI\\Outlook\\Inbox\\", false, 0, "Outlook", "Inbox", "*MAPI\\Outlook\\Inbox\\"},
      {"*MAPI\\Outlook\\In\\Sub", false, 0, "Outlook", "In\\Sub", "*MAPI\\Outlook\\In\\Sub\\"},
  };
  for (const Case& c : cases) {
    SpecialArea area;
    ASSERT_TRUE(parseSpecialArea(c.text, &area)) << c.text;
    EXPECT_EQ(area.exchange, c.exchange) << c.text;
    EXPECT_EQ(area.flags, c.flags) << c.text;
    EXPECT_EQ(c.exchange ? area.mailbox : area.profile, c.a) << c.text;
    EXPECT_EQ(area.folder, c.b) << c.text;
    EXPECT_EQ(formatSpecialArea(area), c.formatted) << c.text;
  }
  SpecialArea area;
  // Refused in turn: two signs instead of three, a profile without a folder, and entries of other
  // kinds.
  for (const char* bad : {"*EXCH\\+-", "*MAPI\\nofolder", "*MEM", "/srv"})
    EXPECT_FALSE(parseSpecialArea(bad, &area)) << bad;
}

TEST(PageValues, TypedPathKind) {
  // 0x10 marks a directory. 0xFFFFFFFF contains that bit too, so it has to be recognised as "no
  // attributes" before the bit is tested.
  const std::map<std::string, u32> attrs = {{"/dir", 0x10}, {"/file", 0x20}, {"/odd", 0xFFFFFFFF}};
  int asked = 0;
  const AttributesOf lookup = [&](const std::string& p, u32* a) {
    ++asked;
    auto it = attrs.find(p);
    if (it == attrs.end()) return false;
    *a = it->second;
    return true;
  };
  struct Case {
    const char* path;
    u32 data;
  };
  for (const Case& c : {Case{"/dir", kItemFolderAll}, Case{"/file", kItemFileData},
                        Case{"/odd", kItemUnknownData}, Case{"/missing", kItemUnknownData}})
    EXPECT_EQ(typedPathKind(c.path, lookup), c.data) << c.path;
  asked = 0;
  // Drive A: is recognised from the spelling, also behind a server name, and counts as a whole
  // folder without a lookup; asked stays 0.
  for (const char* floppy : {"A:", "a:\\x", "\\\\server\\A:\\dir"})
    EXPECT_EQ(typedPathKind(floppy, lookup), kItemFolderAll) << floppy;
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(typedPathKind("/dir", nullptr), kItemUnknownData);
}

TEST(PageValues, PathEntriesKeepTheirKind) {
  for (u32 data : {kItemFolderAll, kItemFolderOnly, kItemFileData, kItemUnknownData}) {
    for (const char* path : {"/srv/x", "/srv/c++", "/a-", "/a_"}) {
      std::string back;
      // Just one mark is cut on reading: "/srv/c++" as a whole folder is stored as "/srv/c+++" and
      // comes back with both of its own signs.
      const u32 read = pathEntryKind(pathEntry(path, data), &back);
      EXPECT_EQ(back, path);
      // A path ending in a mark of its own cannot stay of unknown kind: it is walked whole.
      const char last = back.back();
      const bool marked = last == '+' || last == '-' || last == '_';
      EXPECT_EQ(read, (data == kItemUnknownData && marked) ? kItemFolderAll : data) << path;
    }
  }
}

TEST(PageValues, Exceptions) {
  ExceptionList list = readExceptions(0x2000 | 0x8 | 0x1, {"*.log", "", "/tmp/*"}, 0x20000000);
  // 0x1 is no drive kind, so it does not show up among the choices.
  EXPECT_EQ(list.choices, 0x2008u);
  EXPECT_EQ(list.paths, (Strings{"*.log", "/tmp/*"}));
  EXPECT_TRUE(list.noDefaults);

  struct Case {
    bool paths, noDefaults;
    u32 area;
  };
  for (const Case& c : {Case{true, false, 0x40000000}, Case{false, true, 0x20000000},
                        Case{true, true, 0x60000000}, Case{false, false, 0}}) {
    ExceptionList l;
    l.choices = 0x40;
    if (c.paths) l.paths = {"*.tmp"};
    l.noDefaults = c.noDefaults;
    // Both area bits start set, so each row also proves that the unwanted one is cleared:
    // 0x40000000 follows the paths and 0x20000000 follows noDefaults, while 0x13 is kept.
    u32 except = 0x1 | 0x2000, area = 0x60000000 | 0x13;
    Strings stored;
    writeExceptions(l, &except, &stored, &area);
    EXPECT_EQ(area, c.area | 0x13);
    EXPECT_EQ(except, 0x41u);  // a bit that is no drive kind stays
    EXPECT_EQ(stored.size(), c.paths ? 1u : 0u);
  }
}

TEST(PageValues, Alerts) {
  // Raw duplicates collapse, a "PASS:" without CR is ignored, a coded password is handed back
  // and never written into the list again.
  progsetup::AlertList list = readAlerts(
      {"RAW:x", "raw:x", "PASS:nocr", "SMTP:a@b", "PC1", "CURRENT:", "PASS:coded\rOutlook"});
  EXPECT_EQ(list.raw, Strings{"x"});
  EXPECT_EQ(list.profile, "Outlook");
  EXPECT_EQ(list.codedPassword, "coded");
  Strings stored;
  u32 gui = 0x1;
  ASSERT_TRUE(writeAlerts(list, &stored, &gui));
  // The entries are written grouped by kind, not in the order they were read. 0x20 in the flags
  // says that the list is not empty, so 0x1 becomes 0x21, and the empty list below clears it
  // again.
  EXPECT_EQ(stored, (Strings{"CURRENT:", "PC1", "SMTP:a@b", "RAW:x", "PASS:\rOutlook"}));
  EXPECT_EQ(gui, 0x21u);

  ASSERT_TRUE(writeAlerts(progsetup::AlertList{}, &stored, &gui));
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(gui, 0x1u);

  // More than one task value holds: refused, the fields unchanged.
  progsetup::AlertList big;
  // Ten names of 11 characters and thirty of 12, with 39 separators, make 509 characters, past the
  // limit of 390.
  big.internal.assign(40, std::string(10, 'n'));
  for (size_t i = 0; i < big.internal.size(); ++i) big.internal[i] += std::to_string(i);
  stored = {"PC1"};
  EXPECT_FALSE(writeAlerts(big, &stored, &gui));
  EXPECT_EQ(stored, Strings{"PC1"});
}

// The second argument names the kinds shown and the third those ticked: 0x2000 is shown but not
// ticked and goes, 0x1000 is added.
TEST(PageValues, ArchivesReportRunOptionsPriority) {
  // Only the kinds shown change; 0x1F and kinds whose pack is off keep their bits.
  EXPECT_EQ(writeArchives(0x1F | 0x2000 | 0x20000 | 0x40000000, 0x2000 | 0x1000, 0x1000),
            0x1Fu | 0x1000 | 0x20000 | 0x40000000);

  struct ReportCase {
    u32 gui;
    const char* file;
    u32 after;
    const char* fileAfter;
  };
  for (const ReportCase& c : {
           ReportCase{0x100 | 0x200 | 0x400 | 0x1, "*", 0x100 | 0x200 | 0x400 | 0x1, "*"},
           ReportCase{0x100 | 0x2000 | 0x4000 | 0x800, "/var/r.txt", 0x100 | 0x2000 | 0x4000 | 0x800,
                      "/var/r.txt"},
           ReportCase{0x100 | 0x1000, "", 0x100 | 0x1000, "*"},
       }) {
    // Reading and writing back unchanged must give the same flags. An empty file name is the
    // exception to a plain copy: it is stored as "*".
    const ReportValues v = readReport(c.gui, c.file);
    u32 gui = c.gui;
    std::string file;
    writeReport(v, &gui, &file);
    EXPECT_EQ(gui, c.after) << c.file;
    EXPECT_EQ(file, c.fileAfter);
  }
  ReportValues off = readReport(0x100 | 0x600 | 0x20, "r");
  // Turning the report off clears 0x100 and the option bits 0x600 with it, but keeps the unrelated
  // 0x20 and the file name.
  off.write = false;
  u32 gui = 0x100 | 0x600 | 0x20;
  std::string file = "r";
  writeReport(off, &gui, &file);
  EXPECT_EQ(gui, 0x20u);
  EXPECT_EQ(file, "r");

  // One check is stored the other way round: 0x100000 means unticked. It therefore starts set, and
  // ticking every check clears it while the other bits are added.
  u32 engine = 0x100000, g = 0;
  for (const RunCheck& c : kRunChecks) EXPECT_EQ(runCheckValue(c, engine, g), false) << c.controlId;
  for (const RunCheck& c : kRunChecks) setRunCheck(c, true, &engine, &g);
  EXPECT_EQ(engine, 0x200000u | 0x40000000);
  EXPECT_EQ(g, 0x10u | 0x40 | 0x10000);

  // A true first argument gives -1 whatever the text says, and a typed -1 turns into -2, so the
  // two stay apart. Text that is no number counts as 0.
  EXPECT_EQ(statCountOfText(false, "-1"), -2);
  EXPECT_EQ(statCountOfText(false, "250"), 250);
  EXPECT_EQ(statCountOfText(false, "x"), 0);
  EXPECT_EQ(statCountOfText(true, "250"), -1);

  // Priorities -2 to 2 survive the trip through the list position; values outside are held at the
  // ends, positions 4 and 0.
  for (i32 p : {-2, -1, 0, 1, 2}) EXPECT_EQ(priorityOfPosition(priorityPosition(p)), p);
  EXPECT_EQ(priorityPosition(9), 4);
  EXPECT_EQ(priorityPosition(-9), 0);
}

}  // namespace
}  // namespace tasksetup
