// The display-free rules of QnLite's main window and panel views: which areas a start scans,
// where the window opens, the title line of the OEM text, and the statistics rows.
#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/lite/simple_task.h"

// The area buttons that are on.
struct AreaButtons {
  bool local = false, diskette = false, remote = false, removable = false, custom = false;
};

// The [Client] SA_* values, already expanded; customPaths the custom area: the folder chosen in
// the custom areas tree, or the paths of the last scan named on a command line (none: empty).
struct AreaSources {
  std::string local, diskette, remote, removable;
  std::vector<std::string> customPaths;
  bool driveBRemovable = false;
};

struct AreaChoice {
  u32 flags = 0;
  std::vector<std::string> paths;
  bool localSwitchedOn = false;  // the local button must be shown on
};

// Splits at ';' (empty pieces dropped).
std::vector<std::string> SplitAreaList(const std::string& text);
AreaChoice ComposeAreas(const AreaButtons& on, const AreaSources& sources);

// The saved WindowRect (left, top, right, bottom) or none; the window's place on a screen of
// that size. The saved corner is used only when the window of `size` fits wholly on the screen.
QPoint PlaceMainWindow(const std::optional<std::array<int, 4>>& saved, QSize size, QRect screen);

// [Common] OEMText: every backslash-n pair becomes a line break.
QString OemText(const std::string& raw);
// The title line: the OEM text up to its first line break, shortened while wider than maxWidth,
// a shortened line ending with "...".
inline constexpr int kOemTitleWidth = 138;
QString OemTitleLine(const QString& oem, const std::function<int(const QString&)>& width,
                     int maxWidth = kOemTitleWidth);

// The statistics view's seven values: the job's opened, scanned, folders and infected counters,
// then repaired, deleted, moved.
std::array<u32, 7> ScanStatsValues(const SimpleStatistics& statistics, int repaired, int deleted,
                                   int moved);
// Column widths of the statistics list: four fifths (of whole fifths) and the rest.
std::pair<int, int> ScanStatsWidths(int clientWidth);
