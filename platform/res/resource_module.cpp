/*
 * Maps shared objects into the process after checking who could have changed them. Both loaders go
 * through openTrusted, which hands back a descriptor of the checked file, and then load the module
 * by that descriptor's /proc name instead of by path. The descriptor stays with the loaded object
 * until its destructor has unloaded the module. A ResourceModule also opens the image its module
 * exports, and its text lookups read from that mapped image.
 */
#include "platform/res/resource_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/res/format_text.h"
#include "platform/res/trusted_library.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace plat {

namespace {

constexpr char kImageSymbol[] = "qnResourceImage";
constexpr char kImageSizeSymbol[] = "qnResourceImageSize";

// Mode 0644 can pass and 0664 cannot: a group or other write bit refuses the file whoever owns it.
// An empty owners list refuses everything.
bool trustedStat(const struct stat& st, const ModuleTrust& trust) {
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
  return std::find(trust.owners.begin(), trust.owners.end(), st.st_uid) != trust.owners.end();
}

// Owns one descriptor, with -1 for none. Early returns need no cleanup because the destructor
// closes whatever release has not handed on.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

ModuleTrust ModuleTrust::standard() {
  ModuleTrust t;
  t.owners = {0};
  if (::geteuid() != 0) t.owners.push_back(::geteuid());
  return t;
}

namespace {

// Opens path when it and its folder pass the trust rules. The folder is looked at through a
// descriptor that stays open, and the file is opened relative to it without following a link:
// what was checked is what gets mapped.
u32 openTrusted(const std::string& path, const ModuleTrust& trust, Fd& out) {
  if (path.empty()) return kErrFileNotFound;
  const std::filesystem::path p(path);
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0)
    return errno == ENOENT || errno == ENOTDIR ? kErrPathNotFound : win32FromErrno(errno);
  // O_NOFOLLOW covers only the file name and reports a link as ELOOP; links in the folder's path
  // are still followed by the open above.
  Fd file(::openat(dir.get(), p.filename().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) {
    if (errno == ELOOP) return kErrAccessDenied;
    return errno == ENOENT ? kErrFileNotFound : win32FromErrno(errno);
  }
  struct stat ds {
  }, fs{};
  if (::fstat(dir.get(), &ds) != 0 || ::fstat(file.get(), &fs) != 0) return win32FromErrno(errno);
  if (!S_ISREG(fs.st_mode)) return kErrAccessDenied;
  // Turning check off skips only the owner and mode tests; a link or a non-regular file has
  // already been refused.
  if (trust.check && (!trustedStat(ds, trust) || !trustedStat(fs, trust))) return kErrAccessDenied;
  out.reset(file.release());
  return 0;
}

}  // namespace

u32 TrustedLibrary::load(const std::string& path, const std::string& folder,
                         const ModuleTrust& trust, std::unique_ptr<TrustedLibrary>& out) {
  out.reset();
  std::error_code ec;
  // Links and dots are resolved before comparing, so a link in the folder that leads elsewhere is
  // judged by its target and refused. The file must sit directly in the folder: /a/b/x.so fails
  // for /a.
  const auto inFolder = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  if (ec) return kErrFileNotFound;
  const auto wanted = std::filesystem::weakly_canonical(std::filesystem::path(folder), ec);
  if (ec || inFolder.parent_path() != wanted) return kErrAccessDenied;
  Fd file(-1);
  if (u32 r = openTrusted(inFolder.string(), trust, file)) return r;
  auto lib = std::unique_ptr<TrustedLibrary>(new TrustedLibrary());
  lib->module_ = Module("/proc/self/fd/" + std::to_string(file.get()));
  if (!lib->module_.loaded()) return kErrBadExeFormat;
  lib->fd_ = file.release();
  out = std::move(lib);
  return 0;
}

TrustedLibrary::~TrustedLibrary() {
  module_.free();
  if (fd_ >= 0) ::close(fd_);
}

u32 ResourceModule::load(const std::string& path, const ModuleTrust& trust,
                         std::unique_ptr<ResourceModule>& out) {
  out.reset();
  Fd file(-1);
  if (u32 r = openTrusted(path, trust, file)) return r;

  auto m = std::unique_ptr<ResourceModule>(new ResourceModule());
  // The module object takes the descriptor before anything else can fail, so its destructor closes
  // it on the error returns below.
  m->fd_ = file.release();
  m->so_ = Module("/proc/self/fd/" + std::to_string(m->fd_));
  if (!m->so_.loaded()) return kErrResBadFormat;
  const auto* data = static_cast<const u8*>(m->so_.symbol(kImageSymbol));
  const auto* size = static_cast<const u64*>(m->so_.symbol(kImageSizeSymbol));
  if (!data || !size) return kErrResBadFormat;
  if (u32 r = m->image_.open(std::span<const u8>(data, static_cast<size_t>(*size)))) return r;
  m->path_ = path;
  out = std::move(m);
  return 0;
}

ResourceModule::~ResourceModule() {
  // Unload first, close second: the descriptor's number must stay taken while the module is
  // mapped. image_ points into the mapping and must not be read after this.
  so_.free();
  if (fd_ >= 0) ::close(fd_);
}

// Returns a copy, which outlives the module. A missing id and an empty text look the same here;
// hasString tells them apart.
std::string ResourceModule::string(u32 id) const {
  std::string_view t;
  return image_.string(id, t) ? std::string(t) : std::string();
}

bool ResourceModule::hasString(u32 id) const {
  std::string_view t;
  return image_.string(id, t);
}

int ResourceModule::loadString(u32 id, char* out, int size) const {
  if (!out || size <= 0) return 0;
  std::string_view t;
  // A missing id takes the same copy as an empty text, so out is still terminated.
  if (!image_.string(id, t)) t = {};
  return static_cast<int>(copyTruncated(out, static_cast<size_t>(size), t));
}

std::string ResourceModule::message(u32 id, std::span<const std::string_view> inserts) const {
  std::string_view t;
  if (!image_.message(id, t)) return {};
  return formatInsertions(t, inserts);
}

}  // namespace plat
