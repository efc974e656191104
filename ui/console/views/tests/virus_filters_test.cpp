// The virus views' filters, rows and user filters in the hive, and the property view's rows and
// values, without a display.
#include "ui/console/views/virus_filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/named_object.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/server/console_task.h"
#include "ui/console/tests/console_test_env.h"
#include "ui/console/views/tests/virus_list_fixture.h"
#include "ui/console/views/view_prop_rows.h"

using namespace qn::console;

namespace {

using Rec = qn::test::VirusRec;

std::vector<std::string> names(const std::vector<_SVirusInfo>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

// The limits match what a record keeps: 259 characters of name and 31 of pattern.
VirusFilterRecord filter(const char* name, const char* pattern, u32 mask, u32 values) {
  VirusFilterRecord r{};
  copyField(r.name, sizeof r.name, name, 259);
  copyField(r.pattern, sizeof r.pattern, pattern, 31);
  r.mask = mask;
  r.values = values;
  return r;
}

// Gives each test a console environment of its own and, when asked, a published virus list. The
// list is dropped before the environment is torn down, because it lives under the environment's
// runtime folder.
class InfoTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.setUp({"run"}); }
  void TearDown() override {
    published_.reset();
    env_.tearDown();
  }
  // ASSERT_NE only leaves this function, so a caller wraps the call in ASSERT_NO_FATAL_FAILURE to
  // stop its own test as well.
  void publish(const std::vector<Rec>& recs) {
    published_ = qn::test::publishViruses(recs);
    ASSERT_NE(published_, nullptr);
  }
  // Reads the value names straight from the registry, past the store, so that a test sees what was
  // really written and in which order. A missing key gives an empty list.
  static std::vector<std::string> valueNames() {
    std::vector<std::string> out;
    plat::HKEY key = 0;
    if (plat::regOpenKey(plat::kHKeyCurrentUser, VirusFilterStore::kKeyPath, &key) != 0) return out;
    for (u32 i = 0;; ++i) {
      // Room for the longest name the store writes: 259 characters plus "_settings" is 268, and a
      // terminating zero makes 269.
      char name[300];
      // Set anew in each round, since the call takes the buffer's capacity in size and hands back
      // the name's length in it.
      u32 size = sizeof name, type = 0, dataSize = 0;
      if (plat::regEnumValue(key, i, name, &size, &type, nullptr, &dataSize) != 0) break;
      out.emplace_back(name, size);
    }
    plat::regCloseKey(key);
    return out;
  }

  qn::test::ConsoleTestEnv env_;
  std::unique_ptr<plat::SharedMapping> published_;
};

}  // namespace

TEST(VirusFilters, FixedCodesAndSearches) {
  // The first character decides, without regard to case: "eicar" falls under E and "Zz" under Z.
  // An empty name has no first character and counts as other.
  EXPECT_EQ(filterOfName("eicar"), letterFilter('E'));
  EXPECT_EQ(filterOfName("Zz"), letterFilter('Z'));
  EXPECT_EQ(filterOfName("7up"), VFC_DIGIT);
  EXPECT_EQ(filterOfName("_x"), VFC_OTHER);
  EXPECT_EQ(filterOfName(""), VFC_OTHER);

  // Letters turn into a pattern and attributes into a mask with equal values. The digit and other
  // codes leave the whole record empty, so a record alone cannot stand for them.
  struct Case {
    u32 code;
    const char* pattern;
    u32 mask, values;
  } cases[] = {{letterFilter('Q'), "Q*", 0, 0},
               {VFC_IN_THE_WILD, "*", VF_IN_THE_WILD, VF_IN_THE_WILD},
               {VFC_CARE, "*", VF_CARE, VF_CARE},
               {VFC_DIGIT, "", 0, 0},
               {VFC_OTHER, "", 0, 0}};
  for (const Case& c : cases) {
    const VirusFilterRecord r = fixedFilterRecord(c.code);
    EXPECT_STREQ(r.pattern, c.pattern) << c.code;
    EXPECT_EQ(r.mask, c.mask) << c.code;
    EXPECT_EQ(r.values, c.values) << c.code;
  }

  // The states follow the order of kAttributeBoxes. A checked box sets its bit in mask and values,
  // an unchecked one in mask only, an indeterminate one in neither. Here boxes 0, 1 and 5 count,
  // which gives three mask bits and two value bits.
  const BoxState states[6] = {kBoxChecked, kBoxUnchecked, kBoxIndeterminate,
                              kBoxIndeterminate, kBoxIndeterminate, kBoxChecked};
  // Plain text is searched for anywhere in the name, so it gets a star on both sides; text that
  // already holds a wildcard, such as "e?c", stays as typed.
  EXPECT_STREQ(searchFilter("eic", false, states).pattern, "*eic*");
  EXPECT_EQ(searchFilter("eic", false, states).mask, 0u);  // the boxes are not read
  EXPECT_STREQ(searchFilter("e?c", false, states).pattern, "e?c");
  const VirusFilterRecord advanced = searchFilter("E*", true, states);
  EXPECT_EQ(advanced.mask, VF_FILE | VF_BOOT | VF_CARE);
  EXPECT_EQ(advanced.values, VF_FILE | VF_CARE);
  // The way back: each box state must be readable from the finished record.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(boxState(advanced, kAttributeBoxes[i].bits), states[i]) << i;
  // 28 characters at most, and a simple search still fits its stars.
  EXPECT_EQ(std::strlen(searchFilter(std::string(40, 'x'), false, states).pattern), 30u);
  // An advanced search adds no stars, so the 28 characters stand alone; the simple one above has
  // 28 + 2 = 30, still within the 31 a pattern holds.
  EXPECT_EQ(std::strlen(searchFilter(std::string(40, 'x'), true, states).pattern), 28u);
  // Never half a character.
  EXPECT_EQ(std::string(searchFilter(std::string(27, 'x') + "\xC3\xA9", true, states).pattern),
            std::string(27, 'x'));
}

// A handle stands for a record's content: equal records share one, and a different mask alone
// gives another. Handles start at 0x10000, which keeps them apart from fixed codes such as
// letterFilter('A'). For those codes, and for a number that was not handed out, filterRecord()
// answers null.
TEST(VirusFilters, HandlesAreValues) {
  const VirusFilterRecord a = filter("A", "E*", 0, 0);
  const u32 h = filterHandle(a);
  EXPECT_GE(h, 0x10000u);
  EXPECT_EQ(filterHandle(a), h);
  EXPECT_NE(filterHandle(filter("A", "E*", VF_CARE, 0)), h);
  const VirusFilterRecord* kept = filterRecord(h);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(sameFilter(*kept, a));
  EXPECT_EQ(filterRecord(letterFilter('A')), nullptr);
  EXPECT_EQ(filterRecord(0x7FFFFFFF), nullptr);
}

// A filter is stored as three values: its name, the name with "_mask" and the name with
// "_settings". A filter called "A_mask" would therefore land on the mask of a filter "A", and both
// endings are refused whatever their case. Control characters, an empty name and 260 characters,
// one over the limit, are refused too. Names already taken are compared without regard to case.
TEST(VirusFilters, NamesTheHiveCanKeep) {
  const std::vector<std::string> others = {"Macro", "Boot viruses"};
  struct Case {
    std::string name;
    u32 rc;
  } cases[] = {{"Mine", 0},
               {"a \"quoted\" \\ [x] name", 0},
               {"", plat::kErrInvalidName},
               {"A_mask", plat::kErrInvalidName},
               {"A_SETTINGS", plat::kErrInvalidName},
               {"tab\there", plat::kErrInvalidName},
               {"line\nfeed", plat::kErrInvalidName},
               {"macro", plat::kErrAlreadyExists},
               {"BOOT VIRUSES", plat::kErrAlreadyExists},
               {std::string(260, 'n'), plat::kErrInvalidName}};
  for (const Case& c : cases) EXPECT_EQ(VirusFilterStore::CheckName(c.name, others), c.rc) << c.name;
}

TEST_F(InfoTest, UserFiltersKeepTheirValuesApart) {
  VirusFilterStore store;
  ASSERT_EQ(store.Open(), 0u);
  EXPECT_TRUE(store.Load().empty());
  // Quote, backslash and bracket have to come back unchanged. Mask and values differ on purpose,
  // so that mixing them up would show in the checks below.
  for (const char* name : {"q\"uote", "back\\slash", "br]acket"})
    ASSERT_EQ(store.Save(filter(name, "E*", VF_FILE | VF_CARE, VF_CARE)), 0u);
  std::vector<VirusFilterRecord> loaded = store.Load();
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_STREQ(loaded[0].name, "q\"uote");
  EXPECT_STREQ(loaded[1].name, "back\\slash");
  EXPECT_STREQ(loaded[2].name, "br]acket");
  for (const auto& r : loaded) {
    EXPECT_STREQ(r.pattern, "E*");
    EXPECT_EQ(r.mask, VF_FILE | VF_CARE);
    EXPECT_EQ(r.values, VF_CARE);
  }

  // A rename takes the three old values away and writes three new ones.
  ASSERT_EQ(store.Replace("br]acket", filter("Renamed", "W*", VF_MACRO, 0)), 0u);
  // Three values for each filter, in the order of writing; the renamed filter's values stand at
  // the end.
  std::vector<std::string> expected = {"q\"uote",          "q\"uote_mask", "q\"uote_settings",
                                       "back\\slash",      "back\\slash_mask",
                                       "back\\slash_settings", "Renamed", "Renamed_mask",
                                       "Renamed_settings"};
  EXPECT_EQ(valueNames(), expected);
  ASSERT_EQ(store.Delete("q\"uote"), 0u);
  // The deleted filter owned the first three names, and the other six must stay untouched and in
  // order.
  expected.erase(expected.begin(), expected.begin() + 3);
  EXPECT_EQ(valueNames(), expected);
  // Closed here so that the values written by hand below are read through a fresh Open().
  store.Close();

  // Stored text without its zero, a mask longer than a record holds, and a lone DWORD.
  plat::HKEY key = 0;
  ASSERT_EQ(plat::regOpenKey(plat::kHKeyCurrentUser, VirusFilterStore::kKeyPath, &key), 0u);
  const std::string longMask(40, 'm');
  // The length of 40 covers the letters alone, so no terminating zero is stored.
  ASSERT_EQ(plat::regSetValue(key, "Raw", plat::kRegSz, longMask.data(), 40), 0u);
  const u32 one = 1;
  ASSERT_EQ(plat::regSetValue(key, "Lonely", plat::kRegDword, &one, 4), 0u);
  plat::regCloseKey(key);
  ASSERT_EQ(store.Open(), 0u);
  loaded = store.Load();
  // The two remaining filters and "Raw" make three; "Lonely" is no text value and does not count
  // as a filter.
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_STREQ(loaded[2].name, "Raw");
  // 40 characters are cut to the 31 a pattern holds.
  EXPECT_EQ(std::string(loaded[2].pattern), std::string(31, 'm'));
  // "Raw" has no "_mask" value beside it, and a missing mask reads as 0.
  EXPECT_EQ(loaded[2].mask, 0u);
}

TEST_F(InfoTest, RowsAreSortedCopiesWithEachNameOnce) {
  CViruses list;
  // Mapped before the server published: nothing, and the next walk finds the list.
  EXPECT_TRUE(collectViruses(list, VFC_ALL, nullptr).empty());
  // Three of the six records are the same "Alpha", which must become one row, while "alpha"
  // differs in case and keeps its own.
  ASSERT_NO_FATAL_FAILURE(publish({{"beta", 0x01},
                                             {"Alpha", 0x18, 0x02},
                                             {"alpha", 0x20},
                                             {"Alpha", 0x18, 0x02},
                                             {"7even", 0x04, 0x08},
                                             {"Alpha", 0x18, 0x02}}));
  std::vector<_SVirusInfo> rows = collectViruses(list, VFC_ALL, nullptr);
  EXPECT_EQ(names(rows), (std::vector<std::string>{"7even", "Alpha", "alpha", "beta"}));
  EXPECT_EQ(names(collectViruses(list, VFC_DIGIT, nullptr)), (std::vector<std::string>{"7even"}));
  // With the bit in both mask and values, a row must have it set to pass.
  const VirusFilterRecord boot = filter("b", "*", VF_BOOT, VF_BOOT);
  EXPECT_EQ(names(collectViruses(list, 0, &boot)), (std::vector<std::string>{"Alpha"}));

  // The rows are copies: the list may go away under them.
  published_.reset();
  EXPECT_STREQ(rows[1].name, "Alpha");

  // The low bits of a key name the column and the top bit turns the order round. Attribute columns
  // put marked rows first: key 3 lifts "Alpha" to the top, and 0x80000003 sends it to the end
  // while the unmarked rows stay in name order.
  struct Case {
    u32 key;
    std::vector<std::string> order;
  } cases[] = {{0x80000000u, {"beta", "alpha", "Alpha", "7even"}},
               {1, {"beta", "7even", "Alpha", "alpha"}},
               {2, {"7even", "Alpha", "alpha", "beta"}},
               {3, {"Alpha", "7even", "alpha", "beta"}},
               {0x80000003u, {"7even", "alpha", "beta", "Alpha"}},
               {4, {"7even", "Alpha", "alpha", "beta"}},
               {5, {"Alpha", "7even", "alpha", "beta"}},
               {6, {"alpha", "7even", "Alpha", "beta"}},
               {0, {"7even", "Alpha", "alpha", "beta"}}};
  for (const Case& c : cases) {
    // Each case starts from name order, because rows of equal rank keep the order they had and the
    // previous case has left its own behind.
    sortViruses(rows, 0);
    sortViruses(rows, c.key);
    EXPECT_EQ(names(rows), c.order) << std::hex << c.key;
  }
  // Index 1 is "Alpha" only because the last case sorted by name; a case added after it would
  // change which row is checked here.
  const _SVirusInfo& alpha = rows[1];
  const std::vector<std::string> cells = {virusCell(alpha, 0), virusCell(alpha, 1),
                                          virusCell(alpha, 2), virusCell(alpha, 3),
                                          virusCell(alpha, 4), virusCell(alpha, 5),
                                          virusCell(alpha, 6)};
  // The marks stand in columns 3 and 5, the same two whose sort puts "Alpha" first.
  EXPECT_EQ(cells, (std::vector<std::string>{"Alpha", "", "", "  !!!", "", "  !!!", ""}));
  // The record's second byte is the high one: 0x02 and 0x18 give 0x0218.
  EXPECT_EQ(virusAttributeWord(alpha), 0x0218u);
}

// Without network a task loses slots 0, 1 and 6, so 14 rows become 11 and the first is slot 2. A
// computer loses slots 0 to 5, so 9 become 3. A group keeps its rows, and kind 0 has none, which
// is why its first slot is not compared.
TEST(PropRows, RowsByKindWithAndWithoutNetwork) {
  struct Case {
    u32 kind;
    bool tcpip;
    size_t rows;
    int firstSlot;
  } cases[] = {{TI_TASK, true, 14, 0},         {TI_TASK, false, 11, 2},
               {TI_SCREEN_SAVER, false, 11, 2}, {TI_COMPUTER, true, 9, 0},
               {TI_COMPUTER, false, 3, 6},      {TI_GROUP, true, 3, 0},
               {TI_GROUP, false, 3, 0},         {0, true, 0, -1}};
  for (const Case& c : cases) {
    const std::vector<PropRow> rows = propRows(c.kind, c.tcpip);
    EXPECT_EQ(rows.size(), c.rows) << c.kind << " " << c.tcpip;
    if (!rows.empty()) EXPECT_EQ(rows.front().slot, c.firstSlot);
  }
  for (const PropRow& r : propRows(TI_TASK, false))
    EXPECT_TRUE(r.slot != 0 && r.slot != 1 && r.slot != 6);
}

TEST_F(InfoTest, ComputerNotLoggedInAndATaskGone) {
  // The address is in network order: its bytes in memory are 7F 00 00 01, shown as 127.0.0.1.
  _SComputer* pc = qn::shared::addServer(0x0100007F, 0, "far");
  ASSERT_NE(pc, nullptr);
  HeldItem item(TI_COMPUTER, pc);
  const auto values = propValues(item, 0xFFFFFFFFu, true);
  // With network, slots 0 to 8 come in order, so an index into values is also the slot number.
  ASSERT_EQ(values.size(), 9u);
  EXPECT_EQ(values[1].second, "far");
  EXPECT_EQ(values[3].second, "127.0.0.1");
  for (int slot = 4; slot <= 8; ++slot) EXPECT_EQ(values[slot].second, "<not logged>") << slot;
  EXPECT_EQ(propValues(item, 0xFFFFFFFFu, false).size(), 3u);
  // A computer that is no longer known shows nothing.
  HeldItem unknown(TI_COMPUTER, reinterpret_cast<void*>(0x10));
  EXPECT_TRUE(propValues(unknown, 0xFFFFFFFFu, true).empty());
  // A special item without its task: the scanner's defaults; a boot scan: nothing.
  HeldItem saver(TI_SCREEN_SAVER, pc);
  // No screen-saver task exists for this computer. The first pair is slot 3 because task values
  // arrive in the order they are worked out, not by slot.
  const auto saverValues = propValues(saver, 0xFFFFFFFFu, true);
  ASSERT_FALSE(saverValues.empty());
  EXPECT_EQ(saverValues.front(), (std::pair<int, std::string>{3, "Scanner"}));
  HeldItem boot(TI_BOOT_SCAN, pc);
  EXPECT_TRUE(propValues(boot, 0xFFFFFFFFu, true).empty());

  // A held task keeps its record referenced until it is let go.
  _STask record;
  CConsoleTask task;
  task.SetRecord(&record);
  {
    // The cast matters: the item keeps a plain void pointer and later reads it back as a CTask, so
    // it has to be stored as one.
    HeldItem held(TI_TASK, static_cast<CTask*>(&task));
    EXPECT_EQ(record.refs, 1);
    EXPECT_EQ(held.Task(), &task);
    held.Set(TI_COMPUTER, pc);
    EXPECT_EQ(record.refs, 0);
    // Taken again so that the end of the block shows the destructor letting go of the reference.
    held.Set(TI_TASK, static_cast<CTask*>(&task));
  }
  EXPECT_EQ(record.refs, 0);
  // Both objects are locals and the task is destroyed first, so it is parted from the record
  // beforehand.
  task.SetRecord(nullptr);
}
