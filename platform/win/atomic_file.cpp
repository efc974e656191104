/*
 * Reads whole files and replaces them through a temporary file and a rename. FileReplaceLock takes
 * a flock on the target, and its replace() passes the locked file's owner and mode to
 * replaceFileDurably, which does the writing, flushing and renaming. replaceFileAtomic joins the
 * two; acquire() must succeed before read() or replace(). Errors travel as u32 codes, and after a
 * failure the remaining steps are skipped.
 */
#include "platform/win/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/win/same_file.h"
#include "platform/win/win_error.h"

namespace plat {
namespace {

u32 readAll(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastErrorFromErrno();
    }
    if (n == 0) return kErrSuccess;
    out.append(buf, static_cast<size_t>(n));
  }
}

u32 writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastErrorFromErrno();
    }
    if (n == 0) return kErrWriteFault;
    // write() may take only part of the data: if 4 of 10 bytes were written, the last 6 go round
    // again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return kErrSuccess;
}

// Gives "." for "a.txt", "/" for "/a.txt" and "/etc" for "/etc/a.txt".
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

u32 readToEnd(int fd, std::string& out) { return readAll(fd, out); }

// When the open or the fstat fails, out keeps its previous content.
u32 readWholeFile(const std::string& path, std::string& out, struct stat* st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lastErrorFromErrno();
  u32 rc = kErrSuccess;
  if (st && ::fstat(fd, st) != 0) rc = lastErrorFromErrno();
  if (rc == kErrSuccess) rc = readAll(fd, out);
  ::close(fd);
  return rc;
}

u32 readPrivateFile(const std::string& path, std::string& out, size_t maxBytes, struct stat* st) {
  out.clear();
  // Non-blocking, so that a fifo named here cannot hold the caller.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return lastErrorFromErrno();
  struct stat own {};
  u32 rc = kErrSuccess;
  // The checks use the open descriptor, so they apply to the very file that is read, even if the
  // name changes meanwhile.
  if (::fstat(fd, &own) != 0) {
    rc = lastErrorFromErrno();
  } else if (!S_ISREG(own.st_mode) || static_cast<u64>(own.st_size) > maxBytes) {
    rc = kErrInvalidData;
  } else if (own.st_uid != ::geteuid() || (own.st_mode & 077) != 0) {
    // 077 covers all group and other bits: mode 0600 passes, 0640 is refused.
    rc = kErrAccessDenied;
  } else {
    rc = readAll(fd, out);
    // Catches a file that grew after its size was checked.
    if (rc == kErrSuccess && out.size() > maxBytes) rc = kErrInvalidData;
  }
  ::close(fd);
  if (rc != kErrSuccess) std::fill(out.begin(), out.end(), '\0'), out.clear();
  if (st) *st = own;
  return rc;
}

FileReplaceLock::~FileReplaceLock() { release(); }

void FileReplaceLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the flock
  fd_ = -1;
}

u32 FileReplaceLock::acquire(const std::string& path, mode_t createMode) {
  // One object holds one lock: an earlier one is dropped first, even if this call then fails.
  release();
  path_ = path;
  // Suppose B waits on inode 1 while A renames inode 2 into place. When A lets go, B gets the lock
  // on inode 1, finds the name at inode 2, closes its descriptor and starts over.
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, createMode);
    if (fd < 0) return lastErrorFromErrno();
    int r;
    do {
      r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      u32 rc = lastErrorFromErrno();
      ::close(fd);
      return rc;
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && sameFile(held, named)) {
      fd_ = fd;
      return kErrSuccess;
    }
    ::close(fd);  // replaced (or removed) while we waited: lock the file now behind the name
  }
}

u32 FileReplaceLock::read(std::string& out, struct stat* st) const {
  if (fd_ < 0) return kErrInvalidHandle;
  if (st && ::fstat(fd_, st) != 0) return lastErrorFromErrno();
  // An earlier read() leaves the offset at the end, so without this a second one would return
  // nothing.
  if (::lseek(fd_, 0, SEEK_SET) < 0) return lastErrorFromErrno();
  return readAll(fd_, out);
}

u32 FileReplaceLock::replace(std::string_view content) {
  if (fd_ < 0) return kErrInvalidHandle;
  struct stat held {};
  if (::fstat(fd_, &held) != 0) return lastErrorFromErrno();
  // The new file keeps the old one's owner and mode, so a rewrite by root does not take a file
  // away from the account that owned it.
  DurableReplace how;
  how.mode = held.st_mode & 07777;
  how.owner = &held;
  // fd_ stays on the old inode, so a read() after this still gives the previous content.
  return replaceFileDurably(path_, content, how);
}

u32 replaceFileDurably(const std::string& path, const std::function<u32(int fd)>& write,
                       const DurableReplace& how) {
  const std::string folder = folderOf(path);
  std::string temp = how.temp;
  if (temp.empty()) {
    auto slash = path.rfind('/');
    temp = folder + "/." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".XXXXXX";
  }
  int fd;
  if (temp.size() >= 6 && temp.compare(temp.size() - 6, 6, "XXXXXX") == 0) {
    // mkostemp writes the chosen name back into temp, which the later rename and unlink rely on.
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
  } else {
    ::unlink(temp.c_str());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return lastErrorFromErrno();
  u32 rc = write(fd);
  if (rc == kErrSuccess && how.owner && ::geteuid() == 0 &&
      ::fchown(fd, how.owner->st_uid, how.owner->st_gid) != 0)
    rc = lastErrorFromErrno();
  // The mode comes after fchown, which can clear the setuid and setgid bits. Setting it explicitly
  // also makes it independent of the umask.
  if (rc == kErrSuccess && ::fchmod(fd, how.mode) != 0) rc = lastErrorFromErrno();
  // Must precede the rename: otherwise a crash could leave the target's name on a file whose data
  // never reached the disk.
  if (rc == kErrSuccess && ::fsync(fd) != 0) rc = lastErrorFromErrno();
  if (::close(fd) != 0 && rc == kErrSuccess) rc = lastErrorFromErrno();
  if (rc == kErrSuccess) {
    if (how.noReplace) {
      // link() never replaces: an existing target gives EEXIST.
      if (::link(temp.c_str(), path.c_str()) != 0)
        rc = errno == EEXIST ? kErrFileExists : lastErrorFromErrno();
      ::unlink(temp.c_str());
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
      rc = lastErrorFromErrno();
    }
  }
  if (rc != kErrSuccess) {
    ::unlink(temp.c_str());
    return rc;
  }
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return kErrSuccess;
}

u32 replaceFileDurably(const std::string& path, std::string_view content,
                       const DurableReplace& how) {
  return replaceFileDurably(
      path, [content](int fd) { return writeAll(fd, content); }, how);
}

u32 removeTempLeftovers(const std::string& folder, const std::string& prefix, u32 minAgeSeconds) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  u32 removed = 0;
  const time_t latest = ::time(nullptr) - static_cast<time_t>(minAgeSeconds);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // With the prefix ".a.txt." (7 characters) only names of 13 characters match, such as
    // ".a.txt.Ab12Cd".
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    std::string path = folder + "/" + std::string(name);
    struct stat st {};
    // lstat does not follow links, so a symbolic link is skipped as not regular. With
    // minAgeSeconds 60 at time 1000, latest is 940: a file stamped 940 goes, one stamped 941
    // stays. 0 turns the age test off.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (minAgeSeconds && st.st_mtime > latest))
      continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

u32 replaceFileAtomic(const std::string& path, std::string_view content, mode_t createMode) {
  FileReplaceLock lock;
  // A missing file is created here with createMode less the umask, and replace() then copies that
  // mode to the new content.
  u32 rc = lock.acquire(path, createMode);
  if (rc != kErrSuccess) return rc;
  return lock.replace(content);
}

u32 createDirectories(const std::string& dir, mode_t mode) {
  if (dir.empty()) return kErrPathNotFound;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? kErrSuccess : kErrAlreadyExists;
  std::string parent = folderOf(dir);
  // Climbs until a folder exists: for "/a/b/c" with only "/a" present, "/a/b" is made first, then
  // "/a/b/c".
  if (parent != dir && parent != "." && parent != "/") {
    u32 rc = createDirectories(parent, mode);
    if (rc != kErrSuccess) return rc;
  }
  // Another process may create the folder after the stat above, so EEXIST counts as success.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return lastErrorFromErrno();
  return kErrSuccess;
}

}  // namespace plat
