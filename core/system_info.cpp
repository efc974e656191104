/*
 * Answers questions about the system from the configuration record and expands path prefixes. The
 * yes/no tests each look at one bit of dwOSFlags; these and the other getters check
 * globalServerCfg at every call, so their answers follow the opening and closing of the record.
 * aExpandSymbolicPath tries its five prefixes first and treats a path without one as text with
 * environment references.
 */
#include "core/system_info.h"

#include <cstring>
#include <string>

#include "core/folders.h"
#include "core/temp_files.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace {

constexpr char kSystemFolder[] = "/usr/lib";
constexpr char kWindowsFolder[] = "/etc";

bool osBit(u32 bit) { return globalServerCfg && (globalServerCfg->dwOSFlags & bit) != 0; }

// Texts of the shared record are handed out as bounded per-thread copies, so a text that another
// process left without its zero never leads a caller past its field.
const char* boundedCopy(const char (&field)[32], char (&copy)[32]) {
  // strnlen stops at the field's end, so a field with all 32 bytes in use gives its first 31
  // characters.
  plat::copyTruncated(copy, sizeof(copy), std::string_view(field, strnlen(field, sizeof(field))));
  return copy;
}

}  // namespace

bool aIsOSAdmin() { return osBit(OsFlag::Admin); }
bool aIsWin4() { return osBit(OsFlag::Win4); }
bool aIsNTValidSP() { return osBit(OsFlag::NTValidSP); }
bool aIsOrx() { return osBit(OsFlag::Orx); }
bool aIsNT() { return osBit(OsFlag::NT); }
bool aIs95() { return osBit(OsFlag::Win95); }
bool aIs98() { return osBit(OsFlag::Win98); }
bool aIsNTServer() { return osBit(OsFlag::NTServer); }
bool aIs95OSR2() { return osBit(OsFlag::Win95OSR2); }
bool aIsNT2000() { return osBit(OsFlag::NT2000); }
bool aIs98SE() { return osBit(OsFlag::Win98SE); }
const char* aGetNetDomain() {
  // Each text getter has its own buffer, so a domain stays valid while the same thread fetches the
  // user name.
  thread_local char copy[32];
  return globalServerCfg ? boundedCopy(globalServerCfg->szNetDomain, copy) : "";
}
const char* aGetNetUser() {
  thread_local char copy[32];
  return globalServerCfg ? boundedCopy(globalServerCfg->szNetUser, copy) : "";
}
const char* aGetComputer() {
  thread_local char copy[32];
  return globalServerCfg ? boundedCopy(globalServerCfg->szComputer, copy) : "";
}
const WinTimeZoneInformation* aGetTimeZoneInfo() {
  // Unlike the texts this points into the mapped record itself, so it must not be used after
  // closeServerCfg.
  return globalServerCfg ? &globalServerCfg->tziLocal : nullptr;
}

u32 aExpandSymbolicPath(char* out, const char* path) {
  if (!out) return plat::kErrInvalidParameter;
  // Cleared before path is read, so out and path must not be the same buffer.
  out[0] = 0;
  if (!path) return plat::kErrInvalidParameter;
  // The order is tied to the case numbers below and the count to the loop's 5. The backslash
  // belongs to the prefix: "ro/x" does not match and goes to the environment expansion.
  static const char* const kPrefixes[] = {"ro\\", "rw\\", "sys\\", "win\\", "tmp\\"};
  for (int i = 0; i < 5; ++i) {
    size_t n = std::strlen(kPrefixes[i]);
    if (!plat::asciiIStartsWith(path, kPrefixes[i])) continue;
    std::string folder;
    switch (i) {
      case 0:
        folder = orxGetROFolder();
        break;
      case 1:
        folder = orxGetRWFolder();
        break;
      case 2:
        folder = kSystemFolder;
        break;
      case 3:
        folder = kWindowsFolder;
        break;
      default: {
        char temp[260] = {};
        if (u32 rc = aCreateTempPath(temp, true); rc != plat::kErrSuccess) return rc;
        folder = temp;
      }
    }
    std::string rest = path + n;
    for (char& c : rest)
      if (c == '\\') c = '/';
    std::string result = folder;
    // Adds a separator unless the folder ends in one: "sys\a\b.so" becomes "/usr/lib/a/b.so".
    if (!result.empty() && result.back() != '/' && result.back() != '\\') result += '/';
    result += rest;
    plat::copyTruncated(out, 260, result);
    return plat::kErrSuccess;
  }
  std::string expanded = qn::expandEnvironment(path, qn::processEnvironment);
  plat::copyTruncated(out, 260, expanded);
  return static_cast<u32>(expanded.size());
}
