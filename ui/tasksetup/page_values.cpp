/*
 * Converts task fields to the values that the area, exception, alert, archive, report and run
 * option pages edit, and back. A read function builds a list or struct, the page changes it, and
 * the matching write function merges it into the old field. Because several settings share one
 * flag word, a write masks out its own bits and keeps the others. What cannot be shown, such as
 * mail profile areas or Memory when not allowed, travels along in the AreaList so that saving does
 * not lose it.
 */
#include "ui/tasksetup/page_values.h"

#include <algorithm>
#include <cstdlib>

#include "ui/tasksetup/task_values.h"

namespace tasksetup {

// The row order is the order in which readAreas lists the choices. The bits together make up
// kAreaChoiceBits; a new row needs its bit there too, or writeAreas will not store it.
const AreaChoice kAreaChoices[kAreaChoiceCount] = {
    {0x1, 32834, 41800, 17},    {0x2, 32835, 41801, 16},    {0x4, 32836, 41802, 16},
    {0x8, 32837, 41803, 18},    {0x10, 32838, 41804, 16},   {0x20, 32839, 41805, 17},
    {0x40, 32840, 41806, 19},   {0x80, 32841, 41807, 16},   {0x1000, 32842, 41808, 16},
    {0x2000, 32843, 41809, 16}, {0x100, 32938, 41810, 20},
};

// Matches one whole bit, so a combined word such as 0x3 finds nothing and gives null.
const AreaChoice* choiceOfBit(u32 bit) {
  for (const AreaChoice& c : kAreaChoices)
    if (c.bit == bit) return &c;
  return nullptr;
}

const AreaChoice* choiceOfCommand(u32 command) {
  for (const AreaChoice& c : kAreaChoices)
    if (c.command == command) return &c;
  return nullptr;
}

namespace {

constexpr std::string_view kMapi = "*MAPI\\";
constexpr std::string_view kExch = "*EXCH\\";

bool startsNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Folds ASCII letters only, which makes the comparison independent of the locale.
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (up(s[i]) != up(prefix[i])) return false;
  }
  return true;
}

std::string_view withoutBackslash(std::string_view s) {
  // Removes one closing backslash at most, so a name parses the same with or without it.
  if (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  return s;
}

}  // namespace

// *out is assigned only on success; a failed parse leaves the caller's value alone.
bool parseSpecialArea(std::string_view text, SpecialArea* out) {
  SpecialArea area;
  if (startsNoCase(text, kMapi)) {
    const std::string_view rest = withoutBackslash(text.substr(kMapi.size()));
    // The first backslash ends the profile and the folder may hold more: "*MAPI\me\in\old\" gives
    // "me" and "in\old". With no backslash left there is no folder and the parse fails.
    const size_t cut = rest.find('\\');
    if (cut == std::string_view::npos) return false;
    area.profile = std::string(rest.substr(0, cut));
    area.folder = std::string(rest.substr(cut + 1));
  } else if (startsNoCase(text, kExch)) {
    // "*EXCH\" three flag characters, '\' and the mailbox name.
    if (text.size() < 10) return false;
    area.exchange = true;
    // The flags sit at positions 6 to 8 and the name starts at 10, so "*EXCH\+-+\bob\" gives flags
    // 5 and mailbox "bob".
    for (int i = 0; i < 3; ++i)
      if (text[6 + i] == '+') area.flags |= 1u << i;
    area.mailbox = std::string(withoutBackslash(text.substr(10)));
  } else {
    return false;
  }
  *out = std::move(area);
  return true;
}

std::string formatSpecialArea(const SpecialArea& area) {
  if (!area.exchange) return std::string(kMapi) + area.profile + "\\" + area.folder + "\\";
  std::string text(kExch);
  for (int i = 0; i < 3; ++i) text += (area.flags & (1u << i)) ? '+' : '-';
  text += '\\';
  // The mailbox is written only with flag 4. Without it the text ends after the flags, exactly the
  // ten characters parseSpecialArea requires.
  if (area.flags & 4) text += area.mailbox + "\\";
  return text;
}

u32 pathEntryKind(std::string_view entry, std::string* path) {
  u32 data = kItemUnknownData;
  if (!entry.empty()) {
    switch (entry.back()) {
      case '+': data = kItemFolderAll; break;
      case '-': data = kItemFolderOnly; break;
      case '_': data = kItemFileData; break;
      default: break;
    }
    // Only a recognized mark is cut off: "C:\Data-" becomes "C:\Data" as a folder without
    // subfolders, while "C:\Data" stays whole with unknown kind.
    if (data != kItemUnknownData) entry.remove_suffix(1);
  }
  *path = std::string(entry);
  return data;
}

std::string pathEntry(std::string_view path, u32 data) {
  std::string entry(path);
  // The file bit is tested first, then unknown, and only then do subfolders decide between '+' and
  // '-'.
  if (data & kItemFile) return entry + '_';
  if (data & kItemUnknown) {
    // A mark of the path's own would be read as ours; the scan walks an unmarked entry whole.
    const char last = entry.empty() ? 0 : entry.back();
    // An unknown "C:\a_" is stored as "C:\a_+", so the path survives, though it reads back as a
    // folder with subfolders.
    return (last == '+' || last == '-' || last == '_') ? entry + '+' : entry;
  }
  return entry + ((data & kItemSubfolders) ? '+' : '-');
}

u32 typedPathKind(const std::string& path, const AttributesOf& attributes) {
  std::string_view local = path;
  if (local.substr(0, 2) == "\\\\") {
    // Skips the server name, so "\\srv\A:\x" is tested as "A:\x". A text with nothing after the
    // server name leaves local empty and goes on to the attributes.
    const size_t cut = local.find('\\', 2);
    local = cut == std::string_view::npos ? std::string_view() : local.substr(cut + 1);
  }
  if (local.size() >= 2 && (local[0] == 'A' || local[0] == 'a') && local[1] == ':')
    return kItemFolderAll;
  u32 attr = 0;
  // An empty function object counts as a failed query. The query gets the full path, server part
  // included.
  if (!attributes || !attributes(path, &attr) || attr == 0xFFFFFFFFu) return kItemUnknownData;
  return (attr & 0x10) ? kItemFolderAll : kItemFileData;
}

AreaList readAreas(u32 flagsArea, const std::vector<std::string>& inclAreas, u32 packs,
                   bool memoryAllowed) {
  AreaList list;
  for (const AreaChoice& c : kAreaChoices) {
    if (!(flagsArea & c.bit)) continue;
    if (c.bit == kAreaMemory && !memoryAllowed) {
      // The bit is remembered rather than listed, so that writeAreas leaves it as it was in the
      // task.
      list.keptChoices |= c.bit;
      continue;
    }
    list.items.push_back({c.bit, {}});
  }
  for (const std::string& entry : inclAreas) {
    if (entry.empty()) continue;
    // A leading '*' marks a special area; anything else is a path with an optional mark at its
    // end.
    if (entry[0] != '*') {
      AreaItem item;
      item.data = pathEntryKind(entry, &item.text);
      list.items.push_back(std::move(item));
      continue;
    }
    SpecialArea area;
    // A mail profile's mailbox has no counterpart here (the store pack reads PST files only):
    // such entries are kept as they are but never shown.
    const bool shown =
        parseSpecialArea(entry, &area) && area.exchange && (packs & kPackExchange) != 0;
    if (!shown) {
      list.hidden.push_back(entry);
      continue;
    }
    // The index is the list size before the push below, so these two lines must keep their order.
    // The third special area gets 0x80010002.
    list.items.push_back({kItemSpecial | kItemPath | static_cast<u32>(list.specials.size()), {}});
    list.specials.push_back(entry);
  }
  return list;
}

void writeAreas(const AreaList& list, u32* flagsArea, std::vector<std::string>* inclAreas) {
  u32 choices = 0;
  std::vector<std::string> entries;
  for (const AreaItem& item : list.items) {
    // Special areas carry kItemPath as well, so an item without that bit can only be a plain
    // choice.
    if (!(item.data & kItemPath)) {
      choices |= item.data;
    } else if (item.data & kItemSpecial) {
      // The low 16 bits hold the index that readAreas assigned; one outside the list is skipped.
      const size_t index = item.data & 0xFFFF;
      if (index >= list.specials.size()) continue;
      std::string text = list.specials[index];
      if (text.empty() || text.back() != '\\') text += '\\';
      entries.push_back(std::move(text));
    } else {
      entries.push_back(pathEntry(item.text, item.data));
    }
  }
  // Hidden entries go last, so one that stood between shown entries changes its place on saving.
  entries.insert(entries.end(), list.hidden.begin(), list.hidden.end());
  // Kept choices are taken out of the mask. With 0x104 stored, 0x100 kept and 0x2 chosen, the
  // result is 0x102.
  const u32 replaced = kAreaChoiceBits & ~list.keptChoices;
  *flagsArea = (*flagsArea & ~replaced) | (choices & replaced);
  *inclAreas = std::move(entries);
}

ExceptionList readExceptions(u32 flagsExcept, const std::vector<std::string>& testException,
                             u32 flagsArea) {
  ExceptionList list;
  list.choices = flagsExcept & kExceptChoiceBits;
  for (const std::string& p : testException)
    if (!p.empty()) list.paths.push_back(p);
  // This setting lives in flagsArea, not in flagsExcept with the drive kinds.
  list.noDefaults = (flagsArea & kAreaNoDefaultExclusions) != 0;
  return list;
}

void writeExceptions(const ExceptionList& list, u32* flagsExcept,
                     std::vector<std::string>* testException, u32* flagsArea) {
  *flagsExcept = (*flagsExcept & ~kExceptChoiceBits) | (list.choices & kExceptChoiceBits);
  *testException = list.paths;
  // Both bits are rebuilt from the list, and drive kinds alone do not set kAreaHasExceptions. They
  // lie outside kAreaChoiceBits, so writeAreas and this function do not disturb each other.
  u32 area = *flagsArea & ~(kAreaHasExceptions | kAreaNoDefaultExclusions);
  if (!list.paths.empty()) area |= kAreaHasExceptions;
  if (list.noDefaults) area |= kAreaNoDefaultExclusions;
  *flagsArea = area;
}

progsetup::AlertList readAlerts(const std::vector<std::string>& netAlert) {
  return progsetup::parseAlerts(netAlert);
}

bool writeAlerts(const progsetup::AlertList& list, std::vector<std::string>* netAlert,
                 u32* flagsGui) {
  // Built in a local list so that a failure in either check leaves both outputs as they were.
  std::vector<std::string> entries;
  if (!progsetup::buildAlerts(list, &entries) || !listFits(entries, ';')) return false;
  *flagsGui = entries.empty() ? (*flagsGui & ~kGuiAlerts) : (*flagsGui | kGuiAlerts);
  *netAlert = std::move(entries);
  return true;
}

// The pack bits cannot be computed from the file bits: the first two rows cross over, 0x2000 with
// 0x20 and 0x1000 with 0x40.
const ArchiveKind kArchiveKinds[kArchiveKindCount] = {
    {0x2000, 0x20, 41661},   {0x1000, 0x40, 41660},   {0x4000, 0x80, 41662},
    {0x8000, 0x100, 41663},  {0x10000, 0x200, 41664}, {0x20000, 0x400, 41665},
};

// With 0x3002 stored and only 0x2000 shown and unchecked, the result is 0x1002. Checked bits that
// were not shown are ignored.
u32 writeArchives(u32 flagsFile, u32 shownBits, u32 checkedBits) {
  return (flagsFile & ~shownBits) | (checkedBits & shownBits);
}

ReportValues readReport(u32 flagsGui, const std::string& reportFile) {
  ReportValues v;
  v.write = (flagsGui & 0x100) != 0;
  v.overwrite = (flagsGui & 0x200) != 0;
  // If both level bits are set, 0x400 wins.
  v.level = (flagsGui & 0x400) ? 1 : (flagsGui & 0x2000) ? 2 : 0;
  v.everything = !(flagsGui & 0x4000);
  v.residentA = (flagsGui & 0x800) != 0;
  v.residentB = (flagsGui & 0x1000) != 0;
  // An empty name and "*" both mean the default; file then stays empty.
  v.defaultFile = reportFile.empty() || reportFile == kDefaultReportFile;
  if (!v.defaultFile) v.file = reportFile;
  return v;
}

void writeReport(const ReportValues& v, u32* flagsGui, std::string* reportFile) {
  // With reporting off the options are cleared too, but *reportFile keeps its name. With it on,
  // level 2 and everything checked, the report bits become 0x2100.
  u32 gui = *flagsGui & ~kGuiReportBits;
  if (v.write) {
    gui |= 0x100;
    if (v.overwrite) gui |= 0x200;
    if (v.level == 1) gui |= 0x400;
    if (v.level == 2) gui |= 0x2000;
    if (!v.everything) gui |= 0x4000;
    if (v.residentA) gui |= 0x800;
    if (v.residentB) gui |= 0x1000;
    *reportFile = v.defaultFile ? std::string(kDefaultReportFile) : v.file;
  }
  *flagsGui = gui;
}

const RunCheck kRunChecks[kRunCheckCount] = {
    {1018, true, 0x200000, false}, {1052, true, 0x100000, true}, {1053, true, 0x40000000, false},
    {1000, false, 0x10, false},    {1001, false, 0x40, false},   {1003, false, 0x10000, false},
};

bool runCheckValue(const RunCheck& check, u32 flagsEngine, u32 flagsGui) {
  const bool set = ((check.engine ? flagsEngine : flagsGui) & check.bit) != 0;
  // For the inverted check 1052, a clear bit 0x100000 gives true; for the others a set bit does.
  return set != check.inverted;
}

void setRunCheck(const RunCheck& check, bool checked, u32* flagsEngine, u32* flagsGui) {
  u32* word = check.engine ? flagsEngine : flagsGui;
  *word = (checked != check.inverted) ? (*word | check.bit) : (*word & ~check.bit);
}

i32 statCountOfText(bool useDefault, const std::string& typed) {
  if (useDefault) return kDefaultStatCount;
  const i32 count = std::atoi(typed.c_str());
  // Text that is no number gives 0, and a typed "-1" becomes -2 so it is not taken for the
  // default.
  return count == kDefaultStatCount ? -2 : count;
}

// Priorities from -2 to 2 map to positions 0 to 4. Others are clamped, so 5 shows as position 4
// and converts back to 2.
int priorityPosition(i32 priority) { return std::clamp(priority + 2, 0, 4); }
i32 priorityOfPosition(int position) { return position - 2; }

}  // namespace tasksetup
