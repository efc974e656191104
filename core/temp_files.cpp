/*
 * Finds the suite's temp folder, keeps it private to the account, and creates uniquely named files
 * in it or in a folder the caller names. aCreateTempPath works the folder's name out once and has
 * ensurePrivateFolder check it at each call. The two name functions go through createTempFile,
 * which asks aCreateTempPath for the folder when none is given. The exported functions turn
 * exceptions into an error code.
 */
#include "core/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/folders.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace qn {
namespace {

constexpr size_t kPathBuffer = 260;
constexpr char kFolderName[] = "_Quarn32.tm~";

// The name is fixed by the first successful call; later changes to TMP or TEMP have no effect in
// this process.
std::once_flag gTempOnce;
std::string gTempFolder;

}  // namespace

std::string rwFolderName() {
  const char* f = orxGetRWFolder();
  return f && *f ? f : ".";
}

// An empty variable counts as unset. TMP=/tmp gives "/tmp/_Quarn32.tm~"; dir.back() is valid
// because rwFolderName falls back to ".".
std::string tempFolderName() {
  const char* base = std::getenv("TMP");
  if (!base || !*base) base = std::getenv("TEMP");
  std::string dir = base && *base ? base : rwFolderName();
  if (dir.back() != '/') dir += '/';
  return dir + kFolderName;
}

u32 ensurePrivateFolder(const std::string& dir, bool create) {
  // The first pass may create the folder and the second checks it, whoever made it. If it has
  // vanished again by then, the result is access denied.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st {};
    // lstat does not follow a link, so a link at this name fails the directory test below.
    if (::lstat(dir.c_str(), &st) != 0) {
      if (errno != ENOENT) return plat::lastErrorFromErrno();
      if (!create) return plat::kErrPathNotFound;
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return plat::lastErrorFromErrno();
      continue;  // check what is there now
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return plat::kErrAccessDenied;
    // No group or other bits may be set: 0700 passes, while 0755 leaves 055 and is narrowed below,
    // even when create is false.
    if ((st.st_mode & 077) == 0) return plat::kErrSuccess;
    // Ours but open to others: close it, through a descriptor that cannot follow a link.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return plat::kErrAccessDenied;
    u32 rc = plat::kErrSuccess;
    // The descriptor must show the same inode and owner as the lstat, or the folder was exchanged
    // between the two calls.
    struct stat held {};
    if (::fstat(fd, &held) != 0 || held.st_ino != st.st_ino || held.st_uid != ::geteuid())
      rc = plat::kErrAccessDenied;
    else if (::fchmod(fd, 0700) != 0)
      rc = plat::lastErrorFromErrno();
    ::close(fd);
    return rc;
  }
  return plat::kErrAccessDenied;
}

// On success the caller owns fd and must close it; on failure fd is -1 and name is unchanged. A
// folder given by the caller is used as it is, without the private-folder check.
u32 createTempFile(std::string& name, const char* prefix, const char* folder, int& fd) {
  fd = -1;
  std::string dir;
  if (folder) {
    dir = folder;
  } else {
    char buf[kPathBuffer];
    if (u32 rc = aCreateTempPath(buf, true)) return rc;
    dir = buf;
  }
  if (dir.empty()) return plat::kErrPathNotFound;
  if (dir.back() != '/') dir += '/';
  // Cut before the slash test, so "report" becomes "rep" and a slash after the third character
  // does no harm.
  std::string p = prefix ? std::string(prefix).substr(0, 3) : std::string();
  if (p.find('/') != std::string::npos) return plat::kErrInvalidParameter;
  std::string tmpl = dir + p + "XXXXXX.tmp";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // The 4 is the length of ".tmp", which must stay behind the six X that are replaced in place.
  fd = ::mkostemps(buf.data(), 4, O_CLOEXEC);  // O_EXCL create, mode 0600
  if (fd < 0) return plat::lastErrorFromErrno();
  name.assign(buf.data());
  return plat::kErrSuccess;
}

}  // namespace qn

u32 aCreateTempPath(char* out, bool create) {
  if (!out) return plat::kErrInvalidParameter;
  try {
    std::call_once(qn::gTempOnce, [] { qn::gTempFolder = qn::tempFolderName(); });
    if (qn::gTempFolder.size() >= qn::kPathBuffer) {
      out[0] = '\0';
      return plat::kErrFilenameTooLong;
    }
    plat::copyTruncated(out, qn::kPathBuffer, qn::gTempFolder);
    u32 rc = qn::ensurePrivateFolder(qn::gTempFolder, create);
    // Without create the path stays in out even on an error, so callers must look at the result as
    // well.
    if (rc != 0 && create) out[0] = '\0';
    return rc;
  } catch (...) {
    out[0] = '\0';
    return plat::kErrNotEnoughMemory;
  }
}

// Leaves the empty file on disk, closed, so the name stays taken; removing it is up to the caller.
u32 aCreateTempNameEx(char* out, const char* prefix, const char* folder) {
  if (!out) return plat::kErrInvalidParameter;
  out[0] = '\0';
  try {
    std::string name;
    int fd = -1;
    u32 rc = qn::createTempFile(name, prefix, folder, fd);
    if (rc != 0) return rc;
    ::close(fd);
    // The name adds up to 14 characters to the folder (slash, 3, 6 and 4), so a folder of 245
    // still fits with 259.
    if (name.size() >= qn::kPathBuffer) {
      ::unlink(name.c_str());
      return plat::kErrFilenameTooLong;
    }
    plat::copyTruncated(out, qn::kPathBuffer, name);
    return plat::kErrSuccess;
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}

u32 aCreateTempName(char* out, const char* prefix) {
  return aCreateTempNameEx(out, prefix, nullptr);
}
