/*
 * Shortens a path by giving sclDoFitFileName a callback that measures UTF-8 text with Qt's metrics
 * of the font.
 */
#include "ui/common/fit_path.h"

#include <QFontMetrics>
#include <vector>

#include "client/sync/qnsynclink.h"

std::string fitPath(const QFont& font, const std::string& path, int width) {
  if (width <= 0) return path;
  const QFontMetrics metrics(font);
  SclTextMeasure measure{[](void* m, const char* t, size_t n) {
                           return static_cast<const QFontMetrics*>(m)->horizontalAdvance(
                               QString::fromUtf8(t, static_cast<int>(n)));
                         },
                         const_cast<QFontMetrics*>(&metrics)};
  // The path is shortened in place, so it needs a writable copy with its own closing null.
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  sclDoFitFileName(&measure, buffer.data(), width);
  return buffer.data();
}
