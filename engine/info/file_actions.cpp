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
#include <set>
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
#include "engine/scan/unpack_table.h"
#include "engine/security/user_record.h"
#include "platform/win/file.h"
#include "platform/win/fs_identity.h"
#include "platform/win/same_file.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace qn::info {
namespace {

constexpr char kQuarantine[] = "Quarantine";
constexpr u32 kQuarantineNames = 1000;  // "name", "name.1" ... before giving up
constexpr u32 kDefaultFileOpDelay = 4;
// Gathered member actions and outcomes whose requests never came back (their session ended).
constexpr auto kForgetAfter = std::chrono::minutes(10);

u32 fileOpDelay() { return globalServerCfg ? globalServerCfg->dwFileOpDelay : kDefaultFileOpDelay; }

// A request as it came: who asked, and what. A put-off request comes back the same.
std::string requestKey(const MessageBody& b) {
  std::string key = std::to_string(b.session()) + '/' + std::to_string(b.tag()) + '/' +
                    std::to_string(b.u32At(kFileActionAction)) + '/';
  key += b.text(kFileActionPath, kFileActionPathSize);
  key += '\0';
  key += b.text(kFileActionSecondPath, kFileActionPathSize);
  return key;
}

u32 errnoCode() { return plat::lastErrorFromErrno(); }

using plat::sameFile;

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
  if (::unlinkat(dir, aside, 0) != 0) return errnoCode();
  // The removal is answered done: it must outlast a crash (the journal alone would find the file
  // never went aside and leave it).
  ::fsync(dir);
  return 0;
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
    else
      ::fsync(folder);  // the copy under its own name, before the original goes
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
          sameFile(moved, f.st)) {
        // Answered done: both folders' entries must outlast a crash, or the file is back in its
        // place after it.
        ::fsync(q.fd());
        ::fsync(f.folder.fd());
        return 0;
      }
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

std::string temporaryPrefix() { return qnscfgFileName(&SServerCfg::szTemporaryFileBase, "q32"); }

// A private temporary file for a member; removed when this goes.
struct MemberTemp {
  char name[260] = {};
  u32 make() { return aCreateTempName(name, temporaryPrefix().c_str()); }
  ~MemberTemp() {
    if (!name[0]) return;
    plat::FsIdentityScope own(std::nullopt);  // the server's folder
    aDeleteFile(name, true, false);
  }
};

// Members are worked on in a private copy of their container read from the checked descriptor, so
// the unpacking module never opens the container by its name; the changed copy takes the
// container's place once, only while the container is still the checked file, unchanged since.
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
  u32 make(const PlainFile& container) {
    from_ = container.identity();
    plat::FsIdentityScope own(std::nullopt);
    if (u32 rc = temp_.make()) return rc;
    plat::File out(::open(temp_.name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (!out.isOpen()) return errnoCode();
    if (u32 rc = copyData(container.file.fd(), out)) return rc;
    return container.identity() != from_ ? RC_OBJECT_CHANGED : 0;
  }
  // `member`, a member of `container`, as the same member of the copy.
  u32 member(const PlainFile& container, const ScanObject& member, ScanObject& out) const {
    const size_t length = container.path.size();
    if (!member.name || member.memberOffset < static_cast<i32>(length) ||
        std::string_view(member.name).substr(0, length + 1) != container.path + "\\")
      return plat::kErrInvalidParameter;
    if (u32 rc = ScanObjectCopy(&out, member)) return rc;
    const std::string name = temp_.name + std::string(member.name + length);
    if (!ScanObjectSetName(&out, name.c_str())) return plat::kErrNotEnoughMemory;
    out.memberOffset = static_cast<i32>(std::strlen(temp_.name) + (member.memberOffset - length));
    return 0;
  }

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
    // The exchange is on disk before the change is said to be done. Past the exchange a failure
    // here is no longer an answer: the members it moved are out of the container already.
    if (rc == 0) ::fsync(folder);
    return rc;
  }

 private:
  MemberTemp temp_;
  FileIdentity from_;
};

// Members' objects, made from the container the session opened: the unpacking module, which
// works with the server's rights and in its temporary folder, reads that open file, never the
// container's name again. What the module keeps of it (the open archive, the inner containers it
// took out) serves every member filled here and is let go when this goes: filling each member
// from a fresh read would cost a whole read of the container per member.
class MemberFill {
 public:
  explicit MemberFill(const PlainFile& container)
      : container_(container), base_(container.file.reopenName()) {}
  MemberFill(const MemberFill&) = delete;
  MemberFill& operator=(const MemberFill&) = delete;
  ~MemberFill() {
    if (const UnpackApi& api = unpackApi(); api.qnunpackFileProcClose) {
      plat::FsIdentityScope own(std::nullopt);
      api.qnunpackFileProcClose(0, base_.c_str());
    }
  }
  u32 fill(ScanObject& object, const std::string& path, u32 session, u32 tag, u32 packId) const {
    const std::string proxy = base_ + path.substr(container_.path.size());
    u32 rc;
    {
      plat::FsIdentityScope own(std::nullopt);
      rc = ScanObjectFill(&object, proxy.c_str(), false, session, tag, false, false, nullptr,
                          packId);
    }
    if (rc != 0) return rc;
    if (object.memberOffset != static_cast<i32>(base_.size())) {
      object.fillResult = plat::kErrInvalidParameter;
      return object.fillResult;
    }
    // Named again as it was reported.
    if (!ScanObjectSetName(&object, path.c_str()))
      return object.fillResult = plat::kErrNotEnoughMemory;
    object.memberOffset = static_cast<i32>(container_.path.size());
    return 0;
  }

 private:
  const PlainFile& container_;
  const std::string base_;
};

// The engine slot a repair goes to: the low word of the detection's engine number.
i32 repairSlot(const RepairRequest& r) { return static_cast<i32>(r.engine & 0xFFFF); }

// The changes in the private copy: one rewrite of it where the module can, else one per change.
// 0 when the copy was written (each change's result says whether it was made), else the error.
u32 changeMembers(std::vector<UnpackMemberChange>& changes) {
  const UnpackApi& api = unpackApi();
  if (api.qnunpackChangeMembers)
    return api.qnunpackChangeMembers(changes.data(), static_cast<u32>(changes.size()));
  u32 first = 0;
  bool any = false;
  for (UnpackMemberChange& c : changes) {
    c.result =
        c.source ? api.qnunpackPackFile(c.member, c.source) : api.qnunpackDeleteFile(c.member, 0);
    any |= c.result == 0;
    if (!first) first = c.result;
  }
  return any ? 0 : first;
}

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

u32 FileActions::check(const MessageRecord& record, Checked& out) {
  const MessageBody& b = record.body;
  const u32 session = b.session();
  out.request = decodeFileAction(b);
  const FileActionRequest& request = out.request;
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
  out.reportedTo = session;
  if (!reported_.find(session, request.path, out.reported)) {
    out.reportedTo = host_.linkedSession ? host_.linkedSession(session) : 0;
    if (!out.reportedTo || !reported_.find(out.reportedTo, request.path, out.reported))
      return RC_ACCESS_DENIED;
  }
  out.changes = request.action == kFileActionDelete || request.action == kFileActionRepair ||
                request.action == kFileActionMove;
  const std::string& path = out.reported.name;
  const std::string& file = out.reported.file;
  out.member = !file.empty() && path.size() > file.size() + 1 &&
               path.compare(0, file.size() + 1, file + "\\") == 0;
  return 0;
}

u32 FileActions::handle(MessageRecord& record) {
  // Carried out with another request of its container while this one was put off: its outcome.
  // (What it deleted or moved is no longer in the register, so this comes first.)
  const auto now = std::chrono::steady_clock::now();
  for (; !answeredOrder_.empty() && now - answeredOrder_.front().first > kForgetAfter;
       answeredOrder_.pop_front()) {
    const auto& [at, key] = answeredOrder_.front();
    if (auto it = answered_.find(key); it != answered_.end() && it->second.second == at)
      answered_.erase(it);
  }
  if (auto it = answered_.find(requestKey(record.body)); it != answered_.end()) {
    const u32 rc = it->second.first;
    answered_.erase(it);
    return rc;
  }
  Checked c;
  if (u32 rc = check(record, c)) return rc;
  const MessageBody& b = record.body;
  const u32 session = b.session();
  const FileActionRequest& request = c.request;
  const ReportedObject& reported = c.reported;
  if (c.changes && c.member) return memberAction(record, c);
  const std::string& path = reported.name;
  const std::string text = reported.text();
  if (c.changes && packedInProcess().IsInUse(text.c_str()) == RC_CONTAINER_IN_USE) {
    // Done later: the container is read by a scan right now.
    if (host_.requeue) host_.requeue(record, fileOpDelay());
    return RC_CONTAINER_IN_USE;
  }
  // Only the file that was reported is changed: reached again without links, it must still be the
  // same file, unchanged since the finding, or nothing is done.
  PlainFile checked;
  if (c.changes && !reported.file.empty()) {
    if (u32 rc = checked.open(reported.file)) return rc;
    if (!reported.identity.known || checked.identity() != reported.identity)
      return RC_OBJECT_CHANGED;
  }
  ScanObject object;
  u32 fill;
  if (c.member) {
    if (u32 rc = checked.open(reported.file)) return rc;
    fill = MemberFill(checked).fill(object, path, session, b.tag(), request.value);
  } else {
    fill = ScanObjectFill(&object, text.c_str(), false, session, b.tag(), false, false, nullptr,
                          request.value);
  }
  if (fill != 0 && c.changes) return object.fillResult ? object.fillResult : plat::kErrFileNotFound;
  u32 rc;
  try {
    rc = run(request, reported, object, checked);
  } catch (...) {
    rc = plat::kErrAccessDenied;
  }
  // What is gone from its place is nobody's to act on again there; what the server changed itself
  // (the file repaired) stays the reported object.
  if (rc == 0 && (request.action == kFileActionDelete || request.action == kFileActionMove))
    reported_.forget(c.reportedTo, request.path);
  if ((rc == 0 || rc == RC_REPAIRED) && c.changes && !reported.file.empty())
    reported_.fileChanged(c.reportedTo, reported.file, reported.identity,
                          currentIdentity(reported.file));
  return rc;
}

u32 FileActions::memberAction(MessageRecord& record, const Checked& c) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(gathered_, [&](const auto& g) { return now - g.second.touched > kForgetAfter; });
  const std::string key = requestKey(record.body);
  const std::string& file = c.reported.file;
  const u32 delay = fileOpDelay();
  const auto where = std::make_pair(record.body.session(), file);
  auto open = gathered_.find(where);
  MemberAction* mine = nullptr;
  if (open != gathered_.end())
    if (auto at = open->second.byKey.find(key); at != open->second.byKey.end())
      mine = &open->second.actions[at->second];
  // Put off while the scan reads the container, while actions keep joining, and soon after the
  // scan let go of it while the session has more findings in it, whose actions its client may
  // still send as it catches up.
  bool wait = packedInProcess().IsInUse(c.reported.text().c_str()) == RC_CONTAINER_IN_USE;
  if (!wait && open != gathered_.end()) wait = !mine || mine->seenJoins != open->second.joins;
  if (!wait && open == gathered_.end())
    wait = packedInProcess().ReleasedWithin(file.c_str(), std::chrono::seconds(delay)) &&
           reported_.moreIn(c.reportedTo, file, c.request.path);
  if (wait && host_.requeue) {
    Gathering& g = gathered_[where];
    if (!mine) {
      g.byKey.emplace(key, g.actions.size());
      g.actions.push_back({record, key});
      ++g.joins;
      mine = &g.actions.back();
    }
    mine->seenJoins = g.joins;
    g.touched = now;
    host_.requeue(record, delay);
    return RC_CONTAINER_IN_USE;
  }
  std::vector<MemberAction> batch;
  if (open != gathered_.end()) {
    batch = std::move(open->second.actions);
    gathered_.erase(open);
  }
  if (!mine) batch.push_back({record, key});
  runMemberActions(file, batch);
  u32 rc = 0;
  for (const MemberAction& a : batch) {
    if (a.key == key)
      rc = a.result;
    else {
      answered_[a.key] = {a.result, now};
      answeredOrder_.emplace_back(now, a.key);
    }
  }
  return rc;
}

// One member's part in a rewrite of its container.
struct MemberWork {
  u32 action = 0;
  ScanObject object;  // the member of the container
  ScanObject inCopy;  // the same member of the private copy
  u32* result = nullptr;
  const char* source = nullptr;  // a repaired member's new content
  MemberTemp temp;
  u32 repaired = 0;
  // A moved member's copy at its target, taken away again when the rewrite fails.
  plat::File folder;
  std::string placed;
  bool quarantine = false;
};

void FileActions::runMemberActions(const std::string& container,
                                   std::vector<MemberAction>& actions) {
  const UnpackApi& api = unpackApi();
  PlainFile checked;
  const u32 opened = checked.open(container);
  std::optional<MemberFill> members;
  if (opened == 0) members.emplace(checked);
  std::vector<MemberWork> work(actions.size());
  std::vector<Checked> requests(actions.size());
  size_t count = 0;
  for (size_t i = 0; i < actions.size(); ++i) {
    MemberAction& a = actions[i];
    Checked& c = requests[count];
    u32 rc = check(a.record, c);
    if (rc == 0 && !(c.changes && c.member && c.reported.file == container))
      rc = plat::kErrInvalidParameter;
    if (rc == 0) rc = opened;
    if (rc == 0 && (!c.reported.identity.known || checked.identity() != c.reported.identity))
      rc = RC_OBJECT_CHANGED;
    if (rc == 0 && c.request.action == kFileActionDelete && !(c.request.flags & kActionNoShell))
      rc = plat::kErrInvalidParameter;
    MemberWork& w = work[count];
    w.object = ScanObject();
    if (rc == 0 && members->fill(w.object, c.reported.name, a.record.body.session(),
                                 a.record.body.tag(), c.request.value) != 0)
      rc = w.object.fillResult ? w.object.fillResult : plat::kErrFileNotFound;
    a.result = rc;
    if (rc != 0) continue;
    w.action = c.request.action;
    w.result = &a.result;
    ++count;
  }
  members.reset();
  if (count == 0) return;
  const auto failAll = [&](u32 rc) {
    for (size_t i = 0; i < count; ++i) *work[i].result = rc;
  };
  try {
    u32 rc = 0;
    if (!api.qnunpackUnpackFile || !api.qnunpackDeleteFile || !api.qnunpackPackFile)
      rc = plat::kErrNotSupported;
    if (rc == 0) rc = containerWritable(checked);
    ContainerCopy copy;
    if (rc == 0) rc = copy.make(checked);
    if (rc != 0) return failAll(rc);
    std::vector<UnpackMemberChange> changes;
    std::vector<MemberWork*> changed;
    for (size_t i = 0; i < count; ++i) {
      MemberWork& w = work[i];
      const Checked& c = requests[i];
      rc = copy.member(checked, w.object, w.inCopy);
      if (rc == 0 && w.action == kFileActionMove) rc = prepareMove(w, c);
      if (rc == 0 && w.action == kFileActionRepair) rc = prepareRepair(w, c.request.repair);
      *w.result = rc;
      if (rc != 0) continue;
      changes.push_back({&w.inCopy, w.source});
      changed.push_back(&w);
    }
    if (changes.empty()) return;
    u32 written = 0;
    {
      plat::FsIdentityScope own(std::nullopt);
      written = changeMembers(changes);
    }
    if (written == 0) written = copy.putBack(checked);
    for (size_t i = 0; i < changes.size(); ++i) {
      MemberWork& w = *changed[i];
      *w.result = written ? written : changes[i].result;
      if (*w.result == 0) *w.result = w.repaired;
      if (*w.result != 0 && !w.placed.empty()) {
        std::optional<plat::FsIdentityScope> asServer;
        if (w.quarantine) asServer.emplace(std::nullopt);
        ::unlinkat(w.folder.fd(), w.placed.c_str(), 0);
      }
    }
  } catch (...) {
    for (size_t i = 0; i < count; ++i)
      if (*work[i].result == 0) *work[i].result = plat::kErrAccessDenied;
  }
  // What is gone from its place is nobody's to act on again there; the other findings in the
  // container stay the reported objects of the changed file.
  bool anyDone = false;
  for (size_t i = 0; i < count; ++i) {
    const Checked& c = requests[i];
    const u32 rc = *work[i].result;
    if (rc == 0 && (c.request.action == kFileActionDelete || c.request.action == kFileActionMove))
      reported_.forget(c.reportedTo, c.request.path);
    anyDone |= rc == 0 || rc == RC_REPAIRED;
  }
  if (!anyDone) return;
  const FileIdentity now = currentIdentity(container);
  std::set<u32> told;
  for (size_t i = 0; i < count; ++i)
    if (told.insert(requests[i].reportedTo).second)
      reported_.fileChanged(requests[i].reportedTo, container, requests[i].reported.identity, now);
}

u32 FileActions::prepareMove(MemberWork& w, const Checked& c) {
  const UnpackApi& api = unpackApi();
  std::string name;
  u32 rc = 0;
  w.folder = openTargetFolder(c.request.target, c.reported.task, name, rc, w.quarantine);
  if (!w.folder.isOpen()) return rc;
  // Out through a private file and into place before the rewrite takes it out of the container:
  // a failure on the way loses nothing. The module and the private file are the server's; the
  // target is written with the rights openTargetFolder chose.
  plat::File extracted;
  {
    plat::FsIdentityScope own(std::nullopt);
    // A pack that cannot delete refuses the move before anything is extracted.
    if ((rc = api.qnunpackDeleteFile(&w.inCopy, kUnpackDeleteCheckOnly)) != 0) return rc;
    MemberTemp temp;
    if ((rc = temp.make()) != 0) return rc;
    if ((rc = api.qnunpackUnpackFile(&w.inCopy, temp.name, 0)) != 0) return rc;
    extracted = plat::File(::open(temp.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!extracted.isOpen()) return errnoCode();
  }
  std::optional<plat::FsIdentityScope> asServer;
  if (w.quarantine) asServer.emplace(std::nullopt);
  if ((rc = copyInto(extracted.fd(), w.folder.fd(), name)) != 0) return rc;
  // The copy's name is on disk before the member leaves the container.
  if (::fsync(w.folder.fd()) != 0) {
    rc = errnoCode();
    ::unlinkat(w.folder.fd(), name.c_str(), 0);
    return rc;
  }
  w.placed = name;
  return 0;
}

u32 FileActions::prepareRepair(MemberWork& w, RepairRequest request) {
  const UnpackApi& api = unpackApi();
  plat::FsIdentityScope own(std::nullopt);
  u32 rc = w.temp.make();
  if (rc == 0) rc = api.qnunpackUnpackFile(&w.inCopy, w.temp.name, 0);
  if (rc != 0) return rc;
  ScanObject plain;
  if ((rc = ScanObjectFill(&plain, w.temp.name, false, w.object.session, w.object.tag, false, false,
                           nullptr, 0)) != 0)
    return rc;
  rc = engines_.EnginesRepair(&plain, &request, repairSlot(request));
  if (rc != 0 && rc != RC_REPAIRED) return rc;
  w.repaired = rc;
  w.source = w.temp.name;
  return 0;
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
      // Members of container files are changed in runMemberActions; others cannot be.
      if (object.isMember() || object.isVirtual()) return plat::kErrInvalidParameter;
      return deleteFile(checked, name, r.flags);
    case kFileActionRepair: {
      if (object.isMember()) return plat::kErrInvalidParameter;
      // The engines open the file by name: what they open must be the checked file (34606).
      object.identity = reported.identity;
      RepairRequest request = r.repair;
      return engines_.EnginesRepair(&object, &request, repairSlot(request));
    }
    case kFileActionMove:
      if (object.isMember() || object.isVirtual()) return plat::kErrInvalidParameter;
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

}  // namespace qn::info
