// Whether a name still leads to a file already open: the check that keeps an action on a name from
// falling on another file put there since.
#pragma once
#include <sys/stat.h>

namespace plat {

// Two status records of one file: the same device and inode.
inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name`, relative to the open folder `folder` (or AT_FDCWD for a path), leads now to the
// file open as `fd`. A link as the name's last step leads to no file: a name swapped for a link
// to the open file is not taken for that file's own name.
bool nameLeadsTo(int folder, const char* name, int fd);

}  // namespace plat
