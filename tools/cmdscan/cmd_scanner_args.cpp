// The command line and the task the server runs.
#include <cstring>
#include <filesystem>

#include "core/files.h"
#include "core/text_routines.h"
#include "platform/res/format_text.h"
#include "platform/win/text.h"
#include "tools/cmdscan/cmd_scanner.h"

namespace {

// A task other clients' listings leave out, for this run alone: the server never writes it to
// its tasks file, so making, setting up and deleting it costs no write there.
constexpr u32 kNewTaskFlags = 0x100000 | kNewTaskTemporary;
constexpr u32 kAreaLocalDisks = 0x10;
constexpr u32 kAreaNetworkDrives = 0x40;
constexpr u32 kAreaMemory = 0x100;
constexpr u32 kFileAll = 0x1;
// Covers kFileAll, the bits 2, 4 and 8 of the type letters, and kFilePatterns. The bits from
// 0x1000 up lie outside it, so they do not count as a choice of files.
constexpr u32 kFileTypeBits = 0x1F;
constexpr u32 kFilePatterns = 0x10;
// Run tests this bit and the next as the literals 0x100 and 0x200, so a change here must be made
// there too.
constexpr u32 kGuiReport = 0x100;
constexpr u32 kGuiReportOverwrite = 0x200;
constexpr u32 kEngineThorough = 0x10000;
constexpr u32 kPathResolveLinks = 0x400000;

std::string hex8(u32 v) { return plat::formatText("%08X", {v}); }

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// "a;;b" gives "a", "" and "b". An empty text still appends one empty piece, which is why
// PrepareTask tests a property for content before splitting it.
void CCmdScanner::SplitToArray(std::vector<std::string>& out, const std::string& text,
                               char separator) {
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      out.push_back(text.substr(start));
      return;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// A text that does not begin with a quote comes back unchanged, inner quotes included. Without a
// closing quote only the first one is dropped.
std::string CCmdScanner::AssignUnquoted(const std::string& text) {
  if (text.empty() || text[0] != '"') return text;
  std::string rest = text.substr(1);
  size_t last = rest.rfind('"');
  if (last != std::string::npos) rest.resize(last);
  return rest;
}

std::string CCmdScanner::BadArgument(const std::string& arg) {
  return plat::formatText(host_.Text(kTextBadArgument), {arg});
}

bool CCmdScanner::Letter(u16 key, int position) const {
  if (position < 0 || static_cast<size_t>(position) >= letters_.size()) return false;
  // Narrowing a larger key to char could turn it into a letter: 0x159 would become 0x59, "Y".
  if (key >= 0x80) return false;
  return plat::asciiUpper(static_cast<char>(key)) == letters_[static_cast<size_t>(position)];
}

// Must come before Run, whose PrepareTask sends or replaces the settings gathered here. Parsing
// ends at the first argument that yields a code, and what earlier arguments set stays set.
ParseOutcome CCmdScanner::ParseArguments(const std::vector<std::string>& args,
                                         const ParseContext& context) {
  ParseOutcome out;
  letters_ = plat::asciiUpper(host_.Text(kTextLetters));
  // Fewer letters than options would leave options without a letter: the module is not ours.
  if (letters_.size() < kOptionLetterCount) letters_.resize(kOptionLetterCount, '\0');
  flagsArea_ = kAreaMemory;
  flagsScan_ = 7;
  flagsEngine_ = 0x200000;
  flagsGui_ = 0;
  flagsFile_ = 0;
  targets_.clear();
  logFolder_ = context.logFolder;
  messageFile_ = joinPath(context.dataFolder, "QnScan32.msg");
  runVirus_ = host_.SettingsRunVirus();

  for (const std::string& arg : args) {
    // Without this test an empty argument would fall to the default case and become an empty
    // target.
    if (arg.empty()) {
      out.code = kExitBadArgument;
      out.error = BadArgument(arg);
      return out;
    }
    switch (arg[0]) {
      case '@':
        taskName_ = AssignUnquoted(arg.substr(1));
        break;
      case '*':
      case '#':
        // "*" alone and "*:" pass, while "*x" is refused; the same goes for "#".
        if (arg.size() > 1 && arg[1] != ':') {
          out.code = kExitBadArgument;
          out.error = BadArgument(arg);
          return out;
        }
        flagsArea_ |= arg[0] == '*' ? kAreaLocalDisks : kAreaNetworkDrives;
        break;
      case '-': {
        std::string error;
        // Not every code is an error: help and the message preview also end the parsing here, with
        // an empty error text.
        if (u32 r = ParseOption(arg, error)) {
          out.code = r;
          out.error = error;
          return out;
        }
        break;
      }
      case '.':
        // "." is this folder; "./x", "../x" and ".." are paths like any other.
        if (arg == ".") {
          targets_.push_back(context.currentFolder);
          break;
        }
        // A name such as ".profile" is refused in this form; typed as "./.profile" it is taken as
        // a path.
        if (arg != ".." && arg.compare(0, 2, "./") != 0 && arg.compare(0, 3, "../") != 0) {
          out.code = kExitBadArgument;
          out.error = BadArgument(arg);
          return out;
        }
        targets_.push_back(arg);
        break;
      default:
        // The quote is the first character here, so a quoted path may begin with "-", "@" or "*"
        // without being read as an option, task or area.
        targets_.push_back(AssignUnquoted(arg));
        break;
    }
  }
  patterns_ = plat::asciiUpper(patterns_);
  // The default 6 is 2 | 4, the bits of the executables and documents letters. If only the zip
  // letter was given, 0x1000 becomes 0x1006.
  if (!(flagsFile_ & kFileTypeBits)) flagsFile_ |= 6;
  return out;
}

// One option: "-" and its letter, with text behind some letters.
u32 CCmdScanner::ParseOption(const std::string& arg, std::string& error) {
  const char letter = arg.size() > 1 ? plat::asciiUpper(arg[1]) : '\0';
  const std::string rest = arg.size() > 2 ? arg.substr(2) : std::string();
  // A bare "-" gives '\0' as its letter, which would otherwise match the positions that
  // ParseArguments padded with '\0'.
  auto is = [&](int position) { return letter != '\0' && letter == letters_[position]; };
  auto bad = [&] {
    error = BadArgument(arg);
    return kExitBadArgument;
  };

  if (is(kPosHelp) || letter == '?') return kExitHelp;
  // The first match in this chain wins, so if two options shared a letter in the language module,
  // the earlier branch would take it.
  if (is(kPosThorough)) {
    flagsEngine_ |= kEngineThorough;
  } else if (is(kPosAutomatic)) {
    flags_ |= kScanAutomatic;
  } else if (is(kPosQuiet)) {
    flags_ |= kScanQuiet;
  } else if (is(kPosReport)) {
    flagsGui_ |= kGuiReport | kGuiReportOverwrite;
    std::string name = rest;
    // A leading "*" asks for all objects and is not part of the name: "*scan.txt" sets
    // kScanReportAll and names "scan.txt" in the log folder. A name with a "/" anywhere is kept as
    // typed, so "./scan.txt" stays relative to the current folder.
    if (!name.empty() && name[0] == '*') {
      flags_ |= kScanReportAll;
      name.erase(0, 1);
    }
    if (name.empty()) {
      reportName_ = "*";
    } else if (name.find('/') == std::string::npos) {
      reportName_ = joinPath(logFolder_, name);
    } else {
      reportName_ = name;
    }
  } else if (is(kPosVirusList)) {
    flags_ |= kScanVirusList;
  } else if (is(kPosKeepMapped)) {
    flags_ |= kScanKeepMapped;
  } else if (is(kPosNoMemory) || is(kPosMemoryOnly)) {
    const bool noMemory = is(kPosNoMemory);
    // Each option looks for the other's flag, so whichever comes second is refused and named first
    // in the text. Repeating the same option is accepted.
    if (flags_ & (noMemory ? kScanMemoryOnly : kScanNoMemory)) {
      const char refused = letters_[noMemory ? kPosNoMemory : kPosMemoryOnly];
      const char other = letters_[noMemory ? kPosMemoryOnly : kPosNoMemory];
      error = plat::formatText(host_.Text(kTextConflict), {refused, other});
      return kExitBadArgument;
    }
    if (noMemory) {
      flags_ |= kScanNoMemory;
      flagsArea_ &= ~kAreaMemory;
    } else {
      flags_ |= kScanMemoryOnly;
      flagsArea_ |= kAreaMemory;
    }
  } else if (is(kPosPatterns)) {
    flagsFile_ = (flagsFile_ & ~kFileAll) | kFilePatterns;
    patterns_ = rest;
    for (char& c : patterns_) {
      // Tabs separate the patterns in the InclFileTypes property, so "*.exe;*.doc" is stored here
      // in the form PrepareTask sends.
      if (c == ';') c = '\t';
    }
  } else if (is(kPosFileTypes)) {
    for (char raw : rest) {
      const char c = plat::asciiUpper(raw);
      auto type = [&](int position) { return c == letters_[position]; };
      if (type(kPosTypeAll)) {
        // This assigns rather than adds, so type and pattern bits set before are dropped. Archive
        // letters that follow still add theirs: all, then zip, gives 0x1001.
        flagsFile_ = kFileAll;
      } else if (type(kPosTypeExecutables) || type(kPosTypeDocuments) || type(kPosTypeOther)) {
        const u32 bit = type(kPosTypeExecutables) ? 2 : type(kPosTypeDocuments) ? 4 : 8;
        if (!(flagsFile_ & kFileAll)) flagsFile_ |= bit;
      } else if (type(kPosTypeZip)) {
        flagsFile_ |= 0x1000;
      } else if (type(kPosTypeMail)) {
        flagsFile_ |= 0x4000;
      } else if (type(kPosTypeMailStores)) {
        flagsFile_ |= 0x8000;
      } else if (type(kPosTypePacked)) {
        flagsFile_ |= 0x2000;
      } else {
        return bad();
      }
    }
  } else if (is(kPosRepair)) {
    // The new value is built aside and stored at the end, so a refused second letter leaves flags_
    // as it was. An action chosen earlier is cleared.
    u32 f = (flags_ & ~kActionBits) | kActionRepair;
    if (rest.size() == 1) {
      const char c = plat::asciiUpper(rest[0]);
      if (c == letters_[kPosRepairSecond]) {
        f |= kRepairSecond;
      } else if (c == letters_[kPosRepairDelete]) {
        f |= kRepairDelete;
      } else if (c != letters_[kPosRepairPlain]) {
        return bad();
      }
    }
    flags_ = f;
  } else if (is(kPosMove)) {
    flags_ |= kActionMove;
    if (!rest.empty()) moveFolder_ = AssignUnquoted(rest);
  } else if (is(kPosStopServer)) {
    flags_ |= kScanStopServer;
  } else if (is(kPosVirusMessage)) {
    flags_ |= kScanVirusMessageOption;
    releaseText_ = AssignUnquoted(rest);
    // "+" ends the parsing before the message box flag is set; arguments after it are not read.
    if (releaseText_ == "+") return kExitPreview;
    flags_ |= kScanVirusMessageBox;
  } else if (is(kPosNetAlert)) {
    for (const std::string& r : host_.SettingsAlertRecipients()) alertRecipients_.push_back(r);
    if (rest == "*")
      alertRecipients_.push_back(host_.NetDomain());
    else
      SplitToArray(alertRecipients_, rest, ';');
  } else {
    return bad();
  }
  return 0;
}

// Either reads a named task's settings from the server into the members, or makes a temporary task
// and writes the members to it. Both ways leave the handle in task_, which Run reads next to
// prepare and start the task.
u32 CCmdScanner::PrepareTask() {
  const u32 session = session_;
  if (!taskName_.empty()) {
    // The server's listing names the task, or ends without it.
    taskKnown_.wait();
    // OnTaskChanged stores task_ before it sets taskKnown_, so zero here means that the listing
    // ended, an operation failed or the server was lost before the name was matched.
    const u32 task = task_.load();
    if (!task) {
      view_->error(host_.Text(kTextTaskUnknown));
      return kExitTaskUnknown;
    }
    std::string value;
    // Every call overwrites the same value, so each property must be used before the next is read.
    auto get = [&](const char* name) { return host_.GetProperty(session, task, name, value); };
    if (u32 r = get("FlagsFile")) return r;
    // Flags travel as hexadecimal text, the form hex8 writes for a new task: 0x100 is "00000100".
    flagsFile_ = aatox(value.c_str());
    if (u32 r = get("InclFileTypes")) return r;
    patterns_ = plat::asciiUpper(value);
    if (u32 r = get("FlagsArea")) return r;
    flagsArea_ = aatox(value.c_str());
    // Keeps Run from announcing a memory scan that this task does not make.
    if (!(flagsArea_ & kAreaMemory)) flags_ |= kScanNoMemory;
    if (u32 r = get("FlagsGui")) return r;
    flagsGui_ = aatox(value.c_str());
    if (u32 r = get("ReportFile")) return r;
    if (!value.empty()) reportName_ = value;
    if (u32 r = get("VirusMessage")) return r;
    // Taken even when empty, since GetVirusMessage loads the file or the default text only into an
    // empty message.
    virusMessage_ = value;
    if (u32 r = get("NetAlert")) return r;
    if (!value.empty()) SplitToArray(alertRecipients_, value, '\r');
    if (u32 r = get("RunVirus")) return r;
    if (!value.empty()) SplitToArray(runVirus_, value, '\t');
    return 0;
  }

  flags_ |= kScanTemporaryTask;
  u32 error = 0;
  const u32 task = host_.NewTask(session, kNewTaskFlags, &error);
  if (!task) return error ? error : kExitTaskNotStarted;
  // Stored before the steps that can fail, so that Finish finds the task and, by
  // kScanTemporaryTask, deletes it.
  task_ = task;
  if (u32 r = host_.LockTask(session, task, 1)) return r;
  // Gives back the lock and passes on the first error; the result of the unlocking is not looked
  // at. Every failure between locking and the final unlock must go through here.
  auto fail = [&](u32 r) {
    host_.LockTask(session, task, 0);
    return r;
  };
  const std::pair<const char*, std::string> properties[] = {
      {"TaskName", "*QnScan32"},       {"Priority", hex8(0)},
      {"FlagsScan", hex8(flagsScan_)}, {"FlagsEngine", hex8(flagsEngine_)},
      {"FlagsFile", hex8(flagsFile_)}, {"InclFileTypes", patterns_},
  };
  for (const auto& [name, value] : properties) {
    if (u32 r = host_.SetProperty(session, task, name, value)) return fail(r);
  }
  // The server moves infected objects only into the task's move folder (or its quarantine).
  if (!moveFolder_.empty()) {
    if (u32 r = host_.SetProperty(session, task, "MoveFolder", moveFolder_)) return fail(r);
  }
  if (flags_ & kScanMemoryOnly) {
    // Memory alone replaces the disk and network areas and the paths typed beside it.
    flagsArea_ = kAreaMemory;
    targets_.clear();
  } else {
    const u32 pathFlags = (flags_ & kScanKeepMapped) ? 0 : kPathResolveLinks;
    for (std::string& t : targets_) {
      if (u32 r = host_.PathToUNC(t, pathFlags)) return fail(r);
    }
    // A pipe, device or socket given as a target is no file the scan could read whole: said, and
    // counted as not checked, rather than passed over in silence.
    std::erase_if(targets_, [this](const std::string& t) {
      std::error_code ec;
      const auto type = std::filesystem::status(t, ec).type();
      // A target whose status cannot be read stays in the list. The status follows links, so a
      // link to a pipe is treated as a pipe.
      if (ec || type == std::filesystem::file_type::regular ||
          type == std::filesystem::file_type::directory)
        return false;
      // The result screen must be opened once, before its first row. OnObjectResult tests the same
      // flag, so it does not open it again.
      if (!(flags_ & kScanResultScreen)) {
        view_->resultScreen(flagsFile_, patterns_);
        flags_ |= kScanResultScreen;
      }
      view_->object(t, plat::kErrNotSupported, {});
      // With nothing infected and no earlier failure, this count makes ExitCode return
      // kExitNotAllChecked even if all other targets were read.
      ++notChecked_;
      return true;
    });
    // Areas travel as objects' names: a target that exists is a path, whatever backslashes its
    // name holds; one that does not may name a member ("archive\member") and goes as typed.
    for (std::string& t : targets_) {
      std::error_code ec;
      // The link itself is examined, not what it points to, so a dangling link still counts as an
      // existing path.
      if (std::filesystem::exists(std::filesystem::symlink_status(t, ec)))
        t = qn::objectNameText(t, -1);
    }
  }
  if (u32 r = host_.ChangeTaskAreas(session, task, targets_, flagsArea_)) return fail(r);
  // Returned directly rather than through fail, which would only try the same unlocking again.
  if (u32 r = host_.LockTask(session, task, 0)) return r;
  // Loaded before Run starts the task, and so before its first result can arrive.
  if (flags_ & kScanVirusMessageOption) GetVirusMessage(messageFile_);
  return 0;
}
