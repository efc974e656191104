/*
 * Runs a real Device on a local socket in a temporary runtime directory and talks to it from the
 * monitor's side. Some tests use the ready-made TestMonitor; others exchange raw frames over a
 * PacketSocket to control exactly when something is read or answered. Questions enter through the
 * device's broker or the exported C routines and come back with the monitor's verdict. The clock
 * is the steady one, so the limits here are real milliseconds. The runtime directory must be set
 * in the environment before the device starts.
 */
#include "Kernel/rxker/device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "Kernel/rxker/qnrx_exports.h"
#include "Kernel/rxker/tests/test_monitor.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/tests/test_support.h"

namespace qnrx {
namespace {

using qnrx_test::TestMonitor;

// Gives each test its own directory and a started device. The 20000 ms fetch limit is long so that
// a busy machine does not cause a time-out by accident.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUARN32_RUNTIME_DIR", (dir.path() + "/run").c_str(), 1);
    ASSERT_EQ(device.start("QNRXKER"), 0u);
  }
  void TearDown() override { device.stop(); }

  // One frame exchanged on a fresh connection of our own.
  Frame call(plat::PacketSocket& s, u32 code, std::vector<u8> block = {}) {
    Frame f;
    f.code = code;
    f.block = std::move(block);
    EXPECT_EQ(s.send(encodeFrame(f), -1, 5000), 0u);
    std::vector<u8> bytes;
    // Takes the next frame to arrive as the reply, which holds only while the device has no
    // question or signal to send on this connection.
    EXPECT_EQ(s.receive(bytes, kMaxFrameSize, 20000, nullptr), 0u);
    auto reply = parseFrame(bytes);
    return reply ? *reply : Frame{};
  }
  int openFile(const std::string& name, const std::string& text) {
    plat_test::writeText(dir.file(name), text);
    return ::open(dir.file(name).c_str(), O_RDONLY | O_CLOEXEC);
  }

  // Declared before device, so the directory outlives it.
  plat_test::TempDir dir;
  Device device{steadyBrokerClock(), BrokerSettings{20000, 60000}, nullptr,
                static_cast<u32>(::geteuid())};
};

TEST_F(DeviceTest, MonitorAnswersQuestionsAboutTheFilesItIsHanded) {
  std::string path;
  ASSERT_TRUE(plat::objectPath("QNRXKER", path));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TestMonitor monitor("QNRXKER", [](const Frame& req, int fd) -> u32 {
    // Refuses only when descriptor, contents and name all fit, so the one verdict of 1 proves that
    // the file and its name arrived together.
    return fd >= 0 && qnrx_test::readAll(fd) == "EVIL" && req.name.ends_with("bad.com");
  });
  ASSERT_EQ(monitor.start(), kStatusSuccess);
  for (auto [name, text, verdict] : {std::tuple{"bad.com", "EVIL", 1u}, {"good.com", "fine", 0u}}) {
    int fd = openFile(name, text);
    Question q;
    q.name = dir.file(name);
    q.fileFd = fd;
    u8 answer[kAnswerSize];
    EXPECT_EQ(device.broker().ask(q, answer), 1u) << name;
    EXPECT_EQ(plat::loadLe32(answer), verdict) << name;
    ::close(fd);
  }
  EXPECT_EQ(monitor.answered, 2);

  // A second monitor cannot take the link; the first one's exit lets it in.
  TestMonitor second("QNRXKER", [](const Frame&, int) { return 0u; });
  EXPECT_EQ(second.start(), kStatusAccessDenied);
  second.stop();
  monitor.stop();
  TestMonitor third("QNRXKER", [](const Frame&, int) { return 0u; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  u32 status;
  // The broker learns of the first monitor's exit when its connection thread sees the close.
  while ((status = third.start()) == kStatusAccessDenied &&
         std::chrono::steady_clock::now() < deadline) {
    // Closes the refused attempt before the next start, so that each retry begins on a new
    // connection.
    third.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, kStatusSuccess);
}

// Questions come unasked with their file; the socket shows whether the monitor read one, so a
// monitor that reads nothing still times out at the fetch deadline, and one that read the
// question may take longer than that to answer.
TEST(DevicePush, AQuestionIsFetchedOnceTheMonitorHasReadIt) {
  plat_test::TempDir dir;
  ::setenv("QUARN32_RUNTIME_DIR", (dir.path() + "/run").c_str(), 1);
  // Not the fixture's device: the fetch limit is 200 ms here, so that missing it takes little real
  // time.
  Device device{steadyBrokerClock(), BrokerSettings{200, 60000}, nullptr,
                static_cast<u32>(::geteuid())};
  ASSERT_EQ(device.start("QNRXKER"), 0u);
  plat_test::writeText(dir.file("a.doc"), "text");
  const int file = ::open(dir.file("a.doc").c_str(), O_RDONLY | O_CLOEXEC);
  auto ask = [&] {
    return std::async(std::launch::async, [&] {
      Question q;
      q.name = dir.file("a.doc");
      q.fileFd = file;
      u8 answer[kAnswerSize];
      // Packs both results into one number: 11 is reached with verdict 1, 10 reached with verdict
      // 0, and 0 a time-out with a zeroed answer.
      return device.broker().ask(q, answer) * 10 + plat::loadLe32(answer);
    });
  };
  plat::PacketSocket s;
  ASSERT_EQ(plat::PacketSocket::connect("QNRXKER", s), 0u);
  Frame reg;
  reg.code = IOCTL_QNRXKER_REGISTER;
  // Two little-endian u32 values, 1 and 0. The reply is read off below so that the next frame on
  // the socket is the question.
  reg.block = {1, 0, 0, 0, 0, 0, 0, 0};
  std::vector<u8> bytes;
  ASSERT_EQ(s.send(encodeFrame(reg), -1, 5000), 0u);
  ASSERT_EQ(s.receive(bytes, kMaxFrameSize, 20000, nullptr), 0u);

  // Left unread: a time-out.
  auto unread = ask();
  ASSERT_EQ(unread.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(unread.get(), 0u);
  int fd = -1;
  // The timed-out question is still lying in the socket. Unless it is taken off here, the next
  // receive would return it in place of the new one.
  ASSERT_EQ(s.receive(bytes, kMaxFrameSize, 20000, &fd), 0u);
  plat::closeDescriptor(fd);

  // Read at once, answered well after the fetch deadline.
  auto slow = ask();
  ASSERT_EQ(s.receive(bytes, kMaxFrameSize, 20000, &fd), 0u);
  auto q = parseFrame(bytes);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->code, IOCTL_QNRXKER_GET_REQUEST);
  EXPECT_EQ(q->name, dir.file("a.doc"));
  EXPECT_EQ(qnrx_test::readAll(fd), "text");
  plat::closeDescriptor(fd);
  // One second is five times the fetch limit, so a question still open now shows that reading it
  // counted as the fetch.
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
  Frame a;
  a.code = IOCTL_QNRXKER_SET_ANSWER;
  a.sequence = q->sequence;
  a.block.assign(kAnswerSize, 0);
  a.block[0] = 1;
  ASSERT_EQ(s.send(encodeFrame(a), -1, 5000), 0u);
  EXPECT_EQ(slow.get(), 11u);
  ::close(file);
  device.stop();
}

// The order matters: the same fetch is denied before registering, and afterwards finds nothing
// pending.
TEST_F(DeviceTest, FramesGetRealStatuses) {
  plat::PacketSocket s;
  ASSERT_EQ(plat::PacketSocket::connect("QNRXKER", s), 0u);
  EXPECT_EQ(call(s, IOCTL_QNRXKER_REGISTER, std::vector<u8>(4)).status, kStatusInvalidParameter);
  EXPECT_EQ(call(s, IOCTL_QNRXKER_GET_REQUEST).status, kStatusAccessDenied);  // not registered
  EXPECT_EQ(call(s, IOCTL_QNRXKER_REGISTER, {1, 0, 0, 0, 0, 0, 0, 0}).status, kStatusSuccess);
  EXPECT_EQ(call(s, IOCTL_QNRXKER_GET_REQUEST).status, kStatusInvalidDeviceRequest);
  EXPECT_EQ(call(s, IOCTL_QNRXKER_GET_GUI_DATA).status, kStatusInvalidDeviceRequest);
  EXPECT_EQ(call(s, IOCTL_QNRXKER_SET_ANSWER, std::vector<u8>(kAnswerSize)).status,
            kStatusInvalidDeviceRequest);
  EXPECT_EQ(call(s, 0xB2D60020).status, kStatusInvalidDeviceRequest);
  // Three bytes that do not parse as a frame must still get a reply with a status, on the same
  // connection.
  const u8 junk[] = {1, 2, 3};
  ASSERT_EQ(s.send(junk, -1, 5000), 0u);
  std::vector<u8> bytes;
  ASSERT_EQ(s.receive(bytes, kMaxFrameSize, 20000, nullptr), 0u);
  EXPECT_EQ(parseFrame(bytes)->status, kStatusInvalidParameter);
}

TEST(QnrxExports, RoutinesAskThroughTheDevice) {
  plat_test::TempDir dir;
  ::setenv("QUARN32_RUNTIME_DIR", (dir.path() + "/run").c_str(), 1);
  u8 answer[kAnswerSize];
  // Filled with ones so that the zero checked below can only come from the routine's clearing of
  // the buffer.
  std::memset(answer, 0xFF, sizeof answer);
  EXPECT_EQ(QnrxTestFile(1, "/x", nullptr, answer), 0u);  // nobody registered
  EXPECT_EQ(answer[0], 0);
  ASSERT_EQ(QnrxKerStart(BrokerSettings{}), 0u);
  // Written on the monitor's side while a question is being answered, so look at it only after the
  // asking routine has returned.
  Frame seen;
  TestMonitor monitor(
      "QNRXKER",
      [&](const Frame& req, int) -> u32 {
        seen = req;
        return 3;
      },
      [](const Frame&) { return kReplyDeny; });
  ASSERT_EQ(monitor.start(), kStatusSuccess);
  EXPECT_EQ(QnrxTestExecFileDlg(5, "/bin/x", nullptr, 4, answer), 1u);
  EXPECT_EQ(plat::loadLe32(answer), 3u);
  EXPECT_EQ(plat::loadLe32(&seen.block[kReqMode]), QNRX_MODE_TEST_DLG);
  EXPECT_EQ(plat::loadLe32(&seen.block[kReqValue]), 4u);
  u8 sector[kBootSectorSize] = {0xEB, 0x3C};
  EXPECT_EQ(QnrxTestBoot(5, 1, sector, answer), 1u);
  // In a boot question the block holds the drive where a file question has its first name, and the
  // sector follows from byte 20.
  EXPECT_EQ(plat::loadLe32(&seen.block[kReqBootDrive]), 1u);
  EXPECT_EQ(seen.block[kReqBootSector + 1], 0x3C);
  u8 block[kGuiBlockSize] = {};
  EXPECT_EQ(QnrxCallGui(5, block), kReplyDeny);
  EXPECT_EQ(QnrxCallGui(5, nullptr), 0u);
  monitor.stop();
  // This device belongs to the process and no fixture stops it, so the test has to.
  driverDevice().stop();
}

}  // namespace
}  // namespace qnrx
