// The pending-file-operations list as read back from the RW folder. Property: the records read,
// written again, read back the same; the list is only parsed here, never carried out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/pending_file_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<qn::PendingFileOp> ops;
  bool whole = qn::parsePendingFileOps(text, ops);
  std::string again;
  for (const auto& op : ops) {
    if (op.kind != 'D' && op.kind != 'R' && op.kind != 'M') std::abort();
    again += qn::pendingFileOpRecord(op);
  }
  // What was read is the front of the text, byte for byte.
  if (text.substr(0, again.size()) != again) std::abort();
  std::vector<qn::PendingFileOp> back;
  if (!qn::parsePendingFileOps(again, back) || back != ops) std::abort();
  if (whole && again.size() != text.size() && text.substr(again.size()).find('\0') != std::string::npos)
    std::abort();  // everything after the records read is one cut record
  return 0;
}
