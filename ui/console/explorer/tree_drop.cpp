/*
 * Copies a task by one of two routes and returns the first failing step's error, with a beep on
 * every failure. The task's computer, session and handle are taken once under the task lock. If
 * the target is the same computer, the server there makes the copy. Otherwise the properties are
 * read first, the target is connected if needed, and a new task is created, locked, filled and
 * unlocked, or deleted again.
 */
#include "ui/console/explorer/tree_drop.h"

#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "ui/console/server/console_task.h"

namespace qn::console {

bool copyableProperty(const std::string& name) {
  static const char* const kSkipped[] = {"SecOwner",     "SecGroup",    "SecOwnerName",
                                         "SecGroupName", "SecOwnerUid", "RunCounter",
                                         "CreationTime", "LastRunTime"};
  for (const char* skipped : kSkipped)
    if (plat::asciiIEquals(name, skipped)) return false;
  return true;
}

u32 CopyDroppedTask(const TaskCopyRequest& request, TaskCopyHost& host) {
  CConsoleTask* task = host.findTaskByPath(request.path, true);
  if (task == nullptr) {
    host.beep();
    return ERROR_QN_TASK_NOT_FOUND;
  }
  _STask* record = task->Record();
  comLockTasks(1);
  _SComputer* source = record->computer;
  const u32 sourceSession = record->session;
  const u32 handle = record->task;
  comLockTasks(0);

  u32 rc = 0;
  if (source == request.target) {
    if (host.copyTask(sourceSession, handle) == 0) {
      rc = plat::getLastError();
      // A failure without a last error becomes 5, so that it cannot pass for success.
      if (rc == 0) rc = 5;
    }
    comRefTask(record, -1);
    if (rc != 0) host.beep();
    return rc;
  }

  std::vector<std::pair<std::string, std::string>> properties;
  rc = host.enumProperties(sourceSession, handle, &properties);
  comRefTask(record, -1);
  if (rc != 0) {
    host.beep();
    return rc;
  }
  for (const auto& [name, value] : properties) {
    // Checked before connecting, so that a doubtful value stops the copy before anything is made:
    // 388 characters pass, 389 do not. Skipped properties may be any length.
    if (copyableProperty(name) && value.size() >= kPropertyValueLimit) {
      host.beep();
      return kErrValueCut;
    }
  }

  comLockServers(1);
  u32 session = request.target->connection;
  comLockServers(0);
  if (session == 0) {
    rc = host.connectServer(request.target);
    comLockServers(1);
    session = request.target->connection;
    comLockServers(0);
    // A connect that answers 0 but leaves no connection counts as cancelled.
    if (rc == 0 && session == 0) rc = ERROR_QN_CANCELLED;
    if (rc != 0) {
      host.beep();
      return rc;
    }
  }

  TaskServer& server = CConsoleTask::Server();
  const u32 made = server.newTask(session, 0);
  if (made == 0) {
    rc = plat::getLastError();
    host.beep();
    return rc != 0 ? rc : 5;
  }
  bool locked = false;
  try {
    rc = server.lockTask(session, made, 1, 0);
    locked = rc == 0;
    for (size_t i = 0; rc == 0 && i < properties.size(); ++i) {
      if (!copyableProperty(properties[i].first)) continue;
      rc = server.setProperty(session, made, properties[i].first.c_str(),
                              properties[i].second.c_str());
    }
    if (rc == 0) {
      rc = server.lockTask(session, made, 0, 0);
      // A failed unlock leaves this true, so the cleanup below tries once more before deleting.
      locked = rc != 0;
    }
  } catch (...) {
    rc = 0xFFFFFFFFu;
  }
  if (rc != 0) {
    // Nothing half made stays on the target.
    if (locked) server.lockTask(session, made, 0, 0);
    server.deleteTask(session, made);
    host.beep();
  }
  return rc;
}

}  // namespace qn::console
