// The work behind dlgProcessResults: one action (delete, move or rename, repair, accept, ignore,
// scan again) applied to a set of found items on a worker thread. No display needed: the worker
// reaches the files through ResultsOps and the user through ResultsUi (the progress window runs
// every question on its own thread), so both can be faked.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "outside/shared/file_actions.h"
#include "core/export.h"
#include "platform/win/types.h"

class QWidget;

// The caller's items: an array of FoundItem* and its length.
struct FoundItemArray {
  FoundItem** items;
  u32 count;
};
// Fills out with the caller's items that lie in the container `name` and below it.
using FolderCollector = void (*)(std::vector<FoundItem*>* out, const char* name, u32 reserved);
// A new item for a virus found inside a scanned file: the result, the item's caller record
// (FoundItem::taskRecord) and the caller's value. Null when it makes none.
using ItemMaker = FoundItem* (*)(const MessageBody* result, const u32* callerRecord,
                                 std::uintptr_t userValue);

inline constexpr u32 RESULTS_DELETE = 1, RESULTS_MOVE = 2, RESULTS_REPAIR = 3, RESULTS_ACCEPT = 6,
                     RESULTS_IGNORE = 7, RESULTS_SCAN = 8;

namespace forms {

// The job's state, apart from the action word: the user stopped it, the window should appear
// once the current question is answered, a question is being shown.
inline constexpr u32 kJobStop = 0x1, kJobShowPending = 0x2, kJobAsking = 0x4;

// What the worker hands the questions: its copy of the action word (a question may change it),
// the kind, the file being asked about and the move folder (the question may change it too).
struct ActionBlock {
  u32 action = 0;
  u32 kind = 0;
  std::string name;
  std::string moveFolder;
  std::string computer;  // of the items' server; empty for the local one
  u32 session = 0;
};

// The file and server operations of the worker; the defaults are QnSyncLink's and QnShared's.
class ResultsOps {
 public:
  virtual ~ResultsOps() = default;
  virtual u32 deleteFile(FoundItem* item, u32 mode);
  virtual u32 moveFile(FoundItem* item, const std::string& target, u32 mode);
  virtual u32 repair(u32 session, FoundItem* item, u32 mode);
  virtual u32 accept(FoundItem* item);
  virtual u32 ignore(FoundItem* item);
  virtual void refill(FoundItem* item, const MessageBody& result);
  // The server of a session: false when the program has none; computer is empty for the local
  // one.
  virtual bool server(u32 session, std::string* computer);
  // The server's feed task, made when it has none: 0 or the error.
  virtual u32 feedTask(u32 session, u32* task);
  // Scans one object with the feed task: 0 and the result bodies, or the error.
  virtual u32 scan(u32 session, u32 task, const std::string& object,
                   std::vector<MessageBody>* results);
  virtual std::string displayName(const FoundItem* item, const std::string& computer);
  virtual std::string defaultMoveFolder();
  virtual std::string expandPath(const std::string& path);
};

// The user's side, called on the worker thread; each call runs on the window's thread and waits
// for its answer.
class ResultsUi {
 public:
  virtual ~ResultsUi() = default;
  // The file action question; false stops the job.
  virtual bool ask(ActionBlock& block, FoundItem* item) = 0;
  // The virus message of a scan-again finding; ERROR_QN_CANCELLED stops the job.
  virtual u32 virusMessage(const ActionBlock& block, const FoundItem& item) = 0;
  // The target of a move.
  virtual std::string moveName(const std::string& object, const std::string& folder, u32 mode) = 0;
  // The progress bar (0 to 100); need not wait.
  virtual void progress(int percent) = 0;
};

struct ResultsJob {
  FoundItemArray items{};
  u32 kind = 0;
  u32 action = 0;
  FolderCollector collector = nullptr;
  ItemMaker maker = nullptr;
  std::uintptr_t userValue = 0;
  std::atomic<u32> state{0};
  // Written by the worker, read after it ended.
  u32 done = 0;
  u32 failures = 0;
  u32 error = 0;  // the job could not run (feed task, unexpected failure)
};

// The lock under which the caller's items are read and written elsewhere (null: none). The
// worker copies an item, acts on the copy without the lock and puts the result back under it.
void SetItemLock(std::recursive_mutex* lock);

// Whether an item takes part in the action at all; others count as done without action.
bool eligible(u32 kind, const FoundItem& item);
using qn::shared::deleteMode;
using qn::shared::moveMode;
using qn::shared::repairMode;
// The bar's value after `index` of `count` items; the worker updates it only when the tens digit
// grows, at most ten times a job.
int progressPercent(u32 index, u32 count);

// The worker's whole run; it returns when the items are done or the job was stopped.
void runResults(ResultsJob& job, ResultsOps& ops, ResultsUi& ui);

// What the caller gets and the notice it shows, once the worker has ended.
struct ResultsOutcome {
  u32 result = 0;
  u32 notice = 0;  // 0 none, 256 success, 257 failures (QnShared's Confirm codes)
  u32 count = 0;   // the number the notice shows
};
ResultsOutcome resultsOutcome(const ResultsJob& job);

}  // namespace forms

// Applies an action to the items behind a progress window over owner; 0, ERROR_QN_CANCELLED when
// the job was stopped, 8 when the window could not be made, or the error that kept the job from
// running.
QN_API u32 dlgProcessResults(const FoundItemArray* items, u32 kind, u32 action, QWidget* owner,
                             FolderCollector collector, ItemMaker maker, std::uintptr_t userValue);
