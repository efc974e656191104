#include "engine/security/file_io.h"

#include <filesystem>
#include <string_view>

#include "platform/win/atomic_file.h"
#include "platform/win/win_error.h"

namespace qn::security {

u32 readWholeFile(const std::string& path, std::vector<u8>& out) {
  std::string data;
  u32 rc = plat::readWholeFile(path, data);
  out.assign(data.begin(), data.end());
  std::fill(data.begin(), data.end(), '\0');
  return rc;
}

u32 replaceFileAtomically(const std::string& path, const std::vector<u8>& data,
                          const std::string& backupExtension) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!backupExtension.empty() && fs::exists(path, ec)) {
    fs::path backup = fs::path(path).replace_extension(backupExtension);
    fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ec);
    if (ec) return plat::win32FromErrno(ec.value());
  }
  return plat::replaceFileAtomic(
      path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0660);
}

bool regularFileInside(const std::string& path, const std::string& folder) {
  namespace fs = std::filesystem;
  if (folder.empty() || path.empty()) return false;
  std::error_code ec;
  fs::path file = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(file, ec)) return false;
  fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  auto rel = file.lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

}  // namespace qn::security
