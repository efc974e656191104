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

}  // namespace

std::string pendingFileOpsName() {
  std::string rw = rwFolderName();
  if (rw.back() != '/') rw += '/';
  return rw + "PendingFileOps.dat";
}

u32 addPendingDelete(const std::string& list, const std::string& name) {
  return append(list, pendingFileOpRecord({'D', absolute(name), {}}));
}

u32 addPendingRename(const std::string& list, const std::string& target,
                     const std::string& source) {
  return append(list, pendingFileOpRecord({'R', absolute(target), absolute(source)}));
}

u32 addPendingMove(const std::string& list, const std::string& target, const std::string& source) {
  return append(list, pendingFileOpRecord({'M', absolute(target), absolute(source)}));
}

std::string pendingFileOpRecord(const PendingFileOp& op) {
  std::string r{op.kind, '\0'};
  r += op.target;
  r += '\0';
  if (op.kind != 'D') {
    r += op.source;
    r += '\0';
  }
  return r;
}

bool parsePendingFileOps(std::string_view text, std::vector<PendingFileOp>& ops) {
  std::vector<std::string_view> fields;
  for (size_t pos = 0; pos < text.size();) {
    size_t zero = text.find('\0', pos);
    if (zero == std::string_view::npos) break;  // a cut last record is dropped
    fields.push_back(text.substr(pos, zero - pos));
    pos = zero + 1;
  }
  for (size_t i = 0; i < fields.size();) {
    if (fields[i] == "D" && i + 1 < fields.size()) {
      ops.push_back({'D', std::string(fields[i + 1]), {}});
      i += 2;
    } else if ((fields[i] == "R" || fields[i] == "M") && i + 2 < fields.size()) {
      ops.push_back({fields[i][0], std::string(fields[i + 1]), std::string(fields[i + 2])});
      i += 3;
    } else {
      return false;
    }
  }
  return true;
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
  std::vector<PendingFileOp> ops;
  u32 first = parsePendingFileOps(text, ops) ? 0 : plat::kErrInvalidData;
  // The records before a damaged one are still carried out; the first failure is the result.
  u32 failed = 0;
  for (const PendingFileOp& op : ops) {
    u32 rc = 0;
    if (op.kind == 'D') {
      if (::unlink(op.target.c_str()) != 0 && errno != ENOENT) rc = plat::lastErrorFromErrno();
    } else {
      unsigned how = op.kind == 'M' ? RENAME_NOREPLACE : 0;
      if (::renameat2(AT_FDCWD, op.source.c_str(), AT_FDCWD, op.target.c_str(), how) != 0)
        rc = errno == EEXIST ? plat::kErrFileExists : plat::lastErrorFromErrno();
    }
    if (rc && !failed) failed = rc;
  }
  if (failed) first = failed;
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
