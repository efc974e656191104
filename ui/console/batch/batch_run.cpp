/*
 * Replays a saved results file as a task on the local server, so that its records pass through the
 * console's own result handling. RunResultsBatch drives one BatchRun: it gets a session, makes a
 * server task, waits for the console's counterpart, copies the permitted settings under the task
 * lock, attaches the results and then processes the records. A failure at any step goes to
 * discard, which undoes only what the flags and handles show as done; the destructor then gives
 * back the file and the task reference.
 */
#include "ui/console/batch/batch_run.h"

#include <chrono>
#include <thread>

#include "outside/shared/batch_results.h"
#include "outside/shared/qnshared.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "ui/console/batch/batch_header.h"
#include "ui/console/batch/batch_workers.h"
#include "ui/console/server/console_task.h"
#include "ui/console/server/server_client.h"

namespace qn::console {

namespace {

constexpr u32 kNoConsoleTask = 0xFFFFFFFF;
constexpr u32 kGuiReportFile = 0x100;
constexpr auto kConsoleTaskWait = std::chrono::seconds(30);
constexpr auto kConsoleTaskPoll = std::chrono::milliseconds(5);

// The session of the local server, logging in when there is none.
u32 localSession(u32* session) {
  comLockServers(1);
  _SComputer* local = comGetLocalServer();
  *session = local ? local->connection : 0;
  comLockServers(0);
  if (*session != 0) return 0;
  if (local == nullptr || g_pServerClient == nullptr) return RC_PEER_UNREACHABLE;
  // The login runs with the server list unlocked, so the connection is read again under the lock
  // afterwards; a session that is still 0 counts as unreachable.
  if (u32 rc = g_pServerClient->ConnectServer(local, false, nullptr)) return rc;
  comLockServers(1);
  *session = local->connection;
  comLockServers(0);
  return *session != 0 ? 0 : RC_PEER_UNREACHABLE;
}

// What one batch run holds; given back on every path.
struct BatchRun {
  u32 session = 0;
  u32 task = 0;
  QnBatchFile* file = nullptr;
  CConsoleTask* console = nullptr;
  bool locked = false;
  bool attached = false;

  ~BatchRun() {
    if (console != nullptr) {
      console->CloseReportFile();
      comRefTask(console->Record(), -1);
    }
    comCloseBatch(file);
  }

  // A failed run leaves no task behind.
  void discard() {
    // Runs before the destructor drops the task reference, so console can still be used here. The
    // lock and the results are given up before the task itself is deleted.
    TaskServer& server = CConsoleTask::Server();
    if (locked) server.lockTask(session, task, 0, 0);
    locked = false;
    if (attached) console->ReleaseResults(false);
    attached = false;
    if (console != nullptr && g_pBatchWorkers != nullptr) g_pBatchWorkers->ForgetTask(console);
    if (task != 0) server.deleteTask(session, task);
  }

  u32 run(const std::string& name, const std::atomic<bool>& cancel) {
    if (u32 rc = localSession(&session)) return rc;
    if (cancel) return ERROR_QN_CANCELLED;
    TaskServer& server = CConsoleTask::Server();
    task = server.newTask(session, kBatchTaskFlags);
    if (task == 0) {
      const u32 rc = plat::getLastError();
      return rc != 0 ? rc : plat::kErrNotEnoughMemory;
    }
    shared::BatchLines lines;
    if (u32 rc = comProcessBatchHeader(name.c_str(), &lines, &file)) return rc;
    // The new task's notice may come late on a busy computer: ask a while longer than once.
    const auto deadline = std::chrono::steady_clock::now() + kConsoleTaskWait;
    // The reference that comes with the found task is held until the destructor. With 5 ms between
    // tries, 30 seconds allow at most about 6000 of them before kNoConsoleTask is returned.
    while ((console = CConsoleTask::FindConsoleTask(session, task)) == nullptr) {
      if (cancel) return ERROR_QN_CANCELLED;
      if (std::chrono::steady_clock::now() > deadline) return kNoConsoleTask;
      std::this_thread::sleep_for(kConsoleTaskPoll);
    }

    if (u32 rc = server.lockTask(session, task, 1, 0)) return rc;
    locked = true;
    if (u32 rc = copyBatchProperties(server, session, task, lines)) return rc;
    if (u32 rc = console->SetName("*File" + name)) return rc;
    // Cleared before the unlock is tried, so that discard does not unlock a second time if this
    // call fails.
    locked = false;
    if (u32 rc = server.lockTask(session, task, 0, 0)) return rc;
    // Marks every group stale so that the refresh fetches the settings just written; the flagsGui
    // test below reads that cache.
    console->SetStaleGroups(0xFFFFFFFF);
    if (u32 rc = console->RefreshProperties(0xFFFFFFFF)) return rc;

    console->PrepareVirusWarning();
    console->SetRecordFlags(TASKREC_BATCH);
    if (g_pBatchWorkers != nullptr) g_pBatchWorkers->RecordTaskFile(console, name);
    if (console->Cached().flagsGui & kGuiReportFile) console->CreateReportFile();
    if (u32 rc = static_cast<u32>(CConsoleTask::Host().sendResults(console, 0))) return rc;
    attached = true;
    if (u32 rc = comProcessBatch(session, task, file, &cancel)) return rc;
    // Two findings keep the task, none removes it here, because discard runs only for a nonzero
    // result.
    if (console->foundCount == 0) {
      // Nothing to show: the views let go and the task goes.
      attached = false;
      console->ReleaseResults(false);
      if (g_pBatchWorkers != nullptr) g_pBatchWorkers->ForgetTask(console);
      server.deleteTask(session, task);
    }
    return 0;
  }
};

}  // namespace

u32 RunResultsBatch(const std::string& file, const std::atomic<bool>& cancel) {
  BatchRun run;
  const u32 rc = run.run(file, cancel);
  if (rc == 0) return 0;
  run.discard();
  if (rc != ERROR_QN_CANCELLED)
    CConsoleTask::Host().errorMessage(MB_QN_ERROR, rc, kStrBatchFailed, file.c_str());
  return rc;
}

}  // namespace qn::console
