// CConsoleWindow: QnScan32's full-screen text window on a cell grid: header, results area with
// its scrolling list, framed boxes with shadows, popups that give back what they covered, prompts
// on the bottom row, the summary box and the help pages. Texts come by id through ConsoleTexts;
// questions take their keys from a KeySource (the scanner's key queue), WaitAnyKey reads the
// screen itself. Every drawing operation holds the window's lock (also lock() for callers that
// draw in several steps); questions and popups let it go while they wait for a key, since the
// input loop reads the terminal under it (so they must not be called with lock() held). Any
// thread.
//
// Layout (W x H cells): rows 0-2 the header, row 4 the definitions line, rows 5-9 the results
// frame's head (folder field on row 6, file types or the infected header on row 8), rows 10 to
// H-3 the scrolling list, H-2 the frame's bottom edge, H-1 the prompt row.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/screen.h"
#include "platform/win/types.h"

// The window's error when there is no terminal to draw on.
inline constexpr u32 kErrNoConsoleOutput = 0x7FE05000u;

// Attributes of the layout.
inline constexpr u8 kAttrScreen = 0x1F;  // white on blue: background, values
inline constexpr u8 kAttrFrame = 0x17;   // light grey on blue: frames, labels, boxes
inline constexpr u8 kAttrFolder = 0x1B;  // folder lines
inline constexpr u8 kAttrVirus = 0x1E;   // virus texts, outcomes, the version line
inline constexpr u8 kAttrError = 0x2E;   // error boxes
inline constexpr u8 kAttrAge = 0x2F;     // the definitions-age box
inline constexpr u8 kAttrStop = 0x4E;    // the stop question
inline constexpr u8 kAttrHelp = 0x70;    // help
inline constexpr u8 kAttrHelpTitle = 0x74;
inline constexpr u8 kAttrPopup = 0x71;  // popups, the virus message
inline constexpr u8 kAttrShadow = 0x00;

// Texts by id: the scanner's private module first, then the language module. nullopt when
// neither has the id.
using ConsoleTexts = std::function<std::optional<std::string>(u32 id)>;

// The scanner's key queue.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual u16 GetKey() = 0;  // waits for the next released key
  virtual void ClearKeys() = 0;
};

// Frame styles of MessageBox.
enum class FrameStyle { kNone = 0, kSingle = 1, kDouble = 2 };

// Rows of MessageBox besides a first text row.
inline constexpr int kRowCentered = -1;  // centred in the area below the header
inline constexpr int kRowInside = -2;    // inside the given rectangle

struct SummaryValues {
  u32 infected = 0;         // job counter 3
  u32 opened = 0;           // job counter 0
  u32 scanned = 0;          // job counter 1
  u32 actions = 0;          // repairs, deletions and moves done
  u32 sixthLine = 0;        // the line labelled by text 41145
  u32 knownViruses = 0;     // records of the shared virus list
  std::string ageText;      // the definitions-age text; empty: none shown
  std::string skippedText;  // files checked and not checked; empty: none shown
};

// The window's lock (recursive). The input loop, which reads keys under it slice after slice,
// lets those that wait to draw go first before it takes it again: taken again at once, the lock
// can be kept from a drawer for as long as keys are awaited on a busy machine, since a woken
// waiter may not run before the loop is back.
class WindowLock {
 public:
  void lock();
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }
  // Returns once no thread waits for the lock; the caller must not hold it.
  void letWaitingIn();
  int waiting() const { return waiting_.load(); }

 private:
  std::recursive_mutex mutex_;
  std::atomic<int> waiting_{0};
  std::mutex turnMutex_;
  std::condition_variable turn_;
};

class CConsoleWindow {
 public:
  struct SavedRegion {
    plat::CellRect rect;
    std::vector<plat::Cell> cells;
  };

  // screen: where to draw (null: Open opens the terminal). letters: the option-letter text
  // (yes and no at 0 and 1). quiet: asked before each beep.
  CConsoleWindow(ConsoleTexts texts, KeySource* keys, std::string letters,
                 std::function<bool()> quiet,
                 std::unique_ptr<plat::ConsoleScreen> screen = nullptr);
  ~CConsoleWindow();

  WindowLock& lock() { return mutex_; }
  bool active() const { return active_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const plat::CellGrid& grid() const { return grid_; }

  // Opens the screen and draws the header (versionText formats text 41100). 0 or
  // kErrNoConsoleOutput (the window stays inactive).
  u32 Open(const std::string& versionText);
  // The bottom row blanked in the opening attribute, the cursor at (0, H-2); the rest stays.
  void Close();

  void DrawHeader();
  // flagsFile: the task's FlagsFile; patterns: its file-type patterns (TAB between them).
  void DrawResultScreen(u32 flagsFile, const std::string& patterns);
  // Returns the row the line went to.
  int AddLine(const std::string& text, u8 attr);
  void ShowFolder(const std::string& text);
  void ShowQdfVersion(const std::string& text);

  void WriteText(int x, int y, const std::string& text, u8 attr);
  void WriteChar(int x, int y, char32_t ch, u8 attr);
  void HorizontalLine(int x, int y, int length, char32_t left, char32_t middle, char32_t right,
                      u8 attr);
  void VerticalLine(int x, int y, int length, char32_t top, char32_t middle, char32_t bottom,
                    u8 attr);
  void SingleFrame(const plat::CellRect& r, u8 attr, bool blockBottom = false);
  void DoubleFrame(const plat::CellRect& r, u8 attr);
  void Shadow(const plat::CellRect& r);
  void Fill(const plat::CellRect& r, u8 attr);
  void ClearBottomRow(u8 attr);
  void ClearRows5To8();
  void SetCursor(int x, int y);

  void Prompt(u8 attr, const std::string& text);
  // 6 for the yes letter, 7 for the no letter; other keys beep (unless quiet).
  int AskYesNo(const std::string& text, u8 attr);
  // Returns the box's rectangle through rect when rect is given (and the row is not kRowInside,
  // where rect is the input).
  void MessageBox(const std::string& text, FrameStyle style, plat::CellRect* rect, u8 attr,
                  int row);
  void ShowError(u32 id);
  void ShowInfo(u32 id);
  void ShowSummary(const SummaryValues& v);
  void ShowHelp();

  std::unique_ptr<SavedRegion> SaveRegion(const plat::CellRect& r);
  void RestoreRegion(std::unique_ptr<SavedRegion> region);
  void PopupBox(const std::string& title, const std::string& text, FrameStyle style,
                const plat::CellRect& rect, u8 attr);
  // The virus message (wrapped to W-4 when it holds no line feed) in a double frame across the
  // screen while wait runs.
  void VirusMessageBox(std::string message, const std::function<void()>& wait);
  void WaitAnyKey();
  // Reads one key from the terminal (the scanner's input loop), waiting up to timeoutMs (negative:
  // no limit). The terminal is read in short slices under the window's lock, and drawing threads
  // waiting for it go first between them; not to be called with lock() held. False when no key
  // came.
  bool ReadKey(u16& key, int timeoutMs);
  void Beep();

  // Replaces blanks by line feeds so that no line is longer than width; a word longer than the
  // width is broken at the width. Returns the number of lines.
  static int WrapText(std::string& text, int width);

 private:
  std::string text(u32 id) const;
  void flush();

  ConsoleTexts texts_;
  KeySource* keys_;
  std::string letters_;
  std::function<bool()> quiet_;
  std::unique_ptr<plat::ConsoleScreen> screen_;
  WindowLock mutex_;
  plat::CellGrid grid_;
  bool active_ = false;
  std::string versionText_;
  int width_ = 0, height_ = 0;
  int nextListRow_ = 10, lastListRow_ = 0;
  u8 openingAttr_ = 0x07;
};
