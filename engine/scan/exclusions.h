// CExc: a scan job's exclusions: name patterns (the suite's temporary folder, built-in names of
// system files, [Client] Exclude of the settings, the task's TestException0, 1, ... keys) and the
// exclusion flags ([Client] FlagsExclude OR the task's FlagsExcept), against which the area walk
// tests drive types. Built once before the job's threads start, then only read (any thread).
#pragma once
#include <string>
#include <vector>

#include "core/object_locked.h"
#include "engine/scan/scan_task.h"
#include "platform/win/types.h"

// FlagsArea bits read here.
inline constexpr u32 kAreaNoBuiltInExclusions = 0x20000000;
inline constexpr u32 kAreaUseTaskExceptions = 0x40000000;

// Longest pattern kept (longer ones are cut).
inline constexpr size_t kExclusionPatternMax = 259;
// Most of [Client] Exclude that is read.
inline constexpr u32 kExcludeValueMax = 8192;

class CExc : public CObjectLocked {
 public:
  // Fills the patterns and the flags; 0.
  u32 build(u32 flagsArea, const ScanTask& task);
  // False when the whole name matches any pattern (aMatchesWildcards, without regard to case);
  // an entry of the settings or the task that names a folder excludes all that lies under it.
  bool allowed(const char* name);
  // True when flagsArea has a bit of typeMask and the exclusion flags have none of them.
  bool typeAllowed(u32 flagsArea, u32 typeMask);

  u32 flags();
  std::vector<std::string> patterns();

 private:
  void add(std::string pattern);
  // A user's entry: the pattern itself and, unless it ends with '*', everything under it.
  void addEntry(std::string_view entry);

  std::vector<std::string> patterns_;
  std::vector<std::string> lowered_;  // patterns_ in lower case, for allowed()
  u32 flags_ = 0;
};
