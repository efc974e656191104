/*
 * Derives everything from a copied FoundItem: its flags and value316 tell what was found,
 * OperationOf and status tell what was done to it, and status 0 counts as success. InfectionText
 * and OperationText give the two halves separately, while TooltipText joins them and uses
 * InfectionText for findings without FOUND_VIRUS. ActionMask starts from singleMask for one
 * finding and then clears what the user's rights do not cover. Strings are fetched through the
 * ResultTextSource passed in, and nothing is kept between calls.
 */
#include "ui/lite/result_texts.h"

#include <strings.h>

#include <cstring>

#include "outside/shared/qnshared.h"
#include "platform/res/format_text.h"
#include "protocol/result_codes.h"

namespace {

// strnlen bounds the read to the data field, so a name that fills it without a terminator still
// ends there.
std::string virusName(const FoundItem& item) {
  const auto* d = reinterpret_cast<const char*>(item.data);
  return std::string(d, strnlen(d, sizeof item.data));
}

std::string withInsert(const std::string& format, const std::string& insert) {
  return plat::formatText(format, {insert});
}

bool isBootItem(const FoundItem& item) {
  return ::strcasecmp(item.name, "*BOOTA") == 0 || ::strcasecmp(item.name, "*BOOTB") == 0;
}

// The mask of one finding before rights.
u32 singleMask(const FoundItem& item) {
  u32 mask = kActDelete | kActMove | kActIgnore;
  if (IsSystemObject(item)) {
    mask = kActIgnore;
    if (isBootItem(item)) mask |= kActRepair;
  } else {
    // Bit 0x800 offers repair only without 0x2000: 0x800 passes, while 0x2800 needs flag 0x4.
    if (((item.value316 & 0x800) && !(item.value316 & 0x2000)) || (item.flags & 0x4))
      mask |= kActRepair;
    // This replaces the whole mask, repair included, so it has to follow the repair test.
    if ((item.flags & 0x1) && !(item.flags & 0x2)) mask = kActIgnore;
  }
  // Only a successful operation narrows the offer; after a failed one the same action can be tried
  // again.
  if (item.status == 0) {
    const u32 op = OperationOf(item);
    if (op == FOUND_OP_REPAIR) mask &= ~kActRepair;
    if (op == FOUND_OP_DELETE || op == FOUND_OP_MOVE) mask = kActIgnore;
  }
  return mask;
}

}  // namespace

std::string ResultTextSource::String(u32 id) const {
  const plat::ResourceModule* module = sclGetLanguageModule();
  return module ? module->string(id) : std::string();
}

std::string ResultTextSource::ErrorString(u32 code, u32 defaultId) const {
  char text[1024] = {};
  comObtainErrorString(code, text, sizeof text, defaultId);
  return text;
}

u32 ActionMask(const std::vector<FoundRow>& selected, u32 rights) {
  if (selected.empty()) return 0;
  // Several findings get all four bits without a look at each one, so only the rights narrow them.
  u32 mask = selected.size() == 1 ? singleMask(selected[0].item) : 0xF;
  const bool all = (rights & kRightAll) != 0;
  const bool boot = selected.size() == 1 && isBootItem(selected[0].item);
  // Rights 0x300 turn a mask of 0xF into 0xB: repair and delete pass, move is cleared, and ignore
  // needs no right.
  if (!all && !(rights & (boot ? kRightRepairBoot : kRightRepair))) mask &= ~kActRepair;
  if (!all && !(rights & kRightDelete)) mask &= ~kActDelete;
  if (!all && !(rights & kRightMove)) mask &= ~kActMove;
  return mask;
}

std::string InfectionText(const FoundRow& row, const ResultTextSource& texts) {
  const FoundItem& item = row.item;
  // A failure without any operation goes before the virus name; once an operation was tried, its
  // status belongs to OperationText.
  if (item.status != 0 && OperationOf(item) == 0) return texts.ErrorString(item.status, 7169);
  if (item.flags & FOUND_VIRUS) return virusName(item);
  if (!(item.flags & FOUND_CHANGED)) return {};
  const u32 change = item.value316;
  if (change & 0x1) return texts.String(30101);
  if (change & 0x2) return texts.String(30102);
  static const struct {
    u32 bits, id;
  } kParts[] = {{0x100, 30107}, {0x80, 30108}, {0x60, 30110}, {0x10, 30106}, {0x200, 30109}};
  std::string parts;
  // Bits 0x160 give string 30105 followed by 30107, a comma and 30110; either bit of 0x60 is
  // enough for its part.
  for (const auto& p : kParts) {
    if (!(change & p.bits)) continue;
    if (!parts.empty()) parts += ", ";
    parts += texts.String(p.id);
  }
  return texts.String(30105) + parts;
}

std::string OperationText(const FoundRow& row, const ResultTextSource& texts) {
  const u32 op = OperationOf(row.item);
  if (op == 0) return {};
  const u32 status = row.item.status;
  if (status == 0) {
    switch (op) {
      case FOUND_OP_DELETE:
        return texts.String(450);
      case FOUND_OP_MOVE:
        return withInsert(texts.String(452), row.moveTarget);
      case FOUND_OP_REPAIR:
        return texts.String(451);
      default:
        return {};
    }
  }
  if (status == RC_CONTAINER_IN_USE) return texts.String(460);
  const u32 fallback = op == FOUND_OP_DELETE   ? 453
                       : op == FOUND_OP_MOVE   ? 455
                       : op == FOUND_OP_REPAIR ? 454
                                               : 0;
  return texts.ErrorString(status, fallback);
}

std::string TooltipText(const FoundRow& row, const std::string& displayName,
                        const ResultTextSource& texts) {
  const FoundItem& item = row.item;
  std::string tip = displayName;
  const std::string detail = (item.flags & FOUND_VIRUS)
                                 ? withInsert(texts.String(30103), virusName(item))
                                 : InfectionText(row, texts);
  tip += "\n" + detail;
  const u32 op = OperationOf(item);
  std::string opDetail;
  if (op != 0) {
    if (item.status == 0) {
      if (op == FOUND_OP_DELETE) opDetail = texts.String(30097);
      if (op == FOUND_OP_MOVE) opDetail = withInsert(texts.String(456), row.moveTarget);
      if (op == FOUND_OP_REPAIR) opDetail = texts.String(30098);
    } else if (item.status == RC_CONTAINER_IN_USE) {
      opDetail = texts.String(30099);
    } else {
      // Indexed by the operation; values from 6 up lie outside the table and get default 0.
      static const u32 kDefaults[] = {0, 30094, 30093, 30095, 30091, 30092};
      opDetail = texts.ErrorString(item.status, op < 6 ? kDefaults[op] : 0);
    }
  }
  if (!opDetail.empty()) tip += "\n" + opDetail;
  return tip;
}

std::string DisplayName(const FoundItem& item) {
  char name[520] = {};
  // The friendly name is made in place, so it works on a local copy and the finding keeps its
  // stored name.
  std::memcpy(name, item.name, strnlen(item.name, sizeof item.name));
  sclCreateFriendFileName(name, nullptr);
  return name;
}
