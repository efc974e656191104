// Reading folders for a walk that must not be led astray. A folder below another is opened through
// its parent's descriptor without following a symbolic link, so a name swapped for a link between
// the listing and the open is refused rather than followed; every entry is described as it is (a
// link is reported as a link, never followed). Each open folder tells its device, so a walk can
// stay on one mount, and whether it belongs to one of the kernel's pseudo file systems (proc,
// sysfs, cgroup, ...), which a walk keeps out of.
#pragma once
#include <dirent.h>

#include <string>
#include <string_view>

#include "platform/win/find_data.h"
#include "platform/win/types.h"

namespace plat {

enum class EntryKind : u8 { File, Folder, Link, Other };

struct FolderEntry {
  std::string_view name;  // valid until the next call of next() or close()
  EntryKind kind = EntryKind::Other;
  u64 device = 0;  // the entry's device (a mount point shows the mounted file system's)
  FindData data;   // the entry itself; filled for files and folders only
};

class FolderReader {
 public:
  FolderReader() = default;
  ~FolderReader() { close(); }
  FolderReader(FolderReader&& other) noexcept;
  FolderReader& operator=(FolderReader&& other) noexcept;
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // Opens the folder that `path` names (links within the path are followed as written). 0, or the
  // error: 2/3 when it does not exist, 267 when it is no folder, 5, 4 (no descriptor left) ...
  u32 open(const std::string& path);
  // Opens the entry `name` of the open folder `parent`; a link is refused (267), not followed.
  u32 openAt(const FolderReader& parent, std::string_view name);
  void close();

  bool isOpen() const { return dir_ != nullptr; }
  u64 device() const { return device_; }
  bool pseudoFileSystem() const { return pseudo_; }

  // The next entry other than "." and ".."; false at the end of the listing (or when it cannot be
  // read further). Entries that vanish between the listing and their look-up are passed over.
  bool next(FolderEntry& out);

 private:
  u32 adopt(int fd);

  DIR* dir_ = nullptr;
  u64 device_ = 0;
  bool pseudo_ = false;
};

// True when `path` lies on a pseudo file system of the kernel (proc, sysfs, devpts, cgroup,
// debugfs, ...); false otherwise and when it cannot be told.
bool onPseudoFileSystem(const std::string& path);

}  // namespace plat
