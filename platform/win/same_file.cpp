/*
 * Compares status taken through an open descriptor with status taken through a name.
 */
#include "platform/win/same_file.h"

#include <fcntl.h>

namespace plat {

bool nameLeadsTo(int folder, const char* name, int fd) {
  struct stat byName {
  }, byFd{};
  // Null or empty names and failed lookups give false, like a mismatch.
  return fd >= 0 && name && *name && ::fstat(fd, &byFd) == 0 &&
         ::fstatat(folder, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(byName, byFd);
}

}  // namespace plat
