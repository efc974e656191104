// What the programs share about infected objects: virus descriptions and move targets.
#include <sys/stat.h>

#include "client/sync/client_text.h"
#include "core/folders.h"
#include "outside/shared/qnshared.h"

namespace {

// Texts of the language module.
constexpr u32 kInfectsExecutables = 6224;
constexpr u32 kInfectsDocuments = 6225;
constexpr u32 kInfectsExecutablesAndSystem = 6226;
constexpr u32 kInfectsSystem = 6227;
constexpr u32 kResident = 6228;
constexpr u32 kInTheWild = 6229;
constexpr u32 kDangerous = 6230;

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Builds one line per trait from the two low bytes. For 0x0205 the low byte 0x05 gives executables
// and resident, and the second byte 0x02 gives in the wild: three lines, with in the wild last.
QN_API std::string CreateVirusDescription(u32 attributes) {
  const u32 a = attributes & 0xFF, b = (attributes >> 8) & 0xFF;
  const bool executables = a & 0x03, system = a & 0x18;
  std::vector<u32> ids;
  if (executables && system)
    ids.push_back(kInfectsExecutablesAndSystem);
  else if (executables)
    ids.push_back(kInfectsExecutables);
  else if (system)
    ids.push_back(kInfectsSystem);
  if (b & 0x08) ids.push_back(kInfectsDocuments);
  if (a & 0x04) ids.push_back(kResident);
  if (b & 0x02) ids.push_back(kInTheWild);
  if (a & 0x20) ids.push_back(kDangerous);
  std::string out;
  for (u32 id : ids) {
    if (!out.empty()) out += '\n';
    out += qn::languageString(id);
  }
  return out;
}

// Only works out a path; it neither creates the folder nor reserves the name.
QN_API std::string CreateMoveName(const std::string& object, const std::string& folder, u32 flags) {
  std::string dir = folder;
  if (dir.empty()) {
    dir = orxGetRWFolder();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    dir += "Quarantine";
  }
  if (dir.back() != '/') dir += '/';
  // Both separators count, so "C:\docs\a.doc" gives "a.doc".
  const size_t cut = object.find_last_of("/\\");
  std::string name = cut == std::string::npos ? object : object.substr(cut + 1);
  // "." and ".." would name a folder instead of a file in it.
  if (name.empty() || name == "." || name == "..") name = "object";
  std::string target = dir + name;
  if (flags & MOVE_NAME_UNIQUE) {
    // If "a.doc" and "a.doc.1" exist, the result is "a.doc.2".
    for (int n = 1; n < 1000 && exists(target); ++n) target = dir + name + "." + std::to_string(n);
  }
  return target;
}
