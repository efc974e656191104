// The sub-servers that QnEngine starts and stops besides communication and security, each reached
// through this table of calls.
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

// The tasks, information, engines and residents sub-servers over the communication server, with
// the start-up run and the definitions time.
SubServers makeSubServers(comm::CommServer& comm);

// The check of a login to the resident monitor (over TCP, or on its local endpoint with
// peerAddress 0): as a login to this server from the same peer, with its back-off, except that
// the guest is never taken: the monitor serves only an account whose password was given. 0,
// kQnrxLoginAdministrator for an administrator, or the refusal.
u32 residentLoginCheck(const comm::CommServer& comm, const char* user, const char* group,
                       const u8* digest, u32 peerAddress);

}  // namespace qn::engine
