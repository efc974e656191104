#include "Kernel/QnWatchSys/hooks/access_handlers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/win/byte_order.h"
#include "platform/win/clock.h"
#include "platform/win/event_log.h"
#include "platform/win/file.h"
#include "platform/win/packet_socket.h"
#include "platform/win/process_image.h"

namespace qnwatch {

namespace {

constexpr u8 kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr u8 kOldCompoundSignature[8] = {0x0E, 0x11, 0xFC, 0x0D, 0xD0, 0xCF, 0x11, 0xE0};
// Files this short are never documents.
constexpr off_t kShortestDocument = 9;

u64 steadyMs() {
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}

bool verdictOf(const u8* answer) { return answer[0] != 0; }

}  // namespace

bool isCompoundDocument(const u8* bytes, size_t size) {
  return size >= 8 && (std::memcmp(bytes, kCompoundSignature, 8) == 0 ||
                       std::memcmp(bytes, kOldCompoundSignature, 8) == 0);
}

std::string programOf(pid_t pid) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  const std::string id = "(pid " + std::to_string(pid) + ")";
  return ec || exe.empty() ? id : exe.string() + " " + id;
}

namespace {
// The effective user of a process that still runs: the pidfd is taken before the read and looked
// at after it, so a process gone in between gives nothing. kNoUser otherwise.
u32 userOf(pid_t pid) {
  const int pidfd = plat::openProcessHandle(pid);
  if (pidfd < 0) return qnrx::kNoUser;
  plat::ProcessImage image;
  const bool read = plat::processImage(pid, pidfd, image);
  plat::closeDescriptor(pidfd);
  return read ? image.euid : qnrx::kNoUser;
}
}  // namespace

AccessHandlers::AccessHandlers(WatchCore& core, BrokerCalls broker, const OwnProcesses* own,
                               NowMs nowMs)
    : core_(core),
      broker_(std::move(broker)),
      own_(own),
      now_(nowMs ? std::move(nowMs) : NowMs(steadyMs)),
      self_(::getpid()),
      drives_(std::make_shared<const std::vector<plat::Drive>>()),
      memoryDevices_(std::make_shared<const std::vector<u64>>()) {}

void AccessHandlers::setDrives(std::vector<plat::Drive> drives) {
  std::vector<u64> memory;
  for (const auto& d : drives) {
    struct stat st;
    if ((d.fsType == "tmpfs" || d.fsType == "ramfs") && !d.mountPoint.empty() &&
        ::stat(d.mountPoint.c_str(), &st) == 0)
      memory.push_back(static_cast<u64>(st.st_dev));
  }
  auto next = std::make_shared<const std::vector<plat::Drive>>(std::move(drives));
  auto nextMemory = std::make_shared<const std::vector<u64>>(std::move(memory));
  std::lock_guard<std::mutex> lock(drivesLock_);
  drives_ = std::move(next);
  memoryDevices_ = std::move(nextMemory);
}

void AccessHandlers::setBootDrive(int index, BootDrive drive) {
  if (index < 0 || index > 1) return;
  std::lock_guard<std::mutex> lock(bootLock_);
  boot_[index] = BootState{};
  boot_[index].drive = std::move(drive);
}

void AccessHandlers::forgetBootMemories() {
  std::lock_guard<std::mutex> lock(bootLock_);
  for (auto& b : boot_) {
    b.remembered = false;
    b.nextReadMs = 0;
  }
}

void AccessHandlers::forgetVerdicts() {
  std::lock_guard<std::mutex> lock(documentLock_);
  haveDocument_ = false;
  clean_.clear();
}

bool AccessHandlers::knownClean(const FileKey& key) {
  std::lock_guard<std::mutex> lock(documentLock_);
  return clean_.count(key) != 0;
}

void AccessHandlers::stampNow(i64& sec, i64& nsec) const {
  if (stampNow_)
    stampNow_(sec, nsec);
  else
    plat::fileStampNow(sec, nsec);
}

bool AccessHandlers::settled(const FileKey& key, i64 stampSec, i64 stampNsec) {
  // A write after the look can keep the time stamp where the file system stamps coarsely (down to
  // two seconds).
  return key.ctimeSec + kStampGrainSec < stampSec ||
         (key.ctimeSec + kStampGrainSec == stampSec && key.ctimeNsec < stampNsec);
}

void AccessHandlers::rememberClean(int fd, const FileKey& seen, i64 stampSec, i64 stampNsec,
                                   bool looked) {
  if (!settled(seen, stampSec, stampNsec)) return;
  // Written while it was checked: what was checked is not what is there.
  if (!looked && !unchanged(fd, seen)) return;
  std::lock_guard<std::mutex> lock(documentLock_);
  if (clean_.size() >= kMaxCleanDocuments) clean_.clear();
  clean_.insert(seen);
}

TestedName AccessHandlers::testedName(int fd) { return testedPath(plat::descriptorPath(fd)); }

TestedName AccessHandlers::testedPath(const std::string& path) {
  TestedName n;
  n.linuxPath = path;
  std::shared_ptr<const std::vector<plat::Drive>> drives;
  {
    std::lock_guard<std::mutex> lock(drivesLock_);
    drives = drives_;
  }
  n.driveForm = driveFormName(n.linuxPath, *drives);
  return n;
}

bool AccessHandlers::ownProcess(pid_t pid) {
  if (!own_ || !own_->mayBeOwn(pid)) return false;
  const int pidfd = plat::openProcessHandle(pid);
  if (pidfd < 0) return false;
  const bool own = own_->QnWatchIsOwnProcess(pid, pidfd) == Exemption::kFull;
  plat::closeDescriptor(pidfd);
  return own;
}

int AccessHandlers::bootDriveOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  std::lock_guard<std::mutex> lock(bootLock_);
  for (int i = 0; i < 2; ++i) {
    const BootDrive& d = boot_[i].drive;
    if (!d.device.empty() && d.rootDevice == st.st_dev && d.rootInode == st.st_ino) return i;
  }
  return -1;
}

static AccessHandlers::FileKey keyOf(const struct stat& st) {
  return {static_cast<u64>(st.st_dev), static_cast<u64>(st.st_ino), static_cast<u64>(st.st_size),
          st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

bool AccessHandlers::unchanged(int fd, const FileKey& seen) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && keyOf(st) == seen;
}

bool AccessHandlers::headNotDocument(int fd, u64 device, bool& document) {
  bool memory = false;
  {
    std::lock_guard<std::mutex> lock(drivesLock_);
    for (u64 dev : *memoryDevices_) memory = memory || dev == device;
  }
  u8 head[8];
  const long n = plat::File::borrow(fd).readInMemory(0, head, sizeof head, memory);
  document = n >= 0 && isCompoundDocument(head, static_cast<size_t>(n));
  return n >= 0 && !document;
}

bool AccessHandlers::cleanOpen(const plat::AccessEvent& e, const struct stat& st, bool& document) {
  // A file's type never changes: what is no regular file needs no second look.
  if (!S_ISREG(st.st_mode)) return true;
  const FileKey key = keyOf(st);
  // A document never carries the mark, not even for a moment: while it is on, another process's
  // open of the file goes on unasked. So the look that decides comes before any mark.
  return st.st_size < kShortestDocument || knownClean(key) ||
         headNotDocument(e.fd, key.device, document);
}

void AccessHandlers::markOpen(int fd, u64 mask, const struct stat& st, AccessSource& marks) {
  marks.ignoreUntilModified(fd, mask);
  if (!S_ISREG(st.st_mode)) return;
  const FileKey key = keyOf(st);
  bool clean, document = false;
  if (st.st_size < kShortestDocument || knownClean(key)) {
    struct stat now;
    clean = ::fstat(fd, &now) == 0 &&
            (st.st_size < kShortestDocument ? now.st_size < kShortestDocument : keyOf(now) == key);
  } else {
    clean = headNotDocument(fd, key.device, document);
  }
  if (!clean) marks.stopIgnoring(fd, mask);
}

AccessHandlers::Quick AccessHandlers::quick(const plat::AccessEvent& e, AccessSource& marks,
                                            Look* look) {
  const bool held = e.mask & plat::kAccessPermissionKinds;
  const Quick pass = held ? Quick::kAllow : Quick::kDone;
  // Whatever wrote it, a file closed after writing is looked at on its next open.
  if ((e.mask & plat::kAccessCloseWrite) && e.fd >= 0)
    marks.stopIgnoring(e.fd, plat::kAccessPermissionKinds);
  // The daemon's own accesses (the boot sector read among them) never wait for the daemon.
  if (e.pid == self_ || core_.checkingOff() || e.fd < 0) return pass;
  auto c = core_.config();
  // The file is looked at only where the event and the settings leave the answer open.
  if (e.mask & plat::kAccessExecPerm) {
    if (!c->scanPrograms) return Quick::kAllow;
  } else if (e.mask & plat::kAccessOpenPerm) {
    if (!c->scanOleDocuments && !c->scanBootSector) return Quick::kAllow;
    Look seen;
    stampNow(seen.stampSec, seen.stampNsec);
    if (::fstat(e.fd, &seen.st) != 0) return pass;
    if (S_ISDIR(seen.st.st_mode)) {
      if (!c->scanBootSector || bootDriveOf(e.fd) < 0) return Quick::kAllow;
    } else if (!c->scanOleDocuments) {
      return Quick::kAllow;
    } else if (cleanOpen(e, seen.st, seen.document)) {
      // The answer goes out before the mark: the look above was made after the open began.
      if (look) {
        *look = seen;
        look->markDue = true;
      } else {
        markOpen(e.fd, e.mask & plat::kAccessPermissionKinds, seen.st, marks);
      }
      return Quick::kAllow;
    }
    if (ownProcess(e.pid)) return pass;
    if (seen.document && cleanHere(e, *c, seen, marks)) return Quick::kAllow;
    if (look && seen.document) *look = seen;
    return Quick::kAsk;
  } else {
    struct stat st;
    if (::fstat(e.fd, &st) != 0) return pass;
    const bool notice = (e.mask & plat::kAccessCloseWrite) && c->blockOpenForWrite;
    const u64 dev = st.st_dev, ino = st.st_ino;
    bool check = false;
    if (c->scanCreatedChanged) {
      if ((e.mask & plat::kAccessModify) && !core_.changedFiles().mark(dev, ino))
        check = true;  // no room to remember it: checked at once
      if ((e.mask & plat::kAccessCloseWrite) && core_.changedFiles().take(dev, ino)) check = true;
    }
    if ((!check && !notice) || st.st_nlink == 0 || !S_ISREG(st.st_mode)) return Quick::kDone;
  }
  if (ownProcess(e.pid)) return pass;
  return Quick::kAsk;
}

u32 AccessHandlers::askFile(u32 mode, const std::string& name, int fd, u32 kinds, u8* answer,
                            pid_t pid, bool afterWrite, const Early& early,
                            std::function<Verdict(const u8*)> onAnswer) {
  qnrx::Question q;
  if (early && onAnswer) q.onAnswer = [&](const u8* a) { early(onAnswer(a)); };
  q.program = programOf(pid);
  q.afterWrite = afterWrite;
  // Asked while the operation waits, the process is still the one that did it. After the fact its
  // pid may name another by now: the monitor goes by the file's owner then.
  if (!afterWrite) q.user = userOf(pid);
  q.owner = core_.ownerId();
  q.mode = mode;
  q.value = kinds;
  q.name = name;
  q.fileFd = fd;
  return broker_.ask(q, answer);
}

AccessHandlers::Verdict AccessHandlers::decide(const plat::AccessEvent& e, const Early& early,
                                               const Look* look) {
  auto c = core_.config();
  Look seen;
  if (look && look->document) {
    seen = *look;
  } else {
    stampNow(seen.stampSec, seen.stampNsec);
    if (::fstat(e.fd, &seen.st) != 0) return {};
  }
  const struct stat& st = seen.st;
  if (e.mask & plat::kAccessExecPerm) return decideProgram(e, *c, seen, early);
  if (S_ISDIR(st.st_mode)) {
    const int drive = bootDriveOf(e.fd);
    return drive < 0 ? Verdict{} : decideBoot(drive, *c);
  }
  return decideDocument(e, *c, seen, early);
}

AccessHandlers::Verdict AccessHandlers::decideProgram(const plat::AccessEvent& e,
                                                      const WatchConfig& c, const Look& seen,
                                                      const Early& early) {
  const FileKey key = keyOf(seen.st);
  // A clean verdict by content outlives its answer (as an ignore mark) only where a later write
  // would show in the key.
  const bool keep = settled(key, seen.stampSec, seen.stampNsec);
  const TestedName name = testedName(e.fd);
  if (name.linuxPath.empty()) return {true, false, key};
  if (!QnWatchNameMatches(name, nullptr, &c.exceptions)) return {true, true, key};
  u8 answer[qnrx::kAnswerSize] = {};
  const u32 mode = c.silentMode ? qnrx::QNRX_MODE_TEST_EXEC : qnrx::QNRX_MODE_TEST_DLG;
  auto verdict = [&](const u8* a) {
    return verdictOf(a) ? Verdict{false, false, key} : Verdict{true, keep, key};
  };
  if (!askFile(mode, name.linuxPath, e.fd, c.executableKinds, answer, e.pid, false, early, verdict))
    return {true, false, key};
  return verdict(answer);
}

AccessHandlers::Verdict AccessHandlers::decideDocument(const plat::AccessEvent& e,
                                                       const WatchConfig& c, const Look& seen,
                                                       const Early& early) {
  const struct stat& st = seen.st;
  const i64 stampSec = seen.stampSec, stampNsec = seen.stampNsec;
  const FileKey key = keyOf(st);
  if (!S_ISREG(st.st_mode) || st.st_size < kShortestDocument) return {true, true, key};
  // A clean verdict by content outlives its answer (as an ignore mark, or reused) only where a
  // later write would show in the key.
  const bool keep = settled(key, stampSec, stampNsec);
  u8 head[8];
  if (!seen.document &&
      !isCompoundDocument(head, plat::File::borrow(e.fd).readSome(0, head, sizeof head)))
    return {true, keep, key};
  const TestedName name = testedName(e.fd);
  if (name.linuxPath.empty()) return {};
  if (!QnWatchNameMatches(name, nullptr, &c.exceptions)) return {true, true, key};

  {
    std::lock_guard<std::mutex> lock(documentLock_);
    if (haveDocument_ && document_ == key) {
      if (documentRefused_) return {false, false, key};
      if (documentSettled_ && now_() - documentAskedMs_ < kDocumentVerdictReuseMs) return {};
    }
  }
  // Checked here when the task's scan can be matched: only a clean result answers, counted for the
  // task; anything else is asked about.
  if (localClean_ && !seen.checkedHere) {
    const auto profile = core_.profile();
    if (profile && profile->mayDecide &&
        localClean_(*profile, e.fd, st, name.linuxPath, true, nullptr)) {
      core_.countLocal(static_cast<u64>(st.st_size));
      rememberClean(e.fd, key, stampSec, stampNsec);
      return {true, keep, key};
    }
  }
  u8 answer[qnrx::kAnswerSize] = {};
  const u32 mode = c.silentMode ? qnrx::QNRX_MODE_TEST_FILE : qnrx::QNRX_MODE_TEST_DLG;
  // The same verdict as below for an answered question; what is remembered is done after.
  auto verdict = [&](const u8* a) {
    const bool refused = verdictOf(a);
    return Verdict{!refused, !refused && keep, key};
  };
  const bool answered =
      askFile(mode, name.linuxPath, e.fd, 0, answer, e.pid, false, early, verdict) != 0;
  const bool refused = answered && verdictOf(answer);
  if (answered && !refused && plat::loadLe32(answer + qnrx::kAnswerClean) == 1)
    rememberClean(e.fd, key, stampSec, stampNsec);
  {
    std::lock_guard<std::mutex> lock(documentLock_);
    haveDocument_ = true;
    document_ = key;
    documentAskedMs_ = now_();
    documentRefused_ = refused;
    documentSettled_ = keep;
  }
  return {!refused, answered && !refused && keep, key};
}

bool AccessHandlers::cleanHere(const plat::AccessEvent& e, const WatchConfig& c, Look& look,
                               AccessSource& marks) {
  // The reader answers every open the daemon itself makes: it reads here only what can be read
  // without anyone else's help, and loads nothing (the local check says so by busy).
  const struct stat& st = look.st;
  if (!localClean_ || st.st_size > kReaderDocumentLimit) return false;
  const auto profile = core_.profile();
  if (!profile || !profile->mayDecide) return false;
  if (readsLocally_ ? !readsLocally_(e.fd) : !plat::onLocalKernelFileSystem(e.fd)) return false;
  const TestedName name = testedName(e.fd);
  if (name.linuxPath.empty() || !QnWatchNameMatches(name, nullptr, &c.exceptions)) return false;
  const FileKey key = keyOf(st);
  {
    std::lock_guard<std::mutex> lock(documentLock_);
    if (haveDocument_ && document_ == key) return false;
  }
  bool busy = false;
  if (!localClean_(*profile, e.fd, st, name.linuxPath, false, &busy)) {
    look.checkedHere = !busy;
    return false;
  }
  core_.countLocal(static_cast<u64>(st.st_size));
  if (!settled(key, look.stampSec, look.stampNsec)) return true;
  // As a clean verdict is answered: the mark, then one look that the file is still what was
  // checked (a write before the mark is seen here, one after it takes the mark away).
  const u64 mask = e.mask & plat::kAccessPermissionKinds;
  marks.ignoreUntilModified(e.fd, mask);
  if (unchanged(e.fd, key))
    rememberClean(e.fd, key, look.stampSec, look.stampNsec, true);
  else
    marks.stopIgnoring(e.fd, mask);
  return true;
}

AccessHandlers::Verdict AccessHandlers::decideBoot(int index, const WatchConfig& c) {
  std::string device;
  {
    std::lock_guard<std::mutex> lock(bootLock_);
    BootState& b = boot_[index];
    const u64 now = now_();
    if (b.nextReadMs && now < b.nextReadMs) return {};
    b.nextReadMs = now + kBootPacingMs;
    device = b.drive.device;
  }
  u8 sector[qnrx::kBootSectorSize] = {};
  // The drive's own device, named by the drive map: a device is what is meant here. Not waiting for
  // a medium.
  plat::File f(::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!f.isOpen() || f.readAt(0, sector, sizeof sector) != 0) return {};
  {
    std::lock_guard<std::mutex> lock(bootLock_);
    BootState& b = boot_[index];
    if (b.remembered && std::memcmp(b.memory.data(), sector, sizeof sector) == 0) return {};
    std::memcpy(b.memory.data(), sector, sizeof sector);
    b.remembered = true;
  }
  qnrx::Question q;
  q.owner = core_.ownerId();
  q.mode = c.silentMode ? qnrx::QNRX_MODE_TEST_BOOT : qnrx::QNRX_MODE_TEST_BOOT_DLG;
  q.boot = true;
  q.drive = static_cast<u8>(index);
  q.sector = std::span<const u8>(sector, sizeof sector);
  u8 answer[qnrx::kAnswerSize] = {};
  if (!broker_.ask(q, answer)) return {};
  return {!verdictOf(answer), false};
}

void AccessHandlers::checkWritten(const plat::AccessEvent& e) {
  auto c = core_.config();
  i64 stampSec, stampNsec;
  stampNow(stampSec, stampNsec);
  struct stat st;
  if (::fstat(e.fd, &st) != 0) return;
  const TestedName name = testedName(e.fd);
  if (name.linuxPath.empty()) return;
  if ((e.mask & plat::kAccessCloseWrite) && c->blockOpenForWrite)
    noticeAfter(kNoticeOpenForWrite, name.linuxPath, e.pid);
  if (!c->scanCreatedChanged) return;
  if (!QnWatchNameMatches(name, c->scanAll ? nullptr : &c->scannedExtensions, &c->exceptions))
    return;
  u8 answer[qnrx::kAnswerSize] = {};
  // After the fact: the monitor acts on the file itself; the answer only tells whether its next
  // open needs asking.
  if (askFile(c->silentMode ? qnrx::QNRX_MODE_TEST_FILE : qnrx::QNRX_MODE_TEST_DLG, name.linuxPath,
              e.fd, 0, answer, e.pid, true) &&
      !verdictOf(answer) && plat::loadLe32(answer + qnrx::kAnswerClean) == 1)
    rememberClean(e.fd, keyOf(st), stampSec, stampNsec);
}

}  // namespace qnwatch

namespace qnwatch {

bool AccessHandlers::leftAlone(pid_t pid) {
  return pid == self_ || core_.checkingOff() || ownProcess(pid);
}

void AccessHandlers::noticeAfter(u32 type, const std::string& path, pid_t pid) {
  // The type first: telling the suite's processes apart costs a look at the process.
  if (path.empty() || !core_.noticeOn(type) || leftAlone(pid)) return;
  Caller caller;
  caller.pid = pid;
  caller.pidfd = plat::openProcessHandle(pid);
  plat::ProcessImage image;
  if (caller.pidfd >= 0 && plat::processImage(pid, caller.pidfd, image)) {
    caller.imageName = image.comm.substr(0, 15);
    caller.user = image.euid;
  }
  if (core_.QnWatchNotifyGui(type, testedPath(path), caller)) {
    static const char* const kWhat[] = {"", "opened for writing", "renamed", "deleted", ""};
    plat::reportEvent("QnWatch", plat::EventSeverity::kWarning,
                      "The resident monitor refused what had already happened: " + path + " " +
                          kWhat[type < 5 ? type : 0] + " by process " + std::to_string(pid));
  }
  plat::closeDescriptor(caller.pidfd);
}

void AccessHandlers::checkRenamed(const std::function<int()>& open, pid_t pid) {
  auto c = core_.config();
  if (!c->scanCreatedChanged || leftAlone(pid)) return;
  const int fd = open();
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    plat::AccessEvent e;
    e.fd = fd;
    e.pid = pid;
    checkWritten(e);
  }
  plat::closeDescriptor(fd);
}

}  // namespace qnwatch
