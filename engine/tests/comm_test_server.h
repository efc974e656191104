// The communication and security parts of a scanning server on the RPC runtime, in a root of their
// own (runtime directory, endpoint-mapper port, users file), for tests and benchmarks that talk to
// it as clients do.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/tests/free_port.h"
#include "engine/comm/comm_server.h"
#include "engine/comm/tests/fake_host.h"
#include "engine/rpc_transport.h"
#include "engine/security/security_server.h"
#include "engine/tests/raw_client.h"
#include "engine/tests/test_accounts.h"

namespace commtest {

class TestServer {
 public:
  explicit TestServer(const qn::engine::RpcTransportOptions& options = {}) {
    char tmpl[] = "/tmp/qncommXXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("QUARN32_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("QUARN32_EPM_PORT", std::to_string(qn::test::freePort()).c_str(), 1);
    host.flagWord = qn::comm::kFlagUseIPProtocol;
    transport = qn::engine::makeRpcTransportWith(options);
    comm = std::make_unique<qn::comm::CommServer>(host, *transport);
    servertest::writeTestAccounts(dir);  // a failure shows as refused logins
    qn::security::SecurityConfig cfg;
    cfg.store.folder = dir;
    security = std::make_unique<qn::security::SecurityServer>(
        cfg, [this](u32 s, u8* id) { return comm->identity(s, id); }, [] { return false; });
    handlers[0] = [this](MessageRecord& r) { return comm->handleCommunication(r); };
    handlers[5] = [this](MessageRecord& r) { return security->handle(r.data()); };
  }
  ~TestServer() {
    comm->stop();
    std::filesystem::remove_all(dir);
  }

  // Starts the security server, then listening on the local endpoint and (with tcp) on TCP; 0 or
  // the error.
  u32 start(bool tcp = true) {
    if (u32 rc = security->start()) return rc;
    comm->setHandlers(handlers);
    comm->setLoginCheck([this](u8* b, bool own, bool remote, const std::string& peer) {
      return security->checkLogin(b, own, remote, peer);
    });
    if (u32 rc = comm->start()) return rc;
    return tcp ? comm->startTcp() : 0;
  }

  std::string dir;
  qn::comm::FakeHost host;
  std::unique_ptr<qn::comm::Transport> transport;
  std::unique_ptr<qn::comm::CommServer> comm;
  std::unique_ptr<qn::security::SecurityServer> security;
  qn::comm::ClassHandlerTable handlers;  // changes before start() count
};

}  // namespace commtest
