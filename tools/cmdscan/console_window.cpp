/*
 * Turns drawing requests into writes on an in-memory cell grid, which flush hands to the screen at
 * the end of each step. Larger drawings are built from the smaller ones: the result screen,
 * message boxes and summary call the frame and line methods, which take the same recursive lock
 * again. Open has to come first, since it reads the size from which rows and columns are worked
 * out and makes the window active; until then drawing changes the grid alone. Popups save the
 * cells they cover, release the lock while waiting and then put the cells back. ReadKey shares
 * that lock with the drawing methods, and WindowLock's count of waiting threads lets them in
 * between two reads.
 */
#include "tools/cmdscan/console_window.h"

#include <algorithm>
#include <chrono>

#include "platform/res/format_text.h"

namespace {

using plat::CellRect;
using plat::fromUtf8;
using plat::oemChar;

constexpr u32 kTitle = 41100;  // "... %s" with the version
constexpr u32 kTitleRight = 41101;
constexpr u32 kLabelCounters = 41103;
constexpr u32 kLabelFolder = 41104;
constexpr u32 kLabelTypes = 41105;
constexpr u32 kHelpUsage = 41108;
constexpr u32 kHelpTargets = 41109;
constexpr u32 kHelpTitle = 41110;
constexpr u32 kHelpMore = 41113;
constexpr u32 kTypesAll = 41116;
constexpr u32 kTypesExecutables = 41117;
constexpr u32 kTypesDocuments = 41118;
constexpr u32 kTypesOther = 41119;
constexpr u32 kSummaryInfected = 41140;
constexpr u32 kSummaryOpened = 41141;
constexpr u32 kSummaryActions = 41142;
constexpr u32 kSummaryViruses = 41143;
constexpr u32 kSummaryScanned = 41144;
constexpr u32 kSummarySixth = 41145;
constexpr u32 kHelpLines = 41150;

// Also the first row of the numbered help lines, so ShowHelp can clear from here down for a new
// page and keep its heading rows.
constexpr int kFirstListRow = 10;

// At most n characters (cells) of a text.
std::u32string cut(const std::string& s, int n) {
  // A negative n counts as 0: callers pass widths such as width_ - 41, which can fall below zero
  // in a narrow window, and the cast to size_t would turn that into a huge limit.
  std::u32string t = fromUtf8(s);
  if (n < 0) n = 0;
  if (t.size() > static_cast<size_t>(n)) t.resize(static_cast<size_t>(n));
  return t;
}

// Yields at least one line, even for an empty string, and a trailing line feed adds an empty last
// line: "a\n" gives "a" and "". VirusMessageBox relies on this when it counts lines as line feeds
// plus one.
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    lines.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

// keys is only borrowed and must outlive the window. It may be null: AskYesNo then returns 0 and
// PopupBox takes its box away without waiting.
CConsoleWindow::CConsoleWindow(ConsoleTexts texts, KeySource* keys, std::string letters,
                               std::function<bool()> quiet,
                               std::unique_ptr<plat::ConsoleScreen> screen)
    : texts_(std::move(texts)),
      keys_(keys),
      letters_(std::move(letters)),
      quiet_(std::move(quiet)),
      screen_(std::move(screen)) {}

CConsoleWindow::~CConsoleWindow() { Close(); }

// An unknown id gives an empty string, so a missing label just leaves its place blank. ShowHelp
// asks texts_ directly because it must tell a missing text from an empty one.
std::string CConsoleWindow::text(u32 id) const {
  std::optional<std::string> t = texts_ ? texts_(id) : std::nullopt;
  return t ? *t : std::string();
}

// Takes no lock itself; the callers hold it. Before Open and after Close nothing is presented,
// though the grid still changes.
void CConsoleWindow::flush() {
  if (active_ && screen_) screen_->present(grid_);
}

u32 CConsoleWindow::Open(const std::string& versionText) {
  std::lock_guard l(mutex_);
  if (!screen_ && plat::openTerminalScreen(screen_) != 0) return kErrNoConsoleOutput;
  width_ = screen_->width();
  height_ = screen_->height();
  // With 25 rows this is 22, so the list has the 13 rows 10 to 22 above the frame's bottom edge on
  // row 23.
  lastListRow_ = height_ - 3;
  nextListRow_ = kFirstListRow;
  grid_.resize(width_, height_);
  versionText_ = versionText.substr(0, 20);
  // Set before DrawHeader, whose flush would otherwise present nothing.
  active_ = true;
  DrawHeader();
  return 0;
}

void CConsoleWindow::Close() {
  std::lock_guard l(mutex_);
  // Makes a second call harmless, such as the destructor's after an explicit Close, and covers a
  // window that was never opened.
  if (!active_) return;
  grid_.fill({0, height_ - 1, width_ - 1, height_ - 1}, U' ', openingAttr_);
  // Must come before active_ is cleared, or the blanked bottom row would never reach the screen.
  flush();
  active_ = false;
  screen_->close(height_ - 2);
}

// Blanks the whole grid, so the list, the definitions line and any box are lost; draw it before
// the rest.
void CConsoleWindow::DrawHeader() {
  std::lock_guard l(mutex_);
  grid_.fill({0, 0, width_ - 1, height_ - 1}, U' ', kAttrScreen);
  SingleFrame({2, 0, width_ - 3, 2}, kAttrFrame, true);
  grid_.write(5, 1, cut(plat::formatText(text(kTitle), {versionText_}), width_ - 10), kAttrScreen);
  const std::u32string right = cut(text(kTitleRight), width_ - 10);
  // Right-aligned to end in column width_ - 6: at width 80 a text of 10 cells takes columns 65 to
  // 74.
  grid_.write(width_ - 5 - static_cast<int>(right.size()), 1, right, kAttrScreen);
  flush();
}

// Redraws from row 5 down, leaving the header and the definitions line, and restarts the list at
// its first row.
void CConsoleWindow::DrawResultScreen(u32 flagsFile, const std::string& patterns) {
  std::lock_guard l(mutex_);
  const int w = width_, h = height_;
  grid_.fill({0, 5, w - 1, h - 1}, U' ', kAttrScreen);
  SingleFrame({0, 5, w - 1, h - 2}, kAttrFrame);
  for (int row : {7, 9})
    HorizontalLine(0, row, w, oemChar(0xC3), oemChar(0xC4), oemChar(0xB4), kAttrFrame);
  // Drawn after the separators so that its lower joint replaces the plain line character on row 7.
  VerticalLine(w - 26, 5, 3, oemChar(0xC2), oemChar(0xB3), oemChar(0xC1), kAttrFrame);
  grid_.write(w - 24, 6, cut(text(kLabelCounters), 22), kAttrFrame);
  grid_.write(2, 6, cut(text(kLabelFolder), 12), kAttrFrame);
  grid_.write(2, 8, cut(text(kLabelTypes), 18), kAttrFrame);
  std::string types;
  auto add = [&](const std::string& t) { types += (types.empty() ? "" : ", ") + t; };
  // Bit 0x1 overrides the others. Otherwise each set bit adds its text: 0x12 with patterns
  // "*.a\t*.b" gives the executables text followed by "*.a, *.b".
  if (flagsFile & 0x1) {
    add(text(kTypesAll));
  } else {
    if (flagsFile & 0x2) add(text(kTypesExecutables));
    if (flagsFile & 0x4) add(text(kTypesDocuments));
    if (flagsFile & 0x8) add(text(kTypesOther));
    if (flagsFile & 0x10) {
      size_t start = 0;
      // The end of the string closes the last pattern, and start then passes size() and ends the
      // loop. Empty fields, as between two TABs, are skipped.
      while (start <= patterns.size()) {
        size_t tab = patterns.find('\t', start);
        if (tab == std::string::npos) tab = patterns.size();
        if (tab > start) add(patterns.substr(start, tab - start));
        start = tab + 1;
      }
    }
  }
  grid_.write(21, 8, cut(types, w - 22), kAttrScreen);
  nextListRow_ = kFirstListRow;
  flush();
}

int CConsoleWindow::AddLine(const std::string& line, u8 attr) {
  std::lock_guard l(mutex_);
  if (nextListRow_ > lastListRow_) {
    // Rows 11 to H-3 move up by one; the rows above the list never move.
    grid_.scrollUp({2, kFirstListRow, width_ - 3, lastListRow_}, kAttrScreen);
    --nextListRow_;
  }
  grid_.write(2, nextListRow_, cut(line, width_ - 4), attr);
  flush();
  return nextListRow_++;
}

void CConsoleWindow::ShowFolder(const std::string& folder) {
  std::lock_guard l(mutex_);
  // Ends just before the divider in column width_ - 26: at width 80 the field is 39 cells, columns
  // 15 to 53. It is blanked first so that a short folder leaves no rest of a longer one.
  const int field = width_ - 41;
  grid_.fill({15, 6, 15 + field - 1, 6}, U' ', kAttrScreen);
  grid_.write(15, 6, cut(folder, field), kAttrScreen);
  flush();
}

void CConsoleWindow::ShowQdfVersion(const std::string& version) {
  std::lock_guard l(mutex_);
  const std::u32string t = cut(version, width_ - 6);
  grid_.write(width_ - 6 - static_cast<int>(t.size()), 4, t, kAttrVirus);
  flush();
}

void CConsoleWindow::WriteText(int x, int y, const std::string& t, u8 attr) {
  std::lock_guard l(mutex_);
  grid_.write(x, y, fromUtf8(t), attr);
  flush();
}

void CConsoleWindow::WriteChar(int x, int y, char32_t ch, u8 attr) {
  std::lock_guard l(mutex_);
  grid_.put(x, y, ch, attr);
  flush();
}

// length includes both end characters. A length of 1 draws only the left one, and zero or less
// draws nothing.
void CConsoleWindow::HorizontalLine(int x, int y, int length, char32_t left, char32_t middle,
                                    char32_t right, u8 attr) {
  std::lock_guard l(mutex_);
  if (length <= 0) return;
  for (int i = 0; i < length; ++i) {
    grid_.put(x + i, y, i == 0 ? left : i == length - 1 ? right : middle, attr);
  }
  flush();
}

void CConsoleWindow::VerticalLine(int x, int y, int length, char32_t top, char32_t middle,
                                  char32_t bottom, u8 attr) {
  std::lock_guard l(mutex_);
  if (length <= 0) return;
  for (int i = 0; i < length; ++i) {
    grid_.put(x, y + i, i == 0 ? top : i == length - 1 ? bottom : middle, attr);
  }
  flush();
}

// Each corner is written by two lines with the same character, so the order of the four calls does
// not matter. blockBottom changes the bottom edge between the corners, not the corners themselves.
void CConsoleWindow::SingleFrame(const CellRect& r, u8 attr, bool blockBottom) {
  std::lock_guard l(mutex_);
  HorizontalLine(r.left, r.top, r.width(), oemChar(0xDA), oemChar(0xC4), oemChar(0xBF), attr);
  VerticalLine(r.left, r.top, r.height(), oemChar(0xDA), oemChar(0xB3), oemChar(0xC0), attr);
  VerticalLine(r.right, r.top, r.height(), oemChar(0xBF), oemChar(0xB3), oemChar(0xD9), attr);
  const char32_t edge = blockBottom ? oemChar(0xDC) : oemChar(0xC4);
  HorizontalLine(r.left, r.bottom, r.width(), oemChar(0xC0), edge, oemChar(0xD9), attr);
}

void CConsoleWindow::DoubleFrame(const CellRect& r, u8 attr) {
  std::lock_guard l(mutex_);
  HorizontalLine(r.left, r.top, r.width(), oemChar(0xC9), oemChar(0xCD), oemChar(0xBB), attr);
  VerticalLine(r.left, r.top, r.height(), oemChar(0xC9), oemChar(0xBA), oemChar(0xC8), attr);
  VerticalLine(r.right, r.top, r.height(), oemChar(0xBB), oemChar(0xBA), oemChar(0xBC), attr);
  HorizontalLine(r.left, r.bottom, r.width(), oemChar(0xC8), oemChar(0xCD), oemChar(0xBC), attr);
}

// Paints one row below and one column to the right, shifted by one cell: a box over columns 10 to
// 20 and rows 5 to 8 shades row 9, columns 11 to 21, and column 21, rows 6 to 8. These cells lie
// outside r, so a region saved for r alone does not bring them back.
void CConsoleWindow::Shadow(const CellRect& r) {
  std::lock_guard l(mutex_);
  grid_.fill({r.left + 1, r.bottom + 1, r.right + 1, r.bottom + 1}, U' ', kAttrShadow);
  grid_.fill({r.right + 1, r.top + 1, r.right + 1, r.bottom}, U' ', kAttrShadow);
  flush();
}

void CConsoleWindow::Fill(const CellRect& r, u8 attr) {
  std::lock_guard l(mutex_);
  grid_.fill(r, U' ', attr);
  flush();
}

void CConsoleWindow::ClearBottomRow(u8 attr) {
  Fill({0, height_ - 1, width_ - 1, height_ - 1}, attr);
}

void CConsoleWindow::ClearRows5To8() { Fill({0, 5, width_ - 1, 8}, kAttrFrame); }

void CConsoleWindow::SetCursor(int x, int y) {
  std::lock_guard l(mutex_);
  if (screen_) screen_->setCursor(x, y);
}

void CConsoleWindow::Prompt(u8 attr, const std::string& t) {
  std::lock_guard l(mutex_);
  ClearBottomRow(attr);
  // At most width_ - 1 cells, so the last column of the prompt row stays blank.
  const std::u32string line = cut(t, width_ - 1);
  grid_.write((width_ - static_cast<int>(line.size())) / 2, height_ - 1, line, attr);
  flush();
}

int CConsoleWindow::AskYesNo(const std::string& question, u8 attr) {
  std::unique_lock l(mutex_);
  Prompt(attr, question);
  // The keys come from the input loop, which reads the terminal under the lock.
  l.unlock();
  // The key is raised to a capital before it is compared, so letters_ must hold capitals at 0 and
  // 1. Y and N stand in when it is too short.
  const char yes = letters_.size() > 0 ? letters_[0] : 'Y';
  const char no = letters_.size() > 1 ? letters_[1] : 'N';
  int answer = 0;
  if (keys_) {
    // Drops keys pressed before the question appeared, so that they cannot answer it.
    keys_->ClearKeys();
    while (!answer) {
      const u16 k = keys_->GetKey();
      // Codes from 0x80 up become NUL, which both comparisons reject, so they only beep.
      const char c = k < 0x80 ? static_cast<char>(k) : '\0';
      const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      if (upper && upper == yes) {
        answer = 6;
      } else if (upper && upper == no) {
        answer = 7;
      } else {
        Beep();
      }
    }
  }
  l.lock();
  ClearBottomRow(kAttrScreen);
  return answer;
}

// Lines are cut to width_ - 4 and centred on the window, not on the rectangle, so a kRowInside
// rectangle should itself be centred. That mode also needs rect to be given.
void CConsoleWindow::MessageBox(const std::string& message, FrameStyle style, CellRect* rect,
                                u8 attr, int row) {
  std::lock_guard l(mutex_);
  std::vector<std::u32string> lines;
  for (const std::string& s : splitLines(message)) lines.push_back(cut(s, width_ - 4));
  int boxWidth = 0;
  for (const auto& line : lines) boxWidth = std::max(boxWidth, static_cast<int>(line.size()));
  const int n = static_cast<int>(lines.size());
  int first;
  CellRect frame;
  if (row == kRowInside && rect) {
    frame = *rect;
    first = frame.top + 1;
    // Chosen so that the fill below runs from frame.left + 1 to frame.right - 1. Lines that do not
    // fit between the top and bottom edges are dropped.
    boxWidth = frame.right - frame.left - 3;
    if (static_cast<int>(lines.size()) > frame.height() - 2)
      lines.resize(std::max(0, frame.height() - 2));
  } else {
    // For two lines, the longer of 20 cells, on 80 x 25: first is (25 - 2 - 6) / 2 + 5 = 13 and
    // textLeft is 30, so the frame spans columns 28 to 51 and rows 12 to 15, with one blank on
    // each side of the text.
    first = row == kRowCentered ? (height_ - n - 6) / 2 + 5 : row;
    const int textLeft = (width_ - boxWidth) / 2;
    frame = {textLeft - 2, first - 1, textLeft + boxWidth + 1, first + n};
  }
  const int fillLeft = frame.left + 1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int y = first + static_cast<int>(i);
    grid_.fill({fillLeft, y, fillLeft + boxWidth + 1, y}, U' ', attr);
    grid_.write((width_ - static_cast<int>(lines[i].size())) / 2, y, lines[i], attr);
  }
  if (style == FrameStyle::kSingle) SingleFrame(frame, attr);
  if (style == FrameStyle::kDouble) DoubleFrame(frame, attr);
  // Filled in for kNone too, where the edge rows are undrawn but still counted; ShowSummary places
  // its second text by it.
  if (rect && row != kRowInside) *rect = frame;
  flush();
}

void CConsoleWindow::ShowError(u32 id) {
  MessageBox(text(id), FrameStyle::kSingle, nullptr, kAttrError, kRowCentered);
}

void CConsoleWindow::ShowInfo(u32 id) {
  // Held across both calls so that no other thread draws between the box and its shadow.
  std::lock_guard l(mutex_);
  CellRect r;
  MessageBox(text(id), FrameStyle::kDouble, &r, kAttrFrame, 6);
  Shadow(r);
}

void CConsoleWindow::ShowSummary(const SummaryValues& v) {
  std::lock_guard l(mutex_);
  const int w = width_, h = height_;
  grid_.fill({0, 5, w - 1, h - 1}, U' ', kAttrFrame);
  // A box of 68 by 10 cells; on 80 x 25 it covers columns 6 to 73 and rows 6 to 15, with the
  // divider in column 58.
  const CellRect box{w / 2 - 34, h / 2 - 6, w / 2 + 33, h / 2 + 3};
  SingleFrame(box, kAttrFrame);
  const int divider = box.right - 15;
  VerticalLine(divider, box.top, box.height(), oemChar(0xC2), oemChar(0xB3), oemChar(0xC1),
               kAttrFrame);
  for (int rel : {2, 7}) {
    HorizontalLine(box.left, box.top + rel, box.width(), oemChar(0xC3), oemChar(0xC4),
                   oemChar(0xB4), kAttrFrame);
    // Put after the horizontal line, which has just overwritten the divider at this crossing.
    grid_.put(divider, box.top + rel, oemChar(0xC5), kAttrFrame);
  }
  // rel counts rows from the box's top edge; 2 and 7 are left out because the separators run
  // there.
  const struct {
    int rel;
    u32 label;
    u32 value;
  } rows[] = {{1, kSummaryInfected, v.infected}, {3, kSummaryOpened, v.opened},
              {4, kSummaryScanned, v.scanned},   {5, kSummaryActions, v.actions},
              {6, kSummarySixth, v.sixthLine},   {8, kSummaryViruses, v.knownViruses}};
  for (const auto& r : rows) {
    grid_.write(box.left + 3, box.top + r.rel, cut(text(r.label), divider - box.left - 4),
                kAttrFrame);
    const std::u32string value = fromUtf8(std::to_string(r.value));
    grid_.write(box.right - 1 - static_cast<int>(value.size()), box.top + r.rel, value,
                kAttrScreen);
  }
  Shadow(box);
  // The shadow takes bottom + 1 and one row stays free. Each text likewise leaves a blank row
  // after it: a one-line age text on row 18 has r.bottom 19, so the skipped text starts on row 20.
  int below = box.bottom + 3;
  if (!v.ageText.empty()) {
    CellRect r;
    MessageBox(v.ageText, FrameStyle::kNone, &r, kAttrFrame, below);
    below = r.bottom + 1;
  }
  if (!v.skippedText.empty())
    MessageBox(v.skippedText, FrameStyle::kNone, nullptr, kAttrFrame, below);
  flush();
}

void CConsoleWindow::ShowHelp() {
  std::lock_guard l(mutex_);
  const int w = width_, h = height_;
  grid_.fill({0, 5, w - 1, h - 1}, U' ', kAttrHelp);
  grid_.write(3, 8, cut(text(kHelpTitle), w - 4), kAttrHelpTitle);
  grid_.write(1, 5, cut(text(kHelpUsage), w - 2), kAttrHelp);
  grid_.write(1, 6, cut(text(kHelpTargets), w - 2), kAttrHelp);
  int row = kFirstListRow;
  // Help lines have consecutive ids, and the first missing id ends the help, so a gap hides
  // whatever follows it. An empty text still takes a row.
  for (u32 id = kHelpLines;; ++id) {
    std::optional<std::string> line = texts_ ? texts_(id) : std::nullopt;
    if (!line) break;
    // Tested only once a further line is known to exist, so a page that is exactly full is not
    // followed by a prompt for an empty one. With 25 rows a page holds 13 lines.
    if (row >= h - 2) {
      Prompt(kAttrHelpTitle, text(kHelpMore));
      WaitAnyKey();
      grid_.fill({0, h - 1, w - 1, h - 1}, U' ', kAttrHelp);
      grid_.fill({0, kFirstListRow, w - 1, h - 1}, U' ', kAttrHelp);
      row = kFirstListRow;
    }
    grid_.write(0, row++, cut(*line, w), kAttrHelp);
  }
  flush();
}

std::unique_ptr<CConsoleWindow::SavedRegion> CConsoleWindow::SaveRegion(const CellRect& r) {
  std::lock_guard l(mutex_);
  auto s = std::make_unique<SavedRegion>();
  s->rect = r;
  s->cells = grid_.read(r);
  return s;
}

// Takes ownership, so a saved region is used once. It puts back the cells as they were when saved,
// replacing whatever was drawn there since.
void CConsoleWindow::RestoreRegion(std::unique_ptr<SavedRegion> region) {
  if (!region) return;
  std::lock_guard l(mutex_);
  grid_.restore(region->rect, region->cells);
  flush();
}

void CConsoleWindow::PopupBox(const std::string& title, const std::string& message,
                              FrameStyle style, const CellRect& rect, u8 attr) {
  std::unique_lock l(mutex_);
  auto saved = SaveRegion(rect);
  CellRect r = rect;
  MessageBox(message, style, &r, attr, kRowInside);
  if (!title.empty()) {
    const std::u32string t = cut(title, rect.width() - 2);
    // Written after MessageBox because the title lies on the frame's top edge, which would
    // overwrite it.
    grid_.write(rect.left + (rect.width() - static_cast<int>(t.size())) / 2, rect.top, t, attr);
    flush();
  }
  l.unlock();
  if (keys_) keys_->GetKey();
  l.lock();
  RestoreRegion(std::move(saved));
}

void CConsoleWindow::VirusMessageBox(std::string message, const std::function<void()>& wait) {
  std::unique_lock l(mutex_);
  if (message.find('\n') == std::string::npos) WrapText(message, width_ - 4);
  // Lines are line feeds plus one, and the two edges make it plus three. Two line feeds give 5
  // rows, on a 25-row screen rows 10 to 14. Wrapping has to come first because it adds line feeds.
  const int n = static_cast<int>(std::count(message.begin(), message.end(), '\n')) + 3;
  const int top = (height_ - n) / 2;
  const CellRect r{0, top, width_ - 1, top + n - 1};
  auto saved = SaveRegion(r);
  CellRect box = r;
  MessageBox(message, FrameStyle::kDouble, &box, kAttrPopup, kRowInside);
  l.unlock();
  if (wait) wait();
  l.lock();
  RestoreRegion(std::move(saved));
}

void CConsoleWindow::WaitAnyKey() {
  if (!screen_) return;
  {
    std::lock_guard l(mutex_);
    // Discards keys already typed, so that only a key pressed from now on ends the wait.
    screen_->flushInput();
  }
  u16 key;
  while (!ReadKey(key, -1)) {
  }
}

// A thread counts as waiting from before it blocks until it owns the mutex. fetch_sub returns the
// old value, so 1 means that none is left waiting. Notifying under turnMutex_ keeps the wake-up
// from falling between letWaitingIn's test and its sleep, where it would be lost.
void WindowLock::lock() {
  waiting_.fetch_add(1);
  mutex_.lock();
  if (waiting_.fetch_sub(1) == 1) {
    std::lock_guard l(turnMutex_);
    turn_.notify_all();
  }
}

void WindowLock::letWaitingIn() {
  std::unique_lock l(turnMutex_);
  // Zero means that the waiting threads have got the lock, not that they have finished drawing;
  // ReadKey then waits for the mutex itself in the usual way.
  turn_.wait(l, [this] { return waiting_.load() == 0; });
}

bool CConsoleWindow::ReadKey(u16& key, int timeoutMs) {
  if (!screen_) return false;
  constexpr int kSliceMs = 50;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    {
      // The terminal library is not safe for a reader and a writer at once.
      std::lock_guard l(mutex_);
      if (screen_->readKey(key, kSliceMs)) return true;
    }
    // Tested after a slice, so a timeout of 0 still makes one read of up to 50 ms, and a longer
    // timeout can be overrun by about a slice. For a negative timeout the deadline is ignored.
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    // Called after the block above has released the lock; the waiting threads could not get in
    // otherwise.
    mutex_.letWaitingIn();
  }
}

void CConsoleWindow::Beep() {
  if (screen_ && !(quiet_ && quiet_())) screen_->beep();
}

// Counts characters, not bytes, by working on the decoded text. With width 7, "aaa bbb ccc"
// becomes "aaa bbb\nccc" and the result is 2. A width below 1 counts as 1, so each forced break
// moves forward.
int CConsoleWindow::WrapText(std::string& t, int width) {
  if (width < 1) width = 1;
  std::u32string s = fromUtf8(t);
  size_t lineStart = 0;
  int lines = 1;
  while (s.size() - lineStart > static_cast<size_t>(width)) {
    const size_t nl = s.find(U'\n', lineStart);
    // A line feed already within reach ends the line, so no break is added. The distance may equal
    // width, since the line feed itself takes no cell.
    if (nl != std::u32string::npos && nl - lineStart <= static_cast<size_t>(width)) {
      lineStart = nl + 1;
      ++lines;
      continue;
    }
    size_t cutAt = std::u32string::npos;
    // Starts one past the last cell that fits, because a blank there can become the break after a
    // full line; the loop condition keeps that index inside the string. It stops before lineStart,
    // so a leading blank never produces an empty line.
    for (size_t i = lineStart + static_cast<size_t>(width); i > lineStart; --i) {
      if (s[i] == U' ') {
        cutAt = i;
        break;
      }
    }
    if (cutAt == std::u32string::npos) {
      s.insert(lineStart + static_cast<size_t>(width), 1, U'\n');  // a word too long: broken
      // Steps over the inserted line feed: with width 4, "abcdefghij" becomes "abcd\nefgh\nij", 3
      // lines.
      lineStart += static_cast<size_t>(width) + 1;
    } else {
      s[cutAt] = U'\n';
      lineStart = cutAt + 1;
    }
    ++lines;
  }
  // The rest is short enough to need no breaks, but it may still hold line feeds of its own, and
  // those count as lines too.
  for (size_t i = lineStart; i < s.size(); ++i) {
    if (s[i] == U'\n') ++lines;
  }
  t = plat::toUtf8(s);
  return lines;
}
