/*
 * Turns a finding's flag, value and status words into menu action masks, repair flags, cell texts
 * and a sort order. The functions keep no state and read the finding from the FoundItem passed in,
 * while the texts are fetched by id. Which text or action wins depends on the order of the tests,
 * so that order carries meaning. Sorting calls the same description functions that produce the
 * cells, so those columns order by the text shown.
 */
#include "ui/console/results/result_texts.h"

#include <cstring>

#include "client/sync/client_text.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/res/format_text.h"
#include "platform/win/text.h"
#include "protocol/result_codes.h"

namespace console {

namespace {

constexpr u32 kNotTested = 23, kErrorFound = 7169, kErrorNumber = 22059;
constexpr u32 kInfection = 30103, kFileNew = 30101, kFileDeleted = 30102, kChanged = 30105,
              kIsOk = 30125, kResultUnknown = 30099;
// Change bits of a changed file (the result's value word).
constexpr u32 kNew = 0x1, kGone = 0x2, kAttributeChanges = 0x270, kContentChanges = 0x180;
constexpr const char* kMark = "  !!!";

std::string str(u32 id) { return qn::languageString(id); }

u32 operation(const FoundItem& item) { return item.flags >> FOUND_OP_SHIFT; }

std::string errorText(u32 status) {
  char text[260] = {};
  comObtainErrorString(status, text, sizeof text, kErrorNumber);
  return text;
}

// The length is bounded by the array, so a name that fills it without a terminating zero is still
// read within its limits.
std::string virusName(const FoundItem& item) {
  const char* p = reinterpret_cast<const char*>(item.data);
  return std::string(p, ::strnlen(p, sizeof item.data));
}

std::string_view itemName(const FoundItem& item) {
  return std::string_view(item.name, ::strnlen(item.name, sizeof item.name));
}

// A new file gets no mark whatever other bits it has: for a changed item, 0x201 against 0x270
// answers false, 0x200 answers true.
bool changedWith(const FoundItem& item, u32 bits) {
  return (item.flags & FOUND_CHANGED) && (item.value316 & bits) && !(item.value316 & kNew);
}

}  // namespace

u32 loginRights(bool admin, u32 rightsWord) {
  return kRightsAlways | (admin ? kActFile : (rightsWord & kActFile));
}

// The first matching case wins: finished operation, virus, change, then plain status. An operation
// that failed (status not 0) drops through, so its finding can be offered actions again.
u32 recordActions(const FoundItem& item, std::string_view rawName, bool noNewFileActions) {
  const u32 op = operation(item);
  if (op != 0 && item.status == 0) {
    return op == FOUND_OP_REPAIR ? kActIgnore | kActScan | kActDelete | kActMove : kActIgnore;
  }
  const u32 objectFlags = item.flags & 0xFF;
  if (item.flags & FOUND_VIRUS) {
    u32 actions;
    const bool inContainer = (objectFlags & 0x3) == 0x3;
    if (!rawName.empty() && rawName[0] == '*' && !inContainer) {
      actions = kActIgnore | kActScan;
      if (plat::asciiIEquals(rawName, "*BOOTA") || plat::asciiIEquals(rawName, "*BOOTB"))
        actions |= kActRepair;
    } else {
      actions = kActIgnore | kActScan | kActDelete | kActMove;
      // 0x800 counts only while 0x2000 is clear: 0x800 adds repair here, 0x2800 adds it only if
      // object bit 0x4 is set.
      const bool macro = (item.value316 & 0x800) && !(item.value316 & 0x2000);
      if (macro || (objectFlags & 0x4)) actions |= kActRepair;
    }
    // A virus inside a compressed executable cannot be acted on as a file.
    if ((objectFlags & 0x1) && !(objectFlags & 0x2)) actions &= ~kActFile;
    return actions | kActVirusInfo;
  }
  if (item.flags & FOUND_CHANGED) {
    if (item.value316 & kGone) return kActIgnore | kActAccept;
    if (item.value316 & kNew) {
      u32 actions = kActIgnore | kActScan | kActAccept;
      if (!noNewFileActions) actions |= kActDelete | kActMove;
      return actions;
    }
    return kActIgnore | kActScan | kActFile;
  }
  // Neither virus nor change: a status of 0 still offers file actions, while an error record
  // offers nothing.
  if (item.status == 0) return kActIgnore | kActScan | kActDelete | kActMove | kActRepair;
  return 0;
}

// The three tests are independent and their results add up: a value of 0x818 gives 0x30000 |
// 0x80000 = 0xB0000.
u32 repairKindFlags(const FoundItem& item) {
  if (!(item.flags & FOUND_VIRUS)) return 0;
  u32 flags = 0;
  if (item.value316 & 0x800) flags |= 0x30000;
  if (item.value316 & 0x18) flags |= 0x80000;
  if (item.value316 & 0x3) flags |= 0x40000;
  return flags;
}

std::string_view lastComponent(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string infectionText(const FoundItem& item) {
  return (item.flags & FOUND_VIRUS) ? virusName(item) : str(kNotTested);
}

std::string attributesMark(const FoundItem& item) {
  return changedWith(item, kAttributeChanges) ? kMark : "";
}

std::string contentMark(const FoundItem& item) {
  return changedWith(item, kContentChanges) ? kMark : "";
}

std::string resultDescription(const FoundItem& item) {
  // With no operation recorded the status describes the finding itself; with one it belongs to the
  // operation, and operationDescription reports it.
  if (item.status != 0 && operation(item) == 0)
    return plat::formatText(str(kErrorFound), {errorText(item.status)});
  if (item.flags & FOUND_VIRUS) return plat::formatText(str(kInfection), {virusName(item)});
  if (!(item.flags & FOUND_CHANGED)) return str(kIsOk);
  const u32 bits = item.value316;
  if (bits & kNew) return str(kFileNew);
  if (bits & kGone) return str(kFileDeleted);
  std::string text = str(kChanged);
  const std::string_view last = lastComponent(itemName(item));
  if (!last.empty() && last[0] == '*') {
    // A special object: its parts are not told apart.
    if (!text.empty()) text.pop_back();
    return text + " ...";
  }
  const struct {
    // Table order fixes the order of the parts in the text, and 0x60 yields one part for either
    // bit or both. A value of 0x180 lists 30107, then 30108, with one comma between.
    u32 bits, id;
  } parts[] = {{0x100, 30107}, {0x80, 30108}, {0x60, 30110}, {0x10, 30106}, {0x200, 30109}};
  bool first = true;
  for (const auto& p : parts) {
    if (!(bits & p.bits)) continue;
    if (!first) text += ", ";
    text += str(p.id);
    first = false;
  }
  return text;
}

std::string operationDescription(const FoundItem& item) {
  const u32 op = operation(item);
  // The range check also protects the table lookups below, which use op - 1 and have five entries.
  if (op < FOUND_OP_DELETE || op > FOUND_OP_IGNORE) return {};
  // Indexed by the operation: delete, move, repair, accept, ignore.
  static constexpr u32 kDone[] = {30097, 30096, 30098, 30126, 30127};
  static constexpr u32 kFailed[] = {30094, 30093, 30095, 30091, 30092};
  if (item.status == 0) return str(kDone[op - 1]);
  if (item.status == RC_CONTAINER_IN_USE) return str(kResultUnknown);
  return plat::formatText(str(kFailed[op - 1]), {errorText(item.status)});
}

std::string rowTip(const std::string& displayName, const FoundItem& item) {
  std::string tip = displayName;
  for (const std::string& part : {resultDescription(item), operationDescription(item)}) {
    if (!part.empty()) tip += "\r\n" + part;
  }
  return tip;
}

int resultImage(const FoundItem& item) { return comGetResultImage(&item); }

// Descending order swaps the operands rather than negating the answer, so equal rows answer false
// both ways, as a strict ordering requires.
bool sortsBefore(bool fourColumns, u32 key, const SortEntry& a, const SortEntry& b) {
  if (key & kSortDescending) return sortsBefore(fourColumns, key & ~kSortDescending, b, a);
  auto textOrder = [](const std::string& x, const std::string& y) {
    return plat::asciiICompare(x, y) < 0;
  };
  switch (key) {
    case 0:
      return plat::asciiICompare(a.rawName, b.rawName) < 0;
    case 1:
      if (fourColumns) {
        auto virus = [](const FoundItem& i) {
          return (i.flags & FOUND_VIRUS) ? virusName(i) : std::string();
        };
        return textOrder(virus(*a.item), virus(*b.item));
      }
      return textOrder(resultDescription(*a.item), resultDescription(*b.item));
    case 2:
      // Unmarked rows come before marked ones; two rows alike compare as equal.
      if (fourColumns)
        return !changedWith(*a.item, kAttributeChanges) && changedWith(*b.item, kAttributeChanges);
      return textOrder(operationDescription(*a.item), operationDescription(*b.item));
    case 3:
      if (fourColumns)
        return !changedWith(*a.item, kContentChanges) && changedWith(*b.item, kContentChanges);
      return false;
    default:
      return false;
  }
}

std::vector<int> defaultWidths4(int w, int minColumnWidth) {
  if (w <= 0) return {};
  // Each mark column takes at most an eighth of the width. For 400 and a minimum of 60, c is 50,
  // rest is 300, and the widths are 200, 100, 50 and 50, which sum to 400.
  const int c = std::min(minColumnWidth, w / 8);
  const int rest = w - 2 * c;
  return {rest - rest / 3, rest / 3, c, c};
}

// The first column absorbs the rounding: 100 gives 34, 33 and 33.
std::vector<int> defaultWidths3(int w) { return {w - 2 * (w / 3), w / 3, w / 3}; }

}  // namespace console
