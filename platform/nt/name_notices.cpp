/*
 * Turns the records of an FID-mode fanotify group into events that name a directory by its handle,
 * and such a handle back into a descriptor or a path. open() sets up the group, markFileSystem()
 * adds a mark and remembers a mount point under the file system's fsid, and read() parses what the
 * kernel queued. path() and openFile() start from that mount point, so an entry can be resolved
 * only while its fsid is in the map: after unmarkAll() or close(), earlier events lead nowhere.
 */
#include "platform/nt/name_notices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/nt/fanotify.h"
#include "platform/win/packet_socket.h"

namespace plat {

// Masks pass to and from the kernel unconverted, so a value that differs from the kernel's must
// stop the build.
static_assert(kNameMovedFrom == FAN_MOVED_FROM && kNameMovedTo == FAN_MOVED_TO &&
              kNameDeleted == FAN_DELETE && kNameRenamed == FAN_RENAME && kNameOnDir == FAN_ONDIR);

namespace {

constexpr size_t kNoticeReadBuffer = 64 * 1024;
// A record holds 4 bytes of type and length, 8 of fsid, a file_handle with its own 8-byte header,
// then the name.
constexpr size_t kInfoHeader = 4, kFsid = 8, kHandleHeader = 8;

u64 fsidOf(const u8* p) {
  u64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One info record (header already checked to lie inside the event): the directory and name.
bool parseEntry(const u8* p, size_t len, NamedEntry& e) {
  if (len < kInfoHeader + kFsid + kHandleHeader) return false;
  e.fsid = fsidOf(p + kInfoHeader);
  const u8* fh = p + kInfoHeader + kFsid;
  u32 bytes;
  std::memcpy(&bytes, fh, sizeof bytes);
  // A 12-byte handle puts the name at 4 + 8 + 8 + 12 = 32. The size comes from the record itself,
  // so it is checked against len before anything is copied.
  const size_t handleEnd = kInfoHeader + kFsid + kHandleHeader + size_t{bytes};
  if (bytes == 0 || bytes > MAX_HANDLE_SZ || handleEnd > len) return false;
  // The header is kept with the bytes because open_by_handle_at() takes the whole structure.
  e.handle.assign(fh, fh + kHandleHeader + bytes);
  const char* name = reinterpret_cast<const char*>(p + handleEnd);
  e.name.assign(name, strnlen(name, len - handleEnd));
  return true;
}

}  // namespace

bool parseNameEvents(std::span<const u8> bytes, std::vector<NameEvent>& out) {
  size_t at = 0;
  EventRecord r;
  bool malformed = false;
  while (nextEventRecord(bytes, at, r, malformed)) {
    NameEvent e;
    e.mask = r.event.mask;
    e.pid = r.event.pid;
    for (size_t info = r.info; r.end - info >= kInfoHeader;) {
      const u8* p = bytes.data() + info;
      const u8 type = p[0];
      u16 len;
      std::memcpy(&len, p + 2, sizeof len);
      // A length below the header could leave info standing still, and one past r.end would make
      // the unsigned r.end - info wrap around.
      if (len < kInfoHeader || len > r.end - info) return false;
      bool ok = true;
      // The old half of a rename fills entry just as a plain record does; types not named here are
      // stepped over by their length.
      if (type == FAN_EVENT_INFO_TYPE_DFID_NAME || type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME)
        ok = parseEntry(p, len, e.entry);
      else if (type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME)
        ok = parseEntry(p, len, e.to);
      if (!ok) return false;
      info += len;
    }
    out.push_back(std::move(e));
  }
  return !malformed;
}

NameNotices::~NameNotices() { close(); }

int NameNotices::open(NameFeatures& live) {
  close();
  live = {};
  fd_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME,
                        O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return errno;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    // Saved first, since close() makes calls that may change errno.
    const int e = errno;
    close();
    return e;
  }
  buffer_.resize(kNoticeReadBuffer);
  live.moves = true;
  // One rename event with both names: a mark for it is refused where the kernel lacks it.
  if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_ONLYDIR, FAN_RENAME, AT_FDCWD, "/") == 0) {
    live.renames = true;
    ::fanotify_mark(fd_, FAN_MARK_REMOVE | FAN_MARK_ONLYDIR, FAN_RENAME, AT_FDCWD, "/");
  }
  return 0;
}

void NameNotices::close() {
  mounts_.clear();
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  fd_ = wakeFd_ = -1;
}

int NameNotices::markFileSystem(const std::string& mountPoint, u64 mask) {
  if (fd_ < 0) return EBADF;
  if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask, AT_FDCWD,
                      mountPoint.c_str()) != 0)
    return errno;
  struct statfs st;
  u64 fsid;
  static_assert(sizeof st.f_fsid == sizeof fsid);
  if (::statfs(mountPoint.c_str(), &st) == 0) {
    // These are the same raw eight bytes fsidOf() takes from an event, so the keys match. emplace
    // keeps the first mount point when a file system is marked twice.
    std::memcpy(&fsid, &st.f_fsid, sizeof fsid);
    mounts_.emplace(fsid, mountPoint);
  }
  return 0;
}

void NameNotices::unmarkAll() {
  if (fd_ >= 0) ::fanotify_mark(fd_, FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, "/");
  mounts_.clear();
}

int NameNotices::read(std::vector<NameEvent>& out, int timeoutMs) {
  size_t got = 0;
  if (int e = readGroup(fd_, wakeFd_, buffer_, got, timeoutMs)) return e;
  // A malformed tail does not fail the read: the events ahead of it are already in out.
  parseNameEvents(std::span<const u8>(buffer_.data(), got), out);
  return 0;
}

void NameNotices::wake() {
  u64 one = 1;
  if (wakeFd_ >= 0) [[maybe_unused]]
    ssize_t r = ::write(wakeFd_, &one, sizeof one);
}

int NameNotices::openDirectory(const NamedEntry& e) {
  auto mount = mounts_.find(e.fsid);
  if (mount == mounts_.end() || e.handle.size() < kHandleHeader) return -1;
  // Opened for each event, never kept: a kept descriptor would make the file system busy.
  const int root = ::open(mount->second.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return -1;
  std::vector<u8> handle = e.handle;  // aligned copy for the call
  const int dir = ::open_by_handle_at(root, reinterpret_cast<file_handle*>(handle.data()),
                                      O_PATH | O_DIRECTORY | O_CLOEXEC);
  ::close(root);
  return dir;
}

int NameNotices::openFile(const NamedEntry& e) {
  // The name has to be one component inside the directory; a slash or ".." would lead out of it.
  if (e.name.empty() || e.name == "." || e.name == ".." || e.name.find('/') != std::string::npos)
    return -1;
  const int dir = openDirectory(e);
  if (dir < 0) return -1;
  // Never waiting on a pipe that took the name.
  const int fd = ::openat(dir, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(dir);
  return fd;
}

std::string NameNotices::path(const NamedEntry& e) {
  const int dir = openDirectory(e);
  if (dir < 0) return {};
  std::string folder = descriptorPath(dir);
  ::close(dir);
  if (folder.empty() || e.name.empty() || e.name == ".") return folder;
  // The root already ends in a slash: a name "a" in it gives "/a", not "//a".
  return folder == "/" ? "/" + e.name : folder + "/" + e.name;
}

}  // namespace plat
