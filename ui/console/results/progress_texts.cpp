/*
 * Turns a task's settings and run values into the rows and texts of the progress view, using no
 * widgets. progressRows decides which values a view shows; the other functions make text from
 * their arguments alone, with the fixed words taken from the language module. speedText builds on
 * sizeText, so a change of units there shows in both.
 */
#include "ui/console/results/progress_texts.h"

#include <cstdio>

#include "client/sync/client_text.h"

namespace console {

namespace {
constexpr u32 kUnknown = 30216, kNone = 9279;
constexpr u32 kReportsAll = 0x200000, kBatchRun = 0x1000;
}  // namespace

std::vector<ProgressRow> progressRows(u32 flagsEngine, u32 flagsScan, u32 flagsGui,
                                      u32 recordFlags) {
  const bool batch = recordFlags & kBatchRun;
  std::vector<ProgressRow> rows{{9264, kProgressState}};
  if ((flagsEngine & kReportsAll) && !batch) {
    rows.push_back({9265, kProgressFolder});
    rows.push_back({9266, kProgressFile});
  }
  rows.push_back({30206, kProgressOpened});
  rows.push_back({30205, kProgressFiles});
  rows.push_back({30212, kProgressFolders});
  if ((flagsScan & 7) || (flagsGui & 0x80)) rows.push_back({30204, kProgressInfected});
  if (flagsScan & 8) rows.push_back({30210, kProgressChanged});
  if (!batch) {
    rows.push_back({30214, kProgressRunTime});
    rows.push_back({30215, kProgressSpeed});
    rows.push_back({30240, kProgressProcessed});
    rows.push_back({30241, kProgressResults});
  }
  return rows;
}

std::string runTimeText(u32 s) {
  char text[32];
  // Only the hours are unbounded: 90061 s gives 25:01:01.
  std::snprintf(text, sizeof text, "%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::string sizeText(u64 bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Stops at TB, so 2048 TB stays "2048.0 TB". 1536 bytes pass once and give "1.5 kB".
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string speedText(u64 bytes, double seconds) {
  // Written as a negation so that a NaN time also counts as unknown; no division by zero can
  // follow.
  if (bytes == 0 || !(seconds > 0)) return qn::languageString(kUnknown);
  return sizeText(static_cast<u64>(static_cast<double>(bytes) / seconds)) + "/s";
}

CurrentObjectTexts currentObjectTexts(const std::string& display, bool running,
                                      const std::string& emptyDisplay) {
  // A run that has ended (its object emptied) shows "<none>", never the empty name's "<>".
  if (!running) return {qn::languageString(kNone), qn::languageString(kNone)};
  if (display.empty()) return {std::string(), emptyDisplay};
  // For "/home/a.txt" cut is 5, giving "/home" and "a.txt"; for "/x" it is 0, giving "/" and "x".
  const size_t cut = display.find_last_of("/\\");
  if (cut == std::string::npos) return {std::string(), display};
  // The root keeps its separator, as the found-file folders do.
  return {display.substr(0, cut == 0 ? 1 : cut), display.substr(cut + 1)};
}

}  // namespace console
