// The console window on a screen in memory: golden grids of its screens at 80 x 25 and at odd
// sizes, the list's cutting and scrolling, questions, popups and the text wrapping; and once on a
// real terminal inside tmux.
#include "tools/cmdscan/console_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "platform/res/resource_module.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The texts as QnScan32 finds them: its private module, then the language module.
class Texts {
 public:
  // A module that does not load fails the test but does not stop the constructor, which is why fn
  // and letters check the pointers.
  Texts() {
    const std::string bin = std::getenv("QN_BIN_DIR");
    const plat::ModuleTrust trust = plat::ModuleTrust::standard();
    EXPECT_EQ(plat::ResourceModule::load(bin + "/QnLangSC.so", trust, sc_), 0u);
    EXPECT_EQ(plat::ResourceModule::load(bin + "/QnLangEn.so", trust, en_), 0u);
  }
  // The returned function keeps a pointer to this object, so the object must outlive every window
  // that uses it. An id found in both modules is answered from the private one.
  ConsoleTexts fn() const {
    return [this](u32 id) -> std::optional<std::string> {
      for (const auto* m : {sc_.get(), en_.get()}) {
        if (m && m->hasString(id)) return m->string(id);
      }
      return std::nullopt;
    };
  }
  std::string letters() const { return sc_ ? sc_->string(41106) : ""; }

 private:
  std::unique_ptr<plat::ResourceModule> sc_, en_;
};

class QueueKeys : public KeySource {
 public:
  u16 GetKey() override {
    if (keys.empty()) ADD_FAILURE() << "no key left";
    // With the queue empty the failure is already recorded; the 'n' still gives a waiting question
    // an answer it accepts, so that the test can end.
    u16 k = keys.empty() ? u16('n') : keys.front();
    if (!keys.empty()) keys.pop_front();
    return k;
  }
  void ClearKeys() override { ++clears; }
  std::deque<u16> keys;
  int clears = 0;
};

// The texts and the keys stand before the window because the window uses both and must be
// destroyed first.
struct Window {
  Window(int w, int h, bool quiet = false) {
    auto s = std::make_unique<plat::MemoryScreen>(w, h);
    screen = s.get();
    // The flag is captured by value, since the parameter is gone once the constructor returns
    // while the window keeps the function.
    window = std::make_unique<CConsoleWindow>(
        texts.fn(), &keys, texts.letters(), [quiet] { return quiet; }, std::move(s));
    EXPECT_EQ(window->Open("3.0.225"), 0u);
  }
  // w->X() calls the console window, w.x reaches the fixture's own members.
  CConsoleWindow* operator->() { return window.get(); }
  std::string shown() const { return screen->shown().dump(); }

  Texts texts;
  QueueKeys keys;
  plat::MemoryScreen* screen;
  std::unique_ptr<CConsoleWindow> window;
};

// Compares with tests/golden/<name>.txt; QN_UPDATE_GOLDEN=1 writes the file instead.
void expectGolden(const std::string& name, const std::string& actual) {
  const fs::path file = fs::path(QN_GOLDEN_DIR) / (name + ".txt");
  // Only the variable's presence counts: with any value, even 0, the file is rewritten and nothing
  // is compared.
  if (std::getenv("QN_UPDATE_GOLDEN")) {
    std::ofstream(file, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(file, std::ios::binary);
  // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
  ASSERT_TRUE(in.good()) << "no golden grid " << file;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(actual, ss.str()) << "the grid of " << name << " differs; now:\n" << actual;
}

// The cells x to x+n-1 of row y as text.
std::string cells(const plat::CellGrid& g, int y, int x, int n) {
  // Collected cell by cell, so x and n count screen columns and not UTF-8 bytes, of which a frame
  // character takes three.
  std::u32string t;
  for (int i = 0; i < n; ++i) t += g.at(x + i, y).ch;
  return plat::toUtf8(t);
}

void drawResults(Window& w) {
  w->DrawResultScreen(0x6 | 0x10, "*.COM\t*.EXE");
  w->ShowQdfVersion("Virus definitions 3.0.12 of 14.12.2026");
  w->ShowFolder("/srv/data/");
  w->AddLine("/srv/data/", kAttrFolder);
  // With the folder line this makes 21 lines, more than fit below row 10 on a screen of 25 rows,
  // so the golden grids also show a scrolled list.
  for (int i = 1; i <= 20; ++i) {
    w->AddLine("file" + std::to_string(i) + ".com" + (i == 20 ? "  OK" : ""), kAttrFrame);
  }
  // Counters right-aligned ending 15 and 2 columns before the right edge.
  w->WriteText(w->width() - 15, 6, "3", kAttrScreen);
  // WriteText is given the first column: at width 80 the two digits fill 77 and 78, next to the
  // frame at 79.
  w->WriteText(w->width() - 3, 6, "21", kAttrScreen);
}

TEST(ConsoleWindowGolden, StartScreen80x25) {
  Window w(80, 25);
  w->ShowInfo(41136);
  expectGolden("start_80x25", w.shown());
}

TEST(ConsoleWindowGolden, ResultScreens) {
  {
    Window w(80, 25);
    drawResults(w);
    w->Prompt(kAttrStop, "Do you really want to stop scanning? (Y/N)");
    expectGolden("results_80x25", w.shown());
  }
  {
    Window w(61, 19);
    drawResults(w);
    w->ShowError(41133);
    expectGolden("results_61x19", w.shown());
  }
}

TEST(ConsoleWindowGolden, SummaryBoxes) {
  SummaryValues v{2, 1234, 1200, 1, 0, 4711, ""};
  {
    Window w(80, 25);
    v.ageText = "Your virus definitions of 01.02.1999 are old.\nPlease update them.";
    w->ShowSummary(v);
    expectGolden("summary_80x25", w.shown());
  }
  {
    Window w(132, 43);
    // The same values without the age text, so the two grids cover the box with and without it.
    v.ageText.clear();
    w->ShowSummary(v);
    expectGolden("summary_132x43", w.shown());
  }
}

TEST(ConsoleWindowGolden, HelpPagesWaitForAKeyBetweenPages) {
  Window w(80, 25);
  // Pushed to the screen, not to the fixture's queue, and before the call, because ShowHelp waits
  // for it inside this same thread.
  w.screen->pushKey('x');  // the key that turns the first page
  w->ShowHelp();
  expectGolden("help_80x25", w.shown());
}

TEST(ConsoleWindow, ListLinesAreCutAndScrollOneRowAtATime) {
  Window w(40, 16);  // list rows 10 to 13
  w->DrawResultScreen(1, "");
  const plat::CellGrid before = w.screen->shown();
  for (int i = 0; i < 4; ++i) w->AddLine("line " + std::to_string(i), kAttrFrame);
  w->AddLine(std::string(60, 'x'), kAttrFolder);  // longer than W-4: cut, not wrapped
  const plat::CellGrid g = w.screen->shown();
  EXPECT_EQ(cells(g, 10, 2, 6), "line 1");
  EXPECT_EQ(cells(g, 12, 2, 6), "line 3");
  // The whole row is compared: frame, blank, 36 characters, blank, frame make up the 40 columns.
  EXPECT_EQ(g.rowText(13), "\xE2\x94\x82 " + std::string(36, 'x') + " \xE2\x94\x82");
  EXPECT_EQ(g.at(2, 13).attr, kAttrFolder);
  // Scrolling may move the list rows only; the header above and the frame's lower edge in row 14
  // stay as they were.
  for (int y = 0; y < 10; ++y) EXPECT_EQ(g.rowText(y), before.rowText(y)) << y;
  EXPECT_EQ(g.rowText(14), before.rowText(14));
}

TEST(ConsoleWindow, MessageBoxLinesAreCentredEachOnItsOwn) {
  Window w(40, 20);
  plat::CellRect r;
  w->MessageBox("a\nlonger line\nbb", FrameStyle::kSingle, &r, kAttrError, 8);
  const plat::CellGrid g = w.screen->shown();
  // Each line starts at (40 - length) / 2: column 19 for "a", 14 for the 11 characters of "longer
  // line", 19 for "bb". The three cells read here take in a blank on either side.
  EXPECT_EQ(cells(g, 8, 18, 3), " a ");
  EXPECT_EQ(cells(g, 9, 14, 11), "longer line");
  EXPECT_EQ(cells(g, 10, 19, 2), "bb");
  EXPECT_EQ(g.at(13, 8).attr, kAttrError);  // every text row filled over the box's width
  // The box follows its longest line, columns 14 to 24, with one blank and the frame on each side:
  // 12 to 26. The text starts in row 8 as asked, so the frame runs from row 7 to row 11.
  EXPECT_EQ(r.left, 12);
  EXPECT_EQ(r.top, 7);
  EXPECT_EQ(r.right, 26);
  EXPECT_EQ(r.bottom, 11);
}

TEST(ConsoleWindow, QuestionsTakeTheYesAndNoLetters) {
  Window w(80, 25);
  // The 'x' is neither letter and is passed over; the 'n' ends the question with 7, as the yes
  // letter does with 6. Two keys are read, yet there is one beep and one clearing of the keys.
  w.keys.keys = {'x', 'n'};
  EXPECT_EQ(w->AskYesNo("Go on?", kAttrStop), 7);
  EXPECT_EQ(w.screen->beeps(), 1);
  EXPECT_EQ(w.keys.clears, 1);
  EXPECT_EQ(w.screen->shown().at(0, 24).attr, kAttrScreen);  // the prompt row is cleared after
  // The same with the quiet function answering true: the question still works, but without a beep.
  Window quiet(80, 25, true);
  quiet.keys.keys = {'?', 'y'};
  EXPECT_EQ(quiet->AskYesNo("Go on?", kAttrStop), 6);
  EXPECT_EQ(quiet.screen->beeps(), 0);
}

TEST(ConsoleWindow, PopupsGiveBackWhatTheyCovered) {
  Window w(80, 25);
  drawResults(w);
  const std::string before = w.shown();
  w.keys.keys = {'q'};
  w->PopupBox("Eicar", "Size: 68 bytes\nAttributes: [ A r h s c ]", FrameStyle::kDouble,
              {0, 5, 79, 23}, kAttrPopup);
  EXPECT_EQ(w.shown(), before);
  std::string seen;
  // The function runs while the box is up, so it can record the screen with the box on it; no key
  // is needed. Once the call returns, the covered cells must be back.
  w->VirusMessageBox("File /srv/a.com is infected by virus Eicar.", [&] { seen = w.shown(); });
  EXPECT_NE(seen.find("File /srv/a.com is infected by virus Eicar."), std::string::npos);
  EXPECT_EQ(w.shown(), before);
}

TEST(ConsoleWindow, KeysAreReadWhileOthersDraw) {
  Window w(80, 25);
  u16 key = 0;
  EXPECT_FALSE(w->ReadKey(key, 0));
  // Draws first and pushes the key afterwards. If ReadKey kept other threads from drawing while it
  // waits, the key would never come and the wait would run out.
  std::thread typist([&] {
    w->AddLine("drawn meanwhile", kAttrFrame);
    w.screen->pushKey(plat::kKeyF1);
  });
  EXPECT_TRUE(w->ReadKey(key, 20000));
  typist.join();
  EXPECT_EQ(key, plat::kKeyF1);
}

// The input loop's step between two slices: a drawer already waiting gets the lock before the
// loop has it again, however the threads are scheduled.
TEST(ConsoleWindow, TheInputLoopLetsAWaitingDrawerGoFirst) {
  WindowLock lock;
  lock.lock();
  bool drew = false;
  std::thread drawer([&] {
    std::lock_guard l(lock);
    drew = true;
  });
  // The lock is released only once the drawer is known to be waiting; otherwise letWaitingIn could
  // find nobody to let in and the result would depend on scheduling.
  ASSERT_TRUE(qn::test::pollUntil([&] { return lock.waiting() == 1; }, qn::test::kWaitDeadline));
  lock.unlock();
  // Without this step the thread that has just unlocked could take the lock again before the
  // drawer wakes up.
  lock.letWaitingIn();
  lock.lock();
  // A plain bool is enough: it is written and read under the same lock.
  EXPECT_TRUE(drew);
  lock.unlock();
  drawer.join();
}

TEST(ConsoleWindow, CloseLeavesTheScreenAndTheCursorAboveTheBottom) {
  Window w(80, 25);
  w->ShowInfo(41136);
  w->Prompt(kAttrStop, "question");
  w->Close();
  EXPECT_TRUE(w.screen->closed());
  // Row 24 held the prompt and is blanked, text and colour; the cursor is left one row above it,
  // while the box in row 6 stays readable.
  EXPECT_EQ(w.screen->cursorY(), 23);
  const plat::CellGrid g = w.screen->shown();
  EXPECT_EQ(g.rowText(24), std::string(80, ' '));
  EXPECT_EQ(g.at(0, 24).attr, 0x07);
  EXPECT_NE(g.rowText(6).find("Connecting to the scanning server..."), std::string::npos);
  EXPECT_FALSE(w->active());
}

TEST(ConsoleWindow, WithoutATerminalTheWindowDoesNotOpen) {
  if (::isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal here";
  Texts texts;
  // No screen is passed in, so Open has to look for a real terminal. That is why the test is
  // skipped when standard output is one.
  CConsoleWindow w(texts.fn(), nullptr, texts.letters(), [] { return false; });
  EXPECT_EQ(w.Open("3.0.225"), kErrNoConsoleOutput);
  EXPECT_FALSE(w.active());
}

TEST(ConsoleWindow, WrapText) {
  struct Case {
    const char* in;
    int width;
    const char* out;
    int lines;
  };
  // At width 9 "one two" fits, but "one two three" (13) and "three four" (10) do not, which gives
  // three lines. The blank at a break is dropped. A word longer than the width starts on a new
  // line and is cut into full pieces, and its rest shares a line with what follows: "s b". Empty
  // text still counts as one line.
  const Case cases[] = {
      {"short", 10, "short", 1},
      {"one two three four", 9, "one two\nthree\nfour", 3},
      {"exactly nine", 7, "exactly\nnine", 2},
      {"a verylongwordwithoutblanks b", 8, "a\nverylong\nwordwith\noutblank\ns b", 5},
      {"kept\nbreaks stay", 20, "kept\nbreaks stay", 2},
      {"", 5, "", 1},
  };
  for (const Case& c : cases) {
    // A copy, because WrapText puts the breaks into the string it is given and returns the number
    // of lines.
    std::string t = c.in;
    EXPECT_EQ(CConsoleWindow::WrapText(t, c.width), c.lines) << c.in;
    EXPECT_EQ(t, c.out) << c.in;
  }
}

TEST(ConsoleWindowTerminal, DrawsAFramedBoxThatTmuxReadsBack) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
  // A tmux server of this test only, on its own socket.
  const std::string tmux = "tmux -u -L qn_console_" + std::to_string(::getpid());
  // The user's tmux settings are kept out with -f /dev/null, and the pane's size is fixed so that
  // the row numbers below hold. The sleep keeps the pane in place after the demo has ended.
  const std::string start = tmux + " -f /dev/null new-session -d -x 80 -y 25 -s demo " +
                            "\"env LANG=C.UTF-8 TERM=screen '" + QN_CONSOLE_DEMO + "' '" +
                            std::getenv("QN_BIN_DIR") + "'; sleep 30\"";
  ASSERT_EQ(std::system(start.c_str()), 0);
  std::string pane;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Running out of time is not reported here: the checks below then fail and print the last pane
  // read.
  while (std::chrono::steady_clock::now() < deadline) {
    pane = qntest::runCapture(tmux + " capture-pane -p -t demo");
    // The text may show before the box's lower edge is drawn: wait for both.
    if (pane.find("Connecting to the scanning server...") != std::string::npos &&
        pane.find("\xE2\x95\x9A\xE2\x95\x90") != std::string::npos)
      break;
    std::this_thread::sleep_for(50ms);
  }
  std::vector<std::string> rows;
  std::istringstream in(pane);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  // The number of rows stands for "not found", which the ASSERT_LT below turns into a failure
  // before the value is used as an index.
  size_t text = rows.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find("Connecting to the scanning server...") != std::string::npos) text = i;
  }
  ASSERT_LT(text, rows.size()) << pane;
  // The row above the text is read next, so the text must not be in row 0.
  ASSERT_GE(text, 1u);
  EXPECT_EQ(text, 6u) << pane;
  // ╔═══╗ above, ║ text ║, ╚═══╝ below, the header's frame at the top.
  EXPECT_NE(rows[text - 1].find("\xE2\x95\x94\xE2\x95\x90"), std::string::npos) << pane;
  EXPECT_NE(rows[text - 1].find("\xE2\x95\x90\xE2\x95\x97"), std::string::npos) << pane;
  EXPECT_NE(rows[text].find("\xE2\x95\x91"), std::string::npos) << pane;
  EXPECT_NE(rows[text + 1].find("\xE2\x95\x9A\xE2\x95\x90"), std::string::npos) << pane;
  EXPECT_NE(rows[0].find("\xE2\x94\x8C\xE2\x94\x80"), std::string::npos) << pane;
  EXPECT_NE(rows[1].find("Quarn32 Command Line Scanner 3.0.225"), std::string::npos) << pane;
  // The demo waits for any key before it closes its window; after that the test's own tmux server
  // is ended.
  std::system((tmux + " send-keys -t demo x").c_str());
  std::system((tmux + " kill-server >/dev/null 2>&1").c_str());
}

}  // namespace
