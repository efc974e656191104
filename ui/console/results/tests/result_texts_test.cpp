/*
 * Checks the functions that turn a finding into allowed actions, cell texts, images, sort order
 * and column widths, and those that format a run's progress. Findings built by item() are compared
 * with whole results, so an extra action bit fails as surely as a lacking one. Tests that compare
 * program texts run inside the environment that ResultTextsTest sets up; the others work without
 * it.
 */
#include "ui/console/results/result_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "protocol/result_codes.h"
#include "ui/console/results/progress_texts.h"
#include "ui/console/tests/console_test_env.h"

using namespace console;

namespace {

constexpr u32 kVirus = FOUND_VIRUS, kChanged = FOUND_CHANGED;
// The operation sits in the flags above the kind bits, so both can be ORed into one word.
u32 op(u32 n) { return n << FOUND_OP_SHIFT; }

// The item is zero-filled first, so the name keeps its closing zero after a copy of at most size
// minus one bytes. The virus name is written only with FOUND_VIRUS; for other kinds data stays
// zero and the argument has no effect.
FoundItem item(u32 flags, u32 value = 0, u32 status = 0, const char* name = "/d/x.com",
               const char* virus = "EICAR") {
  FoundItem i{};
  i.flags = flags;
  i.value316 = value;
  i.status = status;
  std::strncpy(i.name, name, sizeof i.name - 1);
  if (flags & FOUND_VIRUS) std::strncpy(reinterpret_cast<char*>(i.data), virus, sizeof i.data);
  return i;
}

class ResultTextsTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.setUp(); }
  void TearDown() override { env_.tearDown(); }
  qn::test::ConsoleTestEnv env_;
};

TEST(ResultActionsTest, ActionsOfEachKindOfRecord) {
  constexpr u32 I = kActIgnore, S = kActScan, D = kActDelete, M = kActMove, R = kActRepair,
                A = kActAccept, V = kActVirusInfo;
  // An operation that ended with status 0 decides the actions: a deleted file leaves nothing but
  // ignore, while a delete with status 5 gets the same set as an untouched virus. The value is
  // read by kind: 0x800 adds repair to a virus and 0x2800 (0x800 with 0x2000) does not, while 0x1
  // makes a changed record a new file.
  const struct {
    const char* what;
    FoundItem item;
    bool noNewFileActions;
    u32 actions;
  } cases[] = {
      {"repaired", item(kVirus | op(FOUND_OP_REPAIR)), false, I | S | D | M},
      {"deleted", item(kVirus | op(FOUND_OP_DELETE)), false, I},
      {"failed delete acts as the virus", item(kVirus | op(FOUND_OP_DELETE), 0, 5), false,
       I | S | D | M | V},
      {"virus in a file", item(kVirus), false, I | S | D | M | V},
      {"macro virus", item(kVirus, 0x800), false, I | S | D | M | R | V},
      {"macro virus, no repair", item(kVirus, 0x2800), false, I | S | D | M | V},
      {"repairable object", item(kVirus | 0x4), false, I | S | D | M | R | V},
      {"compressed executable", item(kVirus | 0x1, 0x800), false, I | S | V},
      {"memory", item(kVirus, 0, 0, "*MEM"), false, I | S | V},
      {"floppy boot sector", item(kVirus, 0, 0, "*boota"), false, I | S | R | V},
      {"special object in a container", item(kVirus | 0x3, 0, 0, "*X"), false, I | S | D | M | V},
      {"changed file gone", item(kChanged, 0x2), false, I | A},
      {"changed file", item(kChanged, 0x100), false, I | S | R | D | M | A},
      {"new file", item(kChanged, 0x1), false, I | S | A | D | M},
      {"new file, server forbids", item(kChanged, 0x1), true, I | S | A},
      {"not tested", item(0), false, I | S | D | M | R},
      {"error", item(0, 0, 5), false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recordActions(c.item, c.item.name, c.noNewFileActions), c.actions) << c.what;
  }
  EXPECT_EQ(loginRights(true, 0), kRightsAlways | kActFile);
  EXPECT_EQ(loginRights(false, 0x1300), kRightsAlways | kActRepair | kActDelete);
  // 0x809 sets three value bits, and the flags expected for them OR together to 0xF0000. The same
  // 0x800 on a changed record gives 0.
  EXPECT_EQ(repairKindFlags(item(kVirus, 0x800 | 0x8 | 0x1)), 0x30000u | 0x80000 | 0x40000);
  EXPECT_EQ(repairKindFlags(item(kChanged, 0x800)), 0u);
}

TEST_F(ResultTextsTest, CellTextsAndImages) {
  // Rows that combine bits show which one wins. New (0x1) hides the content change (0x100), so
  // both marks stay blank; 0x100 with 0x10 marks both columns and names both changes. A finished
  // delete or repair replaces the virus image 25 with 27 or 26, and RC_CONTAINER_IN_USE counts as
  // a pending result, not as an error.
  const struct {
    FoundItem item;
    const char* infection;
    const char* attribs;
    const char* content;
    const char* result;
    const char* operation;
    int image;
  } cases[] = {
      {item(kVirus), "EICAR", "", "", "Infection: EICAR", "", 25},
      {item(kChanged, 0x1 | 0x100), "(not tested)", "", "", "File is new", "", 23},
      {item(kChanged, 0x2), "(not tested)", "", "", "File was deleted", "", 27},
      {item(kChanged, 0x100 | 0x10), "(not tested)", "  !!!", "  !!!",
       "Changed: content, attributes", "", 22},
      {item(kChanged, 0x80), "(not tested)", "", "  !!!", "Changed: size", "", 22},
      {item(kChanged, 0x200, 0, "/d/*X"), "(not tested)", "  !!!", "", "Changed: ...", "", 22},
      {item(kVirus | op(FOUND_OP_DELETE)), "EICAR", "", "", "Infection: EICAR",
       "File was deleted successfully.", 27},
      {item(kVirus | op(FOUND_OP_REPAIR)), "EICAR", "", "", "Infection: EICAR",
       "File was repaired successfully.", 26},
      {item(kChanged | op(FOUND_OP_ACCEPT), 0x100), "(not tested)", "", "  !!!", "Changed: content",
       "File was sucessfully accepted.", 22},
      {item(kVirus | op(FOUND_OP_MOVE), 0, RC_CONTAINER_IN_USE), "EICAR", "", "",
       "Infection: EICAR", "Operation result is yet unknown ...", 24},
      {item(0), "(not tested)", "", "", "Is OK", "", 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(infectionText(c.item), c.infection);
    EXPECT_EQ(attributesMark(c.item), c.attribs);
    EXPECT_EQ(contentMark(c.item), c.content);
    EXPECT_EQ(resultDescription(c.item), c.result);
    EXPECT_EQ(operationDescription(c.item), c.operation);
    EXPECT_EQ(resultImage(c.item), c.image);
  }
  // Failures name the error.
  const FoundItem failed = item(0, 0, 2);
  EXPECT_EQ(resultDescription(failed).rfind("Error found: ", 0), 0u);
  EXPECT_GT(resultDescription(failed).size(), std::strlen("Error found: "));
  const FoundItem moveFailed = item(kVirus | op(FOUND_OP_MOVE), 0, 5);
  EXPECT_EQ(operationDescription(moveFailed).rfind("Error while moving: ", 0), 0u);
  EXPECT_EQ(rowTip("/d/x.com", item(kVirus | op(FOUND_OP_DELETE))),
            "/d/x.com\r\nInfection: EICAR\r\nFile was deleted successfully.");
  EXPECT_EQ(rowTip("/d/x.com", item(0)), "/d/x.com\r\nIs OK");
}

TEST_F(ResultTextsTest, SortOrdersOfBothListKinds) {
  FoundItem v1 = item(kVirus, 0, 0, "/d/b", "Zeta"), v2 = item(kVirus, 0, 0, "/d/A", "alpha"),
            c = item(kChanged, 0x10, 0, "/d/c"), n = item(0, 0, 0, "/d/d");
  std::vector<SortEntry> rows = {{&v1, "/d/b"}, {&v2, "/d/A"}, {&c, "/d/c"}, {&n, "/d/d"}};
  // Sorts a copy, so one call does not affect the next. The first argument chooses the list kind
  // and with it the meaning of key 1: the virus name, or the result text.
  auto order = [&](bool four, u32 key) {
    std::vector<SortEntry> r = rows;
    // The sort has to be stable: for key 3 no row has a content mark, as 0x10 touches attributes
    // alone, so the expected b A c d is simply the order given.
    std::stable_sort(r.begin(), r.end(), [&](const SortEntry& a, const SortEntry& b) {
      return sortsBefore(four, key, a, b);
    });
    std::string names;
    for (const SortEntry& e : r) names += std::string(e.rawName.substr(3)) + " ";
    return names;
  };
  EXPECT_EQ(order(true, 0), "A b c d ");
  EXPECT_EQ(order(true, 0 | kSortDescending), "d c b A ");
  // alpha comes before Zeta, so case is ignored; by byte value Z would precede a.
  EXPECT_EQ(order(true, 1), "c d A b ");  // no virus name sorts first
  EXPECT_EQ(order(true, 2), "b A d c ");  // changed attributes last, the rest kept
  EXPECT_EQ(order(true, 3), "b A c d ");
  EXPECT_EQ(order(false, 1), "c A b d ");  // "Changed: ...", "Infection: alpha", ..., "Is OK"
  EXPECT_EQ(order(false, 1 | kSortDescending), "d b A c ");
}

TEST(ResultWidthsTest, DefaultColumnWidths) {
  // The two mark columns get the wanted 60, within the limit of 800 / 8 = 100. Of the 680 left,
  // the second column takes a third, 226, and the first the other 454, so the widths add up to
  // 800.
  EXPECT_EQ(defaultWidths4(800, 60), (std::vector<int>{454, 226, 60, 60}));
  EXPECT_EQ(defaultWidths4(400, 60), (std::vector<int>{200, 100, 50, 50}));  // at most w / 8
  EXPECT_TRUE(defaultWidths4(0, 60).empty());
  EXPECT_EQ(defaultWidths3(100), (std::vector<int>{34, 33, 33}));
}

}  // namespace

namespace {

TEST(ProgressRowsTest, RowsFollowTheTasksSettings) {
  auto ids = [](u32 engine, u32 scan, u32 gui, u32 record) {
    std::vector<u32> out;
    for (const ProgressRow& r : progressRows(engine, scan, gui, record)) out.push_back(r.valueId);
    return out;
  };
  // 0x200000 brings the folder and file rows, and scan flag 0x8 alone swaps the infected count for
  // the changed one. In the batch case the folder and file stay out although 0x200000 is set.
  EXPECT_EQ(ids(0x200000, 0x1, 0, 0),
            (std::vector<u32>{kProgressState, kProgressFolder, kProgressFile, kProgressOpened,
                              kProgressFiles, kProgressFolders, kProgressInfected, kProgressRunTime,
                              kProgressSpeed, kProgressProcessed, kProgressResults}));
  // Not every object reported, an integrity check only.
  EXPECT_EQ(ids(0, 0x8, 0, 0),
            (std::vector<u32>{kProgressState, kProgressOpened, kProgressFiles, kProgressFolders,
                              kProgressChanged, kProgressRunTime, kProgressSpeed,
                              kProgressProcessed, kProgressResults}));
  // A batch run: neither the object nor the run's time and amounts.
  EXPECT_EQ(ids(0x200000, 0, 0x80, 0x1000),
            (std::vector<u32>{kProgressState, kProgressOpened, kProgressFiles, kProgressFolders,
                              kProgressInfected}));
}

TEST_F(ResultTextsTest, ProgressTimesAmountsAndTheCurrentObject) {
  EXPECT_EQ(runTimeText(0), "0:00:00");
  EXPECT_EQ(runTimeText(3661), "1:01:01");
  EXPECT_EQ(runTimeText(25 * 3600), "25:00:00");  // whole hours, not the hour of a day
  EXPECT_EQ(sizeText(512), "512 B");
  EXPECT_EQ(sizeText(1536), "1.5 kB");
  // 3u keeps the shift unsigned: 3 * 2^30 is above the largest signed 32-bit number.
  EXPECT_EQ(sizeText(3u << 30), "3.0 GB");
  EXPECT_EQ(speedText(2048, 2.0), "1.0 kB/s");
  EXPECT_EQ(speedText(2048, 0.0), "<unknown>");  // no time passed yet
  EXPECT_EQ(speedText(0, 5.0), "<unknown>");

  // The name is cut at its last slash or backslash, and the root keeps its slash. Without a
  // separator the folder is empty. An empty name during a run shows the caller's third argument as
  // the file; when not running, both texts say none even if a name is given.
  const struct {
    const char* display;
    bool running;
    const char* folder;
    const char* file;
  } cases[] = {
      {"/d/a.zip\\x.com", true, "/d/a.zip", "x.com"},
      {"/x.com", true, "/", "x.com"},
      {"Memory", true, "", "Memory"},
      {"/d/x.com", false, "<none>", "<none>"},
      {"", true, "", "<>"},
      {"", false, "<none>", "<none>"},  // after the run
  };
  for (const auto& c : cases) {
    const CurrentObjectTexts t = currentObjectTexts(c.display, c.running, "<>");
    EXPECT_EQ(t.folder, c.folder) << c.display;
    EXPECT_EQ(t.file, c.file) << c.display;
  }
}

}  // namespace
