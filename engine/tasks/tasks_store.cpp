/*
 * Keeps the tasks in memory as an ordered list with an index by handle, and carries them from and
 * to the tasks file. List and index share the same objects and change together under one recursive
 * lock; save() needs it recursive, as it calls needsSave(), which locks again through all().
 * Deletion is only a mark: find() hides a marked task at once, while save() is what takes it out.
 */
#include "engine/tasks/tasks_store.h"

#include <cstdio>
#include <filesystem>

#include "core/server_control.h"
#include "engine/tasks/tasks_file.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"

namespace qn::tasks {
namespace {

// Decides only whether a write is due. With withResident false a change to a resident task alone
// causes none, but once another task calls for a write, save() writes the resident ones along.
bool savable(COneTask& t, bool withResident) {
  return !t.has(kTaskTemporary) &&
         (withResident || !(hexValue(t.property("FlagsType")) & kTypeResident));
}

// Renames a damaged tasks file out of the way; the first free of "bad", "bad2" ... "bad9" (the
// last one is reused once all are taken).
void setAside(const std::string& path) {
  namespace fs = std::filesystem;
  // The error code keeps a failing file call from throwing; if the rename fails, the file stays
  // where it was.
  std::error_code ec;
  fs::path target;
  for (int i = 1; i <= 9; ++i) {
    target = fs::path(path).replace_extension(i == 1 ? "bad" : "bad" + std::to_string(i));
    if (!fs::exists(target, ec)) break;
  }
  fs::rename(path, target, ec);
}

}  // namespace

CTasks::CTasks(StoreFiles files, std::function<u32()> newHandle)
    : files_(std::move(files)), newHandle_(std::move(newHandle)) {}

u32 CTasks::load() {
  std::vector<PropertyBlock> blocks;
  u32 rc = readTasksFile(files_.path, blocks);
  if (rc == plat::kErrFileNotFound) return 0;
  if (rc == kTasksFileDamaged) setAside(files_.path);
  if (rc != 0) return rc;
  for (auto& b : blocks) {
    // Areas given interactively belong to one run, never to the stored task.
    b.remove("InclInteractive");
    // Run flags of 0 mean a loaded task does not count as new or changed, so loading alone causes
    // no write. Moving from b works because add() calls the function just once.
    add([&b](u32) { return std::move(b); }, 0);
  }
  return 0;
}

u32 CTasks::freshHandle() {
  // Call with m_cs held, so that no one takes the handle before add() enters it. Zero is skipped
  // because messages use it for "no task"; handles of deleted tasks stay taken until save() drops
  // them.
  for (;;) {
    u32 h = newHandle_();
    if (h != 0 && !byHandle_.count(h)) return h;
  }
}

std::shared_ptr<COneTask> CTasks::add(const std::function<PropertyBlock(u32)>& blockFor,
                                      u32 runFlags) {
  std::lock_guard l(m_cs);
  u32 h = freshHandle();
  auto t = std::make_shared<COneTask>(h, blockFor(h), runFlags);
  tasks_.push_back(t);
  byHandle_[h] = t;
  return t;
}

std::shared_ptr<COneTask> CTasks::findAny(u32 handle) const {
  std::lock_guard l(const_cast<std::recursive_mutex&>(m_cs));
  auto it = byHandle_.find(handle);
  return it == byHandle_.end() ? nullptr : it->second;
}

std::shared_ptr<COneTask> CTasks::find(u32 handle) const {
  auto t = findAny(handle);
  return t && !t->has(kTaskDeleted) ? t : nullptr;
}

std::vector<std::shared_ptr<COneTask>> CTasks::all() const {
  // Callers get a copy of the list and can walk it without the lock while tasks come and go.
  std::lock_guard l(const_cast<std::recursive_mutex&>(m_cs));
  return tasks_;
}

bool CTasks::needsSave(bool withResident) const {
  for (const auto& t : all())
    if (t->has(kTaskNew | kTaskChanged | kTaskDeleted) && savable(*t, withResident)) return true;
  return false;
}

u32 CTasks::save(bool withResident) {
  std::lock_guard l(m_cs);
  // A deleted temporary task was never in the file: it goes without a write.
  std::erase_if(tasks_, [this](const std::shared_ptr<COneTask>& t) {
    if (!t->has(kTaskDeleted) || !t->has(kTaskTemporary)) return false;
    byHandle_.erase(t->handle());
    return true;
  });
  if (!needsSave(withResident)) return 0;
  std::vector<PropertyBlock> blocks;
  std::vector<std::pair<std::shared_ptr<COneTask>, u64>> saved;
  for (const auto& t : tasks_) {
    if (t->has(kTaskDeleted | kTaskTemporary)) continue;
    u64 count = 0;
    // The count taken with the snapshot goes to markSaved() after the write, to tell what the file
    // holds from changes made meanwhile.
    blocks.push_back(t->snapshot(&count));
    saved.emplace_back(t, count);
  }
  u32 rc = writeTasksFile(files_.path, blocks, files_.newExt, files_.backupExt);
  // On failure the marks and the deleted tasks stay, so the next save tries again.
  if (rc != 0) return rc;
  std::erase_if(tasks_, [this](const std::shared_ptr<COneTask>& t) {
    if (!t->has(kTaskDeleted)) return false;
    byHandle_.erase(t->handle());
    return true;
  });
  for (auto& [t, count] : saved) t->markSaved(count);
  orxCreateStampFile(files_.path.c_str(), nullptr);
  return 0;
}

PropertyBlock newTaskBlock(u32 handle, u32 flagsType, const NewTaskOwner& owner, u32 now) {
  char name[16];
  // Handle 0x1a2b gives "*1a2b"; the longest name, a star and eight digits, fits with its ending
  // null.
  std::snprintf(name, sizeof name, "*%x", handle);
  PropertyBlock b;
  b.set("FlagsEngine", hexProperty(0));
  b.set("FlagsGui", hexProperty(0x20010));
  b.set("FlagsScan", hexProperty(0x27));
  // Every file, archives and mail opened: on Linux programs and documents are told by their
  // bytes, but text, scripts without "#!" and archives are a user's files too.
  b.set("FlagsFile", hexProperty(kNewTaskFileTypes));
  b.set("FlagsArea", hexProperty(0x10));
  b.set("FlagsType", hexProperty(flagsType));
  b.set("Priority", "-1");
  b.set("RunCounter", hexProperty(0));
  b.set("CreationTime", hexProperty(now));
  b.set("LastRunTime", hexProperty(0));
  b.set("TaskName", name);
  b.set("SecOwnerName", owner.user);
  b.set("SecGroupName", owner.group);
  // The rights tests later compare these hashes with a session's, and SecOwnerUid letter for
  // letter with fsUserText(), so owner.fsUser must have that same form.
  b.set("SecOwner", owner.ownerHash);
  b.set("SecGroup", owner.groupHash);
  b.set("SecOwnerUid", owner.fsUser);
  return b;
}

}  // namespace qn::tasks
