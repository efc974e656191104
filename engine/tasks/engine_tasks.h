// The tasks server as QnEngine runs it: sessions and messages through the communication server,
// flags and the resident-task marks in the shared configuration record, the tasks file in the
// data folder, the unpacking module from the program folder, and the scan jobs of engine/scan.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/comm/comm_server.h"
#include "engine/tasks/tasks_server.h"

namespace qn::tasks {

// The resident monitor as the tasks reach it: its task and provider calls, and the run and the end
// of a resident task's job (session, whether its client is on another computer, task handle,
// TaskName, Uses_Qnrx).
struct ResidentHooks {
  ResidentCalls calls;
  std::function<u32(u32 session, bool remote, u32 task, const std::string& name,
                    const std::string& providers)>
      run;
  std::function<void(u32 task)> stop;
};

// The server and what backs it, alive as long as the reference.
std::shared_ptr<TasksServer> makeEngineTasksServer(comm::CommServer& comm,
                                                   ResidentHooks residents = {});

}  // namespace qn::tasks
