/*
 * Decides, from plain values, which rows the explorer's popups hold, which of them are greyed, and
 * how computers are labelled and pictured. Three constant tables pair each command with a bit, and
 * addTreePopups filters the rows by TreeMenuOptions and hands them to the menu. The same bits make
 * up the masks that computerMenuMask, groupMaskOfComputer and specialTaskMask return, where a set
 * bit disables its row, so a bit changed in a table has to change in the mask constants too.
 * computerFacts gathers the input of computerMenuMask. The functions keep no state between calls.
 */
#include "ui/console/explorer/task_tree_rules.h"

#include <cstdio>

#include "client/sync/client_text.h"
#include "outside/uikit/quarn32_menu.h"
#include "ui/console/layout/ui_texts.h"

namespace qn::console {

namespace {

constexpr u32 kSeparator = 0xFFFFFFFFu;

// One line of a popup. The bit is the row's place in that popup's disable mask and must differ
// from the bits of the table's other commands; need names the option that lets the row in.
struct PopupRow {
  u32 command;
  u32 bit;
  i32 stringId;
  enum Need { kAlways, kLogins, kLoginsTcpip, kMemoryTest } need;
};

// Top to bottom as shown.
constexpr PopupRow kComputerRows[] = {
    {kCmdLogin, 0x1, 33030, PopupRow::kLogins},
    {kCmdLoginAnonymous, 0x2, 33031, PopupRow::kLogins},
    {kCmdLogout, 0x4, 33032, PopupRow::kLogins},
    {kCmdBlindLogin, 0x20000, 33065, PopupRow::kLoginsTcpip},
    {kSeparator, 0, 0, PopupRow::kLogins},
    {kCmdTestMemory, 0x8, 33033, PopupRow::kMemoryTest},
    {kCmdRepairBoot, 0x1000, 33063, PopupRow::kAlways},
    {kCmdUpdate, 0x200, 33039, PopupRow::kAlways},
    {kSeparator, 0, 0, PopupRow::kAlways},
    {kCmdSettings, 0x800, 33058, PopupRow::kAlways},
    {kCmdUsers, 0x2000, 33055, PopupRow::kLogins},
    {kCmdPassword, 0x4000, 33056, PopupRow::kLogins},
    {kCmdScheduler, 0x8000, 33057, PopupRow::kAlways},
    {kCmdIntegrityDb, 0x20, 33035, PopupRow::kAlways},
    {kCmdResidentConsole, kResidentConsoleBit, 33038, PopupRow::kAlways},
    {kCmdDefaults, 0x10000, 33064, PopupRow::kAlways},
};

constexpr PopupRow kTaskRows[] = {
    {kCmdRun, 0x1, 33020, PopupRow::kAlways},
    {kCmdStop, 0x2, 33021, PopupRow::kAlways},
    {kCmdPause, 0x4, 33022, PopupRow::kAlways},
    {kCmdContinue, 0x8, 33023, PopupRow::kAlways},
    {kCmdRemoveResults, 0x200, 33029, PopupRow::kAlways},
    {kCmdShow, 0x400, 33054, PopupRow::kAlways},
    {kSeparator, 0, 0, PopupRow::kAlways},
    {kCmdAddNew, 0x10, 33026, PopupRow::kAlways},
    {kCmdEdit, 0x80, 33024, PopupRow::kAlways},
    {kCmdCopy, 0x100, 33025, PopupRow::kAlways},
    {kCmdDelete, 0x20, 33028, PopupRow::kAlways},
    {kSeparator, 0, 0, PopupRow::kAlways},
    {kCmdShortcut, 0x40, 33027, PopupRow::kAlways},
};

constexpr PopupRow kGroupRows[] = {
    {kCmdGroupCreate, 0x1, 33100, PopupRow::kAlways},
    {kCmdGroupEdit, 0x4, 33101, PopupRow::kAlways},
    {kCmdGroupRemove, 0x2, 33102, PopupRow::kAlways},
    {kSeparator, 0, 0, PopupRow::kAlways},
    {kCmdGroupLogin, 0x8, 33030, PopupRow::kAlways},
    {kCmdGroupLoginAnonymous, 0x10, 33031, PopupRow::kAlways},
    {kCmdGroupLogout, 0x20, 33032, PopupRow::kAlways},
};

template <size_t N>
void addRows(CQuarn32Menu* menu, int popup, const PopupRow (&rows)[N],
             const TreeMenuOptions& options) {
  // Each new item goes above the earlier ones: add from the bottom up.
  for (size_t i = N; i-- > 0;) {
    const PopupRow& row = rows[i];
    // The separator under the logins needs logins too: otherwise a popup without them would open
    // with a line above its first command.
    const bool wanted =
        row.need == PopupRow::kAlways || (row.need == PopupRow::kLogins && options.usesLogins) ||
        (row.need == PopupRow::kLoginsTcpip && options.usesLogins && options.tcpip) ||
        (row.need == PopupRow::kMemoryTest && options.memoryTest);
    if (!wanted) continue;
    if (row.command == kSeparator)
      menu->AddItem(kTreeMenu, kSeparator, kSeparator, popup, -1);
    else
      menu->AddItem(kTreeMenu, row.bit, row.command, popup, row.stringId);
  }
}

}  // namespace

void addTreePopups(CQuarn32Menu* menu, const TreeMenuOptions& options) {
  if (menu == nullptr) return;
  addRows(menu, kComputerPopup, kComputerRows, options);
  addRows(menu, kTaskPopup, kTaskRows, options);
  if (options.tcpip) addRows(menu, kGroupPopup, kGroupRows, options);
}

// The order of the tests matters, as the first two return at once. 0x1FB3F leaves blind login
// (0x20000) as the one open row; 0x1FB3C also opens 0x1 and 0x2, the two logins. Once logged in,
// those two are greyed instead. A remote computer with an integrity database but without
// administrator rights, seen by an OS administrator, gives 0x3 | 0x2400 | 0x18000 = 0x1A403.
u32 computerMenuMask(const ComputerFacts& f) {
  if (!f.named) return 0x1FB3F;
  if (!f.loggedIn) return 0x1FB3C;
  u32 mask = f.integrityDb ? 0x3 : 0x23;
  if (!f.osAdmin) mask |= 0x8;
  if (!f.adminThere) mask |= 0x2400;
  if (!f.local) mask |= 0x18000;
  return mask;
}

ComputerFacts computerFacts(const _SComputer& c, bool osAdmin) {
  ComputerFacts f;
  f.named = !c.name.empty();
  f.loggedIn = c.connection != 0;
  f.local = (c.flags & COMPUTER_LOCAL) != 0;
  f.integrityDb = (c.flags & COMPUTER_INTEGRITY_DB) != 0;
  f.osAdmin = osAdmin;
  f.adminThere = (c.accountFlags & COMPUTER_RIGHT_ADMIN) != 0;
  return f;
}

// 0x6 greys edit and remove, as there is no group to act on; 0x3E leaves create alone open for a
// hidden group.
u32 groupMaskOfComputer(const _GROUP* owner) {
  if (owner == nullptr) return 0x6;
  if (owner->flags & GROUP_HIDDEN) return 0x3E;
  return 0;
}

// The base 0x360 greys delete, shortcut, copy and remove results; without administrator rights
// 0x3E0 adds edit (0x80). The cases add bits and clear none. A memory scan that is not running,
// with administrator rights, gives 0x360 | 0x18D | 0x2 = 0x3EF.
u32 specialTaskMask(u32 kind, const SpecialFacts& f) {
  u32 mask = f.adminThere ? 0x360 : 0x3E0;
  switch (kind) {
    case TI_SCREEN_SAVER:
      // Show would start the suite's own screen saver, which the desktop here cannot host.
      mask |= (f.taskExists ? (f.taskMask | 0xF) : 0x10F) | 0x400;
      break;
    case TI_EXPLORER_EXT:
      mask |= 0x50D;
      if (!f.taskExists) mask |= 0x2;
      break;
    case TI_INTEGRITY_DB:
      mask |= 0x58D;
      if (!f.taskRuns) mask |= 0x2;
      break;
    case TI_SIMPLE_UI:
      mask |= 0x10D;
      if (!f.taskRuns) mask |= 0x2;
      if (!f.local) mask |= 0x400;
      break;
    case TI_MEMORY_SCAN:
      mask |= 0x18D;
      if (!f.taskRuns) mask |= 0x2;
      break;
    default:
      break;
  }
  return mask;
}

// The limit covers the added 6 as well: a right edge of 330 gives 336, and 331 is cut to 336.
int preferredTreeWidth(int scrollMaximum, int widestRight) {
  const int width = (scrollMaximum != 0 ? scrollMaximum : widestRight) + 6;
  return width > 336 ? 336 : width;
}

bool groupWouldCycle(const _GROUP* group, const _GROUP* parent) {
  if (group == nullptr) return false;
  // Any sound chain ends long before this many steps.
  constexpr int kMaxDepth = 4096;
  int steps = 0;
  for (const _GROUP* up = parent; up != nullptr; up = up->parent) {
    // The count ends a walk through a loop that does not contain group, where the parent pointers
    // alone would never run out.
    if (up == group || ++steps > kMaxDepth) return true;
  }
  return false;
}

std::string computerItemText(const _SComputer& c, bool tcpip) {
  std::string text = c.name;
  if (text.empty()) {
    char dotted[16];
    // The lowest byte is the first number: 0x0300000A gives 10.0.0.3. The longest address, fifteen
    // characters, fills the buffer with its terminator.
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", c.address & 0xFF, (c.address >> 8) & 0xFF,
                  (c.address >> 16) & 0xFF, c.address >> 24);
    text = dotted;
  }
  if (c.flags & COMPUTER_LOCAL)
    text += qn::languageString(30);
  else if (c.connection != 0 && tcpip)
    text += qn::languageString(27);
  return text;
}

int computerImage(const _SComputer& c) {
  if (c.name.empty()) return 101;
  if (c.connection != 0 || c.connected != 0 || (c.flags & COMPUTER_LOCAL)) return 31;
  return 36;
}

}  // namespace qn::console
