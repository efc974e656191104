// The monitor's broker client against the broker's real device: questions and notices answered
// from the client's thread, and a device that goes away and comes back is registered on again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Kernel/rxker/device.h"
#include "core/tests/poll_until.h"
#include "outside/Qnrx32/device_links.h"
#include "platform/win/byte_order.h"
#include "platform/win/event_log.h"

namespace qnrx32 {
namespace {

constexpr int kDeadlineMs = 30000;

template <typename F>
bool eventually(F done) {
  return qn::test::pollUntil(done, std::chrono::milliseconds(kDeadlineMs));
}

class BrokerClientTest : public ::testing::Test {
 protected:
  BrokerClientTest() {
    char tmpl[] = "/tmp/qnrx32bXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("QUARN32_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~BrokerClientTest() override {
    client_.stop();
    device_.stop();
    std::filesystem::remove_all(dir_);
  }
  // Asks the monitor about name: the verdict word, or ~0 when nobody answered.
  u32 ask(const std::string& name) {
    qnrx::Question q;
    q.name = name;
    u8 answer[qnrx::kAnswerSize] = {};
    return device_.broker().ask(q, answer) ? plat::loadLe32(answer) : ~0u;
  }

  std::string dir_;
  qnrx::Device device_{qnrx::steadyBrokerClock(), qnrx::BrokerSettings{5000, 20000}, [](bool) {},
                       static_cast<u32>(::geteuid())};
  std::atomic<int> registeredAgain_{0};
  BrokerClient client_{
      [](const qnrx::Frame& f, int, bool&) -> u32 { return f.name == "/srv/bad" ? 1 : 0; },
      [](const qnrx::Frame&) -> u32 { return qnrx::kReplyDeny; }, [this] { ++registeredAgain_; },
      "QNRXKER", 20};
};

TEST_F(BrokerClientTest, AnswersAndRegistersAgainOnANewDevice) {
  EXPECT_EQ(client_.start(), 2u);  // nobody serves the device yet
  ASSERT_EQ(device_.start(), 0u);
  ASSERT_EQ(client_.start(), 0u);
  EXPECT_EQ(ask("/srv/bad"), 1u);
  EXPECT_EQ(ask("/srv/good"), 0u);
  u8 notice[qnrx::kGuiBlockSize] = {};
  EXPECT_EQ(device_.broker().callGui(notice, "/srv/x"), qnrx::kReplyDeny);

  // While the device is gone nothing is checked, and the log is the one place that says so.
  std::mutex logLock;
  std::vector<std::string> log;
  plat::setEventSink([&](std::string_view, plat::EventSeverity severity, std::string_view text) {
    std::lock_guard<std::mutex> lock(logLock);
    log.push_back((severity == plat::EventSeverity::kError ? "error: " : "") + std::string(text));
  });
  const auto logged = [&](const std::string& start) {
    std::lock_guard<std::mutex> lock(logLock);
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& l) { return l.starts_with(start); });
  };
  device_.stop();
  ASSERT_TRUE(eventually([&] { return logged("error: The resident monitor lost") == 1; }));
  EXPECT_EQ(logged("The resident monitor is back"), 0);
  ASSERT_EQ(device_.start(), 0u);
  ASSERT_TRUE(eventually([&] { return registeredAgain_ == 1; }));
  EXPECT_EQ(logged("The resident monitor is back"), 1);
  EXPECT_EQ(ask("/srv/bad"), 1u);
  client_.stop();
  plat::setEventSink(nullptr);
  EXPECT_EQ(logged("error: The resident monitor lost"), 1);  // a stop is no loss
}

TEST(BrokerClientStall, AMonitorThatWasStuckRegistersAgainWhenItComesBack) {
  char tmpl[] = "/tmp/qnrx32sXXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  ::setenv("QUARN32_RUNTIME_DIR", dir.c_str(), 1);
  qnrx::Device device(
      qnrx::steadyBrokerClock(), qnrx::BrokerSettings{200, 200}, [](bool) {},
      static_cast<u32>(::geteuid()));
  std::mutex mu;
  std::condition_variable cv;
  bool stuck = true;
  BrokerClient client(
      [&](const qnrx::Frame& f, int, bool&) -> u32 {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return !stuck; });
        return f.name == "/srv/bad" ? 1 : 0;
      },
      [](const qnrx::Frame&) -> u32 { return qnrx::kReplyAllow; }, nullptr, "QNRXKER", 20);
  ASSERT_EQ(device.start(), 0u);
  ASSERT_EQ(client.start(), 0u);
  auto ask = [&](const std::string& name) {
    qnrx::Question q;
    q.name = name;
    u8 answer[qnrx::kAnswerSize] = {};
    return device.broker().ask(q, answer) ? plat::loadLe32(answer) : ~0u;
  };
  // The client's thread hangs in its first verdict: one answer and one fetch time out.
  EXPECT_EQ(ask("/srv/bad"), ~0u);
  EXPECT_EQ(ask("/srv/bad"), ~0u);
  EXPECT_TRUE(device.broker().linkDown());
  {
    std::lock_guard<std::mutex> lock(mu);
    stuck = false;
  }
  cv.notify_all();
  EXPECT_TRUE(eventually([&] { return !device.broker().linkDown(); }));
  EXPECT_EQ(ask("/srv/bad"), 1u);
  client.stop();
  device.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qnrx32
