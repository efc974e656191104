/*
 * Drives an integrity build task on the local or a remote server and records new files as
 * reference data. Start finds the session, creates the task and starts the queue before the task
 * itself, so that results have somewhere to go. The library's thread enters through OnMessage,
 * which tracks the task's state and queues results; the queue's thread takes them in Consume,
 * where a file is scanned, then accepted or ignored. The flags, counters and session are shared
 * between these threads, and Stop takes everything down in a fixed order.
 */
#include "tools/integbuild/integ_build.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "protocol/message_ids.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace {

constexpr u32 kMessageSize = kMessageBodySize;
constexpr u32 kSpecialTaskFlags = 0x100000;
constexpr u32 kIntegrityTaskType = 8;
// These two bits of the state word are tracked separately: 0xA0000000 is prepared and running,
// 0x80000000 prepared only.
constexpr u32 kStateRunning = 1u << 29;
constexpr u32 kStatePrepared = 1u << 31;
constexpr u32 kJobCounters = 72;
constexpr u32 kResumeBelow = 50;  // queued results at which a paused task goes on
constexpr u32 kAcceptTries = 3;
constexpr u32 kErrDiskFull = 112;
constexpr u32 kTextTaskName = 42004;
constexpr u32 kTextDiskFull = 22042;
constexpr u32 kTextDiskFullInsert = 12;
constexpr u32 kChangeNew = 0x1;
constexpr u32 kErrorBoxFlags = 0x20000;

// The one build of the process, for the library's and the queue's callbacks.
std::atomic<IntegBuildTask*> g_build{nullptr};

// Copies a whole message body, so the payload must be at least that long whatever the message.
// Once no build is registered the message is dropped.
u32 libraryCallback(void* payload, u32) {
  if (IntegBuildTask* b = g_build.load(); b && payload) {
    MessageBody body;
    std::memcpy(body.bytes, payload, sizeof body.bytes);
    b->OnMessage(body);
  }
  return 0;
}

// Blanks alone give an empty string, which Start takes as the local server.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

IntegBuildTask::IntegBuildTask(IntegBuildHost& host, IntegBuildView& view)
    : host_(host), view_(view) {}

IntegBuildTask::~IntegBuildTask() { Stop(); }

u32 IntegBuildTask::QueueCallback(void* payload, u32) {
  if (IntegBuildTask* b = g_build.load(); b && payload) {
    MessageBody body;
    std::memcpy(body.bytes, payload, sizeof body.bytes);
    b->Consume(body);
  }
  return 0;
}

u32 IntegBuildTask::Start(const std::string& server) {
  // Registered before the library is initialised, because notices may come in from that moment and
  // would find no build.
  g_build = this;
  if (!(flags_ & kBuildInitialized)) {
    if (u32 rc = host_.Initialize(libraryCallback)) return rc;
    SetFlag(kBuildInitialized);
  }
  auto fail = [this](u32 rc) {
    // Stop undoes just what was set up so far, as it checks a flag or handle before each step.
    Stop();
    return rc;
  };
  const std::string address = trimmed(server);
  if (!address.empty()) {
    u32 ip = 0;
    if (u32 rc = host_.ResolveAddress(address, &ip)) return fail(rc);
    // The machine's own address is treated like an empty one: no login, the local session is used.
    if (ip != host_.LocalAddress()) {
      std::string password = host_.SpecialUserPassword();
      u32 session = 0;
      u32 rc = host_.RemoteLogin(ip, password, &session, &computer_);
      // Overwritten before the result is looked at, so a failed login wipes it too.
      std::fill(password.begin(), password.end(), '\0');
      if (rc) return fail(rc);
      session_ = session;
      remote_ = true;
    }
  }
  if (!remote_) session_ = host_.LocalSession();
  // Releases notices held in WaitForRecord, so session_ must have its final value by now.
  SetRecord();
  u32 error = 0;
  task_ = host_.NewTask(session_, kSpecialTaskFlags, &error);
  if (!task_) return error ? error : plat::kErrInvalidFunction;
  host_.LockTask(session_, task_, 1);
  u32 rc = host_.CreateSpecialTask(session_, task_, kIntegrityTaskType);
  // Unlocked before the result is checked, so that a failure does not leave the task locked.
  host_.LockTask(session_, task_, 0);
  if (rc) return fail(rc);
  if (host_.ClientInt("QnIntegBuildScan", 1) != 0) {
    if ((rc = host_.CreateFeedTask(session_, &feedTask_))) return fail(rc);
    SetFlag(kBuildFeed);
  }
  taskName_ = host_.Text(kTextTaskName);
  host_.OpenReport(taskName_);
  reportOpen_ = true;
  // The queue must run before the task is prepared and started below, since both can already bring
  // notices.
  if ((rc = queue_.Initialize(QueueCallback, kMessageSize))) return fail(rc);
  queueStarted_ = true;
  if ((rc = host_.Task(BuildTaskCall::kPrepare, session_, task_))) return fail(rc);
  if ((rc = host_.Task(BuildTaskCall::kStart, session_, task_))) return fail(rc);
  return 0;
}

// Each step is guarded by a flag or handle that it then clears, so a second call, such as the
// destructor's, does not repeat it. The order matters: the task ends before its queue is freed,
// the report closes after the queue that writes to it, and the library is released last because
// the earlier steps still call it.
void IntegBuildTask::Stop() {
  std::lock_guard lock(stopLock_);
  SetFlag(kBuildStopping);
  recordCv_.notify_all();  // a notice waiting for the session is dropped now
  if (task_) {
    if (flags_ & kBuildTaskRunning) {
      host_.Task(BuildTaskCall::kStop, session_, task_);
      ClearFlag(kBuildTaskRunning);
    }
    if (flags_ & kBuildTaskPrepared) {
      host_.Task(BuildTaskCall::kClean, session_, task_);
      ClearFlag(kBuildTaskPrepared);
    }
    host_.ResultsClose(session_, task_);
    host_.Task(BuildTaskCall::kDelete, session_, task_);
    task_ = 0;
  }
  if (queueStarted_) {
    queue_.Free();
    queueStarted_ = false;
  }
  if (reportOpen_) {
    u32 counters[kBuildCounters];
    for (u32 i = 0; i < kBuildCounters; ++i) counters[i] = counters_[i];
    host_.CloseReport(counters);
    reportOpen_ = false;
  }
  if (remote_) {
    host_.RemoteLogout(session_);
    remote_ = false;
  }
  if (flags_ & kBuildInitialized) {
    host_.Release();
    ClearFlag(kBuildInitialized);
  }
  IntegBuildTask* self = this;
  // Unregisters this build only if it is still the registered one; a later build stays.
  g_build.compare_exchange_strong(self, nullptr);
}

void IntegBuildTask::RequestStop() {
  if (!(flags_ & kBuildTaskRunning)) return;
  // The task rests while the user is asked. On yes, waiting messages are flushed before the stop;
  // on no, it goes on unless flow control had paused it too, in which case Consume resumes it.
  host_.Task(BuildTaskCall::kPause, session_, task_);
  if (view_.ConfirmStop()) {
    host_.FlushMessages();
    queue_.FlushMessages();
    host_.Task(BuildTaskCall::kStop, session_, task_);
  } else if (!(flags_ & kBuildFlowPaused)) {
    host_.Task(BuildTaskCall::kContinue, session_, task_);
  }
}

void IntegBuildTask::SetRecord() {
  {
    std::lock_guard l(recordLock_);
    recordSet_ = true;
  }
  recordCv_.notify_all();
}

// The library delivers notices from the moment it is initialised, while Start may still be
// logging in: a task notice waits until the session it is compared with is known (or the build
// stops), so that none of this session's is taken for another's.
void IntegBuildTask::WaitForRecord() {
  std::unique_lock l(recordLock_);
  // Stop sets its flag without holding recordLock_, so its wake-up can fall between this test and
  // the wait; the 100 ms limit makes sure the flag is seen anyway.
  while (!recordSet_ && !(flags_ & kBuildStopping))
    recordCv_.wait_for(l, std::chrono::milliseconds(100));
}

void IntegBuildTask::ShowCounters() {
  view_.ShowCounters(counters_[0], counters_[kBuildAccepted]);
}

// ---- the library's thread ----

void IntegBuildTask::OnMessage(const MessageBody& body) {
  if (flags_ & kBuildStopping) return;
  switch (body.id()) {
    case MSG_STOP_CLIENTS:
      if (flags_ & kBuildTaskPrepared) {
        host_.Task(BuildTaskCall::kClean, session_, task_);
        ClearFlag(kBuildTaskPrepared);
      }
      view_.Close();
      break;
    case MSG_TASK_CHANGED:
      host_.ProcessMessage(body);
      OnTaskChanged(body);
      break;
    case MSG_OBJECT_RESULT:
      host_.ProcessMessage(body);
      OnResult(body);
      break;
    case MSG_TASK_STATISTICS:
      if (task_ && body.handle() == task_) {
        // Four-byte counters from offset 72: indexes 0, 1, 2 and 5 come from offsets 72, 76, 80
        // and 92. The others are not touched.
        for (u32 i : {0u, 1u, 2u, 5u}) counters_[i] = body.u32At(kJobCounters + 4 * i);
        ShowCounters();
      }
      break;
    default:
      host_.ProcessMessage(body);
  }
}

void IntegBuildTask::OnTaskChanged(const MessageBody& body) {
  WaitForRecord();
  // Tested again because the wait may have ended through a stop.
  if (flags_ & kBuildStopping) return;
  // Only this session's answers: the copies every session gets travel apart from them and may be
  // older than an answer already seen.
  if (!task_ || body.session() != session_ || body.u32At(kTaskChangedState) != task_ ||
      body.tag() == 0)
    return;
  const u32 state = body.u32At(kTaskChangedState + 4);
  if (state & kStateRunning) {
    SetFlag(kBuildTaskRunning);
  } else if (flags_ & kBuildTaskRunning) {
    // Cleaned only on the change from running to not running, so repeated notices do not clean
    // twice.
    ClearFlag(kBuildTaskRunning);
    host_.Task(BuildTaskCall::kClean, session_, task_);
  }
  if (state & kStatePrepared) {
    SetFlag(kBuildTaskPrepared);
  } else if ((flags_ & kBuildTaskPrepared) && view_.Exists()) {
    // The prepared flag stays set until Consume reaches this marker, so the build counts as done
    // only after the results ahead of it are handled.
    queue_.AddMessage(body.bytes);  // the end, after every result before it
    queue_.AddMessage(nullptr);
  }
}

void IntegBuildTask::OnResult(const MessageBody& body) {
  if (!task_ || body.handle() != task_) return;
  // Only files seen for the first time go into the database.
  if (body.status() == RC_CHANGED && !(body.u32At(kResultValue316) & kChangeNew)) return;
  queue_.AddMessage(body.bytes);
  // The flag keeps the pause from being sent again for results still arriving. With a limit of 200
  // the task pauses at 201 waiting results and goes on when fewer than 50 are left.
  if (queue_.GetMessageCount() > host_.QueueLimit() && !(flags_ & kBuildFlowPaused)) {
    host_.Task(BuildTaskCall::kPause, session_, task_);
    SetFlag(kBuildFlowPaused);
  }
}

// ---- the queue's thread ----

void IntegBuildTask::Consume(const MessageBody& body) {
  if (queue_.GetMessageCount() < kResumeBelow && (flags_ & kBuildFlowPaused)) {
    host_.Task(BuildTaskCall::kContinue, session_, task_);
    ClearFlag(kBuildFlowPaused);
  }
  // The only task notice put in the queue is the end marker, so no state needs to be read here.
  if (body.id() == MSG_TASK_CHANGED) {
    host_.MarkBuildDone();
    ClearFlag(kBuildTaskPrepared);
    view_.Close();
    return;
  }
  if (body.id() != MSG_OBJECT_RESULT) return;
  view_.ShowFile(host_.FriendName(std::string(body.text(kResultObjectName, kResultObjectNameSize)),
                                  computer_));
  switch (body.status()) {
    case 0:
    case RC_NOT_SCANNED:
      break;
    case kErrDiskFull:
      DiskFull();
      break;
    case RC_CHANGED:
      AcceptChanged(body);
      break;
    // Other errors, such as 5 for a file that could not be read, go to the report and the build
    // carries on.
    default:
      host_.Report(body);
  }
}

void IntegBuildTask::DiskFull() {
  host_.Task(BuildTaskCall::kStop, session_, task_);
  view_.ErrorBox(kErrorBoxFlags, kErrDiskFull, kTextDiskFull, host_.Text(kTextDiskFullInsert));
}

// Scans the file through the feed task if there is one, then either ignores it or takes it into
// the database.
void IntegBuildTask::AcceptChanged(const MessageBody& body) {
  FoundItem item{};
  sclInitResult(&item, body.bytes);
  if (flags_ & kBuildFeed) {
    std::vector<MessageBody> results;
    host_.Feed(session_, feedTask_, item.name, &results);
    bool virus = false;
    for (const MessageBody& r : results) {
      if (r.status() != RC_VIRUS_FOUND) continue;
      virus = true;
      FoundItem found{};
      sclInitResult(&found, r.bytes);
      const u32 rc = host_.VirusMessage(found, taskName_);
      // Freed before the cancel test, which can leave the loop; free accepts null.
      std::free(found.moveTarget);
      // Cancelling stops the whole task, yet virus is already set, so this file is still ignored
      // below.
      if (rc == ERROR_QN_CANCELLED) {
        host_.Task(BuildTaskCall::kStop, session_, task_);
        SetFlag(kBuildUserStopped);
        break;
      }
    }
    if (virus) {
      host_.Ignore(item);  // an infected file never becomes the reference
      return;
    }
  }
  // Up to three tries with 100 ms between them, so at most 200 ms of waiting. Success or a cancel
  // returns at once.
  for (u32 attempt = 0; attempt < kAcceptTries; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const u32 rc = host_.Accept(item);
    if (rc == 0) {
      ++counters_[kBuildAccepted];
      ShowCounters();
      return;
    }
    if (rc == ERROR_QN_CANCELLED) {
      host_.FlushMessages();
      view_.Close();
      return;
    }
    if (rc == kErrDiskFull) DiskFull();
  }
}
