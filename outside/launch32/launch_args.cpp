#include "outside/launch32/launch_args.h"

#include <strings.h>

namespace launch32 {

LaunchJobs parseLaunchArgs(const std::vector<std::string>& args) {
  LaunchJobs jobs;
  for (const std::string& a : args) {
    if (::strcasecmp(a.c_str(), "/upd") == 0) {
      jobs.update = true;
    } else if (::strcasecmp(a.c_str(), "/ow") == 0 || ::strcasecmp(a.c_str(), "/sw") == 0) {
      jobs.showFinding = true;
    } else if (::strncasecmp(a.c_str(), "/Help", 5) == 0 && (a.size() == 5 || a[5] == '=')) {
      jobs.help = true;
      jobs.helpTopic = a.size() > 6 ? a.substr(6) : std::string();
    } else {
      jobs.unknown.push_back(a);
    }
  }
  return jobs;
}

std::string helpAnchorOf(const std::string& topic) {
  // The update program asks for its own help by its name; its page is the updates settings.
  if (::strcasecmp(topic.c_str(), "qnRefresh") == 0) return "Updates";
  return topic;
}

}  // namespace launch32
