// Object results of the console's runs: what the server message client does with each
// MSG_OBJECT_RESULT that QnShared leaves to it (CServerClient::OnTaskResults): the task's report
// line, the found-file store, the virus count and warning, the stop on a full disk, the feed scan
// of a changed file and the notices to the task's views.
//
// Threads: results arrive on QnShared's callback thread or on a task channel's thread. Views hear
// of found records by their store id, which they resolve under the store's lock (a record removed
// meanwhile is skipped); nothing here waits for the UI thread except the virus warning, a dialog.
#pragma once
#include <vector>

#include "client/sync/qnsynclink.h"
#include "protocol/message.h"

class CConsoleTask;
class CFoundFiles;

// Flag words of WM_TASK_CHANGED_VIEW for object results.
inline constexpr u32 kViewNewObject = 0x3000;
inline constexpr u32 kViewSkipped = 0x3001;
inline constexpr u32 kViewClean = 0x3002;
inline constexpr u32 kViewVirus = 0x203008;
inline constexpr u32 kViewFoundStored = 0x200000;

// The string shown when a full disk stops a run.
inline constexpr u32 kStrCantContinue = 22042;

// What object results reach outside the client; the defaults are the process's store, QnSyncLink's
// report and file calls, QnShared's feed scan and the shared settings. Tests replace them.
class ObjectResultsHost {
 public:
  virtual ~ObjectResultsHost() = default;
  // The found-file store (null: findings are dropped, changed files ignored on the server).
  virtual CFoundFiles* store();
  // One line of the task's report: sclProcessReport(report file, item, body).
  virtual void report(CConsoleTask* task, const FoundItem* item, const void* body);
  // Bits of the shared settings' flag word at offset 16.
  virtual bool settingsFlag(u32 mask);
  virtual u32 ignore(u32 mode, FoundItem* item) { return sclFileIgnore(mode, item); }
  // Scans one object with the task's feed task; the result bodies go into *results.
  virtual u32 feed(u32 session, u32 feedTask, const char* object,
                   std::vector<MessageBody>* results);
  virtual void freeArray(std::vector<MessageBody>* results);
};
