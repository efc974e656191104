// The virus views' display-free part: the fixed filter values of the virus tree, the filter
// records the filter bar shows and posts, the rows of the virus list (copies of the published
// records, sorted and without repeated names), and the user's own filters in the user hive.
#pragma once
#include <string>
#include <vector>

#include "platform/win/registry.h"
#include "platform/win/types.h"
#include "ui/forms/viruses.h"

namespace qn::console {

// The tree's fixed filter values (below 0x10000): a letter A-Z is (letter << 8) | 1.
inline constexpr u32 kFilterLetterA = ('A' << 8) | VFC_LETTER;
inline constexpr u32 letterFilter(char upper) { return (static_cast<u32>(upper) << 8) | 1; }
// The fixed filter that holds a virus name: its upper-cased first letter, digits, or other.
u32 filterOfName(const char* name);

// Three-state boxes of the filter bar and the add-filter dialog, with their attribute bits.
struct AttributeBox {
  int control;
  u32 bits;
};
inline constexpr AttributeBox kAttributeBoxes[6] = {{1359, VF_FILE},   {1361, VF_BOOT},
                                                    {1360, VF_MACRO},  {1362, VF_MEMORY},
                                                    {1363, VF_IN_THE_WILD}, {1364, VF_CARE}};
enum BoxState : int { kBoxUnchecked = 0, kBoxChecked = 1, kBoxIndeterminate = 2 };
// How a box shows a record: indeterminate when its bits are not tested, else checked when any of
// them is wanted.
BoxState boxState(const VirusFilterRecord& record, u32 bits);
// Adds a box's state to the record: unchecked tests the bits, checked tests and wants them.
void addBoxState(VirusFilterRecord& record, u32 bits, BoxState state);

// The record that stands for a fixed filter value in the filter bar: a letter's mask "<L>*", ITW
// and care as tested and wanted attributes with "*", digits and other an empty record.
VirusFilterRecord fixedFilterRecord(u32 code);
// The bar's search: text (cut to 28 characters) as the name mask; a simple search without
// wildcards looks for the text anywhere in the name.
VirusFilterRecord searchFilter(const std::string& text, bool advanced, const BoxState states[6]);
// Copies text into a fixed field, cut on a whole character within max bytes, NUL-terminated.
void copyField(char* out, size_t size, const std::string& text, size_t max);

// Filters travel between the virus views as values: a fixed code below 0x10000, or the handle
// of a record copy (0x10000 and up) that stays valid for the whole run, so a posted filter never
// outlives its record. Equal records share one handle.
u32 filterHandle(const VirusFilterRecord& record);
// The record of a handle; null for a fixed code or an unknown handle.
const VirusFilterRecord* filterRecord(u32 value);
bool sameFilter(const VirusFilterRecord& a, const VirusFilterRecord& b);

// The virus list's rows: copies of the records that pass a filter (a code below 0x10000 or a
// filter record), sorted by name without regard to case, each name once.
std::vector<_SVirusInfo> collectViruses(CViruses& list, u32 code, const VirusFilterRecord* record);
// Sort keys: 0 name ascending, bit 31 descending; 1-6 the attribute columns (records with the
// attribute first; with bit 31 those without first).
void sortViruses(std::vector<_SVirusInfo>& rows, u32 key);
// Column texts: 0 the name, 1-6 "  !!!" when the attribute is there.
std::string virusCell(const _SVirusInfo& row, int column);
inline u32 virusAttributeWord(const _SVirusInfo& row) {
  return row.attributes | (static_cast<u32>(row.attributes2) << 8);
}
// The console's one virus list; a list that holds no record is made anew before each walk, so a
// list the server publishes later is found.
CViruses& consoleViruses();

// The user's filters: values of HKEY_CURRENT_USER "Software\Orlex Software\Quarn32\3.0\Filters".
// A filter is a REG_SZ value named after it holding the name mask, with the DWORDs "<name>_mask"
// and "<name>_settings".
class VirusFilterStore {
 public:
  static constexpr const char* kKeyPath = "Software\\Orlex Software\\Quarn32\\3.0\\Filters";
  ~VirusFilterStore() { Close(); }
  // Creates or opens the key; 0 or the error.
  u32 Open();
  void Close();
  bool IsOpen() const { return key_ != 0; }
  // Every filter of the key (nothing when it is missing or unreadable).
  std::vector<VirusFilterRecord> Load() const;
  u32 Save(const VirusFilterRecord& record) const;
  u32 Delete(const std::string& name) const;
  // Replaces oldName's values by the record's in one update of the hive.
  u32 Replace(const std::string& oldName, const VirusFilterRecord& record) const;

  // 0 when name may name a filter besides others (the current name of an edited filter left out
  // of them); else ERROR_INVALID_NAME (empty, control characters, a "_mask" or "_settings" ending
  // that would meet another filter's values) or ERROR_ALREADY_EXISTS (equal without regard to
  // case).
  static u32 CheckName(const std::string& name, const std::vector<std::string>& others);

 private:
  plat::HKEY key_ = 0;
};

}  // namespace qn::console
