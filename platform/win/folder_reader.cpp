/*
 * Opens folders and lists their entries for a walk through a tree. open and openAt differ in how
 * they get a descriptor; both pass it to adopt, which checks it, notes its device and kind of file
 * system, and puts it in place of the folder held before. next reads the listing and looks files
 * and folders up relative to that same descriptor, so renaming the folder during the walk does not
 * redirect the look-ups.
 */
#include "platform/win/folder_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>

#include "platform/win/win_error.h"

namespace plat {
namespace {

// File systems that show the kernel's state rather than stored files.
constexpr unsigned long kPseudoMagics[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0xcafe4a11,  // bpf
    0x6165676C,  // pstore
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x42494e4d,  // binfmt_misc
    0x19800202,  // mqueue
    0xde5e81e4,  // efivarfs
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x6e736673,  // nsfs
    0x0187,      // autofs
    0x454d444d,  // devmem
};

bool pseudoMagic(unsigned long magic) {
  for (unsigned long m : kPseudoMagics)
    if (magic == m) return true;
  return false;
}

// Packed the same way as FileIdentity::device, so a folder's device can be compared with an
// entry's: major 8, minor 1 gives 0x800000001.
u64 deviceOf(const struct statx& st) {
  return (static_cast<u64>(st.stx_dev_major) << 32) | st.stx_dev_minor;
}

}  // namespace

FolderReader::FolderReader(FolderReader&& other) noexcept
    : dir_(other.dir_), device_(other.device_), pseudo_(other.pseudo_) {
  other.dir_ = nullptr;
}

FolderReader& FolderReader::operator=(FolderReader&& other) noexcept {
  if (this != &other) {
    close();
    dir_ = other.dir_;
    device_ = other.device_;
    pseudo_ = other.pseudo_;
    other.dir_ = nullptr;
  }
  return *this;
}

void FolderReader::close() {
  if (dir_) ::closedir(dir_);
  dir_ = nullptr;
}

// Takes fd over: it is closed on failure, and on success it belongs to the directory stream, whose
// closedir closes it. A negative fd relies on errno still being that of the failed open.
u32 FolderReader::adopt(int fd) {
  if (fd < 0) return lastErrorFromErrno();
  struct statx st {};
  struct statfs fs {};
  // The empty path with AT_EMPTY_PATH asks about the descriptor itself, so no name is resolved a
  // second time.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &st) != 0 ||
      ::fstatfs(fd, &fs) != 0) {
    const u32 rc = lastErrorFromErrno();
    ::close(fd);
    return rc;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const u32 rc = lastErrorFromErrno();
    ::close(fd);
    return rc;
  }
  // The old folder is closed only after everything has succeeded, so a failure leaves it usable.
  // It also lets a reader pass itself as the parent in openAt.
  close();
  dir_ = dir;
  device_ = deviceOf(st);
  pseudo_ = pseudoMagic(static_cast<unsigned long>(fs.f_type));
  return 0;
}

u32 FolderReader::open(const std::string& path) {
  if (path.empty()) return kErrPathNotFound;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOTDIR) return kErrDirectory;
  return adopt(fd);
}

u32 FolderReader::openAt(const FolderReader& parent, std::string_view name) {
  // A slash is refused because O_NOFOLLOW guards only the last component; links in earlier ones
  // would be followed.
  if (!parent.dir_ || name.empty() || name.find('/') != std::string_view::npos)
    return kErrInvalidParameter;
  const std::string n(name);
  const int fd =
      ::openat(::dirfd(parent.dir_), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) return kErrDirectory;
  return adopt(fd);
}

bool FolderReader::next(FolderEntry& out) {
  if (!dir_) return false;
  for (;;) {
    // readdir returns null both at the end and on failure, but sets errno only on failure;
    // clearing it first keeps the two apart.
    errno = 0;
    const dirent* e = ::readdir(dir_);
    if (!e) return false;
    const char* n = e->d_name;
    // Only the exact names "." and ".." are skipped; ".git" or "..a" is listed.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    out.name = n;
    out.device = 0;
    // Links and special files return without a look-up, so out.data keeps whatever it held before.
    if (e->d_type == DT_LNK) {
      out.kind = EntryKind::Link;
      return true;
    }
    // Some file systems give no type in the listing; DT_UNKNOWN goes on to the look-up, which
    // settles it.
    if (e->d_type != DT_REG && e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) {
      out.kind = EntryKind::Other;
      return true;
    }
    FileIdentity id;
    if (findFileDataAt(::dirfd(dir_), n, out.data, /*followLinks=*/false, &id) != 0)
      continue;  // gone meanwhile
    out.device = id.device;
    // The kind comes from the look-up rather than d_type, since the name may have been replaced
    // after it was listed; a link can therefore still turn up here.
    out.kind = S_ISREG(id.mode)   ? EntryKind::File
               : S_ISDIR(id.mode) ? EntryKind::Folder
               : S_ISLNK(id.mode) ? EntryKind::Link
                                  : EntryKind::Other;
    return true;
  }
}

bool onPseudoFileSystem(const std::string& path) {
  struct statfs fs {};
  if (path.empty() || ::statfs(path.c_str(), &fs) != 0) return false;
  return pseudoMagic(static_cast<unsigned long>(fs.f_type));
}

}  // namespace plat
