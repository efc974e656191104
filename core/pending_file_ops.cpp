#include "core/pending_file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "core/action_journal.h"
#include "core/files.h"
#include "core/path_no_links.h"
#include "core/temp_files.h"
#include "platform/win/atomic_file.h"
#include "platform/win/event_log.h"
#include "platform/win/win_error.h"

namespace qn {
namespace {

std::string absolute(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  std::vector<char> cwd(4096);
  if (!::getcwd(cwd.data(), cwd.size())) return name;
  return std::string(cwd.data()) + "/" + name;
}

u32 append(const std::string& list, const std::string& record) {
  plat::FileReplaceLock lock;
  if (u32 rc = lock.acquire(list, 0600)) return rc;
  std::string text;
  if (u32 rc = lock.read(text)) return rc;
  return lock.replace(text + record);
}

// What lies at a checked record's path now, reached without a link on the way: the file the record
// was decided on, another one (or a link on the way), or nothing. 0 or the error.
enum class Found { kSame, kChanged, kGone };
u32 findSame(const std::string& path, const FileIdentity& id, plat::File& folder, std::string& name,
             Found& found) {
  std::string dir;
  if (!splitPath(path, dir, name)) return plat::kErrInvalidParameter;
  if (u32 rc = openFolderNoLinks(dir, folder)) {
    found = Found::kChanged;
    return rc == plat::kErrAccessDenied ? 0 : rc;
  }
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return plat::lastErrorFromErrno();
    found = Found::kGone;
    return 0;
  }
  const FileIdentity now{true,
                         static_cast<u64>(st.st_dev),
                         static_cast<u64>(st.st_ino),
                         static_cast<u64>(st.st_size),
                         static_cast<i64>(st.st_ctim.tv_sec),
                         static_cast<i64>(st.st_ctim.tv_nsec)};
  found = S_ISREG(st.st_mode) && now == id ? Found::kSame : Found::kChanged;
  return 0;
}

// True while `name` in `folder` is the inode `id` names (a rename changes the change time only).
bool sameInode(int folder, const char* name, const FileIdentity& id) {
  struct stat st {};
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         static_cast<u64>(st.st_dev) == id.device && static_cast<u64>(st.st_ino) == id.inode;
}

void sayChanged(const std::string& path) {
  plat::reportEvent("Quarn32", plat::EventSeverity::kWarning,
                    path +
                        ": changed or replaced since its file action was put off to this "
                        "start; left as it is");
}

// A checked record: acted on only while its object is still the file it was decided on; the
// object is first renamed where the action takes it (a delete: aside in its own folder) and
// checked again there, so that a file put in its place meanwhile is put back untouched.
u32 runChecked(const PendingFileOp& op) {
  const std::string& path = op.kind == 'D' ? op.target : op.source;
  plat::File folder;
  std::string name;
  Found found = Found::kChanged;
  if (u32 rc = findSame(path, op.identity, folder, name, found)) return rc;
  if (found == Found::kGone) return op.kind == 'D' ? 0 : plat::kErrFileNotFound;
  if (found == Found::kChanged) {
    sayChanged(path);
    return 0;
  }
  if (op.kind == 'D') {
    static u32 asides = 0;
    const std::string aside =
        ".qn-pending-" + std::to_string(::getpid()) + "-" + std::to_string(++asides);
    if (::renameat2(folder.fd(), name.c_str(), folder.fd(), aside.c_str(), RENAME_NOREPLACE) != 0)
      return plat::lastErrorFromErrno();
    if (!sameInode(folder.fd(), aside.c_str(), op.identity)) {
      ::renameat2(folder.fd(), aside.c_str(), folder.fd(), name.c_str(), RENAME_NOREPLACE);
      sayChanged(path);
      return 0;
    }
    return ::unlinkat(folder.fd(), aside.c_str(), 0) == 0 ? 0 : plat::lastErrorFromErrno();
  }
  // The target's folder too is reached without following a link: one put on its way since the
  // move was decided leads nowhere.
  std::string targetDir, targetName;
  plat::File target;
  if (!splitPath(op.target, targetDir, targetName)) return plat::kErrInvalidParameter;
  if (u32 rc = openFolderNoLinks(targetDir, target)) return rc;
  const unsigned how = op.kind == 'M' ? RENAME_NOREPLACE : 0;
  if (::renameat2(folder.fd(), name.c_str(), target.fd(), targetName.c_str(), how) != 0)
    return errno == EEXIST ? plat::kErrFileExists : plat::lastErrorFromErrno();
  if (!sameInode(target.fd(), targetName.c_str(), op.identity)) {
    ::renameat2(target.fd(), targetName.c_str(), folder.fd(), name.c_str(), RENAME_NOREPLACE);
    sayChanged(path);
  }
  return 0;
}

u32 runUnchecked(const PendingFileOp& op) {
  if (op.kind == 'D')
    return ::unlink(op.target.c_str()) != 0 && errno != ENOENT ? plat::lastErrorFromErrno() : 0;
  const unsigned how = op.kind == 'M' ? RENAME_NOREPLACE : 0;
  if (::renameat2(AT_FDCWD, op.source.c_str(), AT_FDCWD, op.target.c_str(), how) != 0)
    return errno == EEXIST ? plat::kErrFileExists : plat::lastErrorFromErrno();
  return 0;
}

}  // namespace

std::string pendingFileOpsName() {
  std::string rw = rwFolderName();
  if (rw.back() != '/') rw += '/';
  return rw + "PendingFileOps.dat";
}

u32 addPendingDelete(const std::string& list, const std::string& name,
                     const FileIdentity& identity) {
  return append(list, pendingFileOpRecord({'D', absolute(name), {}, identity}));
}

u32 addPendingRename(const std::string& list, const std::string& target,
                     const std::string& source) {
  return append(list, pendingFileOpRecord({'R', absolute(target), absolute(source)}));
}

u32 addPendingMove(const std::string& list, const std::string& target, const std::string& source,
                   const FileIdentity& identity) {
  return append(list, pendingFileOpRecord({'M', absolute(target), absolute(source), identity}));
}

std::string pendingFileOpRecord(const PendingFileOp& op) {
  std::string r{op.kind};
  if (op.identity.known) r += 'I';
  r += '\0';
  r += op.target;
  r += '\0';
  if (op.kind != 'D') {
    r += op.source;
    r += '\0';
  }
  if (op.identity.known) {
    r += fileIdentityText(op.identity);
    r += '\0';
  }
  return r;
}

bool parsePendingFileOps(std::string_view text, std::vector<PendingFileOp>& ops) {
  std::vector<std::string_view> fields;
  for (size_t pos = 0; pos < text.size();) {
    size_t zero = text.find('\0', pos);
    if (zero == std::string_view::npos) break;  // a cut last record is dropped
    fields.push_back(text.substr(pos, zero - pos));
    pos = zero + 1;
  }
  for (size_t i = 0; i < fields.size();) {
    const std::string_view kind = fields[i];
    const bool checked = kind == "DI" || kind == "MI";
    if (kind != "D" && kind != "R" && kind != "M" && !checked) return false;
    const size_t count = (kind[0] == 'D' ? 2 : 3) + (checked ? 1 : 0);
    if (i + count > fields.size()) return false;
    PendingFileOp op{kind[0], std::string(fields[i + 1]), {}, {}};
    if (kind[0] != 'D') op.source = std::string(fields[i + 2]);
    if (checked && !parseFileIdentityText(fields[i + count - 1], op.identity)) return false;
    ops.push_back(std::move(op));
    i += count;
  }
  return true;
}

u32 runPendingFileOps(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return errno == ENOENT ? 0 : plat::lastErrorFromErrno();
  plat::FileReplaceLock lock;
  if (u32 rc = lock.acquire(name, 0600)) return rc;
  std::string text;
  if (u32 rc = lock.read(text, &st)) return rc;
  // Whoever may write the list decides what this process deletes: only a list of our own (or
  // root's) that nobody else may write is carried out.
  if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & 022))
    return plat::kErrAccessDenied;
  std::vector<PendingFileOp> ops;
  u32 first = parsePendingFileOps(text, ops) ? 0 : plat::kErrInvalidData;
  // The records before a damaged one are still carried out; the first failure is the result.
  u32 failed = 0;
  for (const PendingFileOp& op : ops) {
    // Records without an identity (written by earlier versions, or by the updates for their own
    // files) go by name as they always did.
    const u32 rc = op.identity.known ? runChecked(op) : runUnchecked(op);
    if (rc && !failed) failed = rc;
  }
  if (failed) first = failed;
  u32 rc = lock.replace("");
  return first ? first : rc;
}

}  // namespace qn

u32 aRunPendingFileOperations() {
  try {
    // File actions a killed server left half done come first: the list may name their files.
    qn::finishInterruptedActions();
    return qn::runPendingFileOps(qn::pendingFileOpsName());
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}
