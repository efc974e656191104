// Data dropped on the explorer by any program: the first byte chooses the format's limit (a task
// path or a computer or group name), the rest is the dropped data. What is taken must be the
// front of the data up to its first zero byte, within the limit, and valid UTF-8.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/console/explorer/task_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t limit = data[0] == 't' ? 519 : 259;
  const QByteArray dropped(reinterpret_cast<const char*>(data + 1),
                           static_cast<qsizetype>(size - 1));
  std::string text;
  if (!qn::console::droppedText(dropped, limit, &text)) return 0;
  const qsizetype zero = dropped.indexOf('\0');
  const std::string front = dropped.left(zero >= 0 ? zero : dropped.size()).toStdString();
  if (text.empty() || text.size() > limit || text != front) std::abort();
  const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
  if (QString::fromUtf8(bytes).toUtf8() != bytes) std::abort();
  return 0;
}
