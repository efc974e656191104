// Small text functions shared by the user interfaces: display names of objects, paths fitted to a
// width, the operating-system text of a server, the folder for moved files and the special tasks.
#include "client/sync/client_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "core/files.h"
#include "core/system_facts.h"
#include "core/system_info.h"
#include "core/temp_files.h"
#include "platform/res/format_text.h"
#include "platform/win/atomic_file.h"
#include "platform/win/os_release.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"

namespace {

constexpr size_t kNameSize = 260;

constexpr u32 kMapiMailbox = 6017;         // "%s user mailbox"
constexpr u32 kExchangePublic = 15000;     // "Exchange: Public folders"
constexpr u32 kExchangeMailboxes = 15001;  // "Exchange: Mail boxes"
constexpr u32 kExchangeNamed = 15002;      // "Exchange: %s"
constexpr u32 kMasterBootRecord = 8373;    // "Master Boot Record %s"
constexpr u32 kBootRecord = 8374;          // "Disc %c: Boot Record"
constexpr u32 kSystemMemory = 8375;        // "System Memory (1st MB)"
constexpr u32 kPhysicalMemory = 8376;      // "Physical memory (%u MB)"
constexpr u32 kWindowsNt = 8360;
constexpr u32 kWindows95 = 8361;
constexpr u32 kWindows98 = 8362;
constexpr u32 kWindows98Se = 8364;
constexpr u32 kWindows2000 = 8365;
constexpr u32 kDefaultVirusMessage = 24;  // "File %1 is infected by virus %2."

std::string text(u32 id, std::initializer_list<plat::FormatArg> args) {
  return plat::formatText(qn::languageString(id), args);
}

// The display form of an object part that begins with '*'; the part itself when it is no
// special object.
std::string specialObject(std::string_view obj) {
  if (obj == "*MEM") {
    if (!aIsNT()) return qn::languageString(kSystemMemory);
    const u64 mb = qn::hostSystemFacts().totalMemory() >> 20;
    return text(kPhysicalMemory, {static_cast<u32>(mb)});
  }
  if (obj.size() > 4 && obj.substr(0, 4) == "*MBR") return text(kMasterBootRecord, {obj.substr(4)});
  if (obj.size() > 5 && obj.substr(0, 5) == "*BOOT") {
    return text(kBootRecord, {plat::asciiUpper(obj[5])});
  }
  if (obj.size() > 6 && plat::asciiIStartsWith(obj, "*MAPI")) {
    std::string_view rest = obj.substr(6);  // after the one separator character
    size_t bs = rest.find('\\');
    std::string out = text(kMapiMailbox, {rest.substr(0, bs)});
    if (bs != std::string_view::npos) out += std::string("\\") + std::string(rest.substr(bs + 1));
    return out;
  }
  return std::string(obj);
}

// Drops every "\??" with the text up to and including the next "??"; a "\??" without a later
// "??" ends the name. Then one trailing backslash goes.
void dropMemberMarks(std::string& s) {
  size_t p;
  while ((p = s.find("\\??")) != std::string::npos) {
    size_t q = s.find("??", p + 3);
    if (q == std::string::npos) {
      s.resize(p);
    } else {
      s.erase(p, q + 2 - p);
    }
  }
  if (!s.empty() && s.back() == '\\') s.pop_back();
}

int utf8Length(const char* t, size_t n) {
  int count = 0;
  for (size_t i = 0; i < n; ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) ++count;
  }
  return count;
}

int measure(const SclTextMeasure* m, const std::string& t) {
  if (m && m->extent) return m->extent(m->context, t.data(), t.size());
  return utf8Length(t.data(), t.size());
}

// Moved files go into a folder of the user's own: a file moved there keeps its mode, so a shared
// folder such as /tmp would open a private file to every user (and lose it at the next boot).
// $XDG_DATA_HOME/quarn32/moved, else ~/.local/share/quarn32/moved, mode 0700, made when first
// asked for; empty when there is no home or the folder cannot be made private.
std::string privateMoveFolder() {
  std::string base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    return {};
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  base += "/quarn32";
  if (plat::createDirectories(base, 0700) != 0) return {};
  const std::string folder = base + "/moved";
  if (qn::ensurePrivateFolder(folder, true) != 0) return {};
  return folder + '/';
}

}  // namespace

namespace qn {

std::string friendFileName(std::string_view in, const char* computer) {
  std::string name(in);
  if (plat::asciiIStartsWith(name, "*EXCH")) {
    size_t four = name.find("\\\\\\\\");
    if (four != std::string::npos) {
      name = name.substr(four + 2);
    } else if (name.size() >= 9 && name.compare(6, 3, "+--") == 0) {
      name = languageString(kExchangePublic);
    } else if (name.size() >= 9 && name.compare(6, 3, "-+-") == 0) {
      name = languageString(kExchangeMailboxes);
    } else {
      name = text(kExchangeNamed, {name.size() > 10 ? std::string_view(name).substr(10) : ""});
    }
    dropMemberMarks(name);
    return name;
  }
  if (computer && *computer) {
    if (name.rfind("\\\\", 0) != 0 || name.rfind("\\\\.\\", 0) == 0) {
      name = std::string("\\\\") + computer + "\\" + name;
    } else {
      size_t bs = name.find('\\', 2);
      const char* self = aGetComputer();
      if (bs != std::string::npos && self &&
          plat::asciiIEquals(std::string_view(name).substr(2, bs - 2), self)) {
        name = name.substr(bs + 1);
      }
    }
  }
  // The object part: after the server name of a "\\server\..." name, else all of it.
  size_t objStart = 0;
  if (!name.empty() && name[0] == '\\') {
    size_t server = name.rfind("\\\\", 0) == 0 ? 2 : 1;
    size_t bs = name.find('\\', server);
    objStart = bs == std::string::npos ? name.size() : bs + 1;
  }
  if (objStart < name.size() && name[objStart] == '*') {
    name = name.substr(0, objStart) + specialObject(std::string_view(name).substr(objStart));
  } else if (name.rfind("\\\\.\\", 0) == 0) {
    name.erase(0, 4);
  }
  if (objStart < name.size() && name[objStart] == '/') {
    // A Linux path shows its members as a path goes on: "/srv/a.zip/dir/x.com". In the text the
    // file's own backslashes are doubled and the first single one begins the members; shown so,
    // "\\" is always a backslash of a name and "/" never one.
    const size_t members = objStart + qn::memberPartInText(std::string_view(name).substr(objStart));
    std::string rest = name.substr(members);
    name.resize(members);
    dropMemberMarks(rest);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return name + rest;
  }
  dropMemberMarks(name);
  return name;
}

std::string linuxOsText(std::string_view prettyName, std::string_view sysname,
                        std::string_view release) {
  std::string kernel(sysname);
  if (!release.empty()) kernel += (kernel.empty() ? "" : " ") + std::string(release);
  if (prettyName.empty()) return kernel.empty() ? "Linux" : kernel;
  return kernel.empty() ? std::string(prettyName) : std::string(prettyName) + ", " + kernel;
}

}  // namespace qn

QN_API u32 sclCreateFriendFileName(char* name, const char* computer) {
  if (!name) return plat::kErrInvalidParameter;
  std::string out =
      qn::friendFileName(std::string_view(name, ::strnlen(name, kNameSize)), computer);
  plat::copyTruncated(name, kNameSize, out);
  return 0;
}

QN_API int sclDoFitFileName(const SclTextMeasure* m, char* path, int width) {
  if (!path) return 0;
  std::string p(path);
  int w = measure(m, p);
  if (w <= width) return width;
  size_t firstSep = p.find_first_of("/\\");
  size_t lastSep = p.find_last_of("/\\");
  if (lastSep == std::string::npos || lastSep == firstSep) return w;
  const std::string last = p.substr(lastSep);
  std::string work = p;
  std::string best = p;
  while (true) {
    size_t cut = work.find_last_of("/\\");
    if (cut == std::string::npos || cut == 0) break;
    size_t before = work.find_last_of("/\\", cut - 1);
    if (before == std::string::npos) break;
    work = work.substr(0, before + 1) + "...";
    best = work + last;
    w = measure(m, best);
    if (w <= width || before == firstSep) break;
  }
  // Never longer than what the caller's buffer held.
  if (best.size() > p.size()) return measure(m, p);
  std::memcpy(path, best.c_str(), best.size() + 1);
  return w;
}

QN_API u32 sclObtainOSString(const OSVERSIONINFOA* info, char* out) {
  if (!out) return plat::kErrInvalidParameter;
  std::string t;
  if (!info) {
    plat::OsRelease r = plat::readOsRelease();
    t = qn::linuxOsText(r.prettyName, r.sysname, r.release);
  } else {
    std::string_view csd(info->szCSDVersion, ::strnlen(info->szCSDVersion, 128));
    if (csd.rfind("Linux", 0) == 0) {
      t = std::string(csd);  // a Linux server names its system in the text itself
    } else if (info->dwPlatformId == 2) {
      t = info->dwMajorVersion < 5 ? text(kWindowsNt, {info->dwMajorVersion, info->dwMinorVersion})
                                   : qn::languageString(kWindows2000);
      if (!csd.empty()) t += " (" + std::string(csd) + ")";
    } else if (info->dwMinorVersion != 0) {
      t = qn::languageString((info->dwBuildNumber & 0xFFFF) < 2222 ? kWindows98 : kWindows98Se);
    } else {
      const u32 b = info->dwBuildNumber;
      t = text(kWindows95, {b >> 24, (b >> 16) & 0xFF, b & 0xFFFF});
    }
  }
  plat::copyTruncated(out, kNameSize, t);
  return 0;
}

QN_API u32 sclObtainDefaultMoveFolder(char* out, u32 size) {
  if (out && size) *out = '\0';
  const std::string t = privateMoveFolder();
  if (!out || t.empty() || t.size() + 1 > size) return 0;
  std::memcpy(out, t.c_str(), t.size() + 1);
  return static_cast<u32>(t.size());
}

namespace qn {

std::vector<std::pair<std::string, std::string>> specialTaskProperties(u32 type) {
  switch (type) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 64:
    case 128:
      break;
    default:
      return {};
  }
  auto hex = [](u32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return std::string(b);
  };
  std::vector<std::pair<std::string, std::string>> p;
  for (const char* empty : {"ReportFile", "ContinueTask", "NetAlert", "InclInteractive",
                            "InclFileTypes", "ExclFileTypesR", "InclAreas", "RealSS"}) {
    p.emplace_back(empty, "");
  }
  p.emplace_back("MoveFolder", privateMoveFolder());
  p.emplace_back("VirusMessage", languageString(kDefaultVirusMessage));
  p.emplace_back("VirusAction",
                 hex(5) + hex(0xF00000) + hex(5) + hex(0xF00000) + hex(5) + hex(0xF00000));
  p.emplace_back("Priority", "-1");
  p.emplace_back("FlagsEngine", hex(0x200000));
  p.emplace_back("FlagsGui", hex(0x20010));
  p.emplace_back("FlagsScan", hex(0x27));
  p.emplace_back("FlagsFile", hex(0x2006));
  p.emplace_back("FlagsArea", hex(0x10));
  switch (type) {
    case 1:
      p.insert(p.end(), {{"FlagsFile", hex(0x3006)},
                         {"Comment", ""},
                         {"TaskName", "*SSaver"},
                         {"FlagsGui", hex(0x28050)},
                         {"Priority", "1"},
                         {"ContinueTask", "*SSaver"},
                         {"SSTimer", "5000"}});
      break;
    case 2:
      p.insert(p.end(), {{"FlagsFile", hex(0x3001)},
                         {"Comment", ""},
                         {"TaskName", "*QnFast32"},
                         {"FlagsGui", hex(0x20040)},
                         {"FlagsEngine", hex(0x200000)},
                         {"FlagsArea", hex(0x20000000)}});
      break;
    case 4:
      p.insert(p.end(), {{"FlagsFile", hex(kNewTaskFileTypes)},
                         {"FlagsEngine", hex(0x300000)},
                         {"Comment", ""},
                         {"TaskName", "*Simple"},
                         {"StatSendCOunt", "5"}});
      break;
    case 8:
      p.insert(p.end(), {{"TaskName", "*DbfInt"},
                         {"Comment", ""},
                         {"FlagsEngine", hex(0)},
                         {"FlagsScan", hex(8)},
                         {"FlagsFile", hex(2)},
                         {"FlagsArea", hex(0x10)}});
      break;
    case 16:
      p.insert(p.end(), {{"FlagsFile", hex(0x3F001)},
                         {"Comment", ""},
                         {"TaskName", "*Feed"},
                         {"FlagsEngine", hex(0x200000)},
                         {"FlagsArea", hex(0x80000000)}});
      break;
    case 64:
      p.insert(p.end(), {{"Comment", ""}, {"TaskName", "*Memory"}, {"FlagsArea", hex(0x100)}});
      break;
    case 128:
      p.insert(p.end(), {{"Comment", ""}, {"TaskName", "*Empty"}, {"FlagsArea", hex(0)}});
      break;
  }
  return p;
}

}  // namespace qn

QN_API u32 sclCreateSpecialTask(u32 session, u32 task, u32 type) {
  try {
    auto props = qn::specialTaskProperties(type);
    if (props.empty()) return plat::kErrAccessDenied;
    for (const auto& [name, value] : props) {
      if (u32 r = sclSetProperty(session, task, name.c_str(), value.c_str())) return r;
    }
    return 0;
  } catch (...) {
    u32 e = plat::getLastError();
    return e ? e : plat::kErrAccessDenied;
  }
}
