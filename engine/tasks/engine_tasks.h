// The tasks server as QnEngine runs it: sessions and messages through the communication server,
// flags and the resident-task marks in the shared configuration record, the tasks file in the
// data folder, the unpacking module from the program folder, and the scan jobs of engine/scan.
#pragma once
#include <memory>

#include "engine/comm/comm_server.h"
#include "engine/tasks/tasks_server.h"

namespace qn::tasks {

// The server and what backs it, alive as long as the reference.
std::shared_ptr<TasksServer> makeEngineTasksServer(comm::CommServer& comm);

}  // namespace qn::tasks
