// A scanning server's communication and security parts on the real RPC runtime, in a temp root of
// their own (runtime dir, endpoint-mapper port, users file), for the client libraries' tests.
#pragma once
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/comm/comm_server.h"
#include "engine/comm/tests/fake_host.h"
#include "engine/rpc_transport.h"
#include "engine/security/security_server.h"
#include "engine/tests/raw_client.h"
#include "protocol/message_ids.h"

namespace linktest {

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qnlinkXXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("QUARN32_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("QUARN32_EPM_PORT", std::to_string(rawclient::freePort()).c_str(), 1);
    startServer();
  }
  void TearDown() override {
    stopServer();
    std::filesystem::remove_all(dir);
  }

  void startServer() {
    host = std::make_unique<qn::comm::FakeHost>();
    host->flagWord = qn::comm::kFlagUseIPProtocol;
    transport = qn::engine::makeRpcTransport();
    comm = std::make_unique<qn::comm::CommServer>(*host, *transport);
    qn::security::SecurityConfig cfg;
    cfg.store.folder = dir;
    security = std::make_unique<qn::security::SecurityServer>(
        cfg, [this](u32 s, u8* id) { return comm->identity(s, id); }, [] { return false; });
    ASSERT_EQ(security->start(), 0u);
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
    comm->setLoginCheck([this](u8* b, bool own) { return security->checkLogin(b, own); });
    ASSERT_EQ(comm->start(), 0u);
    ASSERT_EQ(comm->startTcp(), 0u);
  }
  void stopServer() {
    if (comm) comm->stop();
    comm.reset();
    security.reset();
    transport.reset();
    host.reset();
  }

  std::string dir;
  std::atomic<int> infoRequests{0};  // information requests taken (and never answered)
  std::unique_ptr<qn::comm::FakeHost> host;
  std::unique_ptr<qn::comm::Transport> transport;
  std::unique_ptr<qn::comm::CommServer> comm;
  std::unique_ptr<qn::security::SecurityServer> security;
};

}  // namespace linktest
