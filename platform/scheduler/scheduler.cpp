/*
 * Keeps scheduled runs as pairs of systemd user units, a .service holding the command and a .timer
 * holding the calendar, and drives the user manager through systemctl. Installing validates the
 * run, writes both files under a free numbered name, reloads the manager and then enables the
 * timer. Listing goes the other way, parsing unit files back into runs and skipping those that do
 * not have the shape written here. The folder itself is the only record of runs, so the text
 * writers and the parsers must change together.
 */
#include "platform/scheduler/scheduler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win/service_manager.h"
#include "platform/win/spawn.h"
#include "platform/win/win_error.h"

namespace plat::sched {
namespace {

namespace fs = std::filesystem;

// Index i is bit i of Schedule::weekdays, so Monday is bit 0. The order here is also the only day
// order parseCalendar accepts.
const char* const kDays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr u32 kSystemctlTimeoutMs = 60000;

std::string twoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// Needs exactly width digits at pos. The position moves only on success, but out may already be
// overwritten when this fails.
bool readNumber(const std::string& t, size_t& pos, size_t width, int& out) {
  if (pos + width > t.size()) return false;
  out = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = t[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += width;
  return true;
}

// Steps over lit if it stands at pos, otherwise leaves pos alone so the caller can try another
// literal. The position must not exceed the text's size, or compare throws.
bool expect(const std::string& t, size_t& pos, const std::string& lit) {
  if (t.compare(pos, lit.size(), lit) != 0) return false;
  pos += lit.size();
  return true;
}

bool readFile(const std::string& path, std::string& text) {
  std::error_code ec;
  if (fs::is_symlink(path, ec) || !fs::is_regular_file(path, ec)) return false;
  // On error file_size returns the largest value, so a file that cannot be measured is refused
  // along with those over 64 KiB.
  if (fs::file_size(path, ec) > 64 * 1024 || ec) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// Values of key= lines within [section]; continuation lines are not used by our units.
std::vector<std::string> values(const std::string& text, const std::string& section,
                                const std::string& key) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      current = line;
      continue;
    }
    // The header must match exactly. Keys before the first header are skipped too, as current is
    // still empty.
    if (current != "[" + section + "]") continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    if (k != key) continue;
    size_t v = line.find_first_not_of(' ', eq + 1);
    // An empty value is kept as an empty string, and repeated keys are all returned in file order,
    // which lets listRuns count the ExecStart lines.
    out.push_back(v == std::string::npos ? std::string() : line.substr(v));
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One file, created whole: never follows or replaces what is there.
u32 createFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? kErrAlreadyExists : win32FromErrno(errno);
  u32 rc = 0;
  // The umask may have narrowed the mode given to open, so it is set again on the descriptor.
  if (::fchmod(fd, 0644) != 0) rc = win32FromErrno(errno);
  size_t done = 0;
  while (rc == 0 && done < text.size()) {
    // A write may take only part of the text, so the loop continues from done until all of it is
    // out.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) rc = n < 0 ? win32FromErrno(errno) : kErrWriteFault;
    else done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && rc == 0) rc = win32FromErrno(errno);
  // The exclusive open succeeded, so the path being removed is the one made by this call and not
  // somebody else's file.
  if (rc) ::unlink(path.c_str());
  return rc;
}

// Names become file names and both fields are pasted unquoted into unit text. A slash would lead
// out of the folder and a line break would start a new unit line. Calendars are not parsed here,
// so expressions that parseCalendar does not know still pass.
bool namesAndCalendarsValid(const TimedRun& run) {
  if (run.name.empty() || run.name.find_first_of("/\r\n") != std::string::npos ||
      run.calendars.empty())
    return false;
  for (const std::string& c : run.calendars)
    if (c.empty() || c.find_first_of("\r\n") != std::string::npos) return false;
  return true;
}

}  // namespace

// Returns an empty string when a field used by the chosen kind is out of range; fields the kind
// does not use are ignored.
std::string calendarText(const Schedule& s) {
  if (s.hour < 0 || s.hour > 23 || s.minute < 0 || s.minute > 59) return {};
  std::string time = twoDigits(s.hour) + ":" + twoDigits(s.minute) + ":00";
  switch (s.kind) {
    case Schedule::Kind::Once: {
      if (s.year < 1970 || s.year > 9999 || s.month < 1 || s.month > 12 || s.day < 1 ||
          s.day > 31)
        return {};
      char b[16];
      std::snprintf(b, sizeof b, "%04d-", s.year);
      return b + twoDigits(s.month) + "-" + twoDigits(s.day) + " " + time;
    }
    case Schedule::Kind::Daily:
      return "*-*-* " + time;
    case Schedule::Kind::Weekly: {
      // At least one of the seven day bits must be set and no higher one. A mask of 0x15 is bits
      // 0, 2 and 4, giving "Mon,Wed,Fri".
      if ((s.weekdays & 0x7f) == 0 || (s.weekdays & ~0x7fu)) return {};
      std::string days;
      for (int i = 0; i < 7; ++i)
        if (s.weekdays & (1u << i)) days += (days.empty() ? "" : ",") + std::string(kDays[i]);
      return days + " *-*-* " + time;
    }
    case Schedule::Kind::Monthly:
      if (s.day < 1 || s.day > 31) return {};
      return "*-*-" + twoDigits(s.day) + " " + time;
  }
  return {};
}

// The opening characters choose the kind, then all kinds share the time parser. The daily prefix
// has to be tested first, because it also begins with the monthly one. On failure out is left as
// it was.
bool parseCalendar(const std::string& text, Schedule& out) {
  Schedule s;
  size_t pos = 0;
  if (text.compare(0, 6, "*-*-* ") == 0) {
    s.kind = Schedule::Kind::Daily;
    pos = 6;
  } else if (text.compare(0, 4, "*-*-") == 0) {
    s.kind = Schedule::Kind::Monthly;
    pos = 4;
    if (!readNumber(text, pos, 2, s.day) || !expect(text, pos, " ")) return false;
  } else if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    s.kind = Schedule::Kind::Once;
    if (!readNumber(text, pos, 4, s.year) || !expect(text, pos, "-") ||
        !readNumber(text, pos, 2, s.month) || !expect(text, pos, "-") ||
        !readNumber(text, pos, 2, s.day) || !expect(text, pos, " "))
      return false;
  } else {
    s.kind = Schedule::Kind::Weekly;
    // Each pass takes one day name, then a comma asks for another and the date part ends the list.
    // "Mon,Wed *-*-* 07:30:00" sets bits 0 and 2, a mask of 5. Empty text also lands here and
    // fails at the first name.
    while (true) {
      int found = -1;
      for (int i = 0; i < 7; ++i)
        if (text.compare(pos, 3, kDays[i]) == 0) found = i;
      if (found < 0) return false;
      s.weekdays |= 1u << found;
      pos += 3;
      if (expect(text, pos, ",")) continue;
      if (!expect(text, pos, " *-*-* ")) return false;
      break;
    }
  }
  int seconds = 0;
  if (!readNumber(text, pos, 2, s.hour) || !expect(text, pos, ":") ||
      !readNumber(text, pos, 2, s.minute) || !expect(text, pos, ":") ||
      !readNumber(text, pos, 2, seconds) || pos != text.size() || seconds != 0)
    return false;
  // Only what calendarText itself would write back.
  if (calendarText(s) != text) return false;
  out = s;
  return true;
}

std::string userUnitFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of the one under HOME.
  if (config && *config == '/') return std::string(config) + "/systemd/user";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/systemd/user";
}

// Refuses an argument that could read as a switch or that holds control characters. The loop uses
// unsigned char so that UTF-8 bytes from 0x80 up are not taken for negative values below 0x20.
u32 checkArgument(const std::string& a) {
  if (a.empty() || a[0] == '-' || a[0] == '/') return kErrInvalidParameter;
  for (unsigned char c : a)
    if (c < 0x20 || c == 0x7f) return kErrInvalidParameter;
  return 0;
}

// The command is always two quoted words, program and argument, which is the shape listRuns
// insists on. The name goes in unquoted, so it must have been validated first.
std::string serviceText(const TimedRun& run) {
  return "[Unit]\nDescription=Scheduled run " + run.name +
         "\n\n[Service]\nType=oneshot\nExecStart=" + quoteArg(run.program) + " " +
         quoteArg(run.argument) + "\n";
}

std::string timerText(const TimedRun& run) {
  std::string t = "[Unit]\nDescription=Schedule of " + run.name + "\n\n[Timer]\n";
  for (const std::string& c : run.calendars) t += "OnCalendar=" + c + "\n";
  return t + "\n[Install]\nWantedBy=timers.target\n";
}

// Splits an ExecStart value into words, undoing quotes, backslash escapes and doubled signs.
// Returns false for an open quote, a trailing backslash or no words at all; words may then hold a
// partial result.
bool splitCommandLine(const std::string& value, std::vector<std::string>& words) {
  words.clear();
  size_t i = 0;
  while (true) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i >= value.size()) break;
    std::string w;
    char quote = 0;
    for (; i < value.size(); ++i) {
      char c = value[i];
      // Tested before the quote state, so escapes work inside both kinds of quotes as well as
      // outside.
      if (c == '\\') {
        if (++i >= value.size()) return false;
        char e = value[i];
        w += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else if (quote) {
        if (c == quote) quote = 0;
        else w += c;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ' ' || c == '\t') {
        break;
      } else {
        w += c;
      }
    }
    if (quote) return false;
    // Specifier and variable doubling, undone last as the service manager does.
    std::string plain;
    // A doubled sign becomes one and a lone sign stays, so "100%%" gives "100%".
    for (size_t k = 0; k < w.size(); ++k) {
      plain += w[k];
      if ((w[k] == '%' || w[k] == '$') && k + 1 < w.size() && w[k + 1] == w[k]) ++k;
    }
    words.push_back(plain);
  }
  return !words.empty();
}

// All checks come before the disk is touched. If the timer cannot be created, the service just
// written is removed again, so a failure does not leave half a pair. A taken name comes back as
// kErrAlreadyExists, which writeRunUnderFreeName relies on.
u32 writeRun(const std::string& folder, const TimedRun& run) {
  if (u32 rc = checkArgument(run.argument)) return rc;
  if (run.program.empty() || run.program[0] != '/' || !namesAndCalendarsValid(run))
    return kErrInvalidParameter;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return win32FromErrno(ec.value());
  std::string service = folder + "/" + run.name + ".service";
  std::string timer = folder + "/" + run.name + ".timer";
  if (u32 rc = createFile(service, serviceText(run))) return rc;
  if (u32 rc = createFile(timer, timerText(run))) {
    ::unlink(service.c_str());
    return rc;
  }
  return 0;
}

u32 writeRunUnderFreeName(const std::string& folder, const std::string& prefix, unsigned start,
                          TimedRun& run) {
  for (unsigned k = 0; k < 1000; ++k) {
    char digits[8];
    // The suffix wraps at 1000: a start of 998 tries 998, 999, 000, 001 and so on.
    std::snprintf(digits, sizeof digits, "%03u", (start + k) % 1000);
    run.name = prefix + digits;
    u32 rc = writeRun(folder, run);
    // Only a taken name is worth another try; any other error would end the search at once, with
    // the last tried name left in run.
    if (rc != kErrAlreadyExists) return rc;
  }
  run.name.clear();
  return kErrAlreadyExists;
}

u32 removeRun(const std::string& folder, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return kErrInvalidParameter;
  u32 rc = 0;
  for (const char* suffix : {".timer", ".service"}) {
    std::string path = folder + "/" + name + suffix;
    // A file that is already gone counts as removed, and an error on the timer does not stop the
    // attempt on the service.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) rc = win32FromErrno(errno);
  }
  return rc;
}

// Finds runs whose program has the given file name, ignoring case. A service is listed only if its
// timer is readable and it has a single ExecStart of two words. A folder that cannot be opened
// gives an empty list.
std::vector<TimedRun> listRuns(const std::string& folder, const std::string& programBase) {
  std::vector<TimedRun> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  std::string want = lower(programBase);
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".service") continue;
    TimedRun run;
    run.name = p.stem().string();
    std::string service, timer;
    if (!readFile(p.string(), service) || !readFile(folder + "/" + run.name + ".timer", timer))
      continue;
    std::vector<std::string> exec = values(service, "Service", "ExecStart");
    std::vector<std::string> words;
    if (exec.size() != 1 || !splitCommandLine(exec[0], words) || words.size() != 2) continue;
    if (lower(fs::path(words[0]).filename().string()) != want) continue;
    run.program = words[0];
    run.argument = words[1];
    run.calendars = values(timer, "Timer", "OnCalendar");
    out.push_back(std::move(run));
  }
  // Directory iteration has no defined order, so sorting keeps the result stable between calls.
  std::sort(out.begin(), out.end(),
            [](const TimedRun& a, const TimedRun& b) { return a.name < b.name; });
  return out;
}

u32 userSystemctl(const std::vector<std::string>& args) {
  // Tests and staging roots name a systemctl of their own.
  const char* program = std::getenv("QUARN32_SYSTEMCTL");
  std::vector<std::string> argv = {program && *program ? program : "/usr/bin/systemctl",
                                   "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  u32 code = 0;
  // A failure to run the process is returned as it is, while a non-zero exit status becomes
  // kErrGenFailure.
  if (u32 rc = runProcess(argv, kSystemctlTimeoutMs, "/dev/null", code)) return rc;
  return code == 0 ? 0 : kErrGenFailure;
}

bool userManagerRuns() { return userSystemctl({"show-environment"}) == 0; }
u32 reloadUnits() { return userSystemctl({"daemon-reload"}); }
// Only the timer is enabled, as it starts the service of the same name. With --now it begins
// counting at once instead of at the next login.
u32 enableRun(const std::string& name) { return userSystemctl({"enable", "--now", name + ".timer"}); }
u32 disableRun(const std::string& name) {
  return userSystemctl({"disable", "--now", name + ".timer"});
}

u32 installRun(const std::string& folder, const std::string& prefix, unsigned start,
               TimedRun& run) {
  if (u32 rc = writeRunUnderFreeName(folder, prefix, start, run)) return rc;
  // The manager must reload before it can see the new files. If reloading or enabling fails, both
  // files are removed and the manager reloads again, but the caller still gets the first error.
  u32 rc = reloadUnits();
  if (rc == 0) rc = enableRun(run.name);
  if (rc) {
    removeRun(folder, run.name);
    reloadUnits();
  }
  return rc;
}

u32 uninstallRun(const std::string& folder, const std::string& name) {
  // A timer the manager no longer knows is removed all the same.
  disableRun(name);
  u32 rc = removeRun(folder, name);
  reloadUnits();
  return rc;
}

// Replaces only the timer; the service file stays, so a changed program or argument in run has no
// effect here.
u32 rescheduleRun(const std::string& folder, const TimedRun& run) {
  if (!namesAndCalendarsValid(run)) return kErrInvalidParameter;
  // Written beside the old one, then renamed over it: the run keeps a whole timer throughout.
  std::string timer = folder + "/" + run.name + ".timer";
  std::string fresh = folder + "/." + run.name + ".timer.new";
  ::unlink(fresh.c_str());
  // createFile refuses an existing path, hence the removal of any leftover just before. Keeping
  // the new file in the same folder lets rename replace the old one in a single step.
  if (u32 rc = createFile(fresh, timerText(run))) return rc;
  if (::rename(fresh.c_str(), timer.c_str()) != 0) {
    u32 rc = win32FromErrno(errno);
    ::unlink(fresh.c_str());
    return rc;
  }
  // From here the new timer is in place, and a failed reload or restart is reported without
  // bringing the old one back.
  u32 rc = reloadUnits();
  // Restarting the timer makes the manager take the new calendar at once.
  if (rc == 0) rc = userSystemctl({"restart", run.name + ".timer"});
  return rc;
}

}  // namespace plat::sched
