// What the result lists show of a finding and what they offer on it: cell texts, images, the
// actions of a record under the login's rights, the repair kinds of a request, sort orders and
// default column widths. No display needed; the texts come from the current language module.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "platform/win/types.h"

namespace console {

// Enable bits of the result lists' menu.
inline constexpr u32 kActRepair = 0x100, kActDelete = 0x200, kActMove = 0x400, kActAccept = 0x800,
                     kActFile = 0xF00;
inline constexpr u32 kActInvert = 0x200000, kActSelectNone = 0x400000, kActSelectAll = 0x800000,
                     kActSelection = 0xE00000;
inline constexpr u32 kActVirusInfo = 0x1000000, kActDetails = 0x2000000, kActPrint = 0x4000000,
                     kActCopy = 0x8000000, kActSave = 0x10000000, kActScan = 0x20000000,
                     kActIgnore = 0x40000000;
// Always allowed, whatever the login: ignore, scan, save, copy, print, virus information and
// the selection items.
inline constexpr u32 kRightsAlways = 0x7DE00000;
// With rows selected: the selection items, details, print, copy, save and ignore.
inline constexpr u32 kActWithRows = 0x5EE00000;
// What a list without a selection keeps.
inline constexpr u32 kActKeptUnselected = 0xA11FFFFF;

// The rights mask of a login: all file actions for an administrator, else those of its rights
// word (0xF00 bits), and always kRightsAlways.
u32 loginRights(bool admin, u32 rightsWord);

// The actions a record offers (before rights). noNewFileActions: the server's computer record
// forbids deleting or moving new files (its flag bit 3).
u32 recordActions(const FoundItem& item, std::string_view rawName, bool noNewFileActions);

// The repair kinds a virus finding adds to the request flags of an action.
u32 repairKindFlags(const FoundItem& item);

// The part after the last '/' or '\'.
std::string_view lastComponent(std::string_view name);

// Cells of the four-column list: the infection (virus name or "(not tested)"), and "  !!!" for
// changed attributes and changed contents.
std::string infectionText(const FoundItem& item);
std::string attributesMark(const FoundItem& item);
std::string contentMark(const FoundItem& item);
// Cells of the three-column lists: the result and the operation descriptions.
std::string resultDescription(const FoundItem& item);
std::string operationDescription(const FoundItem& item);
// The tip of a row: the display name, then the non-empty descriptions, joined by CR LF.
std::string rowTip(const std::string& displayName, const FoundItem& item);

// The image (of the shared small-icon list) of the four-column list.
int resultImage(const FoundItem& item);

// Sorting: a column of the four-column list (fourColumns) or of the three-column lists, bit 31
// for descending. True when a sorts before b.
struct SortEntry {
  const FoundItem* item;
  std::string_view rawName;
};
inline constexpr u32 kSortDescending = 0x80000000u;
inline constexpr int kUnsorted = -1;
bool sortsBefore(bool fourColumns, u32 key, const SortEntry& a, const SortEntry& b);

// Default column widths for a client width: the four-column list around its minimum column
// width (nothing for a width of 0), the three-column lists in thirds.
std::vector<int> defaultWidths4(int clientWidth, int minColumnWidth);
std::vector<int> defaultWidths3(int clientWidth);

}  // namespace console
