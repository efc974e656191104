/*
 * Decodes the head of a results batch and carries an allowed subset of its properties into a task.
 * parseBatchHeader unscrambles a copy of the property block with the key stored beside it, and
 * copyBatchProperties later writes from the filled struct. Parsing accepts names of every kind, so
 * the filter at the copy is what keeps other properties out of the task.
 */
#include "ui/console/batch_header.h"

#include <cstring>

#include "core/checksums.h"
#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "ui/console/console_task.h"

namespace qn::console {

namespace {

constexpr u32 kInvalidData = 13;

// What a batch task needs to show its findings as the scan saw them; nothing that runs, writes or
// names an owner.
constexpr std::string_view kCopied[] = {"Comment",   "FlagsScan", "FlagsFile",    "FlagsEngine",
                                        "FlagsArea", "InclAreas", "InclFileTypes"};

}  // namespace

bool batchPropertyCopied(std::string_view name) {
  for (std::string_view copied : kCopied) {
    if (plat::asciiIEquals(name, copied)) return true;
  }
  return false;
}

u32 copyBatchProperties(TaskServer& server, u32 session, u32 task, const BatchHeader& header) {
  if (u32 rc = server.lockTask(session, task, 1, 0)) return rc;
  u32 rc = 0;
  for (const auto& [name, value] : header.properties) {
    if (!batchPropertyCopied(name)) continue;
    rc = server.setProperty(session, task, name.c_str(), value.c_str());
    // Properties written before the failing one stay in the task.
    if (rc != 0) break;
  }
  server.lockTask(session, task, 0, 0);
  return rc;
}

u32 parseBatchHeader(std::string_view data, BatchHeader* out) {
  *out = BatchHeader();
  if (data.size() < kBatchHeaderFixed) return kInvalidData;
  const u8* bytes = reinterpret_cast<const u8*>(data.data());
  const u32 key = plat::loadLe32(bytes + 16);
  const u32 length = plat::loadLe32(bytes + 20);
  // The subtraction cannot wrap, since the size was checked above: 100 bytes of data allow a
  // length of at most 76. The minimum of 5 leaves one byte after the start time.
  if (length < 5 || length > kBatchHeaderMax || length > data.size() - kBatchHeaderFixed)
    return kInvalidData;
  std::vector<u8> plain(bytes + kBatchHeaderFixed, bytes + kBatchHeaderFixed + length);
  if (aSimpleCipher(plain.data(), length, key) != 0) return kInvalidData;
  out->startTime = plat::loadLe32(plain.data());
  out->recordsOffset = kBatchHeaderFixed + length;
  // The property block: "key=value" strings each ended by a zero, up to an empty one or the end.
  std::string_view block(reinterpret_cast<const char*>(plain.data()) + 4, length - 4);
  while (!block.empty()) {
    size_t end = block.find('\0');
    std::string_view entry = block.substr(0, end);
    if (entry.empty()) break;
    size_t eq = entry.find('=');
    // The first equals sign splits the entry, so "a=b=c" gives the name "a" and the value "b=c".
    if (eq == std::string_view::npos || eq == 0) {
      out->properties.clear();
      return kInvalidData;
    }
    out->properties.emplace_back(std::string(entry.substr(0, eq)),
                                 std::string(entry.substr(eq + 1)));
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return 0;
}

}  // namespace qn::console
