#include "outside/Qnrx32/monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Kernel/QnWatchSys/core/watch_core.h"
#include "Kernel/rxker/qnrx_records.h"
#include "platform/win/byte_order.h"
#include "platform/win/packet_socket.h"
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

}  // namespace

bool listsEndInFields(const StandardConfigBlock& block) {
  for (u32 end : {kCfgScannedExtensions + kCfgShortListSize, kCfgBlockedExtensions + kCfgShortListSize,
                  kCfgExceptions + kCfgLongListSize})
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
    : server_(server), watch_(watch), settings_(std::move(settings)) {}

u32 ResidentMonitor::runningTask() {
  std::lock_guard<std::mutex> lock(mu_);
  return run_ ? run_->task : 0;
}

u32 ResidentMonitor::startWatchLocked(const Run& run) {
  if (u32 rc = errorOfStatus(watch_.control(
          qnwatch::IOCTL_QNWATCH_SET_CONFIG, std::vector<u8>(run.config.begin(), run.config.end()))))
    return rc;
  std::vector<u8> start(qnwatch::kStartBlockSize, 0);
  plat::storeLe32(&start[qnwatch::kStartOwner], static_cast<u32>(::getpid()));
  plat::storeLe32(&start[qnwatch::kStartDriveMask],
                  settings_.driveMask ? settings_.driveMask() : 0);
  return errorOfStatus(watch_.control(qnwatch::IOCTL_QNWATCH_START, start));
}

void ResidentMonitor::stopWatchLocked() { watch_.control(qnwatch::IOCTL_QNWATCH_STOP, {}); }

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

u32 ResidentMonitor::feed(const Run& run, const Frame& request, int fileFd) {
  const u32 mode = plat::loadLe32(&request.block[kReqMode]);
  if (mode == QNRX_MODE_TEST_BOOT || mode == QNRX_MODE_TEST_BOOT_DLG) {
    // The sector goes to the task as a file of its own, which only this process may read.
    std::string path = settings_.tempFolder + "/qnrx-boot-XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0) return plat::kErrAccessDenied;
    const bool written = ::write(fd, &request.block[kReqBootSector], kBootSectorSize) ==
                         static_cast<ssize_t>(kBootSectorSize);
    ::close(fd);
    const u32 rc = written ? server_.feed(run.joined, run.task, path, settings_.verdictWaitMs)
                           : plat::kErrWriteFault;
    ::unlink(path.c_str());
    return rc;
  }
  std::string name = request.name;
  if (name.empty() && fileFd >= 0) name = plat::descriptorPath(fileFd);
  if (name.empty()) return RC_NOT_SCANNED;
  return server_.feed(run.joined, run.task, name, settings_.verdictWaitMs);
}

u32 ResidentMonitor::decide(const Frame& request, int fileFd) {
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
  // Without a user to ask, the dialog questions are answered as the plain ones.
  const bool infected = feed(*run, request, fileFd) == RC_VIRUS_FOUND;
  const bool refuse = infected && plat::loadLe32(&run->config[kCfgAutoAnswer]) != 0;
  if (refuse) ++refused_;
  return refuse ? 1 : 0;
}

u32 ResidentMonitor::noticeReply(const Frame&) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool deny = run_ && plat::loadLe32(&run_->config[kCfgAutoAnswer]) != 0;
  return deny ? kReplyDeny : kReplyAllow;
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
        if (out.status) run_->config = old;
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
