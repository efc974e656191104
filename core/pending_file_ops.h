// Renames and deletions put off until the server next starts. The list is a file in the RW folder
// ("PendingFileOps.dat", mode 0600): records of zero-terminated fields, "D" name, "R" target
// source, or "M" target source (a move that never replaces the target), appended under the file's
// writer lock. A record decided on one particular file ends its kind with "I" ("DI", "MI") and
// carries that file's identity as one more field, "<device>:<inode>:<size>:<seconds>.<nanoseconds>"
// of its change time: the next start acts on it only while the object is still that file, and
// otherwise leaves it and says so in the system log. aRunPendingFileOperations (files.h) carries
// the list out.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/file_identity.h"
#include "platform/win/types.h"

namespace qn {

std::string pendingFileOpsName();
// Relative names are made absolute first, since the list is carried out by another process.
// With a known identity, only the file that has it is acted on.
u32 addPendingDelete(const std::string& list, const std::string& name,
                     const FileIdentity& identity = {});
u32 addPendingRename(const std::string& list, const std::string& target, const std::string& source);
// A move that is left undone when the target exists by then.
u32 addPendingMove(const std::string& list, const std::string& target, const std::string& source,
                   const FileIdentity& identity = {});
// Carries out and empties a list (see aRunPendingFileOperations).
u32 runPendingFileOps(const std::string& list);

// One record: kind 'D' (target deleted), 'R' (source renamed to target) or 'M' (the same, never
// replacing the target); identity, when known, of the file deleted or moved.
struct PendingFileOp {
  char kind = 'D';
  std::string target;
  std::string source;
  FileIdentity identity;
  friend bool operator==(const PendingFileOp&, const PendingFileOp&) = default;
};
// The records of a list's text, in order. A cut last record is dropped; false (ops holding the
// records before it) at a record of another kind or with fields missing.
bool parsePendingFileOps(std::string_view text, std::vector<PendingFileOp>& ops);
// The record's bytes as the list holds them.
std::string pendingFileOpRecord(const PendingFileOp& op);

}  // namespace qn
