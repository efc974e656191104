// CTasks: the server's tasks in load and creation order, the handle table that maps the 32-bit
// task handles of messages to them, and the tasks file they are loaded from and saved to.
//
// Lock order: the store's lock before a task's lock, never the other way round. Lookups hand out
// shared references, so a task that a save removes stays valid for whoever still holds it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/object_locked.h"
#include "engine/tasks/one_task.h"

namespace qn::tasks {

struct StoreFiles {
  std::string path;  // full name of the tasks file
  std::string newExt = "new";
  std::string backupExt = "ori";
};

class CTasks : public CObjectLocked {
 public:
  // newHandle: the computer-wide handle counter; every task gets a fresh non-zero handle.
  CTasks(StoreFiles files, std::function<u32()> newHandle);

  // Loads the tasks file into an empty store: 0 (also when there is no file), or the error. A
  // damaged file (13) loads no task at all and is renamed aside (extension "bad", "bad2"...
  // "bad9"), so the next save neither reads nor backs it up and the old backup stays as it was.
  u32 load();
  // Writes the file when a task that is neither temporary nor resident (unless withResident) is
  // new, changed or deleted. On success removes the deleted tasks, clears the saved tasks' new
  // and changed flags and writes the stamp file. 0 (also when there was nothing to do) or the
  // write error; on failure nothing is cleared, so the next save tries again. Deleted temporary
  // tasks are removed in any case.
  u32 save(bool withResident = false);
  bool needsSave(bool withResident = false) const;

  // A task that is not deleted, or null.
  std::shared_ptr<COneTask> find(u32 handle) const;
  // A task whatever its flags, or null.
  std::shared_ptr<COneTask> findAny(u32 handle) const;
  // Appends a task with a fresh handle; blockFor is given the handle and makes the block.
  std::shared_ptr<COneTask> add(const std::function<PropertyBlock(u32 handle)>& blockFor,
                                u32 runFlags);
  // Every task in store order, deleted ones included.
  std::vector<std::shared_ptr<COneTask>> all() const;

  const StoreFiles& files() const { return files_; }

 private:
  u32 freshHandle();  // under m_cs

  StoreFiles files_;
  std::function<u32()> newHandle_;
  std::vector<std::shared_ptr<COneTask>> tasks_;
  std::unordered_map<u32, std::shared_ptr<COneTask>> byHandle_;
};

// Property defaults of a task made by TASK_OP_NEW, in their order.
struct NewTaskOwner {
  std::string user, group, ownerHash, groupHash;  // the hashes as hash strings
  // The maker's file-system user as hexadecimal text; empty when no one's is known.
  std::string fsUser;
};
PropertyBlock newTaskBlock(u32 handle, u32 flagsType, const NewTaskOwner& owner, u32 now);

}  // namespace qn::tasks
