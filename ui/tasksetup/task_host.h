// What the task record store needs from outside: the server's task and property calls of the
// session, and the program's view of its connections and task list. The module's host forwards
// to QnSyncLink and QnShared; tests use a fake. All calls on the user-interface thread.
#pragma once
#include <string>
#include <vector>

#include "platform/win/types.h"

struct _STask;

namespace tasksetup {

// The program's connection record of a session, as far as the task settings use it.
struct ConnectionInfo {
  std::string computer;  // the server's computer name
  std::string user, group;
  bool administrator = false;
  u32 flags = 0;   // account flags of the login (bit 4: may create tasks)
  u32 rights = 0;  // task rights of the login (bit 0 and 1 checked for special tasks)
};

// One record of the program's task list, copied while the list was locked.
struct TaskEntry {
  _STask* record = nullptr;
  u32 task = 0;
  u32 session = 0;
  std::string name;
};

class TaskHost {
 public:
  virtual ~TaskHost() = default;

  // Server calls: 0 or the call's status.
  // A missing property reads as 0 with an empty value.
  virtual u32 getProperty(u32 session, u32 task, const std::string& name, std::string* value) = 0;
  virtual u32 setProperty(u32 session, u32 task, const std::string& name,
                          const std::string& value) = 0;
  virtual u32 delProperty(u32 session, u32 task, const std::string& name, u32 flags) = 0;
  // The new task's handle, or 0 with the error in *error.
  virtual u32 newTask(u32 session, u32 flags, u32* error) = 0;
  virtual u32 lockTask(u32 session, u32 task, u32 lock, u32 rightsFlag) = 0;
  virtual u32 setTaskOwnerShip(u32 session, u32 task, const std::string& owner,
                               const std::string& group) = 0;
  virtual u32 deleteTask(u32 session, u32 task) = 0;
  virtual std::string defaultMoveFolder() = 0;

  // The program's side. False when the program knows no connection of the session.
  virtual bool connection(u32 session, ConnectionInfo* out) = 0;
  // The task list, copied under the list's lock (no window is shown meanwhile).
  virtual std::vector<TaskEntry> tasks() = 0;
  // One record of the list (read under its lock); false when it is not in the list.
  virtual bool describe(_STask* record, TaskEntry* out) = 0;
  // May the task of that name be renamed? ERROR_QN_CANCELLED when the program refuses.
  virtual u32 checkSimpleResTask(const std::string& name, void* owner) = 0;
  virtual void errorMessage(u32 flags, u32 code, u32 stringId, void* owner,
                            const std::string& text) = 0;
  // A text of the language modules; empty when missing.
  virtual std::string string(u32 id) = 0;
  virtual void setWindowTitle(void* window, const std::string& title) = 0;
  // Seconds since 1970.
  virtual u32 now() = 0;

  // The server's accounts (only an administrator may read them): how many there are (0 on
  // failure), and a record's user name (empty for a group) and group name; false when it cannot
  // be read.
  virtual u32 accountCount(u32 /*session*/) { return 0; }
  virtual bool account(u32 /*session*/, u32 /*index*/, std::string* /*user*/,
                       std::string* /*group*/) {
    return false;
  }
};

}  // namespace tasksetup
