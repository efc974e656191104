// The scanner's events drawn in the console window's full-screen layout: folder lines and object
// lines in the scrolling list (a folder line whenever the folder changes, a clean line only when it
// differs from the one before), the infected header on row 8, counters on row 6, questions on the
// bottom row, popups across the screen and the virus-list pages.
#pragma once
#include <functional>
#include <map>
#include <string>

#include "tools/cmdscan/console_window.h"
#include "tools/cmdscan/key_queue.h"
#include "tools/cmdscan/scan_view.h"

// The scanner's key queue as the window's key source.
class QueueKeySource : public KeySource {
 public:
  explicit QueueKeySource(KeyQueue& queue) : queue_(queue) {}
  u16 GetKey() override { return queue_.GetKey(); }
  void ClearKeys() override { queue_.ClearKeys(); }

 private:
  KeyQueue& queue_;
};

class ConsoleView : public ScanView {
 public:
  using TextFn = std::function<std::string(u32 id)>;
  // errorText: the reason shown after an object that could not be checked (none: the name only).
  ConsoleView(CConsoleWindow& window, TextFn texts, TextFn errorText = nullptr)
      : w_(window), texts_(std::move(texts)), errorText_(std::move(errorText)) {}

  bool interactive() const override { return true; }
  int width() const override { return w_.width(); }
  void info(u32 textId) override;
  void error(const std::string& text) override;
  void definitions(const std::string& versionLine) override;
  void definitionsAge(const std::string& text) override;
  void help() override;
  void preview(const std::string& title, const std::string& message) override;
  void resultScreen(u32 flagsFile, const std::string& patterns) override;
  int object(const std::string& displayName, u32 status, const std::string& virus) override;
  void outcome(int row, const std::string& displayName, const std::string& text) override;
  void infectedHeader(const std::string& virus, u32 count) override;
  void statistics(const u32 counters[8]) override;
  void summary(const ScanSummary& summary) override;
  void prompt(const std::string& text, u8 attr) override;
  void clearPrompt() override;
  int askYesNo(const std::string& text, u8 attr) override;
  void popup(const std::string& title, const std::string& text) override;
  void virusMessage(const std::string& message, const std::function<void()>& wait) override;
  void beep() override;
  size_t virusPageSize() const override;
  void virusPage(const std::vector<std::string>& entries, size_t first) override;
  void filterField(const std::string& text, size_t cursor) override;
  void virusList(const std::vector<std::string>& entries) override;

 private:
  void showCounter(u32 value, int end);

  CConsoleWindow& w_;
  TextFn texts_;
  TextFn errorText_;
  bool results_ = false, infectedHeader_ = false;
  std::string lastFolder_, lastLine_;
  std::map<int, int> virusColumn_;  // row of an infected object's line -> column of its outcome
  u32 counters_[8] = {};
};
