#include "outside/Qnrx32/monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Kernel/QnWatchSys/core/watch_core.h"
#include "Kernel/rxker/qnrx_records.h"
#include "outside/shared/file_actions.h"
#include "platform/win/byte_order.h"
#include "platform/win/fs_identity.h"
#include "platform/win/packet_socket.h"
#include "platform/win/same_file.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace qnrx32 {

using namespace qnrx;
namespace rpc = qnrx::rpc;

namespace {

constexpr u32 kConfigPieces = (2 * kStandardConfigSize + kConfigPieceChars - 1) / kConfigPieceChars;

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Only the standard provider is known; a list naming anything else is refused.
bool standardOnly(const std::string& providers) {
  bool any = false;
  size_t at = 0;
  while (at <= providers.size()) {
    size_t end = providers.find(',', at);
    if (end == std::string::npos) end = providers.size();
    const std::string item = trimmed(std::string_view(providers).substr(at, end - at));
    if (!item.empty()) {
      if (!plat::asciiIEquals(item, kStandardProvider)) return false;
      any = true;
    }
    at = end + 1;
  }
  return any;
}

// The interception layer's statuses as Win32 errors.
u32 errorOfStatus(u32 status) {
  if (status == 0) return 0;
  if (status == WatchLink::kUnreachable) return plat::kErrFileNotFound;
  if (status == kStatusAccessDenied) return plat::kErrAccessDenied;
  if (status == kStatusInvalidParameter) return plat::kErrInvalidParameter;
  return plat::kErrGenFailure;
}

void putName(std::vector<u8>& block, size_t at, const std::string& name, size_t field) {
  std::memcpy(block.data() + at, name.data(), std::min(name.size(), field - 1));
}

// The task and server bits a local profile depends on, as the server's scan reads them.
constexpr u32 kScanMacro = 0x4, kScanIntegrity = 0x8, kScanVba = 0x20;
// FlagsFile: of the unpacking module's packs, which may open a document, the layer tells only
// whether the executables' pack takes it (any small file without a header is a program image to
// it); a document that pack takes, and any task with another pack, only the server can scan.
using qnwatch::kProfileFileAll, qnwatch::kProfilePacks, qnwatch::kProfileLocalPacks;
// FlagsEngine: NeverShowTags adds kEngineNoTags; a detection adds the same bits unless the task
// keeps its flags.
constexpr u32 kEngineNoTags = 0x50000, kEngineKeepAfterFind = 0x100000;
constexpr u32 kScanTurbo = 0x1, kScanNone = 0x4;

// A task property as tasks write their flags: 1 to 8 hexadecimal digits.
bool plainHex(const std::string& text, u32& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return false;
    value = value << 4 | static_cast<u32>(d);
  }
  return true;
}

}  // namespace

bool listsEndInFields(const StandardConfigBlock& block) {
  for (u32 end : {kCfgScannedExtensions + kCfgShortListSize,
                  kCfgBlockedExtensions + kCfgShortListSize, kCfgExceptions + kCfgLongListSize})
    if (block[end - 1] != 0) return false;
  return true;
}

std::optional<StandardConfigBlock> readStandardConfig(
    const std::function<std::string(u32 piece)>& piece) {
  std::vector<std::string> pieces;
  for (u32 i = 0; i < kConfigPieces; ++i) {
    std::string p = piece(i);
    if (p.empty()) break;
    pieces.push_back(std::move(p));
  }
  // One piece too many would make the text longer than the block: refused as well.
  if (!piece(kConfigPieces).empty()) return std::nullopt;
  auto block = decodeStandardConfig(pieces);
  if (!block || !listsEndInFields(*block)) return std::nullopt;
  return block;
}

ResidentMonitor::ResidentMonitor(ServerLink& server, WatchLink& watch, MonitorSettings settings)
    : server_(server), watch_(watch), settings_(std::move(settings)) {
  actionThread_ = std::thread([this] { actionLoop(); });
}

ResidentMonitor::~ResidentMonitor() {
  {
    std::lock_guard<std::mutex> lock(actionsLock_);
    actionsEnding_ = true;
  }
  actionsCv_.notify_all();
  if (actionThread_.joinable()) actionThread_.join();
}

u32 ResidentMonitor::runningTask() {
  std::lock_guard<std::mutex> lock(mu_);
  return run_ ? run_->task : 0;
}

u32 ResidentMonitor::startWatchLocked(const Run& run) {
  if (u32 rc = errorOfStatus(watch_.control(qnwatch::IOCTL_QNWATCH_SET_CONFIG,
                                            std::vector<u8>(run.config.begin(), run.config.end()))))
    return rc;
  sendProfileLocked(run);
  std::vector<u8> start(qnwatch::kStartBlockSize, 0);
  plat::storeLe32(&start[qnwatch::kStartOwner], static_cast<u32>(::getpid()));
  plat::storeLe32(&start[qnwatch::kStartDriveMask],
                  settings_.driveMask ? settings_.driveMask() : 0);
  return errorOfStatus(watch_.control(qnwatch::IOCTL_QNWATCH_START, start));
}

void ResidentMonitor::stopWatchLocked() {
  if (run_) collectCountsLocked(*run_);
  watch_.control(qnwatch::IOCTL_QNWATCH_STOP, {});
}

void ResidentMonitor::readTaskFlags(Run& run) {
  if (!settings_.serverScan) return;
  std::string scan, engine, file;
  run.flagsKnown = server_.property(run.joined, run.task, "FlagsScan", scan) == 0 &&
                   server_.property(run.joined, run.task, "FlagsEngine", engine) == 0 &&
                   server_.property(run.joined, run.task, "FlagsFile", file) == 0 &&
                   plainHex(scan, run.flagsScan) && plainHex(engine, run.flagsEngine) &&
                   plainHex(file, run.flagsFile);
  // The scan opens the macro engines together.
  if (run.flagsScan & (kScanMacro | kScanVba)) run.flagsScan |= kScanMacro | kScanVba;
  run.neverShowTags = settings_.serverScan().neverShowTags;
}

// The layer may check a document itself only where its scan can be the task's own: every part of
// it is told, and "may decide" is set only when none of them needs the server.
void ResidentMonitor::sendProfileLocked(const Run& run) {
  if (!settings_.serverScan) return;
  const MonitorSettings::ServerScan s = settings_.serverScan();
  qnwatch::LocalProfile p;
  p.flagsScan = run.flagsScan;
  p.flagsEngine = run.flagsEngine | (run.neverShowTags ? kEngineNoTags : 0);
  p.flagsFile = run.flagsFile;
  p.serverScanFlags = s.scanFlags;
  p.minTestSize = s.minTestSize;
  p.definitionsVersion = s.definitionsVersion;
  p.definitionsPath = s.definitionsPath;
  p.serverEngines = s.engines;
  // The flags a detection would change are the ones the next scans would run with.
  const bool flagsStay = (p.flagsEngine & kEngineKeepAfterFind) || s.notParanoid ||
                         (p.flagsEngine & kEngineNoTags) == kEngineNoTags;
  p.mayDecide = run.flagsKnown && s.definitionsLoaded && s.definitionsVersion != 0 && s.engines &&
                !(s.scanFlags & (kScanTurbo | kScanNone)) && (p.flagsFile & kProfileFileAll) &&
                !(p.flagsFile & kProfilePacks & ~kProfileLocalPacks) &&
                !(p.flagsScan & kScanIntegrity) && flagsStay;
  if (p.definitionsPath.empty() || p.definitionsPath[0] != '/' ||
      p.definitionsPath.size() > qnwatch::kProfileMaxPath)
    return;  // no profile: the layer asks
  // A layer that does not know the code asks about every document, as before.
  watch_.control(qnwatch::IOCTL_QNWATCH_SET_PROFILE, qnwatch::encodeLocalProfile(p));
}

void ResidentMonitor::collectCountsLocked(const Run& run) {
  if (!settings_.serverScan) return;  // no profile sent: the layer checks nothing itself
  std::vector<u8> reply;
  if (watch_.control(qnwatch::IOCTL_QNWATCH_TAKE_COUNTS, {}, reply) != 0) return;
  const auto counts = qnwatch::parseLocalCounts(reply);
  if (counts && counts->objects)
    server_.count(run.joined, run.task, counts->objects, counts->bytes);
}

void ResidentMonitor::collectCounts() {
  std::lock_guard<std::mutex> lock(mu_);
  if (run_) collectCountsLocked(*run_);
}

u32 ResidentMonitor::taskRun(u32 session, bool, u32 task, const std::string& name,
                             const std::string& providers) {
  if (!task || !standardOnly(providers)) return plat::kErrInvalidParameter;
  std::lock_guard<std::mutex> lock(mu_);
  if (run_) return plat::kErrBusy;
  Run run;
  run.task = task;
  run.session = session;
  run.name = name;
  if (u32 rc = server_.join(session, run.joined)) return rc;
  u32 readError = 0;
  auto config = readStandardConfig([&](u32 i) {
    char key[64];
    std::snprintf(key, sizeof key, kConfigPropertyFormat, i);
    std::string value;
    if (u32 rc = server_.property(run.joined, task, key, value)) readError = rc;
    return value;
  });
  u32 rc = readError ? readError : config ? 0 : plat::kErrInvalidData;
  if (rc == 0) {
    run.config = *config;
    readTaskActions(run);
    readTaskFlags(run);
    rc = startWatchLocked(run);
    if (rc) stopWatchLocked();
  }
  if (rc) {
    server_.leave(run.joined);
    return rc;
  }
  run_ = std::move(run);
  return 0;
}

u32 ResidentMonitor::taskStop(u32 task) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!run_ || run_->task != task) return plat::kErrInvalidParameter;
  stopWatchLocked();
  server_.leave(run_->joined);
  run_.reset();
  return 0;
}

void ResidentMonitor::shutdown() {
  // The actions queued so far still go to the server before the run's session is left.
  {
    std::unique_lock<std::mutex> lock(actionsLock_);
    actionsCv_.wait(lock, [this] { return actions_.empty(); });
  }
  u32 task = runningTask();
  if (task) taskStop(task);
}

u32 ResidentMonitor::taskPause(u32 task) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!run_ || run_->task != task) return plat::kErrInvalidParameter;
  if (run_->state == kProviderRunning) stopWatchLocked();
  if (run_->state != kProviderStopped) run_->state = kProviderPaused;
  return 0;
}

u32 ResidentMonitor::taskResume(u32 task) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!run_ || run_->task != task) return plat::kErrInvalidParameter;
  if (run_->state == kProviderRunning) return 0;
  if (u32 rc = startWatchLocked(*run_)) return rc;
  run_->state = kProviderRunning;
  return 0;
}

u32 ResidentMonitor::setState(u32 provider, u32 state, u8* pauseTask) {
  std::lock_guard<std::mutex> lock(mu_);
  if (provider != kStandardProviderId || !run_) return plat::kErrInvalidParameter;
  if (state == kProviderRunning) {
    if (run_->state != kProviderRunning) {
      if (u32 rc = startWatchLocked(*run_)) return rc;
    }
  } else if (run_->state == kProviderRunning) {
    stopWatchLocked();
  }
  run_->state = state;
  // The standard provider is the task's only one: without it the task has nothing to do.
  if (pauseTask) *pauseTask = state != kProviderRunning;
  return 0;
}

u32 ResidentMonitor::providerStop(u32 provider, u8* pauseTask, u8) {
  return setState(provider, kProviderStopped, pauseTask);
}
u32 ResidentMonitor::providerPause(u32 provider, u8* pauseTask) {
  return setState(provider, kProviderPaused, pauseTask);
}
u32 ResidentMonitor::providerResume(u32 provider) {
  return setState(provider, kProviderRunning, nullptr);
}

void ResidentMonitor::restartLayer() {
  std::lock_guard<std::mutex> lock(mu_);
  if (run_ && run_->state == kProviderRunning) startWatchLocked(*run_);
}

namespace {
// The name the file the access is about has now: the broker's when it still leads to that file
// (the same device and inode), else the descriptor's own. The file may have been renamed and
// another put in its place since the question was asked, and the verdict is for the open.
std::string nameOfOpenFile(const std::string& asked, int fd) {
  if (fd < 0 || plat::nameLeadsTo(AT_FDCWD, asked.c_str(), fd)) return asked;
  std::string now = plat::descriptorPath(fd);
  return now.empty() ? asked : now;
}

// Whom a question concerns: the process's owner the daemon saw, else the owner of the file that
// came with it; kNoUser when neither is known (nobody is asked).
u32 userOf(const Frame& request, int fd) {
  if (request.user != qnrx::kNoUser) return request.user;
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 ? st.st_uid : qnrx::kNoUser;
}
}  // namespace

u32 ResidentMonitor::feed(const Run& run, const Frame& request, const std::string& name, int fileFd,
                          Finding& found) {
  const u32 mode = plat::loadLe32(&request.block[kReqMode]);
  if (mode == QNRX_MODE_TEST_BOOT || mode == QNRX_MODE_TEST_BOOT_DLG) {
    // The sector goes to the task as a file of its own, which only this process may read.
    std::string path = settings_.tempFolder + "/qnrx-boot-XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0) return plat::kErrAccessDenied;
    const bool written = ::write(fd, &request.block[kReqBootSector], kBootSectorSize) ==
                         static_cast<ssize_t>(kBootSectorSize);
    ::close(fd);
    const u32 rc =
        written ? server_.feed(run.joined, run.task, path, settings_.verdictWaitMs, found, -1)
                : plat::kErrWriteFault;
    ::unlink(path.c_str());
    return rc;
  }
  if (name.empty()) return RC_NOT_SCANNED;
  return server_.feed(run.joined, run.task, name, settings_.verdictWaitMs, found, fileFd);
}

u32 ResidentMonitor::decide(const Frame& request, int fileFd, bool* clean) {
  if (clean) *clean = false;
  if (request.block.size() != kRequestSize) return 0;
  std::optional<Run> run;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!run_ || run_->state != kProviderRunning) return 0;
    run = *run_;
  }
  const u32 mode = plat::loadLe32(&request.block[kReqMode]);
  if (mode == QNRX_MODE_CLEAN || mode == QNRX_MODE_DELETE) return 0;  // no dialog offers them
  if (mode == QNRX_MODE_TEST_EXEC && plat::loadLe32(&request.block[kReqValue]) == 0) return 0;
  ++asked_;
  const bool boot = mode == QNRX_MODE_TEST_BOOT || mode == QNRX_MODE_TEST_BOOT_DLG;
  std::string name = boot ? std::string() : nameOfOpenFile(request.name, fileFd);
  Finding found;
  const u32 rc = feed(*run, request, name, fileFd, found);
  if (rc != RC_VIRUS_FOUND) {
    if (clean) *clean = rc == 0;
    return 0;
  }

  const bool dialog = mode == QNRX_MODE_TEST_DLG || mode == QNRX_MODE_TEST_BOOT_DLG;
  if (boot) name = "boot sector of " + std::string(1, 'A' + request.block[kReqBootDrive]) + ":";
  const std::string program = request.program.empty() ? "an unknown program" : request.program;
  const std::string virus = found.virus.empty() ? "a virus" : found.virus;
  const u32 user = userOf(request, fileFd);

  if (request.flags & kFrameAfterWrite) {
    // Written already: nothing to refuse. The task's action follows on the action thread, so this
    // answer (and the broker's next question) does not wait for it.
    journal(name + " infected by " + virus + ", written by " + program);
    {
      std::lock_guard<std::mutex> lock(actionsLock_);
      actions_.push_back(Caught{*run, name, program, found, user});
    }
    actionsCv_.notify_all();
    return 0;
  }
  // The dialog questions follow the answer configured for them, the plain ones the silent answer.
  const u32 answerWord = dialog ? kCfgAutoAnswer : kCfgSilentModeAnswer;
  const bool refuse = plat::loadLe32(&run->config[answerWord]) != 0;
  if (refuse) ++refused_;
  const bool exec = mode == QNRX_MODE_TEST_EXEC ||
                    (mode == QNRX_MODE_TEST_DLG && plat::loadLe32(&request.block[kReqValue]) != 0);
  journal(name + " infected by " + virus + ", " + (exec ? "run" : "opened") + " by " + program +
          ": access " + (refuse ? "refused" : "allowed"));
  if (dialog && settings_.desk) {
    Prompt p;
    p.kind = kPromptFinding;
    p.type = refuse ? kFindingRefused : kFindingAllowed;
    p.user = user;
    p.detailed = plat::loadLe32(&run->config[kCfgShowDetailedInfo]) != 0;
    p.file = name;
    p.virus = virus;
    p.program = program;
    settings_.desk->tell(p);
  }
  if (!run->netAlert.empty() && settings_.alert)
    settings_.alert(run->netAlert, name + ": " + virus);
  return refuse ? 1 : 0;
}

u32 ResidentMonitor::noticeReply(const Frame& notice) {
  bool deny = false, detailed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (run_) {
      deny = plat::loadLe32(&run_->config[kCfgAutoAnswer]) != 0;
      detailed = plat::loadLe32(&run_->config[kCfgShowDetailedInfo]) != 0;
    }
  }
  const u32 fallback = deny ? kReplyDeny : kReplyAllow;
  if (!settings_.desk || notice.block.size() != kGuiBlockSize) return fallback;
  Prompt p;
  p.kind = kPromptBlocker;
  p.type = plat::loadLe32(&notice.block[kGuiType]);
  p.timeoutMs = settings_.promptTimeoutMs;
  p.defaultAnswer = fallback;
  p.detailed = detailed;
  p.file = notice.name;
  p.user = notice.user;
  const char* image = reinterpret_cast<const char*>(&notice.block[kGuiImage]);
  p.program = std::string(image, strnlen(image, kGuiImageField));
  const u32 reply = settings_.desk->ask(p);
  return reply == kReplyAllow || reply == kReplyDeny || reply == kReplyAllowAndStop ? reply
                                                                                    : fallback;
}

void ResidentMonitor::journal(const std::string& line) {
  if (settings_.journal) settings_.journal(line);
}

void ResidentMonitor::readTaskActions(Run& run) {
  auto text = [&](const char* key) {
    std::string value;
    return server_.property(run.joined, run.task, key, value) == 0 ? value : std::string();
  };
  // Six words of eight hexadecimal digits; anything else leaves the file as it is.
  const std::string actions = text("VirusAction");
  for (int i = 0; i < 6 && actions.size() >= 48; ++i) {
    char* end = nullptr;
    const std::string word = actions.substr(i * 8, 8);
    const unsigned long v = std::strtoul(word.c_str(), &end, 16);
    if (end != word.c_str() + 8) {
      std::fill(std::begin(run.virusAction), std::end(run.virusAction), 0);
      break;
    }
    run.virusAction[i] = static_cast<u32>(v);
  }
  run.moveFolder = text("MoveFolder");
  const std::string alert = text("NetAlert");
  size_t at = 0;
  while (at <= alert.size()) {
    size_t end = alert.find(';', at);
    if (end == std::string::npos) end = alert.size();
    std::string item = trimmed(std::string_view(alert).substr(at, end - at));
    if (!item.empty()) run.netAlert.push_back(std::move(item));
    at = end + 1;
  }
}

void ResidentMonitor::actionLoop() {
  std::unique_lock<std::mutex> lock(actionsLock_);
  for (;;) {
    actionsCv_.wait(lock, [this] { return actionsEnding_ || !actions_.empty(); });
    if (actions_.empty()) return;
    const Caught c = actions_.front();
    lock.unlock();
    try {
      act(c);
    } catch (...) {
    }
    lock.lock();
    actions_.pop_front();
    actionsCv_.notify_all();
  }
}

void ResidentMonitor::act(const Caught& c) {
  const Run& run = c.run;
  // The files' pair of the task's actions; an unknown kind asks.
  u32 kind = run.virusAction[2];
  const u32 flags = run.virusAction[3];
  if ((kind & FA_KIND_NONE) || kind == 0)
    kind = 0;
  else if (kind > FA_KIND_QUERY)
    kind = FA_KIND_QUERY;

  Prompt p;
  p.kind = kPromptFinding;
  p.detailed = plat::loadLe32(&run.config[kCfgShowDetailedInfo]) != 0;
  p.file = c.name;
  p.virus = c.found.virus.empty() ? "a virus" : c.found.virus;
  p.program = c.program;
  p.user = c.user;
  std::string refused;  // why the user's answer was not carried out
  if (kind == FA_KIND_QUERY) {
    if (flags & FA_OFFER_MOVE) p.choices |= kChoiceMove;
    if (flags & FA_VIRUS_MACRO_ONLY) p.choices |= kChoiceDelete;
    if (p.choices == 0) p.choices = kChoiceDelete | kChoiceMove;  // a question offers something
    p.timeoutMs = settings_.promptTimeoutMs;
    p.defaultAnswer = kChoiceNone;
    const u32 choice = settings_.desk ? settings_.desk->ask(p) : kChoiceNone;
    kind = choice == kChoiceDelete && (p.choices & kChoiceDelete) ? FA_KIND_DELETE
           : choice == kChoiceMove && (p.choices & kChoiceMove)   ? FA_KIND_MOVE
                                                                  : 0;
    p.choices = 0;
    // The answer is the user's, the action would be the monitor's: it takes the file away from
    // its folder only where the user could have done so himself.
    if (kind != 0 && !plat::mayRemoveName(c.user, c.name)) {
      kind = 0;
      refused = " (user " + std::to_string(c.user) + " may not remove it from its folder)";
    }
  }
  // The action, its mode, and what the log says when it was done.
  FileAction action = FileAction::kDelete;
  u32 mode = 0, doneType = kFindingDeleted;
  std::string target, done;
  switch (kind) {
    case FA_KIND_DELETE:
      mode = qn::shared::deleteMode(flags);
      done = "deleted";
      break;
    case FA_KIND_MOVE: {
      std::string folder = run.moveFolder.empty() ? settings_.quarantine : run.moveFolder;
      if (!folder.empty() && folder.back() != '/') folder += '/';
      const size_t cut = c.name.find_last_of('/');
      target = folder + (cut == std::string::npos ? c.name : c.name.substr(cut + 1));
      // The found file's action word moves; the query's choice always moves.
      action = FileAction::kMove;
      mode = qn::shared::moveMode((flags & (FA_MOVE | FA_RENAME)) ? flags : FA_MOVE);
      doneType = kFindingMoved;
      done = "moved to " + target;
      break;
    }
    case FA_KIND_REPAIR:
      action = FileAction::kRepair;
      mode = qn::shared::repairMode(flags);
      doneType = kFindingLeft;
      done = "repaired";
      break;
    default:
      break;
  }
  u32 rc = 0;
  if (done.empty()) {
    p.type = refused.empty() ? kFindingLeft : kFindingFailed;
    done = "left as it is" + refused;
  } else {
    rc = server_.fileAction(run.joined, run.task, c.name, c.found, action, mode, target);
    p.type = rc ? kFindingFailed : doneType;
    if (rc) done = "not " + done;
  }
  if (rc) done += " (error " + std::to_string(rc) + ")";
  journal(c.name + " infected by " + p.virus + ": " + done);
  // A task that only reports tells nobody; the others tell the user what was done.
  if (settings_.desk && run.virusAction[2] != 0 && !(run.virusAction[2] & FA_KIND_NONE))
    settings_.desk->tell(p);
  if (!run.netAlert.empty() && settings_.alert)
    settings_.alert(run.netAlert, c.name + ": " + p.virus + " (" + done + ")");
}

void ResidentMonitor::serve(u16 op, const rpc::Request& in, rpc::Reply& out) {
  if (op == rpc::kGetVersion) {
    out.first = kMonitorVersion;
    return;
  }
  if (op == rpc::kProviderStop || op == rpc::kProviderPause || op == rpc::kProviderResume) {
    u8 pause = 0;
    out.status = op == rpc::kProviderStop    ? providerStop(in.provider, &pause, 0)
                 : op == rpc::kProviderPause ? providerPause(in.provider, &pause)
                                             : providerResume(in.provider);
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  const bool known = run_ && in.provider == kStandardProviderId;
  switch (op) {
    case rpc::kGetProviderList:
      if (run_) {
        out.block.resize(4);
        plat::storeLe32(out.block.data(), kStandardProviderId);
        out.first = 1;
      }
      return;
    case rpc::kGetProviderInfoList:
      if (run_) {
        out.block.assign(kProviderInfoSize, 0);
        plat::storeLe32(&out.block[0], kStandardProviderId);
        plat::storeLe32(&out.block[4], run_->state);
        putName(out.block, 8, kStandardProvider, 32);
        out.first = 1;
      }
      return;
    default:
      break;
  }
  if (!known) {
    out.status = plat::kErrInvalidParameter;
    return;
  }
  switch (op) {
    case rpc::kGetProviderData:
      out.block.assign(16, 0);
      plat::storeLe32(&out.block[0], run_->state);
      plat::storeLe32(&out.block[4], run_->task);
      plat::storeLe32(&out.block[8], asked_);
      plat::storeLe32(&out.block[12], refused_);
      break;
    case rpc::kGetProviderConfig:
      out.block.assign(run_->config.begin(), run_->config.end());
      break;
    case rpc::kSetProviderConfig: {
      StandardConfigBlock block{};
      if (in.block.size() != block.size()) {
        out.status = plat::kErrInvalidParameter;
        break;
      }
      std::memcpy(block.data(), in.block.data(), block.size());
      if (!listsEndInFields(block)) {
        out.status = plat::kErrInvalidData;
        break;
      }
      const StandardConfigBlock old = run_->config;
      run_->config = block;
      if (run_->state == kProviderRunning) {
        out.status = errorOfStatus(watch_.control(qnwatch::IOCTL_QNWATCH_SET_CONFIG, in.block));
        if (out.status)
          run_->config = old;
        else
          sendProfileLocked(*run_);  // a new configuration drops the layer's profile
      }
      break;
    }
    case rpc::kGetProviderTask:
      out.block.assign(4 + 260, 0);
      plat::storeLe32(&out.block[0], run_->task);
      putName(out.block, 4, run_->name, 260);
      break;
    case rpc::kGetProviderIcons:
      break;  // no user interface: no icons
    default:
      out.status = plat::kErrInvalidParameter;
  }
}

}  // namespace qnrx32
