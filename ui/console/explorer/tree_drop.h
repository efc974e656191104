// The task copy of a drop on the explorer: the request the drop hands to its worker thread and
// the worker's steps. A task dropped on its own computer is copied by that server; on another
// computer it is made anew there from its properties, leaving nothing behind when that fails.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "outside/shared/qnshared.h"

class CConsoleTask;

namespace qn::console {

// Values the server sends are cut at this many characters: one that long may be cut, so it is
// not copied.
inline constexpr size_t kPropertyValueLimit = 389;
// The error of a copy that meets a value that may have been cut.
inline constexpr u32 kErrValueCut = 234;

struct TaskCopyRequest {
  std::string path;  // the dragged task's path, at most 519 bytes
  _SComputer* target = nullptr;
};

// Whether a property goes over to the new task: ownership, the run counter and the times belong
// to the task on its server.
bool copyableProperty(const std::string& name);

// What the worker needs from the console; calls that touch windows come back to the UI thread.
class TaskCopyHost {
 public:
  virtual ~TaskCopyHost() = default;
  // The console task of a path with a reference on its record, or null.
  virtual CConsoleTask* findTaskByPath(const std::string& path, bool login) = 0;
  virtual u32 copyTask(u32 session, u32 task) = 0;  // the new task, or 0 (last error says why)
  virtual u32 enumProperties(u32 session, u32 task,
                             std::vector<std::pair<std::string, std::string>>* out) = 0;
  virtual u32 connectServer(_SComputer* computer) = 0;
  virtual void beep() = 0;
};

// The copy: 0, ERROR_QN_TASK_NOT_FOUND, or the first failing step's error.
u32 CopyDroppedTask(const TaskCopyRequest& request, TaskCopyHost& host);

}  // namespace qn::console
