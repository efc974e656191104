// Renames and deletions put off until the server next starts. The list is a file in the RW folder
// ("PendingFileOps.dat", mode 0600): records of zero-terminated fields, "D" name, "R" target
// source, or "M" target source (a move that never replaces the target), appended under the file's
// writer lock. aRunPendingFileOperations (files.h) carries it
// out.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace qn {

std::string pendingFileOpsName();
// Relative names are made absolute first, since the list is carried out by another process.
u32 addPendingDelete(const std::string& list, const std::string& name);
u32 addPendingRename(const std::string& list, const std::string& target, const std::string& source);
// A move that is left undone when the target exists by then.
u32 addPendingMove(const std::string& list, const std::string& target, const std::string& source);
// Carries out and empties a list (see aRunPendingFileOperations).
u32 runPendingFileOps(const std::string& list);

// One record: kind 'D' (target deleted), 'R' (source renamed to target) or 'M' (the same, never
// replacing the target).
struct PendingFileOp {
  char kind = 'D';
  std::string target;
  std::string source;
  friend bool operator==(const PendingFileOp&, const PendingFileOp&) = default;
};
// The records of a list's text, in order. A cut last record is dropped; false (ops holding the
// records before it) at a record of another kind or with fields missing.
bool parsePendingFileOps(std::string_view text, std::vector<PendingFileOp>& ops);
// The record's bytes as the list holds them.
std::string pendingFileOpRecord(const PendingFileOp& op);

}  // namespace qn
