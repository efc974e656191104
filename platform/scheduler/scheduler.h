// Timed runs of one program with one argument, kept as a pair of systemd user units: NAME.timer
// with its calendar lines and NAME.service (Type=oneshot) with the command line.
#pragma once
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace plat::sched {

// When a run happens; built into one OnCalendar= value from these fields only.
struct Schedule {
  enum class Kind { Once, Daily, Weekly, Monthly };
  Kind kind = Kind::Once;
  int year = 2000, month = 1, day = 1;  // Once: the date; Monthly: day of the month (1-31)
  int hour = 0, minute = 0;
  unsigned weekdays = 0;  // Weekly: bit 0 Monday .. bit 6 Sunday
};

// The OnCalendar= value, or empty when a field is out of range.
std::string calendarText(const Schedule& s);
// The fields of a value calendarText wrote; false for any other text.
bool parseCalendar(const std::string& text, Schedule& s);

struct TimedRun {
  std::string name;                    // unit name without suffix
  std::string program;                 // absolute path
  std::string argument;                // the one argument
  std::vector<std::string> calendars;  // OnCalendar= values
};

// $XDG_CONFIG_HOME/systemd/user, else $HOME/.config/systemd/user.
std::string userUnitFolder();

// 0 when the argument may go into a command line: not empty, no control characters, and no
// leading '-' or '/' that the program would read as an option; else kErrInvalidParameter.
u32 checkArgument(const std::string& argument);

std::string serviceText(const TimedRun& run);
std::string timerText(const TimedRun& run);

// The words of a unit file's ExecStart= value, unquoted and unescaped; false when it is damaged.
bool splitCommandLine(const std::string& value, std::vector<std::string>& words);

// Writes both units of run.name into folder (made when missing), whole, 0644, never over an
// existing file. kErrAlreadyExists when either exists; on any failure nothing is left behind.
u32 writeRun(const std::string& folder, const TimedRun& run);

// Writes the run under the first free name prefix + three digits, trying each of the 1000 names
// once from start % 1000 on; run.name receives it. kErrAlreadyExists when all are taken.
u32 writeRunUnderFreeName(const std::string& folder, const std::string& prefix, unsigned start,
                          TimedRun& run);

// Removes both units; 0 also when they were already gone.
u32 removeRun(const std::string& folder, const std::string& name);

// Every unit pair whose service runs a program with base name programBase (any case), by name.
// Pairs that cannot be read or parsed are left out.
std::vector<TimedRun> listRuns(const std::string& folder, const std::string& programBase);

// systemctl --user: $QUARN32_SYSTEMCTL, else /usr/bin/systemctl. 0 when it exited with 0.
u32 userSystemctl(const std::vector<std::string>& args);
bool userManagerRuns();  // show-environment succeeds
u32 reloadUnits();       // daemon-reload
u32 enableRun(const std::string& name);   // enable --now NAME.timer
u32 disableRun(const std::string& name);  // disable --now NAME.timer

// The whole steps: writes under a free name, reloads and enables, taking the units away again
// when enabling fails; disables, removes and reloads; gives a run new calendar lines (a new timer
// file in place of the old one).
u32 installRun(const std::string& folder, const std::string& prefix, unsigned start,
               TimedRun& run);
u32 uninstallRun(const std::string& folder, const std::string& name);
u32 rescheduleRun(const std::string& folder, const TimedRun& run);

}  // namespace plat::sched
