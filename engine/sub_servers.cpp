#include "engine/sub_servers.h"

#include <memory>

#include "engine/engines/engine_table.h"
#include "engine/engines_server.h"
#include "engine/info/information_server.h"
#include "engine/tasks/engine_tasks.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"

namespace qn::engine {
namespace {

SubServer informationSubServer(comm::CommServer& comm) {
  auto info = std::make_shared<info::InformationServer>(
      engineTable(),
      info::InfoHost{[&comm](const MessageBody& b, u32 f) { return comm.postServerMessage(b, f); },
                     [&comm](u32 session, u8* id) { return comm.identity(session, id); },
                     {}});
  return {[info] { return info->start(); }, [info] { info->stop(); },
          [info](MessageRecord& r) { return info->handle(r); }};
}

}  // namespace

SubServers placeholderSubServers(comm::CommServer& comm) {
  SubServers s;
  auto unavailable = [] { return plat::kErrNotSupported; };
  for (SubServer* p : {&s.tasks, &s.information, &s.engines, &s.residents}) {
    p->start = unavailable;
    p->stop = [] {};
  }
  auto taskServer = tasks::makeEngineTasksServer(comm);
  s.tasks.start = [taskServer] { return taskServer->start(); };
  s.tasks.stop = [taskServer] { taskServer->stop(); };
  s.tasks.handler = [taskServer](MessageRecord& r) { return taskServer->handle(r); };
  s.information = informationSubServer(comm);
  s.engines = enginesSubServer(comm);
  s.runStartupTasks = [taskServer] { taskServer->runStartupTasks(); };
  s.definitionsTime = enginesDefinitionsTime;
  return s;
}

}  // namespace qn::engine
