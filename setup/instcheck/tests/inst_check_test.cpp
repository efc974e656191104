/*
 * Tests the version parser directly, and the QnInstCheck program from outside by its exit code and
 * output. The fixture writes a machine hive and a small script named QnEngine into a scratch
 * folder, and run points the program at that hive through QUARN32_MACHINE_HIVE. QN_BIN_DIR must be
 * set to the folder of the built program.
 */
#include "setup/instcheck/inst_check.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using qn::instcheck::Version;

TEST(InstCheckVersion, Texts) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  } cases[] = {
      {"3.0.225.4", Version{3, 0, 225, 4}},
      {"3, 0, 225, 4", Version{3, 0, 225, 4}},
      {"3,1", Version{3, 1, 0, 0}},
      {"65535.0", Version{65535, 0, 0, 0}},
      {"65536.0", std::nullopt},  // would wrap
      {"3.0.225.4.1", std::nullopt},
      {"3..1", std::nullopt},
      {"3.x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qn::instcheck::parseVersion(c.text), c.want) << c.text;
  EXPECT_EQ(qn::instcheck::parseWantedVersion("225"), (Version{3, 0, 225, 0}));
  // parseVersion refuses the number for passing 65535 before it could be moved to the third place.
  EXPECT_EQ(qn::instcheck::parseWantedVersion("99999"), std::nullopt);
}

class InstCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "ro");
    hive = dir / "machine.reg";
  }
  // Tests call this again to change the registered version. owner_all gives the script the execute
  // permission without which the program would not count as installed.
  void install(const std::string& version, bool withProgram = true) {
    qntest::writeFile(hive,
                      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Orlex Software\\Quarn32]\n"
                      "\"ROPath\"=\"" +
                          dir / "ro" + "\"\n\"Version\"=\"" + version + "\"\n");
    if (withProgram) {
      qntest::writeFile(dir / "ro/QnEngine", "#!/bin/sh\n");
      fs::permissions(dir / "ro/QnEngine", fs::perms::owner_all);
    }
  }
  int run(const std::string& args) {
    int status = -1;
    // A shell splits args, so a path with blanks must come quoted; 2>&1 brings the error message
    // into out as well.
    out = qntest::runCapture("env QUARN32_MACHINE_HIVE=" + hive + " " + std::getenv("QN_BIN_DIR") +
                                 "/QnInstCheck " + args + " 2>&1",
                             &status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // True when the marker file appears within a generous deadline.
  bool started(const std::string& marker) {
    // The program does not wait for the command it starts, so the marker may appear only after run
    // has returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(marker)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  qntest::ScratchDir dir;
  std::string hive, out;
};

TEST_F(InstCheck, InstalledAndVersions) {
  EXPECT_EQ(run("Install"), 9);  // no key
  install("3.0.225.4");
  struct Case {
    const char* args;
    int code;
  } cases[] = {
      {"", 99},
      {"Setup", 99},
      {"install", 0},
      {"INSTALL 3.0.225.4", 0},
      {"Install 225", 0},
      {"Install 3.0.230.0", 9},
      {"Install 226", 9},
      {"Install 2.9", 0},
      {"Install 70000", 99},
      {"Install 3.x", 99},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.args), c.code) << c.args << out;
  // The second number decides here: 3.1 is newer than 3.0.230, although its third number is
  // smaller.
  install("3.1.0.0");
  EXPECT_EQ(run("Install 3.0.230.0"), 0);
  install("3.70000.0.0");  // unreadable registered version counts as older
  EXPECT_EQ(run("Install 3.0"), 9);
  fs::remove(dir / "ro/QnEngine");
  EXPECT_EQ(run("Install"), 9);
}

TEST_F(InstCheck, CommandStartedWhenNotInstalledOrOlder) {
  install("3.0.225.4");
  // The blanks in the name show that the argument reaches the command in one piece.
  const std::string marker = dir / "started with blanks";
  EXPECT_EQ(run("Install 3.0.230.0 /usr/bin/touch '" + marker + "'"), 9) << out;
  EXPECT_TRUE(started(marker));
  // Taken away so that the last check can tell whether a later run created it again.
  fs::remove(marker);
  EXPECT_EQ(run("Install 3.0.225.0 /usr/bin/touch '" + marker + "'"), 0) << out;
  EXPECT_EQ(run("Install 5.0 /nonexistent/installer"), 98) << out;
  EXPECT_NE(out.find("could not be started"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
