#include "platform/win/runtime_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win/win_error.h"

namespace plat {

namespace {

// Owned by this user or root and not writable by others.
bool ours(const struct stat& st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) && !(st.st_mode & S_IWOTH);
}

// The directory the environment names, and the one used when that one is not ours:
// $XDG_RUNTIME_DIR/quarn32 (a folder only its user may enter); "" when there is none.
constexpr char kSystemDirectory[] = "/run/quarn32";

// The installed server's directory, for a user it admits: root's, writable by nobody else, and
// one this user may enter and write (through the server's group).
bool admittedToSystemDirectory() {
  struct stat st {};
  return ::lstat(kSystemDirectory, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         !(st.st_mode & S_IWOTH) && ::access(kSystemDirectory, W_OK | X_OK) == 0;
}

std::string primaryDirectory() {
  if (const char* dir = std::getenv("QUARN32_RUNTIME_DIR"); dir && *dir) return dir;
  if (geteuid() == 0 || admittedToSystemDirectory()) return kSystemDirectory;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
    return std::string(xdg) + "/quarn32";
  return "/tmp/quarn32-" + std::to_string(geteuid());
}

// Never /run/quarn32: a directory the environment named for a server of its own is not replaced by
// the installed server's, where a client would reach that other server, or start one with the
// environment's settings in its place. Without a private folder the named one is refused.
std::string fallbackDirectory() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/')
    return std::string(xdg) + "/quarn32";
  return "";
}

// Why the directory may not be used ("" when it may, or when it does not exist yet). The last
// component is looked at itself: a symbolic link is refused, never followed.
std::string refusal(const std::string& dir, int* err = nullptr) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (err) *err = errno;
    return errno == ENOENT
               ? ""
               : "cannot look at the runtime directory " + dir + ": " + std::strerror(errno);
  }
  if (S_ISLNK(st.st_mode)) return "the runtime directory " + dir + " is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "the runtime directory " + dir + " is not a directory";
  if (!ours(st)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "the runtime directory " + dir + " (owner uid " + std::to_string(st.st_uid) + ", mode " +
           mode + ") is not ours: it must belong to uid " + std::to_string(geteuid()) +
           " or root and not be writable by others";
  }
  return "";
}

struct Choice {
  std::string dir;
  std::string note;  // why the environment's directory was passed over
};

// Servers and clients choose alike, so they meet: the environment's directory unless it exists
// and is not ours, else the fallback.
Choice choose() {
  Choice c{primaryDirectory(), ""};
  std::string why = refusal(c.dir);
  if (why.empty()) return c;
  std::string other = fallbackDirectory();
  if (other.empty() || other == c.dir) return c;
  c.note = why + "; using " + other + " instead";
  c.dir = other;
  return c;
}

}  // namespace

std::string runtimeDirectory() { return choose().dir; }

std::string runtimeDirectoryNote() { return choose().note; }

u32 ensureRuntimeDirectory(std::string* why) {
  std::string dir = runtimeDirectory();
  // Create every missing level; only the last one is the suite's own.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), pos == dir.size() ? 0770 : 0755) != 0 && errno != EEXIST) {
      if (why) *why = "cannot create the runtime directory " + dir;
      return lastErrorFromErrno();
    }
  }
  return checkRuntimeDirectory(why);
}

u32 checkRuntimeDirectory(std::string* why) {
  const std::string dir = runtimeDirectory();
  int err = 0;
  std::string refused = refusal(dir, &err);
  if (refused.empty() && err != 0) {
    if (why) *why = "no runtime directory " + dir;
    errno = err;
    return lastErrorFromErrno();
  }
  if (!refused.empty()) {
    if (why) *why = refused + "; not used";
    setLastError(kErrAccessDenied);
    return kErrAccessDenied;
  }
  return kErrSuccess;
}

u32 checkRuntimeObject(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return lastErrorFromErrno();
  if (!ours(st)) {
    setLastError(kErrAccessDenied);
    return kErrAccessDenied;
  }
  return kErrSuccess;
}

int openOwnLockFile(const std::string& path, mode_t mode) {
  // Two starts may take the same name back at once: the one that finds it gone, or made anew by
  // the other, looks again rather than fail or run without a lock.
  for (int attempt = 0;; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        st.st_nlink == 1 && !(st.st_mode & ~mode & 077))
      return fd;
    if (fd < 0 && errno != EACCES && errno != ELOOP && errno != EISDIR) return -1;
    if (fd >= 0) ::close(fd);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT &&
        (errno != EISDIR || ::rmdir(path.c_str()) != 0)) {
      errno = EACCES;
      return -1;
    }
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST || attempt == 3) return fd;
  }
}

int lockOwnLockFile(const std::string& path, mode_t mode, int& fd,
                    const std::function<int(int)>& tryLock) {
  for (int attempt = 0;; ++attempt) {
    if (fd < 0 && (fd = openOwnLockFile(path, mode)) < 0) return errno;
    if (const int e = tryLock(fd); e != 0) return e;
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return 0;
    // Closing drops the lock on the old file; the one under the name is tried next.
    ::close(fd);
    fd = -1;
    if (attempt == 3) return (fd = openOwnLockFile(path, mode)) < 0 ? errno : EAGAIN;
  }
}

u32 shareRuntimeDirectory(const std::string& group, std::string* why) {
  const std::string dir = runtimeDirectory();
  gid_t gid = static_cast<gid_t>(-1);  // without a group named: the one it has
  if (!group.empty()) {
    std::vector<char> buf(16384);
    struct group g {};
    struct group* found = nullptr;
    if (::getgrnam_r(group.c_str(), &g, buf.data(), buf.size(), &found) != 0 || !found) {
      if (why)
        *why = "no group " + group + " for the local users; the runtime directory stays closed";
      setLastError(kErrFileNotFound);
      return kErrFileNotFound;
    }
    gid = found->gr_gid;
  }
  // Changed through a descriptor of the directory itself, never through a link put in its place.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = "cannot open the runtime directory " + dir;
    return lastErrorFromErrno();
  }
  struct stat st {};
  u32 rc = kErrSuccess;
  if (::fstat(fd, &st) != 0) {
    rc = lastErrorFromErrno();
  } else if (st.st_uid == geteuid()) {
    if (gid != static_cast<gid_t>(-1) && st.st_gid != gid &&
        ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
      rc = lastErrorFromErrno();
      if (why) *why = "cannot give the runtime directory " + dir + " to group " + group;
    } else if ((st.st_mode & 07777) != 03770 && ::fchmod(fd, 03770) != 0) {
      rc = lastErrorFromErrno();
      if (why) *why = "cannot make the runtime directory " + dir + " sticky";
    }
  }
  ::close(fd);
  return rc;
}

bool objectPath(std::string_view name, std::string& out) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  out = runtimeDirectory();
  out += '/';
  out += name;
  return true;
}

}  // namespace plat
