// Which file an object was when the server looked at it: an action decided then acts later only
// on the file that is still this one (not a link, a copy or a new file put in its place, nor the
// same file written since).
#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/win/types.h"

struct FileIdentity {
  bool known = false;
  u64 device = 0, inode = 0, size = 0;
  i64 changeSeconds = 0, changeNanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
};
// The identity of an open file; unknown when it cannot be read.
FileIdentity fileIdentityOf(int fd);
// The identity that a file's status gives.
FileIdentity fileIdentityOf(const struct stat& st);
// The identity of the file a name leads to now; unknown when there is none.
FileIdentity fileIdentityAt(const char* path);
// "<device>:<inode>:<size>:<seconds>.<nanoseconds>", as the lists of actions put off or under way
// keep it.
std::string fileIdentityText(const FileIdentity& id);
// Only the form fileIdentityText writes: a record reads back as the very bytes it was.
bool parseFileIdentityText(std::string_view text, FileIdentity& id);
