// For tests of the monitor's clients: a monitor interface served in the test process, on the local
// endpoint of a private runtime folder and, when asked, over TCP with an endpoint mapper of its
// own. The test's answer function plays the monitor.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/rpc/server.h"
#include "rxrpc/qnrx_stubs.h"

namespace qnrx::rpc::testing {

class ServedMonitor : public ::testing::Test {
 protected:
  ServedMonitor() {
    char tmpl[] = "/tmp/qnrxmonitorXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("QUARN32_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~ServedMonitor() override {
    server_.stop();
    plat::rpc::setEndpointMapperPort(0);
    std::filesystem::remove_all(dir_);
  }
  void serve(Serve answer, bool tcp = false) {
    ASSERT_EQ(server_.registerInterface(makeQnrxRpcInterface(std::move(answer))), 0u);
    ASSERT_EQ(server_.listenLocal(kLocalEndpoint), 0u);
    if (tcp) {
      u16 port = 0, epm = 0;
      ASSERT_EQ(server_.listenTcp(0, &port, true), 0u);
      ASSERT_EQ(server_.serveEndpointMapper(0, &epm, true), 0u);
      plat::rpc::setEndpointMapperPort(epm);
    }
  }

  std::string dir_;
  plat::rpc::Server server_;
};

}  // namespace qnrx::rpc::testing
