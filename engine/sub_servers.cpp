#include "engine/sub_servers.h"

#include "engine/engines_server.h"
#include "platform/win/win_error.h"
#include "protocol/message_ids.h"

namespace qn::engine {

SubServers placeholderSubServers(comm::CommServer& comm) {
  SubServers s;
  auto unavailable = [] { return plat::kErrNotSupported; };
  for (SubServer* p : {&s.tasks, &s.information, &s.engines, &s.residents}) {
    p->start = unavailable;
    p->stop = [] {};
  }
  s.tasks.handler = [&comm](MessageRecord& r) -> u32 {
    if (r.body.id() == MSG_STOP_CLIENTS) {
      MessageRecord d = r;
      d.body.setParam(MSG_STOP_CLIENTS);
      d.body.setId(MSG_DISTRIBUTE);
      comm.handleCommunication(d);
      return 0;
    }
    return plat::kErrNotSupported;
  };
  s.information.handler = [](MessageRecord&) -> u32 { return plat::kErrNotSupported; };
  s.engines = enginesSubServer(comm);
  s.runStartupTasks = [] {};
  s.definitionsTime = enginesDefinitionsTime;
  return s;
}

}  // namespace qn::engine
