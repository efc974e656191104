#include "ui/console/server/object_results.h"

#include <chrono>
#include <cstring>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "outside/uikit/view_registry.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/results/found_files.h"
#include "ui/console/server/server_client.h"

using namespace qn::console;

namespace {

constexpr u32 kSettingsFlags = 16;
constexpr u32 kStoreAccessErrors = 0x2, kStoreOtherErrors = 0x4;
// FlagsGui bits.
constexpr u32 kGuiFeedChanged = 0x80;
constexpr u32 kGuiNoCleanLines = 0x400;
constexpr u32 kGuiNoErrorLines = 0x4000;
// Bit 1 of the byte at offset 316: the changed file needs no feed scan.
constexpr u8 kNoFeed = 0x2;
constexpr u32 kDiskFull = 112;

ObjectResultsHost g_defaultResultsHost;

u32 bodyWord(const u8* body, u32 index) {
  u32 v;
  std::memcpy(&v, body + index * 4, 4);
  return v;
}

std::string resultObjectName(const u8* body) {
  const char* p = reinterpret_cast<const char*>(body + kResultObjectName);
  return std::string(p, ::strnlen(p, kResultObjectNameSize));
}

bool isAccessError(u32 status) {
  return status == 2 || status == 3 || status == 5 || status == 32;
}

}  // namespace

// ---- Host defaults ----

CFoundFiles* ObjectResultsHost::store() { return g_pFoundFiles; }

void ObjectResultsHost::report(CConsoleTask* task, const FoundItem* item, const void* body) {
  sclProcessReport(task->ReportHandle(), item, body);
}

bool ObjectResultsHost::settingsFlag(u32 mask) {
  return g_pConfigData != nullptr && g_pConfigData->IsFlags(kSettingsFlags, mask);
}

u32 ObjectResultsHost::feed(u32 session, u32 feedTask, const char* object,
                            std::vector<MessageBody>* results) {
  return comTaskExecFeed(session, feedTask, object, results);
}

void ObjectResultsHost::freeArray(std::vector<MessageBody>* results) { comFreeArray(results); }

// ---- The client's part ----

void CServerClient::SetResultsHost(ObjectResultsHost* host) { resultsHost_ = host; }

ObjectResultsHost& CServerClient::resultsHost() {
  return resultsHost_ ? *resultsHost_ : g_defaultResultsHost;
}

bool CServerClient::OnTaskResults(const u8* body, CConsoleTask* task) {
  if (body == nullptr || task == nullptr) return true;
  handleResult(body, task, false);
  return true;
}

void CServerClient::ignoreResult(const u8* body) {
  FoundItem item{};
  if (sclInitResult(&item, body) != 0) return;
  // The server names the changed file by its task too.
  const u32 record[3] = {0, 0, bodyWord(body, 6)};
  item.taskRecord = record;
  item.flags |= FOUND_TASK_VALID;
  resultsHost().ignore(SCL_MODE_WAIT, &item);
}

void CServerClient::handleResult(const u8* body, CConsoleTask* task, bool fromFeed) {
  const u32 status = bodyWord(body, 2);
  const u32 flags = task->RecordFlags();
  // Findings are handled only while this console follows the run's findings and no notice came
  // after a stop.
  if (!(flags & TASKREC_WARNING) || (flags & TASKREC_STOPPED_NOTICE)) {
    if (status == RC_CHANGED) ignoreResult(body);
    return;
  }
  {
    std::lock_guard<std::mutex> run(task->RunLock());
    task->currentObject = resultObjectName(body);
  }
  if (!(flags & TASKREC_STOP_ASKED))
    postToTaskViews(task, qn::uikit::WM_TASK_CHANGED_VIEW, kViewNewObject);

  const u32 gui = task->Cached().flagsGui;
  ObjectResultsHost& host = resultsHost();
  const auto errorLine = [&] {
    if (!(gui & kGuiNoErrorLines)) host.report(task, nullptr, body);
  };
  if (status == 0) {
    if (!(gui & kGuiNoCleanLines)) host.report(task, nullptr, body);
    if (clientFlags & CLIENT_REPORT_CLEAN) {
      postToTaskViews(task, qn::uikit::WM_TASK_CHANGED_VIEW, kViewClean);
      bool created = false;
      if (const u32 id = storeResult(body, task, &created)) tellFoundViews(task, id, created);
    }
  } else if (isAccessError(status)) {
    // One line per object: a stored error keeps its status line only.
    errorLine();
    if (host.settingsFlag(kStoreAccessErrors))
      StoreErrorResult(body, task);
    else
      postToTaskViews(task, qn::uikit::WM_TASK_CHANGED_VIEW, kViewSkipped);
  } else if (status == kDiskFull) {
    errorLine();
    stopForFullDisk(task);
  } else if (status == RC_NOT_SCANNED) {
    errorLine();
    postToTaskViews(task, qn::uikit::WM_TASK_CHANGED_VIEW, kViewSkipped);
  } else if (status == RC_VIRUS_FOUND) {
    task->SetRecordFlags(TASKREC_VIRUS_FOUND);
    {
      std::lock_guard<std::mutex> run(task->RunLock());
      ++task->stats[3];
    }
    postToTaskViews(task, qn::uikit::WM_TASK_CHANGED_VIEW, kViewVirus);
    bool created = false;
    if (const u32 id = storeResult(body, task, &created)) {
      // The warning writes the finding's report line; without one (a stop was asked for) the
      // record's line stands in.
      // The warning acts on the stored finding, so that the list shows what the user chose and a
      // later action knows the file has been dealt with.
      bool warned = false;
      CFoundFiles* store = resultsHost().store();
      const auto warn = [&](FoundItem* item) { warned = task->OnVirusFound(body, item); };
      if (!store || !store->ActOnCopy(id, warn)) warn(nullptr);
      if (!warned) reportRecord(task, id);
      tellFoundViews(task, id, created);
      if (relay_->WindowExists())
        postToTaskViews(task, qn::uikit::WM_TASK_CHANGED_VIEW, kViewFoundStored);
    }
  } else if (status == RC_CHANGED) {
    // A feed's results are scanned objects, never changed files of their own.
    if (fromFeed) return;
    onChangedFile(body, task);
  } else {
    errorLine();
    if (host.settingsFlag(kStoreOtherErrors)) StoreErrorResult(body, task);
  }
}

u32 CServerClient::storeResult(const u8* body, CConsoleTask* task, bool* created) {
  CFoundFiles* store = resultsHost().store();
  return store ? store->AddResult(body, task, created) : 0;
}

void CServerClient::tellFoundViews(CConsoleTask* task, u32 id, bool created) {
  // The views resolve the id under the store's lock: a record removed before they look is
  // skipped, never read.
  if (relay_->WindowExists())
    task->MyPostMessage(0, created ? WM_FOUND_ADDED : WM_FOUND_UPDATED, 0, id);
}

void CServerClient::reportRecord(CConsoleTask* task, u32 id) {
  CFoundFiles* store = resultsHost().store();
  if (store == nullptr) return;
  FoundItem item{};
  {
    std::lock_guard guard(store->Lock());
    const FoundRecord* record = store->Find(id);
    if (record == nullptr) return;
    item = record->item;
  }
  // The copy owns nothing: the line is written outside the store's lock.
  item.moveTarget = nullptr;
  item.taskRecord = nullptr;
  item.flags &= ~FOUND_TASK_VALID;
  resultsHost().report(task, &item, nullptr);
}

u32 CServerClient::StoreErrorResult(const u8* body, CConsoleTask* task) {
  if (body == nullptr || task == nullptr) return 0;
  bool created = false;
  const u32 id = storeResult(body, task, &created);
  if (id == 0) return 0;
  task->SetRecordFlags(TASKREC_FOUND);
  tellFoundViews(task, id, created);
  if (relay_->WindowExists())
    postToTaskViews(task, qn::uikit::WM_TASK_CHANGED_VIEW, kViewFoundStored);
  return id;
}

void CServerClient::stopForFullDisk(CConsoleTask* task) {
  // Results still in flight after the stop was asked for stop nothing again.
  bool first = false;
  comLockTasks(1);
  if (_STask* record = task->Record(); record != nullptr && !(record->flags & TASKREC_STOP_ASKED)) {
    record->flags |= TASKREC_STOP_ASKED;
    first = true;
  }
  comLockTasks(0);
  if (!first) return;
  task->Start(false);
  const std::string name = task->Name();
  relay_->RunOnUi([name] {
    CConsoleTask::Host().errorMessage(MB_QN_ERROR, kDiskFull, kStrCantContinue, name.c_str());
  });
}

void CServerClient::onChangedFile(const u8* body, CConsoleTask* task) {
  const CConsoleTask::Properties p = task->Cached();
  if ((p.flagsGui & kGuiFeedChanged) && !(body[kResultValue316] & kNoFeed) &&
      task->FeedTask() != 0 && feedChangedFile(body, task)) {
    ignoreResult(body);
    return;
  }
  bool created = false;
  const u32 id = storeResult(body, task, &created);
  if (id == 0) {
    // Nobody keeps the finding: the server is not left waiting for a decision.
    ignoreResult(body);
    return;
  }
  tellFoundViews(task, id, created);
  task->SetRecordFlags(TASKREC_FOUND);
  reportRecord(task, id);
  if (relay_->WindowExists())
    postToTaskViews(task, qn::uikit::WM_TASK_CHANGED_VIEW, kViewFoundStored);
}

bool CServerClient::feedChangedFile(const u8* body, CConsoleTask* task) {
  // A paused run stays paused: the feed scans once it is continued or stopped.
  while (!task->WaitWhilePaused(std::chrono::milliseconds(500))) {
    if (relay_->Closing()) return false;
  }
  std::vector<MessageBody> results;
  const std::string name = resultObjectName(body);
  ObjectResultsHost& host = resultsHost();
  const u32 rc = host.feed(bodyWord(body, 5), task->FeedTask(), name.c_str(), &results);
  bool virus = false;
  if (rc == 0) {
    for (MessageBody& result : results) {
      if (result.id() != MSG_OBJECT_RESULT || result.status() != RC_VIRUS_FOUND) continue;
      FoundItem item{};
      if (sclInitResult(&item, result.bytes) == 0) host.ignore(SCL_MODE_WAIT, &item);
      result.setHandle(task->TaskHandle());
      virus = true;
      handleResult(result.bytes, task, true);
    }
  }
  host.freeArray(&results);
  return virus;
}
