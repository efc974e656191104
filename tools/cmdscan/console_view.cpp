/*
 * Draws scan results, questions, popups and virus lists by turning each call into writes at
 * computed positions in a console window. The result screen comes first: it resets the folder and
 * row memory and lets the statistics be drawn. An infected object's line then yields a row number,
 * which the caller hands back later so that the outcome replaces the virus text on that same line.
 * The counters from the last statistics call are kept, since clean objects redraw one of them.
 * Code that draws object lines, outcomes, counters and list pages holds the window's lock, because
 * it combines several writes with this shared state.
 */
#include "tools/cmdscan/console_view.h"

#include "platform/res/format_text.h"
#include "platform/win/text.h"
#include "protocol/result_codes.h"
#include "tools/cmdscan/scanner_flags.h"

namespace {

constexpr size_t kLastLineKept = 259;
constexpr int kVirusColumnWidth = 37;
constexpr int kFilterWidth = 20;

// At most n cells of a text.
std::string cut(const std::string& s, int n) {
  // Cutting whole code points keeps a multi-byte character from being split: two cells of "héllo"
  // give "hé", which is three bytes. A negative n, possible in a narrow window, gives an empty
  // text.
  std::u32string t = plat::fromUtf8(s);
  if (n < 0) n = 0;
  if (t.size() > static_cast<size_t>(n)) t.resize(static_cast<size_t>(n));
  return plat::toUtf8(t);
}

int cells(const std::string& s) { return static_cast<int>(plat::fromUtf8(s).size()); }

}  // namespace

void ConsoleView::info(u32 textId) {
  // The memory box comes on a cleared head of the screen.
  if (textId == kTextScanningMemory) w_.ClearRows5To8();
  w_.ShowInfo(textId);
}

void ConsoleView::error(const std::string& text) {
  std::string t = text;
  // A text that already has line breaks keeps its own layout.
  if (t.find('\n') == std::string::npos) CConsoleWindow::WrapText(t, w_.width() - 4);
  w_.MessageBox(t, FrameStyle::kSingle, nullptr, kAttrError, kRowCentered);
}

void ConsoleView::definitions(const std::string& versionLine) { w_.ShowQdfVersion(versionLine); }

void ConsoleView::definitionsAge(const std::string& text) {
  w_.MessageBox(text, FrameStyle::kDouble, nullptr, kAttrAge, 11);
}

void ConsoleView::help() { w_.ShowHelp(); }

void ConsoleView::preview(const std::string& title, const std::string& message) {
  const std::string t = cut(title, w_.width());
  // Centres the title: 20 cells in a window 80 wide start at column 30.
  w_.WriteText((w_.width() - cells(t)) / 2, 6, t, kAttrScreen);
  w_.VirusMessageBox(message, [this] { w_.WaitAnyKey(); });
}

void ConsoleView::resultScreen(u32 flagsFile, const std::string& patterns) {
  w_.DrawResultScreen(flagsFile, patterns);
  results_ = true;
  // Forces the next object to write its folder line again, and forgets rows that belonged to the
  // previous screen.
  lastFolder_.clear();
  virusColumn_.clear();
}

// Returns the row of an infected object's line, for outcome, and -1 for everything else.
// "/home/a/b.txt" becomes the folder line "/home/a/" and the object line "b.txt"; a name that
// starts with a backslash or has no slash is shown whole. The folder line is written before the
// status is looked at, so a skipped object can still bring one.
int ConsoleView::object(const std::string& displayName, u32 status, const std::string& virus) {
  std::lock_guard l(w_.lock());
  const int W = w_.width();
  const std::string name = plat::escapeControls(displayName);
  std::string line = name;
  if (name.empty() || name[0] != '\\') {
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
      const std::string folder = name.substr(0, slash + 1);
      if (folder != lastFolder_) {
        lastFolder_ = folder;
        w_.AddLine(folder, kAttrFolder);
        w_.ShowFolder(folder);
      }
      line = name.substr(slash + 1);
    }
  }
  switch (status) {
    case RC_NOT_SCANNED:
    case RC_CHANGED:
      return -1;
    case RC_VIRUS_FOUND: {
      const int row = w_.AddLine(line, kAttrFrame);
      // Two cells after the name, but no further than W - 3, so at least one cell is left. At
      // width 80 a 10-cell name gives column 12 and room for 66 cells.
      const int column = std::min(2 + cells(line), W - 3);
      w_.WriteText(column, row,
                   cut(plat::formatText(texts_(kTextInfectedBy), {virus}), W - 2 - column),
                   kAttrVirus);
      virusColumn_[row] = column;
      return row;
    }
    case 0:
      line += texts_(kTextClean);
      showCounter(counters_[0], W - 2);
      [[fallthrough]];
    default:
      // An object that could not be checked says why.
      if (status != 0 && errorText_) line += " : " + plat::escapeControls(errorText_(status));
      // The same line twice in a row, ignoring ASCII case, is added once; the counter above is
      // refreshed all the same.
      if (!plat::asciiIEquals(line, lastLine_)) w_.AddLine(line, kAttrFrame);
      lastLine_ = line.substr(0, kLastLineKept);
      return -1;
  }
}

void ConsoleView::outcome(int row, const std::string& displayName, const std::string& text) {
  std::lock_guard l(w_.lock());
  const int W = w_.width();
  auto it = virusColumn_.find(row);
  // A row without a remembered column, such as -1, gets a new line that repeats the object's name.
  if (it == virusColumn_.end()) {
    w_.AddLine(plat::escapeControls(displayName + text), kAttrVirus);
    return;
  }
  const int column = it->second;
  // Clears the old text first, since the new one may be shorter.
  w_.Fill({column, row, W - 3, row}, kAttrScreen);
  w_.WriteText(column, row, cut(plat::escapeControls(text), W - 2 - column), kAttrVirus);
}

void ConsoleView::infectedHeader(const std::string& virus, u32 count) {
  std::lock_guard l(w_.lock());
  const int W = w_.width();
  // The labels are drawn once; later calls replace just the name and the number.
  if (!infectedHeader_) {
    infectedHeader_ = true;
    w_.Fill({2, 8, W - 3, 8}, kAttrScreen);
    w_.WriteText(2, 8, cut(texts_(kTextLastInfected), 25), kAttrFrame);
    const std::string label = texts_(kTextInfectedCount);
    w_.WriteText(W - 8 - cells(label), 8, label, kAttrFrame);
  }
  w_.Fill({28, 8, 28 + 28, 8}, kAttrScreen);
  const std::string n = std::to_string(count);
  // Right-aligned to end at W - 3: at width 80, "12" takes columns 76 and 77.
  w_.WriteText(W - 2 - cells(n), 8, n, kAttrScreen);
  w_.WriteText(28, 8, cut(virus, 29), kAttrVirus);
}

// The last digit lands on column end: 123 with end 78 starts at 76. Callers hold the window's
// lock.
void ConsoleView::showCounter(u32 value, int end) {
  const std::string s = std::to_string(value);
  w_.WriteText(end - cells(s) + 1, 6, s, kAttrFrame);
}

void ConsoleView::statistics(const u32 counters[8]) {
  std::lock_guard l(w_.lock());
  // Stored even before the result screen exists, so object has current values once it draws.
  std::copy(counters, counters + 8, counters_);
  if (!results_) return;
  showCounter(counters_[0], w_.width() - 2);
  showCounter(counters_[2], w_.width() - 15);
}

void ConsoleView::summary(const ScanSummary& s) {
  SummaryValues v;
  v.infected = s.infected;
  v.opened = s.opened;
  v.scanned = s.scanned;
  v.actions = s.actions;
  v.sixthLine = s.moved;
  v.knownViruses = s.knownViruses;
  v.ageText = s.ageText;
  v.skippedText = s.skippedText;
  w_.ShowSummary(v);
}

void ConsoleView::prompt(const std::string& text, u8 attr) { w_.Prompt(attr, text); }

void ConsoleView::clearPrompt() { w_.ClearBottomRow(kAttrScreen); }

int ConsoleView::askYesNo(const std::string& text, u8 attr) { return w_.AskYesNo(text, attr); }

void ConsoleView::popup(const std::string& title, const std::string& text) {
  std::string t = text;
  const int lines = CConsoleWindow::WrapText(t, w_.width() - 4);
  const int bottom = w_.height() - 2;
  // Leaves one frame row above and below the text: with height 25 and 5 lines, bottom is 23 and
  // top is 17. A longer text is held at row 0.
  const int top = std::max(0, bottom - lines - 1);
  w_.PopupBox(title, t, FrameStyle::kDouble, {0, top, w_.width() - 1, bottom}, kAttrPopup);
}

void ConsoleView::virusMessage(const std::string& message, const std::function<void()>& wait) {
  w_.VirusMessageBox(message, wait);
}

void ConsoleView::beep() { w_.Beep(); }

// Width 80 and height 25 give 2 columns of 18 rows, 36 entries. The minimum of one each keeps a
// tiny window from yielding a page size of zero.
size_t ConsoleView::virusPageSize() const {
  const int columns = std::max(1, (w_.width() - 3) / kVirusColumnWidth);
  const int rows = std::max(1, w_.height() - 7);
  return static_cast<size_t>(columns * rows);
}

// Fills each column downwards before starting the next: with 18 rows, entry 18 goes to column 40,
// row 5. The row count must be computed as in virusPageSize, or entries would land outside the
// cleared area. A first beyond the end leaves the page blank.
void ConsoleView::virusPage(const std::vector<std::string>& entries, size_t first) {
  std::lock_guard l(w_.lock());
  w_.Fill({0, 5, w_.width() - 1, w_.height() - 3}, kAttrFrame);
  const size_t rows = static_cast<size_t>(std::max(1, w_.height() - 7));
  const size_t page = virusPageSize();
  for (size_t i = 0; i < page && first + i < entries.size(); ++i) {
    const int x = 3 + static_cast<int>(i / rows) * kVirusColumnWidth;
    const int y = 5 + static_cast<int>(i % rows);
    w_.WriteText(x, y, cut(entries[first + i], kVirusColumnWidth - 1), kAttrFrame);
  }
}

void ConsoleView::filterField(const std::string& text, size_t cursor) {
  std::lock_guard l(w_.lock());
  const int x = (w_.width() - kFilterWidth) / 2, y = w_.height() - 2;
  w_.WriteText(x - 1, y, "[", kAttrFrame);
  w_.Fill({x, y, x + kFilterWidth - 1, y}, kAttrScreen);
  w_.WriteText(x, y, cut(text, kFilterWidth), kAttrScreen);
  w_.WriteText(x + kFilterWidth, y, "]", kAttrFrame);
  // The cursor goes no further than the closing bracket, even when the text is longer than the
  // field.
  w_.SetCursor(x + std::min<int>(static_cast<int>(cursor), kFilterWidth), y);
}

// Shows the first page only; entries beyond it are not drawn.
void ConsoleView::virusList(const std::vector<std::string>& entries) { virusPage(entries, 0); }
