/*
 * Keeps one file per file action and, after an interruption, replays what those files say.
 * ActionJournal::write turns a record into text and swaps it in under the journal name, so each
 * new stage replaces the one before. finishInterruptedActions reads the files back,
 * parseActionRecord rejects malformed ones, and recover finishes or undoes the rest. Recovery
 * works relative to open folder descriptors and compares inodes before it touches an original. A
 * nonzero result from recover is what keeps a record for another try.
 */
#include "core/action_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "core/files.h"
#include "core/path_no_links.h"
#include "core/temp_files.h"
#include "platform/win/event_log.h"
#include "platform/win/file.h"
#include "platform/win/win_error.h"

namespace qn {
namespace {

constexpr char kJournalFolder[] = "ActionJournal";
// Counts the closing "end" field too. Writer and parser share it: a record with another number of
// fields does not parse, and recovery then drops it without acting on it.
constexpr size_t kFields = 10;

std::string journalFolder() {
  std::string rw = rwFolderName();
  if (rw.back() != '/') rw += '/';
  return rw + kJournalFolder;
}

// Tells apart the names made within one process; the process id does so between processes. Only
// uniqueness matters, so relaxed ordering is enough.
std::atomic<u32> g_serial{0};

// A plain name of a folder entry (no path, not "." or "..").
bool plainName(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

// Compares device and inode, since inode numbers are unique only within one file system. Links are
// not followed, so a symbolic link to the recorded file does not count as the file.
bool sameInode(int folder, const std::string& name, const FileIdentity& id) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         static_cast<u64>(st.st_dev) == id.device && static_cast<u64>(st.st_ino) == id.inode;
}

// A dangling symbolic link counts as existing, because it occupies the name as much as a file
// does.
bool exists(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The original, gone aside (or still at its name when `name` is given), wiped and unlinked through
// its descriptor while it is the recorded inode.
u32 removeOriginal(int folder, const ActionRecord& r) {
  std::string at = r.aside;
  // A move may have stopped after "copied" but before the original was renamed; the file is then
  // still at its own name and goes aside now.
  if (!sameInode(folder, at, r.identity)) {
    if (!sameInode(folder, r.name, r.identity)) return 0;  // gone already, or not ours to remove
    if (::renameat2(folder, r.name.c_str(), folder, at.c_str(), RENAME_NOREPLACE) != 0)
      return plat::lastErrorFromErrno();
    // Another file may have taken the name between the check and the rename. What was moved is
    // therefore checked again, and a stranger goes back.
    if (!sameInode(folder, at, r.identity)) {
      ::renameat2(folder, at.c_str(), folder, r.name.c_str(), RENAME_NOREPLACE);
      return 0;
    }
  }
  // O_NONBLOCK keeps the open from hanging should the name have become a FIFO. The fstat below
  // then proves that the descriptor, not just the name, is the recorded inode before anything is
  // overwritten.
  plat::File f(::openat(folder, at.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!f.isOpen()) return plat::lastErrorFromErrno();
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0 || static_cast<u64>(st.st_ino) != r.identity.inode ||
      static_cast<u64>(st.st_dev) != r.identity.device)
    return 0;
  wipeOpenFile(f.fd(), true);
  // A name that has vanished meanwhile counts as success, as the aim was to have it gone.
  return ::unlinkat(folder, at.c_str(), 0) == 0 || errno == ENOENT ? 0 : plat::lastErrorFromErrno();
}

// An original that went aside before the action ended undone goes back under its name.
void putBack(int folder, const ActionRecord& r) {
  if (sameInode(folder, r.aside, r.identity) && !exists(folder, r.name))
    ::renameat2(folder, r.aside.c_str(), folder, r.name.c_str(), RENAME_NOREPLACE);
}

void say(const ActionRecord& r, const char* what) {
  plat::reportEvent(
      "Quarn32", plat::EventSeverity::kWarning,
      r.folder + "/" + r.name + ": the file action interrupted by the server's end " + what);
}

// Returns 0 when the record has served its purpose, also when there was nothing left to do, and an
// error when it must stay for a later try. A source folder that no longer exists falls under the
// first.
u32 recover(const ActionRecord& r) {
  plat::File folder;
  if (u32 rc = openFolderNoLinks(r.folder, folder)) return rc == plat::kErrFileNotFound ? 0 : rc;
  if (r.kind == 'D') {
    if (!sameInode(folder.fd(), r.aside, r.identity)) return 0;  // never went aside
    say(r, "was finished (deleted)");
    return removeOriginal(folder.fd(), r);
  }
  plat::File target;
  const u32 opened = openFolderNoLinks(r.targetFolder, target);
  // Undoing needs only the original's folder, so a target folder that cannot be opened does not
  // stop it.
  if (r.stage == 'C') {
    if (opened == 0) ::unlinkat(target.fd(), r.part.c_str(), 0);
    putBack(folder.fd(), r);
    say(r, "was undone (the file stays in its place)");
    return 0;
  }
  // Past "copied" the original may go only if the copy is in place, which cannot be settled
  // without the target folder; the record stays.
  if (opened != 0) return opened;
  // A missing part file means the copy already took its final name before the interruption, so
  // only the original is left to remove.
  if (exists(target.fd(), r.part) && ::renameat2(target.fd(), r.part.c_str(), target.fd(),
                                                 r.target.c_str(), RENAME_NOREPLACE) != 0) {
    // The copy cannot take its name: the original stays.
    ::unlinkat(target.fd(), r.part.c_str(), 0);
    putBack(folder.fd(), r);
    say(r, "was undone (the file stays in its place)");
    return 0;
  }
  say(r, ("was finished (moved to " + r.targetFolder + "/" + r.target + ")").c_str());
  return removeOriginal(folder.fd(), r);
}

}  // namespace

// Zero bytes can separate the fields because no Linux path contains one. A delete leaves its three
// target fields empty but still writes their terminators, so the count stays at ten.
std::string actionRecordText(const ActionRecord& r) {
  const std::string fields[kFields] = {
      std::string(1, r.kind),       std::string(1, r.stage), r.folder, r.name,   r.aside,
      fileIdentityText(r.identity), r.targetFolder,          r.part,   r.target, "end"};
  std::string text;
  for (const auto& f : fields) {
    text += f;
    text += '\0';
  }
  return text;
}

bool parseActionRecord(std::string_view text, ActionRecord& r) {
  std::vector<std::string_view> f;
  for (size_t pos = 0; pos < text.size();) {
    const size_t zero = text.find('\0', pos);
    // Refuses a last field without its terminator, as a cut-off record has, and an eleventh field.
    if (zero == std::string_view::npos || f.size() == kFields) return false;
    f.push_back(text.substr(pos, zero - pos));
    pos = zero + 1;
  }
  if (f.size() != kFields || f[9] != "end" || f[0].size() != 1 || f[1].size() != 1) return false;
  // From here on r is overwritten even if a later check fails, so its content counts only when the
  // result is true.
  r = {};
  r.kind = f[0][0];
  r.stage = f[1][0];
  const bool move = r.kind == 'M' && (r.stage == 'C' || r.stage == 'K');
  const bool del = r.kind == 'D' && r.stage == 'A';
  if (!move && !del) return false;
  r.folder = f[2];
  r.name = f[3];
  r.aside = f[4];
  r.targetFolder = f[6];
  r.part = f[7];
  r.target = f[8];
  // The names are later used relative to the folder's descriptor; one with a slash in it could
  // reach outside that folder.
  if (r.folder.empty() || r.folder[0] != '/' || !plainName(r.name) || !plainName(r.aside) ||
      !parseFileIdentityText(f[5], r.identity))
    return false;
  if (move && (r.targetFolder.empty() || r.targetFolder[0] != '/' || !plainName(r.part) ||
               !plainName(r.target)))
    return false;
  return true;
}

std::string actionTempName(const char* what) {
  return std::string(".qn-") + what + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(g_serial.fetch_add(1, std::memory_order_relaxed));
}

u32 ActionJournal::write(const ActionRecord& r) {
  const std::string dir = journalFolder();
  if (u32 rc = ensurePrivateFolder(dir, true)) return rc;
  // The name is chosen once and kept for later stages. The leading dot is cut off because
  // finishInterruptedActions skips dot names: ".qn-action-4711-0" becomes "qn-action-4711-0".
  if (path_.empty()) path_ = dir + "/" + actionTempName("action").substr(1);
  const std::string temp = path_ + ".new";
  plat::File out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.isOpen()) return plat::lastErrorFromErrno();
  const std::string text = actionRecordText(r);
  u32 rc = out.write(text.data(), text.size());
  // The content must reach the disk before the rename, or a crash could leave the journal name on
  // an empty or partial record.
  if (!rc && ::fsync(out.fd()) != 0) rc = plat::lastErrorFromErrno();
  out.close();
  if (!rc && ::rename(temp.c_str(), path_.c_str()) != 0) rc = plat::lastErrorFromErrno();
  if (rc) {
    ::unlink(temp.c_str());
    return rc;
  }
  // The rename itself is an entry in the folder, so the folder is synced as well.
  plat::File d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.isOpen()) ::fsync(d.fd());
  return 0;
}

// A second call does nothing, and a write after it starts a new file under a new name.
void ActionJournal::done() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

// Takes each record it finds for an interrupted action, so it has to run while no action is under
// way.
u32 finishInterruptedActions() {
  const std::string dir = journalFolder();
  plat::File d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!d.isOpen()) return 0;
  struct stat ds {};
  // Only a journal nobody else may write decides what this process changes.
  if (::fstat(d.fd(), &ds) != 0 || (ds.st_uid != ::geteuid() && ds.st_uid != 0) ||
      (ds.st_mode & 022))
    return 0;
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, hence the dup: d is still needed below. The names
  // are collected first so that the folder does not change while it is being read.
  if (DIR* list = ::fdopendir(::dup(d.fd()))) {
    while (dirent* e = ::readdir(list)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    ::closedir(list);
  }
  u32 left = 0;
  for (const std::string& name : names) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0) {
      ::unlinkat(d.fd(), name.c_str(), 0);  // a record that was never written whole
      continue;
    }
    plat::File f(::openat(d.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    std::string text;
    // A file that is not regular, is 64 KiB or larger or cannot be read in full leaves the text
    // empty; that fails to parse and the file is removed.
    if (f.isOpen() && ::fstat(f.fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 65536) {
      text.resize(static_cast<size_t>(st.st_size));
      if (::pread(f.fd(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        text.clear();
    }
    ActionRecord r;
    if (parseActionRecord(text, r) && recover(r) != 0) {
      ++left;
      continue;
    }
    ::unlinkat(d.fd(), name.c_str(), 0);
  }
  return left;
}

}  // namespace qn
