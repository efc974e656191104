#include "Kernel/rxker/frame_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "platform/win/tests/test_support.h"
#include "platform/win/win_error.h"

namespace qnrx {
namespace {

// A connection the server gives up (here: idle) ends for its peer at once, not only when the next
// caller is accepted: a monitor whose link was dropped must see it to connect again.
TEST(FrameServerTest, APeerSeesItsDroppedConnectionEnd) {
  plat_test::TempDir dir;
  ::setenv("QUARN32_RUNTIME_DIR", (dir.path() + "/run").c_str(), 1);
  std::atomic<int> closed{0};
  FrameServer server([](const plat::PeerCredentials&) { return true; },
                     [](const FrameServer::Call& call, int&) { return call.frame; },
                     [&](u64) { ++closed; }, 4, 200);
  ASSERT_EQ(server.start("frames", 0600), 0u);
  plat::PacketSocket s;
  ASSERT_EQ(plat::PacketSocket::connect("frames", s), 0u);
  Frame f;
  f.code = 7;
  std::vector<u8> bytes;
  ASSERT_EQ(s.send(encodeFrame(f), -1, 5000), 0u);
  ASSERT_EQ(s.receive(bytes, kMaxFrameSize, 20000, nullptr), 0u);
  EXPECT_EQ(s.receive(bytes, kMaxFrameSize, 60000, nullptr), plat::kErrHandleEof);
  EXPECT_EQ(closed, 1);
  server.stop();
}

}  // namespace
}  // namespace qnrx
