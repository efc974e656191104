// File-system identity of the calling thread: the uid, gid and supplementary groups the kernel
// checks file access against. A server acting for a client takes the client's identity around each
// access, so that it reaches exactly what the client could reach itself.
//
// Linux keeps these per thread (fsuid, fsgid, group list); the raw system calls change only the
// calling thread, while the C library's setgroups/setresuid would change every thread. A
// privileged process (effective uid 0) loses its file capabilities (CAP_DAC_OVERRIDE ...) while
// the thread's fsuid is not 0 and gets them back with it.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace plat {

struct FsIdentity {
  u32 uid = 0xFFFFFFFFu;
  u32 gid = 0xFFFFFFFFu;
  std::vector<u32> groups;  // supplementary groups
  bool operator==(const FsIdentity&) const = default;
};

// The identity of a local account by name (its primary group and every group it belongs to).
std::optional<FsIdentity> accountFsIdentity(const std::string& name);
std::optional<FsIdentity> accountFsIdentity(u32 uid);

// True when the user could remove the path's last name himself: root, or with write and search on
// its folder as the kernel judges them for his account, and in a sticky folder as the owner of the
// file or the folder. Links on the folder's path are followed, as his own removal would.
bool mayRemoveName(u32 uid, const std::string& path);

// True when this process can take other identities (it runs as root).
bool fsIdentityChangeable();

// True while the calling thread holds an identity other than the process's own.
bool fsIdentityForeign();

// True when the calling thread is as the process made it: no scope is open on it and the kernel
// has the process's effective ids as its file-system ids.
bool fsIdentityIsProcesses();

// Takes an identity for the calling thread until destroyed, then gives back the one it found.
// std::nullopt asks for the process's own identity (also inside another scope). In a process that
// cannot change identities nothing changes and the scope is ok(): such a process reaches no more
// than its own account does. Scopes nest; destroy them on the thread that made them, in reverse
// order. Threads started inside a scope inherit the identity it set.
class FsIdentityScope {
 public:
  FsIdentityScope() = default;  // changes nothing
  explicit FsIdentityScope(const std::optional<FsIdentity>& identity);
  ~FsIdentityScope();
  FsIdentityScope(const FsIdentityScope&) = delete;
  FsIdentityScope& operator=(const FsIdentityScope&) = delete;

  // False when the identity could not be taken: the thread then acts as nobody at all would
  // (fsuid and fsgid 65534, no groups) rather than with the process's rights, and the caller
  // should refuse the access.
  bool ok() const { return ok_; }

 private:
  bool changed_ = false;  // the scope counts on this thread
  bool applied_ = false;  // the thread's identity was changed
  bool ok_ = true;
  bool wasForeign_ = false;
  FsIdentity saved_;
};

}  // namespace plat
