/*
 * Opens files and folders by walking an absolute path one part at a time, each relative to the
 * descriptor of the folder before it. openFileNoLinks splits off the last name, has
 * openFolderNoLinks reach the folder, and opens the name inside it.
 */
#include "core/path_no_links.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/win/win_error.h"

namespace qn {

bool splitPath(const std::string& path, std::string& folder, std::string& name) {
  if (path.empty() || path[0] != '/') return false;
  const size_t slash = path.rfind('/');
  // The root keeps its slash: "/a" gives "/" and "a", while "/dir/a" gives "/dir" and "a".
  folder = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
  // One name of the path: a backslash is a character like any other in it.
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos;
}

u32 openFolderNoLinks(const std::string& dir, plat::File& out) {
  plat::File at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.isOpen()) return plat::lastErrorFromErrno();
  size_t pos = 0;
  while (pos < dir.size()) {
    const size_t end = std::min(dir.find('/', pos), dir.size());
    const std::string part = dir.substr(pos, end - pos);
    pos = end + 1;
    // Skips the empty part before the leading slash and those between doubled slashes.
    if (part.empty() || part == ".") continue;
    if (part == "..") return plat::kErrInvalidParameter;
    // Only the last folder is opened for reading; those above it need no more than search.
    const int mode = pos >= dir.size() ? O_RDONLY : O_PATH;
    plat::File next(::openat(at.fd(), part.c_str(), mode | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // O_NOFOLLOW alone reports a link as ELOOP, but with O_DIRECTORY it can be ENOTDIR, so a plain
    // file in a folder's place also yields access denied.
    if (!next.isOpen())
      return errno == ELOOP || errno == ENOTDIR ? plat::kErrAccessDenied
                                                : plat::lastErrorFromErrno();
    at = std::move(next);
  }
  // The root has no parts to walk, so it is still open with O_PATH only and must be reopened for
  // reading.
  if (dir == "/") at = plat::File(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  out = std::move(at);
  return out.isOpen() ? 0 : plat::lastErrorFromErrno();
}

u32 openFileNoLinks(const std::string& path, int flags, plat::File& out) {
  std::string dir, name;
  if (!splitPath(path, dir, name)) return plat::kErrInvalidParameter;
  plat::File folder;
  if (u32 rc = openFolderNoLinks(dir, folder)) return rc;
  // O_NOFOLLOW guards only the last name; the folders above it were covered by the walk.
  out = plat::File(::openat(folder.fd(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (out.isOpen()) return 0;
  return errno == ELOOP ? plat::kErrAccessDenied : plat::lastErrorFromErrno();
}

}  // namespace qn
