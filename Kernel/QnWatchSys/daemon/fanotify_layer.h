// The layer below the watch core in the QnWatch daemon: the kernel's notification group. A watched
// drive is a mount mark on each of its mounts (pseudo file systems have no drive and are never
// watched), a diskette drive also an inode mark on its mounted root; what the marks ask for follows
// the configuration. Mounts that appear later are watched on demand. The group is set up by the
// first start; when that fails, or none of the wanted mounts takes its mark, the start fails; a
// mount that takes none is logged, and so is what is watched and what is not whenever that
// changes. A second group, where the kernel has it, reports
// renames, moves and deletes on the watched drives' file systems after the fact, for the notices
// and for the check of renamed files; which notices are live is logged at the first start.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kernel/QnWatchSys/hooks/access_handlers.h"
#include "Kernel/QnWatchSys/hooks/access_source.h"
#include "Kernel/QnWatchSys/hooks/event_pump.h"
#include "platform/nt/fanotify.h"
#include "platform/nt/mount_watch.h"
#include "platform/nt/name_notices.h"

namespace qnwatch {

struct LayerSettings {
  std::vector<std::string> floppies;  // devices or images of A: and B:
  PumpSettings pump;
  size_t maxIgnoreMarks = 65536;  // remembered clean files before they are all forgotten
};

class FanotifyLayer : public KernelLayer, public AccessSource {
 public:
  explicit FanotifyLayer(LayerSettings settings);
  ~FanotifyLayer() override;

  // The core and handlers the events go to; before the first start.
  void connect(WatchCore& core, AccessHandlers& handlers);
  // Ends the reader, the workers and the mount watch; held operations go on.
  void shutdown();

  // KernelLayer
  u32 attachDrives(u32 mask) override;
  void deactivateAll() override;
  bool installHooks(u32 createProcessIndex) override;
  bool driveNeedsFilter(u32 drive) override;
  void forgetBootMemories() override;
  void configChanged() override;

  // AccessSource
  int read(std::vector<plat::AccessEvent>& out, int timeoutMs) override;
  void wake() override;
  void answer(int eventFd, bool allow) override;
  void answerAll(std::span<const plat::AccessAnswer> answers) override;
  void ignoreUntilModified(int eventFd, u64 mask) override;
  void stopIgnoring(int eventFd, u64 mask) override;

 private:
  u64 mountMask() const;
  u64 bootMask() const;
  u64 nameMask() const;
  void nameLoop();
  void onName(const plat::NameEvent& e);
  void applyMarks();     // under mu_
  void removeMarks();    // under mu_
  void refreshDrives();  // under mu_
  void flushIgnores();   // under mu_
  void mountWatchLoop();
  void logNotices();
  void logWatched(const std::vector<plat::MountEntry>& table);  // under mu_

  const LayerSettings settings_;
  WatchCore* core_ = nullptr;
  AccessHandlers* handlers_ = nullptr;
  plat::Fanotify fan_;
  std::unique_ptr<EventPump> pump_;

  std::mutex mu_;
  u32 wanted_ = 0;                         // drives asked for
  std::vector<plat::Drive> drives_;        // the map now
  std::vector<std::string> markedMounts_;  // with markedMask_
  std::vector<std::string> markedRoots_;   // diskette roots, with bootMask
  std::vector<std::string> unmarkedMounts_;  // wanted, but the kernel refused their marks
  int markError_ = 0;                        // the last refusal's
  std::string watchedText_;                  // as last logged
  u64 markedMask_ = 0;
  bool active_ = false;

  std::atomic<size_t> ignoreMarks_{0};
  std::atomic<bool> flushWanted_{false};
  std::atomic<bool> stopping_{false};
  plat::MountWatch mounts_;
  std::thread mountWatch_;

  plat::NameNotices names_;  // under mu_, but read on nameWatch_
  plat::NameFeatures nameFeatures_;
  int nameError_ = 0;
  std::thread nameWatch_;
};

}  // namespace qnwatch
