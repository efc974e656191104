// The scanner's events in the console window's layout, on a screen in memory: folder lines,
// clean lines not repeated, the infected line with its outcome, the infected header, counters,
// popups across the screen and the virus-list page.
#include "tools/cmdscan/console_view.h"

#include <gtest/gtest.h>

#include "tools/cmdscan/tests/scanner_fakes.h"

using namespace scantest;

namespace {

// The window and its view on a screen in memory. Members are destroyed in reverse order, so the
// view goes before the window, and the window before the key source whose address it was given.
struct Screen {
  Screen(int w, int h) {
    // The plain pointer is taken before the screen is moved into the window; the tests read the
    // cells through it.
    auto s = std::make_unique<plat::MemoryScreen>(w, h);
    screen = s.get();
    window = std::make_unique<CConsoleWindow>(
        [](u32 id) -> std::optional<std::string> {
          // The fakes give an empty string for an unknown id, but the window wants nullopt there.
          std::string t = texts()(id);
          if (t.empty()) return std::nullopt;
          return t;
        },
        &keys, texts()(kTextLetters), [] { return false; }, std::move(s));
    EXPECT_EQ(window->Open("3.0.225"), 0u);
    view = std::make_unique<ConsoleView>(*window, [](u32 id) { return texts()(id); });
  }
  std::string row(int y) const { return screen->shown().rowText(y); }
  u8 attr(int x, int y) const { return screen->shown().at(x, y).attr; }

  KeyQueue queue;
  QueueKeySource keys{queue};
  plat::MemoryScreen* screen;
  std::unique_ptr<CConsoleWindow> window;
  std::unique_ptr<ConsoleView> view;
};

TEST(ConsoleView, ObjectLinesFoldersAndOutcomes) {
  Screen s(80, 25);
  ConsoleView& v = *s.view;
  v.resultScreen(6, "");
  v.object("/srv/data/a.com", 0, "");
  v.object("/srv/data/a.com", 0, "");  // the same line again is not added
  v.object("/srv/data/sub/b.exe", 5, "");
  // Each new folder costs a row of its own: folder 10, a.com 11, folder 12, b.exe 13, so e.com
  // lands on 14. Had the repeated a.com been added, it would be 15.
  const int row = v.object("/srv/data/sub/e.com", RC_VIRUS_FOUND, "EICAR-Test");
  EXPECT_EQ(row, 14);
  EXPECT_NE(s.row(10).find("/srv/data/"), std::string::npos);
  EXPECT_EQ(s.attr(2, 10), kAttrFolder);
  EXPECT_NE(s.row(11).find("a.com  OK"), std::string::npos);
  EXPECT_NE(s.row(12).find("/srv/data/sub/"), std::string::npos);
  EXPECT_NE(s.row(13).find("b.exe"), std::string::npos);
  EXPECT_NE(s.row(14).find("e.com  infected by EICAR-Test"), std::string::npos);
  // List text starts at column 2; five cells of name and two blanks put the first letter of the
  // outcome at column 9.
  EXPECT_EQ(s.attr(2 + 5 + 2, 14), kAttrVirus);
  EXPECT_NE(s.row(6).find("/srv/data/sub/"), std::string::npos);  // the folder field

  v.outcome(row, "/srv/data/sub/e.com", "  deleted");
  EXPECT_NE(s.row(14).find("e.com  deleted"), std::string::npos);
  EXPECT_EQ(s.row(14).find("infected"), std::string::npos);

  v.infectedHeader("EICAR-Test", 1);
  EXPECT_NE(s.row(8).find("Last infected object:"), std::string::npos);
  EXPECT_NE(s.row(8).find("EICAR-Test"), std::string::npos);
  EXPECT_EQ(s.row(8).find("File types"), std::string::npos);
  v.infectedHeader("Other", 12);
  EXPECT_EQ(s.row(8).find("EICAR-Test"), std::string::npos);
  EXPECT_NE(s.row(8).find("Infected:"), std::string::npos);
  // Counted in bytes: " 12 " takes four and the frame's bar three in UTF-8, seven together.
  EXPECT_EQ(s.row(8).substr(s.row(8).size() - 7), " 12 \xE2\x94\x82");

  const u32 counters[8] = {21, 20, 3, 1, 0, 0, 0, 0};
  v.statistics(counters);
  EXPECT_NE(s.row(6).find("3 Files:"), std::string::npos);
  EXPECT_NE(s.row(6).find("21\xE2\x94\x82"), std::string::npos);
}

TEST(ConsoleView, PopupAcrossTheScreenAndVirusPages) {
  Screen s(80, 25);
  ConsoleView& v = *s.view;
  const std::string before = s.screen->shown().dump();
  // The key is queued first because popup returns only after one and nothing else here supplies
  // it.
  s.queue.push('x');
  v.popup("EICAR-Test", "Virus infects executables.\nIts part of In The Wild virus list.");
  EXPECT_EQ(s.screen->shown().dump(), before);  // given back after the key

  std::vector<std::string> entries;
  for (int i = 0; i < 40; ++i) entries.push_back("..... V" + std::to_string(i));
  EXPECT_EQ(v.virusPageSize(), 36u);  // two columns of 18 rows
  // Starting at entry 36 leaves V36 to V39, which fill rows 5 to 8 of the first column; row 9 must
  // hold no entry.
  v.virusPage(entries, 36);
  EXPECT_NE(s.row(5).find("V36"), std::string::npos);
  EXPECT_NE(s.row(8).find("V39"), std::string::npos);
  EXPECT_EQ(s.row(9).find("V"), std::string::npos);
  v.filterField("EICAR*", 6);
  EXPECT_NE(s.row(23).find("[EICAR*"), std::string::npos);
  // The field's text begins at column 30, so position 6 puts the cursor just behind the six
  // characters.
  EXPECT_EQ(s.screen->cursorX(), 30 + 6);
}

}  // namespace
