#include "Kernel/QnWatchSys/daemon/fanotify_layer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/win/event_log.h"

namespace qnwatch {

namespace {
bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}
u32 bitOf(char letter) { return 1u << (letter - 'A'); }
}  // namespace

FanotifyLayer::FanotifyLayer(LayerSettings settings) : settings_(std::move(settings)) {}

FanotifyLayer::~FanotifyLayer() { shutdown(); }

void FanotifyLayer::connect(WatchCore& core, AccessHandlers& handlers) {
  core_ = &core;
  handlers_ = &handlers;
}

void FanotifyLayer::shutdown() {
  stopping_ = true;
  mounts_.wake();
  if (mountWatch_.joinable()) mountWatch_.join();
  names_.wake();
  if (nameWatch_.joinable()) nameWatch_.join();
  if (pump_) pump_->stop();
  std::lock_guard<std::mutex> lock(mu_);
  fan_.close();  // whatever the group still held goes on
  names_.close();
  active_ = false;
}

u64 FanotifyLayer::mountMask() const {
  auto c = core_->config();
  u64 mask = 0;
  if (c->scanPrograms) mask |= plat::kAccessExecPerm;
  if (c->scanOleDocuments) mask |= plat::kAccessOpenPerm;
  if (c->scanCreatedChanged) mask |= plat::kAccessModify | plat::kAccessCloseWrite;
  if (c->blockOpenForWrite) mask |= plat::kAccessCloseWrite;
  // Writes through a shared mapping raise no modify event, so they leave an ignore mark in place;
  // the close after them takes it back.
  if (mask & plat::kAccessPermissionKinds) mask |= plat::kAccessCloseWrite;
  return mask;
}

u64 FanotifyLayer::nameMask() const {
  auto c = core_->config();
  u64 mask = 0;
  // A rename is asked about under its new name when changed files are checked.
  if (c->blockRename || c->scanCreatedChanged)
    mask |= nameFeatures_.renames ? plat::kNameRenamed : plat::kNameMovedFrom | plat::kNameMovedTo;
  if (c->blockDelete) mask |= plat::kNameDeleted;
  return names_.isOpen() ? mask : 0;
}

u64 FanotifyLayer::bootMask() const {
  return core_->config()->scanBootSector ? plat::kAccessOpenPerm | plat::kAccessOnDir : 0;
}

void FanotifyLayer::refreshDrives() {
  drives_ = plat::currentDriveMap(settings_.floppies);
  handlers_->setDrives(drives_);
  for (int i = 0; i < 2; ++i) {
    BootDrive boot;
    for (const auto& d : drives_) {
      struct stat st;
      if (d.letter != 'A' + i || d.mountPoint.empty() || ::stat(d.mountPoint.c_str(), &st) != 0)
        continue;
      boot = {d.source, static_cast<u64>(st.st_dev), static_cast<u64>(st.st_ino)};
    }
    handlers_->setBootDrive(i, std::move(boot));
  }
}

void FanotifyLayer::applyMarks() {
  // Every mount of a wanted drive: its own mount and further views of the same device, those of
  // "/" too (Fedora Atomic's /var, with the users' homes, is one).
  std::vector<std::string> roots;
  const auto table = plat::currentMounts();
  const std::vector<std::string> mounts = plat::mountsOfDrives(drives_, table, wanted_);
  for (const auto& d : drives_)
    if (d.letter < 'C' && (wanted_ & bitOf(d.letter)) && !d.mountPoint.empty())
      roots.push_back(d.mountPoint);

  const u64 mask = mountMask(), boot = bootMask();
  for (const auto& m : markedMounts_)
    if (!contains(mounts, m)) fan_.unmarkMount(m, markedMask_);
  std::vector<std::string> marked, failed;
  for (const auto& m : mounts) {
    if (markedMask_ & ~mask) fan_.unmarkMount(m, markedMask_ & ~mask);
    const int e = mask ? fan_.markMount(m, mask) : 0;
    if (e == 0) {
      marked.push_back(m);
      continue;
    }
    failed.push_back(m);
    markError_ = e;
    // Said once while it lasts: its files are opened and run unchecked.
    if (!contains(unmarkedMounts_, m))
      plat::reportEvent("QnWatch", plat::EventSeverity::kError,
                        "On-access checks cannot watch " + m + ": " + std::strerror(e) +
                            "; files on it are not checked when opened or run");
  }
  unmarkedMounts_ = std::move(failed);
  for (const auto& r : markedRoots_)
    if (!contains(roots, r)) fan_.unmarkInode(r, plat::kAccessOpenPerm | plat::kAccessOnDir);
  std::vector<std::string> markedRoots;
  for (const auto& r : roots) {
    if (!boot) {
      fan_.unmarkInode(r, plat::kAccessOpenPerm | plat::kAccessOnDir);
    } else if (fan_.markInode(r, boot) != 0) {
      continue;
    }
    markedRoots.push_back(r);
  }
  markedMounts_ = std::move(marked);
  markedRoots_ = std::move(markedRoots);
  markedMask_ = mask;
  logWatched(table);

  // Whole file systems: the kernel reports names of renames and deletes only for those.
  names_.unmarkAll();
  if (const u64 names = nameMask())
    for (const auto& m : markedMounts_) names_.markFileSystem(m, names);
}

// What is watched and what is not, each time that changes: a user's files may be on the rest.
void FanotifyLayer::logWatched(const std::vector<plat::MountEntry>& table) {
  auto join = [](const std::vector<std::string>& list) {
    std::string text;
    for (const auto& item : list) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? std::string("none") : text;
  };
  const std::string text = "On-access checks watch " + join(markedMounts_) +
                           "; not watched: " + join(plat::mountsOutside(table, markedMounts_));
  if (text == watchedText_) return;
  watchedText_ = text;
  plat::reportEvent("QnWatch", plat::EventSeverity::kInformation, text);
}

void FanotifyLayer::removeMarks() {
  names_.unmarkAll();
  for (const auto& m : markedMounts_) fan_.unmarkMount(m, markedMask_);
  for (const auto& r : markedRoots_)
    fan_.unmarkInode(r, plat::kAccessOpenPerm | plat::kAccessOnDir);
  markedMounts_.clear();
  markedRoots_.clear();
  unmarkedMounts_.clear();  // a next start says them again
  watchedText_.clear();
}

void FanotifyLayer::flushIgnores() {
  if (!active_) return;
  fan_.flushInodeMarks();  // the diskette roots' marks go too: put back
  ignoreMarks_ = 0;
  const u64 boot = bootMask();
  if (boot)
    for (const auto& r : markedRoots_) fan_.markInode(r, boot);
}

u32 FanotifyLayer::attachDrives(u32 mask) {
  std::lock_guard<std::mutex> lock(mu_);
  refreshDrives();
  u32 present = 0;
  for (const auto& d : drives_)
    if (!d.mountPoint.empty()) present |= bitOf(d.letter);
  wanted_ = mask & present;
  if (active_) applyMarks();
  return wanted_;
}

void FanotifyLayer::deactivateAll() {
  std::lock_guard<std::mutex> lock(mu_);
  wanted_ = 0;
  if (active_) removeMarks();
}

bool FanotifyLayer::installHooks(u32) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!active_) {
      // The name group first, on the lower descriptor: a daemon that is killed has its
      // descriptors released in order, and releasing the name group after the permission group
      // was seen to hang the exit while an operation was held.
      nameError_ = names_.open(nameFeatures_);
      if (const int e = fan_.open()) {
        names_.close();
        plat::reportEvent(
            "QnWatch", plat::EventSeverity::kError,
            std::string("File access interception cannot be set up: ") + std::strerror(e));
        return false;
      }
      active_ = true;
      applyMarks();
      if (markedMounts_.empty() && !unmarkedMounts_.empty()) {
        // A kernel without permission events takes the group but no mark asking for them: a
        // start that watches nothing of what it was asked to is no start.
        names_.close();
        fan_.close();
        active_ = false;
        markedRoots_.clear();
        markedMask_ = 0;
        plat::reportEvent("QnWatch", plat::EventSeverity::kError,
                          std::string("File access interception cannot be set up: no file "
                                      "system can be watched: ") +
                              std::strerror(markError_));
        unmarkedMounts_.clear();
        watchedText_.clear();
        return false;
      }
      pump_ = std::make_unique<EventPump>(*handlers_, *this, settings_.pump);
      pump_->start();
      stopping_ = false;
      mountWatch_ = std::thread([this] { mountWatchLoop(); });
      if (names_.isOpen()) nameWatch_ = std::thread([this] { nameLoop(); });
    }
  }
  logNotices();
  return true;
}

void FanotifyLayer::logNotices() {
  auto c = core_->config();
  std::string live, off;
  auto add = [](std::string& list, const std::string& what) {
    list += (list.empty() ? "" : ", ") + what;
  };
  // The kernel holds no rename, delete or write for a verdict: those notices come after the fact.
  if (c->blockOpenForWrite) add(live, "open for writing (at the close)");
  const char* renames = nameFeatures_.renames ? "rename (after the fact)"
                                              : "rename (after the fact, as a move out and in)";
  if (c->blockRename)
    add(nameFeatures_.moves ? live : off, nameFeatures_.moves ? renames : "rename");
  if (c->blockDelete)
    add(nameFeatures_.moves ? live : off,
        nameFeatures_.moves ? "delete (after the fact)" : "delete");
  if (c->blockFormat) add(off, "format");
  if (c->scanPrograms && (c->executableKinds & qnrx::kExecWin16))
    add(off, "16-bit program sections");
  add(off, "refusing a rename, delete or write before it happens, writes through shared mappings");
  std::string text = "On-access notices live on this system: " + (live.empty() ? "none" : live) +
                     "; not enforced: " + off;
  if (nameError_)
    text += std::string("; renames and deletes are not reported: ") + std::strerror(nameError_);
  plat::reportEvent("QnWatch", plat::EventSeverity::kWarning, text);
}

void FanotifyLayer::nameLoop() {
  std::vector<plat::NameEvent> events;
  while (!stopping_) {
    events.clear();
    if (names_.read(events, -1) != 0) return;
    for (const auto& e : events) onName(e);
  }
}

void FanotifyLayer::onName(const plat::NameEvent& e) {
  if (e.mask & plat::kNameOnDir) return;
  std::string from;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (e.entry.present()) from = names_.path(e.entry);
  }
  // The file that took a name is opened through its folder's handle, not by the path: with the
  // daemon's rights, a folder on that path swapped for a link since would lead anywhere.
  const auto opener = [this](const plat::NamedEntry& entry) {
    return [this, &entry] {
      std::lock_guard<std::mutex> lock(mu_);
      return names_.openFile(entry);
    };
  };
  if (e.mask & plat::kNameRenamed) {
    handlers_->noticeAfter(kNoticeRename, from, e.pid);
    if (e.to.present()) handlers_->checkRenamed(opener(e.to), e.pid);
  }
  if (e.mask & plat::kNameMovedFrom) handlers_->noticeAfter(kNoticeRename, from, e.pid);
  if ((e.mask & plat::kNameMovedTo) && e.entry.present())
    handlers_->checkRenamed(opener(e.entry), e.pid);
  if (e.mask & plat::kNameDeleted) handlers_->noticeAfter(kNoticeDelete, from, e.pid);
}

bool FanotifyLayer::driveNeedsFilter(u32 drive) {
  std::lock_guard<std::mutex> lock(mu_);
  if (drive > 25 || (wanted_ & (1u << drive))) return false;
  for (const auto& d : drives_)
    if (d.letter == static_cast<char>('A' + drive) && !d.mountPoint.empty()) return true;
  return false;
}

void FanotifyLayer::forgetBootMemories() {
  handlers_->forgetBootMemories();
  std::lock_guard<std::mutex> lock(mu_);
  flushIgnores();
}

void FanotifyLayer::configChanged() {
  handlers_->forgetVerdicts();
  std::lock_guard<std::mutex> lock(mu_);
  if (!active_) return;
  applyMarks();
  flushIgnores();
}

int FanotifyLayer::read(std::vector<plat::AccessEvent>& out, int timeoutMs) {
  return stopping_ ? 1 : fan_.read(out, timeoutMs);
}

void FanotifyLayer::wake() { fan_.wake(); }

void FanotifyLayer::answer(int eventFd, bool allow) { fan_.answer(eventFd, allow); }

void FanotifyLayer::answerAll(std::span<const plat::AccessAnswer> answers) {
  fan_.answerAll(answers);
}

void FanotifyLayer::stopIgnoring(int eventFd, u64 mask) {
  // Taking a mark back may make one (a file closed after writing that had none): counted alike.
  if (ignoreMarks_++ >= settings_.maxIgnoreMarks && !flushWanted_.exchange(true)) mounts_.wake();
  fan_.stopIgnoring(eventFd, mask);
}

void FanotifyLayer::ignoreUntilModified(int eventFd, u64 mask) {
  // Bounded: past the limit all are forgotten at once, by the mount watch, off the reader.
  if (ignoreMarks_++ >= settings_.maxIgnoreMarks) {
    if (!flushWanted_.exchange(true)) mounts_.wake();
    return;
  }
  fan_.ignoreUntilModified(eventFd, mask);
}

void FanotifyLayer::mountWatchLoop() {
  while (!stopping_) {
    const bool changed = mounts_.wait(-1);
    if (stopping_) return;
    if (flushWanted_.exchange(false)) {
      std::lock_guard<std::mutex> lock(mu_);
      flushIgnores();
    }
    if (!changed) continue;
    std::vector<char> fresh;
    {
      std::lock_guard<std::mutex> lock(mu_);
      std::vector<std::string> before;
      for (const auto& d : drives_) before.push_back(d.mountPoint);
      refreshDrives();
      applyMarks();
      for (const auto& d : drives_)
        if (!d.mountPoint.empty() && !contains(before, d.mountPoint)) fresh.push_back(d.letter);
    }
    // New mounts are watched on demand, as a drive first used.
    if (core_->checkingOff()) continue;
    for (char letter : fresh) core_->QnWatchAttachOnDemand(std::string(1, letter) + ":\\");
  }
}

}  // namespace qnwatch
