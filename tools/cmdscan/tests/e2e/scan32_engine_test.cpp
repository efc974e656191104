// QnScan32 against a QnEngine in a private root: plain findings and exit codes for folders with
// and without EICAR files, delete and move actions, the report file; under tmux the console
// window's questions, answered with keys, act on the files; and the scan script behind `make
// scan` on a fixture folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/sync/qnsynclink.h"
#include "client/sync/tests/wait_for_server.h"
#include "core/folders.h"
#include "core/tests/free_port.h"
#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "engine/tests/server_root.h"
#include "outside/shared/config_info.h"
#include "outside/shared/credentials.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/tests/engine_autologin.h"
#include "tools/cmdscan/tests/e2e/run_program.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using scantest::contains;
using scantest::eicar;
using scantest::Result;
using scantest::runProgram;

// QnScan32 in its console window under a tmux server of its own (one per run, on its own
// socket), with this test's private environment.
class TmuxScan {
 public:
  TmuxScan(std::string bin, const fs::path& root)
      : bin_(std::move(bin)),
        exitFile_((root / "exit.txt").string()),
        paneLog_((root / "pane.log").string()) {
    for (const char* v : {"QUARN32_RUNTIME_DIR", "QUARN32_MACHINE_HIVE", "QUARN32_USER_HIVE",
                          "Quarn32_RWPath", "Quarn32_LOGPath", "QUARN32_EPM_PORT"}) {
      if (const char* value = std::getenv(v)) env_ += std::string(" ") + v + "='" + value + "'";
    }
  }
  ~TmuxScan() { end(); }
  void run(const std::string& options, const std::string& target) {
    end();
    tmux_ = "tmux -u -L qn_scan32_" + std::to_string(::getpid()) + "_" + std::to_string(++runs_);
    fs::remove(exitFile_);
    fs::remove(paneLog_);
    // The program waits for the log's pipe, so that nothing it writes can be missed.
    const std::string cmd = tmux_ + " -f /dev/null new-session -d -x 200 -y 30 -s scan \"" +
                            "while [ ! -e '" + paneLog_ + "' ]; do sleep 0.05; done; " + env_ +
                            " '" + bin_ + "/QnScan32' -S -Q " + options + " '" + target +
                            "'; echo \\$? > '" + exitFile_ + "'; sleep 60\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(std::system((tmux_ + " pipe-pane -t scan 'cat >> " + paneLog_ + "'").c_str()), 0);
  }
  // Waits until the text was written to the pane at some time: a line the program shows only
  // for a moment (an action's outcome just before the closing summary) is found in its output.
  bool waitForShown(const std::string& text) {
    if (qn::test::pollUntil([&] { return contains(qntest::readFile(paneLog_), text); },
                            qn::test::kWaitDeadline, 50ms))
      return true;
    ADD_FAILURE() << "\"" << text << "\" was never written to the pane";
    return false;
  }
  bool waitForScreen(const std::string& text) {
    std::string pane;
    const auto shown = [&] {
      pane = qntest::runCapture(tmux_ + " capture-pane -p -t scan");
      return contains(pane, text);
    };
    if (qn::test::pollUntil(shown, qn::test::kWaitDeadline, 50ms)) return true;
    ADD_FAILURE() << "no \"" << text << "\" on the screen:\n" << pane;
    return false;
  }
  void keys(const std::string& k) { std::system((tmux_ + " send-keys -t scan " + k).c_str()); }
  std::string waitForExit() {
    qn::test::pollUntil([&] { return !qntest::readFile(exitFile_).empty(); },
                        qn::test::kWaitDeadline, 50ms);
    return qntest::readFile(exitFile_);
  }
  void end() {
    if (!tmux_.empty()) std::system((tmux_ + " kill-server >/dev/null 2>&1").c_str());
    tmux_.clear();
  }

 private:
  std::string bin_, exitFile_, paneLog_, env_ = "env LANG=C.UTF-8 TERM=screen", tmux_;
  int runs_ = 0;
};

class Scan32Engine : public scantest::EngineRun {
 protected:
  Scan32Engine() : EngineRun("qnscan32") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineRun::SetUp());
    data_ = (root_ / "data").string();
    fs::create_directories(data_ + "/sub");
    qntest::writeFile(data_ + "/eicar.com", eicar());
    qntest::writeFile(data_ + "/sub/second.com", eicar());
    qntest::writeFile(data_ + "/sub/clean.com", "MZ just a harmless program");
    clean_ = (root_ / "clean").string();
    fs::create_directories(clean_);
    qntest::writeFile(clean_ + "/a.com", "MZ nothing here");
  }

  std::string data_, clean_;
};

TEST_F(Scan32Engine, PlainFindingsExitCodesAndActions) {
  Result r = scan({"-S", data_});
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_TRUE(contains(r.out, data_ + "/eicar.com  infected by EICAR-Test-File")) << r.out;
  EXPECT_TRUE(contains(r.out, data_ + "/sub/second.com  infected by EICAR-Test-File")) << r.out;
  EXPECT_FALSE(contains(r.out, "clean.com")) << r.out;
  EXPECT_TRUE(contains(r.out, "Infected objects:        2")) << r.out;

  r = scan({"-S", clean_});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Infected objects:        0")) << r.out;

  // A report of the scan; then the automatic delete of what is found, file by file.
  const std::string report = (root_ / "scan.rpt").string();
  r = scan({"-S", "-R" + report, "-CD", data_ + "/sub"});
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_TRUE(contains(r.out, data_ + "/sub/second.com  deleted")) << r.out;
  EXPECT_FALSE(fs::exists(data_ + "/sub/second.com"));
  EXPECT_TRUE(fs::exists(data_ + "/sub/clean.com"));
  const std::string rpt = qntest::readFile(report);
  EXPECT_TRUE(contains(rpt, data_ + "/sub/second.com [L] EICAR-Test-File")) << rpt;
  EXPECT_TRUE(contains(rpt, "File \"" + data_ + "/sub/second.com\" was deleted.")) << rpt;
  EXPECT_TRUE(contains(rpt, "Number of infected files: 1")) << rpt;

  // Moved into the quarantine of the data folder.
  r = scan({"-S", "-O", data_});
  EXPECT_EQ(r.code, 2) << r.out;
  const std::string quarantine = (root_ / "rw" / "Quarantine").string();
  EXPECT_TRUE(contains(r.out, data_ + "/eicar.com  moved to " + quarantine + "/eicar.com"))
      << r.out;
  EXPECT_FALSE(fs::exists(data_ + "/eicar.com"));
  EXPECT_EQ(qntest::readFile(quarantine + "/eicar.com"), eicar());

  r = scan({"-S", "@no such task"});
  EXPECT_EQ(r.code, 5) << r.out;
  r = scan({"-Z"});
  EXPECT_EQ(r.code, 6) << r.out;
  EXPECT_TRUE(contains(r.out, "Bad argument: -Z")) << r.out;
}

TEST_F(Scan32Engine, ConsoleQuestionsUnderTmuxActOnTheFiles) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
  TmuxScan t(bin_, root_);
  // Repair of a file virus cannot be done: each object is offered for deletion.
  ASSERT_NO_FATAL_FAILURE(t.run("-C", data_));
  ASSERT_TRUE(t.waitForScreen("Delete it? (Y/N)"));
  t.keys("y");
  ASSERT_TRUE(t.waitForScreen("deleted"));
  ASSERT_TRUE(t.waitForScreen("Delete it? (Y/N)"));
  t.keys("n");
  EXPECT_EQ(t.waitForExit(), "2\n");
  t.end();
  const bool firstGone = !fs::exists(data_ + "/eicar.com");
  const bool secondGone = !fs::exists(data_ + "/sub/second.com");
  EXPECT_TRUE(firstGone != secondGone);  // yes for one, no for the other

  // The one left is moved on yes.
  ASSERT_NO_FATAL_FAILURE(t.run("-O", data_));
  ASSERT_TRUE(t.waitForScreen("Move the infected object? (Y/N)"));
  t.keys("y");
  EXPECT_EQ(t.waitForExit(), "2\n");
  t.end();
  EXPECT_FALSE(fs::exists(data_ + "/eicar.com") || fs::exists(data_ + "/sub/second.com"));
  const std::string quarantine = (root_ / "rw" / "Quarantine").string();
  EXPECT_TRUE(fs::exists(quarantine + "/eicar.com") || fs::exists(quarantine + "/second.com"));
}

// A finding whose path is longer than a message's name field, beside a clean file whose name is
// that path cut to the field: -C, -CD and -O act on the finding, never on the sibling, and say
// nothing under the cut name.
TEST_F(Scan32Engine, LongPathActionsReachTheFindingNotItsCutSibling) {
  const std::string quarantine = (root_ / "rw" / "Quarantine").string();
  for (const char* option : {"-C", "-CD", "-O"}) {
    SCOPED_TRACE(option);
    std::string folder = (root_ / ("long" + std::string(option))).string();
    while (folder.size() < 230)
      folder += "/" + std::string(std::min<size_t>(100, 240 - folder.size()), 'd');
    fs::create_directories(folder);
    const std::string name = "eicar" + std::string(260 - folder.size() - 6 - 4, 'x') + ".com";
    const std::string infected = folder + "/" + name;
    ASSERT_EQ(infected.size(), 260u);
    const std::string sibling = infected.substr(0, 259);
    qntest::writeFile(infected, eicar());
    qntest::writeFile(sibling, "MZ clean sibling");
    const Result r = scan({"-S", option, folder});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_FALSE(fs::exists(infected)) << r.out;
    EXPECT_EQ(qntest::readFile(sibling), "MZ clean sibling");
    EXPECT_FALSE(contains(r.out, sibling + "  ")) << r.out;
    EXPECT_TRUE(contains(r.out, std::string(option) == "-O" ? "  moved to " : "  deleted"))
        << r.out;
    if (std::string(option) == "-O") EXPECT_EQ(qntest::readFile(quarantine + "/" + name), eicar());
  }
}

// F2 on a finding whose name travels shortened shows the file's information, not "not found".
TEST_F(Scan32Engine, FileInformationOfALongNamedFinding) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
  std::string folder = (root_ / "longinfo").string();
  while (folder.size() < 180)
    folder += "/" + std::string(std::min<size_t>(100, 190 - folder.size()), 'd');
  fs::create_directories(folder);
  const std::string infected = folder + "/eicar" + std::string(100, 'x') + ".com";
  ASSERT_GT(infected.size(), 260u);
  qntest::writeFile(infected, eicar());
  TmuxScan t(bin_, root_);
  ASSERT_NO_FATAL_FAILURE(t.run("", folder));
  ASSERT_TRUE(t.waitForScreen("F2 file information"));
  t.keys("F2");
  EXPECT_TRUE(t.waitForScreen("Size: " + std::to_string(eicar().size()) + " bytes"));
  t.keys("x");  // closes the information
  t.keys("x");  // goes on
  EXPECT_EQ(t.waitForExit(), "2\n");
}

// The file is swapped between the finding and the answer to the question: a hard link to a clean
// file or a new clean file in its place is answered "changed" and left as it is.
TEST_F(Scan32Engine, AFileSwappedBeforeTheAnswerIsLeftAlone) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
  const std::string quarantine = (root_ / "rw" / "Quarantine").string();
  const std::string clean = clean_ + "/a.com";
  struct Case {
    const char* option;
    const char* question;
    bool hardLink;
  } cases[] = {
      {"-C", "Delete it? (Y/N)", true},
      {"-CD", "Delete it? (Y/N)", false},
      {"-O", "Move the infected object? (Y/N)", true},
      {"-O", "Move the infected object? (Y/N)", false},
  };
  TmuxScan t(bin_, root_);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.hardLink ? " hard link" : " new file"));
    const std::string folder = (root_ / ("swap" + std::to_string(++n))).string();
    fs::create_directories(folder);
    const std::string path = folder + "/swapped.com";
    qntest::writeFile(path, eicar());
    ASSERT_NO_FATAL_FAILURE(t.run(c.option, folder));
    ASSERT_TRUE(t.waitForScreen(c.question));
    const std::string next = folder + "/next";
    if (c.hardLink)
      ASSERT_EQ(::link(clean.c_str(), next.c_str()), 0);
    else
      qntest::writeFile(next, "MZ a new clean file");
    ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
    t.keys("y");
    EXPECT_TRUE(t.waitForShown("changed or replaced after it was found; nothing was done"));
    EXPECT_EQ(t.waitForExit(), "2\n");
    t.end();
    EXPECT_EQ(qntest::readFile(path), c.hardLink ? "MZ nothing here" : "MZ a new clean file");
    EXPECT_FALSE(fs::exists(quarantine + "/swapped.com"));
  }
  EXPECT_EQ(qntest::readFile(clean), "MZ nothing here");
}

// A local user outside the server's group, pointed at its runtime folder, is told that, not that
// a module is missing.
TEST_F(Scan32Engine, AUserOutsideTheServersGroupIsToldWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run QnScan32 as another user";
  Result r = runProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                         bin_ + "/QnScan32", "-S", data_},
                        (root_ / "outsider.txt").string());
  if (r.code == 127) GTEST_SKIP() << "the build is out of nobody's reach: " << r.out;
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "runtime folder " + std::string(std::getenv("QUARN32_RUNTIME_DIR")) +
                                  " cannot be used"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "usermod -aG quarn32")) << r.out;
  EXPECT_FALSE(contains(r.out, "language module")) << r.out;
}

TEST_F(Scan32Engine, ScanScriptWithTheRunningServerOrItsOwn) {
  // The script's private state would be the checkout's ./var; here it is this root.
  const std::string script = qntest::sourceDir() + "/scripts/scan.sh";
  const std::string build = fs::path(bin_).parent_path().string();
  ::setenv("QN_VAR_DIR", root_.c_str(), 1);
  Result r = runProgram({"/bin/bash", script, build, data_}, (root_ / "script.txt").string());
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_TRUE(contains(r.out, "using the scanning server that runs")) << r.out;
  EXPECT_TRUE(contains(r.out, data_ + "/eicar.com  infected by EICAR-Test-File")) << r.out;
  EXPECT_TRUE(contains(r.out, "QnScan32 exit code 2: infected files found")) << r.out;
  EXPECT_EQ(::waitpid(server_, nullptr, WNOHANG), 0);  // left running
  // Its own failures and QnScan32's other codes keep QnScan32's meanings.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* said;
  } cases[] = {
      {{data_ + "/not-there"}, 4, "does not exist"},
      {{data_, "-R" + data_ + "/no-folder/report.txt"}, 112, "exit code 112: the report file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{"/bin/bash", script, build};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Result f = runProgram(argv, (root_ / "script-case.txt").string());
    EXPECT_EQ(f.code, c.code) << f.out;
    EXPECT_TRUE(contains(f.out, c.said)) << f.out;
  }

  // Fresh state: a server of its own, with the shipped definitions, stopped at the end.
  const std::string own = (root_ / "own").string();
  ::setenv("QN_VAR_DIR", own.c_str(), 1);
  ::setenv("QUARN32_EPM_PORT", std::to_string(qn::test::freePort()).c_str(), 1);
  r = runProgram({"/bin/bash", script, build, clean_}, (root_ / "script2.txt").string());
  ::unsetenv("QN_VAR_DIR");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "using the scanning server that runs")) << r.out;
  EXPECT_TRUE(contains(r.out, "QnScan32 exit code 0: nothing infected found")) << r.out;
  // Its server has ended: a new one can take this state.
  const std::string probeLine = "QN_VAR_DIR='" + own + "'; . '" + qntest::sourceDir() +
                                "/scripts/private-env.sh'; timeout -s INT 2 '" + bin_ +
                                "/QnEngine'";
  Result probe = runProgram({"/bin/bash", "-c", probeLine}, (root_ / "probe.txt").string());
  EXPECT_NE(probe.code, 128) << probe.out;
}

// Whether a process has a file below the folder open.
bool someoneReadsBelow(const fs::path& folder) {
  const std::string prefix = folder.string() + "/";
  std::error_code ec;
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    std::error_code none;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", none)) {
      std::error_code gone;
      if (fs::read_symlink(fd.path(), gone).string().starts_with(prefix)) return true;
    }
  }
  return false;
}

// Ctrl-C on a terminal reaches its whole foreground group: make, the script, QnScan32 and the
// server the script started. The scan ends in order, said stopped and never clean.
TEST_F(Scan32Engine, CtrlCStopsTheScanScriptsScanInOrder) {
  const std::string script = qntest::sourceDir() + "/scripts/scan.sh";
  const std::string build = fs::path(bin_).parent_path().string();
  // Holes: long to read whole, nothing on the disk.
  const fs::path folder = root_ / "large";
  fs::create_directories(folder);
  for (int i = 0; i < 200; ++i) {
    const fs::path file = folder / ("f" + std::to_string(i));
    std::ofstream(file).close();
    fs::resize_file(file, 64u << 20);
  }
  const std::string own = (root_ / "own-stopped").string();
  ::setenv("QN_VAR_DIR", own.c_str(), 1);
  ::setenv("QUARN32_EPM_PORT", std::to_string(qn::test::freePort()).c_str(), 1);
  const std::string out = (root_ / "stopped.txt").string();
  const pid_t group =
      scantest::spawnProgram({"/bin/bash", script, build, folder.string()}, out, true);
  ::unsetenv("QN_VAR_DIR");
  ASSERT_GT(group, 0);
  const bool reading =
      qn::test::pollUntil([&] { return someoneReadsBelow(folder); }, qn::test::kWaitDeadline, 20ms);
  if (!reading) ::kill(-group, SIGKILL);
  ASSERT_TRUE(reading) << qntest::readFile(out);
  ASSERT_EQ(::kill(-group, SIGINT), 0);
  const Result r = scantest::waitProgram(group, out, std::chrono::seconds(600));
  EXPECT_EQ(r.code, 4) << r.out;
  EXPECT_TRUE(contains(r.out, "Scanning stopped. No virus found before the stop.")) << r.out;
  EXPECT_FALSE(contains(r.out, "connection to the scanning server was lost")) << r.out;
  EXPECT_TRUE(contains(r.out, "QnScan32 exit code 4:")) << r.out;
}

}  // namespace
