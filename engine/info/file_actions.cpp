#include "engine/info/file_actions.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/action_journal.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/module_names.h"
#include "core/pending_file_ops.h"
#include "core/server_cfg.h"
#include "core/temp_files.h"
#include "engine/info/plain_file.h"
#include "engine/scan/packed_in_process.h"
#include "engine/scan/unpack_api.h"
#include "engine/security/user_record.h"
#include "platform/win/file.h"
#include "platform/win/fs_identity.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace qn::info {
namespace {

constexpr char kQuarantine[] = "Quarantine";
constexpr u32 kQuarantineNames = 1000;  // "name", "name.1" ... before giving up
constexpr u32 kDefaultFileOpDelay = 4;

u32 errnoCode() { return plat::lastErrorFromErrno(); }

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies an open file into `folder` as `name`, made new there (never replacing anything, never
// through a link) and readable by the owner only. 0, 80 when the name is taken, or the error; a
// failed copy leaves nothing behind.
u32 copyData(int source, plat::File& out) {
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0;;) {
    ssize_t n = ::pread(source, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoCode();
    if (n == 0) break;
    if (u32 rc = out.write(buffer.data(), static_cast<size_t>(n))) return rc;
    at += n;
  }
  return ::fsync(out.fd()) != 0 ? errnoCode() : 0;
}

// kept: where the new file stays open for the caller, who may still change it through its
// descriptor.
u32 copyInto(int source, int folder, const std::string& name, plat::File* kept = nullptr) {
  plat::File out(
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.isOpen()) return plat::win32FromErrnoFileCreate(errno);
  const u32 rc = copyData(source, out);
  if (rc) {
    out.close();
    ::unlinkat(folder, name.c_str(), 0);
  } else if (kept) {
    *kept = std::move(out);
  }
  return rc;
}

// The name made by copyInto goes again, but only while it still leads to that copy; rc back.
u32 removeCopy(int folder, const std::string& name, plat::File& copy, u32 rc) {
  struct stat mine {
  }, there{};
  if (::fstat(copy.fd(), &mine) == 0 &&
      ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(mine, there))
    ::unlinkat(folder, name.c_str(), 0);
  copy.close();
  return rc;
}

// The journal is the server's: written and removed with its rights.
u32 journalWrite(ActionJournal& journal, const ActionRecord& record) {
  plat::FsIdentityScope own(std::nullopt);
  return journal.write(record);
}

void journalDone(ActionJournal& journal) {
  plat::FsIdentityScope own(std::nullopt);
  journal.done();
}

ActionRecord originalRecord(const PlainFile& f, char kind, char stage) {
  ActionRecord r;
  r.kind = kind;
  r.stage = stage;
  std::string name;
  splitPath(f.path, r.folder, name);
  r.name = f.name;
  r.aside = actionTempName("aside");
  r.identity = f.identity();
  return r;
}

// The original leaves its name in one step: renamed aside in its own folder (the record says where
// first), then wiped through `wipe` when given, and unlinked. 0, RC_OBJECT_CHANGED when the name no
// longer leads to the checked file (nothing done), or the error (the file back under its name).
u32 removeChecked(PlainFile& f, plat::File* wipe, ActionRecord& record, ActionJournal& journal) {
  if (u32 rc = journalWrite(journal, record)) return rc;
  if (!f.nameStillLeadsHere()) return RC_OBJECT_CHANGED;
  const int dir = f.folder.fd();
  const char* aside = record.aside.c_str();
  if (::renameat2(dir, f.name.c_str(), dir, aside, RENAME_NOREPLACE) != 0) return errnoCode();
  struct stat now {};
  if (::fstatat(dir, aside, &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, f.st)) {
    ::renameat2(dir, aside, dir, f.name.c_str(), RENAME_NOREPLACE);
    return RC_OBJECT_CHANGED;
  }
  if (wipe) {
    if (u32 rc = wipeOpenFile(wipe->fd(), true)) {
      ::renameat2(dir, aside, dir, f.name.c_str(), RENAME_NOREPLACE);
      return rc;
    }
  }
  return ::unlinkat(dir, aside, 0) == 0 ? 0 : errnoCode();
}

// The rights the target folder is written with: the server's for its own folders.
struct TargetIdentity {
  std::optional<plat::FsIdentityScope> own;
  explicit TargetIdentity(bool asServer) {
    if (asServer) own.emplace(std::nullopt);
  }
};

// A move of a checked plain file into `folder` (its path `folderPath`) as `name`: a copy under a
// temporary name made safe on disk, then its own name (never replacing), then the original out of
// its name (see removeChecked); each step recorded first, so that the next start can finish or
// undo. asServer: the target folder is the server's. 0, 80 when the name is taken (nothing done),
// or the error (the original whole in its place, no copy left).
u32 journaledMove(PlainFile& f, plat::File* wipe, int folder, const std::string& folderPath,
                  const std::string& name, bool asServer) {
  ActionJournal journal;
  ActionRecord record = originalRecord(f, 'M', 'C');
  record.targetFolder = folderPath;
  record.part = actionTempName("part");
  record.target = name;
  u32 rc = journalWrite(journal, record);
  if (!rc) {
    TargetIdentity id(asServer);
    rc = copyInto(f.file.fd(), folder, record.part);
    if (!rc && ::fsync(folder) != 0) rc = errnoCode();
    if (rc == plat::kErrFileExists) rc = plat::kErrAccessDenied;  // not the target's name
  }
  if (!rc) {
    record.stage = 'K';
    rc = journalWrite(journal, record);
  }
  if (!rc) {
    TargetIdentity id(asServer);
    if (::renameat2(folder, record.part.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0)
      rc = errno == EEXIST ? plat::kErrFileExists : errnoCode();
  }
  if (rc) {
    TargetIdentity id(asServer);
    ::unlinkat(folder, record.part.c_str(), 0);
    journalDone(journal);
    return rc;
  }
  rc = removeChecked(f, wipe, record, journal);
  if (rc) {
    // The original stays: the copy goes again.
    TargetIdentity id(asServer);
    ::unlinkat(folder, name.c_str(), 0);
  }
  journalDone(journal);
  return rc;
}

plat::File openFolder(const std::string& path, struct stat& st) {
  plat::File f(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (f.isOpen() && ::fstat(f.fd(), &st) != 0) f.close();
  return f;
}

// The recycle bin's part of a delete: the file goes into the quarantine folder under its own name
// (or "name.1", "name.2" ... when that is taken), never replacing what is there. The quarantine is
// the server's: a session that may not write there has its file copied in with the server's
// rights and removed from its place with its own, so it still removes only what it may.
u32 moveToQuarantine(PlainFile& f) {
  std::string folder;
  plat::File q;
  {
    plat::FsIdentityScope own(std::nullopt);
    if (u32 rc = quarantineFolder(folder)) return rc;
    q = plat::File(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!q.isOpen()) return errnoCode();
  for (u32 n = 0; n < kQuarantineNames; ++n) {
    const std::string name = n ? f.name + "." + std::to_string(n) : f.name;
    if (::renameat2(f.folder.fd(), f.name.c_str(), q.fd(), name.c_str(), RENAME_NOREPLACE) == 0) {
      // Whatever took the name since the check goes back untouched.
      struct stat moved {};
      if (::fstatat(q.fd(), name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
          sameFile(moved, f.st))
        return 0;
      ::renameat2(q.fd(), name.c_str(), f.folder.fd(), f.name.c_str(), RENAME_NOREPLACE);
      return RC_OBJECT_CHANGED;
    }
    if (errno == EEXIST) continue;
    if (errno != EXDEV && errno != EACCES && errno != EPERM) return errnoCode();
    // Another file system, or the session's rights: copy, then remove the original.
    const u32 rc = journaledMove(f, nullptr, q.fd(), folder, name, true);
    if (rc == plat::kErrFileExists) continue;
    return rc;
  }
  return plat::kErrFileExists;
}

// A plain file may leave its folder: the folder is writable for the thread's file-system identity
// (a sticky folder may still refuse; the unlink then tells). Checked before anything is wiped.
u32 mayRemove(const PlainFile& f) {
  return ::faccessat(f.folder.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errnoCode();
}

// A member's container must be the session's to write before the unpacking module, which works
// with the server's rights in the server's temporary folder, changes it.
u32 containerWritable(const PlainFile& container) {
  plat::File base(::openat(container.folder.fd(), container.name.c_str(),
                           O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!base.isOpen()) return errnoCode();
  struct stat st {};
  return ::fstat(base.fd(), &st) == 0 && sameFile(st, container.st) ? 0 : RC_OBJECT_CHANGED;
}

std::string temporaryPrefix() {
  if (globalServerCfg && globalServerCfg->szTemporaryFileBase[0])
    return std::string(
        globalServerCfg->szTemporaryFileBase,
        strnlen(globalServerCfg->szTemporaryFileBase, sizeof globalServerCfg->szTemporaryFileBase));
  return "q32";
}

// A private temporary file for a member; removed when this goes.
struct MemberTemp {
  char name[260] = {};
  u32 make() { return aCreateTempName(name, temporaryPrefix().c_str()); }
  ~MemberTemp() {
    if (name[0]) aDeleteFile(name, true, false);
  }
};

// A member is worked on in a private copy of its container read from the checked descriptor, so
// the unpacking module never opens the container by its name; a changed copy takes the
// container's place only while the container is still the checked file, unchanged since.
class ContainerCopy {
 public:
  ContainerCopy() = default;
  ContainerCopy(const ContainerCopy&) = delete;
  ContainerCopy& operator=(const ContainerCopy&) = delete;
  // The module lets go of what it keeps of the copy (open archives, inner containers).
  ~ContainerCopy() {
    const UnpackApi& api = unpackApi();
    if (!temp_.name[0] || !api.qnunpackFileProcClose) return;
    plat::FsIdentityScope own(std::nullopt);
    api.qnunpackFileProcClose(0, temp_.name);
  }
  // 0, RC_OBJECT_CHANGED when the container changed while it was read, or the error.
  u32 make(const PlainFile& container, const ScanObject& member) {
    const size_t length = container.path.size();
    if (!member.name || member.memberOffset < static_cast<i32>(length) ||
        std::string_view(member.name).substr(0, length + 1) != container.path + "\\")
      return plat::kErrInvalidParameter;
    from_ = container.identity();
    plat::FsIdentityScope own(std::nullopt);
    if (u32 rc = temp_.make()) return rc;
    plat::File out(::open(temp_.name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (!out.isOpen()) return errnoCode();
    if (u32 rc = copyData(container.file.fd(), out)) return rc;
    if (container.identity() != from_) return RC_OBJECT_CHANGED;
    if (u32 rc = ScanObjectCopy(&member_, member)) return rc;
    const std::string name = temp_.name + std::string(member.name + length);
    if (!ScanObjectSetName(&member_, name.c_str())) return plat::kErrNotEnoughMemory;
    member_.memberOffset =
        static_cast<i32>(std::strlen(temp_.name) + (member.memberOffset - length));
    return 0;
  }
  ScanObject& member() { return member_; }

  // The changed copy in the container's place: written beside it with its mode and owner, then
  // exchanged with it; what was taken out must be the checked file, else it goes back (34606).
  // The container's folder is written with the session's rights (the caller's identity): a
  // session reaches no folder it could not write itself, and nothing there is reached by a name
  // that a link could have been put in place of.
  u32 putBack(const PlainFile& container) {
    plat::File in;
    {
      plat::FsIdentityScope own(std::nullopt);
      in = plat::File(::open(temp_.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!in.isOpen()) return errnoCode();
    }
    static std::atomic<u32> serial{0};
    const std::string next = ".qn-member-" + std::to_string(::getpid()) + "-" +
                             std::to_string(serial.fetch_add(1, std::memory_order_relaxed));
    const int folder = container.folder.fd();
    plat::File out;
    if (u32 rc = copyInto(in.fd(), folder, next, &out)) return rc;
    // Owner and mode go on the open file: a session without the server's rights keeps the copy
    // as its own (it cannot give it away).
    if (::fchown(out.fd(), container.st.st_uid, container.st.st_gid) != 0 && errno != EPERM)
      return removeCopy(folder, next, out, errnoCode());
    if (::fchmod(out.fd(), container.st.st_mode & 07777) != 0)
      return removeCopy(folder, next, out, errnoCode());
    // The name must still lead to the copy, or the exchange would put something else in place.
    struct stat mine {
    }, there{};
    if (::fstat(out.fd(), &mine) != 0 ||
        ::fstatat(folder, next.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(mine, there))
      return removeCopy(folder, next, out, RC_OBJECT_CHANGED);
    out.close();
    u32 rc = 0;
    if (container.identity() != from_) {
      rc = RC_OBJECT_CHANGED;
    } else if (::renameat2(folder, next.c_str(), folder, container.name.c_str(), RENAME_EXCHANGE) !=
               0) {
      rc = errnoCode();
    } else {
      struct stat out {};
      if (::fstatat(folder, next.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0 ||
          !sameFile(out, container.st)) {
        ::renameat2(folder, next.c_str(), folder, container.name.c_str(), RENAME_EXCHANGE);
        rc = RC_OBJECT_CHANGED;
      }
    }
    ::unlinkat(folder, next.c_str(), 0);
    return rc;
  }

 private:
  MemberTemp temp_;
  ScanObject member_;
  FileIdentity from_;
};

// A member's object, made from the container the session opened: the unpacking module, which
// works with the server's rights and in its temporary folder, reads that open file, never the
// container's name again.
u32 fillMember(ScanObject& object, const PlainFile& container, const std::string& path, u32 session,
               u32 tag, u32 packId) {
  const std::string base = container.file.reopenName();
  const std::string proxy = base + path.substr(container.path.size());
  u32 rc;
  {
    plat::FsIdentityScope own(std::nullopt);
    rc = ScanObjectFill(&object, proxy.c_str(), false, session, tag, false, false, nullptr, packId);
    if (const UnpackApi& api = unpackApi(); api.qnunpackFileProcClose)
      api.qnunpackFileProcClose(0, base.c_str());
  }
  if (rc != 0) return rc;
  if (object.memberOffset != static_cast<i32>(base.size())) {
    object.fillResult = plat::kErrInvalidParameter;
    return object.fillResult;
  }
  // Named again as it was reported.
  if (!ScanObjectSetName(&object, path.c_str()))
    return object.fillResult = plat::kErrNotEnoughMemory;
  object.memberOffset = static_cast<i32>(container.path.size());
  return 0;
}

// The engine slot a repair goes to: the low word of the detection's engine number.
i32 repairSlot(const RepairRequest& r) { return static_cast<i32>(r.engine & 0xFFFF); }

}  // namespace

FileActionRequest decodeFileAction(const MessageBody& body) {
  FileActionRequest r;
  const u32 word = body.u32At(kFileActionAction);
  r.action = word & 0xFF;
  r.flags = word & ~0xFFu;
  r.path = body.text(kFileActionPath, kFileActionPathSize);
  r.target = body.text(kFileActionSecondPath, kFileActionPathSize);
  r.repair = {word, body.u32At(kFileActionValue556), body.u32At(kFileActionValue560)};
  r.value = body.u32At(kFileActionValue564);
  return r;
}

u32 quarantineFolder(std::string& out) {
  out = (std::filesystem::path(orxGetRWFolder()) / kQuarantine).string();
  return ensurePrivateFolder(out, true);
}

FileActions::FileActions(EngineTable& engines, ReportedObjects& reported, FileActionHost host)
    : engines_(engines), reported_(reported), host_(std::move(host)) {}

u32 FileActions::handle(MessageRecord& record) {
  const MessageBody& b = record.body;
  const u32 session = b.session();
  const FileActionRequest request = decodeFileAction(b);
  static constexpr u32 kRights[] = {0, kRightUpdate, kRightDelete, kRightRepair, kRightMove};
  if (request.action > kFileActionMove) return plat::kErrInvalidParameter;
  // Rights are checked at all times: a session that ends gives no one rights.
  if (const u32 right = kRights[request.action]) {
    u32 account = 0;
    if (!host_.account || !host_.account(session, account) ||
        !(account & (right | security::kAccAdminMask)))
      return RC_ACCESS_DENIED;
  }
  // The request names the object by the text it was reported under; what it names comes from the
  // register, never from the request.
  u32 reportedTo = session;
  ReportedObject reported;
  if (!reported_.find(session, request.path, reported)) {
    reportedTo = host_.linkedSession ? host_.linkedSession(session) : 0;
    if (!reportedTo || !reported_.find(reportedTo, request.path, reported)) return RC_ACCESS_DENIED;
  }
  const std::string& path = reported.name;
  const std::string text = reported.text();
  const bool changes = request.action == kFileActionDelete || request.action == kFileActionRepair ||
                       request.action == kFileActionMove;
  if (changes && packedInProcess().IsInUse(text.c_str()) == RC_CONTAINER_IN_USE) {
    // Done later: the container is read by a scan right now.
    if (host_.requeue)
      host_.requeue(record, globalServerCfg ? globalServerCfg->dwFileOpDelay : kDefaultFileOpDelay);
    return RC_CONTAINER_IN_USE;
  }
  // Only the file that was reported is changed: reached again without links, it must still be the
  // same file, unchanged since the finding, or nothing is done.
  PlainFile checked;
  if (changes && !reported.file.empty()) {
    if (u32 rc = checked.open(reported.file)) return rc;
    if (!reported.identity.known || checked.identity() != reported.identity)
      return RC_OBJECT_CHANGED;
  }
  ScanObject object;
  const bool member = checked.file.isOpen() && path.size() > reported.file.size() + 1 &&
                      path.compare(0, reported.file.size() + 1, reported.file + "\\") == 0;
  const u32 fill = member ? fillMember(object, checked, path, session, b.tag(), request.value)
                          : ScanObjectFill(&object, text.c_str(), false, session, b.tag(), false,
                                           false, nullptr, request.value);
  if (fill != 0 && changes) return object.fillResult ? object.fillResult : plat::kErrFileNotFound;
  u32 rc;
  try {
    rc = run(request, reported, object, checked);
  } catch (...) {
    rc = plat::kErrAccessDenied;
  }
  // What is gone from its place is nobody's to act on again there; what the server changed itself
  // (the file repaired, the container a member left) stays the reported object, and so do the
  // other findings in the same container.
  if (rc == 0 && (request.action == kFileActionDelete || request.action == kFileActionMove))
    reported_.forget(reportedTo, request.path);
  if ((rc == 0 || rc == RC_REPAIRED) && changes && !reported.file.empty())
    reported_.fileChanged(reportedTo, reported.file, reported.identity,
                          currentIdentity(reported.file));
  return rc;
}

u32 FileActions::run(const FileActionRequest& r, const ReportedObject& reported, ScanObject& object,
                     PlainFile& checked) {
  const std::string name = object.name && *object.name ? object.name : reported.name;
  const u32 task = reported.task;
  switch (r.action) {
    case kFileActionIgnore:
    case kFileActionAccept: {
      // The integrity database is the server's.
      plat::FsIdentityScope own(std::nullopt);
      return r.action == kFileActionIgnore ? engines_.EnginesIgnoreChange(name.c_str())
                                           : engines_.EnginesAcceptChange(name.c_str());
    }
    case kFileActionDelete:
      if (object.isMember()) {
        if (!(r.flags & kActionNoShell)) return plat::kErrInvalidParameter;
        const UnpackApi& api = unpackApi();
        if (!api.qnunpackDeleteFile) return plat::kErrNotSupported;
        if (u32 rc = containerWritable(checked)) return rc;
        ContainerCopy copy;
        if (u32 rc = copy.make(checked, object)) return rc;
        u32 rc;
        {
          plat::FsIdentityScope own(std::nullopt);
          rc = api.qnunpackDeleteFile(&copy.member(), r.flags);
        }
        return rc ? rc : copy.putBack(checked);
      }
      if (object.isVirtual()) return plat::kErrInvalidParameter;
      return deleteFile(checked, name, r.flags);
    case kFileActionRepair: {
      if (object.isMember()) return repairMember(checked, object, r.repair);
      // The engines open the file by name: what they open must be the checked file (34606).
      object.identity = reported.identity;
      RepairRequest request = r.repair;
      return engines_.EnginesRepair(&object, &request, repairSlot(request));
    }
    case kFileActionMove:
      if (object.isMember()) return moveMember(checked, object, r.target, task);
      if (object.isVirtual()) return plat::kErrInvalidParameter;
      return moveFile(checked, name, r.target, task, r.flags);
  }
  return plat::kErrInvalidParameter;
}

u32 FileActions::deleteFile(PlainFile& f, const std::string& path, u32 flags) {
  if (!(flags & kActionNoShell)) {
    // What the recycle bin takes can be had back; nothing to ask or show on a server.
    const u32 moved = moveToQuarantine(f);
    if (moved == 0 || moved == RC_OBJECT_CHANGED) return moved;
    if (!(flags & (kActionAtRestart | kActionWipeOnFailure))) return plat::kErrAccessDenied;
  }
  plat::File w;
  u32 rc = mayRemove(f);
  if (!rc) rc = f.openWritable(w);
  if (!rc) {
    ActionJournal journal;
    ActionRecord record = originalRecord(f, 'D', 'A');
    rc = removeChecked(f, &w, record, journal);
    journalDone(journal);
    if (rc == RC_OBJECT_CHANGED) return rc;
  }
  // The next start acts with the server's rights: only for sessions that have them.
  // It is put off as the file it is now: the next start deletes nothing else under its name.
  if (rc && (flags & kActionAtRestart) && !plat::fsIdentityForeign())
    return addPendingDelete(pendingFileOpsName(), path, f.identity());
  return rc;
}

plat::File FileActions::openTargetFolder(const std::string& target, u32 task, std::string& name,
                                         u32& rc, bool& quarantine) {
  std::string folder;
  if (!splitPath(target, folder, name)) {
    rc = plat::kErrInvalidParameter;
    return {};
  }
  // The quarantine is the server's, made on first use so that a move into it can find it. The
  // target names it when it leads to that very folder; the move then goes through the
  // quarantine's own descriptor.
  quarantine = false;
  {
    plat::FsIdentityScope own(std::nullopt);
    std::string path;
    struct stat qs {
    }, st{};
    if (quarantineFolder(path) == 0) {
      plat::File q = openFolder(path, qs);
      if (q.isOpen() && openFolder(folder, st).isOpen() && sameFile(qs, st)) {
        quarantine = true;
        return q;
      }
    }
  }
  // Any other folder must be the task's move folder, however it was named, and is reached and
  // written with the session's rights at the time of the move. Both are reached one folder at a
  // time without following a link: a folder on the way swapped for a link leads nowhere.
  plat::File t;
  if (u32 e = openFolderNoLinks(folder, t)) {
    // A missing folder is said as such: "file not found" would speak of the object being moved.
    rc = e == plat::kErrFileNotFound ? plat::kErrPathNotFound : e;
    return {};
  }
  struct stat st {
  }, ms{};
  std::string moveFolder, moveName;
  plat::File m;
  if (::fstat(t.fd(), &st) == 0 && host_.taskMoveFolder && host_.taskMoveFolder(task, moveFolder) &&
      !moveFolder.empty() && openFolderNoLinks(moveFolder, m) == 0 && ::fstat(m.fd(), &ms) == 0 &&
      sameFile(ms, st))
    return t;
  rc = plat::kErrAccessDenied;
  return {};
}

u32 FileActions::moveFile(PlainFile& f, const std::string& path, const std::string& target,
                          u32 task, u32 flags) {
  std::string name;
  u32 rc = 0;
  bool quarantine = false;
  plat::File folder = openTargetFolder(target, task, name, rc, quarantine);
  if (!folder.isOpen()) return rc;
  if ((rc = mayRemove(f)) != 0) return rc;
  plat::File w;
  if ((rc = f.openWritable(w)) != 0) return rc;
  std::string folderPath, ignored;
  if (quarantine) {
    plat::FsIdentityScope own(std::nullopt);
    quarantineFolder(folderPath);
  } else {
    splitPath(target, folderPath, ignored);
  }
  rc = journaledMove(f, &w, folder.fd(), folderPath, name, quarantine);
  // Left to the next start, which will not replace a file that is there by then either; the
  // next start acts with the server's rights, so only for sessions that have them.
  if (rc != 0 && rc != plat::kErrFileExists && rc != RC_OBJECT_CHANGED &&
      (flags & kActionAtRestart) && !plat::fsIdentityForeign())
    return addPendingMove(pendingFileOpsName(), target, path, f.identity());
  return rc;
}

u32 FileActions::moveMember(const PlainFile& container, ScanObject& object,
                            const std::string& target, u32 task) {
  const UnpackApi& api = unpackApi();
  if (!api.qnunpackUnpackFile || !api.qnunpackDeleteFile) return plat::kErrNotSupported;
  std::string name;
  u32 rc = 0;
  bool quarantine = false;
  plat::File folder = openTargetFolder(target, task, name, rc, quarantine);
  if (!folder.isOpen()) return rc;
  if ((rc = containerWritable(container)) != 0) return rc;
  ContainerCopy copy;
  if ((rc = copy.make(container, object)) != 0) return rc;
  ScanObject& member = copy.member();
  // Out through a private file, into place, and only then out of the container: a failure on the
  // way loses nothing. The module and the private file are the server's; the target is written
  // with the rights openTargetFolder chose.
  plat::File extracted;
  {
    plat::FsIdentityScope own(std::nullopt);
    // A pack that cannot delete refuses the move before anything is extracted.
    if ((rc = api.qnunpackDeleteFile(&member, kUnpackDeleteCheckOnly)) != 0) return rc;
    MemberTemp temp;
    if ((rc = temp.make()) != 0) return rc;
    if ((rc = api.qnunpackUnpackFile(&member, temp.name, 0)) != 0) return rc;
    extracted = plat::File(::open(temp.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!extracted.isOpen()) return errnoCode();
  }
  {
    std::optional<plat::FsIdentityScope> asServer;
    if (quarantine) asServer.emplace(std::nullopt);
    if ((rc = copyInto(extracted.fd(), folder.fd(), name)) != 0) return rc;
  }
  {
    plat::FsIdentityScope own(std::nullopt);
    rc = api.qnunpackDeleteFile(&member, 0);
  }
  if (rc == 0) rc = copy.putBack(container);
  if (rc != 0) {
    std::optional<plat::FsIdentityScope> asServer;
    if (quarantine) asServer.emplace(std::nullopt);
    ::unlinkat(folder.fd(), name.c_str(), 0);
  }
  return rc;
}

u32 FileActions::repairMember(const PlainFile& container, ScanObject& object,
                              RepairRequest request) {
  const UnpackApi& api = unpackApi();
  if (!api.qnunpackUnpackFile || !api.qnunpackPackFile) return plat::kErrNotSupported;
  if (u32 rc = containerWritable(container)) return rc;
  ContainerCopy copy;
  if (u32 rc = copy.make(container, object)) return rc;
  u32 rc;
  {
    plat::FsIdentityScope own(std::nullopt);
    MemberTemp temp;
    rc = temp.make();
    if (rc == 0) rc = api.qnunpackUnpackFile(&copy.member(), temp.name, 0);
    if (rc != 0) return rc;
    ScanObject plain;
    if ((rc = ScanObjectFill(&plain, temp.name, false, object.session, object.tag, false, false,
                             nullptr, 0)) != 0)
      return rc;
    rc = engines_.EnginesRepair(&plain, &request, repairSlot(request));
    if (rc != 0 && rc != RC_REPAIRED) return rc;
    if (u32 packed = api.qnunpackPackFile(&copy.member(), temp.name)) return packed;
  }
  if (u32 placed = copy.putBack(container)) return placed;
  return rc;
}

}  // namespace qn::info
