/*
 * Turns a console item into the labels and texts that the property views show. propRows() picks
 * the rows for a kind of item, and propValues() delivers texts that are matched to them by slot
 * number; infoPropertyLines() and infoStatisticLines() return label and value together. HeldItem
 * keeps the item and holds a reference on a task's record while it is set. Computers and groups
 * are not referenced, so their pointers are first looked for in the shared lists, and the facts
 * are copied under the lock and formatted after it is released.
 */
#include "ui/console/views/view_prop_rows.h"

#include <cstdio>

#include "client/sync/client_text.h"
#include "outside/shared/qnshared.h"
#include "platform/res/format_text.h"
#include "platform/win/text.h"
#include "ui/console/layout/ui_texts.h"
#include "ui/console/server/console_task.h"

namespace qn::console {

namespace {

std::string propText(u32 id) { return qn::languageString(id); }
std::string number(u32 v) { return std::to_string(v); }
std::string notAvailable() { return propText(30222); }

constexpr PropRow kGroupRows[] = {{0, 30260}, {1, 30261}, {2, 30262}};
// The slot ties a row to its value in computerValues(), so the numbers must agree there. Slots
// from 6 up are the ones shown without network.
constexpr PropRow kComputerRows[] = {{0, 30250}, {1, 30251}, {2, 30252}, {3, 30255}, {4, 30253},
                                     {5, 30254}, {6, 30257}, {7, 30259}, {8, 30258}};
// Slots 0, 1 and 6 need the network. Slots 9 to 13 are the run counters and answer to mask bits 0
// to 4 in that order.
constexpr PropRow kTaskRows[] = {{0, 30200},  {1, 30221},  {2, 9264},   {3, 30201}, {4, 30235},
                                 {5, 30223},  {6, 30207},  {7, 30202},  {8, 30203}, {9, 30206},
                                 {10, 30205}, {11, 30212}, {12, 30204}, {13, 30210}};

// What a computer shows, copied under the server list's lock; false when it is no longer known.
struct ComputerFacts {
  // In network byte order; 0 means that no address is known.
  u32 address = 0;
  bool loggedIn = false;
  std::string name, dnsName, domain, user, group;
  time_t loginTime = 0;
  u32 version = 0, build = 0, definitions = 0;
  OSVERSIONINFOA os{};
};

// The pointer is only compared with the entries of the list and not followed, so a computer that
// has since been removed simply is not found. The strings are copied, which lets callers format
// them without holding the lock.
bool computerFacts(const void* object, ComputerFacts* out) {
  bool found = false;
  comLockServers(1);
  for (_SComputer* c = comGetFirstServer(); c != nullptr; c = comGetNextServer(c)) {
    if (c != object) continue;
    found = true;
    out->address = c->address;
    out->loggedIn = c->connection != 0;
    out->name = c->name;
    out->dnsName = c->dnsName;
    out->domain = c->domain;
    out->user = c->user;
    out->group = c->group;
    out->loginTime = c->loginTime;
    out->version = c->serverVersion;
    out->build = c->serverBuild;
    out->definitions = c->definitionsTime;
    out->os = c->os;
    break;
  }
  comLockServers(0);
  return found;
}

// The date of the server's virus definitions ("%x"), empty when unknown.
std::string definitionsDate(const ComputerFacts& f) {
  if (f.definitions == 0) return {};
  const time_t t = static_cast<time_t>(f.definitions);
  struct tm local {};
  char buffer[64] = {};
  if (!localtime_r(&t, &local) || std::strftime(buffer, sizeof buffer, "%x", &local) == 0) return {};
  return buffer;
}

std::string osText(const ComputerFacts& f) {
  char os[300] = {};
  sclObtainOSString(&f.os, os);
  return os;
}

// Network order puts the first part of the address first in memory, so the bytes are read as they
// lie, without swapping.
std::string dotted(u32 networkOrder) {
  const auto* b = reinterpret_cast<const u8*>(&networkOrder);
  return plat::formatText("%u.%u.%u.%u", {b[0], b[1], b[2], b[3]});
}

// Adds nothing for a computer that is no longer in the list, so the view gets no new texts for it.
void computerValues(const void* object, bool tcpip, std::vector<std::pair<int, std::string>>* out) {
  ComputerFacts f;
  if (!computerFacts(object, &f)) return;
  if (tcpip) {
    out->push_back({0, f.address != 0 ? f.dnsName : notAvailable()});
    out->push_back({1, f.name});
    out->push_back({2, f.domain});
    out->push_back({3, f.address != 0 ? dotted(f.address) : propText(30216)});
  }
  if (!f.loggedIn) {
    const std::string none = propText(30256);
    // Fills the rest of the rows with the same text: slots 4 to 8 with network, 6 to 8 without.
    for (int slot = tcpip ? 4 : 6; slot <= 8; ++slot) out->push_back({slot, none});
    return;
  }
  if (tcpip) {
    std::string user;
    comCreateLoggedUser(&user, f.user.c_str(), f.group.c_str(), f.name.c_str(), f.domain.c_str());
    out->push_back({4, user});
    out->push_back({5, formatTime(f.loginTime)});
  }
  out->push_back({6, plat::formatText("%u.%u.%u.%u", {f.version & 0xFFFF, f.version >> 16,
                                                      f.build & 0xFFFF, f.build >> 16})});
  out->push_back({7, definitionsDate(f)});
  out->push_back({8, osText(f)});
}

struct GroupCounts {
  u32 all = 0, logged = 0, running = 0;
};
// The computers of a group: all, logged in, and active (logged in, connected or this computer).
bool groupCounts(const void* object, GroupCounts* counts) {
  // The group is looked up first, and its lock is released before the computers are locked, so
  // this function does not hold both at once.
  bool known = false;
  comLockGroups(1);
  for (_GROUP* g = comGetFirstGroup(); g != nullptr; g = comGetNextGroup(g))
    if (g == object) known = true;
  comLockGroups(0);
  if (!known) return false;
  comLockServers(1);
  for (_SComputer* c = comGetFirstServer(); c != nullptr; c = comGetNextServer(c)) {
    // Membership is a comparison of pointers; the group itself is not read.
    if (c->owner != object) continue;
    ++counts->all;
    if (c->connection != 0) ++counts->logged;
    // A login is enough to count as running, so logged is never above running, nor running above
    // all.
    if (c->connection != 0 || c->connected != 0 || (c->flags & COMPUTER_LOCAL) != 0)
      ++counts->running;
  }
  comLockServers(0);
  return true;
}

void groupValues(const void* object, std::vector<std::pair<int, std::string>>* out) {
  GroupCounts n;
  if (!groupCounts(object, &n)) return;
  out->push_back({0, number(n.all)});
  out->push_back({1, number(n.logged)});
  out->push_back({2, number(n.running)});
}

// Gives an empty name for null or for a computer that has left the list, so callers need no check
// of their own.
std::string computerNameOf(const void* computer) {
  ComputerFacts f;
  return computerFacts(computer, &f) ? f.name : std::string();
}

// The screen-saver or simple-interface task of a special item's computer, referenced while held.
struct SpecialTaskRef {
  // For the other kinds no search is made and task stays null, which the value functions treat as
  // a task that does not exist.
  explicit SpecialTaskRef(const HeldItem& item) {
    if (item.Kind() == TI_SCREEN_SAVER || item.Kind() == TI_SIMPLE_UI)
      task = findSpecialTask(static_cast<const _SComputer*>(item.Object()),
                             specialTaskName(item.Kind()));
  }
  ~SpecialTaskRef() {
    // Gives back the reference that findSpecialTask() took.
    if (task && task->Record()) comRefTask(task->Record(), -1);
  }
  // A copy would give the same reference back twice.
  SpecialTaskRef(const SpecialTaskRef&) = delete;
  SpecialTaskRef& operator=(const SpecialTaskRef&) = delete;
  CConsoleTask* task = nullptr;
};

// Adds the values whose bit is set in mask. The pairs come in the order worked out here, slot 3
// first, so a receiver has to go by the slot and not by position.
void taskValues(const HeldItem& item, u32 mask, bool tcpip,
                std::vector<std::pair<int, std::string>>* out) {
  const int special = specialKind(item.Kind());
  if (special < 0) return;  // another special item: labels only
  SpecialTaskRef specialTask(item);
  CConsoleTask* task = special == 0 ? item.Task() : specialTask.task;
  // The text is already built when put() looks at the mask and the network, so the mask limits
  // what is delivered, not the work done.
  auto put = [&](int slot, u32 bit, const std::string& value) {
    if ((mask & bit) == 0) return;
    if (!tcpip && (slot == 0 || slot == 1 || slot == 6)) return;
    out->push_back({slot, value});
  };
  // Without a task, default properties and zero flags stand in, so the conditions below can be
  // written once for both cases.
  const CConsoleTask::Properties p = task ? task->Cached() : CConsoleTask::Properties{};
  const u32 recordFlags = task ? task->RecordFlags() : 0;

  put(3, 0x10000, task ? task->GetKindText() : propText(9290));
  put(2, 0x800, task ? task->GetStateText() : notAvailable());
  put(4, 0x100000, task ? task->GetFileTypesText() : propText(30237) + ", " + propText(30238));
  put(5, 0x80000,
      special == 2 || special == 4 ? notAvailable()
      : task                       ? task->GetAreasText()
                                   : propText(30229));
  // Only an ordinary task shows its owner; special items get the not-available text even when
  // their task was found.
  put(0, 0x8000,
      special == 0 && task ? plat::formatText(propText(9280), {task->GetOwnerText()})
                           : notAvailable());
  // Checked ahead of put() because finding the name takes the shared locks.
  if ((mask & 0x8000) && tcpip) {
    std::string computer;
    if (task) {
      comLockTasks(1);
      // Only the pointer is read under the tasks' lock. computerNameOf() then looks it up under
      // the servers' lock, and a computer gone in between gives an empty name.
      const _SComputer* c = task->Record() ? task->Record()->computer : nullptr;
      comLockTasks(0);
      computer = computerNameOf(c);
    } else {
      // A special item without a task holds the computer itself as its object.
      computer = computerNameOf(item.Object());
    }
    put(1, 0x8000, computer);
  }
  // A last run time of 0 means that no run is recorded, and a fixed text takes the place of a
  // date.
  put(7, 0x4000,
      special == 2                 ? notAvailable()
      : task && p.lastRunTime != 0 ? formatTime(static_cast<time_t>(p.lastRunTime))
                                   : propText(16));
  put(6, 0x40000,
      special == 2                   ? notAvailable()
      : task && (recordFlags & 0x21) ? task->GetRunnerText()
                                     : propText(30208));
  // Run figures belong to ordinary tasks. The shift gives each counter its bit: slot 9 has 0x1 and
  // slot 13 has 0x10.
  if (special != 0 || task == nullptr) {
    put(8, 0x40, notAvailable());
    for (int slot = 9; slot <= 13; ++slot) put(slot, 1u << (slot - 9), notAvailable());
    return;
  }
  // Taken once, so that all figures below come from the same snapshot.
  const CConsoleTask::RunSnapshot run = task->Snapshot();
  put(8, 0x40, number(run.stats[6]));
  // When this is false the five counters show the not-available text, while slot 8 above still
  // shows its number.
  const bool counted = (p.flagsGui & 0x8) == 0 && (task->TypeFlags() & 0x80000000u) == 0;
  auto counter = [&](int slot, u32 bit, int word, bool applies) {
    put(slot, bit, counted && applies ? number(run.stats[word]) : notAvailable());
  };
  counter(9, 0x1, 0, true);
  counter(10, 0x2, 1, true);
  counter(11, 0x4, 2, true);
  // The last two counters also depend on the task's scan settings: word 3 needs one of the three
  // low scan bits or the 0x80 bit, word 4 the 0x8 bit.
  counter(12, 0x8, 3, (p.flagsScan & 7) != 0 || (p.flagsGui & 0x80) != 0);
  counter(13, 0x10, 4, (p.flagsScan & 8) != 0);
}

// Slots and labels are paired differently here than in kComputerRows: label 30255 is slot 6 here
// and slot 3 there. The two results must not be mixed.
void computerLines(const void* object, bool tcpip, std::vector<InfoLine>* out) {
  ComputerFacts f;
  if (!computerFacts(object, &f)) return;
  std::string last;
  auto line = [&](int slot, u32 label, std::string value) {
    // Copied before the value is moved away, since the lines after a missing login reuse it.
    last = value;
    out->push_back({slot, label, std::move(value)});
  };
  if (tcpip) {
    line(0, 30250, f.dnsName);
    line(1, 30251, f.name);
    line(2, 30252, f.domain);
    // Stays as the text for a missing login unless comCreateLoggedUser() replaces it; with
    // network, slots 5 to 8 then repeat it.
    std::string user = propText(30256);
    if (f.loggedIn)
      comCreateLoggedUser(&user, f.user.c_str(), f.group.c_str(), f.name.c_str(),
                          f.domain.c_str());
    line(4, 30253, user);
  }
  // Without a login each of the remaining lines repeats the one before it.
  if (!f.loggedIn) {
    if (tcpip) line(5, 30254, last);
    line(6, 30255, last);
    line(7, 30257, last);
    line(8, 30258, last);
    return;
  }
  if (tcpip) line(5, 30254, formatTime(f.loginTime));
  line(6, 30255, dotted(f.address));
  line(7, 30257, definitionsDate(f));
  line(8, 30258, osText(f));
}

// Unlike taskValues() it leaves out the state in slot 2 and the counters, and delivers its lines
// in slot order. The caller has already ruled out kinds for which specialKind() gives -1.
void taskLines(const HeldItem& item, u32 mask, bool tcpip, std::vector<InfoLine>* out) {
  const int special = specialKind(item.Kind());
  SpecialTaskRef specialTask(item);
  CConsoleTask* task = special == 0 ? item.Task() : specialTask.task;
  const bool reduced = special == 2 || special == 4;
  // The network flag does here what the test for slots 0, 1 and 6 does in taskValues().
  auto put = [&](int slot, u32 label, u32 bit, bool network, const std::string& value) {
    if ((mask & bit) && (tcpip || !network)) out->push_back({slot, label, value});
  };
  const CConsoleTask::Properties p = task ? task->Cached() : CConsoleTask::Properties{};
  if ((mask & 0x8000) && tcpip) {
    put(0, 30200, 0x8000, true, special == 0 && task ? task->GetOwnerText() : notAvailable());
    std::string computer;
    if (task) {
      comLockTasks(1);
      const _SComputer* c = task->Record() ? task->Record()->computer : nullptr;
      comLockTasks(0);
      computer = computerNameOf(c);
    } else if (special != 0) {
      computer = computerNameOf(item.Object());
    }
    put(1, 30221, 0x8000, true, computer);
  }
  put(3, 30201, 0x10000, false, task ? task->GetKindText() : propText(9290));
  put(4, 30235, 0x100000, false,
      task ? task->GetFileTypesText() : propText(30237) + ", " + propText(30238));
  put(5, 30223, 0x80000, false,
      reduced ? notAvailable()
      : task  ? task->GetAreasText()
              : propText(30229));
  put(6, 30207, 0x40000, true,
      special == 2                                ? notAvailable()
      : task && (task->RecordFlags() & 0x21) != 0 ? task->GetRunnerText()
                                                  : propText(30208));
  put(7, 30202, 0x4000, false,
      reduced                      ? notAvailable()
      : task && p.lastRunTime != 0 ? formatTime(static_cast<time_t>(p.lastRunTime))
                                   : propText(16));
  // Without a task the number is 0, and no snapshot is asked for.
  put(8, 30203, 0x40, false,
      reduced ? notAvailable() : number(task ? task->Snapshot().stats[6] : 0));
}

}  // namespace

// The mask narrows only the lines of tasks; computers and groups deliver all of theirs on each
// call. Other kinds, and objects no longer known, give an empty list.
std::vector<InfoLine> infoPropertyLines(const HeldItem& item, u32 mask, bool tcpip) {
  std::vector<InfoLine> out;
  if (item.Kind() == TI_COMPUTER) {
    computerLines(item.Object(), tcpip, &out);
  } else if (item.Kind() == TI_GROUP) {
    GroupCounts n;
    if (groupCounts(item.Object(), &n))
      out = {{0, 30260, number(n.all)}, {1, 30261, number(n.logged)},
             {2, 30262, number(n.running)}};
  } else if (specialKind(item.Kind()) >= 0) {
    taskLines(item, mask, tcpip, &out);
  }
  return out;
}

// Only an item that holds an ordinary task has statistics; for the rest the default result is
// returned.
InfoStatistics infoStatisticLines(const HeldItem& item, u32 mask) {
  InfoStatistics out;
  CConsoleTask* task = item.Task();
  if (task == nullptr) return out;
  const CConsoleTask::Properties p = task->Cached();
  const bool counted = (p.flagsGui & 0x8) == 0 && !task->IsResident();
  // Tells the view whether the counters mean anything. The lines are delivered either way, with
  // the not-available text when they do not.
  out.shown = counted;
  const CConsoleTask::RunSnapshot run = task->Snapshot();
  struct Stat {
    int slot;
    u32 label, bit;
    int word;
    bool applies;
  };
  // Each row holds slot, label, mask bit, index into the run's stats and whether the counter
  // applies. A mask of 0x8, for example, yields slot 12 alone, read from stats[3].
  const Stat stats[] = {{9, 30206, 0x1, 0, true},
                        {10, 30205, 0x2, 1, true},
                        {11, 30212, 0x4, 2, true},
                        {12, 30204, 0x8, 3, (p.flagsScan & 7) != 0 || (p.flagsGui & 0x80) != 0},
                        {13, 30210, 0x10, 4, (p.flagsScan & 8) != 0}};
  for (const Stat& s : stats) {
    if (!(mask & s.bit)) continue;
    out.lines.push_back(
        {s.slot, s.label, counted && s.applies ? number(run.stats[s.word]) : notAvailable()});
  }
  return out;
}

// The old reference is dropped before the members change, because Task() works from kind_ and
// object_; the new one is taken after. Setting the same pair again returns early and leaves the
// count alone. Objects other than tasks are kept without a reference.
void HeldItem::Set(u32 kind, void* object) {
  if (kind == kind_ && object == object_) return;
  if (CConsoleTask* old = Task()) {
    if (_STask* record = old->Record()) comRefTask(record, -1);
  }
  kind_ = kind;
  object_ = object;
  if (CConsoleTask* task = Task()) {
    if (_STask* record = task->Record()) comRefTask(record, 1);
  }
}

// The object must have been stored as a CTask pointer, since the cast back from void relies on it.
// A CTask that is no CConsoleTask gives null, as do the other kinds.
CConsoleTask* HeldItem::Task() const {
  if (kind_ != TI_TASK || object_ == nullptr) return nullptr;
  return dynamic_cast<CConsoleTask*>(static_cast<CTask*>(object_));
}

// Finds a computer's task by name, ignoring ASCII case. A task that is returned carries one more
// reference on its record, which the caller has to give back with comRefTask(record, -1), as
// SpecialTaskRef does.
CConsoleTask* findSpecialTask(const _SComputer* computer, const char* name) {
  CConsoleTask* found = nullptr;
  comLockTasks(1);
  for (_STask* r = comGetFirstTask(); r != nullptr; r = comGetNextTask(r)) {
    if (r->computer != computer || r->object == nullptr || !plat::asciiIEquals(r->name, name))
      continue;
    if (auto* task = dynamic_cast<CConsoleTask*>(static_cast<CTask*>(r->object))) {
      // Taken while the list is still locked, so there is no moment in which the task is found but
      // not yet held.
      comRefTask(r, 1);
      found = task;
      break;
    }
  }
  comLockTasks(0);
  return found;
}

// Sorts kinds for the value functions: 0 is an ordinary task, 1, 2 and 4 are special items with
// values of their own, and -1 has no task values. The results are compared as numbers above, so
// they must stay as they are.
int specialKind(u32 kind) {
  switch (kind) {
    case TI_TASK:
      return 0;
    case TI_SCREEN_SAVER:
      return 1;
    case TI_EXPLORER_EXT:
      return 2;
    case TI_SIMPLE_UI:
      return 4;
    default:
      return -1;
  }
}

// A kind that is not 0, a group or a computer gets the task rows, even one for which specialKind()
// gives -1; such an item shows labels without values.
std::vector<PropRow> propRows(u32 kind, bool tcpip) {
  std::vector<PropRow> rows;
  if (kind == 0) return rows;
  if (kind == TI_GROUP) return {std::begin(kGroupRows), std::end(kGroupRows)};
  if (kind == TI_COMPUTER) {
    for (const PropRow& r : kComputerRows)
      if (tcpip || r.slot >= 6) rows.push_back(r);
    return rows;
  }
  for (const PropRow& r : kTaskRows)
    if (tcpip || (r.slot != 0 && r.slot != 1 && r.slot != 6)) rows.push_back(r);
  return rows;
}

// The mask reaches only the task values. Without network the slots left out match those propRows()
// leaves out, so both must be called with the same tcpip.
std::vector<std::pair<int, std::string>> propValues(const HeldItem& item, u32 mask, bool tcpip) {
  std::vector<std::pair<int, std::string>> out;
  if (item.Empty()) return out;
  if (item.Kind() == TI_COMPUTER) {
    computerValues(item.Object(), tcpip, &out);
  } else if (item.Kind() == TI_GROUP) {
    groupValues(item.Object(), &out);
  } else {
    taskValues(item, mask, tcpip, &out);
  }
  return out;
}

// Local date and time in the form of the current locale. A time that cannot be converted, or a
// text that does not fit the buffer, gives an empty string.
std::string formatTime(time_t t) {
  struct tm local {};
  char buffer[96] = {};
  if (!localtime_r(&t, &local) || std::strftime(buffer, sizeof buffer, "%x %X", &local) == 0)
    return {};
  return buffer;
}

}  // namespace qn::console
