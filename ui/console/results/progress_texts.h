// What the progress view shows, without a display: the rows a task's settings call for, the
// running time, speed and amount texts, and the current object split into folder and file.
#pragma once
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace console {

// Value control ids of the progress rows, by slot 0 to 22 in steps of 2.
inline constexpr u32 kProgressState = 32768, kProgressFolder = 32769, kProgressFile = 32770,
                     kProgressOpened = 32773, kProgressFiles = 32774, kProgressFolders = 32775,
                     kProgressInfected = 32776, kProgressChanged = 32777, kProgressRunTime = 32778,
                     kProgressSpeed = 32779, kProgressProcessed = 32782, kProgressResults = 32783;

struct ProgressRow {
  u32 labelId;  // string of the language module
  u32 valueId;
};
// The rows of a task in order: flagsEngine 0x200000 (every scanned object is reported) shows the
// folder and file, the scan kinds the infected and changed counters; a batch run shows no
// running time, speed, amount nor results.
std::vector<ProgressRow> progressRows(u32 flagsEngine, u32 flagsScan, u32 flagsGui,
                                      u32 recordFlags);

// "h:mm:ss" with the whole hours (a run of 25 hours shows 25:00:00).
std::string runTimeText(u32 seconds);
// An amount of bytes for people ("512 B", "1.5 kB", "3.2 MB", "1.0 GB").
std::string sizeText(u64 bytes);
// Bytes over seconds as "<amount>/s"; "<unknown>" when nothing was counted or no time passed.
std::string speedText(u64 bytes, double seconds);

// The current object's display form split at its last separator; an idle task shows "<none>"
// for both (also once its object was emptied at the end), a running one without an object yet the
// display form of "<>" as the file.
struct CurrentObjectTexts {
  std::string folder, file;
};
CurrentObjectTexts currentObjectTexts(const std::string& displayName, bool running,
                                      const std::string& emptyDisplay);

}  // namespace console
