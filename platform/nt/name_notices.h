// Renames, moves and deletes as the kernel reports them after the fact, through a notification
// group that names files by identity and name (fanotify's FID mode). No fanotify mode holds such
// an operation for a verdict; this only tells what happened. What the running kernel offers is
// probed when the group is set up.
#pragma once
#include <sys/types.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace plat {

// Event kinds (the kernel's values).
inline constexpr u64 kNameMovedFrom = 0x40;
inline constexpr u64 kNameMovedTo = 0x80;
inline constexpr u64 kNameDeleted = 0x200;
inline constexpr u64 kNameRenamed = 0x10000000;  // one event with both names
inline constexpr u64 kNameOnDir = 0x40000000;

// A directory (by its file system and handle) and a name in it.
struct NamedEntry {
  u64 fsid = 0;
  std::vector<u8> handle;  // struct file_handle: size, type, bytes
  std::string name;
  bool present() const { return !handle.empty(); }
};

struct NameEvent {
  u64 mask = 0;
  pid_t pid = 0;
  NamedEntry entry;  // the name that went (or, for a move in, came)
  NamedEntry to;     // a rename's new name
};

// Reads the events of one read() of an FID-mode group; malformed records end the walk. False
// when something was malformed.
bool parseNameEvents(std::span<const u8> bytes, std::vector<NameEvent>& out);

// What the running kernel reports.
struct NameFeatures {
  bool renames = false;  // one event with both names (kNameRenamed)
  bool moves = false;    // moves out and in, and deletes
};

class NameNotices {
 public:
  NameNotices() = default;
  ~NameNotices();
  NameNotices(const NameNotices&) = delete;
  NameNotices& operator=(const NameNotices&) = delete;

  // Sets up the group and probes the kernel; 0 or the errno (features then all false).
  int open(NameFeatures& live);
  void close();
  bool isOpen() const { return fd_ >= 0; }

  // Watches the whole file system of mountPoint for mask. 0 or the errno.
  int markFileSystem(const std::string& mountPoint, u64 mask);
  // Drops every file-system mark.
  void unmarkAll();

  // Waits up to timeoutMs (-1 none) for events or wake(). 0 or the errno of a failed read.
  int read(std::vector<NameEvent>& out, int timeoutMs);
  void wake();
  // The entry's full path (its directory found again through the kernel), or empty.
  std::string path(const NamedEntry& e);
  // The entry's file opened for reading through its directory's handle, never through a link:
  // the file the name leads to in that very directory, wherever the directory was moved or
  // whatever link took one of its path's names since. -1 when there is none.
  int openFile(const NamedEntry& e);

 private:
  // The entry's directory by its handle (O_PATH), or -1.
  int openDirectory(const NamedEntry& e);
  int fd_ = -1;
  int wakeFd_ = -1;
  std::vector<u8> buffer_;
  std::map<u64, std::string> mounts_;  // a mount point per marked file system, by fsid
};

}  // namespace plat
