// What the results list shows of a finding and what it offers for a selection, without a display:
// the column texts, the tooltip, the action mask with the user's rights.
#pragma once
#include <string>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "ui/lite/found_list.h"

// The texts the list takes from the language module and QnShared; tests replace them.
class ResultTextSource {
 public:
  virtual ~ResultTextSource() = default;
  // String id of the language module; empty when missing.
  virtual std::string String(u32 id) const;
  // The text of a result code, else string defaultId.
  virtual std::string ErrorString(u32 code, u32 defaultId) const;
};

// Action mask bits.
inline constexpr u32 kActRepair = 0x1, kActDelete = 0x2, kActMove = 0x4, kActIgnore = 0x8;
// Rights of the logged-in user (the local computer record's rights word).
inline constexpr u32 kRightAll = 0x2, kRightRepair = 0x100, kRightDelete = 0x200,
                     kRightMove = 0x400, kRightRepairBoot = 0x1000;

// The mask of a selection: rows are copies of the selected findings.
u32 ActionMask(const std::vector<FoundRow>& selected, u32 rights);

std::string InfectionText(const FoundRow& row, const ResultTextSource& texts);
std::string OperationText(const FoundRow& row, const ResultTextSource& texts);
// Display name, then the detail and the operation detail on lines of their own.
std::string TooltipText(const FoundRow& row, const std::string& displayName,
                        const ResultTextSource& texts);
// The object name as shown (special objects named, links and the "\??" prefix tidied).
std::string DisplayName(const FoundItem& item);
