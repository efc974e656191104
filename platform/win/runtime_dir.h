// The runtime directory that holds the suite's named kernel objects (mappings, events, endpoints,
// instance locks): $QUARN32_RUNTIME_DIR, else /run/quarn32 for root and for a user that may enter
// and write it (a member of the group the server admits), else $XDG_RUNTIME_DIR/quarn32 (else
// /tmp/quarn32-<uid>). When that directory exists but is not ours
// (a symbolic link, another user's, writable by others, no directory) the fallback is used
// instead: $XDG_RUNTIME_DIR/quarn32, never the installed server's /run/quarn32 (without that
// folder it is refused); servers and clients choose alike, and say so. Read from the environment
// at every call, so a test that sets the variable gets a namespace of its own.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace plat {

// The directory's path; nothing is created.
std::string runtimeDirectory();
// Why the environment's directory was passed over for the fallback; "" when it was not.
std::string runtimeDirectoryNote();

// Creates the directory when missing (mode 0770: the owner and the suite's group, nobody else),
// then checks it as checkRuntimeDirectory does. 0 or a Win32 error; why (optional) says what is
// wrong.
u32 ensureRuntimeDirectory(std::string* why = nullptr);

// The directory, and every object in it, is used only when it is ours: owned by this user or by
// root, not writable by others, and not a symbolic link (never followed). One that another user
// made in advance (in /tmp above all) is refused, never adopted. 0; 5 for a directory that is not
// ours; else the error of looking at it. why (optional) says what is wrong.
u32 checkRuntimeDirectory(std::string* why = nullptr);
// The same test on an open object of the directory.
u32 checkRuntimeObject(int fd);

// Opens `path`, a lock file of this account in the runtime directory, read and write, made with
// mode when missing. Whatever another member of the directory's group put under the name first (his
// file, a link, a folder) or may open beyond mode (a lock he holds on it keeps ours out) is no lock
// of ours and is never locked: it is removed where the directory lets this account (root, the
// directory's owner; a folder only when empty), and the file made anew. A descriptor; -1 with errno
// EACCES when such a name stays, or with the error.
int openOwnLockFile(const std::string& path, mode_t mode);

// Locks the lock file under `path` (opened as openOwnLockFile does while fd is -1); tryLock(fd)
// takes the lock and returns 0 or its errno. A lock counts only on the file still under the name
// once it is held: another start may have taken the name back and made it anew after this one
// opened it, and a lock on the file no longer under the name would let both run. The file under
// the name is then opened and locked instead. 0 with fd locked; the lock's errno with fd open; or
// the open's errno with fd -1.
int lockOwnLockFile(const std::string& path, mode_t mode, int& fd,
                    const std::function<int(int)>& tryLock);

// Lets the local users of a group reach the server (an empty name: the group the directory has):
// the directory, when this process owns it, gets that group and mode 03770, so the objects
// made in it take the group (set-group-id) and no member renames or removes an entry another
// made (sticky): not the server's endpoint, not another user's callback endpoint. 0, 2 for a
// group that does not exist (nothing changed), or the error.
u32 shareRuntimeDirectory(const std::string& group, std::string* why = nullptr);

// Path of a named object: the runtime directory and the name. Names may not contain '/' and may not
// be "." or ".."; false (and out untouched) for such a name.
bool objectPath(std::string_view name, std::string& out);

}  // namespace plat
