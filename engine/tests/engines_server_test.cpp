/*
 * Runs the engines part inside the test process and checks what its start and stop leave in the
 * shared server record and in the engine table. The fixture gives the core a scratch root through
 * environment variables, and a fake host with an inert transport stands in for real communication.
 * One test starts the part twice on the same record: first with an empty program folder, then with
 * the definitions file copied in.
 */
#include "engine/engines_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/folders.h"
#include "core/server_cfg.h"
#include "core/startup.h"
#include "core/system_areas.h"
#include "engine/comm/tests/fake_host.h"
#include "engine/engines/engine_table.h"

namespace {

namespace fs = std::filesystem;

// Delivered is dropped uncalled, so nothing may wait for a post to complete; listenTcp fails with
// 50.
class NullTransport : public qn::comm::Transport {
 public:
  u32 listen(Sink, Closed) override { return 0; }
  u32 listenTcp() override { return 50; }
  void stopListening() override {}
  u32 bind(const PeerAddress&, u32, u32& key) override {
    key = 1;
    return 0;
  }
  void unbind(u32) override {}
  u32 post(u32, const u8*, Delivered) override { return 0; }
  void stopDelivering() override {}
};

class EnginesServer : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qn_enginesXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"ro", "rw", "run"}) fs::create_directories(root_ / d);
    ::setenv("QUARN32_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("Quarn32_ROPath", (root_ / "ro").c_str(), 1);
    ::setenv("Quarn32_RWPath", (root_ / "rw").c_str(), 1);
    // The folders are read again only after the variables are set, and before the core initializes
    // from them.
    qn::reloadProcessFolders();
    ASSERT_EQ(qncoreInitialize(nullptr, false, nullptr), 0u);
    qn::SystemAreaDevices devices;
    // This path is never created, so reading memory fails whatever rights the test runs with.
    devices.memory = (root_ / "no-memory").string();
    qn::setSystemAreaDevices(devices);
  }
  void TearDown() override {
    // The record is closed until its pointer is null, while the scratch folders still exist.
    qn::setSystemAreaDevices({});
    while (globalServerCfg) qncoreClose(false);
    for (const char* v : {"QUARN32_RUNTIME_DIR", "Quarn32_ROPath", "Quarn32_RWPath"}) ::unsetenv(v);
    qn::reloadProcessFolders();
    fs::remove_all(root_);
  }
  fs::path root_;
  qn::comm::FakeHost host_;
  NullTransport transport_;
};

TEST_F(EnginesServer, DefinitionsStateReachesTheRecord) {
  qn::comm::CommServer comm(host_, transport_);
  qn::engine::SubServer engines = qn::engine::enginesSubServer(comm);
  ASSERT_TRUE(engines.start && engines.stop);
  EXPECT_FALSE(engines.handler);

  // No definitions in the program folder: only the flag says so.
  globalServerCfg->dwQdfVersion = 0xDEAD;
  // The version and this flag start out wrong, so the checks below show that start() itself resets
  // them.
  qnscfgSetFlags(SrvFlag::MemoryTestAvailable);
  EXPECT_EQ(engines.start(), 0u);
  EXPECT_TRUE(qnscfgIsFlags(SrvFlag::QdfLoadFailed));
  EXPECT_EQ(globalServerCfg->dwQdfVersion, 0u);
  EXPECT_EQ(qn::engine::enginesDefinitionsTime(), 0u);
  EXPECT_FALSE(engineTable().hasEngine(kEngineStandard));
  // No readable memory here: the memory test is not offered.
  EXPECT_FALSE(qnscfgIsFlags(SrvFlag::MemoryTestAvailable));
  engines.stop();

  const char* bin = std::getenv("QN_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  fs::copy_file(fs::path(bin) / "Quarn32.qdf", root_ / "ro" / "Quarn32.qdf");
  // Success must also clear the QdfLoadFailed left by the first start.
  EXPECT_EQ(engines.start(), 0u);
  EXPECT_FALSE(qnscfgIsFlags(SrvFlag::QdfLoadFailed));
  EXPECT_NE(globalServerCfg->dwQdfVersion, 0u);
  EXPECT_NE(qn::engine::enginesDefinitionsTime(), 0u);
  EXPECT_TRUE(engineTable().hasEngine(kEngineStandard));
  EXPECT_TRUE(engineTable().hasEngine(kEngineVba));
  // The default definitions carry no code segments: those engines stay empty.
  EXPECT_FALSE(engineTable().hasEngine(kEnginePolymorphic));
  EXPECT_FALSE(engineTable().hasEngine(kEngineMacro));
  engines.stop();
  EXPECT_FALSE(engineTable().hasEngine(kEngineStandard));
  EXPECT_FALSE(engineTable().hasEngine(kEngineVba));
}

}  // namespace
