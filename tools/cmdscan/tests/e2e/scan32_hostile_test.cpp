// QnScan32 against a QnEngine under hostile conditions, with the fixtures made here: objects the
// scan cannot check (a missing target, an unreadable folder and file as another user) each said
// with its reason and exit code 4; names with control characters printed escaped; a server
// killed mid-scan ends the client within seconds with a failure; a report onto a full disk is an
// error line and a failure code. Cases that need root skip themselves without it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/folders.h"
#include "core/tests/free_port.h"
#include "core/tests/poll_until.h"
#include "core/tests/scratch_dir.h"
#include "engine/tests/server_root.h"
#include "outside/shared/qnshared.h"
#include "outside/shared/tests/engine_autologin.h"
#include "tools/cmdscan/tests/e2e/run_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scantest::contains;
using scantest::eicar;
using scantest::Result;

namespace {

constexpr int kNobody = 65534;

class Scan32Hostile : public scantest::EngineRun {
 protected:
  Scan32Hostile() : EngineRun("qnhostile") {}
  void TearDown() override {
    for (const auto& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
    EngineRun::TearDown();
  }
  std::string path(const std::string& name) { return (root_ / name).string(); }

  std::vector<std::string> mounts_;
};

TEST_F(Scan32Hostile, MissesAndNamesAreSaid) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>()> make;  // the targets
    int code;
    std::vector<std::string> said, unsaid;
  };
  const std::string missing = path("no-such-target");
  const std::string dir = path("names");
  fs::create_directories(dir);
  qntest::writeFile(dir + "/ev\nil\x1b[31m.com", eicar());
  const Case cases[] = {
      {"a missing target",
       [&] { return std::vector<std::string>{missing}; },
       4,
       {missing + " : The file was not found.", "Objects not checked completely: 1"},
       {}},
      {"a name with a newline and an escape code",
       [&] { return std::vector<std::string>{dir}; },
       2,
       {dir + "/ev\\nil\\x1b[31m.com  infected by EICAR-Test-File"},
       {"\x1b", "ev\nil"}},
      {"a pipe given as the target",
       [&] {
         const std::string fifo = path("pipe");
         ::mkfifo(fifo.c_str(), 0600);
         return std::vector<std::string>{fifo};
       },
       4,
       {path("pipe") + " : ", "Objects not checked completely: 1"},
       {}},
      {"an infection and a missing target: the infection's code",
       [&] {
         return std::vector<std::string>{missing, dir};
       },
       2,
       {missing + " : The file was not found.", "infected by EICAR-Test-File"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"-S", "-A"};
    for (auto& t : c.make()) args.push_back(t);
    const Result r = scan(args);
    EXPECT_EQ(r.code, c.code) << r.out;
    for (const auto& s : c.said) EXPECT_TRUE(contains(r.out, s)) << s << "\n" << r.out;
    for (const auto& s : c.unsaid) EXPECT_FALSE(contains(r.out, s)) << r.out;
  }
}

// The server killed, or stopped (silent, not dead), mid-scan: QnScan32 ends within seconds as a
// lost connection, also when a stop signal asks it to end meanwhile (its stop request then goes
// to a server that never answers).
TEST_F(Scan32Hostile, ServerLostMidScanEndsTheClientWithinSeconds) {
  struct Case {
    const char* what;
    bool killed;       // else only stopped
    int clientSignal;  // 0: none
  };
  const Case cases[] = {{"server killed", true, 0},
                        {"server stopped, then SIGTERM", false, SIGTERM}};
  // Enough files that the scan is still running when the server stops; the missing target
  // comes first and its line shows that the run has begun.
  const std::string many = path("many");
  fs::create_directories(many);
  const std::string body = "MZ" + std::string(600, 'x');
  for (int i = 0; i < 20000; ++i) qntest::writeFile(many + "/f" + std::to_string(i) + ".com", body);
  const std::string missing = path("no-such-target");
  const std::string out = path("lost.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In a process group of its own: the cases stop it.
    if (server_ < 0)
      ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server_, true));
    const pid_t client =
        scantest::spawnProgram({bin_ + "/QnScan32", "-S", "-A", missing, many}, out);
    ASSERT_GT(client, 0);
    const bool running = qn::test::pollUntil(
        [&] { return contains(qntest::readFile(out), "was not found"); }, qn::test::kWaitDeadline);
    // Stopped first, so that it cannot finish the scan between the look and the kill.
    ::kill(server_, SIGSTOP);
    if (c.killed) ::kill(server_, SIGKILL);
    if (c.clientSignal) ::kill(client, c.clientSignal);
    const Result r = scantest::waitProgram(client, out, 10s);
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
    server_ = -1;
    ASSERT_TRUE(running) << r.out;
    EXPECT_EQ(r.code, 255) << r.out;
    EXPECT_TRUE(contains(r.out, "The connection to the scanning server was lost")) << r.out;
  }
}

// Whether a folder holds an entry whose name begins with `prefix`.
bool holds(const std::string& folder, const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
  return false;
}

// The server killed while it moves or deletes a large infected file: QnScan32 says the
// outcome is not known and where the file may be, and ends as a lost connection within seconds;
// the next start (QnEngine /PendingFileOps) leaves the file whole in exactly one place (a move)
// or whole or gone (a delete), and no partial copy or file gone aside anywhere.
TEST_F(Scan32Hostile, ServerLostDuringAnActionLeavesNoHalfState) {
  if (::geteuid() != 0) GTEST_SKIP() << "the server's quarantine and the journal as root";
  struct Case {
    const char* option;
    int signal;
  };
  const Case cases[] = {{"-O", SIGKILL}, {"-C", SIGKILL}, {"-O", SIGSTOP}, {"-C", SIGSTOP}};
  std::string quarantine = std::string(orxGetRWFolder()) + "/Quarantine";
  const std::string body = eicar() + std::string(200 << 20, 'p');
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.signal == SIGKILL ? " kill -9" : " SIGSTOP"));
    const std::string dir = path("action" + std::to_string(++n));
    fs::create_directories(dir);
    const std::string file = dir + "/big.com";
    qntest::writeFile(file, body);
    // In a process group of its own: the cases stop it.
    if (server_ < 0)
      ASSERT_NO_FATAL_FAILURE(sharedtest::startEngineWithAdminAutologin(server_, true));
    const std::string out = path("action.txt");
    const pid_t client =
        scantest::spawnProgram({bin_ + "/QnScan32", "-S", "-A", c.option, dir}, out);
    ASSERT_GT(client, 0);
    // The action is under way once its copy or the file gone aside shows.
    const bool underWay = qn::test::pollUntil(
        [&] {
          return std::string(c.option) == "-O" ? holds(quarantine, ".qn-part-")
                                               : holds(dir, ".qn-aside-");
        },
        qn::test::kWaitDeadline, std::chrono::milliseconds(1));
    ::kill(server_, c.signal);
    const Result r = scantest::waitProgram(client, out, 10s);
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
    server_ = -1;
    ASSERT_TRUE(underWay) << qntest::readFile(out);
    EXPECT_EQ(r.code, 255) << r.out;
    EXPECT_TRUE(contains(r.out, "its outcome is not known")) << r.out;
    EXPECT_TRUE(contains(r.out, file)) << r.out;

    const Result next =
        scantest::runProgram({bin_ + "/QnEngine", "/PendingFileOps"}, path("pending.txt"));
    EXPECT_EQ(next.code, 0) << next.out;
    EXPECT_FALSE(holds(dir, ".qn-")) << "a file gone aside was left";
    EXPECT_FALSE(holds(quarantine, ".qn-")) << "a partial copy was left";
    int whole = 0;
    for (const std::string& folder : {dir, quarantine}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (fs::file_size(e.path()) != body.size()) continue;
        if (qntest::readFile(e.path().string()) == body) {
          ++whole;
          fs::remove(e.path());
        } else {
          ADD_FAILURE() << e.path() << " is not the file whole";
        }
      }
    }
    if (std::string(c.option) == "-O")
      EXPECT_EQ(whole, 1) << "the file whole in exactly one place";
    else
      EXPECT_LE(whole, 1);
  }
}

// Whether process pid has a mapping of file.
bool maps(pid_t pid, const std::string& file) {
  return contains(qntest::readFile("/proc/" + std::to_string(pid) + "/maps"), " " + file + "\n");
}

// A large file cut while a thorough scan reads it: the scan ends soon after with a line saying
// that the file could not be read whole, and the run counts it as not checked completely. The
// file is sparse, so that it takes no disk, and large enough that reading what is left of it
// page by page would far outlast the deadline.
TEST_F(Scan32Hostile, FileCutDuringAThoroughScanEndsItsScanSoon) {
  const std::string dir = path("cut");
  fs::create_directories(dir);
  const std::string file = dir + "/big.dat";
  qntest::writeFile(file, "");
  fs::resize_file(file, 16ull << 30);
  const std::string out = path("cut.txt");
  const pid_t client =
      scantest::spawnProgram({bin_ + "/QnScan32", "-S", "-A", "-X", "-FA", dir}, out);
  ASSERT_GT(client, 0);
  // The scan has begun once the server maps the file.
  const bool mapped = qn::test::pollUntil(
      [&] { return maps(server_, file) || ::waitpid(client, nullptr, WNOHANG) != 0; },
      qn::test::kWaitDeadline, std::chrono::milliseconds(1));
  const bool cutWhileMapped = mapped && maps(server_, file);
  fs::resize_file(file, 4096);
  const Result r = scantest::waitProgram(client, out, qn::test::kWaitDeadline);
  ASSERT_TRUE(cutWhileMapped) << r.out;
  EXPECT_EQ(r.code, 4) << r.out;
  EXPECT_TRUE(contains(r.out, file + " : Not all data could be read.")) << r.out;
}

TEST_F(Scan32Hostile, UnreadableFolderAndFileAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the scan as uid 65534";
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv missing";
  // The other user's own server and state (through the scan script), and its own folder.
  std::string tmpl = "/tmp/qnnobodyXXXXXX";
  const fs::path home = ::mkdtemp(tmpl.data());
  const std::string data = (home / "data").string();
  fs::create_directories(data + "/locked");
  fs::create_directories(data + "/ok");
  qntest::writeFile(data + "/locked/inside.com", "MZ" + std::string(5000, 'q'));
  qntest::writeFile(data + "/ok/unread.com", "MZ" + std::string(5000, 'q'));
  qntest::writeFile(data + "/ok/read.com", "MZ" + std::string(5000, 'q'));
  for (const auto& e : fs::recursive_directory_iterator(home))
    ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  fs::permissions(data + "/locked", fs::perms::none);
  fs::permissions(data + "/ok/unread.com", fs::perms::none);
  const std::string build = fs::path(bin_).parent_path().string();
  const std::string script = qntest::sourceDir() + "/scripts/scan.sh";
  const Result r = scantest::runProgram(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env",
       "HOME=" + home.string(), "QN_VAR_DIR=" + (home / "var").string(),
       "QUARN32_EPM_PORT=" + std::to_string(qn::test::freePort()), "/bin/bash", script, build,
       data},
      path("nobody.txt"));
  fs::permissions(data + "/locked", fs::perms::owner_all);
  fs::remove_all(home);
  if (contains(r.out, "Permission denied") && !contains(r.out, "QnScan32 exit code"))
    GTEST_SKIP() << "uid 65534 cannot run the build here:\n" << r.out;
  EXPECT_EQ(r.code, 4) << r.out;
  EXPECT_TRUE(contains(r.out, data + "/locked : Access is denied.")) << r.out;
  EXPECT_TRUE(contains(r.out, data + "/ok/unread.com : Access is denied.")) << r.out;
  EXPECT_FALSE(contains(r.out, "/ok/read.com : ")) << r.out;
  EXPECT_TRUE(contains(r.out, "QnScan32 exit code 4: nothing infected found, but not every"))
      << r.out;
}

TEST_F(Scan32Hostile, ReportThatCannotBeWrittenFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const std::string full = path("full"), readOnly = path("ro");
  for (const auto& [disk, options] :
       {std::pair{full, "size=16k"}, std::pair{readOnly, "size=16k"}}) {
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, options) != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here";
    mounts_.push_back(disk);
  }
  // Filled up to the last block.
  {
    FILE* f = std::fopen((full + "/fill").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
  }
  ASSERT_EQ(::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const std::string dir = path("data");
  fs::create_directories(dir);
  qntest::writeFile(dir + "/eicar.com", eicar());
  // Whatever the reason, one exit code: the report failed.
  for (const std::string& report :
       {full + "/scan.rpt", readOnly + "/scan.rpt", path("no-such-folder") + "/scan.rpt"}) {
    SCOPED_TRACE(report);
    const Result r = scan({"-S", "-A", "-R" + report, dir});
    EXPECT_EQ(r.code, 112) << r.out;
    EXPECT_TRUE(contains(r.out, "The report file " + report + " could not be written")) << r.out;
    EXPECT_TRUE(contains(r.out, "infected by EICAR-Test-File")) << r.out;
  }
}

}  // namespace
