/*
 * Reads, writes, copies, replaces, deletes and wipes files, and returns Windows-style error codes
 * taken from errno. Replacing goes through a temporary file that is renamed over the target, so
 * the old content stays in place until the new one is complete. Read-only targets and backups are
 * first made writable where the account owns them. The object-name functions convert between a
 * path with an optional member part and a text form in which the path's own backslashes are
 * doubled. Exported functions that build strings catch exceptions and return an out-of-memory
 * code.
 */
#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/ini.h"
#include "core/pending_file_ops.h"
#include "platform/win/atomic_file.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace {

using plat::kErrSuccess;

u32 errnoCode() { return plat::lastErrorFromErrno(); }

// Owns one descriptor and closes it on every way out. It cannot be copied, since two owners would
// close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports a failed close (the last chance to see a write error).
  u32 close() {
    int fd = fd_;
    // Given up before the close, so the destructor does not close the number again, even when the
    // close fails.
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errnoCode() : kErrSuccess;
  }

 private:
  int fd_;
};

// Goes on after short reads and interrupted calls. End of file is no error: the result is success
// with done below size, and the caller decides what that means.
u32 readFull(int fd, void* buffer, u32 size, u32& done) {
  done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < size) {
    ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoCode();
    }
    if (n == 0) break;
    done += static_cast<u32>(n);
  }
  return kErrSuccess;
}

u32 writeFull(int fd, const void* buffer, u32 size) {
  auto* p = static_cast<const char*>(buffer);
  u32 done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoCode();
    }
    // Without this a write that makes no progress would loop forever.
    if (n == 0) return plat::kErrWriteFault;
    done += static_cast<u32>(n);
  }
  return kErrSuccess;
}

// "Attributes normal": a file this account owns is made writable for it (the counterpart of
// clearing the read-only attribute). 2 when it does not exist.
u32 clearAttributes(const char* name) {
  struct stat st {};
  if (::stat(name, &st) != 0) return errnoCode();
  // Other accounts' files and anything but regular files are left alone and still give success;
  // the operation that follows reports its own error.
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR) && st.st_uid == ::geteuid() &&
      ::chmod(name, (st.st_mode & 07777) | S_IWUSR) != 0)
    return errnoCode();
  return kErrSuccess;
}

// The name with the text after the last dot of its last part replaced by ext; false when that
// part has no dot.
bool withExtension(const std::string& name, const char* ext, std::string& out) {
  auto slash = name.rfind('/');
  auto dot = name.rfind('.');
  // A dot in a folder name does not count: "/a.d/file" has no extension to replace.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  // The dot itself is kept, so "a.cfg" with "new" gives "a.new", and with a null ext "a.".
  out = name.substr(0, dot + 1) + (ext ? ext : "");
  return true;
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is lasting only once the folder that holds the name is flushed. Failures are ignored,
// as the rename itself has already happened.
void syncFolder(const std::string& path) {
  int d = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

// Copies source into a new file in the target's folder, flushes it and renames it over target
// (without replacing an existing target when failIfExists).
u32 copyFile(const char* source, const char* target, bool failIfExists) {
  Fd in(::open(source, O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errnoCode();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errnoCode();
  // Opening a folder for reading succeeds, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return plat::kErrAccessDenied;
  plat::DurableReplace how;
  // The temporary file lies in the target's folder because a rename cannot cross file systems.
  how.temp = folderOf(target) + "/.qncopy.XXXXXX";
  how.mode = st.st_mode & 0777;
  how.noReplace = failIfExists;
  return plat::replaceFileDurably(
      target,
      [&in](int out) {
        std::vector<char> buf(1 << 16);
        for (;;) {
          ssize_t n = ::read(in.get(), buf.data(), buf.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return errnoCode();
          if (n == 0) return kErrSuccess;
          if (u32 rc = writeFull(out, buf.data(), static_cast<u32>(n))) return rc;
        }
      },
      how);
}

// Keeps the present file as the backup: a second name for it (the replace that follows gives the
// file a new inode and leaves this one as it was), or a copy where names cannot be linked.
u32 keepBackup(const char* target, const std::string& backup) {
  // link() does not replace an existing name, so the link is made under a side name and then
  // renamed over the old backup in one step. "/d/a.ori" uses "/d/.a.ori.link"; for a name without
  // a slash, npos + 1 is 0 and the whole name is taken.
  const std::string link = folderOf(backup) + "/." + backup.substr(backup.rfind('/') + 1) + ".link";
  ::unlink(link.c_str());
  if (::link(target, link.c_str()) == 0) {
    if (::rename(link.c_str(), backup.c_str()) == 0) return kErrSuccess;
    ::unlink(link.c_str());
  } else if (errno == ENOENT) {
    return plat::kErrFileNotFound;
  }
  if (aExistArea(backup.c_str())) clearAttributes(backup.c_str());
  return copyFile(target, backup.c_str(), false);
}

}  // namespace

u32 aReadFile(int handle, void* buffer, u32 size, u32* count) {
  if (!buffer && size) return plat::kErrInvalidParameter;
  u32 done = 0;
  u32 rc = readFull(handle, buffer, size, done);
  if (count) *count = done;
  if (rc) return rc;
  // A caller that passes no count cannot see a short read, so for it end of file before size bytes
  // is an error.
  return (!count && done < size) ? plat::kErrReadFault : kErrSuccess;
}

u32 aWriteFile(int handle, const void* buffer, u32 size) {
  if (!buffer && size) return plat::kErrInvalidParameter;
  return writeFull(handle, buffer, size);
}

bool aExistArea(const char* path) {
  struct stat st {};
  // stat follows links, so a link whose target is gone counts as not existing.
  return path && *path && ::stat(path, &st) == 0;
}

u32 aCopyFile(const char* source, const char* target, bool failIfExists) {
  if (!source || !target || !*source || !*target) return plat::kErrInvalidParameter;
  try {
    if (aExistArea(target) && !failIfExists) {
      if (u32 rc = clearAttributes(target)) return rc;
    }
    return copyFile(source, target, failIfExists);
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

u32 aDeleteFile(const char* name, bool clearAttrs, bool allowAtReboot) {
  if (!name || !*name) return plat::kErrInvalidParameter;
  struct stat st {};
  // lstat looks at the name itself, so a dangling link is still found and deleted. A name that is
  // already gone counts as deleted.
  if (::lstat(name, &st) != 0) return errno == ENOENT ? kErrSuccess : errnoCode();
  if (clearAttrs) clearAttributes(name);
  if (::unlink(name) == 0) return kErrSuccess;
  u32 rc = errnoCode();
  // With allowAtReboot, whatever made unlink fail, the delete is queued and the result tells
  // whether the queueing worked, not why the unlink failed.
  if (!allowAtReboot) return rc;
  try {
    return qn::addPendingDelete(qn::pendingFileOpsName(), name);
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

u32 aRenameOnReboot(const char* target, const char* source) {
  if (!target || !source || !*target || !*source) return plat::kErrInvalidParameter;
  try {
    return qn::addPendingRename(qn::pendingFileOpsName(), target, source);
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

u32 aUpdateFile(const void* buffer, u32 size, const char* target, const char* newExt,
                const char* backupExt) {
  if (!target || (!buffer && size)) return plat::kErrInvalidParameter;
  try {
    std::string newName, backupName;
    // Both names are worked out before any file is touched. Target "a.cfg" with "new" and "ori"
    // gives the temporary file "a.new" and the backup "a.ori"; a target without a dot is refused.
    if (!withExtension(target, newExt, newName) || !withExtension(target, backupExt, backupName))
      return plat::kErrInvalidParameter;
    struct stat st {};
    const bool exists = ::stat(target, &st) == 0;
    if (!exists && errno != ENOENT) return errnoCode();
    if (exists) {
      // The backup must exist before the replace below. Not found is let through, as the file may
      // have gone since the stat above; there is then nothing to keep.
      if (u32 rc = keepBackup(target, backupName); rc && rc != plat::kErrFileNotFound) return rc;
    }
    plat::DurableReplace how;
    how.temp = newName;
    // The replacement takes over the old file's permission bits; a new file gets 0660.
    how.mode = exists ? st.st_mode & 0777 : 0660;
    how.owner = exists ? &st : nullptr;
    return plat::replaceFileDurably(target,
                                    std::string_view(static_cast<const char*>(buffer), size), how);
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

// Writes the content afresh into a copy and renames that over the original. The name then leads to
// a new inode, so other hard links keep the old one.
u32 aDefragmentFile(const char* name, const char* tempExt) {
  if (!name) return plat::kErrInvalidParameter;
  try {
    std::string copy;
    if (!withExtension(name, tempExt, copy)) return plat::kErrInvalidParameter;
    if (aExistArea(copy.c_str())) clearAttributes(copy.c_str());
    if (u32 rc = aCopyFile(name, copy.c_str(), false)) return rc;
    if (::rename(copy.c_str(), name) != 0) {
      u32 rc = errnoCode();
      ::unlink(copy.c_str());
      return rc;
    }
    // The copy flushed its own name; this flushes the rename that came after it.
    syncFolder(name);
    return kErrSuccess;
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

// Copies between the current positions of both descriptors and moves them on: 4500 bytes go as
// 2000, 2000 and 500. On an error the pieces already written stay in the target.
u32 aCopyPartOfFile(int target, int source, u32 size) {
  constexpr u32 kPiece = 2000;
  char buf[kPiece];
  while (size > 0) {
    u32 want = size < kPiece ? size : kPiece, got = 0;
    if (u32 rc = readFull(source, buf, want, got)) return rc;
    if (got < want) return plat::kErrReadFault;
    if (u32 rc = writeFull(target, buf, want)) return rc;
    size -= want;
  }
  return kErrSuccess;
}

// Changes the text in place and returns its length, which stays the same: "C:\a/b" becomes
// "C__a_b" and gives 6.
u32 aMangleFileName(char* text) {
  if (!text) return 0;
  u32 n = 0;
  for (; text[n]; ++n)
    if (text[n] == ':' || text[n] == '\\' || text[n] == '/') text[n] = '_';
  return n;
}

u32 aBackupFile(const char* name) {
  if (!name) return plat::kErrInvalidParameter;
  try {
    char type[32];
    qnscfgGetProfileString("Server", "BackupFileType", "ori", type, sizeof type);
    std::string backup;
    // "a.cfg" is backed up as "a.ori" under the default type; a name without an extension gets one
    // appended, so "a" also becomes "a.ori".
    if (!withExtension(name, type, backup)) backup = std::string(name) + "." + type;
    if (!aExistArea(name)) return plat::kErrFileNotFound;
    if (aExistArea(backup.c_str())) clearAttributes(backup.c_str());
    return aCopyFile(name, backup.c_str(), false);
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

u32 aWipeFile(const char* name, bool truncate) {
  if (!name) return plat::kErrInvalidParameter;
  if (u32 rc = clearAttributes(name)) return rc;
  Fd fd(::open(name, O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return errnoCode();
  u32 rc = qn::wipeOpenFile(fd.get(), truncate);
  u32 closed = fd.close();
  // The wipe's error comes first; a failed close is reported only when the wipe itself succeeded.
  return rc ? rc : closed;
}

namespace qn {

u32 wipeOpenFile(int fd, bool truncate) {
  // Does not wait for the lock: when it cannot be had at once, the file is left untouched. flock
  // is advisory and holds off only programs that take it too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return plat::kErrSharingViolation;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errnoCode();
  // Every byte, up to the size the file has now; then to the disk, or the wipe means nothing.
  u32 rc = kErrSuccess;
  static const char kZeros[65536] = {};
  off_t size = st.st_size;
  for (off_t pos = 0; pos < size && !rc;) {
    // A file of 70000 bytes takes 65536 and then 4464. pwrite leaves the descriptor's position
    // alone, and a short write just moves pos by what was written.
    size_t n = static_cast<size_t>(std::min<off_t>(size - pos, sizeof kZeros));
    ssize_t w = ::pwrite(fd, kZeros, n, pos);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) rc = errnoCode();
    if (w == 0) rc = plat::kErrWriteFault;
    if (w > 0) pos += w;
  }
  // Must come before the truncation, which would free the blocks before the zeros reach the disk.
  if (!rc && ::fsync(fd) != 0) rc = errnoCode();
  // Tried even after an earlier error, but the first error is the one returned.
  if (truncate && ::ftruncate(fd, 0) != 0 && !rc) rc = errnoCode();
  ::flock(fd, LOCK_UN);
  return rc;
}

// Doubles the backslashes before memberOffset and appends the rest unchanged. The name a\b\m with
// offset 3 becomes a\\b\m, where the single backslash marks the start of the member part. A name
// beginning with '*' is passed through as it is.
std::string objectNameText(std::string_view name, i32 memberOffset) {
  if (!name.empty() && name[0] == '*') return std::string(name);
  // A negative offset, or one at or past the end, means no member part, so the whole name is
  // treated as path.
  const size_t end = memberOffset >= 0 && static_cast<size_t>(memberOffset) < name.size()
                         ? static_cast<size_t>(memberOffset)
                         : name.size();
  std::string text;
  text.reserve(name.size() + 8);
  for (size_t i = 0; i < end; ++i) {
    if (name[i] == '\\') text += '\\';
    text += name[i];
  }
  text.append(name.substr(end));
  return text;
}

// Finds the first backslash that is not doubled, stepping over pairs two at a time. In a\\b\m it
// moves through 0, 1, 3 and stops at 4. A lone backslash at the end stops it too; without one the
// text's size is returned.
size_t memberPartInText(std::string_view text) {
  if (!text.empty() && text[0] == '*') return text.size();
  size_t i = 0;
  while (i < text.size() && (text[i] != '\\' || (i + 1 < text.size() && text[i + 1] == '\\')))
    i += text[i] == '\\' ? 2 : 1;
  return i;
}

// Reverses objectNameText: a\\b\m gives back the name a\b\m with memberOffset 3. The offset counts
// in the name after the pairs are reduced, not in the text.
ObjectName parseObjectNameText(std::string_view text) {
  ObjectName out;
  if (!text.empty() && text[0] == '*') {
    out.name = text;
    return out;
  }
  const size_t members = memberPartInText(text);
  out.name.reserve(text.size());
  for (size_t i = 0; i < members; ++i) {
    out.name += text[i];
    if (text[i] == '\\') ++i;  // a doubled backslash is one of the path
  }
  if (members < text.size()) {
    out.memberOffset = static_cast<i32>(out.name.size());
    out.name.append(text.substr(members));
  }
  return out;
}

}  // namespace qn

u32 aDeletePath(const char* folder) {
  if (!folder || !*folder) return plat::kErrInvalidParameter;
  try {
    DIR* d = ::opendir(folder);
    if (d) {
      // Names are collected first and deleted after the folder is closed, so it does not change
      // while it is being read.
      std::vector<std::string> files;
      while (dirent* e = ::readdir(d)) {
        std::string full = std::string(folder) + "/" + e->d_name;
        struct stat st {};
        // Subfolders are not entered, so a folder that has one fails at rmdir, after its files are
        // gone. lstat makes a link to a folder count as a file, so only the link is deleted.
        if (::lstat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) files.push_back(full);
      }
      ::closedir(d);
      for (auto& f : files) aDeleteFile(f.c_str(), true, false);
    }
    return ::rmdir(folder) == 0 ? kErrSuccess : errnoCode();
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

u32 aFindRealBaseFile(const char* path, u32* length) {
  // Set before the checks, so each failure leaves all bits set as the mark of no length.
  if (length) *length = ~0u;
  if (!path || !length) return plat::kErrInvalidParameter;
  try {
    const std::string_view text(path);
    const std::string file = qn::parseObjectNameText(text).path();
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
      return plat::kErrFileNotFound;
    *length = static_cast<u32>(qn::memberPartInText(text));
    return kErrSuccess;
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

u32 aInsertToIniFile(const char* file, const char* section, const char* line) {
  if (!file || !*file || !section || !*section || !line) return plat::kErrInvalidParameter;
  try {
    plat::FileReplaceLock lock;
    // Taken before the read and held until the replace, so that another writer using the same lock
    // cannot have its change lost in between.
    if (u32 rc = lock.acquire(file)) return rc;
    std::string text;
    if (u32 rc = lock.read(text)) return rc;
    // The search ignores ASCII case. Lowering keeps the length, so a position found in the lowered
    // copy is valid in text.
    std::string lower = plat::asciiLower(text), sec = plat::asciiLower(section);
    size_t at = lower.find(sec);
    if (at == std::string::npos) {
      text += "\r\n";
      at = text.size();
      // The section is added exactly as passed, so any brackets must be part of the argument.
      text += section;
    }
    size_t after = at + sec.size();
    if (after == text.size()) text += "\r\n";
    // Past the line end that follows the section text.
    if (text.compare(after, 2, "\r\n") == 0)
      after += 2;
    else if (after < text.size() && text[after] == '\n')
      after += 1;
    // No line end is added, so line must bring its own. Inserting "y=2\r\n" for "[a]" into
    // "[A]\r\nx=1" moves after from 3 to 5 and gives "[A]\r\ny=2\r\nx=1": the new line comes first
    // in its section.
    text.insert(after, line);
    return lock.replace(text);
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

// The copy routines here keep no state between calls, so there is nothing to release.
u32 ReleaseCopyRoutine() { return kErrSuccess; }
