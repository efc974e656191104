/*
 * Turns the events of a scan into lines of text: findings and the summary go to out_, while
 * errors, the age of the definitions and progress go to err_. The public methods take mutex_,
 * since events come from the message thread and the main thread. Finished lines pass through
 * line(), which first erases a progress line still standing on the terminal. statistics() only
 * stores the job counters, and progress(), called from the main thread's wait loop, prints them
 * later.
 */
#include "tools/cmdscan/plain_view.h"

#include "platform/res/format_text.h"
#include "platform/win/text.h"
#include "protocol/result_codes.h"
#include "tools/cmdscan/scanner_flags.h"

namespace {

constexpr auto kProgressEvery = std::chrono::seconds(5);
constexpr u32 kTextSummaryFirst = 41140;  // infected, opened, actions, known, scanned, moved
constexpr u32 kTextUsage = 41108;
constexpr u32 kTextTargets = 41109;
constexpr u32 kTextHelpFirst = 41150;

// A text of the program on one line; control characters that remain (from a name inside it)
// are escaped.
std::string oneLine(std::string text) {
  // Runs before escapeControls so that line breaks and tabs inside a text end up as plain spaces,
  // not as escapes.
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return plat::escapeControls(text);
}

}  // namespace

PlainView::PlainView(TextFn texts, TextFn errorText, FILE* out, FILE* err, bool errIsTerminal)
    : texts_(std::move(texts)),
      errorText_(std::move(errorText)),
      out_(out),
      err_(err),
      errIsTerminal_(errIsTerminal) {}

void PlainView::line(FILE* f, const std::string& text) {
  // The progress line stands on err_ even when f is out_. The carriage return goes to its start
  // and the escape sequence clears to its end; the flush makes that happen before the new text
  // appears.
  if (progressShown_) {
    std::fputs("\r\x1b[K", err_);
    std::fflush(err_);
    progressShown_ = false;
  }
  std::fputs(text.c_str(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

void PlainView::error(const std::string& text) {
  std::lock_guard l(mutex_);
  line(err_, "QnScan32: " + oneLine(text));
}

void PlainView::definitions(const std::string& versionLine) {
  std::lock_guard l(mutex_);
  line(out_, versionLine);
}

void PlainView::definitionsAge(const std::string& text) {
  std::lock_guard l(mutex_);
  line(err_, oneLine(text));
}

void PlainView::help() {
  std::lock_guard l(mutex_);
  line(out_, texts_(kTextUsage));
  line(out_, texts_(kTextTargets));
  // Ends at the first id without a text. A gap must stay between the help texts and 41180, where
  // kTextProgress lies, or the loop would print that text as help.
  for (u32 id = kTextHelpFirst;; ++id) {
    std::string t = texts_(id);
    if (t.empty()) break;
    line(out_, t);
  }
}

void PlainView::preview(const std::string& title, const std::string& message) {
  std::lock_guard l(mutex_);
  line(out_, title);
  line(out_, message);
}

int PlainView::object(const std::string& displayName, u32 status, const std::string& virus) {
  std::lock_guard l(mutex_);
  // Counts every reported object, including those whose status prints nothing, so the number
  // returned is not a count of printed lines.
  ++rows_;
  const std::string name = plat::escapeControls(displayName);
  if (status == RC_VIRUS_FOUND)
    line(out_, name + plat::formatText(texts_(kTextInfectedBy), {oneLine(virus)}));
  else if (status != 0 && status != RC_NOT_SCANNED && status != RC_CHANGED)
    line(out_, name + " : " + oneLine(errorText_(status)));
  return rows_;
}

void PlainView::outcome(int, const std::string& displayName, const std::string& text) {
  std::lock_guard l(mutex_);
  // Printed lines cannot be changed afterwards, so the row is ignored and the name is repeated in
  // front of the outcome.
  line(out_, plat::escapeControls(displayName) + oneLine(text));
}

void PlainView::statistics(const u32 counters[8]) {
  std::lock_guard l(mutex_);
  std::copy(counters, counters + 8, counters_);
}

void PlainView::summary(const ScanSummary& s) {
  std::lock_guard l(mutex_);
  // The order here is the order on screen, not that of the ids: the scanned count has text 41144
  // but comes third.
  const std::pair<u32, u32> rows[] = {
      {kTextSummaryFirst, s.infected},    {kTextSummaryFirst + 1, s.opened},
      {kTextSummaryFirst + 4, s.scanned}, {kTextSummaryFirst + 2, s.actions},
      {kTextSummaryFirst + 5, s.moved},   {kTextSummaryFirst + 3, s.knownViruses}};
  size_t width = 0;
  // Labels are padded to the longest one so the numbers line up: with labels of 10 and 14
  // characters both become 14, and a number of up to eight digits ends in column 23.
  for (const auto& r : rows) width = std::max(width, texts_(r.first).size());
  for (const auto& [id, value] : rows) {
    std::string label = texts_(id);
    label.resize(width, ' ');
    line(out_, label + plat::formatText(" %8u", {value}));
  }
  if (!s.ageText.empty()) line(out_, oneLine(s.ageText));
  if (!s.skippedText.empty()) line(out_, oneLine(s.skippedText));
  if (s.notChecked) line(out_, plat::formatText(texts_(kTextNotAllChecked), {s.notChecked}));
  if (s.left) line(out_, plat::formatText(texts_(kTextActionsLeft), {s.left}));
}

// The wait function is never called, as this view has no key to wait for.
void PlainView::virusMessage(const std::string& message, const std::function<void()>&) {
  std::lock_guard l(mutex_);
  line(out_, oneLine(message));
}

void PlainView::virusList(const std::vector<std::string>& entries) {
  std::lock_guard l(mutex_);
  for (const auto& e : entries) line(out_, e);
}

void PlainView::progress() {
  std::lock_guard l(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // Time runs from the making of the view. On a terminal each later call rewrites the line;
  // otherwise calls every 200 ms give a line at about 5, 10 and 15 seconds.
  if (now - start_ < kProgressEvery) return;
  if (!errIsTerminal_ && now - lastProgress_ < kProgressEvery) return;
  lastProgress_ = now;
  // Counters 1, 2 and 3 are the objects scanned, the folders and the infected objects.
  const std::string text =
      plat::formatText(texts_(kTextProgress), {counters_[1], counters_[2], counters_[3]});
  if (errIsTerminal_) {
    std::fputs(("\r\x1b[K" + text).c_str(), err_);
    progressShown_ = true;
  } else {
    std::fputs((text + "\n").c_str(), err_);
  }
  std::fflush(err_);
}

void PlainView::endProgress() {
  std::lock_guard l(mutex_);
  if (!progressShown_) return;
  std::fputs("\r\x1b[K", err_);
  std::fflush(err_);
  progressShown_ = false;
}
