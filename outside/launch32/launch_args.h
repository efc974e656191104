// QnLaunch32's command line: the jobs its callers start it for. "/upd" after an update replaced
// the suite's programs (restart the suite), "/ow" and "/sw" after a remote client's task found a
// virus here (show the finding to the desktop's user), "/Help=<topic>" (open the help there).
// Switches are taken in any order and case; unknown ones are ignored and logged.
#pragma once
#include <string>
#include <vector>

namespace launch32 {

struct LaunchJobs {
  bool update = false;
  bool showFinding = false;
  bool help = false;
  std::string helpTopic;             // after "/Help=", may be empty
  std::vector<std::string> unknown;  // arguments that name no job
};

LaunchJobs parseLaunchArgs(const std::vector<std::string>& args);

// The help topic a "/Help=" name opens: an anchor of the help ("Updates"), or the update
// program's name for its page; empty for the contents.
std::string helpAnchorOf(const std::string& topic);

}  // namespace launch32
