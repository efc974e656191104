/*
 * Builds a tasks file from an ini whose sections Task1, Task2 and so on describe one task each.
 * TaskGenMain settles the paths, and TaskGenBuildTask turns a section into a property block: names
 * and owner first, then the standard or the resident part, both of which call commonPart for the
 * shared keys. Option bits gather in a Flags value and are written there as eight hex digits, so
 * they have to be set before that call. The first bad section ends the run before the tasks file
 * is written.
 */
#include "maint/taskgen/task_gen.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/checksums.h"
#include "core/folders.h"
#include "core/server_cfg.h"
#include "core/startup.h"
#include "engine/tasks/tasks_file.h"
#include "platform/win/byte_order.h"
#include "platform/win/module_path.h"
#include "platform/win/profile.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"
#include "protocol/qnrx_config_codec.h"

namespace qn::taskgen {
namespace {

constexpr u32 kErrBadValue = 87;
constexpr u32 kListRead = 65536;         // room for a list key as read
constexpr size_t kExceptionPiece = 389;  // one TestExceptionN value stays under 390 characters
constexpr size_t kMaxAccountName = 31;
constexpr u32 kFlagsTypeStandard = 4;
constexpr u32 kFlagsTypeResident = 0x100004;
constexpr char kProductKey[] = "Software\\Orlex Software\\Quarn32";

template <class... Args>
std::string format(const char* fmt, Args... args) {
  return plat::formatString(255, fmt, args...);
}

std::string hex8(u32 v) { return format("%08X", v); }

bool iequals(std::string_view a, const char* b) { return plat::asciiIEquals(a, b); }

// Empty items are dropped, so "a;;b;" gives a and b, and callers may look at an item's last
// character without a check. Blanks are kept: in "zip; mime" the second item is " mime" and
// matches no name.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    std::string item = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!item.empty()) out.push_back(item);
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

std::string joinTabs(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& i : items) s += (s.empty() ? "" : "\t") + i;
  return s;
}

// One task section of the generator ini.
class Section {
 public:
  Section(const std::string& file, u32 index, std::string language)
      : file_(file), name_("Task" + std::to_string(index)), language_(std::move(language)) {}
  const std::string& name() const { return name_; }
  std::string text(const std::string& key, const char* def, u32 room = kListRead) const {
    std::string buf(room, '\0');
    u32 n = plat::getPrivateProfileString(name_.c_str(), key.c_str(), def, buf.data(), room,
                                          file_.c_str());
    // Cuts the buffer to the value's length; with the zero bytes left in, comparisons with the
    // known words would fail.
    buf.resize(n);
    return buf;
  }
  int number(const std::string& key, int def) const {
    return plat::getPrivateProfileInt(name_.c_str(), key.c_str(), def, file_.c_str());
  }
  bool flag(const std::string& key, int def) const { return number(key, def) != 0; }
  // "Name%s" and the like, with the language suffix.
  std::string localized(const char* fmt) const { return format(fmt, language_.c_str()); }

 private:
  std::string file_, name_, language_;
};

// Entries of one task in the order they are written.
struct Builder {
  tasks::PropertyBlock block;
  void put(const std::string& key, const std::string& value) { block.set(key, value); }
};

// The task type's function fills these words and commonPart completes them. It takes a copy, so
// the bits it adds are written but do not come back to the caller.
struct Flags {
  u32 file = 0, gui = 0, engine = 0, area = 0, scan = 0;
};

// The text reads like "Task2: Owner: longer than 31 characters". Returning the code from here lets
// a caller report and leave in one statement.
u32 fail(std::string& error, const Section& s, const std::string& key, const std::string& why) {
  error = s.name() + ": " + key + ": " + why;
  return kErrBadValue;
}

std::string digestText(const std::string& text) {
  u8 digest[16];
  aGenerateHash128(text.data(), static_cast<u32>(text.size()), digest);
  // Room for 32 hex digits from 16 bytes and the closing zero.
  char out[33];
  aConvertHash128toString(digest, out);
  return out;
}

// A path that stat cannot reach counts as a folder; only something that exists and is not a folder
// gives false.
bool isFolderOrMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
}

// Appends sixteen hex digits, the action and then its flags, so the three kinds make a text of 48.
// The kind is also part of the key names, as in OnFileVirus and FileDeleteWipe. For files,
// "repair" gives 0000000300000000.
u32 actionBlock(const Section& s, const char* kind, std::string& out, std::string& error) {
  const std::string k = kind;
  const std::string key = "On" + k + "Virus";
  const std::string value = s.text(key, "interactive");
  u32 action = 0, flags = 0;
  if (iequals(value, "interactive")) {
    // All four choices are on unless the ini turns them off, which gives 0000000500F00000.
    action = 5;
    if (s.flag(k + "InteractiveDelete", 1)) flags |= 0x100000;
    if (s.flag(k + "InteractiveRepair", 1)) flags |= 0x200000;
    if (s.flag(k + "InteractiveRename", 1)) flags |= 0x400000;
    if (s.flag(k + "InteractiveStop", 1)) flags |= 0x800000;
  } else if (iequals(value, "continue")) {
    action = 0x80000000u;
  } else if (iequals(value, "delete")) {
    action = 1;
    if (s.flag(k + "DeleteWipe", 0)) action |= 0x10000000;
    // DeleteLater is read only when DeleteDelete is on. Plain "delete" gives 0x20000001, and with
    // DeleteLater it is 0x60000001.
    if (s.flag(k + "DeleteDelete", 1)) {
      action |= 0x20000000;
      if (s.flag(k + "DeleteLater", 0)) action |= 0x40000000;
    }
    if (s.flag(k + "DeleteConfirm", 0)) flags |= 0x10;
  } else if (iequals(value, "repair")) {
    action = 3;
    // Only macros set flags here; for files and boot sectors they stay 0.
    if (k == "Macro") flags = s.flag("MacroDeleteAll", 0) ? 0x200000 : 0x300000;
  } else if (iequals(value, "rename")) {
    action = 2;
    // Moving is the one option on by default, so plain "rename" gives 0x1000002.
    if (s.flag(k + "RenameRename", 0)) action |= 0x4000000;
    if (s.flag(k + "RenameMove", 1)) action |= 0x1000000;
    if (s.flag(k + "RenameMoveLater", 0)) action |= 0x2000000;
  } else if (iequals(value, "show")) {
    action = 4;
  } else {
    return fail(error, s, key, "unknown action \"" + value + "\"");
  }
  out += hex8(action) + hex8(flags);
  return 0;
}

// Keys every task has; writes the report, move, message and action properties and the flags.
u32 commonPart(const Section& s, Builder& b, Flags f, std::string& error) {
  if (s.flag("CreateReportFile", 1)) {
    b.put("ReportFile", s.text("ReportFileName", "*"));
    // 0x100 is set in both cases, and 0x200 joins it when an existing report is to be overwritten.
    f.gui |= s.flag("OverwriteExisting", 0) ? 0x300 : 0x100;
    // The default "all" sets neither of the two bits below, and so does any unknown word.
    const std::string which = s.text("ReportFiles", "all");
    if (iequals(which, "tested")) f.gui |= 0x2000;
    if (iequals(which, "infected")) f.gui |= 0x400;
    // Works the other way round: the bit is set when the key is switched off.
    if (!s.flag("ReportErrorFiles", 1)) f.gui |= 0x4000;
  }
  if (s.flag("StartWithOS", 0)) f.gui |= 0x4;
  if (s.flag("StartWithEnhanced", 0)) f.gui |= 0x2;
  const bool exitWithLast = s.flag("ExitWithLastTask", 0);
  // This is the name of the key, with the language suffix, not its value. The property written
  // further down has no suffix.
  const std::string cont = s.localized("ContinueTask%s");
  // Names that are not in the list are passed over without an error.
  for (const auto& item : split(s.text("Packers", "executables"), ';')) {
    if (iequals(item, "mapi")) f.file |= 0x8000;
    if (iequals(item, "executables")) f.file |= 0x2000;
    if (iequals(item, "mime")) f.file |= 0x4000;
    if (iequals(item, "zip")) f.file |= 0x1000;
  }
  std::string move = s.text("MoveFolder", "");
  // The old default "C:\Temp\" would be a relative name here: moves go to the quarantine.
  if (move.empty() || iequals(move, "C:\\Temp\\")) move = TaskGenQuarantineFolder();
  std::string message = s.text(s.localized("VirusMessage%s"), "");
  // An ini value cannot hold a line break, so the two characters \n stand for one. They are
  // replaced by two others, CR and LF, and the step of 2 lands just behind them.
  for (size_t p = 0; (p = message.find("\\n", p)) != std::string::npos; p += 2)
    message.replace(p, 2, "\r\n");
  std::string actions;
  for (const char* kind : {"File", "Macro", "Boot"})
    if (u32 rc = actionBlock(s, kind, actions, error)) return rc;

  b.put("ContinueTask", s.text(cont, ""));
  b.put("MoveFolder", move);
  b.put("VirusMessage", message);
  b.put("VirusAction", actions);
  b.put("FlagsFile", hex8(f.file));
  b.put("FlagsGui", hex8(f.gui | (exitWithLast ? 0x1 : 0)));
  b.put("FlagsEngine", hex8(f.engine));
  b.put("FlagsArea", hex8(f.area));
  b.put("FlagsScan", hex8(f.scan));
  return 0;
}

// One byte for each icon with the normal one lowest: 1, 2, 3 and 4 give 0x04030201. Numbers above
// 255 lose their upper bits. The cast before the last shift keeps an icon of 128 or more out of
// the sign bit of an int.
u32 iconsOf(const Section& s) {
  return (s.number("NormalIcon", 0) & 0xFF) | (s.number("RunningIcon", 0) & 0xFF) << 8 |
         (s.number("PausedIcon", 0) & 0xFF) << 16 |
         static_cast<u32>(s.number("EditedIcon", 0) & 0xFF) << 24;
}

u32 standardTask(const Section& s, Builder& b, std::string& error) {
  Flags f;
  if (s.flag("ScanForStdViruses", 1)) f.scan |= 0x1;
  if (s.flag("ScanForPolyViruses", 1)) f.scan |= 0x2;
  // The two engine options belong to these scans and are ignored when both scans are off. With no
  // keys in the ini, the scan word ends as 0x7.
  if (f.scan & 0x3) {
    if (s.flag("IgnoreVirusSelectiveness", 0)) f.engine |= 0x40000;
    if (s.flag("TestCompleteFiles", 0)) f.engine |= 0x10000;
  }
  if (s.flag("ScanForMacroViruses", 1)) {
    f.scan |= 0x4;
    if (s.flag("ScanForMacroInOLEOnly", 0)) f.engine |= 0x20000000;
  }
  if (s.flag("TestIntegrity", 0)) {
    f.scan |= 0x8;
    if (s.flag("IgnoreArchiveAttribute", 0)) f.engine |= 0x1000000;
    if (s.flag("DoNotTestContent", 0)) f.engine |= 0x2000000;
    if (s.flag("TestIfChanged", 0)) f.engine |= 0x4000000;
    if (s.flag("ScanChanged", 0)) f.gui |= 0x80;
  }
  static const struct {
    const char* name;
    u32 bit;
  } kAreas[] = {{"localharddrives", 0x10},
                {"alldrives", 0x80},
                {"allharddrives", 0x2000},
                {"remotedrives", 0x40},
                {"removeabledrives", 0x20},
                {"diskettea", 0x1},
                {"diskc", 0x2},
                {"cdrom", 0x8},
                {"bootdisk", 0x4},
                {"interactive", 0x1000},
                {"memory", 0x100}};
  std::vector<std::string> areas;
  for (auto item : split(s.text("Areas", "localharddrives"), ';')) {
    // A known word only sets its bit. Anything else is a path and is stored with a mark, + for a
    // folder or a missing path and - for another file, unless it already ends in one: /home
    // becomes /home+.
    bool named = false;
    for (const auto& a : kAreas)
      if (iequals(item, a.name)) f.area |= a.bit, named = true;
    if (named) continue;
    if (item.back() != '+' && item.back() != '-') item += isFolderOrMissing(item) ? '+' : '-';
    areas.push_back(item);
  }
  std::vector<std::string> types;
  for (const auto& item : split(s.text("Types", "executables;oledocuments"), ';')) {
    // Ends the list and throws away the types gathered so far, since 0x1F includes each bit that
    // the other branches set. Where "all" stands among the items makes no difference.
    if (iequals(item, "all")) {
      f.file |= 0x1F;
      types.clear();
      break;
    }
    if (iequals(item, "executables")) {
      f.file |= 0x2;
    } else if (iequals(item, "oledocuments")) {
      f.file |= 0x4;
    } else if (iequals(item, "datafiles")) {
      f.file |= 0x8;
    } else {
      types.push_back(item);
      f.file |= 0x10;
    }
  }
  const u32 icons = iconsOf(s);
  if (s.flag("DisplayEachFile", 1)) f.engine |= 0x200000;
  // Set when the key is off, unlike the line above.
  if (!s.flag("Paranoid", 1)) f.engine |= 0x100000;
  if (s.flag("ShowNoResult", 1)) f.gui |= 0x80000;
  // Exactly one of the two bits is set, never both and never neither.
  f.gui |= s.flag("StopOnVirus", 0) ? 0x40000 : 0x20000;
  // "global" leaves the value empty and "never" writes 0. A number changes from decimal to hex, so
  // 30 is stored as 1E; a word without leading digits also ends as 0.
  const std::string refresh = s.text("StatisticsRefresh", "global");
  std::string statCount;
  if (iequals(refresh, "never")) {
    statCount = "0";
  } else if (!iequals(refresh, "global")) {
    statCount = format("%X", static_cast<u32>(std::strtoul(refresh.c_str(), nullptr, 10)));
  }
  u32 except = 0;
  std::vector<std::string> exceptions;
  static const struct {
    const char* name;
    u32 bit;
  } kExcept[] = {{"alldrives", 0x80},    {"localharddrives", 0x10},  {"allharddrives", 0x2000},
                 {"remotedrives", 0x40}, {"removeabledrives", 0x20}, {"cdrom", 0x8}};
  for (const auto& item : split(s.text("Exclude", ""), ';')) {
    // Set by any item, whether it names a kind of drive or a path. The kinds go into a flag word
    // of their own and the paths into the TestException values.
    f.area |= 0x40000000;
    bool named = false;
    for (const auto& e : kExcept)
      if (iequals(item, e.name)) except |= e.bit, named = true;
    if (!named) exceptions.push_back(item);
  }
  if (s.flag("IgnoreGlobalExclusions", 0)) f.area |= 0x20000000;
  // TestException0, 1, ...: whole items, each value under 390 characters.
  std::vector<std::string> pieces;
  for (const auto& item : exceptions) {
    // Items are not split, so one that does not fit into a value by itself is an error.
    if (item.size() > kExceptionPiece)
      return fail(error, s, "Exclude", "item longer than " + std::to_string(kExceptionPiece));
    // The 1 is the tab between items. Lengths of 200 and 188 make 389 and share a value; 200 and
    // 189 make 390, so the second starts a new one.
    if (pieces.empty() || pieces.back().size() + 1 + item.size() > kExceptionPiece) {
      pieces.push_back(item);
    } else {
      pieces.back() += "\t" + item;
    }
  }

  b.put("Icons", hex8(icons));
  b.put("StatSendCOunt", statCount);
  // Written in decimal, unlike the flag words, and -1 when the ini gives none.
  b.put("Priority", std::to_string(s.number("Priority", -1)));
  // The last point at which a bit set in f still reaches the file. The exclusion word is not part
  // of f and is written separately.
  if (u32 rc = commonPart(s, b, f, error)) return rc;
  b.put("FlagsExcept", hex8(except));
  b.put("InclAreas", joinTabs(areas));
  b.put("InclFileTypes", joinTabs(types));
  for (size_t i = 0; i < pieces.size(); ++i) b.put("TestException" + std::to_string(i), pieces[i]);
  b.put("FlagsType", hex8(kFlagsTypeStandard));
  return 0;
}

// The task section's keys as the configuration builder reads them.
class SectionKeys : public qnrx::ConfigKeys {
 public:
  // Keeps a reference only, so the section must outlive this object.
  explicit SectionKeys(const Section& s) : s_(s) {}
  int number(const char* key, int def) const override { return s_.number(key, def); }
  std::string text(const char* key, const char* def, u32 room) const override {
    return s_.text(key, def, room);
  }

 private:
  const Section& s_;
};

u32 residentTask(const Section& s, Builder& b, std::string& error) {
  using namespace qnrx;
  // Only the one known provider is kept, under the name STANDARD. Other names are dropped, which
  // can leave the property empty.
  std::vector<std::string> uses;
  for (auto item : split(s.text("Providers", "standardsentry"), ';'))
    if (iequals(item, "standardsentry")) uses.push_back("STANDARD");
  std::string usesText;
  for (const auto& u : uses) usesText += (usesText.empty() ? "" : ",") + u;
  b.put("USES_QNRX", usesText);
  b.put("Icons", hex8(iconsOf(s)));

  // The adapter lets the configuration builder read the same ini section as the rest of the task.
  // The encoded pieces are stored under keys numbered from 0.
  const auto pieces = encodeStandardConfig(buildStandardConfig(SectionKeys(s)));
  for (u32 i = 0; i < pieces.size(); ++i) b.put(format(kConfigPropertyFormat, i), pieces[i]);

  // These words are fixed for a resident task, and the ini can only add bits through commonPart:
  // with "zip" as the only packer, FlagsFile goes from 1 to 00001001.
  Flags f;
  f.file = 1;
  f.engine = 0x140000;
  f.area = 0x80000000u;
  f.scan = 0x27;
  if (u32 rc = commonPart(s, b, f, error)) return rc;
  b.put("FlagsType", hex8(kFlagsTypeResident));
  return 0;
}

// Falls back to the current folder when the program's path is not known.
std::string programFolder() {
  std::string self = plat::modulePath(nullptr);
  return self.empty() ? "." : std::filesystem::path(self).parent_path().string();
}

// Lets two spellings of one path compare equal, also when the file does not exist yet. If that
// fails the text is compared as given.
std::string canonical(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

}  // namespace

TaskGenOptions TaskGenParseArgs(int argc, const char* const* argv) {
  TaskGenOptions o;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view w = argv[i];
    // A leading slash makes a switch only when a known word follows. Otherwise the argument falls
    // through and counts as a file, so absolute paths such as /etc/tasks.ini work.
    if (w.size() > 1 && (w[0] == '/' || w[0] == '\'')) {
      std::string_view name = w.substr(1);
      if (name == "?") {
        o.help = true;
        continue;
      }
      if (iequals(name, "CZE") || iequals(name, "GER") || iequals(name, "ENG")) {
        // Stored in capitals, so /cze and /CZE lead to the same key suffix. The last language
        // given wins.
        o.language = plat::asciiUpper(name);
        continue;
      }
      if (iequals(name, "default")) continue;
    }
    if (files == 0) {
      o.iniFile = std::string(w);
    } else if (files == 1) {
      o.tasksFile = std::string(w);
    }
    // Words after the second file are counted but not used.
    ++files;
  }
  return o;
}

std::string TaskGenQuarantineFolder() {
  const char* rw = orxGetRWFolder();
  // A null or empty folder becomes the current one, which also makes the call to back() valid. The
  // result ends in a slash: /var/q gives /var/q/Quarantine/.
  std::string folder = rw && *rw ? rw : ".";
  if (folder.back() != '/') folder += '/';
  return folder + "Quarantine/";
}

u32 TaskGenBuildTask(const std::string& iniFile, u32 index, const std::string& language,
                     tasks::PropertyBlock& out, std::string& error) {
  Section s(iniFile, index, language);
  Builder b;
  b.put("TaskName", s.text(s.localized("Name%s"), "(not specified)"));
  b.put("Comment", s.text(s.localized("Comment%s"), ""));
  const std::string owner = s.text("Owner", "anonymous");
  const std::string group = s.text("Group", "anonymous");
  if (owner.size() > kMaxAccountName) return fail(error, s, "Owner", "longer than 31 characters");
  if (group.size() > kMaxAccountName) return fail(error, s, "Group", "longer than 31 characters");
  b.put("SecOwnerName", owner);
  b.put("SecGroupName", group);
  // Lower-cased before hashing, so the case of the names does not matter: owner Bob in group Staff
  // is hashed as "bobstaff".
  b.put("SecOwner", digestText(plat::asciiLower(owner + group)));
  b.put("SecGroup", digestText(plat::asciiLower(group)));
  // Every other word builds a standard task, a misspelt one included.
  const bool resident = iequals(s.text("Type", "standard"), "resident");
  if (u32 rc = resident ? residentTask(s, b, error) : standardTask(s, b, error)) return rc;
  // Tasks made by the server carry these too.
  b.put("RunCounter", hex8(0));
  // Seconds since 1970, so two runs over the same ini do not give identical files.
  b.put("CreationTime", hex8(static_cast<u32>(std::time(nullptr))));
  b.put("LastRunTime", hex8(0));
  // Set only on success; after an error the caller's block is as it was.
  out = std::move(b.block);
  return 0;
}

u32 TaskGenMain(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  TaskGenOptions o = TaskGenParseArgs(argc, argv);
  // Answered before the library starts, so help works without it.
  if (o.help) {
    std::fprintf(out,
                 "Quarn32 task file creation utility\n\nQnTaskGen [<INI file> [<tasks file>]\n"
                 "/?\t- shows this help\n/default\tcreates default tasks\n"
                 "/CZE\tczech language will be used\n/GER\tgerman language will be used\n"
                 "/ENG\tenglish language will be used\n\n");
    return 0;
  }
  if (u32 rc = qncoreInitialize(nullptr, false, nullptr)) {
    std::fprintf(err, "QnTaskGen: the common library did not start (%u)\n", rc);
    return rc;
  }
  std::string ini = o.iniFile.empty() ? "QnTaskGen.ini" : o.iniFile;
  // A bare name is looked for beside the program and not in the current folder; ./my.ini names one
  // in the current folder.
  if (ini.find('/') == std::string::npos) ini = programFolder() + "/" + ini;
  std::string target = o.tasksFile;
  // Without a second file argument the target lies in the registry's RWPath, or in the current
  // folder when that is missing or empty.
  if (target.empty()) {
    std::string rw;
    if (plat::regGetString(plat::kHKeyLocalMachine, kProductKey, "RWPath", rw) == 0 &&
        !rw.empty()) {
      target = rw + (rw.back() == '/' ? "" : "/") + tasks::kTasksFileName;
    } else {
      target = tasks::kTasksFileName;
    }
  }
  // From here on errors go through rc instead of an early return, because the started library has
  // to be closed at the end. A set rc makes the count 0 and skips the write.
  u32 rc = 0;
  // The running server keeps the live tasks file and would undo the change at its next save.
  const char* rwFolder = orxGetRWFolder();
  if (qnscfgIsServerRunning() && rwFolder &&
      canonical(target) == canonical(std::string(rwFolder) + "/" + tasks::kTasksFileName)) {
    std::fprintf(err, "QnTaskGen: %s is in use by the running server\n", target.c_str());
    rc = 32;
  }
  std::vector<tasks::PropertyBlock> blocks;
  // Sections are numbered from 1. When the key is missing the count is 0, and the file is written
  // with an empty list.
  const int count = rc ? 0 : plat::getPrivateProfileInt("Main", "NumberOfTasks", 0, ini.c_str());
  for (int i = 1; i <= count && rc == 0; ++i) {
    tasks::PropertyBlock block;
    std::string error;
    rc = TaskGenBuildTask(ini, static_cast<u32>(i), o.language, block, error);
    if (rc) {
      std::fprintf(err, "QnTaskGen: %s\n", error.c_str());
    } else {
      blocks.insert(blocks.begin(), std::move(block));  // newest first, as the list keeps them
    }
  }
  if (rc == 0) {
    // Reached only when all sections were built, so an error in Task3 also keeps Task1 and Task2
    // out of the file.
    rc = tasks::writeTasksFile(target, blocks);
    if (rc) std::fprintf(err, "QnTaskGen: writing %s failed (%u)\n", target.c_str(), rc);
  }
  qncoreClose(false);
  return rc;
}

}  // namespace qn::taskgen
