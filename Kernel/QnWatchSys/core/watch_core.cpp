/*
 * Holds the state of on-access checking and changes it in answer to control frames, which
 * ControlServer passes on from the socket. A start attaches drives and installs the hooks through
 * the layer; file tests and notices then combine the current configuration with an answer from the
 * broker. Configuration and profile are handed out as shared pointers, so a reader keeps its copy
 * while a new one replaces it. The profile, the counts and the start/stop state have separate
 * locks.
 */
#include "Kernel/QnWatchSys/core/watch_core.h"

#include <cstring>
#include <utility>

#include "Kernel/rxker/device.h"
#include "platform/win/byte_order.h"
#include "platform/win/packet_socket.h"

namespace qnwatch {

using qnrx::Frame;

namespace {
// Any member of the suite's group may open the control socket: what one of them can hold is
// bounded.
constexpr u32 kMaxControlConnections = 32;
constexpr int kControlIdleMs = 60000;
}  // namespace

// The device is looked up at each call, not when the functions are made.
BrokerCalls driverBrokerCalls() {
  return {[](const qnrx::Question& q, u8* answer) {
            return qnrx::driverDevice().broker().ask(q, answer);
          },
          [](u8* block, const std::string& fullName, u32 user) {
            return qnrx::driverDevice().broker().callGui(block, fullName, user);
          }};
}

WatchCore::WatchCore(KernelLayer& layer, BrokerCalls broker)
    : layer_(layer), broker_(std::move(broker)) {}

// The reply repeats the request's code and sequence. A branch that leaves the status alone reports
// success, and a block is added only where there is something to return.
Frame WatchCore::control(const Frame& in, const plat::PeerCredentials& peer, int fileFd) {
  Frame out;
  out.code = in.code;
  out.sequence = in.sequence;
  const bool admin = peer.uid == 0;
  switch (in.code) {
    case IOCTL_QNWATCH_TEST_FILE: {
      u32 verdict = 0;
      // No admin check here: the caller must already hold the file open, and the answer concerns
      // that file alone.
      out.status = in.block.empty() ? testFile(fileFd, verdict) : qnrx::kStatusInvalidParameter;
      if (out.status == qnrx::kStatusSuccess) {
        out.block.resize(4);
        plat::storeLe32(out.block.data(), verdict);
      }
      break;
    }
    case IOCTL_QNWATCH_SET_CONFIG: {
      if (!admin) {
        out.status = qnrx::kStatusAccessDenied;
      } else if (auto c = parseWatchConfig(in.block)) {
        {
          // Dropped before the new configuration is published, so a reader that sees the new one
          // and then asks for the profile does not get the old one.
          std::lock_guard<std::mutex> lock(profileLock_);
          profile_.reset();
        }
        config_.publish(std::move(c));
        // Must follow publish(): the layer reads the configuration back from the core to work out
        // what to watch.
        layer_.configChanged();
      } else {
        out.status = qnrx::kStatusInvalidParameter;
      }
      break;
    }
    case IOCTL_QNWATCH_SET_PROFILE: {
      if (!admin) {
        out.status = qnrx::kStatusAccessDenied;
      } else if (auto p = parseLocalProfile(in.block)) {
        std::lock_guard<std::mutex> lock(profileLock_);
        profile_ = std::make_shared<const LocalProfile>(std::move(*p));
      } else {
        out.status = qnrx::kStatusInvalidParameter;
      }
      break;
    }
    case IOCTL_QNWATCH_TAKE_COUNTS: {
      if (!admin) {
        out.status = qnrx::kStatusAccessDenied;
      } else if (!in.block.empty()) {
        out.status = qnrx::kStatusInvalidParameter;
      } else {
        LocalCounts taken;
        {
          std::lock_guard<std::mutex> lock(countsLock_);
          // Read and reset under one lock, so a document counted at the same moment falls into
          // this take or the next and is not lost.
          taken = std::exchange(counts_, LocalCounts{});
        }
        out.block.resize(kCountsSize);
        plat::storeLe64(&out.block[kCountsObjects], taken.objects);
        plat::storeLe64(&out.block[kCountsBytes], taken.bytes);
      }
      break;
    }
    case IOCTL_QNWATCH_START:
      out.status = !admin ? qnrx::kStatusAccessDenied : start(in.block);
      break;
    case IOCTL_QNWATCH_STOP:
      if (!admin) {
        out.status = qnrx::kStatusAccessDenied;
      } else if (!in.block.empty()) {
        out.status = qnrx::kStatusInvalidParameter;
      } else {
        stop();
      }
      break;
    default:
      out.status = qnrx::kStatusInvalidDeviceRequest;
  }
  return out;
}

u32 WatchCore::testFile(int fileFd, u32& verdict) {
  verdict = 0;
  // The file is named by the descriptor the caller hands, never by a name it claims.
  if (fileFd < 0) return qnrx::kStatusInvalidParameter;
  const std::string path = plat::descriptorPath(fileFd);
  // A descriptor that does not resolve to an absolute path is refused.
  if (path.empty() || path[0] != '/') return qnrx::kStatusInvalidParameter;
  auto c = config_.get();
  // With nothing to ask, the call still succeeds and the verdict stays 0.
  if (checkingOff_ || !c->scanPrograms || !(c->executableKinds & qnrx::kExecMsDos)) return 0;
  qnrx::Question q;
  q.owner = ownerId_;
  // Silent mode picks the question that does without the dialog.
  q.mode = c->silentMode ? qnrx::QNRX_MODE_TEST_FILE : qnrx::QNRX_MODE_TEST_DLG;
  q.name = path;
  q.fileFd = fileFd;
  u8 answer[qnrx::kAnswerSize] = {};
  // The answer bytes are read only when ask() returns nonzero; otherwise the verdict remains 0.
  if (broker_.ask(q, answer)) verdict = plat::loadLe32(answer);
  return 0;
}

u32 WatchCore::start(const std::vector<u8>& block) {
  if (block.size() != kStartBlockSize) return qnrx::kStatusInvalidParameter;
  std::lock_guard<std::mutex> lock(controlLock_);
  ownerId_ = plat::loadLe32(&block[kStartOwner]);
  reserved_ = plat::loadLe32(&block[kStartReserved]);
  // Done before installHooks(): an inactive layer only notes the drives, and installing then marks
  // them. The other way round it would find no drives to mark and could not refuse a start that is
  // unable to watch them. The mask kept is the one the layer returns, which leaves out drives that
  // are not present.
  driveMask_ = layer_.attachDrives(plat::loadLe32(&block[kStartDriveMask]));
  // The hooks stay installed across a stop, so a later start only clears what was remembered about
  // boot sectors.
  if (hooksInstalled_) {
    layer_.forgetBootMemories();
  } else if (layer_.installHooks(plat::loadLe32(&block[kStartCreateProcessIndex]))) {
    hooksInstalled_ = true;
  } else {
    return kStatusNotSupported;  // nothing intercepted: checking stays off, and the caller knows
  }
  // Cleared last, because file tests read this flag without the lock and must find the owner
  // already stored.
  checkingOff_ = false;
  return 0;
}

std::shared_ptr<const LocalProfile> WatchCore::profile() const {
  std::lock_guard<std::mutex> lock(profileLock_);
  return profile_;
}

void WatchCore::countLocal(u64 bytes) {
  std::lock_guard<std::mutex> lock(countsLock_);
  ++counts_.objects;
  counts_.bytes += bytes;
}

// The two locks are taken one after the other, never nested. The configuration stays in force.
void WatchCore::stop() {
  {
    std::lock_guard<std::mutex> lock(profileLock_);
    profile_.reset();
  }
  std::lock_guard<std::mutex> lock(controlLock_);
  layer_.deactivateAll();
  exemptions_.clear();
  // Before the first successful start the flag is still true, so there is nothing to set.
  if (hooksInstalled_) checkingOff_ = true;
}

u32 WatchCore::driveMask() {
  std::lock_guard<std::mutex> lock(controlLock_);
  return driveMask_;
}

bool WatchCore::noticeOn(u32 type) const {
  auto c = config_.get();
  switch (type) {
    case kNoticeOpenForWrite:
      return c->blockOpenForWrite;
    case kNoticeRename:
      return c->blockRename;
    case kNoticeDelete:
      return c->blockDelete;
    case kNoticeFormat:
      return c->blockFormat;
    default:
      return false;
  }
}

// The cheap tests come first: the switch, then the name lists, which format notices skip, then the
// exemption of the calling process. Only then is the block built and the broker asked, and only a
// deny reply refuses the operation.
bool WatchCore::QnWatchNotifyGui(u32 type, const TestedName& name, const Caller& caller) {
  if (!noticeOn(type)) return false;
  auto c = config_.get();
  if (type != kNoticeFormat && !QnWatchNameMatches(name, &c->blockedExtensions, &c->exceptions))
    return false;
  if (exemptions_.QnWatchIsNoticeExempt(caller.pid)) return false;

  u8 block[qnrx::kGuiBlockSize] = {};
  plat::storeLe32(block + qnrx::kGuiOwner, ownerId_);
  plat::storeLe32(block + qnrx::kGuiConst100, 100);
  plat::storeLe32(block + qnrx::kGuiConst440, 440);
  plat::storeLe32(block + qnrx::kGuiType, type);
  const std::string& full = name.linuxPath.empty() ? name.driveForm : name.linuxPath;
  // A name that does not fit its field leaves it empty; the broker sends the full name along.
  if (full.size() < qnrx::kGuiNameField)
    std::memcpy(block + qnrx::kGuiName, full.data(), full.size());
  // Copies at most one byte less than the field, so the zeroed block always leaves a closing zero.
  std::memcpy(block + qnrx::kGuiImage, caller.imageName.data(),
              std::min<size_t>(caller.imageName.size(), qnrx::kGuiImageField - 1));
  plat::storeLe32(block + qnrx::kGuiThread, caller.thread);

  const u32 reply = broker_.callGui(block, full, caller.user);
  if (reply == qnrx::kReplyDeny) return true;
  // If the list is full the entry is not taken: this operation still passes, but the process's
  // next one is asked about again.
  if (reply == qnrx::kReplyAllowAndStop)
    exemptions_.QnWatchExemptFromNotices(caller.pid, caller.pidfd);
  return false;
}

void WatchCore::QnWatchAttachOnDemand(const std::string& driveForm) {
  if (driveForm.size() < 3 || driveForm[1] != ':') return;  // "X:" alone never needs one
  char letter = driveForm[0];
  // Lower-case letters are folded first, so "d:\" becomes D, drive 3, bit 0x8.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return;
  const u32 drive = static_cast<u32>(letter - 'A');
  if (!layer_.driveNeedsFilter(drive)) return;
  std::lock_guard<std::mutex> lock(controlLock_);
  // attachDrives() stops watching whatever the mask leaves out, so the drives already watched are
  // passed again: 0x4 with D: added gives 0xC.
  driveMask_ = layer_.attachDrives(driveMask_ | (1u << drive));
}

// Connections are accepted whoever the peer is, since control() judges rights for each code. The
// handler sends no descriptor back with a reply.
ControlServer::ControlServer(WatchCore& core)
    : core_(core),
      server_([](const plat::PeerCredentials&) { return true; },  // rights are per code
              [this](const qnrx::FrameServer::Call& call, int& replyFd) {
                replyFd = -1;
                return core_.control(call.frame, call.peer, call.fileFd);
              },
              nullptr, kMaxControlConnections, kControlIdleMs) {}

u32 ControlServer::start(const std::string& name, unsigned mode) {
  return server_.start(name, mode);
}

void ControlServer::stop() { server_.stop(); }

}  // namespace qnwatch
