#include "platform/win/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/win/win_error.h"

namespace plat {

std::string runtimeDirectory() {
  if (const char* dir = std::getenv("QUARN32_RUNTIME_DIR"); dir && *dir) return dir;
  if (geteuid() == 0) return "/run/quarn32";
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
    return std::string(xdg) + "/quarn32";
  return "/tmp/quarn32-" + std::to_string(geteuid());
}

namespace {

// Owned by this user or root and not writable by others.
bool ours(const struct stat& st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) && !(st.st_mode & S_IWOTH);
}

}  // namespace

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
  std::string dir = runtimeDirectory();
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    if (why) *why = "no runtime directory " + dir;
    return lastErrorFromErrno();
  }
  if (!S_ISDIR(st.st_mode)) {
    if (why) *why = "the runtime directory " + dir + " is not a directory";
    setLastError(kErrDirectory);
    return kErrDirectory;
  }
  if (!ours(st)) {
    if (why) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      *why = "the runtime directory " + dir + " (owner uid " + std::to_string(st.st_uid) +
             ", mode " + mode + ") is not ours: it must belong to uid " +
             std::to_string(geteuid()) + " or root and not be writable by others; not used";
    }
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
