// The run: connection, definitions checks, the task's start, the server's messages, the summary
// and the end.
#include "tools/cmdscan/cmd_scanner.h"

#include <cstring>
#include <fstream>

#include "platform/res/format_text.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

CCmdScanner* g_pScanner = nullptr;

u32 ScannerMessageCallback(void* body, u32) {
  if (g_pScanner && body) g_pScanner->OnServerMessage(*static_cast<const MessageBody*>(body));
  return 0;
}

namespace {

constexpr u32 kKindLocal = 4;           // log in to the local server
constexpr u32 kKindLocalWithTasks = 7;  // ... and list its tasks
constexpr u32 kStateRunning = 0x100;    // client task state: the job runs
constexpr u32 kStatePrepared = 0x1;     // client task state: prepared for a session
constexpr u32 kBlockName = kTaskChangedState + 12;
constexpr u32 kBlockNameSize = 260;
constexpr u32 kJobCounters = 72;
constexpr u32 kSummaryMask = 0x2F;  // opened, scanned, folders, infected, errors

}  // namespace

CCmdScanner::CCmdScanner(ScannerHost& host, ScanView& view) : host_(host), view_(&view) {}

CCmdScanner::~CCmdScanner() {
  if (g_pScanner == this) g_pScanner = nullptr;
}

u32 CCmdScanner::Run(std::unique_ptr<CVirusListMap> virusList) {
  view_->info(kTextConnecting);
  const bool listMode = flags_ & kScanVirusList;
  const u32 kind = (listMode || taskName_.empty()) ? kKindLocal : kKindLocalWithTasks;
  if (u32 r = host_.Initialize(kind, ScannerMessageCallback)) return r;
  flags_ |= kScanComInitialized;
  session_ = host_.LocalSession();

  virusList_ = virusList ? std::move(virusList) : std::make_unique<CVirusListMap>();
  if (!virusList_->mapped()) {
    // The server publishes its virus list once it has loaded the definitions.
    if (u32 r = virusList_->Map()) {
      view_->error(host_.Text(kTextNoDefinitions));
      return r;
    }
  }
  view_->definitions(virusList_->VersionLine(host_.Text(kTextDefinitions)));

  const u32 qdfTime = host_.LocalQdfTime();
  if (!qdfTime) return kExitNoDefinitionsDate;
  if (sclCheckQDFTime(qdfTime)) {
    flags_ |= kScanOldDefinitions;
    view_->definitionsAge(virusList_->FormatQdfAge(host_.Text(kTextDefinitionsAge)));
  }

  if (listMode) {
    host_.PostLocal(MSG_CMDSCAN_SHOW_VIRUS_LIST);
    return 0;
  }

  if (u32 r = PrepareTask()) return r;
  const u32 task = task_.load();
  if (u32 r = host_.Task(TaskCall::kPrepare, session_, task)) {
    view_->error(host_.ErrorString(r, 0));
    return kExitTaskNotStarted;
  }

  // The report is open before the first result can come.
  if (flagsGui_ & 0x100) {
    std::lock_guard l(reportLock_);
    reportStart_ = time(nullptr);
    if (taskName_.empty()) taskName_ = host_.Text(kTextCommandLineScan);
    char name[260] = {};
    const u32 named = sclCreateReportFileName(name, reportName_.c_str(), taskName_.c_str());
    reportPath_ = named ? reportName_ : name;
    report_ = named ? kNoReportFile
                    : sclCreateReportFile(name, taskName_.c_str(), (flagsGui_ & 0x200) ? 2 : 4,
                                          reportStart_);
    if (report_ == kNoReportFile) ReportFailed(named ? named : plat::getLastError());
  }
  if (u32 r = host_.Task(TaskCall::kStart, session_, task)) {
    view_->error(host_.ErrorString(r, 0));
    host_.Task(TaskCall::kClean, session_, task);
    return kExitTaskNotStarted;
  }
  if (!(flags_ & kScanNoMemory)) view_->info(kTextScanningMemory);
  return 0;
}

void CCmdScanner::OnServerMessage(const MessageBody& body) {
  switch (body.id()) {
    case MSG_STOP_CLIENTS:
      if (task_) host_.Task(TaskCall::kStop, session_, task_);
      break;
    case MSG_TASK_CHANGED:
      OnTaskChanged(body);
      break;
    case MSG_LOGOUT:
      // The server went away (or ended the session): no notice will end the run any more.
      if (body.session() == session_ && session_ && !finished_.isSet()) ServerLost();
      break;
    case MSG_OBJECT_RESULT:
      if (task_ && body.handle() == task_) OnObjectResult(body);
      break;
    case MSG_TASK_STATISTICS:
      if (task_ && body.handle() == task_) OnStatistics(body);
      break;
    case MSG_CMDSCAN_ESCAPE:
      OnEscape(body.param() == 0);
      break;
    case MSG_FILE_ACTION:
      OnPutOffAnswer(body);
      host_.ProcessMessage(body);
      break;
    case MSG_CMDSCAN_SHOW_VIRUS_LIST:
      ShowVirusList();
      finished_.set();
      break;
    default:
      host_.ProcessMessage(body);
      break;
  }
}

void CCmdScanner::ServerLost() {
  if (lostServer_.exchange(true)) return;
  putOffChanged_.notify_all();
  dropResults_ = true;
  view_->error(host_.Text(kTextServerLost));
  taskKnown_.set();
  finished_.set();
}

void CCmdScanner::OnTaskChanged(const MessageBody& body) {
  host_.ProcessMessage(body);
  if (body.status() != 0) {
    // The end of the task listing (or a failed operation): whoever waits for the task goes on.
    taskKnown_.set();
    return;
  }
  const u32 handle = body.u32At(kTaskChangedState);
  if (!task_ && !taskName_.empty() &&
      plat::asciiIEquals(body.text(kBlockName, kBlockNameSize), taskName_)) {
    task_ = handle;
    taskKnown_.set();
  }
  // The run's states come from the answers to this session, which arrive in order; the notices
  // every session gets (tag 0) travel apart from them and may be older than an answer already
  // seen, so a late one would end the run before it began.
  if (!handle || handle != task_ || body.tag() == 0) return;
  const u32 old = clientState_;
  const u32 now = sclTranslateTaskState(old, body.bytes + kTaskChangedState);
  clientState_ = now;
  if ((old & kStateRunning) && !(now & kStateRunning))
    host_.Task(TaskCall::kClean, session_, task_);
  if ((old & kStatePrepared) && !(now & kStatePrepared)) {
    CloseReport(true);
    finished_.set();
  }
}

void CCmdScanner::CloseReport(bool withSummary) {
  std::lock_guard l(reportLock_);
  if (report_ == kNoReportFile) return;
  if (withSummary) {
    u32 summary[11] = {};
    std::memcpy(summary, counters_, sizeof counters_);
    sclReportSummaryTable(report_, kSummaryMask, summary);
  }
  if (!sclFreeReportFile(&report_, reportStart_)) ReportFailed(plat::getLastError());
}

// A report that could not be written whole is a failed run: said at once, and the exit code.
void CCmdScanner::ReportFailed(u32 error) {
  if (!error) error = plat::kErrWriteFault;
  u32 none = 0;
  if (!reportError_.compare_exchange_strong(none, error)) return;
  view_->error(plat::formatText(host_.Text(kTextReportFailed),
                                {plat::escapeControls(reportPath_), host_.ErrorString(error, 0)}));
}

void CCmdScanner::OnStatistics(const MessageBody& body) {
  for (u32 i : {0u, 1u, 2u, 3u, 5u}) counters_[i] = body.u32At(kJobCounters + 4 * i);
  skippedType_ = body.u32At(kStatisticsSkippedType);
  skippedSize_ = body.u32At(kStatisticsSkippedSize);
  view_->statistics(counters_);
}

void CCmdScanner::OnObjectResult(const MessageBody& body) {
  const std::string name(body.text(kResultObjectName, kResultObjectNameSize));
  if (name.empty() || dropResults_) return;
  if (!(flags_ & kScanResultScreen)) {
    view_->resultScreen(flagsFile_, patterns_);
    flags_ |= kScanResultScreen;
  }
  char display[260] = {};
  std::memcpy(display, name.c_str(), name.size() + 1);
  sclCreateFriendFileName(display, nullptr);

  const u32 status = body.status();
  // Every such object has its line. A system area read alongside the targets (a drive's boot
  // record) that needs rights the user lacks is no target left unchecked: a user's scan would
  // otherwise never end "clean".
  const bool systemAreaRefused = name[0] == '*' && status == plat::kErrAccessDenied;
  if (status != 0 && status != RC_NOT_SCANNED && status != RC_CHANGED && status != RC_VIRUS_FOUND &&
      !systemAreaRefused)
    ++notChecked_;
  FoundItem item{};
  sclInitResult(&item, &body);
  {
    std::lock_guard l(reportLock_);
    if (status != 0 && status != RC_NOT_SCANNED)
      sclProcessReport(report_, &item, nullptr);
    else if (flags_ & kScanReportAll)
      sclProcessReport(report_, nullptr, &body);
  }
  const std::string virus = status == RC_VIRUS_FOUND
                                ? std::string(body.text(kResultVirusName, kResultVirusNameSize))
                                : std::string();
  const int row = view_->object(display, status, virus);
  if (status == RC_VIRUS_FOUND) OnInfected(body, item, display, row);
  std::free(item.moveTarget);
}

void CCmdScanner::RequestStop(bool ask) {
  // A stop signal decides at once: a second one may end the wait before the stop is carried out.
  if (!ask) stopped_ = true;
  MessageBody b{};
  b.setId(MSG_CMDSCAN_ESCAPE);
  b.setParam(ask ? 0 : 1);
  host_.PostLocal(b);
}

// The results still queued when a stop is decided are dropped; the queue itself is not flushed,
// since it may hold the notice that the task has ended.
void CCmdScanner::OnEscape(bool ask) {
  if (!task_) return;
  if (ask && view_->interactive() && !(flags_ & kScanVirusList)) {
    host_.Task(TaskCall::kPause, session_, task_);
    Beep();
    if (view_->askYesNo(host_.Text(kTextStopQuestion), 0x4E) != 6) {
      host_.Task(TaskCall::kContinue, session_, task_);
      return;
    }
  }
  dropResults_ = true;
  stopped_ = true;
  host_.Task(TaskCall::kStop, session_, task_);
}

void CCmdScanner::ShowSummary() {
  ScanSummary s;
  s.infected = counters_[3];
  s.opened = counters_[0];
  s.scanned = counters_[1];
  s.folders = counters_[2];
  s.errors = counters_[5];
  s.actions = actions_;
  s.moved = moved_;
  s.knownViruses = virusList_ ? virusList_->count() : 0;
  s.notChecked = notChecked_;
  s.left = left_;
  if ((flags_ & kScanOldDefinitions) && virusList_)
    s.ageText = virusList_->FormatQdfAge(host_.Text(kTextDefinitionsAge));
  // "Nothing found" after checking nothing, with files left out, or after a stop, is never said
  // alone.
  if (!(flags_ & kScanVirusList) &&
      (skippedType_ || skippedSize_ || s.errors || !s.scanned || stopped_)) {
    s.skippedText = plat::formatText(host_.Text(kTextCheckedAndSkipped),
                                     {s.scanned, skippedType_, skippedSize_, s.errors});
    if (stopped_)
      s.skippedText =
          host_.Text(s.infected ? kTextStoppedInfected : kTextStoppedClean) + "\n" + s.skippedText;
  }
  view_->summary(s);
}

// A run that failed (server lost, report not written) says so before what it found; then
// infected objects; then objects that could not be checked completely, or no file checked.
u32 CCmdScanner::ExitCode() const {
  if (lostServer_) return RC_PEER_UNREACHABLE;
  if (reportError_) return kExitReportFailed;
  if (left_) return kExitInfectedLeft;
  if (counters_[3]) return (flags_ & kScanVirusInMemory) ? kExitInfectedMemory : kExitInfectedFiles;
  if (flags_ & kScanVirusList) return kExitVirusList;
  // A run stopped before its end left the rest of its targets unchecked.
  if (notChecked_ || stopped_) return kExitNotAllChecked;
  // A scan of files that checked none (an empty folder, only links, every file left out by type)
  // is no clean result.
  if (!(flags_ & kScanMemoryOnly) && counters_[1] == 0) return kExitNotAllChecked;
  return kExitClean;
}

void CCmdScanner::Finish() {
  keys_.close();
  const u32 session = session_;
  if (repairTask_) {
    host_.Task(TaskCall::kStop, session, repairTask_);
    host_.Task(TaskCall::kClean, session, repairTask_);
    host_.ResultsClose(session, repairTask_);
    host_.Task(TaskCall::kDelete, session, repairTask_);
    repairTask_ = 0;
  }
  if (const u32 task = task_.load()) {
    if (flags_ & kScanTemporaryTask) host_.Task(TaskCall::kDelete, session, task);
    host_.ResultsClose(session, task);
  }
  if (session) host_.Logout(session);
  if (flags_ & kScanComInitialized) {
    host_.Release((flags_ & kScanStopServer) ? 1 : 0);
    flags_ &= ~kScanComInitialized;
  }
  keys_.ClearKeys();
  CloseReport(false);
  if (virusList_) virusList_->Unmap();
}

void CCmdScanner::Beep() {
  if (!(flags_ & kScanQuiet)) view_->beep();
}

void CCmdScanner::GetVirusMessage(const std::string& messageFile) {
  if (!virusMessage_.empty()) return;
  std::ifstream in(messageFile, std::ios::binary);
  if (in) {
    char buf[512];
    in.read(buf, sizeof buf);
    virusMessage_.assign(buf, static_cast<size_t>(in.gcount()));
    // The text ends at a NUL as the file's reader always took it.
    virusMessage_.resize(std::strlen(virusMessage_.c_str()));
  }
  if (virusMessage_.empty()) virusMessage_ = host_.Text(kTextDefaultVirusMessage);
}

std::string CCmdScanner::BuildVirusMessage(const std::string& object, const std::string& virus) {
  const std::string scanName = host_.Text(kTextCommandLineScan);
  std::string out;
  const std::string& m = virusMessage_;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '%' && i + 1 < m.size() && m[i + 1] >= '1' && m[i + 1] <= '3') {
      out += m[i + 1] == '1' ? object : m[i + 1] == '2' ? virus : scanName;
      ++i;
    } else {
      out += m[i];
    }
  }
  return out;
}

void CCmdScanner::ShowPreview() {
  GetVirusMessage(messageFile_);
  const std::string virus = host_.Text(kTextSampleVirus);
  const std::string object = host_.Text(kTextSampleObject);
  view_->preview(host_.Text(kTextPreview), BuildVirusMessage(object, virus));
}
