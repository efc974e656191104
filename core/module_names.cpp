/*
 * Joins folder and file names, reports module paths through caller-supplied buffers, and turns a
 * configured module name into a path in the program folder. That last step accepts a name only
 * after isBareFileName has ruled out separators and dot names.
 */
#include "core/module_names.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "core/folders.h"
#include "platform/win/module_path.h"
#include "platform/win/profile.h"
#include "platform/win/win_error.h"

namespace {
constexpr size_t kMaxPath = 260;
}

void aCreateFullName(char* out, const char* folder, const char* name) {
  if (!out) return;
  if (!name) name = "";
  if (!folder || !*folder) {
    // memmove, because out and name may be the same buffer.
    std::memmove(out, name, std::strlen(name) + 1);
    return;
  }
  // Built aside first: out may be the same buffer as folder or name.
  std::string full(folder);
  if (full.back() != '\\') full += '\\';
  full += name;
  std::memcpy(out, full.c_str(), full.size() + 1);
}

u32 aGetModuleName(const void* module, char* out) {
  if (!out) return plat::kErrInvalidParameter;
  out[0] = 0;
  // Linux paths have no short form: the path itself is the short name.
  std::string path = plat::modulePath(module);
  if (path.empty()) return 0;
  // The limit includes the closing zero: 259 characters fit, while a 300-character path returns
  // 301.
  if (path.size() + 1 > kMaxPath) return static_cast<u32>(path.size() + 1);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return ec ? plat::win32FromErrno(ec.value()) : plat::kErrFileNotFound;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}

char aGetBootDrive() { return 'C'; }

namespace qn {

bool isBareFileName(std::string_view name) {
  // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string programFolderModule(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  name = plat::profileValueUnquoted(name);
  // Checked after unquoting, on the very text that is joined. An absolute name would otherwise
  // replace the folder, since path's / operator drops its left side then.
  if (!isBareFileName(name)) return {};
  return (std::filesystem::path(orxGetROFolder()) / name).string();
}

}  // namespace qn
