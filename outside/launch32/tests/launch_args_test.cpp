/*
 * Runs a table of command lines through parseLaunchArgs and compares each resulting field, then
 * checks the topic mapping of helpAnchorOf.
 */
#include "outside/launch32/launch_args.h"

#include <gtest/gtest.h>

namespace launch32 {
namespace {

// "/help" has exactly 5 characters and gives an empty topic. "/Helper" shares them, but its sixth
// is 'e' and not '=', so it is unknown, and "/UPD" after it still counts.
TEST(LaunchArgs, JobsOfTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool update, finding, help;
    std::string topic;
    std::vector<std::string> unknown;
  } cases[] = {
      {{"/upd"}, true, false, false, "", {}},
      {{"/ow", "/sw"}, false, true, false, "", {}},
      {{"/SW"}, false, true, false, "", {}},
      {{"/Help=qnRefresh"}, false, false, true, "qnRefresh", {}},
      {{"/help"}, false, false, true, "", {}},
      {{"/Helper", "x", "/UPD"}, true, false, false, "", {"/Helper", "x"}},
      {{}, false, false, false, "", {}},
  };
  for (const Case& c : cases) {
    const LaunchJobs j = parseLaunchArgs(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(j.update, c.update) << what;
    EXPECT_EQ(j.showFinding, c.finding) << what;
    EXPECT_EQ(j.help, c.help) << what;
    EXPECT_EQ(j.helpTopic, c.topic) << what;
    EXPECT_EQ(j.unknown, c.unknown) << what;
  }
  EXPECT_EQ(helpAnchorOf("QNREFRESH"), "Updates");
  EXPECT_EQ(helpAnchorOf("Tasks"), "Tasks");
}

}  // namespace
}  // namespace launch32
