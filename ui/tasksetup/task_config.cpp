/*
 * Holds one task's settings in memory and carries them between the host's property store and the
 * setup dialog. Open sets defaults, checks the user's rights, finds the task or prepares a new
 * one, then locks and loads it. The task handle ties the steps together: it is zero for a task not
 * yet created and is cleared whenever the lock is given up. Commit creates the task if needed,
 * writes the properties and the owner, and unlocks. Long values and provider blocks are stored as
 * numbered parts, and the part counts remembered at loading tell the save which old parts to
 * delete.
 */
#include "ui/tasksetup/task_config.h"

#include <algorithm>
#include <cstdlib>

#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/tasksetup/task_values.h"

namespace tasksetup {

namespace {

constexpr u32 kErrorFlags = 0x20000;
// Passed to delProperty when the given name is just the common start of several property names.
constexpr u32 kDeleteByPrefix = 256;
// Parts past the written ones are probed at most this far.
constexpr size_t kMaxStaleParts = 4096;

// The leading asterisk marks a special task. Load and GetEventText test for it, and the names
// shown to the user come from string resources instead.
constexpr char kSSaver[] = "*SSaver";
constexpr char kFast[] = "*QnFast32";
constexpr char kSimple[] = "*Simple";

// Returns null for the ordinary kind and for unknown values, and Open uses that to reject bad
// requests. The kinds are not combined as bits: 3 matches no case and gives null.
const char* specialName(u32 kind) {
  switch (kind) {
    case CFT_KIND_SCREEN_SAVER:
      return kSSaver;
    case CFT_KIND_FAST_SCANNER:
      return kFast;
    case CFT_KIND_SIMPLE_UI:
      return kSimple;
    default:
      return nullptr;
  }
}

}  // namespace

TaskConfig::TaskConfig(TaskHost& host, u32 session) : session(session), host_(host) {}

// Releases the lock if the dialog ends without a Commit.
TaskConfig::~TaskConfig() { unlock(); }

// Clearing the handle makes a second call do nothing, so the destructor can follow a Commit that
// already unlocked.
void TaskConfig::unlock() {
  if (task) host_.lockTask(session, task, 0, 0);
  task = 0;
}

// The owner window comes from the request, so Open stores the request before its first possible
// error message.
void TaskConfig::showError(u32 code, u32 stringId, const std::string& text) {
  host_.errorMessage(kErrorFlags, code, stringId, request ? request->owner : nullptr, text);
}

// Gives the state of a new task. Open runs it for existing tasks too, and Load then overwrites the
// stored fields. The provider lists are not touched here; Load clears those.
void TaskConfig::ResetDefaults() {
  openedName.clear();
  flagsEngine = flagsGui = flagsScan = flagsFile = flagsArea = flagsType = ssTimer = 0;
  taskType = flagsExcept = icons = 0;
  statSendCount = 0;
  // Empties everything first, so that fields without a default below keep nothing from a task
  // opened earlier.
  for (std::string* s : {&taskName, &reportFile, &realSS, &virusMessage, &continueTask, &comment,
                         &moveFolder, &virusAction, &secOwnerName})
    s->clear();
  for (auto* l : {&inclFileTypes, &exclFileTypesR, &inclAreas, &inclInteractive, &netAlert,
                  &testException, &runVirus, &runStop})
    l->clear();
  moveFolder = host_.defaultMoveFolder();
  virusAction = virusActionText(5, 0xF00000);
  reportFile = "*";
  virusMessage = host_.string(kStrVirusMessage);
  taskType = TT_ORDINARY | TT_SCANNING;
  priority = -1;
  flagsEngine = 0x200000;
  flagsGui = 0x20010;
  flagsScan = 0x27;
  flagsFile = kNewTaskFileTypes;  // what the server gives a new task
  flagsArea = 0x10;
  statSendCount = -1;
  secOwnerName.clear();
  secGroupName.clear();
  madeResident = false;
  icons = 0x02141601;
  // A new task has to be written even if the user changes nothing. Load sets this back to false
  // for an existing one.
  modified = true;
}

// Works on top of ResetDefaults and changes just what differs for the type. Passing 0 matches no
// special type and gives an ordinary scanning task.
void TaskConfig::ApplySpecialDefaults(u32 type) {
  if (type & TT_SCREEN_SAVER) {
    taskType = TT_SCREEN_SAVER;
    realSS = "ScreenSaver";
    ssTimer = 5000;
    taskName = kSSaver;
    continueTask = kSSaver;
    // The scanning variant refines the plain screen saver values set above, so name, timer and
    // continue task are shared by both.
    if (type & TT_SCREEN_SAVER_SCAN) {
      priority = 1;
      taskType = TT_SCREEN_SAVER_SCAN | TT_SCREEN_SAVER;
      flagsGui = 0x8040;
      flagsFile = 0x2006;
      flagsArea = 0x10;
    }
  } else if (type & TT_FAST_SCANNER) {
    taskType = TT_FAST_SCANNER;
    taskName = kFast;
    flagsArea = 0x20000000;
    flagsFile = 0x3001;
    // Changes single bits and keeps the rest of the default: 0x20010 loses 0x10 and gains 0x40,
    // giving 0x20040.
    flagsGui = (flagsGui & ~0x10u) | 0x40;
  } else if (type & TT_SIMPLE_UI) {
    taskType = TT_SIMPLE_UI;
    taskName = kSimple;
  } else {
    taskType = TT_ORDINARY | TT_SCANNING;
  }
  modified = true;
}

// Returns 0 with the task loaded and locked, or with defaults for a new task that has no handle
// yet. The first two parameter errors return without a message; refusals and failed lookups are
// shown here.
u32 TaskConfig::Open(SConfigurationData* req) {
  if (session == 0 || !req) return plat::kErrAccessDenied;
  ResetDefaults();
  request = req;
  hasConnection = host_.connection(session, &connection);
  if (!hasConnection) connection = ConnectionInfo{};
  // Presets the owner of a new task to the connected user. For an existing task Load replaces both
  // with the stored values.
  secOwnerName = connection.user;
  secGroupName = connection.group;

  const u32 kind = req->kind;
  if (kind != CFT_KIND_ORDINARY && !specialName(kind)) return plat::kErrInvalidParameter;
  // Without a connection record nobody can tell that the user administers the server.
  if (kind == CFT_KIND_SIMPLE_UI && !connection.administrator) {
    showError(RC_ACCESS_DENIED, kStrCantChangeTask, host_.string(kStrSimpleInterface));
    return RC_ACCESS_DENIED;
  }
  // Decides whether Commit also writes the owner. With no connection record the attempt is made
  // and the host's answer decides.
  writeOwner = !hasConnection || connection.administrator || (connection.rights & 0x2);

  if (kind != CFT_KIND_ORDINARY) {
    taskName = specialName(kind);
    TaskEntry found;
    bool have = false;
    if (req->task) {
      have = host_.describe(req->task, &found);
    } else {
      // Without a record from the caller, the special task is looked up by its fixed name within
      // this session, since other sessions can hold a task of the same name.
      for (const TaskEntry& e : host_.tasks()) {
        if (e.name == taskName && e.session == session) {
          found = e;
          have = true;
        }
      }
    }
    if (have) {
      // Hands the found record back to the caller and lets IsNameFree recognise the task as its
      // own.
      req->task = found.record;
      task = found.task;
      taskName = found.name;
      existing = true;
    } else {
      const u32 type = kind == CFT_KIND_SCREEN_SAVER   ? (TT_SCREEN_SAVER_SCAN | TT_SCREEN_SAVER)
                       : kind == CFT_KIND_FAST_SCANNER ? TT_FAST_SCANNER
                                                       : TT_SIMPLE_UI;
      // Creating a special task needs a connection record and, for anyone but an administrator,
      // both low rights bits: rights of 0x1 fail because 0x1 & 0x3 is not 0x3. A new ordinary task
      // below asks for the 0x1 bit alone.
      const bool mayCreate =
          hasConnection && (connection.administrator ||
                            ((connection.flags & 0x10) && (connection.rights & 0x3) == 0x3));
      if (!mayCreate) {
        showError(RC_ACCESS_DENIED, kStrCantChangeTask, GetDisplayName());
        return RC_ACCESS_DENIED;
      }
      ApplySpecialDefaults(type);
      existing = false;
    }
  } else if (req->task) {
    TaskEntry found;
    if (!host_.describe(req->task, &found)) {
      showError(plat::kErrFileNotFound, kStrCantFindTask, std::string());
      return plat::kErrFileNotFound;
    }
    task = found.task;
    taskName = found.name;
    existing = true;
  } else {
    existing = false;
    // Unlike the special tasks, a new ordinary task is let through without a connection record; a
    // refusal would then come from the host when Commit creates it.
    if (hasConnection && !connection.administrator &&
        !((connection.flags & 0x10) && (connection.rights & 0x1))) {
      showError(RC_ACCESS_DENIED, kStrCantCreateTask, std::string());
      return RC_ACCESS_DENIED;
    }
    ApplySpecialDefaults(0);
    taskName = host_.string(kStrNotSpecified);
  }

  // A new task has no handle, so there is nothing to lock or load until Commit creates it.
  if (task) {
    // The lock is taken before reading and held past Open, so the values shown are still the
    // stored ones when Commit writes. Commit or the destructor releases it.
    if (u32 r = host_.lockTask(session, task, 1, 0)) {
      showError(r, kStrCantChangeTask, GetDisplayName());
      // The lock was not obtained, so the handle is dropped to keep unlock from releasing it.
      task = 0;
      return r;
    }
    if (u32 r = Load()) {
      showError(r, kStrCantFindTask, taskName);
      unlock();
      // A zero session makes a later Open on this object fail at its first check.
      session = 0;
      return r;
    }
  }
  // Keeps the name as it was at opening. WriteProperties compares against it to detect a rename,
  // and IsNameFree accepts it as the task's own.
  openedName = taskName;
  return 0;
}

// Base of the other read helpers. The output is emptied on failure, so an old value cannot survive
// a failed read.
u32 TaskConfig::readText(const char* name, std::string* out) {
  std::string value;
  u32 r = host_.getProperty(session, task, name, &value);
  out->clear();
  if (r) return r;
  // The server keeps shorter values; anything longer is not ours to take.
  if (value.size() >= kValueLimit) value.resize(kValueLimit - 1);
  *out = std::move(value);
  return 0;
}

// Words are stored as hexadecimal text, written by hexWord in WriteProperties. A failed read gives
// 0 along with the error code.
u32 TaskConfig::readWord(const char* name, u32* out) {
  std::string text;
  u32 r = readText(name, &text);
  *out = r ? 0 : hexValue(text);
  return r;
}

u32 TaskConfig::readList(const char* name, char separator, std::vector<std::string>* out) {
  std::string text;
  u32 r = readText(name, &text);
  *out = splitList(text, separator);
  return r;
}

// Reads prefix0, prefix1 and so on until the first empty value. With parts 0 and 1 filled and 2
// empty it returns two parts, so a gap would hide whatever follows it.
u32 TaskConfig::readParts(const std::string& prefix, std::vector<std::string>* parts) {
  parts->clear();
  for (size_t n = 0;; ++n) {
    std::string value;
    if (u32 r = readText((prefix + std::to_string(n)).c_str(), &value)) return r;
    if (value.empty()) return 0;
    parts->push_back(std::move(value));
  }
}

// Stops at the first failing read and leaves the fields partly filled; Open then shows the error
// and gives the task up. The type is not stored as such but worked out from the provider list, the
// flags and the name.
u32 TaskConfig::Load() {
  if (u32 r = readText("USES_QNRX", &providerList)) return r;
  providers.clear();
  damagedProviders.clear();
  loadedProviderParts_.clear();
  // A non-empty provider list is what makes a task resident. The flags cannot turn it back,
  // because the later type rules apply to ordinary tasks or to special names.
  if (!providerList.empty()) {
    taskType = TT_RESIDENT;
    if (u32 r = readProviders()) return r;
  } else {
    taskType = TT_ORDINARY;
  }

  struct Word {
    const char* name;
    u32* field;
  };
  // The property names must match the table in WriteProperties, or a value would be saved under
  // one name and read under another.
  for (const Word& w :
       {Word{"FlagsEngine", &flagsEngine}, Word{"FlagsGui", &flagsGui},
        Word{"FlagsScan", &flagsScan}, Word{"FlagsFile", &flagsFile}, Word{"FlagsArea", &flagsArea},
        Word{"FlagsExcept", &flagsExcept}, Word{"FlagsType", &flagsType}, Word{"SSTimer", &ssTimer},
        Word{"Icons", &icons}}) {
    if (u32 r = readWord(w.name, w.field)) return r;
  }
  std::string text;
  if (u32 r = readText("StatSendCOunt", &text)) return r;
  // An empty value stands for -1, which the save writes back as an empty string.
  statSendCount = text.empty() ? -1 : static_cast<i32>(hexValue(text));

  struct Text {
    const char* name;
    std::string* field;
  };
  // The two owner properties are read here like the others but saved through setTaskOwnerShip in
  // Commit, not by WriteProperties.
  for (const Text& t : {Text{"SecOwnerName", &secOwnerName}, Text{"SecGroupName", &secGroupName},
                        Text{"ReportFile", &reportFile}, Text{"RealSS", &realSS},
                        Text{"VirusMessage", &virusMessage}, Text{"ContinueTask", &continueTask},
                        Text{"Comment", &comment}, Text{"MoveFolder", &moveFolder},
                        Text{"VirusAction", &virusAction}}) {
    if (u32 r = readText(t.name, t.field)) return r;
  }

  struct List {
    const char* name;
    char separator;
    std::vector<std::string>* field;
  };
  // NetAlert is split at semicolons and the others at tabs; the save joins them with the same
  // separators.
  for (const List& l :
       {List{"InclFileTypes", '\t', &inclFileTypes}, List{"ExclFileTypesR", '\t', &exclFileTypesR},
        List{"InclAreas", '\t', &inclAreas}, List{"InclInteractive", '\t', &inclInteractive},
        List{"RunVirus", '\t', &runVirus}, List{"RunStop", '\t', &runStop},
        List{"NetAlert", ';', &netAlert}}) {
    if (u32 r = readList(l.name, l.separator, l.field)) return r;
  }

  if (u32 r = readText("Priority", &text)) return r;
  // Priority is decimal and can be negative, such as the default -1, unlike the hexadecimal words.
  priority = std::atoi(text.c_str());
  std::vector<std::string> parts;
  if (u32 r = readParts("TestException", &parts)) return r;
  // Remembers how many parts are stored so that a shorter list can delete the surplus when saved.
  loadedExceptionParts_ = parts.size();
  testException.clear();
  for (const auto& part : parts) {
    // Each part is itself a tab-separated list, so the parts are split one at a time and their
    // items appended in order.
    for (auto& item : splitList(part, '\t')) testException.push_back(std::move(item));
  }

  virusAction = padVirusAction(std::move(virusAction));
  icons = iconDefaults(icons);

  // A special name overrides the type found so far. A name with an asterisk that matches none of
  // the three keeps it.
  if (!taskName.empty() && taskName[0] == '*') {
    if (taskName == kFast)
      taskType = TT_FAST_SCANNER;
    else if (taskName == kSSaver)
      taskType = (flagsGui & 0x8000) ? (TT_SCREEN_SAVER_SCAN | TT_SCREEN_SAVER) : TT_SCREEN_SAVER;
    else if (taskName == kSimple)
      taskType = TT_SIMPLE_UI;
  } else if (taskType & TT_ORDINARY) {
    // Rebuilds the type from the flags. The default flagsScan 0x27 has no 0x8 bit but shares bits
    // with 0x37, so it gives scanning without integrity. The batch bit comes last because it
    // replaces the whole type.
    taskType &= ~(TT_SCANNING | TT_INTEGRITY);
    if (flagsScan & 0x8) taskType |= TT_INTEGRITY;
    if ((flagsScan & 0x37) || (flagsGui & 0x80)) taskType |= TT_SCANNING;
    if (flagsGui & 0x8) taskType = TT_BATCH;
  }
  // Loading is not a change, so a Commit straight after it writes nothing.
  modified = false;
  return 0;
}

// Joins each provider's numbered hexadecimal parts into one text and decodes it to a block. An
// empty id ends the list.
u32 TaskConfig::readProviders() {
  for (const std::string& id : splitList(providerList, ',')) {
    if (id.empty()) break;
    const std::string prefix = "QNRX_" + id + "_CONFIG_";
    std::string text;
    size_t count = 0;
    for (;; ++count) {
      std::string part;
      if (u32 r = readText((prefix + std::to_string(count)).c_str(), &part)) return r;
      if (part.empty()) break;
      if (text.size() + part.size() > kMaxBlockText) {
        text.clear();
        text.push_back('!');  // too long: no valid block
        // Leaving the loop here skips its own increment, so the part just read is counted by hand.
        ++count;
        break;
      }
      text += part;
    }
    // Recorded before decoding, so damaged providers have a count too. If such a provider is added
    // again, writeProviders can replace its old parts.
    loadedProviderParts_.emplace_back(id, count);
    ProviderEntry entry;
    entry.id = id;
    // A block that cannot be read back gets no entry; its stored parts stay as they are.
    if (!hexToBlock(text, &entry.block)) {
      damagedProviders.push_back(id);
      continue;
    }
    providers.push_back(std::move(entry));
  }
  return 0;
}

u32 TaskConfig::set(const char* name, const std::string& value) {
  return host_.setProperty(session, task, name, value);
}

// Writes the new parts first and then removes what is left of a longer old set. With 2 new and 5
// old parts, 2 to 4 are deleted directly, then numbers from 5 on are probed until an empty one.
// Probing also catches parts beyond the known count.
u32 TaskConfig::writeParts(const std::string& prefix, const std::vector<std::string>& parts,
                           size_t oldCount) {
  for (size_t n = 0; n < parts.size(); ++n) {
    if (u32 r = set((prefix + std::to_string(n)).c_str(), parts[n])) return r;
  }
  // The new parts are in place; only now do the old ones past them go.
  for (size_t n = parts.size(); n < parts.size() + oldCount + kMaxStaleParts; ++n) {
    const std::string name = prefix + std::to_string(n);
    if (n >= oldCount) {
      std::string value;
      if (u32 r = host_.getProperty(session, task, name, &value)) return r;
      if (value.empty()) break;
    }
    if (u32 r = host_.delProperty(session, task, name, 0)) return r;
  }
  return 0;
}

// Removed providers are left out of the id list, and Load reads a configuration just for ids in
// that list.
u32 TaskConfig::writeProviders() {
  std::vector<std::string> ids;
  for (const auto& p : providers) {
    if (p.removed) continue;
    // Checked for every active provider before the first write, so an oversized block fails while
    // the stored provider settings are still intact.
    if (p.block.size() > kMaxBlockBytes) return plat::kErrInvalidParameter;
    ids.push_back(p.id);
  }
  providerList = joinList(ids, ',');
  if (u32 r = set("USES_QNRX", providerList)) return r;
  for (const auto& p : providers) {
    if (p.removed) continue;
    // Stays 0 for a provider that was not there at loading; writeParts then relies on probing
    // alone.
    size_t old = 0;
    for (const auto& [id, count] : loadedProviderParts_)
      if (id == p.id) old = count;
    if (u32 r = writeParts("QNRX_" + p.id + "_CONFIG_", splitBlockText(blockToHex(p.block)), old))
      return r;
  }
  return 0;
}

// Used when the task is not resident. Removing USES_QNRX is what makes the next Load see an
// ordinary task.
u32 TaskConfig::deleteProviders() {
  if (u32 r = host_.delProperty(session, task, "USES_QNRX", 0)) return r;
  return host_.delProperty(session, task, "QNRX_", kDeleteByPrefix);
}

// First brings the flags in line with the type, then writes everything. Nothing is rolled back: an
// error ends the save with the properties before it already written.
u32 TaskConfig::WriteProperties() {
  // Load tells the scanning screen saver from the plain one by the 0x8000 bit, so it has to follow
  // the type.
  if (taskType & TT_SCREEN_SAVER_SCAN)
    flagsGui |= 0x8040;
  else
    flagsGui &= ~0x8000u;

  if (taskType & TT_RESIDENT) {
    if (u32 r = writeProviders()) return r;
    // Area and engine flags are replaced outright for a resident task, while flagsFile keeps its
    // other bits.
    flagsArea = 0x80000000;
    flagsEngine = 0x140000;
    flagsFile |= 0x1;
  } else {
    if (u32 r = deleteProviders()) return r;
    flagsArea &= ~0x80000000u;
    // The 0x8 bit in flagsGui is what Load turns back into the batch type. In flagsScan the same
    // value means integrity, so it is cleared.
    if (taskType & TT_BATCH) {
      flagsArea &= ~0x1000u;
      flagsGui |= 0x8;
      flagsScan &= ~0x8u;
      virusAction = virusActionText(0x80000000, 0);
    }
  }
  if (u32 r = host_.delProperty(session, task, "ExecPoint", 0)) return r;

  // The host is asked just when the name changed. A cancelled answer takes back the rename, not
  // the save, so this must come before TaskName is written.
  if (taskName != openedName &&
      host_.checkSimpleResTask(openedName, request ? request->owner : nullptr) ==
          ERROR_QN_CANCELLED)
    taskName = openedName;

  // Compares the first five characters, so "*MAPI" with any ending matches and "*MAP" does not.
  // The bits are added here and not cleared when such an area is gone.
  for (const auto& area : inclAreas) {
    if (area.compare(0, 5, "*MAPI") == 0) flagsFile |= 0x8000;
    if (area.compare(0, 5, "*EXCH") == 0) flagsFile |= 0x10000;
  }

  struct Text {
    const char* name;
    const std::string* value;
  };
  for (const Text& t : {Text{"TaskName", &taskName}, Text{"ReportFile", &reportFile},
                        Text{"RealSS", &realSS}, Text{"VirusMessage", &virusMessage},
                        Text{"ContinueTask", &continueTask}, Text{"Comment", &comment},
                        Text{"MoveFolder", &moveFolder}, Text{"VirusAction", &virusAction}}) {
    if (u32 r = set(t.name, *t.value)) return r;
  }
  struct List {
    const char* name;
    char separator;
    const std::vector<std::string>* items;
  };
  for (const List& l :
       {List{"InclFileTypes", '\t', &inclFileTypes}, List{"ExclFileTypesR", '\t', &exclFileTypesR},
        List{"InclAreas", '\t', &inclAreas}, List{"InclInteractive", '\t', &inclInteractive},
        List{"RunVirus", '\t', &runVirus}, List{"RunStop", '\t', &runStop},
        List{"NetAlert", ';', &netAlert}}) {
    if (u32 r = set(l.name, joinList(*l.items, l.separator))) return r;
  }

  if (u32 r = set("Priority", std::to_string(priority))) return r;
  struct Word {
    const char* name;
    u32 value;
  };
  // The table copies the flag values, so all adjustments above must be finished before it is
  // built.
  for (const Word& w :
       {Word{"FlagsEngine", flagsEngine}, Word{"FlagsGui", flagsGui}, Word{"FlagsScan", flagsScan},
        Word{"FlagsFile", flagsFile}, Word{"FlagsArea", flagsArea}, Word{"FlagsType", flagsType},
        Word{"FlagsExcept", flagsExcept}, Word{"SSTimer", ssTimer}, Word{"Icons", icons},
        Word{"LastModified", host_.now()}}) {
    if (u32 r = set(w.name, hexWord(w.value))) return r;
  }
  if (u32 r = writeParts("TestException", packParts(testException), loadedExceptionParts_))
    return r;
  // Updates the count to what is now stored, so that another save from this object deletes the
  // right parts.
  loadedExceptionParts_ = packParts(testException).size();
  return set("StatSendCOunt",
             statSendCount == -1 ? std::string() : hexWord(static_cast<u32>(statSendCount)));
}

// Returns 0 when saved or when there was nothing to save. On the paths that reach WriteProperties
// the lock is released whether or not the write succeeds.
u32 TaskConfig::Commit() {
  if (!modified && task) {
    unlock();
    return 0;
  }
  bool created = false;
  if (!task) {
    u32 error = 0;
    task = host_.newTask(session, 0, &error);
    if (request) request->taskHandle = task;
    if (!task) {
      // A zero handle without an error code would otherwise be returned as 0 and look like a
      // successful save.
      if (!error) error = plat::kErrGenFailure;
      showError(error, kStrCantChangeTask, taskName);
      return error;
    }
    if (u32 r = host_.lockTask(session, task, 1, 0)) {
      task = 0;
      showError(r, kStrCantChangeTask, taskName);
      return r;
    }
    created = true;
  } else if (request) {
    request->taskHandle = task;
  }

  // The owner is written after the properties and under the same lock, and just when Open found
  // that the user may do so.
  u32 r = WriteProperties();
  if (r == 0 && writeOwner) r = host_.setTaskOwnerShip(session, task, secOwnerName, secGroupName);
  if (r) {
    // Nothing is reported as saved that the server refused.
    unlock();
    // A cancelled save is the user's own choice and gets no error message.
    if (r != ERROR_QN_CANCELLED) showError(r, kStrCantChangeTask, taskName);
    return r;
  }
  // Copied because unlock clears the handle, which the ownership step below still needs.
  const u32 handle = task;
  unlock();

  // A newly created special task gets a fixed owner in place of the one written above. The opened
  // name still holds the special name here and picks between the two owners.
  if (created && request && request->kind != CFT_KIND_ORDINARY) {
    const bool simple = plat::asciiIEquals(openedName, kSimple);
    u32 owned = simple ? host_.setTaskOwnerShip(session, handle, "Anonymous", "Anonymous")
                       : host_.setTaskOwnerShip(session, handle, "SpecialUser", "");
    if (owned) {
      // A special task without its fixed owner is not kept: the new task is deleted again and the
      // ownership error returned.
      host_.deleteTask(session, handle);
      showError(owned, kStrCantChangeTask, taskName);
      return owned;
    }
  }
  return 0;
}

// Tells whether the name can be used in this session. The comparison is case-sensitive, and the
// task's own opened name and own record do not count as taken.
bool TaskConfig::IsNameFree(const std::string& name) {
  if (name == openedName) return true;
  for (const TaskEntry& e : host_.tasks()) {
    if (e.session != session || e.name != name) continue;
    if (request && request->task && e.record == request->task) continue;
    return false;
  }
  return true;
}

// An empty name counts as ordinary, since just a leading asterisk marks a special task.
bool TaskConfig::IsNewOrdinaryTask() const {
  return (taskName.empty() || taskName[0] != '*') && !existing;
}

std::string TaskConfig::GetDisplayName() {
  if (taskName.empty()) return host_.string(kStrNotSpecified);
  if (taskName == kSSaver) return host_.string(kStrScreenSaver);
  if (taskName == kFast) return host_.string(kStrExplorerExtension);
  if (taskName == kSimple) return host_.string(kStrSimpleInterface);
  return taskName;
}

std::string TaskConfig::GetDialogTitle() {
  return host_.string(IsNewOrdinaryTask() ? kStrNewTask : kStrTaskSettings) + " - \"" +
         GetDisplayName() + "\"";
}

void TaskConfig::SetDialogTitle(void* window) { host_.setWindowTitle(window, GetDialogTitle()); }

// Gives computer and task name for the event log, such as PC1\Daily. An empty name returns the
// placeholder text without the computer.
std::string TaskConfig::GetEventText() {
  if (taskName.empty()) return host_.string(kStrNotSpecified);
  std::string name = taskName;
  if (taskName[0] == '*') {
    // Any other name with an asterisk gets the simple interface text, whereas GetDisplayName
    // returns an unknown one unchanged.
    name = taskName == kSSaver ? host_.string(kStrScreenSaver)
           : taskName == kFast ? host_.string(kStrExplorerExtension)
                               : host_.string(kStrSimpleInterface);
  }
  return connection.computer + "\\" + name;
}

// Attaches a loaded library to a provider already active in the task and leaves its block alone.
// Returns false if there is none, in which case nothing is stored.
bool TaskConfig::SetProviderModule(const std::string& id, const std::string& name,
                                   std::shared_ptr<ProviderLibrary> library, void* context) {
  for (auto& p : providers) {
    if (p.removed || p.id != id) continue;
    p.library = std::move(library);
    p.pageContext = context;
    p.displayName = name;
    return true;
  }
  return false;
}

// Activates a provider and returns its stored block, so edits through the pointer go into what
// writeProviders saves. Returns null with the error set when no block can be made.
std::vector<u8>* TaskConfig::AddProvider(const std::string& id, const std::string& name,
                                         std::shared_ptr<ProviderLibrary> library, void* context,
                                         u32* error) {
  using LengthFn = u32 (*)();
  using InitFn = void (*)(u8*);
  auto length =
      library ? reinterpret_cast<LengthFn>(library->symbol("QnRuiGetConfigDataLength")) : nullptr;
  // Entries marked removed are searched too, so unchecking and checking a provider again in one
  // session brings back its settings.
  for (auto& p : providers) {
    if (p.id != id) continue;
    p.removed = false;
    p.library = std::move(library);
    p.pageContext = context;
    p.displayName = name;
    // A stored block shorter than the provider's own would be read past its end.
    if (length) {
      u32 n = length();
      // Grows with zeros and never shrinks: a stored block of 12 bytes and a provider length of 16
      // gives 4 zero bytes at the end.
      if (n <= kMaxBlockBytes && p.block.size() < n) p.block.resize(n, 0);
    }
    return &p.block;
  }
  // A known provider can be activated without the length function because it has a block; a new
  // one cannot, as its size is unknown.
  if (!length) {
    *error = plat::kErrInvalidData;
    return nullptr;
  }
  u32 n = length();
  if (n > kMaxBlockBytes) {
    *error = plat::kErrInvalidData;
    return nullptr;
  }
  ProviderEntry entry;
  entry.id = id;
  entry.displayName = name;
  entry.pageContext = context;
  // The extra byte gives the provider's function a real buffer even for length 0. It is cut off
  // again afterwards, so the saved block has exactly n bytes.
  std::vector<u8> buffer(static_cast<size_t>(n) + 1, 0);
  if (auto init = reinterpret_cast<InitFn>(library->symbol("QnRuiInitializeData")))
    init(buffer.data());
  buffer.resize(n);
  entry.block = std::move(buffer);
  // Moved last, because the lookup of the initialising function above still uses the library.
  entry.library = std::move(library);
  providers.push_back(std::move(entry));
  return &providers.back().block;
}

// Marks the entry instead of erasing it, so AddProvider can restore its block. The library
// reference is dropped at once, so no code from it may be called through this entry.
void TaskConfig::RemoveProvider(const std::string& id) {
  for (auto& p : providers) {
    if (p.id != id) continue;
    p.removed = true;
    p.library.reset();
  }
}

// Counts one for each entry, removed ones included, plus the pages each active library reports.
// One active provider with 3 pages and one removed provider give 5.
size_t TaskConfig::CountProviderPages() {
  using CountFn = int (*)();
  size_t count = 0;
  for (auto& p : providers) {
    ++count;
    if (p.removed || !p.library) continue;
    // A negative page count is taken as 0, since converting it to size_t would give a huge number.
    if (auto fn = reinterpret_cast<CountFn>(p.library->symbol("resGetPageCount")))
      count += static_cast<size_t>(std::max(fn(), 0));
  }
  return count;
}

}  // namespace tasksetup
