/*
 * Wires the engine table into the server's start and stop callbacks. Start builds the setup, opens
 * the engines, publishes the outcome and version, then links scan results so that local results
 * get each body first and the communication server only what they do not take. Stop drops that
 * link before it closes the engines.
 */
#include "engine/engines_server.h"

#include <filesystem>

#include "core/folders.h"
#include "core/initlog.h"
#include "core/server_cfg.h"
#include "engine/engines/engine_table.h"
#include "engine/hosted_engines.h"
#include "engine/info/reported_objects.h"
#include "engine/integrity/integrity_engine.h"
#include "engine/local_results.h"
#include "engine/scan/object_access.h"
#include "engine/scan/scan_results.h"
#include "protocol/message_ids.h"

namespace qn::engine {

namespace {
constexpr char kDefinitionsFile[] = "Quarn32.qdf";
}

// Both start and the links it installs hold comm by reference, so comm must outlive them.
SubServer enginesSubServer(comm::CommServer& comm) {
  SubServer s;
  s.start = [&comm] {
    const std::string definitions =
        (std::filesystem::path(orxGetROFolder()) / kDefinitionsFile).string();
    EngineSetup setup = hostedEngineSetup(definitions);
    setup.skipIntegrity = globalServerCfg && (qnscfgScanFlags() & ScanFlag::SkipIntegrity);
    setup.engines[kEngineIntegrity] = &integrity::integrityEngineOps();
    integrity::setIntegrityHost(integrity::serverIntegrityHost([&comm](const MessageBody& body) {
      MessageBody d = body;  // to every session, through the incoming store
      // The original id must move into the parameter before setId replaces it, or receivers could
      // not tell which message was distributed.
      d.setParam(body.id());
      d.setId(MSG_DISTRIBUTE);
      comm.postServerMessage(d, MSGF_NO_REPLY);
    }));
    setup.initLog = [](const char* name, u32 rc) {
      qnscfgWriteInitFile(INITLOG_MODULE_ERROR, name, rc);
    };
    bool missing = false;
    const u32 rc = EnginesStart(setup, &missing);
    // Set or cleared on each start, so a restart does not keep the previous outcome.
    if (missing)
      qnscfgSetFlags(SrvFlag::QdfLoadFailed);
    else
      qnscfgDelFlags(SrvFlag::QdfLoadFailed);
    u32 version = 0;
    engineTable().EnginesDataVersion(&version);
    if (globalServerCfg) globalServerCfg->dwQdfVersion = version;
    if (qnscfgIsFlags(SrvFlag::MemoryTestAvailable)) probeMemoryTest();
    setServerResultsLink(
        [&comm](const MessageBody& body) {
          if (!localResults().deliver(body)) comm.postResult(body);
        },
        [&comm](u32 session, u32& address) { return comm.peerAddress(session, address); },
        [](const MessageBody& body, std::string_view name, const FileIdentity& identity) {
          // What the client may then act on, and the text that names it.
          return info::reportedObjects().note(body.session(), body.handle(), name, identity);
        },
        [&comm](std::span<const MessageBody> bodies) {
          // Declared out here because the span that deliverAll returns may point into it, and it
          // must live until postResults is done.
          std::vector<MessageBody> rest;
          bodies = localResults().deliverAll(bodies, rest);
          if (!bodies.empty()) comm.postResults(bodies);
        });
    return rc;
  };
  s.stop = [] {
    setServerResultsLink(nullptr, nullptr);
    EnginesStop();
  };
  return s;
}

u32 enginesDefinitionsTime() {
  u32 time = 0;
  // A nonzero return gives 0, whatever was written to time.
  return engineTable().EnginesDataTime(&time) == 0 ? time : 0;
}

}  // namespace qn::engine
