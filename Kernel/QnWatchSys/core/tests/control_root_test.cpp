// The whole path as root: a monitor registered on "QNRXKER" answers the file tests that arrive
// on "QnWatch" once root has configured and started the core.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Kernel/QnWatchSys/core/tests/fakes.h"
#include "Kernel/QnWatchSys/core/watch_core.h"
#include "Kernel/rxker/device.h"
#include "Kernel/rxker/tests/test_monitor.h"
#include "platform/win/tests/test_support.h"
#include "protocol/qnrx_config_codec.h"

namespace qnwatch {
namespace {

// Answers each key with the caller's default, so the configuration built from it needs no stored
// settings.
struct NoKeys : qnrx::ConfigKeys {
  int number(const char*, int def) const override { return def; }
  std::string text(const char*, const char* def, u32) const override { return def; }
};

// The order is the point of the test: configure, start, ask about a file, stop, then ask about the
// same file again.
TEST(ControlAsRoot, ConfigStartTestFileStop) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  plat_test::TempDir dir;
  ::setenv("QUARN32_RUNTIME_DIR", (dir.path() + "/run").c_str(), 1);
  qnrx::Device device(qnrx::steadyBrokerClock(), qnrx::BrokerSettings{20000, 60000}, nullptr, 0);
  ASSERT_EQ(device.start(), 0u);
  qnwatch_test::FakeLayer layer;
  // The callbacks hold the device by reference, so it is declared before the core and outlives it.
  WatchCore core(layer, {[&](const qnrx::Question& q, u8* a) { return device.broker().ask(q, a); },
                         [&](u8* b, const std::string& n, u32 u) {
                           return device.broker().callGui(b, n, u);
                         }});
  ControlServer server(core);
  ASSERT_EQ(server.start(), 0u);
  // The comparison becomes the verdict: 1 for a file that holds exactly "EVIL", 0 for any other.
  qnrx_test::TestMonitor monitor("QNRXKER", [](const qnrx::Frame&, int fd) -> u32 {
    return qnrx_test::readAll(fd) == "EVIL";
  });
  ASSERT_EQ(monitor.start(), 0u);

  plat::PacketSocket s;
  ASSERT_EQ(plat::PacketSocket::connect("QnWatch", s), 0u);
  // Sends one frame and waits for its reply. It returns a value, so it can use EXPECT but not
  // ASSERT; a reply that cannot be parsed comes back as a default frame.
  auto exchange = [&](u32 code, std::vector<u8> block, int fd) {
    qnrx::Frame f;
    f.code = code;
    f.block = std::move(block);
    EXPECT_EQ(s.send(qnrx::encodeFrame(f), fd, 5000), 0u);
    std::vector<u8> bytes;
    EXPECT_EQ(s.receive(bytes, qnrx::kMaxFrameSize, 30000, nullptr), 0u);
    auto r = qnrx::parseFrame(bytes);
    return r ? *r : qnrx::Frame{};
  };
  auto config = qnrx::buildStandardConfig(NoKeys{});
  ASSERT_EQ(exchange(IOCTL_QNWATCH_SET_CONFIG, {config.begin(), config.end()}, -1).status, 0u);
  std::vector<u8> start(kStartBlockSize);
  // 0x4 sets bit 2 alone, so one drive is asked for.
  start[kStartDriveMask] = 0x4;
  ASSERT_EQ(exchange(IOCTL_QNWATCH_START, start, -1).status, 0u);
  plat_test::writeText(dir.file("bad.com"), "EVIL");
  int fd = ::open(dir.file("bad.com").c_str(), O_RDONLY | O_CLOEXEC);
  qnrx::Frame r = exchange(IOCTL_QNWATCH_TEST_FILE, {}, fd);
  ASSERT_EQ(r.block.size(), 4u);
  // The monitor's verdict has come back through the device and the core as a four-byte
  // little-endian number.
  EXPECT_EQ(plat::loadLe32(r.block.data()), 1u);
  ASSERT_EQ(exchange(IOCTL_QNWATCH_STOP, {}, -1).status, 0u);
  r = exchange(IOCTL_QNWATCH_TEST_FILE, {}, fd);
  ASSERT_EQ(r.block.size(), 4u);
  // The content has not changed, so the 0 comes from the stopped core.
  EXPECT_EQ(plat::loadLe32(r.block.data()), 0u);
  ::close(fd);
  // Stopped in the reverse order of starting, so the device goes last, after the server whose core
  // calls into it.
  monitor.stop();
  server.stop();
  device.stop();
}

}  // namespace
}  // namespace qnwatch
