// Plain output for use without a terminal or without interaction: one line per finding (infected
// objects, objects that could not be scanned, the outcome of each action) on standard output, the
// summary at the end, and progress lines on standard error during long scans. Puts no questions.
#pragma once
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "tools/cmdscan/scan_view.h"

class PlainView : public ScanView {
 public:
  using TextFn = std::function<std::string(u32 id)>;
  // texts: the scanner's texts by id; errorText: the text of a result code. out and err: where
  // lines go (standard output and standard error by default); errIsTerminal: progress is
  // rewritten in place on one line instead of a line every few seconds.
  PlainView(TextFn texts, TextFn errorText, FILE* out = stdout, FILE* err = stderr,
            bool errIsTerminal = false);

  bool interactive() const override { return false; }
  int width() const override { return 80; }
  void info(u32) override {}
  void error(const std::string& text) override;
  void definitions(const std::string& versionLine) override;
  void definitionsAge(const std::string& text) override;
  void help() override;
  void preview(const std::string& title, const std::string& message) override;
  void resultScreen(u32, const std::string&) override {}
  int object(const std::string& displayName, u32 status, const std::string& virus) override;
  void outcome(int row, const std::string& displayName, const std::string& text) override;
  void infectedHeader(const std::string&, u32) override {}
  void statistics(const u32 counters[8]) override;
  void summary(const ScanSummary& summary) override;
  void prompt(const std::string&, u8) override {}
  void clearPrompt() override {}
  int askYesNo(const std::string&, u8) override { return 7; }
  void popup(const std::string&, const std::string&) override {}
  void virusMessage(const std::string& message, const std::function<void()>& wait) override;
  void beep() override {}
  size_t virusPageSize() const override { return 0; }
  void virusPage(const std::vector<std::string>&, size_t) override {}
  void filterField(const std::string&, size_t) override {}
  void virusList(const std::vector<std::string>& entries) override;

  // Called now and then by the main thread while the scan runs: a progress line once the scan
  // has taken longer than a few seconds.
  void progress();
  // Ends an in-place progress line.
  void endProgress();

 private:
  void line(FILE* f, const std::string& text);  // under mutex_

  TextFn texts_, errorText_;
  FILE* out_;
  FILE* err_;
  bool errIsTerminal_;
  std::mutex mutex_;
  u32 counters_[8] = {};
  int rows_ = 0;
  bool progressShown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastProgress_{};
};
