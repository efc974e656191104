#include "core/file_identity.h"

#include <sys/stat.h>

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
