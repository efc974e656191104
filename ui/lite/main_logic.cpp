/*
 * Works out the scan areas, the window's place, the shortened title and the statistics figures
 * from the arguments alone. Nothing is kept between calls, and text widths and screen sizes come
 * from the caller.
 */
#include "ui/lite/main_logic.h"

#include <QRegularExpression>
#include <algorithm>

std::vector<std::string> SplitAreaList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    // Without a further ';' end is the text's size, so start passes it and the loop stops. "a;;b"
    // gives "a" and "b".
    start = end + 1;
  }
  return out;
}

AreaChoice ComposeAreas(const AreaButtons& on, const AreaSources& sources) {
  AreaChoice c;
  const auto add = [&](const std::string& list, u32 flagWhenEmpty) {
    std::vector<std::string> paths = SplitAreaList(list);
    if (paths.empty()) c.flags |= flagWhenEmpty;
    c.paths.insert(c.paths.end(), paths.begin(), paths.end());
    return paths.empty();
  };
  if (on.remote) add(sources.remote, kAreaRemote);
  if (on.removable) add(sources.removable, kAreaCdRom);
  // add returns true for an empty list, so B: joins only when the diskette list names no path.
  if (on.diskette && add(sources.diskette, kAreaDisketteA) && sources.driveBRemovable)
    c.paths.push_back("B:");
  if (on.custom)
    c.paths.insert(c.paths.end(), sources.customPaths.begin(), sources.customPaths.end());
  // A choice that is still empty falls back to the local area, so a start does not go out with
  // neither flag nor path.
  if ((c.flags == 0 && c.paths.empty()) || on.local) {
    if (add(sources.local, kAreaLocal)) c.localSwitchedOn = true;
  }
  return c;
}

QPoint PlaceMainWindow(const std::optional<std::array<int, 4>>& saved, QSize size, QRect screen) {
  if (saved) {
    const int left = (*saved)[0], top = (*saved)[1];
    // The comparison is strict: on a screen 1000 wide, a window of 600 may start at 399 but not at
    // 400.
    if (left >= 0 && top >= 0 && left + size.width() < screen.width() &&
        top + size.height() < screen.height())
      return screen.topLeft() + QPoint(left, top);
  }
  return screen.topLeft() +
         QPoint((screen.width() - size.width()) / 2, (screen.height() - size.height()) / 2);
}

QString OemText(const std::string& raw) {
  QString text = QString::fromStdString(raw);
  text.replace(QStringLiteral("\\n"), QStringLiteral("\r\n"));
  return text;
}

QString OemTitleLine(const QString& oem, const std::function<int(const QString&)>& width,
                     int maxWidth) {
  // Without a line break indexOf gives -1, and left(-1) returns the whole text.
  QString line = oem.left(oem.indexOf(QRegularExpression(QStringLiteral("[\r\n]"))));
  if (width(line) <= maxWidth) return line;
  while (!line.isEmpty() && width(line + QStringLiteral("...")) > maxWidth) line.chop(1);
  return line + QStringLiteral("...");
}

std::array<u32, 7> ScanStatsValues(const SimpleStatistics& statistics, int repaired, int deleted,
                                   int moved) {
  std::array<u32, 7> v{};
  for (int i = 0; i < 4; ++i) v[i] = SimpleJobCounter(statistics, i);
  v[4] = static_cast<u32>(repaired);
  v[5] = static_cast<u32>(deleted);
  v[6] = static_cast<u32>(moved);
  return v;
}

std::pair<int, int> ScanStatsWidths(int clientWidth) {
  // Dividing first gives whole fifths: 204 becomes 4 * 40 = 160, and the second column takes the
  // other 44.
  const int first = 4 * (clientWidth / 5);
  return {first, clientWidth - first};
}
