// The communication server on the RPC runtime under load with faulty clients, over both
// transports, at the benchmark's scale: see engine/tests/comm_load.h.
#include "engine/tests/comm_load.h"

#include <gtest/gtest.h>

#include "engine/tests/comm_test_server.h"

namespace {

class CommLoad : public ::testing::TestWithParam<bool> {};

TEST_P(CommLoad, EveryAnswerOnceInOrderWhileOneClientIsSilentAndOneLeaves) {
  // The silent client is given up on after the delivery time-out, which is long enough that a
  // well-behaved client on a loaded machine is never taken for a silent one.
  qn::engine::RpcTransportOptions o;
  o.callbackTimeoutMs = 10000;
  commtest::TestServer server(o);
  ASSERT_EQ(server.start(), 0u);
  commload::Config cfg;
  cfg.tcp = GetParam();
  cfg.clients = 64;
  cfg.requests = 10000;
  cfg.deadRequests = 400;
  commload::Result r = commload::run(*server.comm, cfg);
  EXPECT_EQ(r.firstError, "");
  EXPECT_EQ(r.clientsOk, cfg.clients);
  EXPECT_TRUE(r.deadSessionEnded);
  EXPECT_TRUE(r.leaverSessionEnded);
  // What the silent client's answers may hold is bounded by its queue, not by what it sends;
  // the 640,000 records of a run would need over 1 GB if they were kept.
  RecordProperty("peakRssGrowthKb", std::to_string(r.peakRssGrowthKb));
  EXPECT_LT(r.peakRssGrowthKb, 512 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Transports, CommLoad, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Local"; });

}  // namespace
