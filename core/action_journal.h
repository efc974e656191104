// The journal of the file actions under way: a move or delete of a user's file writes down what it
// is about to do before its first change, so that a server killed on the way leaves no half state
// for good: its next start (and QnEngine /PendingFileOps) finishes or undoes each recorded action
// and removes partial copies. Records live in the private folder "ActionJournal" of the RW folder,
// one file per action, as zero-terminated fields (see actionRecordText).
//
// A move copies the file under a temporary name beside the target, made safe on disk (stage
// "copying"), then records "copied", gives the copy its name (never replacing) and only then
// takes the original out of its name in one step, renamed aside in its own folder, to be wiped and
// unlinked through its descriptor. A delete records the aside name first ("aside"), then renames,
// wipes and unlinks. Recovery: "copying" removes the partial copy and puts an original that went
// aside back; "copied" gives the copy its name (or, when the name was taken meanwhile, drops the
// copy and undoes) and removes the original; "aside" wipes and removes the file gone aside. The
// original is acted on only while it is still the inode recorded.
#pragma once
#include <string>
#include <string_view>

#include "core/file_identity.h"
#include "platform/win/types.h"

namespace qn {

struct ActionRecord {
  char kind = 'M';                  // 'M' move, 'D' delete
  char stage = 'C';                 // 'C' copying, 'K' copied (moves); 'A' going aside (deletes)
  std::string folder, name, aside;  // the original: its folder (absolute), name, name aside
  FileIdentity identity;            // the original's
  std::string targetFolder, part, target;  // moves: the target folder, the copy's names
  bool operator==(const ActionRecord&) const = default;
};

std::string actionRecordText(const ActionRecord& r);
// False for anything but a whole record of the form actionRecordText writes.
bool parseActionRecord(std::string_view text, ActionRecord& r);

// One action's record, written with the process's own rights; removed when this goes.
class ActionJournal {
 public:
  ActionJournal() = default;
  ActionJournal(const ActionJournal&) = delete;
  ActionJournal& operator=(const ActionJournal&) = delete;
  ~ActionJournal() { done(); }
  // Writes (or replaces) the record, made safe on disk before it returns. 0 or the error.
  u32 write(const ActionRecord& r);
  // The action ended (either way): the record goes.
  void done();

 private:
  std::string path_;
};

// A name for a file of an action in a user's folder (".qn-<what>-<pid>-<serial>").
std::string actionTempName(const char* what);

// Finishes or undoes every recorded action; each record goes once handled. The number of records
// that could not be handled (they stay for the next start).
u32 finishInterruptedActions();

}  // namespace qn
