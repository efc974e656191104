/*
 * Unpacks task flag words and stored texts into small choice structs and packs edited choices
 * back. The save functions that take a TaskConfig change its fields in place and set its modified
 * mark. flagsFile is shared between the engine and file type choices, so each save there touches
 * just part of the word. Virus actions take a longer way: readVirusActions fills a slot of flags
 * per action, prepareActionSlot hands one slot out for editing, and writeVirusActions builds the
 * text from the slots again.
 */
#include "ui/tasksetup/page_rules.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "outside/Qnrx32/provider_ui.h"
#include "platform/win/byte_order.h"
#include "ui/tasksetup/task_config.h"
#include "ui/tasksetup/task_values.h"

namespace tasksetup {

// resident wins over batch, and either one ignores the engines. Otherwise 0x8 gives integrity and
// the bits of 0x17 give scanning, so 0x9 yields both on top of TT_ORDINARY.
u32 kindTypeWord(bool resident, bool batch, u32 flagsScan) {
  if (resident) return TT_RESIDENT;
  if (batch) return TT_BATCH;
  u32 type = TT_ORDINARY;
  if (flagsScan & 0x8) type |= TT_INTEGRITY;
  if (flagsScan & 0x17) type |= TT_SCANNING;
  return type;
}

void saveKind(TaskConfig& config, bool bit200000, bool bit400000, bool batch) {
  // Both bits are cleared first so that a choice turned off does not survive from the old word.
  config.flagsType = (config.flagsType & ~0x600000u) | (bit200000 ? 0x200000u : 0) |
                     (bit400000 ? 0x400000u : 0);
  // Turning batch on swaps gui bit 0x10 for 0x8, drops engine bit 0x200000 and zeroes the send
  // count. Turning it off clears just 0x8; the other values are not restored.
  if (batch) {
    config.flagsEngine &= ~0x200000u;
    config.flagsGui = (config.flagsGui & ~0x10u) | 0x8;
    config.statSendCount = 0;
  } else {
    config.flagsGui &= ~0x8u;
  }
  config.modified = true;
}

EngineChoice readEngines(u32 flagsScan) {
  EngineChoice e;
  e.engineBits = flagsScan & 0x3;
  e.macro = flagsScan & 0x4;
  e.integrity = flagsScan & 0x8;
  e.net1 = flagsScan & 0x10;
  e.net2 = flagsScan & 0x20;
  return e;
}

// Bit 0x80 of flagsGui makes the task a scanning one even with no engine chosen.
u32 enginesTypeWord(const EngineChoice& e, u32 flagsGui) {
  u32 type = TT_ORDINARY;
  if (e.integrity) type |= TT_INTEGRITY;
  if (e.macro || e.engineBits || e.net1 || e.net2 || (flagsGui & 0x80)) type |= TT_SCANNING;
  return type;
}

bool enginesHaveWork(const EngineChoice& e, u32 taskType) {
  if (e.engineBits || e.macro || e.net1 || e.net2) return true;
  // Integrity is the last thing that can count here, and it does so only for a task that is
  // neither batch nor screen saver scanning.
  return !(taskType & (TT_BATCH | TT_SCREEN_SAVER_SCAN)) && e.integrity;
}

void saveEngines(TaskConfig& config, const EngineChoice& e, bool orx) {
  u32 scan = e.engineBits & 0x3;
  // The macro check stores 0x4 and 0x20 together, so readEngines returns both macro and net2 from
  // the saved word. With engineBits 0x1 and macro, scan becomes 0x25 and the kinds needed below
  // are 0x6.
  if (e.macro) scan |= 0x24;
  if (e.integrity) scan |= 0x8;
  // net1 is stored only when the caller also passes orx.
  if (e.net1 && orx) scan |= 0x10;
  config.flagsScan = scan;
  if (!(config.flagsFile & 0x1)) {
    u32 needed = 0;
    if (scan & 0x3) needed |= 0x2;
    if (scan & 0x4) needed |= 0x4;
    if (scan & 0x8) needed |= 0x2;
    // Only the needed kinds are added: the pattern list and the archives page's bits stay.
    config.flagsFile |= needed;
  }
  config.modified = true;
}

FileTypesChoice readFileTypes(u32 flagsFile, const std::vector<std::string>& inclFileTypes) {
  FileTypesChoice c;
  c.allFiles = flagsFile & 0x1;
  for (u32 kind : kFileKinds)
    if (flagsFile & kind) c.kinds.push_back(kind);
  // Without bit 0x10 the stored patterns are not in use, so the page gets an empty list.
  if (flagsFile & 0x10) c.patterns = inclFileTypes;
  return c;
}

bool fileTypesValid(const FileTypesChoice& c) {
  return c.allFiles || !c.kinds.empty() || !c.patterns.empty();
}

void saveFileTypes(TaskConfig& config, const FileTypesChoice& c) {
  // Clears the low twelve bits only, which leaves the archive bits from 0x1000 up. For example
  // 0x2013 saved with kind 0x4 and one pattern becomes 0x2014.
  config.flagsFile &= ~0xFFFu;
  if (c.allFiles) {
    config.flagsFile |= 0x1;
    config.inclFileTypes.clear();
  } else {
    config.inclFileTypes = c.patterns;
    // The mask keeps a stray kind value from setting the all-files bit 0x1 or the pattern bit
    // 0x10.
    for (u32 kind : c.kinds) config.flagsFile |= kind & 0xE;
    if (!c.patterns.empty()) config.flagsFile |= 0x10;
  }
  config.modified = true;
}

// "*.tar.gz" gives "gz", a pattern ending in a dot gives an empty text, and one without a dot is
// returned whole.
std::string patternExtension(const std::string& pattern) {
  size_t dot = pattern.rfind('.');
  return dot == std::string::npos ? pattern : pattern.substr(dot + 1);
}

namespace {

// Starting flags by slot number, used until a stored word replaces the slot of the action that was
// read.
constexpr u32 kSlotDefaults[kActionSlots] = {0, 0x60000000, 0x1000000, 0x300000, 0, 0xF00000};

// The marker of a case's action 3 as it is stored.
u32 storedMarker(int caseIndex, u32 flags) {
  switch (caseIndex) {
    case 0: return (flags & ~0x70000u) | 0x80000;
    case 1: return (flags & ~0x30000u) | 0x40000;
    default: return (flags & ~0x40000u) | 0x30000;
  }
}

}  // namespace

std::optional<int> actionSlot(u32 action) {
  u32 v = action & 0x7FFFFFFF;
  // With the top bit set only the bare 0x80000000 has a slot; 0x80000001 has none.
  if (action & 0x80000000) return v == 0 ? std::optional<int>(0) : std::nullopt;
  if (v <= 5) return static_cast<int>(v);
  return std::nullopt;
}

bool actionOffered(int caseIndex, u32 action) {
  // kActions holds no plain 0, so that word has a slot in actionSlot but is not offered either.
  if (caseIndex == 0 && (action == 1 || action == 2)) return false;
  return std::find(std::begin(kActions), std::end(kActions), action) != std::end(kActions);
}

VirusActions readVirusActions(const std::string& virusAction) {
  VirusActions a;
  // Each case takes sixteen digits, eight of action and then eight of flags, so case 1 starts at
  // 16 and its flags at 24. The padded text must reach position 40, or the last substr throws.
  const std::string text = padVirusAction(virusAction);
  for (int c = 0; c < 3; ++c) {
    auto& k = a.cases[c];
    std::copy(std::begin(kSlotDefaults), std::end(kSlotDefaults), k.slotFlags.begin());
    u32 action = hexValue(std::string_view(text).substr(c * 16, 8));
    // Words above 7 are turned into action 5, while 6 and 7 stay and are written back as read
    // because they have no slot.
    if ((action & 0x7FFFFFFF) > 7) action = 5;
    k.action = action;
    k.storedFlags = hexValue(std::string_view(text).substr(c * 16 + 8, 8));
    // Bits 0x70000 belong to the marker of action 3 and are put in again when preparing or
    // writing. storedFlags keeps them, and the oneAction comparison below uses that unmasked word.
    if (auto slot = actionSlot(action)) k.slotFlags[*slot] = k.storedFlags & ~0x70000u;
  }
  a.oneAction = a.cases[0].action == a.cases[1].action && a.cases[1].action == a.cases[2].action &&
                a.cases[0].storedFlags == a.cases[1].storedFlags &&
                a.cases[1].storedFlags == a.cases[2].storedFlags;
  return a;
}

u32& prepareActionSlot(VirusActions& a, int caseIndex, u32 action, bool resident) {
  // Scratch word for a case or action without a slot. It is reset on such a call and shared
  // between them, so edits made through it reach no task.
  static u32 none;
  auto slot = actionSlot(action);
  if (!slot || caseIndex < 0 || caseIndex > 2) {
    none = 0;
    return none;
  }
  u32& f = a.cases[caseIndex].slotFlags[*slot];
  f = resident ? (f | 0x40) : (f & ~0x40u);
  // Bit 0x2 is set just for the dialog; writeVirusActions strips it from slot flags before
  // storing. The returned reference points into a and must not outlive it.
  f |= 0x2;
  if (action == 3) {
    if (caseIndex == 1) f = (f & ~0x70000u) | 0xF0000;
    if (caseIndex == 2) f = (f & ~0x40000u) | 0x30000;
  }
  return f;
}

std::string writeVirusActions(const VirusActions& a) {
  std::string out;
  const auto& shared = a.cases[1];
  auto sharedSlot = actionSlot(shared.action);
  for (int c = 0; c < 3; ++c) {
    const auto& k = a.cases[c];
    u32 action = k.action, flags = k.storedFlags;
    // If the shared action has no slot, neither branch applies and the three cases keep their own
    // stored words.
    if (a.oneAction && sharedSlot) {
      action = shared.action;
      flags = shared.slotFlags[*sharedSlot] & ~0x2u;
      if (action == 3) flags |= (c == 0 ? 0x80000u : c == 1 ? 0x40000u : 0x30000u);
    } else if (auto slot = actionSlot(k.action); slot && !a.oneAction) {
      flags = k.slotFlags[*slot] & ~0x2u;
      if (action == 3) flags = storedMarker(c, flags);
    }
    out += hexWord(action) + hexWord(flags);
  }
  return out;
}

void readProgram(const std::vector<std::string>& list, std::string* text, bool* checked) {
  *checked = false;
  // Outputs are reset first, so an empty list reads as unchecked with no text. An item without a
  // leading mark is taken whole and unchecked.
  text->clear();
  if (list.empty()) return;
  const std::string& first = list.front();
  if (!first.empty() && (first[0] == '+' || first[0] == '-')) {
    *checked = first[0] == '+';
    *text = first.substr(1);
  } else {
    *text = first;
  }
}

void saveProgram(std::vector<std::string>* list, const std::string& text, bool checked) {
  if (text.empty()) {
    // Erasing moves the next item to the front, where readProgram will find it.
    if (!list->empty()) list->erase(list->begin());
    return;
  }
  // The mark is written even when unchecked, so a text that itself begins with '+' reads back
  // unchanged: "-+x" gives "+x".
  std::string item = (checked ? "+" : "-") + text;
  if (list->empty())
    list->push_back(std::move(item));
  else
    list->front() = std::move(item);
}

namespace {

std::string recordText(const u8* record, size_t at, size_t end) {
  const char* text = reinterpret_cast<const char*>(record + at);
  // strnlen stops at the field end, so a text filling its field without a terminator is still read
  // within bounds.
  return std::string(text, strnlen(text, end - at));
}

}  // namespace

// No length is passed, so record must point to a whole provider record.
ProviderRecord readProviderRecord(const u8* record) {
  namespace r = qnrx::ui;
  ProviderRecord p;
  p.name = recordText(record, r::kNameAt, r::kNameEnd);
  p.id = recordText(record, r::kIdAt, r::kIdEnd);
  p.resPath = recordText(record, r::kResPathAt, r::kResPathEnd);
  p.ownActions = plat::loadLe32(record + r::kOwnActionsAt) != 0;
  return p;
}

bool continuationValid(const std::string& continueTask, const std::string& taskName) {
  if (continueTask.size() < 2) return true;
  // The first character is a prefix and is skipped unchecked, so "+Scan" is refused for a task
  // named "scan". A text shorter than two characters names no task and is valid.
  const std::string rest = continueTask.substr(1);
  if (rest.size() != taskName.size()) return true;
  for (size_t i = 0; i < rest.size(); ++i) {
    // The casts matter because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(rest[i])) !=
        std::tolower(static_cast<unsigned char>(taskName[i])))
      return true;
  }
  return false;
}

}  // namespace tasksetup
