#include "Kernel/QnWatchSys/daemon/local_check.h"

#include <unistd.h>

#include <filesystem>

#include "engine/scan/object_access.h"
#include "engine/scan/scan_object.h"
#include "engine/scan/unpack_table.h"
#include "platform/win/file.h"
#include "platform/win/module.h"

namespace qnwatch {

namespace {

// The engine slots a task's FlagsScan names.
constexpr u32 kEngineBits = (1u << kEngineSlots) - 1;
// The task handle the packs know this process's checks by.
constexpr UnpackTask kPackTask = 1;

bool ownedSafely(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

}  // namespace

struct LocalCheck::Packs {
  plat::Module module;
  UnpackApi api;
  Held file;
};

LocalCheck::LocalCheck(Setup setup, const std::string& packFolder)
    : setup_(std::move(setup)),
      packModule_(packFolder.empty()
                      ? std::string()
                      : (std::filesystem::path(packFolder) / kPackModuleName).string()),
      packs_(std::make_unique<Packs>()) {}

LocalCheck::~LocalCheck() {
  std::unique_lock<std::shared_mutex> lock(lock_);
  stopLocked();
  closePacksLocked();
}

LocalCheck::Identity LocalCheck::identityOf(const struct stat& st) {
  return {static_cast<u64>(st.st_dev), static_cast<u64>(st.st_ino), static_cast<u64>(st.st_size),
          st.st_mtim.tv_sec,           st.st_mtim.tv_nsec,          st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

bool LocalCheck::protectedFolder(const std::string& path) {
  struct stat folder;
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return ::stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && ownedSafely(folder);
}

bool LocalCheck::protectedIdentity(const std::string& path, Identity& out) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ownedSafely(st)) return false;
  out = identityOf(st);
  return true;
}

void LocalCheck::Held::trying(const std::string& p, const Identity& now) {
  loaded = false;
  tried = true;
  triedPath = p;
  triedIdentity = now;
}

void LocalCheck::Held::took(const std::string& p, const Identity& now) {
  loaded = true;
  path = p;
  identity = now;
  localPath = plat::pathOnLocalKernelFileSystems(p);
}

bool LocalCheck::readyFor(const LocalProfile& profile, const Identity& now) const {
  return definitions_.holds(profile.definitionsPath, now) && version_ == profile.definitionsVersion;
}

void LocalCheck::stopLocked() {
  {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    for (const auto& [mask, number] : sessions_) engineTable().EngineSessionClose(number);
    sessions_.clear();
  }
  if (definitions_.loaded) engineTable().EnginesStop();
  definitions_.loaded = false;
  version_ = engines_ = 0;
}

void LocalCheck::loadLocked(const std::string& path, const Identity& now) {
  stopLocked();
  definitions_.trying(path, now);
  if (!protectedFolder(path)) return;
  bool missing = true;
  EngineTable& table = engineTable();
  table.EnginesStart(setup_(path), &missing);
  Identity after;
  // Replaced while it was read: the engines may hold a mixture; the next check loads it again.
  if (missing || !protectedIdentity(path, after) || !(after == now)) {
    table.EnginesStop();
    return;
  }
  definitions_.took(path, now);
  table.EnginesDataVersion(&version_);
  engines_ = table.engineMask();
}

bool LocalCheck::packsReadyFor(const Identity& module) const {
  return packs_->file.holds(packModule_, module);
}

void LocalCheck::closePacksLocked() {
  if (packs_->file.loaded) {
    packs_->api.qnunpackTaskClose(kPackTask, kProfileLocalPacks);
    packs_->api.qnunpackClose();
  }
  packs_->api = {};
  packs_->module.free();
  packs_->file.loaded = false;
}

void LocalCheck::loadPacksLocked(const Identity& now) {
  closePacksLocked();
  packs_->file.trying(packModule_, now);
  if (!protectedFolder(packModule_)) return;
  plat::Module module(packModule_);
  UnpackApi api;
  if (!module.loaded() || !bindUnpackApi(module, api)) return;
  // As the server sets the module up; only the executables' pack gets the task here, so no other
  // pack looks at anything in this process.
  if (api.qnunpackInitialize(nullptr) == 0) return;
  Identity after;
  if (api.qnunpackTaskInit(kPackTask, kProfileLocalPacks) != 0 ||
      !protectedIdentity(packModule_, after) || !(after == now)) {
    api.qnunpackClose();
    return;
  }
  packs_->module = std::move(module);
  packs_->api = api;
  packs_->file.took(packModule_, now);
}

bool LocalCheck::packedOrUnknown(const ObjectAccess& access, int fd, const struct stat& st,
                                 u32 flagsFile) {
  // The server's scan hands the packs the bytes it read for the scan; so does this check. Bytes
  // not all held here could be read otherwise by the pack: asked about.
  if (!access.viewRead() || access.size() != static_cast<u64>(st.st_size)) return true;
  const plat::HeldFileBytes bytes(fd, access.viewBase(), access.size());
  const std::string reading = plat::File::borrow(fd).reopenName();
  u32 mask = flagsFile, slot = 0, pack = 0;
  try {
    if (packs_->api.qnunpackIsPacked(reading.c_str(), &mask, &slot, &pack)) return true;
    // The packs let go of what they keep by the descriptor's name, which the next file reuses.
    packs_->api.qnunpackFileProcClose(kPackTask, reading.c_str());
    return false;
  } catch (...) {
    return true;
  }
}

u32 LocalCheck::takeSession(u32 mask) {
  {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->first != mask) continue;
      const u32 number = it->second;
      sessions_.erase(it);
      return number;
    }
  }
  u32 number = 0;
  return engineTable().EngineSessionOpen(&number, mask) == 0 ? number : 0;
}

void LocalCheck::giveSession(u32 mask, u32 number) {
  std::lock_guard<std::mutex> lock(sessionsLock_);
  sessions_.emplace_back(mask, number);
}

bool LocalCheck::clean(const LocalProfile& profile, int fd, const struct stat& st,
                       const std::string& name, bool mayWait, bool* busy) {
  if (!profile.mayDecide || name.empty() || !S_ISREG(st.st_mode)) return false;
  const u64 size = static_cast<u64>(st.st_size);
  // Files the server does not scan for their size are left to it, as are large ones.
  if (size > kLocalReadLimit || size == 0 || size < profile.minTestSize) return false;
  // A task that scans only some types, or asks for a pack whose identification does not run here.
  if (!(profile.flagsFile & kProfileFileAll) ||
      (profile.flagsFile & kProfilePacks & ~kProfileLocalPacks))
    return false;
  const bool packs = (profile.flagsFile & kProfileLocalPacks) != 0;
  std::shared_lock<std::shared_mutex> shared(lock_, std::defer_lock);
  auto notHere = [busy] {
    if (busy) *busy = true;
    return false;
  };
  // The packs' identification works on the bytes held in memory and waits on nothing; the module
  // is only ever loaded where waiting is allowed.
  if (!mayWait && (!shared.try_lock() || !definitions_.heldLocally(profile.definitionsPath) ||
                   (packs && !packs_->file.heldLocally(packModule_))))
    return notHere();
  Identity now, module;
  if (!protectedIdentity(profile.definitionsPath, now)) return false;
  if (packs && (packModule_.empty() || !protectedIdentity(packModule_, module))) return false;
  if (mayWait) shared.lock();
  if (!readyFor(profile, now) || (packs && !packsReadyFor(module))) {
    if (!mayWait) return notHere();
    shared.unlock();
    {
      std::unique_lock<std::shared_mutex> exclusive(lock_);
      if (!readyFor(profile, now) && !definitions_.triedAlready(profile.definitionsPath, now))
        loadLocked(profile.definitionsPath, now);
      if (packs && !packsReadyFor(module) && !packs_->file.triedAlready(packModule_, module))
        loadPacksLocked(module);
    }
    shared.lock();
    if (!readyFor(profile, now) || (packs && !packsReadyFor(module))) return false;
  }
  // The engines the server's scan runs (those of the task's mask it has set up) must all be here,
  // and they alone run.
  const u32 mask = profile.flagsScan & profile.serverEngines & kEngineBits;
  if (mask == 0 || (mask & ~engines_)) return false;
  const u32 session = takeSession(mask);
  if (!session) return false;

  // The object is opened as the server's scan opens a fed file it was handed open: read whole
  // through the descriptor, never by its name, and typed by its first bytes and its name.
  ScanObject object;
  u32 rc = ScanObjectSetName(&object, name.c_str()) ? 0 : 1;
  object.packId = 0;
  ScanResultBlock block;
  if (rc == 0) {
    ObjectAccess access;
    ObjectAccessInit(&access, &object, true);
    access.opened = fd;
    access.openedStatus = &st;
    rc = ObjectOpen(&access, false);
    // What the pack takes, the server unpacks and scans member by member.
    if (rc == 0 && packs && packedOrUnknown(access, fd, st, profile.flagsFile)) rc = 1;
    if (rc == 0) rc = ObjectScan(access, &block, session, profile.flagsEngine);
    ObjectClose(&access);
    ObjectAccessClearThreadBuffer();
  }
  giveSession(mask, session);
  if (rc != 0) return false;
  // Written while it was read: what was scanned need not be what is there.
  struct stat after;
  return ::fstat(fd, &after) == 0 && identityOf(after) == identityOf(st);
}

}  // namespace qnwatch
