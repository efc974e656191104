#include "platform/win/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

u32 ensureRuntimeDirectory() {
  std::string dir = runtimeDirectory();
  // Create every missing level; only the last one is the suite's own.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), pos == dir.size() ? 0770 : 0755) != 0 && errno != EEXIST)
      return lastErrorFromErrno();
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return lastErrorFromErrno();
  if (!S_ISDIR(st.st_mode)) {
    setLastError(kErrDirectory);
    return kErrDirectory;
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
