// The walking thread of a scan job: collects the task's areas, walks them and queues one object
// for every file and system area found, or serves a fed task's objects. It only lists names: the
// scan thread that takes a file tells a container by its bytes and lists its members.
//
// The walk never follows a symbolic link inside an area and never enters a pseudo file system
// (proc, sysfs, ...). A folder named as an area is walked with the file systems mounted below it,
// as its user sees it; a drive taken by type keeps to its own file system, the drives mounted
// below it being areas of their own when their type is chosen.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <optional>

#include "core/drives.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/module_names.h"
#include "core/server_cfg.h"
#include "core/system_areas.h"
#include "engine/scan/scan_job.h"
#include "engine/scan/unpack_table.h"
#include "platform/win/drive_map.h"
#include "platform/win/file.h"
#include "platform/win/folder_reader.h"
#include "platform/win/same_file.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace {

constexpr u32 kFedWaitMs = 500;
constexpr u32 kWalkStopped = 1444;
constexpr size_t kExpandedAreaMax = 520;
constexpr u32 kMaxConnectedFolders = 128;

u32 now() { return static_cast<u32>(std::time(nullptr)); }

u32 typeMask(u32 driveType) {
  switch (driveType) {
    case plat::kDriveRemovable:
      return kAreaRemovable;
    case plat::kDriveFixed:
      return kAreaFixed;
    case plat::kDriveRemote:
      return kAreaNetwork;
    case plat::kDriveCdRom:
      return kAreaCdRom;
    case plat::kDriveRamDisk:
      return kAreaRamDisk;
  }
  return 0;
}

std::string joinPath(const std::string& folder, std::string_view name) {
  std::string full = folder;
  if (full.empty() || full.back() != '/') full += '/';
  full += name;
  return full;
}

}  // namespace

namespace {

// The container's name as the walk knows it, for the name the unpacking module reads it by, and
// whether its listing goes on.
struct ListingNames {
  const std::string& reading;
  const std::string& real;
  const std::function<bool()>& proceed;
};

}  // namespace

u32 memberFound(void* user1, void* user2, const char* reading, const plat::FindData* member,
                u32 pass1, u32 pass2, u32 packId, u32 unchecked, u32 containerListed, u32 queued) {
  auto* job = static_cast<ScanJob*>(user2);
  const auto* names = static_cast<const ListingNames*>(user1);
  const char* container =
      names && reading && names->reading == reading ? names->real.c_str() : reading;
  const auto listing = [job, names] { return names ? names->proceed() : job->running(); };
  if (!listing()) return kWalkStopped;
  if (unchecked) {
    // What the unpacking module could not check (an encrypted member, a bound reached) is said
    // with its reason: the member, or the container itself when no member is named.
    ScanObject object;
    const bool named = member ? ScanObjectFill(&object, container, false, pass1, pass2, false,
                                               false, member, packId) == 0
                              : ScanObjectSetName(&object, container);
    if (named) {
      object.session = pass1;
      object.tag = pass2;
      if (unchecked == RC_LIMIT_SIZE || unchecked == RC_LIMIT_TOTAL)
        job->countSkipped(CStt::kSkippedSize);
      else
        job->JobCount(CStt::kErrors);
      job->report(unchecked, false, object, ScanResultBlock{});
    }
    return 0;
  }
  // A pack that names its one member after the container (a compressed program) named it after
  // the file it read: it takes the container's own name again.
  plat::FindData renamed;
  if (member && names && container == names->real.c_str() && names->reading != names->real) {
    const auto base = [](const std::string& path) {
      const size_t cut = path.find_last_of('/');
      return cut == std::string::npos ? path : path.substr(cut + 1);
    };
    const std::string own(member->fileName, strnlen(member->fileName, sizeof member->fileName));
    if (own == base(names->reading)) {
      std::string real = base(names->real);
      for (char& c : real)
        if (c == '\\') c = '_';
      renamed = *member;
      plat::copyTruncated(renamed.fileName, sizeof renamed.fileName, real);
      member = &renamed;
    }
  }
  const u32 rc = job->queue_->putMember(container, member, pass1, pass2, packId,
                                        containerListed != 0, queued != 0, listing);
  if (!listing()) return kWalkStopped;
  // A member that cannot be queued (excluded, or its record is bad) is that member's loss only;
  // the listing of the others goes on.
  return rc == plat::kErrNotEnoughMemory ? rc : 0;
}

bool ScanJob::walking() const {
  return !walkStop_ && running() && (!walkRunByte_ || walkRunByte_->load());
}

namespace {
// The file a feeding thread was handed with the object it scans, by that object's name.
thread_local const FedObject* tFedFile = nullptr;

}  // namespace

int ScanJob::fedFile(std::string_view name) {
  if (!tFedFile || tFedFile->fd < 0 || tFedFile->name != name) return -1;
  if (!plat::nameLeadsTo(AT_FDCWD, tFedFile->name.c_str(), tFedFile->fd)) return kFedFileElsewhere;
  return ::fcntl(tFedFile->fd, F_DUPFD_CLOEXEC, 0);
}

ScanJob::FedFileScope::FedFileScope(const FedObject* fed) { tFedFile = fed; }
ScanJob::FedFileScope::~FedFileScope() { tFedFile = nullptr; }

std::shared_ptr<ScanJob::HeldContainer> ScanJob::openContainer(const std::string& name) const {
  plat::FsIdentityScope as(fs_);
  auto held = std::make_shared<HeldContainer>();
  if (!as.ok()) return nullptr;
  // The file the access is asked about, already open: not opened again (which would be asked
  // about in turn).
  if (const int fd = fedFile(name); fd >= 0)
    held->file = plat::File(fd);
  else if (fd == kFedFileElsewhere || held->file.openExisting(name, false) != 0)
    return nullptr;
  if (::fstat(held->file.fd(), &held->status) != 0 || !S_ISREG(held->status.st_mode))
    return nullptr;
  held->proxy = held->file.reopenName();
  return held;
}

std::shared_ptr<ScanJob::HeldContainer> ScanJob::heldContainer(const std::string& name) const {
  {
    std::lock_guard lock(heldLock_);
    if (auto it = held_.find(name); it != held_.end()) return it->second;
  }
  return openContainer(name);
}

u32 ScanJob::memberThroughHeld(const ScanObject& object, std::shared_ptr<HeldContainer>& held,
                               ScanObject& out) const {
  const std::string name(object.name);
  if (object.memberOffset <= 0 || static_cast<size_t>(object.memberOffset) >= name.size())
    return plat::kErrInvalidParameter;
  const size_t length = static_cast<size_t>(object.memberOffset);
  held = heldContainer(name.substr(0, length));
  if (!held) return plat::kErrAccessDenied;
  if (u32 rc = ScanObjectCopy(&out, object)) return rc;
  if (!ScanObjectSetName(&out, (held->proxy + name.substr(length)).c_str()))
    return plat::kErrNotEnoughMemory;
  out.memberOffset = static_cast<i32>(held->proxy.size());
  return 0;
}

void ScanJob::releaseContainer(const std::string& name) {
  std::shared_ptr<HeldContainer> held;
  {
    std::lock_guard lock(heldLock_);
    auto it = held_.find(name);
    if (it == held_.end()) return;
    held = std::move(it->second);
    held_.erase(it);
  }
  const UnpackApi* api = setup_.packs;
  if (api && api->qnunpackFileProcClose) {
    plat::FsIdentityScope own(std::nullopt);
    api->qnunpackFileProcClose(task_.taskHandle(), held->proxy.c_str());
  }
}

void ScanJob::walk(SThreadStart* start) {
  walkRunByte_ = start->run;
  walkAlive_ = start->alive;
  if (resident_) waitResidentDecided();
  // The walk sees what the session's account sees.
  plat::FsIdentityScope as(fs_);
  try {
    if (!as.ok()) {
      walkResult_ = plat::kErrAccessDenied;
      stopRun();
    } else if (fed_) {
      walkFed();
    } else {
      const bool memory =
          qnscfgIsFlags(SrvFlag::MemoryTestAvailable) && (flagsArea_ & kAreaMemory) != 0;
      bool fixedByType = false;
      collectDrives(fixedByType);
      addListedAreas(task_.property("InclAreas"));
      addListedAreas(task_.property("InclInteractive"));
      if (setup_.options & kStartContinue) setResumePoint();
      walkAreas(memory, fixedByType, false);
    }
  } catch (...) {
    walkResult_ = RC_EXCEPTION;
    stopRun();
  }
  queue_->walkEnded();
}

void ScanJob::walkFed() {
  while (walking()) {
    walkAlive_->store(now());
    if (!task_.waitFedObject(kFedWaitMs)) continue;
    qn::tasks::FedObject fed;
    if (task_.takeFedObject(fed) != 0) continue;
    std::lock_guard lock(fedWalkLock_);
    walkFedObject(fed);
  }
}

void ScanJob::walkFedObject(const FedObject& fed) {
  const u64 before = queue_->puts();
  const u32 rc = files_->addArea(fed.name.c_str(), true, fed.session, fed.tag);
  if (rc == 0) walkAreas(false, false, true);
  // Its client waits for an answer: a fed name that gave no object gets one anyway.
  if (queue_->puts() == before && walking()) {
    ScanObject object;
    ScanObjectSetText(&object, fed.name.c_str());
    object.packId = 0;
    object.session = fed.session;
    object.tag = fed.tag;
    report(rc ? rc : RC_NOT_SCANNED, true, object, ScanResultBlock{});
  }
}

void ScanJob::collectDrives(bool& fixedByType) {
  // A task that names no drive by type or letter (a folder scan) takes none: the mount table is
  // not read before its first file.
  constexpr u32 kByType = kAreaRemovable | kAreaFixed | kAreaNetwork | kAreaCdRom | kAreaRamDisk;
  constexpr u32 kByLetter = kAreaDriveA | kAreaDriveC | kAreaBootDrive;
  if (!(flagsArea_ & (kByType | kByLetter))) return;
  std::vector<ConnectedFolder> drives;
  if (options_.drives) {
    drives = options_.drives();
  } else {
    drives.resize(kMaxConnectedFolders);
    u32 count = kMaxConnectedFolders;
    if (aFindConnectedFolders(drives.data(), &count, kFindDrives | kFindNetwork) != 0) count = 0;
    drives.resize(std::min<u32>(count, kMaxConnectedFolders));
  }
  const char boot = plat::asciiUpper(aGetBootDrive());
  for (const ConnectedFolder& d : drives) {
    const u32 mask = typeMask(d.dwType);
    bool take = mask && exc_.typeAllowed(flagsArea_, mask);
    if (take && d.dwType == plat::kDriveFixed) fixedByType = true;
    const char letter = plat::asciiUpper(static_cast<char>(d.cLetter));
    if (letter) {
      if ((letter == 'A' && (flagsArea_ & kAreaDriveA)) ||
          (letter == 'C' && (flagsArea_ & kAreaDriveC)) ||
          (letter == boot && (flagsArea_ & kAreaBootDrive)))
        take = true;
    }
    if (!take) continue;
    const std::string name(d.szName, strnlen(d.szName, sizeof d.szName));
    // Areas are object names' texts; a mount point is a path.
    files_->addArea(qn::objectNameText(name, -1).c_str(), true, setup_.session, setup_.tag);
    driveAreas_.insert(name);
  }
}

void ScanJob::addListedAreas(const std::string& list) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t tab = list.find('\t', pos);
    if (tab == std::string::npos) tab = list.size();
    const std::string entry = list.substr(pos, tab - pos);
    pos = tab + 1;
    if (entry.empty()) continue;
    std::string name = qn::expandEnvironment(entry, qn::processEnvironment);
    if (name.size() > kExpandedAreaMax) continue;
    bool recursive = true;
    if (name.back() == '+') {
      name.pop_back();
    } else if (name.back() == '-' || name.back() == '_') {
      name.pop_back();
      recursive = false;
    }
    if (u32 rc = files_->addArea(name.c_str(), recursive, setup_.session, setup_.tag)) {
      // A listed area that is not there is said so, rather than passed over in silence.
      JobCount(CStt::kNamesQueued);
      JobCount(CStt::kErrors);
      const qn::ObjectName target = qn::parseObjectNameText(name);
      reportWalkError(target.name, rc, setup_.session, setup_.tag, target.memberOffset);
    }
  }
}

void ScanJob::setResumePoint() {
  std::string point = task_.property("ExecPoint");
  if (!point.empty() && point[0] != '*') {
    for (;;) {
      const u32 attributes = plat::fileAttributes(point.c_str());
      if (attributes != plat::kInvalidFileAttributes &&
          (attributes & plat::kFileAttributeDirectory))
        break;
      const size_t cut = point.find_last_of("/\\");
      if (cut == std::string::npos) break;
      point.resize(cut == 0 ? 1 : cut);
    }
  }
  if (point.empty() || point[0] == '*') {
    resuming_ = false;
    return;
  }
  resume_ = point;
  resuming_ = true;
  files_->resumeAt(point.c_str());
}

void ScanJob::walkAreas(bool memory, bool mbr, bool consume) {
  if (memory) queueName("*MEM", nullptr, setup_.session, setup_.tag, 0);
  if (mbr) queueName("*MBR0", nullptr, setup_.session, setup_.tag, 0);
  const u32 areas = files_->areaCount();
  if (!consume) {
    // A mount below one area that is an area itself is walked once, as that area.
    for (u32 i = 0; i < areas; ++i) {
      ScanObject area;
      if (files_->getArea(static_cast<int>(i), &area) == 0 && area.name && *area.name)
        areaNames_.insert(area.name);
    }
  }
  for (u32 i = 0; i < areas && walking(); ++i) {
    ScanObject area;
    if (files_->getArea(consume ? -1 : static_cast<int>(i), &area) != 0) continue;
    if (!area.name || !*area.name) continue;
    const std::string name(area.name);
    const bool named = name[0] != '*';
    u32 attributes = 0, error = 0;
    if (named && area.memberOffset >= 0) {
      error = plat::kErrFileNotFound;  // a member: found through its container, never by name
    } else if (named) {
      attributes = plat::fileAttributes(name.c_str());
      if (attributes == plat::kInvalidFileAttributes) {
        error = plat::getLastError();
        if (error == plat::kErrNotReady) continue;
      } else if (plat::onPseudoFileSystem(name)) {
        // The kernel's state, not stored files: never read. A fed name gets its answer from the
        // feeding loop; a target named here is said to be left unchecked, not dropped unsaid.
        if (consume) continue;
        JobCount(CStt::kErrors);
        reportWalkError(name, plat::kErrNotSupported, area.session, area.tag);
        continue;
      }
    }
    if (!consume && named && name[0] != '\\') queueBootSector(name, driveAreas_.count(name) != 0);
    if (error)
      queueName(name, nullptr, area.session, area.tag, error, area.memberOffset);
    else if (named && (attributes & plat::kFileAttributeDirectory))
      walkFolder(name, (area.flags & kObjectRecursive) != 0, area.session, area.tag);
    else
      queueName(name, nullptr, area.session, area.tag, 0);
  }
}

void ScanJob::queueBootSector(const std::string& area, bool driveArea) {
  if (!drivesRead_) {
    driveMap_ = plat::currentDriveMap(qn::floppyImages());
    mounts_ = plat::currentMounts();
    drivesRead_ = true;
  }
  const plat::Drive* drive = plat::driveOfPath(driveMap_, mounts_, area);
  // A drive without a device (a RAM disk, a network share) has no boot sector to read.
  if (!drive || !qn::systemDriveKnown(drive->letter)) return;
  // A folder names no drive here (every folder lies under the one root), so only a drive the task
  // asked for, or a listed area that is a drive's mount point, brings its boot sector along.
  if (!driveArea && area != drive->mountPoint) return;
  const std::string name = std::string("*BOOT") + drive->letter;
  queueName(name, nullptr, setup_.session, setup_.tag, 0);
}

void ScanJob::reportWalkError(const std::string& name, u32 error, u32 session, u32 tag,
                              i32 memberOffset) {
  ScanObject object;
  if (!ScanObjectSetName(&object, name.c_str())) return;
  object.packId = 0;
  object.memberOffset = memberOffset;
  object.session = session;
  object.tag = tag;
  report(error, false, object, ScanResultBlock{});
}

void ScanJob::walkFolder(const std::string& root, bool recursive, u32 session, u32 tag) {
  plat::FolderReader top;
  if (const u32 rc = top.open(root)) {
    JobCount(CStt::kErrors);
    reportWalkError(root, rc, session, tag);
    return;
  }
  if (top.pseudoFileSystem()) return;
  const bool crossMounts = driveAreas_.count(root) == 0;
  struct Level {
    plat::FolderReader reader;
    std::string path;
    u64 device;
  };
  std::vector<Level> stack;
  // Files are handed to the scan threads a few dozen at a time: one wake-up of the takers for
  // them all instead of one per file, which a walk of small files would pay as much as for the
  // rest of its work.
  std::vector<ScanObject> batch;
  batch.reserve(kWalkBatch);
  const u64 rootDevice = top.device();
  stack.push_back({std::move(top), root, rootDevice});
  JobCount(CStt::kFolders);
  while (!stack.empty() && walking()) {
    walkAlive_->store(now());
    if (task_.paused() && walking()) putWalkBatch(batch);
    while (task_.paused() && walking()) waitWhilePaused(walkAlive_);
    plat::FolderEntry entry;
    if (!stack.back().reader.next(entry)) {
      // A folder's files are scanned while the walk goes on in the next.
      putWalkBatch(batch);
      stack.pop_back();
      continue;
    }
    const std::string full = joinPath(stack.back().path, entry.name);
    if (entry.kind == plat::EntryKind::File) {
      queueName(full, &entry.data, session, tag, 0, -1, &batch);
    } else if (entry.kind == plat::EntryKind::Folder && recursive &&
               (entry.device == stack.back().device ||
                (crossMounts && areaNames_.count(full) == 0))) {
      // An excluded folder's files would all be dropped: it is not walked.
      if (!fed_ && !exc_.allowed(full.c_str())) continue;
      plat::FolderReader child;
      if (const u32 rc = child.openAt(stack.back().reader, entry.name)) {
        // One that is no folder any more (a link put in its place) is not walked, nor missed.
        if (rc != plat::kErrDirectory) {
          JobCount(CStt::kErrors);
          reportWalkError(full, rc, session, tag);
        }
        continue;
      }
      if (child.pseudoFileSystem()) continue;
      if (child.device() != stack.back().device && (!crossMounts || areaNames_.count(full)))
        continue;
      JobCount(CStt::kFolders);
      const u64 childDevice = child.device();
      stack.push_back({std::move(child), full, childDevice});
    }
  }
  putWalkBatch(batch);
}

u32 ScanJob::putWalkBatch(std::vector<ScanObject>& batch) {
  return queue_->putFilled(batch, [this] { return walking(); });
}

u32 ScanJob::queueName(const std::string& name, const plat::FindData* findData, u32 session,
                       u32 tag, u32 error, i32 memberOffset, std::vector<ScanObject>* batch) {
  const bool isVirtual = !name.empty() && name[0] == '*';
  if (!isVirtual && resuming_) {
    if (name.compare(0, resume_.size(), resume_) != 0) return 0;
    resuming_ = false;
  }
  JobCount(CStt::kNamesQueued);
  if (error) JobCount(CStt::kErrors);

  std::string queued = name;
  plat::FindData local;
  u32 packId = 0;
  const UnpackApi* api = setup_.packs;
  if (!isVirtual && !error) {
    if (!fed_ && !exc_.allowed(name.c_str())) return RC_NOT_SCANNED;
    if (!findData) {
      if (plat::findFileData(name.c_str(), local) != 0) return plat::getLastError();
      findData = &local;
    }
    // A file shorter than the engines' minimum is still queued: it counts as checked.
  } else if (!isVirtual) {
    // Not a file: perhaps a member of a container ("archive\member").
    packId = kPackUnknown;
    i32 offset = -1;
    // The container is the file the session opens; the module reads only that open file.
    if (memberOffset <= 0 || static_cast<size_t>(memberOffset) >= name.size()) return error;
    const size_t length = static_cast<size_t>(memberOffset);
    std::shared_ptr<HeldContainer> held;
    if (!(held = openContainer(name.substr(0, length)))) return error;
    const std::string reading = held->proxy + name.substr(length);
    offset = static_cast<i32>(held->proxy.size());
    plat::FsIdentityScope own(std::nullopt);
    if (!api || !api->qnunpackGetFileData ||
        api->qnunpackGetFileData(reading.c_str(), &local, &packId, &offset) != 0 ||
        offset != static_cast<i32>(held->proxy.size()) ||
        (offset = static_cast<i32>(length)) <= 0 || static_cast<size_t>(offset) >= name.size()) {
      // Neither a file nor a member of one: a missing target is said (a fed name gets its one
      // answer from the feeding loop).
      if (!fed_) reportWalkError(name, error, session, tag, memberOffset);
      return error;
    }
    queued = name.substr(0, static_cast<size_t>(offset));
    const std::string member = name.substr(static_cast<size_t>(offset) + 1);
    plat::copyTruncated(local.fileName, sizeof local.fileName, member);
    findData = &local;
    packId &= 0xFFFF;
    error = 0;
  }

  if (batch) {
    ScanObject object;
    if (u32 rc =
            CBasicFiles::fill(object, queued.c_str(), findData, session, tag, packId, false, true))
      return rc;
    batch->push_back(std::move(object));
    return batch->size() < kWalkBatch ? 0 : putWalkBatch(*batch);
  }
  return queue_->put(queued.c_str(), findData, session, tag, packId, false, true,
                     [this] { return walking(); });
}

bool ScanJob::mayBeContainer(const ScanObject& object) const {
  const UnpackApi* api = setup_.packs;
  if (object.fillResult || !object.name || (object.flags & kObjectContainerLast) ||
      unpackResult_ != 0 || !api || !api->qnunpackIsPacked || !api->qnunpackFindNames ||
      std::strstr(object.name, "??"))
    return false;
  return object.isVirtual() ? isStoreName(object.name) : object.packId == 0;
}

bool ScanJob::listContainer(ScanObject& object, u64 sequence, const std::function<bool()>& proceed,
                            std::shared_ptr<HeldContainer>& opened, ObjectAccess& readAhead) {
  const UnpackApi* api = setup_.packs;
  const std::string name(object.name);
  // The module reads with the server's rights: it is given the file the session opened, never
  // its name, so it lists only what the session may read, and only the file it opened.
  std::shared_ptr<HeldContainer> held;
  if (!object.isVirtual() && !(held = openContainer(name))) return false;
  const std::string reading = held ? held->proxy : name;
  // A file small enough to be read whole for the scan is read now: the packs look at those bytes
  // and the scan takes them, so the file is read once. Anything else is left as it was.
  const u64 sizeBefore = object.size;
  const FileIdentity identityBefore = object.identity;
  std::optional<plat::HeldFileBytes> bytes;
  if (held && static_cast<u64>(held->status.st_size) <= kObjectReadLimit) {
    ObjectAccessInit(&readAhead, &object, fed_);
    readAhead.opened = held->file.fd();
    readAhead.openedStatus = &held->status;
    if (ObjectOpen(&readAhead, false) == 0 && readAhead.viewRead())
      bytes.emplace(readAhead.opened, readAhead.viewBase(), readAhead.size());
    else
      ObjectClose(&readAhead);
  }
  u32 mask = flagsFile_, slot = 0, pack = 0;
  plat::FsIdentityScope own(std::nullopt);
  const bool packed = api->qnunpackIsPacked(reading.c_str(), &mask, &slot, &pack);
  bytes.reset();
  if (!packed) {
    if (held && api->qnunpackFileProcClose)
      api->qnunpackFileProcClose(task_.taskHandle(), reading.c_str());
    opened = std::move(held);
    return false;
  }
  // The container is scanned later, after its members, and read then.
  ObjectClose(&readAhead);
  object.size = sizeBefore;
  object.identity = identityBefore;
  // This take is no member of anything: a container scanned meanwhile need not wait for it,
  // however long the listing waits for room.
  queue_->finished(sequence);
  packedInProcess().Add(name.c_str());
  packed_.Add(name.c_str());
  if (held) {
    std::lock_guard lock(heldLock_);
    held_[name] = held;
  }
  struct Listing {
    JobQueue& queue;
    explicit Listing(JobQueue& q) : queue(q) { queue.listingBegins(); }
    ~Listing() { queue.listingEnds(); }
  } listing(*queue_);
  // Members are queued by the callback during the listing, ahead of the container.
  ListingNames names{reading, name, proceed};
  api->qnunpackFindNames(reading.c_str(), task_.taskHandle(), memberFound, &names, this,
                         object.session, object.tag, slot);
  object.flags |= kObjectContainerListed;
  queue_->putContainer(std::move(object));
  return true;
}
