// The rules of the general, kind, engines, file types, virus actions and programs pages that need
// no window: the type word a choice gives, and how the pages' choices become task fields. The
// pages call these; tests check them without a display.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace tasksetup {

class TaskConfig;

// Kind page: the type word of a scanning task (with or without the results batch file) or of a
// resident one.
u32 kindTypeWord(bool resident, bool batch, u32 flagsScan);
// Kind page Save: the flagsType bits of 1139/1140 and the batch file's consequences.
void saveKind(TaskConfig& config, bool bit200000, bool bit400000, bool batch);

// The engines page's checks.
struct EngineChoice {
  u32 engineBits = 0;  // standard and polymorphic engines (0x1, 0x2)
  bool macro = false;      // 1140
  bool integrity = false;  // 1141
  bool net1 = false;       // 1142
  bool net2 = false;       // 1143
};
EngineChoice readEngines(u32 flagsScan);
// The type word of an ordinary task with these engines.
u32 enginesTypeWord(const EngineChoice& e, u32 flagsGui);
// Whether the choice gives the task some work (integrity counts unless batch or saver scanning).
bool enginesHaveWork(const EngineChoice& e, u32 taskType);
// Save: flagsScan from the checks, then the file kinds the engines need added to flagsFile
// (every other bit kept) unless all files are scanned.
void saveEngines(TaskConfig& config, const EngineChoice& e, bool orx);

// File types page.
inline constexpr u32 kFileKinds[] = {0x2, 0x4, 0x8};
struct FileTypesChoice {
  bool allFiles = false;
  std::vector<u32> kinds;             // kind items in list order
  std::vector<std::string> patterns;  // pattern items in list order
};
FileTypesChoice readFileTypes(u32 flagsFile, const std::vector<std::string>& inclFileTypes);
bool fileTypesValid(const FileTypesChoice& c);
void saveFileTypes(TaskConfig& config, const FileTypesChoice& c);
// The extension a pattern's description is looked up by: the text after its last '.'.
std::string patternExtension(const std::string& pattern);

// Virus actions page: three cases, each an action and a flag word per action slot.
inline constexpr u32 kActionAsk = 0x80000000;
inline constexpr u32 kActions[] = {kActionAsk, 1, 2, 3, 4, 5};
inline constexpr int kActionSlots = 6;
struct VirusActions {
  struct Case {
    u32 action = kActionAsk;  // as read (after the reading rule)
    u32 storedFlags = 0;      // as read, for a case whose action has no slot
    std::array<u32, kActionSlots> slotFlags{};
  };
  std::array<Case, 3> cases;
  bool oneAction = false;
};
// The slot of an action (0x80000000 and 0 share slot 0); none for 6, 7 and other words.
std::optional<int> actionSlot(u32 action);
// Whether a case's combo offers the action (case 0 lacks 1 and 2).
bool actionOffered(int caseIndex, u32 action);
VirusActions readVirusActions(const std::string& virusAction);
// The flag word handed to the file action dialog for a case's action; the slot keeps it.
u32& prepareActionSlot(VirusActions& a, int caseIndex, u32 action, bool resident);
// The stored text: with oneAction case 1's (the middle combo's) choice fills all three pairs. A
// case whose action has no slot is stored as it was read.
std::string writeVirusActions(const VirusActions& a);

// Programs page: the first item of a command list, its check and its text.
void readProgram(const std::vector<std::string>& list, std::string* text, bool* checked);
// Replaces the first item (an empty text removes it); later items stay.
void saveProgram(std::vector<std::string>* list, const std::string& text, bool checked);

// What the providers page takes from one of Qnrx32's provider records (kRecordSize bytes): the
// texts read only inside their fields.
struct ProviderRecord {
  std::string name, id, resPath;
  bool ownActions = true;  // the provider does not use the task's virus actions
};
ProviderRecord readProviderRecord(const u8* record);

// Continuation page: the task may not continue with itself.
bool continuationValid(const std::string& continueTask, const std::string& taskName);

}  // namespace tasksetup
