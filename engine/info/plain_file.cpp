/*
 * Reaches a regular file by walking to its folder without following links, then opens the last
 * name relative to that folder's descriptor. open() must succeed first, since the other methods
 * work from what it leaves in the struct. Later looks at the name are compared with the `st` taken
 * then.
 */
#include "engine/info/plain_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/same_file.h"
#include "platform/win/win_error.h"

namespace qn::info {
namespace {

u32 plainErrnoCode() { return plat::lastErrorFromErrno(); }

}  // namespace

u32 PlainFile::open(const std::string& path) {
  std::string dir;
  if (!splitPath(path, dir, name)) return plat::kErrInvalidParameter;
  this->path = path;
  if (u32 rc = openFolderNoLinks(dir, folder)) return rc;
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer, before the S_ISREG test can
  // refuse it.
  file = plat::File(
      ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.isOpen()) return errno == ELOOP ? plat::kErrAccessDenied : plainErrnoCode();
  if (::fstat(file.fd(), &st) != 0) return plainErrnoCode();
  // Links, folders, devices and pipes are never acted on.
  if (!S_ISREG(st.st_mode)) return plat::kErrAccessDenied;
  return 0;
}

FileIdentity PlainFile::identity() const { return fileIdentityOf(file.fd()); }

u32 PlainFile::openWritable(plat::File& out) const {
  // The mode is changed through the open descriptor, not the name: 0444 becomes 0644.
  if (!(st.st_mode & S_IWUSR) && st.st_uid == ::geteuid() &&
      ::fchmod(file.fd(), (st.st_mode & 07777) | S_IWUSR) != 0)
    return plainErrnoCode();
  // Opening for writing goes by name again, hence the comparison with `st` below.
  out =
      plat::File(::openat(folder.fd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!out.isOpen()) return errno == ELOOP ? plat::kErrAccessDenied : plainErrnoCode();
  struct stat now {};
  if (::fstat(out.fd(), &now) != 0) return plainErrnoCode();
  return plat::sameFile(now, st) ? 0 : plat::kErrAccessDenied;
}

bool PlainFile::nameStillLeadsHere() const {
  struct stat now {};
  return ::fstatat(folder.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         plat::sameFile(now, st);
}

FileIdentity currentIdentity(const std::string& path) {
  PlainFile f;
  return f.open(path) == 0 ? f.identity() : FileIdentity{};
}

}  // namespace qn::info
