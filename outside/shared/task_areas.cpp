// Task areas given as paths: the scan job reads InclAreas as TAB-separated entries whose last
// character marks the walk ('+' with subfolders, '-' the folder's own files or a single file).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "outside/shared/qnshared.h"
#include "platform/win/win_error.h"

namespace {

constexpr size_t kMaxPropertyValue = 389;  // the server keeps values shorter than 390 bytes

}  // namespace

QN_API u32 ChangeTaskAreasUNC(u32 session, u32 task, const std::vector<std::string>& paths,
                              u32 flagsArea) {
  std::string areas;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(p, ec);
    areas += (areas.empty() ? "" : "\t") + p + (folder ? "+" : "-");
  }
  // A list the server cannot keep whole is refused rather than scanned in part.
  if (areas.size() > kMaxPropertyValue) return plat::kErrFilenameTooLong;
  char flags[16];
  std::snprintf(flags, sizeof flags, "%08X", flagsArea);
  if (u32 r = sclSetProperty(session, task, "FlagsArea", flags)) return r;
  return sclSetProperty(session, task, "InclAreas", areas.c_str());
}

QN_API u32 PathToUNC(char* path, u32 flags) {
  if (!path) return plat::kErrInvalidParameter;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return plat::win32FromErrno(ec.value());
  p = (flags & PATH_RESOLVE_LINKS) ? fs::weakly_canonical(p, ec) : p.lexically_normal();
  if (ec) return plat::win32FromErrno(ec.value());
  std::string s = p.string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.size() >= 260) return plat::kErrFilenameTooLong;
  std::memcpy(path, s.c_str(), s.size() + 1);
  return 0;
}
