// The interception layer's state and its control codes: configuration, start and stop from root,
// and the DOS-side file test from anyone who may open the "QnWatch" socket (mode 0660, the suite's
// group) and hands the file itself. The layer below (the daemon that sees the operations) comes in
// through KernelLayer; the verdict broker through BrokerCalls.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Kernel/QnWatchSys/core/changed_files.h"
#include "Kernel/QnWatchSys/core/local_profile.h"
#include "Kernel/QnWatchSys/core/name_tests.h"
#include "Kernel/QnWatchSys/core/notice_exemptions.h"
#include "Kernel/QnWatchSys/core/watch_config.h"
#include "Kernel/rxker/broker.h"
#include "Kernel/rxker/frame_server.h"

namespace qnwatch {

inline constexpr u32 IOCTL_QNWATCH_TEST_FILE = 0xB2C70008;
inline constexpr u32 IOCTL_QNWATCH_SET_CONFIG = 0xB2C7000C;
inline constexpr u32 IOCTL_QNWATCH_START = 0xB2C70010;
inline constexpr u32 IOCTL_QNWATCH_STOP = 0xB2C70014;
// The resident task's local profile (local_profile.h); from root. A new configuration and a stop
// drop the one in force: every document is then asked about until the next profile comes.
inline constexpr u32 IOCTL_QNWATCH_SET_PROFILE = 0xB2C70018;
// Answers the counts of documents checked here since the last take (kCountsSize bytes) and
// starts them again from zero; from root.
inline constexpr u32 IOCTL_QNWATCH_TAKE_COUNTS = 0xB2C7001C;
inline constexpr u32 kStatusNotSupported = 0xC00000BB;

// QnWatchStartBlock.
inline constexpr u32 kStartBlockSize = 16;
inline constexpr u32 kStartOwner = 0, kStartCreateProcessIndex = 4, kStartDriveMask = 8,
                     kStartReserved = 12;

inline constexpr u32 kNoticeOpenForWrite = 1, kNoticeRename = 2, kNoticeDelete = 3,
                     kNoticeFormat = 4;

// What the layer below does for the core.
class KernelLayer {
 public:
  virtual ~KernelLayer() = default;
  // Watches the drives of mask (bit 0 = A:) and stops watching the others; the mask now watched.
  virtual u32 attachDrives(u32 mask) = 0;
  virtual void deactivateAll() = 0;
  // Starts intercepting; false when that is refused (nothing is then intercepted).
  virtual bool installHooks(u32 createProcessIndex) = 0;
  // Whether drive 0..25 has no active watch.
  virtual bool driveNeedsFilter(u32 drive) = 0;
  virtual void forgetBootMemories() = 0;
  // A new configuration is in force (what is watched, and remembered verdicts, may change).
  virtual void configChanged() {}
};

struct BrokerCalls {
  std::function<u32(const qnrx::Question&, u8* answer)> ask;
  // user: the owner of the process the notice is about (qnrx::kNoUser: not known).
  std::function<u32(u8* block, const std::string& fullName, u32 user)> callGui;
};
// The process's broker device.
BrokerCalls driverBrokerCalls();

// The process an operation comes from.
struct Caller {
  pid_t pid = -1;
  int pidfd = -1;  // the caller's; not kept
  u32 thread = 0;
  std::string imageName;  // up to 15 characters
  u32 user = qnrx::kNoUser;  // its effective user, read while it still ran
};

class WatchCore {
 public:
  WatchCore(KernelLayer& layer, BrokerCalls broker);

  // One control frame from a caller with these credentials (fileFd: the file that came with it).
  qnrx::Frame control(const qnrx::Frame& in, const plat::PeerCredentials& peer, int fileFd);

  // True = refuse the operation (the user said so).
  bool QnWatchNotifyGui(u32 type, const TestedName& name, const Caller& caller);
  // Whether the configuration asks for notices of this type at all.
  bool noticeOn(u32 type) const;
  // Asks the layer to watch the drive of a drive-form name when it is not watched yet.
  void QnWatchAttachOnDemand(const std::string& driveForm);

  bool checkingOff() const { return checkingOff_; }
  u32 ownerId() const { return ownerId_; }
  u32 driveMask();
  std::shared_ptr<const WatchConfig> config() const { return config_.get(); }
  // The local profile in force; null when there is none.
  std::shared_ptr<const LocalProfile> profile() const;
  // A document checked here: counted for the resident task's statistics.
  void countLocal(u64 bytes);
  NoticeExemptions& noticeExemptions() { return exemptions_; }
  ChangedFiles& changedFiles() { return changed_; }

 private:
  u32 testFile(int fileFd, u32& verdict);
  u32 start(const std::vector<u8>& block);
  void stop();

  KernelLayer& layer_;
  BrokerCalls broker_;
  ConfigStore config_;
  NoticeExemptions exemptions_;
  ChangedFiles changed_;
  mutable std::mutex profileLock_;
  std::shared_ptr<const LocalProfile> profile_;
  std::mutex countsLock_;
  LocalCounts counts_;
  std::atomic<bool> checkingOff_{true};
  std::atomic<u32> ownerId_{0};
  std::mutex controlLock_;  // start, stop and the drive mask
  bool hooksInstalled_ = false;
  u32 reserved_ = 0;
  u32 driveMask_ = 0;
};

// Serves the "QnWatch" socket for a core.
class ControlServer {
 public:
  explicit ControlServer(WatchCore& core);
  u32 start(const std::string& name = "QnWatch", unsigned mode = 0660);
  void stop();

 private:
  WatchCore& core_;
  qnrx::FrameServer server_;
};

}  // namespace qnwatch
