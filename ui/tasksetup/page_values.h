// The display-free rules of the task pages that edit what a task scans and how it reports: the
// area and exception lists, the alert recipients, archives, priority, report and run options,
// each read from the TaskConfig fields and written back. Stateless; any thread.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"
#include "ui/progsetup/server_values.h"

namespace tasksetup {

// Item data words of the area lists.
inline constexpr u32 kItemPath = 0x10000;
inline constexpr u32 kItemSubfolders = 0x400000;
inline constexpr u32 kItemFile = 0x1000000;
inline constexpr u32 kItemUnknown = 0x2000000;
inline constexpr u32 kItemSpecial = 0x80000000;  // | kItemPath | index into the special texts
inline constexpr u32 kItemFolderAll = kItemPath | kItemSubfolders;
inline constexpr u32 kItemFolderOnly = kItemPath;
inline constexpr u32 kItemFileData = kItemPath | kItemFile;
inline constexpr u32 kItemUnknownData = kItemPath | kItemUnknown;

// The choice bits of FlagsArea; its other bits belong to other pages and the server.
inline constexpr u32 kAreaChoiceBits = 0x31FF;
inline constexpr u32 kAreaMemory = 0x100;
inline constexpr u32 kAreaRuntime = 0x1000;
// The drive kinds an exception list may name.
inline constexpr u32 kExceptChoiceBits = 0x20F8;
// FlagsArea: the task has exception paths; the built-in exclusions are off.
inline constexpr u32 kAreaHasExceptions = 0x40000000;
inline constexpr u32 kAreaNoDefaultExclusions = 0x20000000;

// Server packs of the work data's second word.
inline constexpr u32 kPackMapi = 0x100;
inline constexpr u32 kPackExchange = 0x200;

struct AreaChoice {
  u32 bit, command, nameId;
  int image;
};
inline constexpr int kAreaChoiceCount = 11;
extern const AreaChoice kAreaChoices[kAreaChoiceCount];
const AreaChoice* choiceOfBit(u32 bit);
const AreaChoice* choiceOfCommand(u32 command);

// A mailbox ("*MAPI\profile\folder") or Exchange ("*EXCH\+-+\name") area.
struct SpecialArea {
  bool exchange = false;
  std::string profile, folder;  // mailbox
  u32 flags = 0;                // Exchange: 1 public folders, 2 mailboxes, 4 one mailbox
  std::string mailbox;
};
bool parseSpecialArea(std::string_view text, SpecialArea* out);
// The stored text, ending in '\'.
std::string formatSpecialArea(const SpecialArea& area);

// A stored area path: the path and its kind. The scan walks an entry ending in '+' with its
// subfolders and one ending in '-' or '_' alone; the page keeps a folder without subfolders as
// '-' and a file as '_', so that both read back as they were shown; a path of unknown kind is
// kept without a mark (the scan then walks it whole).
u32 pathEntryKind(std::string_view entry, std::string* path);
std::string pathEntry(std::string_view path, u32 data);

// The kind of a typed path: "A:" (also behind "\\server\") is a folder with subfolders without
// asking; otherwise by the attributes the server gives (failure or 0xFFFFFFFF: unknown; the
// directory bit: a folder with subfolders; else a file).
using AttributesOf = std::function<bool(const std::string& path, u32* attributes)>;
u32 typedPathKind(const std::string& path, const AttributesOf& attributes);

struct AreaItem {
  u32 data = 0;      // a choice's bit, or the data word of a path or special area
  std::string text;  // the path, or empty
};
struct AreaList {
  std::vector<AreaItem> items;
  std::vector<std::string> specials;  // special area texts, indexed by the items' data words
  std::vector<std::string> hidden;    // entries of packs the server has off: written back as read
  u32 keptChoices = 0;                // choice bits not shown (Memory while not allowed)
};
AreaList readAreas(u32 flagsArea, const std::vector<std::string>& inclAreas, u32 packs,
                   bool memoryAllowed);
// Replaces only the choice bits of *flagsArea; the entries in list order, then the hidden ones.
void writeAreas(const AreaList& list, u32* flagsArea, std::vector<std::string>* inclAreas);

struct ExceptionList {
  u32 choices = 0;
  std::vector<std::string> paths;
  bool noDefaults = false;
};
ExceptionList readExceptions(u32 flagsExcept, const std::vector<std::string>& testException,
                             u32 flagsArea);
// flagsExcept keeps its bits that are no drive kind.
void writeExceptions(const ExceptionList& list, u32* flagsExcept,
                     std::vector<std::string>* testException, u32* flagsArea);

// Alert recipients (NetAlert, ';'-separated). The mail password is not kept in the list: a
// coded one found there is handed back in list.codedPassword for the secret file.
inline constexpr u32 kGuiAlerts = 0x20;
using progsetup::kAlertPasswordName;
progsetup::AlertList readAlerts(const std::vector<std::string>& netAlert);
// False (fields unchanged) when the list would not fit one task value.
bool writeAlerts(const progsetup::AlertList& list, std::vector<std::string>* netAlert,
                 u32* flagsGui);

// Archives: the packs the server enabled, in list order.
struct ArchiveKind {
  u32 fileBit, packBit, nameId;
};
inline constexpr int kArchiveKindCount = 6;
extern const ArchiveKind kArchiveKinds[kArchiveKindCount];
inline constexpr u32 kFileArchiveBits = 0x3F000;
// FlagsFile: only the bits of the kinds shown change, so kinds whose pack is off keep theirs.
u32 writeArchives(u32 flagsFile, u32 shownBits, u32 checkedBits);

// Report page.
inline constexpr u32 kGuiReportBits = 0x7F00;
struct ReportValues {
  bool write = false;      // 0x100
  bool overwrite = false;  // 0x200
  int level = 0;           // radio: 1 (0x400), 2 (0x2000), 0 neither
  bool everything = true;  // check 1103: unchecked sets 0x4000
  bool residentA = false;  // 0x800
  bool residentB = false;  // 0x1000
  bool defaultFile = true;
  std::string file;
};
inline constexpr const char* kDefaultReportFile = "*";
ReportValues readReport(u32 flagsGui, const std::string& reportFile);
void writeReport(const ReportValues& values, u32* flagsGui, std::string* reportFile);

// Run options: the check boxes and the bits they show.
struct RunCheck {
  u32 controlId;
  bool engine;  // a flagsEngine bit, else a flagsGui bit
  u32 bit;
  bool inverted;  // checked while the bit is clear
};
inline constexpr int kRunCheckCount = 6;
extern const RunCheck kRunChecks[kRunCheckCount];
bool runCheckValue(const RunCheck& check, u32 flagsEngine, u32 flagsGui);
void setRunCheck(const RunCheck& check, bool checked, u32* flagsEngine, u32* flagsGui);
// The statistics count: -1 for the default; a typed count read as atoi, where -1 (the default's
// own value) is kept as -2.
inline constexpr i32 kDefaultStatCount = -1;
i32 statCountOfText(bool useDefault, const std::string& typed);

// Priority: the slider position (0-4) of a priority and back.
int priorityPosition(i32 priority);
i32 priorityOfPosition(int position);

}  // namespace tasksetup
