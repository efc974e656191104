// Feed and repair tasks: the feed task scans single objects on request (changed files before
// they are accepted); repairs go straight to the server.
#include "outside/shared/qnshared.h"
#include "platform/win/win_error.h"

// Makes a feed task on a server's connection, which then scans objects one at a time and appends
// each successful answer to the caller's list. The new task becomes a special task under its own
// lock, then is prepared and started. Its handle reaches the server record only after the start
// succeeds, so a repeated call returns 0 at once; after a failed step the task is deleted.
QN_API u32 comCreateFeedTask(_SComputer* server) {
  if (!server || !server->connection) return plat::kErrInvalidParameter;
  if (server->feedTask) return 0;
  const u32 session = server->connection;
  const u32 task = sclNewTask(session, 0x100000);
  if (!task) return plat::getLastError();
  u32 r = sclLockTask(session, task, 1, 0);
  if (r == 0) {
    r = sclCreateSpecialTask(session, task, 16);
    const u32 unlock = sclLockTask(session, task, 0, 0);
    // The first error is the one reported: the unlock's result counts only when the special task
    // was created.
    if (r == 0) r = unlock;
  }
  if (r == 0) r = sclTaskExecPrepare(session, task);
  if (r == 0) {
    r = sclTaskExecStart(session, task, 0);
    if (r != 0) sclTaskExecClean(session, task);
  }
  if (r != 0) {
    sclDeleteTask(session, task);
    return r;
  }
  server->feedTask = task;
  return 0;
}

QN_API u32 comTaskExecFeed(u32 session, u32 feedTask, const char* object,
                           std::vector<MessageBody>* results) {
  if (!results || !object) return plat::kErrInvalidParameter;
  MessageBody result{};
  const u32 r = sclTaskExecFeed(session, feedTask, object, result.bytes);
  if (r == 0) results->push_back(result);
  return r;
}

QN_API void comFreeArray(std::vector<MessageBody>* results) {
  if (results) results->clear();
}

QN_API u32 comFileRepair(u32, _SComputer*, u32*, FoundItem* item, u32 mode) {
  if (!item) return plat::kErrInvalidParameter;
  return sclFileRepair(SCL_MODE_WAIT, item, mode);
}
