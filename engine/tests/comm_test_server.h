// The communication and security parts of a scanning server on the RPC runtime, in a root of their
// own (runtime directory, endpoint-mapper port, users file), for tests and benchmarks that talk to
// it as clients do.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/comm/comm_server.h"
#include "engine/comm/tests/fake_host.h"
#include "engine/rpc_transport.h"
#include "engine/security/security_server.h"
#include "engine/tests/raw_client.h"

namespace commtest {

class TestServer {
 public:
  explicit TestServer(u32 callbackTimeoutMs = qn::engine::kCallbackTimeoutMs) {
    char tmpl[] = "/tmp/qncommXXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("QUARN32_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("QUARN32_EPM_PORT", std::to_string(rawclient::freePort()).c_str(), 1);
    host.flagWord = qn::comm::kFlagUseIPProtocol;
    transport = qn::engine::makeRpcTransportWithTimeout(callbackTimeoutMs);
    comm = std::make_unique<qn::comm::CommServer>(host, *transport);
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

  // Starts the security server, then listening on the local endpoint and on TCP; 0 or the error.
  u32 start() {
    if (u32 rc = security->start()) return rc;
    comm->setHandlers(handlers);
    comm->setLoginCheck([this](u8* b, bool own) { return security->checkLogin(b, own); });
    if (u32 rc = comm->start()) return rc;
    return comm->startTcp();
  }

  std::string dir;
  qn::comm::FakeHost host;
  std::unique_ptr<qn::comm::Transport> transport;
  std::unique_ptr<qn::comm::CommServer> comm;
  std::unique_ptr<qn::security::SecurityServer> security;
  qn::comm::ClassHandlerTable handlers;  // changes before start() count
};

}  // namespace commtest
