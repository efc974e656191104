/*
 * Checks the parsing of commands, their routing to the actions, the definitions text and the built
 * program. A table of arguments drives the parser, and recording lambdas stand in for the server
 * control. The fixture gives the remaining tests a scratch folder through environment variables
 * and reloads the process folders on the way in and out, so one test's paths do not reach the
 * next.
 */
#include "maint/support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/folders.h"
#include "core/tests/scratch_dir.h"

namespace {

using qn::support::SupportCommand;

// Puts the program name in front, because SupportParse skips the first argument.
qn::support::ParsedCommand parse(std::vector<const char*> args) {
  args.insert(args.begin(), "QnSupport");
  return qn::support::SupportParse(static_cast<int>(args.size()), args.data());
}

// The waits cover each limit: no number or 0 gives 20 s, a negative number 1 s, and anything too
// large 3600 s.
TEST(SupportParse, CommandsAndWaits) {
  struct Case {
    std::vector<const char*> args;
    SupportCommand command;
    u32 waitMs;
  } cases[] = {
      {{"killserver"}, SupportCommand::KillServer, 0},
      {{"KILLSERVER"}, SupportCommand::KillServer, 0},
      {{"kill", "killserver"}, SupportCommand::KillServer, 0},  // killserver wins over kill
      {{"QdfInfo"}, SupportCommand::QdfInfo, 0},
      {{"kill"}, SupportCommand::Kill, 20000},
      {{"killupdate"}, SupportCommand::Kill, 20000},
      {{"kill", "5"}, SupportCommand::Kill, 5000},
      {{"kill", "0"}, SupportCommand::Kill, 20000},
      {{"kill", "-5"}, SupportCommand::Kill, 1000},
      {{"kill", "99999999999999999999"}, SupportCommand::Kill, 3600000},
      {{"kill", "4294968"}, SupportCommand::Kill, 3600000},  // would overflow as milliseconds
      {{"stop"}, SupportCommand::None, 0},
      {{"xkill"}, SupportCommand::None, 0},
      {{}, SupportCommand::None, 0},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    std::string name = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(p.command, c.command) << name;
    EXPECT_EQ(p.waitMs, c.waitMs) << name;
  }
}

class Support : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "run");
    ::setenv("QUARN32_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::setenv("Quarn32_RWPath", dir.path().c_str(), 1);
    qn::reloadProcessFolders();
  }
  void TearDown() override {
    // SetUp does not set Quarn32_ROPath, but a test does; clearing it here works even when that
    // test stops early.
    for (const char* v : {"QUARN32_RUNTIME_DIR", "Quarn32_RWPath", "Quarn32_ROPath"}) ::unsetenv(v);
    qn::reloadProcessFolders();
  }
  qntest::ScratchDir dir;
};

TEST_F(Support, StopCommandsReachTheServerControl) {
  std::vector<std::string> calls;
  qn::support::SupportActions a;
  // The 5 is an arbitrary result. Getting it back from SupportMain shows that the stop result
  // becomes the exit code.
  a.stopServer = [&](bool wait, u32 ms) {
    calls.push_back("server " + std::to_string(wait) + " " + std::to_string(ms));
    return 5u;
  };
  a.stopClients = [&] {
    calls.push_back("clients");
    return 0u;
  };
  a.show = [&](const std::string&) { calls.push_back("show"); };
  const char* kill[] = {"QnSupport", "kill", "7"};
  EXPECT_EQ(qn::support::SupportMain(3, kill, a), 5u);
  const char* server[] = {"QnSupport", "KillServer"};
  EXPECT_EQ(qn::support::SupportMain(2, server, a), 5u);
  const char* other[] = {"QnSupport", "nothing"};
  EXPECT_EQ(qn::support::SupportMain(2, other, a), 0u);
  // The whole list is compared, which fixes the order of clients before server, the step from 7 s
  // to 7000 ms, and that killserver neither waits nor touches the clients. The unknown command
  // must add nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"clients", "server 1 7000", "server 0 0"}));
}

TEST_F(Support, QdfInfoOfTheShippedDefinitions) {
  ::setenv("Quarn32_ROPath", std::getenv("QN_BIN_DIR"), 1);
  std::string text = qn::support::SupportQdfInfo();
  // Position 0 means the text begins with this. The comparison ends before the counts, which
  // depend on the definitions.
  EXPECT_EQ(text.find("Virus Definitions was successfuly found\n\nQDF Header info\n"
                      "\u00B7Version is 0.1.0\n\u00B7Compiling date is 14.12.2026\n"
                      "\u00B7Number of strigs "),
            0u)
      << text;
  EXPECT_NE(text.find("\n\nQDF File info\n\u00B7"), std::string::npos) << text;

  ::setenv("Quarn32_ROPath", dir.path().c_str(), 1);
  // The scratch folder holds no definitions yet, so the message shows the bare default file name.
  EXPECT_EQ(qn::support::SupportQdfInfo(), "Can not load QDF file Quarn32.qdf (2)");
  qntest::writeFile(dir / "Quarn32.qdf", "not an image");
  // Only the common start is compared, as a failure to load the data and one to load the file word
  // the rest differently.
  EXPECT_EQ(qn::support::SupportQdfInfo().rfind("Can not load QDF", 0), 0u);
}

TEST_F(Support, ProgramWithoutServerEndsAtOnce) {
  // Starts at -1 so that it does not look like a normal exit before the program has run. The
  // captured output, stderr included, is shown only when the check fails.
  int status = -1;
  std::string out = qntest::runCapture(std::string("env QUARN32_RUNTIME_DIR=") + dir / "run" + " " +
                                           std::getenv("QN_BIN_DIR") + "/QnSupport kill 1 2>&1",
                                       &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
}

}  // namespace
