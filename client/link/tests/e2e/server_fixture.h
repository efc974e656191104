// The test server of test_server.h around each test of a fixture.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/link/tests/e2e/test_server.h"

namespace linktest {

class ServerFixture : public ::testing::Test, public TestServer {
 protected:
  void SetUp() override {
    dir = makeRoot();
    ASSERT_FALSE(dir.empty());
    startServer();
  }
  void TearDown() override {
    stopServer();
    std::filesystem::remove_all(dir);
  }
  void startServer() { ASSERT_TRUE(TestServer::startServer(dir)); }

  std::string dir;
};

}  // namespace linktest
