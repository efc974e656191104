#include "core/pending_file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/files.h"
#include "core/temp_files.h"
#include "platform/win/atomic_file.h"
#include "platform/win/win_error.h"

namespace qn {
namespace {

std::string absolute(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  std::vector<char> cwd(4096);
  if (!::getcwd(cwd.data(), cwd.size())) return name;
  return std::string(cwd.data()) + "/" + name;
}

u32 append(const std::string& list, const std::string& record) {
  plat::FileReplaceLock lock;
  if (u32 rc = lock.acquire(list, 0600)) return rc;
  std::string text;
  if (u32 rc = lock.read(text)) return rc;
  return lock.replace(text + record);
}

std::string field(const std::string& s) { return s + '\0'; }

}  // namespace

std::string pendingFileOpsName() {
  std::string rw = rwFolderName();
  if (rw.back() != '/') rw += '/';
  return rw + "PendingFileOps.dat";
}

u32 addPendingDelete(const std::string& list, const std::string& name) {
  return append(list, field("D") + field(absolute(name)));
}

u32 addPendingRename(const std::string& list, const std::string& target,
                     const std::string& source) {
  return append(list, field("R") + field(absolute(target)) + field(absolute(source)));
}

u32 addPendingMove(const std::string& list, const std::string& target, const std::string& source) {
  return append(list, field("M") + field(absolute(target)) + field(absolute(source)));
}

u32 runPendingFileOps(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return errno == ENOENT ? 0 : plat::lastErrorFromErrno();
  plat::FileReplaceLock lock;
  if (u32 rc = lock.acquire(name, 0600)) return rc;
  std::string text;
  if (u32 rc = lock.read(text, &st)) return rc;
  // Whoever may write the list decides what this process deletes: only a list of our own (or
  // root's) that nobody else may write is carried out.
  if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & 022))
    return plat::kErrAccessDenied;
  std::vector<std::string> fields;
  for (size_t pos = 0; pos < text.size();) {
    size_t zero = text.find('\0', pos);
    if (zero == std::string::npos) break;  // a cut last record is dropped
    fields.push_back(text.substr(pos, zero - pos));
    pos = zero + 1;
  }
  u32 first = 0;
  for (size_t i = 0; i < fields.size();) {
    u32 rc = 0;
    if (fields[i] == "D" && i + 1 < fields.size()) {
      if (::unlink(fields[i + 1].c_str()) != 0 && errno != ENOENT) rc = plat::lastErrorFromErrno();
      i += 2;
    } else if ((fields[i] == "R" || fields[i] == "M") && i + 2 < fields.size()) {
      unsigned how = fields[i] == "M" ? RENAME_NOREPLACE : 0;
      if (::renameat2(AT_FDCWD, fields[i + 2].c_str(), AT_FDCWD, fields[i + 1].c_str(), how) != 0)
        rc = errno == EEXIST ? plat::kErrFileExists : plat::lastErrorFromErrno();
      i += 3;
    } else {
      rc = plat::kErrInvalidData;
      i = fields.size();
    }
    if (rc && !first) first = rc;
  }
  u32 rc = lock.replace("");
  return first ? first : rc;
}

}  // namespace qn

u32 aRunPendingFileOperations() {
  try {
    return qn::runPendingFileOps(qn::pendingFileOpsName());
  } catch (...) {
    return plat::kErrNotEnoughMemory;
  }
}
