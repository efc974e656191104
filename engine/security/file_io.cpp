#include "engine/security/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/win/win_error.h"

namespace qn::security {
namespace {

u32 lastError() { return plat::win32FromErrno(errno); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

u32 readWholeFile(const std::string& path, std::vector<u8>& out) {
  out.clear();
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return lastError();
  u8 buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > (64u << 20)) return plat::kErrInvalidData;  // no users file is this large
  }
  return 0;
}

u32 replaceFileAtomically(const std::string& path, const std::vector<u8>& data,
                          const std::string& backupExtension) {
  namespace fs = std::filesystem;
  std::random_device rd;
  std::string tmp = path + ".tmp" + std::to_string(rd() % 1000000);
  u32 rc = 0;
  {
    Fd f;
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (f.fd < 0) return lastError();
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        rc = lastError();
        break;
      }
      done += size_t(n);
    }
    if (rc == 0 && ::fsync(f.fd) != 0) rc = lastError();
  }
  std::error_code ec;
  if (rc == 0 && !backupExtension.empty() && fs::exists(path, ec)) {
    fs::path backup = fs::path(path).replace_extension(backupExtension);
    fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ec);
    if (ec) rc = plat::win32FromErrno(ec.value());
  }
  if (rc == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) rc = lastError();
  if (rc != 0) {
    ::unlink(tmp.c_str());
    return rc;
  }
  // Make the rename itself durable.
  Fd dir;
  dir.fd = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd >= 0) ::fsync(dir.fd);
  return 0;
}

}  // namespace qn::security
