/*
 * Reads files into byte vectors and decides whether a path lies in a folder by comparing canonical
 * paths.
 */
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

bool regularFileInside(const std::string& path, const std::string& folder) {
  namespace fs = std::filesystem;
  if (folder.empty() || path.empty()) return false;
  std::error_code ec;
  fs::path file = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(file, ec)) return false;
  fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  // With base /a/upd, /a/upd/x.dat gives "x.dat" and passes, while /a/other.dat gives
  // "../other.dat" and is refused.
  auto rel = file.lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

}  // namespace qn::security
