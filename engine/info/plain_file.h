// A plain file as the file actions reach it: from the root one folder at a time and then the file
// itself, never following a link, so that a folder or file swapped for a link after the scan
// cannot lead an action anywhere else.
#pragma once
#include <sys/stat.h>

#include <string>

#include "core/path_no_links.h"
#include "engine/scan/scan_object.h"
#include "platform/win/file.h"

namespace qn::info {

struct PlainFile {
  std::string path;  // as opened
  plat::File folder;
  std::string name;
  plat::File file;  // open for reading
  struct stat st {};

  // 0, 87 for a path that is no absolute file name, 5 for a link anywhere on the way or anything
  // but a regular file, or the error.
  u32 open(const std::string& path);
  FileIdentity identity() const;
  // "Attributes normal", then the file again for writing; it must still be the same file.
  u32 openWritable(plat::File& out) const;
  // True while the name in its folder still leads to the open file.
  bool nameStillLeadsHere() const;
};

// The identity of the regular file at `path` now (reached as above); unknown when there is none.
FileIdentity currentIdentity(const std::string& path);

}  // namespace qn::info
