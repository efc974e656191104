#include "engine/scan/exclusions.h"

#include <mutex>
#include <string_view>

#include "core/ini.h"
#include "core/temp_files.h"
#include "core/wildcards.h"
#include "platform/win/text.h"

namespace {

// Files of the system that are never scanned. They are matched as the last part of a path (the
// patterns are whole-name ones).
constexpr const char* kBuiltInNames[] = {
    "pagefile.sys", "3\xC2\xBD Floppy (A).lnk", "~secure.nt", "win386.swp", "user.da?",
    "system.da?",
};

template <typename F>
void splitAt(std::string_view text, char separator, F&& each) {
  for (;;) {
    const size_t at = text.find(separator);
    each(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

void CExc::add(std::string pattern) {
  if (pattern.size() > kExclusionPatternMax) pattern.resize(kExclusionPatternMax);
  lowered_.push_back(plat::asciiLower(pattern));
  patterns_.push_back(std::move(pattern));
}

void CExc::addEntry(std::string_view entry) {
  std::string name(entry);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const bool folderLike = !name.empty() && name.back() != '*';
  add(name);
  // An entry naming a folder (or a container) excludes everything under it too.
  if (folderLike) {
    add(name == "/" ? "/*" : name + "/*");
    add(name + "\\*");
  }
}

u32 CExc::build(u32 flagsArea, const ScanTask& task) {
  std::lock_guard lock(m_cs);
  patterns_.clear();
  lowered_.clear();
  // The suite's own temporary folder and what lies in it.
  char temp[260] = {};
  aCreateTempPath(temp, false);
  if (temp[0]) {
    add(temp);
    add(std::string(temp) + "/*");
  }
  if (!(flagsArea & kAreaNoBuiltInExclusions)) {
    for (const char* name : kBuiltInNames) {
      add(name);
      add(std::string("*/") + name);
    }
    std::string exclude(kExcludeValueMax + 1, '\0');
    const u32 n =
        qnscfgGetProfileString("Client", "Exclude", "", exclude.data(), kExcludeValueMax + 1);
    exclude.resize(n);
    splitAt(exclude, ';', [this](std::string_view part) { addEntry(part); });
  }
  if (flagsArea & kAreaUseTaskExceptions) {
    for (u32 i = 0;; ++i) {
      const std::string value = task.property("TestException" + std::to_string(i));
      if (value.empty()) break;
      splitAt(value, '\t', [this](std::string_view part) { addEntry(part); });
    }
  }
  flags_ = static_cast<u32>(qnscfgGetProfileInt("Client", "FlagsExclude", 0)) |
           taskHex(task, "FlagsExcept");
  return 0;
}

bool CExc::allowed(const char* name) {
  if (!name) return true;
  // The name is lowered once for all patterns, which were lowered when added.
  const std::string lower = plat::asciiLower(name);
  std::lock_guard lock(m_cs);
  for (const std::string& p : lowered_)
    if (aMatchesLowerWildcards(p, lower)) return false;
  return true;
}

bool CExc::typeAllowed(u32 flagsArea, u32 typeMask) {
  std::lock_guard lock(m_cs);
  return (flagsArea & typeMask) != 0 && (flags_ & typeMask) == 0;
}

u32 CExc::flags() {
  std::lock_guard lock(m_cs);
  return flags_;
}

std::vector<std::string> CExc::patterns() {
  std::lock_guard lock(m_cs);
  return patterns_;
}
