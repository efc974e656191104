#include "platform/win/fs_identity.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace plat {
namespace {

constexpr u32 kNobody = 65534;

// Scopes active on this thread: at depth 0 the thread has the process's own identity.
thread_local int tDepth = 0;
// The thread holds an identity other than the process's.
thread_local bool tForeign = false;

std::mutex gProcessMutex;
std::vector<u32> gProcessGroups;

u32 currentFsUid() { return static_cast<u32>(::syscall(SYS_setfsuid, -1)); }
u32 currentFsGid() { return static_cast<u32>(::syscall(SYS_setfsgid, -1)); }

bool currentGroups(std::vector<u32>& out) {
  // getgroups is a plain system call: it reads the calling thread's list.
  const int n = ::getgroups(0, nullptr);
  if (n < 0) return false;
  std::vector<gid_t> list(static_cast<size_t>(n));
  const int got = n ? ::getgroups(n, list.data()) : 0;
  if (got < 0) return false;
  out.assign(list.begin(), list.begin() + got);
  return true;
}

// Sets this thread's identity; true when every part of it took.
bool apply(const FsIdentity& id) {
  std::vector<gid_t> groups(id.groups.begin(), id.groups.end());
  if (::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) != 0)
    return false;
  ::syscall(SYS_setfsgid, id.gid);
  ::syscall(SYS_setfsuid, id.uid);
  return currentFsUid() == id.uid && currentFsGid() == id.gid;
}

FsIdentity processIdentity() {
  FsIdentity id;
  id.uid = static_cast<u32>(::geteuid());
  id.gid = static_cast<u32>(::getegid());
  std::lock_guard lock(gProcessMutex);
  id.groups = gProcessGroups;
  return id;
}

}  // namespace

namespace {

std::optional<FsIdentity> identityOf(const passwd* found) {
  if (!found) return std::nullopt;
  FsIdentity id;
  id.uid = found->pw_uid;
  id.gid = found->pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) count = 0;
  }
  id.groups.assign(groups.begin(), groups.begin() + count);
  return id;
}

}  // namespace

std::optional<FsIdentity> accountFsIdentity(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0) return {};
  return identityOf(found);
}

std::optional<FsIdentity> accountFsIdentity(u32 uid) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0) return {};
  return identityOf(found);
}

bool mayRemoveName(u32 uid, const std::string& path) {
  if (uid == 0) return true;
  const size_t cut = path.find_last_of('/');
  if (cut == std::string::npos || cut + 1 == path.size()) return false;
  const std::string folder = cut == 0 ? "/" : path.substr(0, cut);
  const std::string name = path.substr(cut + 1);
  // Without the power to take the user's identity only the process's own user can be judged.
  if (!fsIdentityChangeable() && uid != static_cast<u32>(::geteuid())) return false;
  const std::optional<FsIdentity> id = accountFsIdentity(uid);
  if (!id) return false;
  FsIdentityScope as(*id);
  if (!as.ok()) return false;
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  // The kernel's own test for this identity (ACLs included); the raw call, since the C library's
  // fall-back when it is missing would judge by the process's effective user.
  struct stat folderStat, fileStat;
  const bool may =
      ::syscall(SYS_faccessat2, dir, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0 &&
      ::fstat(dir, &folderStat) == 0 &&
      ::fstatat(dir, name.c_str(), &fileStat, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!(folderStat.st_mode & S_ISVTX) || fileStat.st_uid == uid || folderStat.st_uid == uid);
  ::close(dir);
  return may;
}

bool fsIdentityChangeable() { return ::geteuid() == 0; }

bool fsIdentityForeign() { return tForeign; }

bool fsIdentityIsProcesses() {
  return tDepth == 0 && !tForeign && currentFsUid() == static_cast<u32>(::geteuid()) &&
         currentFsGid() == static_cast<u32>(::getegid());
}

FsIdentityScope::FsIdentityScope(const std::optional<FsIdentity>& identity) {
  // Nothing to do for the process's own identity on a thread that has it.
  if ((!identity && tDepth == 0) || !fsIdentityChangeable()) return;
  saved_.uid = currentFsUid();
  saved_.gid = currentFsGid();
  if (!currentGroups(saved_.groups)) {
    ok_ = false;
    return;
  }
  if (tDepth == 0) {
    // The thread is as the process made it: its groups are the process's.
    std::lock_guard lock(gProcessMutex);
    gProcessGroups = saved_.groups;
  }
  const FsIdentity own = processIdentity();
  const FsIdentity target = identity ? *identity : own;
  changed_ = true;
  ++tDepth;
  wasForeign_ = tForeign;
  tForeign = !(target == own);
  if (target == saved_) return;
  applied_ = true;
  if (!apply(target)) {
    tForeign = true;
    ok_ = false;
    FsIdentity none;
    none.uid = none.gid = kNobody;
    apply(none);
  }
}

FsIdentityScope::~FsIdentityScope() {
  if (!changed_) return;
  --tDepth;
  tForeign = wasForeign_;
  if (applied_ && !apply(saved_))
    std::abort();  // a thread left with another identity must not go on
}

}  // namespace plat
