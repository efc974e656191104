// The engines as a sub-server of QnEngine: at start the engine table is filled (the standard
// engine over "Quarn32.qdf" of the program folder), the definitions' state and version go into the
// shared record, the memory test is offered only where memory can be read, and the scan results
// are linked to the communication server; at stop every engine is closed.
#pragma once
#include "engine/comm/comm_server.h"
#include "engine/sub_servers.h"

namespace qn::engine {

SubServer enginesSubServer(comm::CommServer& comm);
// Time of the loaded definitions (time_t), 0 when none are loaded.
u32 enginesDefinitionsTime();

}  // namespace qn::engine
