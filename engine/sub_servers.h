// The sub-servers that QnEngine starts and stops besides communication and security. Each is
// reached through this table of calls; a part that is not built yet answers "not available" (50)
// and handles no messages.
#pragma once
#include <functional>

#include "engine/comm/comm_server.h"

namespace qn::engine {

struct SubServer {
  std::function<u32()> start;
  std::function<void()> stop;
  // Handler of its message class, or empty.
  comm::ClassHandler handler;
};

struct SubServers {
  SubServer tasks, information, engines, residents;
  // Runs the tasks due at operating-system start.
  std::function<void()> runStartupTasks;
  // Time of the virus definitions (time_t), 0 when none are loaded.
  std::function<u32()> definitionsTime;
};

// The tasks, engines, information and residents sub-servers and the definitions time are the real
// ones; every other sub-server is "not available".
SubServers placeholderSubServers(comm::CommServer& comm);

}  // namespace qn::engine
