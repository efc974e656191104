// CFoundFiles: the console's one store of findings (viruses, changed files, objects not tested),
// grouped by the folder the object lies in, until the user has dealt with them or the task's
// results are closed.
//
// Threads: QnShared's callback thread adds and completes records, the QnForms results worker
// collects and adds, the UI thread finds, removes and walks folders. Everything is guarded by one
// re-entrant lock (Lock()); a caller walking a folder or reading a record holds it for the walk.
// Nothing that waits (server calls, status-bar messages) runs under the lock: removals unlink
// under it and call out after.
//
// Lifetime: a record is freed when it is removed and no results job pins it; messages to views
// carry a record's id, which resolves (Find) only while the record is stored, so a view never
// reads a freed record.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "platform/win/types.h"

class CConsoleTask;

// One finding. Its FoundItem's taskRecord points at the record itself: QnSyncLink reads the task
// handle as the third 32-bit word there.
struct FoundRecord {
  u32 id = 0;          // the store's id, never reused
  u32 pins = 0;        // results jobs that hold the item
  u32 taskHandle = 0;  // the server's handle of the task
  u32 stored = 0;      // 1 while the store holds it; 0 once removed (kept only for its pins)
  FoundRecord* next = nullptr;  // the next older record
  FoundRecord* prev = nullptr;  // the next newer record
  CConsoleTask* task = nullptr;
  FoundItem item{};
  std::string rawName;  // the object name as the server sent it
  std::string display;  // its display form (remote objects in UNC form)
  std::string key;      // its folder key
};
static_assert(std::is_standard_layout_v<FoundRecord>);
static_assert(offsetof(FoundRecord, taskHandle) == 2 * sizeof(u32),
              "QnSyncLink reads the task handle from the third word of FoundItem::taskRecord");

// The records of one folder in the order they were added (ids grow with every new record; a
// refreshed record keeps its id and so its place).
using FoundFolder = std::map<u32, FoundRecord*>;

// What the store reaches outside itself; the defaults are QnSyncLink's, QnShared's and the UI
// object's. Tests replace them.
class FoundFilesHost {
 public:
  virtual ~FoundFilesHost() = default;
  // The display form of an object name of the task (remote servers' objects in UNC form).
  virtual std::string displayName(std::string_view rawName, CConsoleTask* task);
  virtual u32 ignore(u32 mode, FoundItem* item) { return sclFileIgnore(mode, item); }
  virtual u32 deleteTask(u32 session, u32 task) { return sclDeleteTask(session, task); }
  // Whether a server is still logged in under the session.
  virtual bool sessionAlive(u32 session);
  // WM_STATUS_PROGRESS to the main window's status bar: w 0 starts (l the total), 1 steps (l the
  // number done), 2 ends. Called outside the store's lock.
  virtual void statusProgress(u32 w, u32 l);
  virtual u32 initResult(FoundItem* item, const void* body) { return sclInitResult(item, body); }
};

// The folder key of a display name: the part before its last '/' or '\', the separator kept when
// it is the root ("/x" gives "/"); empty when the name has no separator.
std::string FoundFolderKey(std::string_view displayName);

class CFoundFiles {
 public:
  explicit CFoundFiles(FoundFilesHost* host = nullptr);
  virtual ~CFoundFiles();
  CFoundFiles(const CFoundFiles&) = delete;
  CFoundFiles& operator=(const CFoundFiles&) = delete;

  std::recursive_mutex& Lock() const { return lock_; }

  // Stores or refreshes the finding of a MSG_OBJECT_RESULT body for the task: the record's id, or
  // 0 when memory ran out (nothing stored). *created tells whether the record is new.
  u32 AddResult(const void* body, CConsoleTask* task, bool* created = nullptr);
  // A MSG_FILE_ACTION answer for an action the server had delayed (the item's status
  // RC_CONTAINER_IN_USE): sets the answer's status; the record's id, or 0 when nothing changed.
  u32 CompleteDelayedAction(const void* body, CConsoleTask* task);

  // Under Lock(): the record of an id while it is stored, else null.
  FoundRecord* Find(u32 id) const;
  // Under Lock(): the records of a folder key, or null.
  const FoundFolder* FindFolder(const std::string& key) const;
  // The record of an object of a task, or null (under Lock() to use it).
  FoundRecord* FindRecord(std::string_view rawName, const CConsoleTask* task) const;
  // True when the key was absent or its folder (and its records) has been removed.
  bool RemoveFolder(const std::string& key);

  // Removes a record (nothing when it is no longer stored); a batch run's task is deleted on the
  // server once its last record has gone.
  void Remove(FoundRecord* record);
  bool Remove(u32 id);
  // Removes every record of the task; with ignoreChanged, changed files are ignored on the server
  // first (until the first failure). Reports progress to the status bar.
  void RemoveTaskResults(CConsoleTask* task, bool ignoreChanged);
  // Removes everything (the connection is going): changed files of live sessions are ignored
  // without waiting. The tasks' counts are left as they are.
  void RemoveAll();

  // The QnForms results dialog's folder collector: the items of the folder `path` (byte-exact)
  // and of the folders below it; with taskOnly, records without a task are skipped. Inside a
  // results job the collected records stay pinned until the job ends; outside one the items are
  // good only while the caller holds Lock().
  static void CollectFolder(std::vector<FoundItem*>* out, const char* path, u32 taskOnly);
  void Collect(std::vector<FoundItem*>* out, std::string_view path, bool taskOnly);
  static void AppendFolder(std::vector<FoundItem*>* out, const FoundFolder& folder, bool taskOnly);

  // A results job over records: pins those still stored and gives their items, which stay valid
  // (even if removed meanwhile) until EndJob. Records collected or added during the job are
  // pinned too and released when the outermost job ends.
  std::vector<FoundItem*> BeginJob(const std::vector<u32>& ids);
  void EndJob(const std::vector<FoundItem*>& items);
  // AddResult for a results job's new finding: the item, pinned for the job, or null.
  FoundItem* AddJobResult(const void* body, CConsoleTask* task, bool* created = nullptr);

  // Runs act on a copy of a stored record's item, outside the lock (act may wait for the user or
  // the server), and puts the copy back while the record is stored; the record stays pinned
  // meanwhile. False when the id is not stored.
  bool ActOnCopy(u32 id, const std::function<void(FoundItem*)>& act);

  static FoundRecord* RecordOf(FoundItem* item);

  u32 Count() const;
  // Under Lock(): the newest record (walk on with next).
  FoundRecord* First() const { return first_; }
  size_t FolderCount() const;

 private:
  struct IndexKey {
    std::string_view name;
    const CConsoleTask* task;
    bool operator==(const IndexKey&) const = default;
  };
  struct IndexHash {
    size_t operator()(const IndexKey& k) const {
      return std::hash<std::string_view>()(k.name) ^ (std::hash<const void*>()(k.task) * 31);
    }
  };

  FoundFilesHost& host() const;
  // Takes a stored record out of the list, its folder, the index and the task's count (under
  // the lock); the caller frees it with release().
  void unlink(FoundRecord* record);
  // Unlinks a record and holds it (a pin) for work outside the lock; dropHeld lets it go.
  void holdUnlinked(FoundRecord* record);
  void dropHeld(FoundRecord* record);
  // Frees a record that is no longer stored unless a job pins it.
  static void release(FoundRecord* record);
  void unpin(FoundRecord* record);
  void deleteBatchTask(CConsoleTask* task);

  FoundFilesHost* host_;
  mutable std::recursive_mutex lock_;
  FoundRecord* first_ = nullptr;
  FoundRecord* last_ = nullptr;
  u32 count_ = 0;
  u32 nextId_ = 1;
  std::unordered_map<std::string, FoundFolder> folders_;
  std::unordered_map<IndexKey, FoundRecord*, IndexHash> index_;
  std::unordered_map<u32, FoundRecord*> byId_;
  int jobDepth_ = 0;
  std::vector<FoundRecord*> jobPins_;
};

// The process's store; made at start-up before the first login.
extern CFoundFiles* g_pFoundFiles;
