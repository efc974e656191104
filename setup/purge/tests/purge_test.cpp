// A whole installation into a temporary root, found, then removed, touching nothing else.
#include "setup/purge/purge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "core/tests/scratch_dir.h"
#include "platform/win/registry.h"

namespace {

namespace fs = std::filesystem;

// Every name under root but the runtime folder's named objects (they live as long as the machine
// runs, as on any installation).
std::set<std::string> snapshot(const std::string& root) {
  // Holds full paths in a set, so two snapshots compare equal whatever order the folders are read
  // in. Only names are compared: a file with changed contents goes unnoticed.
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.path().parent_path() != fs::path(root) / "run") out.insert(e.path().string());
  return out;
}

// Each test gets its own scratch folder. The programs run as child processes under `env`, which
// points the hives, units, runtime, autostart and data folders into that scratch folder, while the
// test itself looks at the results directly.
class Purge : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"run", "units", "var", "home"}) fs::create_directories(dir / d);
    ::chmod((dir / "run").c_str(), 0700);
    // The stand-in service manager notes each call and whether the server program was still
    // there at that moment.
    qntest::writeFile(dir / "systemctl", "#!/bin/sh\necho \"$* $(test -e '" + dir / "opt/QnEngine" +
                                             "' && echo present || echo gone)\" >> '" +
                                             dir / "systemctl.log" +
                                             "'\n[ \"$1\" = is-active ] && exit 3\nexit 0\n");
    fs::permissions(dir / "systemctl", fs::perms::owner_all);
    // Created empty now so that the log is already in a snapshot taken before the install;
    // otherwise the first call would add a name and the before and after sets would differ.
    qntest::writeFile(dir / "systemctl.log", "");
    // A prefix for the shell command, so these settings reach only the programs started by run().
    // The folder list needs its single quotes because the shell would take each semicolon as the
    // end of the command.
    env =
        "env QUARN32_MACHINE_HIVE=" + dir / "machine.reg" +
        " QUARN32_USER_HIVE=" + dir / "home/user.reg" +
        " QUARN32_SYSTEMD_UNIT_DIR=" + dir / "units" + " QUARN32_RUNTIME_DIR=" + dir / "run" +
        " QUARN32_SYSTEMCTL=" + dir / "systemctl" + " QUARN32_AUTOSTART_DIR=" + dir / "autostart" +
        " 'QUARN32_INSTALL_FOLDERS=" + dir / "var/rw;" + dir / "var/log;" + dir / "var/dbf'" + " ";
    ::setenv("QUARN32_MACHINE_HIVE", (dir / "machine.reg").c_str(), 1);
    fs::create_directories(dir / "autostart");
  }
  // The machine hive is also set in this process, since the tests use the plat:: registry calls
  // directly; it is cleared so that it does not carry over to a later test.
  void TearDown() override { ::unsetenv("QUARN32_MACHINE_HIVE"); }
  // Returns the exit code, or -1 when the command did not exit normally, and leaves its output
  // with the error stream merged in `out` for the checks and failure messages.
  int run(const std::string& command) {
    int status = -1;
    out = qntest::runCapture(env + command + " 2>&1", &status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string bin(const std::string& name) {
    return std::string(std::getenv("QN_BIN_DIR")) + "/" + name;
  }
  // Goes through run(), so the install steps see the scratch folders too.
  int install() {
    return run("cmake --install " + std::string(std::getenv("QN_BUILD_DIR")) + " --prefix " +
               dir / "opt");
  }
  qntest::ScratchDir dir;
  std::string env, out;
};

TEST_F(Purge, InstallFoundThenRemovedTouchingNothingElse) {
  // Taken before the install, so the final comparison shows both leftovers and anything removed
  // that was there beforehand.
  const auto before = snapshot(dir.path());
  ASSERT_EQ(install(), 0) << out;
  EXPECT_TRUE(fs::exists(dir / "opt/QnEngine"));
  EXPECT_TRUE(fs::exists(dir / "opt/install_manifest.txt"));
  EXPECT_TRUE(fs::exists(dir / "var/rw/.quarn32"));
  EXPECT_TRUE(fs::exists(dir / "units/quarn32.service"));
  // The entry names /run/quarn32, not the scratch runtime folder that was set while installing.
  EXPECT_NE(qntest::readFile(dir / "autostart/quarn32-session-agent.desktop")
                .find("Exec=env QUARN32_RUNTIME_DIR=/run/quarn32 " + dir / "opt/QnSessionAgent"),
            std::string::npos);
  std::string ro;
  EXPECT_EQ(plat::regGetString(plat::kHKeyLocalMachine, "Software\\Orlex Software\\Quarn32",
                               "ROPath", ro),
            0u);
  EXPECT_EQ(ro, dir / "opt");
  EXPECT_NE(qntest::readFile(dir / "var/rw/Quarn32.ini").find("SpecialUserPassword="),
            std::string::npos);
  // It holds a secret: no one outside the owner and the group reads it.
  EXPECT_EQ(fs::status(dir / "var/rw/Quarn32.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_NE(qntest::readFile(dir / "var/rw/Quarn32.ini").find("DbfEngine=QnIntegDb1.so"),
            std::string::npos);
  EXPECT_EQ(run(bin("QnInstCheck") + " Install 3.0.225.0"), 0) << out;

  // Data the suite made meanwhile, and a program of the suite running.
  qntest::writeFile(dir / "var/rw/orx32c.dat", "tasks");
  qntest::writeFile(dir / "var/log/Quarn32.log", "log");
  qntest::writeFile(dir / "var/log/report.batch", "batch");
  // A copy of sleep under a suite program's name gives a harmless process whose executable lies in
  // the installation folder.
  fs::copy_file("/bin/sleep", dir / "opt/QnScan32", fs::copy_options::overwrite_existing);
  pid_t sleeper = -1;
  {
    std::string cmd = dir / "opt/QnScan32";
    // Forked directly rather than started through the shell, so that the test is its parent and
    // can wait for its end. If execl fails the child leaves by _exit, without running the test
    // program's exit handlers.
    sleeper = ::fork();
    if (sleeper == 0) {
      ::execl(cmd.c_str(), cmd.c_str(), "600", nullptr);
      ::_exit(127);
    }
  }

  // Runs the installed copy, so the purge has to delete its own executable as well.
  EXPECT_EQ(run(dir / "opt/QnPurge --files --registry --yes"), 0) << out;
  EXPECT_NE(out.find("Done. Everything about QUARN32 was deleted."), std::string::npos) << out;
  // The sleeper would run for 600 seconds, so an end within these 30 comes from the purge and not
  // from its own timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = ::waitpid(sleeper, nullptr, WNOHANG) == sleeper;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  // Reached only when the purge did not end the sleeper; the blocking wait then leaves no child
  // behind.
  if (!ended) ::kill(sleeper, SIGKILL), ::waitpid(sleeper, nullptr, 0);

  auto after = snapshot(dir.path());
  after.erase(dir / "machine.reg");  // the hive file stays, emptied of the product key
  EXPECT_EQ(after, before);
  std::string log = qntest::readFile(dir / "systemctl.log");
  // Position 0 means that the first call logged was the stop, and "present" that QnEngine was
  // still on disk then: the service is stopped before its program is deleted.
  EXPECT_EQ(log.find("stop quarn32.service present"), 0u) << log;
  // The check that gave 0 for the installed suite gives 9 once it is gone.
  EXPECT_EQ(run(bin("QnInstCheck") + " Install"), 9);
}

// An installation whose manifest is gone: the purge's own list names every file installed.
TEST_F(Purge, WithoutItsManifestEveryInstalledFileIsKnown) {
  ASSERT_EQ(install(), 0) << out;
  fs::remove(dir / "opt/install_manifest.txt");
  EXPECT_EQ(run(dir / "opt/QnPurge --files --yes"), 0) << out;
  std::string left;
  // The folder may be gone altogether, and iterating a missing one would throw. Names still there
  // are collected so that a failure shows them.
  if (fs::exists(dir / "opt"))
    for (auto& e : fs::directory_iterator(dir / "opt")) left += e.path().filename().string() + " ";
  EXPECT_EQ(left, "");
}

TEST_F(Purge, UninstallerRemovesTheInstallationAndRestoresSavedValues) {
  ASSERT_EQ(install(), 0) << out;
  qntest::writeFile(dir / "var/rw/orx32s.dat", "users");
  qntest::writeFile(dir / "var/rw/scan.rpt", "report");
  fs::create_directories(dir / "var/rw/Quarantine");
  qntest::writeFile(dir / "var/rw/Quarantine/only-copy", "x");
  // Values the installer saved before it changed them.
  const char* backup = "SOFTWARE\\ORLEX SOFTWARE\\QUARN3220BAK";
  // The value's name spells out where it belongs: root, key, then value name, so this one returns
  // to Name under Software\Test\Two.
  EXPECT_EQ(plat::regSetString(plat::kHKeyLocalMachine, backup, "HKLM\\Software\\Test\\Two\\Name",
                               "restored"),
            0u);
  // With nothing after the last backslash the value name is empty, which stands for the key's
  // default value.
  EXPECT_EQ(
      plat::regSetString(plat::kHKeyLocalMachine, backup, "HKLM\\Software\\Test\\", "default"), 0u);
  // A 3000-character value is expected not to come back; the check on Software\Big below relies on
  // it.
  EXPECT_EQ(plat::regSetString(plat::kHKeyLocalMachine, backup, "HKLM\\Software\\Big\\V",
                               std::string(3000, 'b')),
            0u);
  // A root that does not exist must not keep the other values from being restored.
  EXPECT_EQ(plat::regSetString(plat::kHKeyLocalMachine, backup, "HKXX\\Software\\Bad\\V", "x"), 0u);

  EXPECT_EQ(run(dir / "opt/QnUninstall"), 0) << out;
  // Quarantined files may be the only copy, so they outlive the uninstall although the data files
  // beside them go.
  EXPECT_TRUE(fs::exists(dir / "var/rw/Quarantine/only-copy"));
  EXPECT_FALSE(fs::exists(dir / "var/rw/orx32s.dat"));
  EXPECT_FALSE(fs::exists(dir / "var/rw/scan.rpt"));
  EXPECT_FALSE(fs::exists(dir / "opt"));
  EXPECT_FALSE(fs::exists(dir / "units/quarn32.service"));

  std::string v;
  EXPECT_EQ(plat::regGetString(plat::kHKeyLocalMachine, "Software\\Test\\Two", "Name", v), 0u);
  EXPECT_EQ(v, "restored");
  EXPECT_EQ(plat::regGetString(plat::kHKeyLocalMachine, "Software\\Test", "", v), 0u);
  EXPECT_EQ(v, "default");
  EXPECT_NE(plat::regGetString(plat::kHKeyLocalMachine, "Software\\Big", "V", v), 0u);
  EXPECT_NE(plat::regGetString(plat::kHKeyLocalMachine, backup, "HKLM\\Software\\Test\\", v), 0u);
  EXPECT_NE(
      plat::regGetString(plat::kHKeyLocalMachine, "Software\\Orlex Software\\Quarn32", "ROPath", v),
      0u);
}

TEST_F(Purge, HostileFolderValuesAreSkipped) {
  fs::create_directories(dir / "decoy");
  qntest::writeFile(dir / "decoy/keep.log", "x");
  fs::create_directories(dir / "marked");
  qntest::writeFile(dir / "marked/.quarn32", "");
  qntest::writeFile(dir / "marked/keep.log", "x");
  fs::create_directory_symlink(dir / "marked", dir / "link");
  fs::create_directories(dir / "open/inner");
  ::chmod((dir / "open").c_str(), 0777);
  qntest::writeFile(dir / "open/inner/.quarn32", "");
  qntest::writeFile(dir / "open/inner/keep.log", "x");
  // In order: a relative path, the root folder, a folder without the .quarn32 marker, a link to a
  // marked folder, a path that leaves a marked folder through "..", and a marked folder whose
  // parent anyone can write to.
  const std::string cases[] = {"relative/log",          "/",
                               dir / "decoy",           dir / "link",
                               dir / "marked/../decoy", dir / "open/inner"};
  for (const auto& value : cases) {
    // Rewrites the whole hive, so each round has this one folder value and nothing from the round
    // before.
    qntest::writeFile(dir / "machine.reg",
                      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Orlex Software\\Quarn32]\n"
                      "\"LOGPath\"=\"" +
                          value + "\"\n");
    // A skipped folder counts as something that remains, hence 2 and not 0.
    EXPECT_EQ(run(bin("QnPurge") + " --files --yes"), 2) << value << "\n" << out;
    EXPECT_NE(out.find("skipped"), std::string::npos) << value << "\n" << out;
    for (const char* decoy : {"decoy/keep.log", "marked/keep.log", "open/inner/keep.log"})
      EXPECT_TRUE(fs::exists(dir / decoy)) << value << " " << decoy;
  }
  // A run that left something keeps the registry, so it can be repeated.
  EXPECT_TRUE(fs::exists(dir / "machine.reg"));
  std::string log;
  EXPECT_EQ(plat::regGetString(plat::kHKeyLocalMachine, "Software\\Orlex Software\\Quarn32",
                               "LOGPath", log),
            0u);
}

// Another user, given the hive by the environment, removes nothing of root's installation and
// lists what remains.
TEST_F(Purge, AnotherUserLeavesRootsInstallationAndListsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (run("setpriv --version") != 0) GTEST_SKIP() << "no setpriv";
  ASSERT_EQ(install(), 0) << out;
  // The other user must be able to enter the scratch folder and read the hive, or the purge would
  // not find the installation it is to report.
  fs::permissions(dir.path(), fs::perms(0755));
  ::chmod((dir / "machine.reg").c_str(), 0644);
  const auto before = snapshot(dir.path());
  EXPECT_EQ(run("setpriv --reuid=nobody --regid=nogroup --clear-groups " + dir / "opt/QnPurge" +
                " --files --registry --yes"),
            2)
      << out;
  for (const std::string& line :
       {dir / "opt/QnEngine", "data folder " + dir / "var/rw", dir / "units/quarn32.service"})
    EXPECT_NE(out.find("remains: " + line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(snapshot(dir.path()), before);
  std::string ro;
  EXPECT_EQ(plat::regGetString(plat::kHKeyLocalMachine, "Software\\Orlex Software\\Quarn32",
                               "ROPath", ro),
            0u);
}

TEST(PurgeArgs, Choices) {
  // Puts the program name in front, as argv[0] is in a real call.
  auto parse = [](std::vector<const char*> a) {
    a.insert(a.begin(), "QnPurge");
    return qn::purge::PurgeParseArgs(static_cast<int>(a.size()), a.data());
  };
  EXPECT_TRUE(parse({}).registry);
  EXPECT_FALSE(parse({}).files);
  // Naming a choice replaces the default: registry is true with no arguments, false with --files
  // alone, and true again once --registry is added.
  EXPECT_FALSE(parse({"--files"}).registry);
  EXPECT_TRUE(parse({"--files", "--registry"}).registry);
  EXPECT_TRUE(parse({"--yes"}).yes);
  EXPECT_TRUE(parse({"-x"}).help);
  EXPECT_EQ(qn::purge::PurgeText(10105),
            "Sorry, you must have administrator rights to run this program!");
}

}  // namespace
