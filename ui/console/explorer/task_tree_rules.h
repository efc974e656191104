// The explorer's rules that need no window: the three popups of its menu, the disable masks of
// the computer, task and group popups, the preferred width, and the check that keeps the group
// parents a tree.
#pragma once
#include <string>

#include "outside/shared/qnshared.h"
#include "platform/win/types.h"
#include "ui/console/layout/ui_texts.h"

class CQuarn32Menu;

namespace qn::console {

// Menu number and popups of the explorer's commands.
inline constexpr int kTreeMenu = 26;
inline constexpr int kComputerPopup = 0, kTaskPopup = 1, kGroupPopup = 2;

// Commands.
enum : u32 {
  kCmdRun = 0x1000,
  kCmdStop = 0x1001,
  kCmdPause = 0x1002,
  kCmdContinue = 0x1003,
  kCmdAddNew = 0x1004,
  kCmdDelete = 0x1005,
  kCmdShortcut = 0x1006,
  kCmdEdit = 0x1007,
  kCmdCopy = 0x1008,
  kCmdRemoveResults = 0x1009,
  kCmdShow = 0x100A,
  kCmdLogin = 0x1010,
  kCmdLoginAnonymous = 0x1011,
  kCmdLogout = 0x1012,
  kCmdTestMemory = 0x1013,
  kCmdIntegrityDb = 0x1015,
  kCmdResidentConsole = 0x1017,
  kCmdUpdate = 0x1018,
  kCmdSettings = 0x101A,
  kCmdRepairBoot = 0x101B,
  kCmdUsers = 0x101C,
  kCmdPassword = 0x101D,
  kCmdScheduler = 0x101E,
  kCmdDefaults = 0x101F,
  kCmdBlindLogin = 0x1020,
  kCmdGroupCreate = 0x1030,
  kCmdGroupRemove = 0x1031,
  kCmdGroupEdit = 0x1032,
  kCmdGroupLogin = 0x1033,
  kCmdGroupLoginAnonymous = 0x1034,
  kCmdGroupLogout = 0x1035,
};

// The resident console's bit in the computer popup's mask and in the program popup's.
inline constexpr u32 kResidentConsoleBit = 0x100;

// What decides which computer commands a menu offers.
struct TreeMenuOptions {
  bool usesLogins = true;   // the local computer takes logins
  bool tcpip = false;       // TCPIPInitialized
  bool memoryTest = false;  // [Server] MemoryTestAvailable
};
// Adds the three popups (the group popup only with TCP/IP) to menu.
void addTreePopups(CQuarn32Menu* menu, const TreeMenuOptions& options);

// What the computer popup's mask depends on.
struct ComputerFacts {
  bool named = true;
  bool loggedIn = false;
  bool local = false;
  bool integrityDb = false;  // an integrity database may be made there
  bool osAdmin = true;       // the console's user administers this system
  bool adminThere = false;   // administrator rights on that computer
};
u32 computerMenuMask(const ComputerFacts& facts);
ComputerFacts computerFacts(const _SComputer& computer, bool osAdmin);

// The group popup's mask for a computer (or an item under it) of group owner.
u32 groupMaskOfComputer(const _GROUP* owner);

inline constexpr u32 kTaskMaskNone = 0x3EF;  // a computer or group item: only "Add new"
inline constexpr u32 kComputerMaskAll = 0xFFF;

// The task popup's mask of a special item (kinds 0x101 to 0x601).
struct SpecialFacts {
  bool adminThere = false;
  bool local = false;
  bool taskExists = false;  // its console task (or job) exists
  bool taskRuns = false;    // ... and runs
  u32 taskMask = 0;         // the screen saver task's command mask
};
u32 specialTaskMask(u32 kind, const SpecialFacts& facts);

// The explorer's preferred width: the scroll maximum, else the widest item's right edge; plus 6,
// at most 336.
int preferredTreeWidth(int scrollMaximum, int widestRight);

// Whether making parent the parent of group would put group above itself: parent is group or
// one of its descendants. A parent chain longer than any list could hold counts as a cycle. Call
// under comLockGroups.
bool groupWouldCycle(const _GROUP* group, const _GROUP* parent);

// The text of a computer item: its name (its address without one), then " (local)" for this
// computer or " (logged)" for a logged-in one when the network runs.
std::string computerItemText(const _SComputer& computer, bool tcpip);
// Its image: 101 without a name, 31 when active, else 36.
int computerImage(const _SComputer& computer);

}  // namespace qn::console
