/*
 * Tests the scheduler against real files in temporary folders and a scripted systemctl. Unit texts
 * are built or written and then read back through splitCommandLine, listRuns or parseCalendar,
 * which holds writer and reader to the same format. Tests of refusals also check what is left in
 * the folder, not just the returned code. The SchedulerCalls tests steer the code through
 * environment variables, which are process-wide, and compare the logged calls in order.
 */
#include "platform/scheduler/scheduler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/scheduler/tests/fake_systemctl.h"
#include "platform/win/tests/test_support.h"
#include "platform/win/win_error.h"

namespace {

using plat::sched::Schedule;
using plat::sched::TimedRun;
using plat_test::readText;
using plat_test::TempDir;
using plat_test::writeText;
namespace fs = std::filesystem;

// A run that is valid apart from what the caller passes in. writeRun uses the fixed name, while
// writeRunUnderFreeName replaces it.
TimedRun makeRun(const std::string& program, const std::string& argument) {
  TimedRun run;
  run.name = "Quarn007";
  run.program = program;
  run.argument = argument;
  run.calendars = {"*-*-* 03:30:00"};
  return run;
}

// Gives the value of the first ExecStart= line without its line feed; 10 is the length of
// "ExecStart=". The text must hold such a line.
std::string execStartOf(const std::string& serviceText) {
  size_t p = serviceText.find("ExecStart=");
  size_t e = serviceText.find('\n', p);
  return serviceText.substr(p + 10, e - p - 10);
}

// Arguments with characters that mean something in a unit file: quotes, a line feed that would
// start a second setting, a backslash at the very end, % specifiers and $ variables, plus letters
// outside ASCII.
const char* const kAwkwardNames[] = {
    "Daily scan",        "say \"hi\"\nExecStartPre=/bin/false", "back\\slash\\",
    "100% ${HOME} %h $$", "Prüfung Ω 扫描",                       "it's 'single'",
};

TEST(SchedulerUnits, ArgumentReadsBackEqualAndVerifies) {
  TempDir dir;
  // The space in the path means the program word needs quoting too. The file exists and is
  // executable because systemd-analyze verify looks for the command.
  std::string program = dir.file("Qn Console");
  writeText(program, "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  bool haveAnalyze = ::access("/usr/bin/systemd-analyze", X_OK) == 0;
  // The runtime directory handed to systemd-analyze below, private to its owner as XDG_RUNTIME_DIR
  // has to be.
  fs::create_directory(dir.file("rt"));
  ::chmod(dir.file("rt").c_str(), 0700);
  for (const char* name : kAwkwardNames) {
    SCOPED_TRACE(name);
    TimedRun run = makeRun(program, name);
    // The name with a line feed has no valid unit text, so its only check is that writeRun refuses
    // it.
    if (std::string(name).find('\n') != std::string::npos) {
      EXPECT_EQ(plat::sched::writeRun(dir.path(), run), plat::kErrInvalidParameter);
      continue;
    }
    std::string text = plat::sched::serviceText(run);
    // One ExecStart line and nothing the manager would expand.
    EXPECT_EQ(text.find("ExecStartPre"), std::string::npos);
    std::vector<std::string> words;
    ASSERT_TRUE(plat::sched::splitCommandLine(execStartOf(text), words));
    // Exactly two words: a badly escaped quote or space would split the argument or drop part of
    // it.
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], program);
    EXPECT_EQ(words[1], name);
    if (haveAnalyze) {
      std::string unit = dir.file("u/Quarn007.service");
      fs::create_directories(dir.file("u"));
      fs::remove(unit);
      writeText(unit, text);
      // The awkward name is only inside the unit file, not in this shell command, so the single
      // quotes guard just the temporary paths. A verify that hangs is ended by timeout with a
      // nonzero status, which fails the check.
      std::string cmd = "XDG_RUNTIME_DIR='" + dir.file("rt") +
                        "' timeout 60 /usr/bin/systemd-analyze verify --user '" + unit +
                        "' >/dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
  }
}

TEST(SchedulerUnits, BadArgumentsRefusedBeforeAnyFile) {
  TempDir dir;
  std::string folder = dir.file("units");
  // Covers the empty argument, both leading characters that read as options, and control
  // characters, including DEL (0x7f), which lies above the usual range below 0x20.
  for (const char* bad : {"", "-n", "/etc/passwd", "a\nb", "tab\there", "bell\a", "del\x7f"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(plat::sched::writeRun(folder, makeRun("/opt/qn/QnConsole", bad)),
              plat::kErrInvalidParameter);
    TimedRun run = makeRun("/opt/qn/QnConsole", bad);
    EXPECT_EQ(plat::sched::writeRunUnderFreeName(folder, "Quarn", 5, run),
              plat::kErrInvalidParameter);
  }
  // The folder would be made on demand, so its absence shows that the argument is checked before
  // anything touches the disk.
  EXPECT_FALSE(fs::exists(folder));
}

TEST(SchedulerUnits, WrittenWholeNeverReplacing) {
  TempDir dir;
  TimedRun run = makeRun("/opt/qn/QnConsole", "Nightly");
  ASSERT_EQ(plat::sched::writeRun(dir.path(), run), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("Quarn007.timer").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(readText(dir.file("Quarn007.timer")), plat::sched::timerText(run));
  EXPECT_NE(readText(dir.file("Quarn007.timer")).find("WantedBy=timers.target"),
            std::string::npos);
  EXPECT_NE(readText(dir.file("Quarn007.service")).find("Type=oneshot"), std::string::npos);
  // Same name, different argument: if the second write replaced the file, listRuns would report
  // "Other".
  run.argument = "Other";
  EXPECT_EQ(plat::sched::writeRun(dir.path(), run), plat::kErrAlreadyExists);
  EXPECT_EQ(plat::sched::listRuns(dir.path(), "QnConsole").at(0).argument, "Nightly");

  // A timer of that name already there (even a dangling link): the service is not left behind.
  TempDir other;
  // fs::exists follows links and would call this name free. The last check below shows that
  // nothing was created through the link either.
  fs::create_symlink(other.file("nowhere"), other.file("Quarn007.timer"));
  EXPECT_EQ(plat::sched::writeRun(other.path(), makeRun("/opt/qn/QnConsole", "x")),
            plat::kErrAlreadyExists);
  EXPECT_FALSE(fs::exists(other.file("Quarn007.service")));
  EXPECT_FALSE(fs::exists(other.file("nowhere")));
}

TEST(SchedulerUnits, FreeNameTriesEachOnce) {
  TempDir dir;
  TimedRun run = makeRun("/opt/qn/QnConsole", "t");
  ASSERT_EQ(plat::sched::writeRunUnderFreeName(dir.path(), "Quarn", 998, run), 0u);
  EXPECT_EQ(run.name, "Quarn998");
  // A lone service file is enough to make a name taken. From 998 the search finds 998 and 999 in
  // use and goes on to 000.
  writeText(dir.file("Quarn999.service"), "");
  ASSERT_EQ(plat::sched::writeRunUnderFreeName(dir.path(), "Quarn", 998, run), 0u);
  EXPECT_EQ(run.name, "Quarn000");  // wraps past the taken ones

  TempDir full;
  char b[32];
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(b, sizeof b, "Quarn%03d.timer", i);
    writeText(full.file(b), "");
  }
  TimedRun more = makeRun("/opt/qn/QnConsole", "t");
  EXPECT_EQ(plat::sched::writeRunUnderFreeName(full.path(), "Quarn", 42, more),
            plat::kErrAlreadyExists);
  // makeRun had set a name, so an empty one shows that a failed search clears it.
  EXPECT_TRUE(more.name.empty());
  // Still the 1000 timers alone: no service file or partial file remains from the failed attempts.
  EXPECT_EQ(std::distance(fs::directory_iterator(full.path()), fs::directory_iterator()), 1000);
}

TEST(SchedulerUnits, ListKeepsOnlyReadableRunsOfTheProgram) {
  TempDir dir;
  // Writes the two unit files by hand, so the listing is tested on text that serviceText did not
  // produce. An empty timer text means no timer file.
  auto pair = [&](const std::string& name, const std::string& exec, const std::string& timer) {
    writeText(dir.file(name + ".service"), "[Service]\nType=oneshot\nExecStart=" + exec + "\n");
    if (!timer.empty()) writeText(dir.file(name + ".timer"), timer);
  };
  std::string timer = "[Timer]\nOnCalendar=*-*-* 01:00:00\nOnCalendar=Mon *-*-* 02:00:00\n";
  pair("Quarn001", "\"/opt/qn/QnConsole\" \"Full scan\"", timer);
  // Matches although it is unquoted, in lower case and without the usual prefix, because runs are
  // chosen by program and not by unit name. It sorts second since 'Q' comes before 'm' in ASCII.
  pair("mine", "/opt/other/qnconsole \"lower case\"", timer);
  pair("Quarn002", "/usr/bin/backup --all", timer);                   // foreign program
  pair("Quarn003", "\"/opt/qn/QnConsole\" \"unterminated", timer);    // damaged
  pair("Quarn004", "\"/opt/qn/QnConsole\" \"no timer\"", "");          // half a pair
  pair("Quarn005", "/opt/qn/QNCONSOLE.bak \"x\"", timer);              // another base name
  auto runs = plat::sched::listRuns(dir.path(), "QnConsole");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].name, "Quarn001");
  EXPECT_EQ(runs[0].argument, "Full scan");
  EXPECT_EQ(runs[0].calendars,
            (std::vector<std::string>{"*-*-* 01:00:00", "Mon *-*-* 02:00:00"}));
  EXPECT_EQ(runs[1].name, "mine");
  EXPECT_EQ(runs[1].argument, "lower case");
  EXPECT_TRUE(plat::sched::listRuns(dir.file("missing"), "QnConsole").empty());

  EXPECT_EQ(plat::sched::removeRun(dir.path(), "Quarn001"), 0u);
  EXPECT_FALSE(fs::exists(dir.file("Quarn001.timer")));
  EXPECT_FALSE(fs::exists(dir.file("Quarn001.service")));
  EXPECT_EQ(plat::sched::removeRun(dir.path(), "Quarn001"), 0u);
}

TEST(SchedulerCalendar, BuildAndReadBack) {
  struct Case {
    Schedule s;
    const char* text;  // empty: refused
  };
  using K = Schedule::Kind;
  // Values follow the field order kind, year, month, day, hour, minute, weekdays; zeros in fields
  // a kind does not use must not cause a refusal. 0x41 sets bits 0 and 6, hence Monday and Sunday.
  const Case cases[] = {
      {{K::Once, 2026, 12, 15, 1, 5, 0}, "2026-12-15 01:05:00"},
      {{K::Daily, 0, 0, 0, 23, 59, 0}, "*-*-* 23:59:00"},
      {{K::Weekly, 0, 0, 0, 7, 0, 0x41}, "Mon,Sun *-*-* 07:00:00"},
      {{K::Weekly, 0, 0, 0, 7, 0, 0x7f}, "Mon,Tue,Wed,Thu,Fri,Sat,Sun *-*-* 07:00:00"},
      {{K::Monthly, 0, 0, 31, 0, 0, 0}, "*-*-31 00:00:00"},
      {{K::Weekly, 0, 0, 0, 7, 0, 0}, ""},
      {{K::Monthly, 0, 0, 0, 7, 0, 0}, ""},
      {{K::Once, 2026, 13, 1, 7, 0, 0}, ""},
      {{K::Daily, 0, 0, 0, 24, 0, 0}, ""},
      {{K::Daily, 0, 0, 0, 1, 60, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plat::sched::calendarText(c.s), c.text);
    if (!*c.text) continue;
    Schedule back;
    ASSERT_TRUE(plat::sched::parseCalendar(c.text, back));
    // Compares texts instead of fields, as a field the kind does not use has no place in the text
    // and cannot be read back.
    EXPECT_EQ(plat::sched::calendarText(back), c.text);
  }
  Schedule s;
  // Mostly values systemd itself would take, but not in the exact form calendarText writes: no
  // seconds, nonzero seconds, weekdays out of order, a time zone.
  for (const char* foreign : {"daily", "Mon *-*-* 7:00", "*-*-* 01:00:30", "Sun,Mon *-*-* 01:00:00",
                              "2026-02-15 01:00:00 UTC", ""})
    EXPECT_FALSE(plat::sched::parseCalendar(foreign, s)) << foreign;
}

// Each test gets its own fake, whose constructor sets the environment before the test body and
// whose destructor clears it again, even after a failed assertion.
class SchedulerCalls : public ::testing::Test {
 protected:
  FakeSystemctl fake_;
};

TEST_F(SchedulerCalls, CallsAndFailures) {
  EXPECT_TRUE(plat::sched::userManagerRuns());
  EXPECT_EQ(plat::sched::reloadUnits(), 0u);
  EXPECT_EQ(plat::sched::enableRun("Quarn042"), 0u);
  EXPECT_EQ(plat::sched::disableRun("Quarn042"), 0u);
  EXPECT_EQ(fake_.calls(),
            "--user show-environment\n--user daemon-reload\n--user enable --now Quarn042.timer\n"
            "--user disable --now Quarn042.timer\n");
  FakeSystemctl::failOn("show-environment");
  EXPECT_FALSE(plat::sched::userManagerRuns());
  ::setenv("QUARN32_SYSTEMCTL", "/nonexistent/systemctl", 1);
  // The fake is out of play here: this failure comes from a program that cannot be started, not
  // from a nonzero exit.
  EXPECT_NE(plat::sched::reloadUnits(), 0u);
}

}  // namespace

namespace {

TEST_F(SchedulerCalls, InstallUninstallReschedule) {
  TempDir units;
  TimedRun run = makeRun("/opt/qn/QnConsole", "Weekly \"scan\"");
  ASSERT_EQ(plat::sched::installRun(units.path(), "Quarn", 42, run), 0u);
  EXPECT_EQ(run.name, "Quarn042");
  // The reload has to come first, since the manager must know the new unit files before it can
  // enable the timer.
  EXPECT_EQ(fake_.calls(), "--user daemon-reload\n--user enable --now Quarn042.timer\n");

  run.calendars = {"Fri *-*-* 18:00:00"};
  ASSERT_EQ(plat::sched::rescheduleRun(units.path(), run), 0u);
  auto runs = plat::sched::listRuns(units.path(), "QnConsole");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].calendars, run.calendars);
  EXPECT_EQ(runs[0].argument, "Weekly \"scan\"");

  // Drops the calls made by rescheduleRun so that only those of uninstallRun are compared.
  fake_.clear();
  ASSERT_EQ(plat::sched::uninstallRun(units.path(), "Quarn042"), 0u);
  // The timer is disabled while its unit file still exists; the reload follows the removal so the
  // manager forgets the units.
  EXPECT_EQ(fake_.calls(), "--user disable --now Quarn042.timer\n--user daemon-reload\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(units.path()), fs::directory_iterator()), 0);

  // Enabling fails: nothing stays behind.
  FakeSystemctl::failOn("enable");
  // The reload still succeeds here and only enabling fails, after both files were written. The
  // folder was empty before, so a count of 0 proves that they were taken away.
  TimedRun other = makeRun("/opt/qn/QnConsole", "x");
  EXPECT_NE(plat::sched::installRun(units.path(), "Quarn", 7, other), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(units.path()), fs::directory_iterator()), 0);
}

}  // namespace
