// What QnScan32 shows, as events: the full-screen console window draws them in its layout, plain
// output prints findings and a summary as lines, and tests record them. Object results, questions
// and actions arrive on the message thread, start-up and the summary on the main thread; a view
// serialises its own output.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/win/types.h"

struct ScanSummary {
  u32 infected = 0;      // job counter 3
  u32 opened = 0;        // job counter 0: names queued
  u32 scanned = 0;       // job counter 1: objects given to the engines
  u32 folders = 0;       // job counter 2
  u32 errors = 0;        // job counter 5
  u32 actions = 0;       // repairs and deletions done
  u32 moved = 0;         // objects moved
  u32 knownViruses = 0;  // records of the shared virus list
  u32 notChecked = 0;    // objects reported with a reason they could not be checked completely
  u32 left = 0;          // infected objects an asked action did not reach (failed, or not done)
  std::string ageText;   // the definitions-age text when they are old; else empty
  // How many files were checked and how many were not, by reason, when any was left out or
  // nothing was checked; else empty.
  std::string skippedText;
};

class ScanView {
 public:
  virtual ~ScanView() = default;

  // True when the view can put questions (keys come through the scanner's key queue).
  virtual bool interactive() const = 0;
  // Cells across the screen (texts wrapped for popups use it).
  virtual int width() const = 0;

  // A status box with a text of the scanner (connecting, scanning memory, ...).
  virtual void info(u32 textId) = 0;
  virtual void error(const std::string& text) = 0;
  virtual void definitions(const std::string& versionLine) = 0;
  virtual void definitionsAge(const std::string& text) = 0;
  virtual void help() = 0;
  // The virus-message preview: title, the message, and a wait for any key.
  virtual void preview(const std::string& title, const std::string& message) = 0;

  // The first object result: the results area with the scanned file types.
  virtual void resultScreen(u32 flagsFile, const std::string& patterns) = 0;
  // One reported object: its display name (a path unless it begins with a backslash), its
  // status, and for an infected object the virus. Returns the row of its line for outcome().
  virtual int object(const std::string& displayName, u32 status, const std::string& virus) = 0;
  // The outcome of an action on the infected object's line.
  virtual void outcome(int row, const std::string& displayName, const std::string& text) = 0;
  // The last infected object's virus and the number of infected objects so far.
  virtual void infectedHeader(const std::string& virus, u32 count) = 0;
  // Counters of the running job (job counters 0 to 7).
  virtual void statistics(const u32 counters[8]) = 0;
  virtual void summary(const ScanSummary& summary) = 0;

  // Questions and boxes of interactive use.
  virtual void prompt(const std::string& text, u8 attr) = 0;
  virtual void clearPrompt() = 0;
  // 6 yes, 7 no.
  virtual int askYesNo(const std::string& text, u8 attr) = 0;
  virtual void popup(const std::string& title, const std::string& text) = 0;
  virtual void virusMessage(const std::string& message, const std::function<void()>& wait) = 0;
  virtual void beep() = 0;

  // The virus-list browser: entries per page, one page from first, the filter field.
  virtual size_t virusPageSize() const = 0;
  virtual void virusPage(const std::vector<std::string>& entries, size_t first) = 0;
  virtual void filterField(const std::string& text, size_t cursor) = 0;
  // The whole list at once (plain output, no browsing).
  virtual void virusList(const std::vector<std::string>& entries) = 0;
};
