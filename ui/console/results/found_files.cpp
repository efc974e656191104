/*
 * Keeps the records of found files and lets jobs work on them while results come and go. Each
 * stored record is reachable through four structures that change together under one lock: a linked
 * list, a folder map, an index by raw name and task, and a map by id. Removing takes a record out
 * of all four, but its memory goes only when no pin is left. Calls that wait for a server are made
 * on pinned records outside the lock. Methods call each other with the lock held, so it has to be
 * recursive.
 */
#include "ui/console/results/found_files.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "client/sync/client_text.h"
#include "outside/shared/qnshared.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/layout/status_progress.h"
#include "ui/console/server/console_task.h"

CFoundFiles* g_pFoundFiles = nullptr;

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::string_view foundObjectName(const void* body) {
  return static_cast<const MessageBody*>(body)->text(kResultObjectName, kResultObjectNameSize);
}

// Lets go of the heap copy of a move target the item may hold.
void freeMoveTarget(FoundItem& item) {
  std::free(item.moveTarget);
  item.moveTarget = nullptr;
}

// Progress in about ten steps, whatever the number of records.
struct Steps {
  explicit Steps(u32 total) : step(std::max<u32>(total / 10, 1)), next(step) {}
  bool passed(u32 done) {
    // With 95 records the step is 9: reports come at 10, 19, 28 and so on up to 91, ten in all.
    // Fewer than ten records use a step of 1.
    if (done <= next) return false;
    next += step;
    return true;
  }
  u32 step, next;
};

}  // namespace

// ---- Host defaults ----

std::string FoundFilesHost::displayName(std::string_view rawName, CConsoleTask* task) {
  std::string computer;
  if (task && task->Record()) {
    // The name is copied while the task lock is held, as c is not to be used after it. For a local
    // computer it stays empty and null is passed on.
    comLockTasks(1);
    const _SComputer* c = task->Record()->computer;
    if (c && !(c->flags & COMPUTER_LOCAL)) computer = c->name;
    comLockTasks(0);
  }
  return qn::friendFileName(rawName, computer.empty() ? nullptr : computer.c_str());
}

bool FoundFilesHost::sessionAlive(u32 session) {
  comLockServers(1);
  const bool alive = session != 0 && comFindServerConn(session) != nullptr;
  comLockServers(0);
  return alive;
}

void FoundFilesHost::statusProgress(u32 w, u32 l) { qn::console::StatusProgress::Report(w, l); }

// "/home/a.txt" gives "/home", "/a.txt" gives "/" and "a.txt" the empty key.
std::string FoundFolderKey(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  if (cut == std::string_view::npos) return {};
  // Keep the separator of a root ("/", "\\computer\/") so that its files are not lumped with
  // names that have no folder at all.
  if (cut == 0 || isSeparator(name[cut - 1])) return std::string(name.substr(0, cut + 1));
  return std::string(name.substr(0, cut));
}

// ---- Store ----

CFoundFiles::CFoundFiles(FoundFilesHost* host) : host_(host) {}

CFoundFiles::~CFoundFiles() {
  std::lock_guard guard(lock_);
  for (FoundRecord* r = first_; r != nullptr;) {
    FoundRecord* next = r->next;
    freeMoveTarget(r->item);
    std::unique_ptr<FoundRecord> owned(r);
    r = next;
  }
  // Records removed while a job still pinned them belong to nobody once the store is gone.
  for (FoundRecord* r : jobPins_) {
    if (--r->pins == 0 && !r->stored) std::unique_ptr<FoundRecord> owned(r);
  }
}

FoundFilesHost& CFoundFiles::host() const {
  static FoundFilesHost defaults;
  return host_ ? *host_ : defaults;
}

u32 CFoundFiles::AddResult(const void* body, CConsoleTask* task, bool* created) {
  const std::string_view name = foundObjectName(body);
  // Read before the lock: the task's words sit under QnShared's task lock, which is never taken
  // inside ours.
  std::string display = host().displayName(name, task);
  const std::string key = FoundFolderKey(display);
  const u32 handle = task ? task->TaskHandle() : 0;

  std::lock_guard guard(lock_);
  // A repeated result for the same name and task refreshes the record in place: it keeps its id,
  // list position and folder, and the task's count stays the same.
  if (FoundRecord* r = FindRecord(name, task)) {
    freeMoveTarget(r->item);
    host().initResult(&r->item, body);
    r->item.flags |= FOUND_TASK_VALID;
    r->item.taskRecord = reinterpret_cast<const u32*>(r);
    r->taskHandle = handle;
    r->display = std::move(display);
    if (created) *created = false;
    return r->id;
  }

  bool folderMade = false;
  FoundFolder* folder = nullptr;
  bool inFolder = false, inIndex = false;
  // Owns the record until each map has taken it; the flags tell the handler below how far the
  // inserts got.
  std::unique_ptr<FoundRecord> record;
  try {
    record = std::make_unique<FoundRecord>();
    FoundRecord* r = record.get();
    r->rawName.assign(name);
    r->display = display;
    r->key = key;
    host().initResult(&r->item, body);
    r->item.flags |= FOUND_TASK_VALID;
    r->item.taskRecord = reinterpret_cast<const u32*>(r);
    r->taskHandle = handle;
    r->task = task;
    r->id = nextId_;

    auto [it, made] = folders_.try_emplace(key);
    folder = &it->second;
    folderMade = made;
    folder->emplace(r->id, r);
    inFolder = true;
    index_.emplace(IndexKey{r->rawName, task}, r);
    inIndex = true;
    byId_.emplace(r->id, r);
  } catch (const std::bad_alloc&) {
    // Undone in reverse so that no map keeps a pointer to the record, which is freed on return.
    // The insert by id comes last and leaves nothing to undo if it throws. A folder made just for
    // this record goes too.
    if (record) {
      if (inIndex) index_.erase(IndexKey{record->rawName, task});
      if (inFolder) folder->erase(record->id);
      freeMoveTarget(record->item);
    }
    if (folderMade) folders_.erase(key);
    return 0;
  }

  FoundRecord* r = record.release();
  ++nextId_;
  r->stored = 1;
  r->next = first_;
  if (first_) first_->prev = r;
  first_ = r;
  if (!last_) last_ = r;
  ++count_;
  if (task) ++task->foundCount;
  if (created) *created = true;
  return r->id;
}

u32 CFoundFiles::CompleteDelayedAction(const void* body, CConsoleTask* task) {
  const std::string_view name = foundObjectName(body);
  std::lock_guard guard(lock_);
  FoundRecord* r = FindRecord(name, task);
  // Only a record still marked as container in use is changed, and only its status; 0 tells the
  // caller that nothing was updated.
  if (!r || r->item.status != RC_CONTAINER_IN_USE) return 0;
  r->item.status = static_cast<const MessageBody*>(body)->status();
  return r->id;
}

FoundRecord* CFoundFiles::Find(u32 id) const {
  // The lock ends with the call, so the pointer holds only until the record is removed; BeginJob
  // is the way to keep it longer.
  std::lock_guard guard(lock_);
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

const FoundFolder* CFoundFiles::FindFolder(const std::string& key) const {
  std::lock_guard guard(lock_);
  auto it = folders_.find(key);
  return it == folders_.end() ? nullptr : &it->second;
}

FoundRecord* CFoundFiles::FindRecord(std::string_view rawName, const CConsoleTask* task) const {
  std::lock_guard guard(lock_);
  auto it = index_.find(IndexKey{rawName, task});
  return it == index_.end() ? nullptr : it->second;
}

bool CFoundFiles::RemoveFolder(const std::string& key) {
  std::vector<FoundRecord*> gone;
  {
    std::lock_guard guard(lock_);
    auto it = folders_.find(key);
    if (it == folders_.end()) return true;
    // unlink erases from this map and drops it once empty, so the pointers are gathered first and
    // the loop does not run over a changing map.
    for (auto& [id, r] : it->second) gone.push_back(r);
    for (FoundRecord* r : gone) holdUnlinked(r);
  }
  for (FoundRecord* r : gone) {
    CConsoleTask* task = r->task;
    dropHeld(r);
    deleteBatchTask(task);
  }
  return true;
}

// The caller holds the lock. The pin keeps the record's memory for work outside the lock, and
// dropHeld has to follow exactly once.
void CFoundFiles::holdUnlinked(FoundRecord* r) {
  unlink(r);
  ++r->pins;
}

void CFoundFiles::dropHeld(FoundRecord* r) {
  std::lock_guard guard(lock_);
  unpin(r);
}

void CFoundFiles::unlink(FoundRecord* r) {
  auto folder = folders_.find(r->key);
  if (folder != folders_.end()) {
    folder->second.erase(r->id);
    if (folder->second.empty()) folders_.erase(folder);
  }
  index_.erase(IndexKey{r->rawName, r->task});
  byId_.erase(r->id);
  if (r->prev)
    r->prev->next = r->next;
  else
    first_ = r->next;
  if (r->next)
    r->next->prev = r->prev;
  else
    last_ = r->prev;
  r->next = r->prev = nullptr;
  r->stored = 0;
  --count_;
  if (r->task && r->task->foundCount > 0) --r->task->foundCount;
}

void CFoundFiles::release(FoundRecord* r) {
  // Under the lock: pins change only there.
  if (r->stored || r->pins) return;
  freeMoveTarget(r->item);
  std::unique_ptr<FoundRecord> owned(r);
}

void CFoundFiles::unpin(FoundRecord* r) {
  if (r->pins > 0) --r->pins;
  release(r);
}

// Callers unlink first, so a count of 0 means that the last result has gone; only batch tasks are
// deleted then. It is called without the store's lock.
void CFoundFiles::deleteBatchTask(CConsoleTask* task) {
  if (!task || task->foundCount != 0 || !(task->RecordFlags() & TASKREC_BATCH)) return;
  host().deleteTask(task->Session(), task->TaskHandle());
}

void CFoundFiles::Remove(FoundRecord* record) {
  if (!record) return;
  CConsoleTask* task = nullptr;
  {
    std::lock_guard guard(lock_);
    // A pointer a caller kept may name a record already gone; only stored ones are touched.
    auto it = byId_.find(record->id);
    if (it == byId_.end() || it->second != record) return;
    task = record->task;
    unlink(record);
    release(record);
  }
  deleteBatchTask(task);
}

bool CFoundFiles::Remove(u32 id) {
  FoundRecord* r = nullptr;
  {
    std::lock_guard guard(lock_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return false;
    r = it->second;
  }
  Remove(r);
  return true;
}

void CFoundFiles::RemoveTaskResults(CConsoleTask* task, bool ignoreChanged) {
  std::vector<std::pair<FoundRecord*, bool>> gone;  // with whether it is a changed file
  {
    std::lock_guard guard(lock_);
    // Only gathers: unlinking clears next, which would end this walk early.
    for (FoundRecord* r = first_; r != nullptr; r = r->next) {
      if (r->task == task) gone.emplace_back(r, (r->item.flags & FOUND_CHANGED) != 0);
    }
    for (auto& [r, changed] : gone) holdUnlinked(r);
  }
  // The server calls wait for answers and the status bar lives on the UI thread: both run with
  // the records already out of the store (held until their turn comes).
  const u32 total = static_cast<u32>(gone.size());
  host().statusProgress(0, total);
  Steps steps(total);
  u32 done = 0;
  for (auto& [r, changed] : gone) {
    // After one failed ignore the rest are dropped without asking the server.
    if (ignoreChanged && changed && host().ignore(SCL_MODE_WAIT, &r->item) != 0) {
      ignoreChanged = false;
    }
    dropHeld(r);
    if (steps.passed(++done)) host().statusProgress(1, done);
  }
  host().statusProgress(2, 0);
  if (total > 0) deleteBatchTask(task);
}

void CFoundFiles::RemoveAll() {
  std::vector<std::pair<FoundRecord*, bool>> gone;
  {
    std::lock_guard guard(lock_);
    for (FoundRecord* r = first_; r != nullptr; r = r->next)
      gone.emplace_back(r, (r->item.flags & FOUND_CHANGED) != 0);
    // Emptying the maps as a whole replaces unlink for each record, so the fields it would reset
    // are reset here, and the pin keeps each record for the loop below.
    for (auto& [r, changed] : gone) {
      // The tasks go with the connection; their counts stay as they were.
      r->task = nullptr;
      r->stored = 0;
      r->next = r->prev = nullptr;
      ++r->pins;
    }
    first_ = last_ = nullptr;
    count_ = 0;
    folders_.clear();
    index_.clear();
    byId_.clear();
  }
  for (auto& [r, changed] : gone) {
    if (changed && host().sessionAlive(r->item.session)) host().ignore(SCL_MODE_NO_WAIT, &r->item);
    dropHeld(r);
  }
}

void CFoundFiles::CollectFolder(std::vector<FoundItem*>* out, const char* path, u32 taskOnly) {
  if (!out) return;
  out->clear();
  if (!g_pFoundFiles || !path) return;
  g_pFoundFiles->Collect(out, path, taskOnly != 0);
}

void CFoundFiles::AppendFolder(std::vector<FoundItem*>* out, const FoundFolder& folder,
                               bool taskOnly) {
  for (const auto& [id, r] : folder) {
    if (taskOnly && r->task == nullptr) continue;
    out->push_back(&r->item);
  }
}

void CFoundFiles::Collect(std::vector<FoundItem*>* out, std::string_view path, bool taskOnly) {
  std::lock_guard guard(lock_);
  const size_t had = out->size();
  try {
    out->reserve(had + 100);
    // Path "/" already ends in a separator, so "/home" is inside without a further check; for "/d"
    // the next character must be one. An empty path matches only the empty key.
    const bool endsInSeparator = !path.empty() && isSeparator(path.back());
    for (const auto& [key, folder] : folders_) {
      const std::string_view k(key);
      // The folder itself and folders below it; a sibling whose name only starts the same way
      // ("/d/a.zipx" beside "/d/a.zip") is not inside.
      const bool inside = k == path || (!path.empty() && k.size() > path.size() &&
                                        k.substr(0, path.size()) == path &&
                                        (endsInSeparator || isSeparator(k[path.size()])));
      if (inside) AppendFolder(out, folder, taskOnly);
    }
    if (jobDepth_ > 0) {
      // Reserving before the loop keeps push_back from throwing halfway, so each pin has its entry
      // in jobPins_ for EndJob to undo.
      jobPins_.reserve(jobPins_.size() + (out->size() - had));
      for (size_t i = had; i < out->size(); ++i) {
        FoundRecord* r = RecordOf((*out)[i]);
        ++r->pins;
        jobPins_.push_back(r);
      }
    }
  } catch (const std::bad_alloc&) {
    out->resize(had);
  }
}

std::vector<FoundItem*> CFoundFiles::BeginJob(const std::vector<u32>& ids) {
  std::vector<FoundItem*> items;
  // Reserved before the first pin, so that no later push_back can throw and leave records pinned.
  items.reserve(ids.size());
  std::lock_guard guard(lock_);
  ++jobDepth_;
  for (u32 id : ids) {
    auto it = byId_.find(id);
    if (it == byId_.end()) continue;
    // Unknown ids are left out, and an id given twice is pinned and listed twice, which EndJob
    // evens out item by item.
    ++it->second->pins;
    items.push_back(&it->second->item);
  }
  return items;
}

void CFoundFiles::EndJob(const std::vector<FoundItem*>& items) {
  std::lock_guard guard(lock_);
  for (FoundItem* item : items) unpin(RecordOf(item));
  // Pins taken by Collect and AddJobResult last until the outermost job ends, as they are not tied
  // to one job's items.
  if (jobDepth_ > 0 && --jobDepth_ == 0) {
    for (FoundRecord* r : jobPins_) unpin(r);
    jobPins_.clear();
  }
}

// act runs on a copy without the lock, so it may wait; the pin keeps the record there meanwhile.
// The copy does not sit in a FoundRecord, so RecordOf must not be used on it.
bool CFoundFiles::ActOnCopy(u32 id, const std::function<void(FoundItem*)>& act) {
  FoundRecord* r = nullptr;
  FoundItem work;
  {
    std::lock_guard guard(lock_);
    r = Find(id);
    if (!r) return false;
    ++r->pins;
    work = r->item;
  }
  // A new target only; the record keeps its own until the copy is put back.
  work.moveTarget = nullptr;
  try {
    act(&work);
  } catch (...) {
    std::lock_guard guard(lock_);
    freeMoveTarget(work);
    unpin(r);
    throw;
  }
  std::lock_guard guard(lock_);
  // A new target replaces the record's old one, which is freed first. Without one, the old pointer
  // is put into the copy, as the assignment would otherwise lose it. If the record was removed
  // meanwhile, the copy's target has no owner and is freed.
  if (r->stored) {
    if (work.moveTarget)
      freeMoveTarget(r->item);
    else
      work.moveTarget = r->item.moveTarget;
    r->item = work;
  } else {
    freeMoveTarget(work);
  }
  unpin(r);
  return true;
}

FoundItem* CFoundFiles::AddJobResult(const void* body, CConsoleTask* task, bool* created) {
  // AddResult reads the task's words before it locks; it must not run under our lock.
  const u32 id = AddResult(body, task, created);
  std::lock_guard guard(lock_);
  // The record can be removed between AddResult and the lock, so it is looked up again by id.
  FoundRecord* r = id ? Find(id) : nullptr;
  if (!r) return nullptr;
  if (jobDepth_ > 0) {
    try {
      // Entered in the list before the pin is counted, so a failed push_back leaves no pin without
      // an entry.
      jobPins_.push_back(r);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    ++r->pins;
  }
  return &r->item;
}

FoundRecord* CFoundFiles::RecordOf(FoundItem* item) {
  return reinterpret_cast<FoundRecord*>(reinterpret_cast<char*>(item) -
                                        offsetof(FoundRecord, item));
}

u32 CFoundFiles::Count() const {
  std::lock_guard guard(lock_);
  return count_;
}

size_t CFoundFiles::FolderCount() const {
  std::lock_guard guard(lock_);
  return folders_.size();
}
