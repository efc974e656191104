// A scanning server's communication and security parts on the real RPC runtime, in a temp root of
// their own (runtime dir, endpoint-mapper port, users file), for the client libraries' tests and
// fuzz targets. Users: "joe" (password "pw") and the guest (password "guest").
#pragma once
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "core/tests/free_port.h"
#include "engine/comm/comm_server.h"
#include "engine/comm/tests/fake_host.h"
#include "engine/rpc_transport.h"
#include "engine/security/security_server.h"
#include "engine/tests/raw_client.h"
#include "protocol/message_ids.h"

namespace linktest {

struct TestServer {
  // Points the process at a fresh temp root; its name, or "" when none could be made.
  static std::string makeRoot() {
    char tmpl[] = "/tmp/qnlinkXXXXXX";
    if (!::mkdtemp(tmpl)) return {};
    ::setenv("QUARN32_RUNTIME_DIR", tmpl, 1);
    ::setenv("QUARN32_EPM_PORT", std::to_string(qn::test::freePort()).c_str(), 1);
    return tmpl;
  }

  // False when a part did not start.
  bool startServer(const std::string& root) {
    host = std::make_unique<qn::comm::FakeHost>();
    host->flagWord = qn::comm::kFlagUseIPProtocol;
    transport = qn::engine::makeRpcTransport();
    comm = std::make_unique<qn::comm::CommServer>(*host, *transport);
    qn::security::SecurityConfig cfg;
    cfg.store.folder = root;
    security = std::make_unique<qn::security::SecurityServer>(
        cfg, [this](u32 s, u8* id) { return comm->identity(s, id); }, [] { return false; });
    if (security->start() != 0) return false;
    qn::security::UserRecord joe;
    joe.setUser("joe");
    joe.setWord(qn::security::UserRecord::kFlags, 0x2);
    qn::security::passwordDigest("pw", joe.digest());
    security->store()->set(0xFFFFFFFF, joe);
    qn::security::UserRecord guest = *security->store()->get(2);
    qn::security::passwordDigest("guest", guest.digest());  // no password-free guest
    security->store()->set(0xFFFFFFFF, guest);
    qn::comm::ClassHandlerTable t;
    t[0] = [this](MessageRecord& r) { return comm->handleCommunication(r); };
    // Information requests are taken and never answered: a server busy with them.
    t[3] = [this](MessageRecord& r) {
      ++infoRequests;
      r.body.setId(MSG_TASK_SAVE);
      return 0u;
    };
    t[5] = [this](MessageRecord& r) { return security->handle(r.data()); };
    comm->setHandlers(t);
    comm->setLoginCheck([this](u8* b, bool own, bool remote, const std::string& peer) {
      return security->checkLogin(b, own, remote, peer);
    });
    return comm->start() == 0 && comm->startTcp() == 0;
  }
  void stopServer() {
    if (comm) comm->stop();
    comm.reset();
    security.reset();
    transport.reset();
    host.reset();
  }

  std::atomic<int> infoRequests{0};  // information requests taken (and never answered)
  std::unique_ptr<qn::comm::FakeHost> host;
  std::unique_ptr<qn::comm::Transport> transport;
  std::unique_ptr<qn::comm::CommServer> comm;
  std::unique_ptr<qn::security::SecurityServer> security;
};

}  // namespace linktest
