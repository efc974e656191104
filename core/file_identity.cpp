/*
 * Takes a snapshot of a file's device, inode, size and change time, and turns it into text and
 * back. The descriptor and path forms both end in the one that takes a status, so their results
 * can be compared; a failed lookup gives a default value with known false.
 */
#include "core/file_identity.h"

#include <sys/stat.h>

#include <charconv>

FileIdentity fileIdentityOf(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return fileIdentityOf(st);
}

FileIdentity fileIdentityOf(const struct stat& st) {
  return {true,
          static_cast<u64>(st.st_dev),
          static_cast<u64>(st.st_ino),
          static_cast<u64>(st.st_size),
          static_cast<i64>(st.st_ctim.tv_sec),
          static_cast<i64>(st.st_ctim.tv_nsec)};
}

FileIdentity fileIdentityAt(const char* path) {
  struct stat st {};
  if (!path || ::stat(path, &st) != 0) return {};
  return fileIdentityOf(st);
}

std::string fileIdentityText(const FileIdentity& id) {
  return std::to_string(id.device) + ":" + std::to_string(id.inode) + ":" +
         std::to_string(id.size) + ":" + std::to_string(id.changeSeconds) + "." +
         std::to_string(id.changeNanoseconds);
}

bool parseFileIdentityText(std::string_view text, FileIdentity& id) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto number = [&](auto& value, char after) {
    auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc() || next == p) return false;
    p = next;
    if (after == '\0') return p == end;
    if (p == end || *p != after) return false;
    ++p;
    return true;
  };
  // Clearing first keeps known false on each failure, though fields parsed before the fault may
  // stay set.
  id = {};
  if (!number(id.device, ':') || !number(id.inode, ':') || !number(id.size, ':') ||
      !number(id.changeSeconds, '.') || !number(id.changeNanoseconds, '\0') ||
      id.changeNanoseconds < 0 || id.changeNanoseconds >= 1000000000)
    return false;
  id.known = true;
  // Writing the result out again rejects other spellings of the same numbers: "007" parses as 7
  // but would be written as "7".
  return fileIdentityText(id) == text;
}
